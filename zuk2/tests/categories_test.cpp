// Multinomial and ordinal outcomes before and between the fits: the categories found in the data,
// the first working data (indicator coding, starting proportions), the design rows of the
// category equations, the clamp of the linear predictors and the singular category matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "z2unit.h"
#include "zuk2/estimation/categories.h"
#include "zuk2/estimation/design.h"
#include "zuk2/model/estimstate.h"
#include "zuk2/model/exitcodes.h"

namespace {

using zuk2::l1data;

const char* const kOrdinal =
    "MACROIT:5\nMICROIT:5\nNONLIN:ORDINAL,%d\nLEVEL1:Y=INTRCPT1+X1+THOLD2+RANDOM\n"
    "ROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\nROWCOL:X1=THETA\nROWCOL:THOLD2=THETA\n";
const char* const kOrdinal4 =
    "MACROIT:5\nMICROIT:5\nNONLIN:ORDINAL,%d\nLEVEL1:Y=INTRCPT1+X1+THOLD2+THOLD3+RANDOM\n"
    "ROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\nROWCOL:X1=THETA\nROWCOL:THOLD2=THETA\nROWCOL:THOLD3=THETA\n";
const char* const kMultinomial =
    "MACROIT:5\nMICROIT:5\nNONLIN:MULTINOMIAL,%d\nLEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB\n"
    "ROWCOL:X1=THETA\nLEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMC\nROWCOL:X1=THETA\n";

// Two row units over three column units; the outcome values in record order.
z2test::MdmLayout layout(const std::vector<double>& y) {
  z2test::MdmLayout m;
  m.blocks.assign(2, {});
  for (size_t i = 0; i < y.size(); ++i)
    m.blocks[i < y.size() / 2 ? 0 : 1].push_back({static_cast<int>(i % 3), {y[i], 0.5 * static_cast<double>(i), 0, 0}});
  return m;
}

struct CatSetup {
  int code = -1;
  std::string out, text;
};

// Reads the header of the data and the command file (model text with K), then the categories;
// deleting: as from an MDM file built without deleting records with missing values.
CatSetup setupdata(const z2test::MdmLayout& m, const char* model, int K, bool deleting = false) {
  const std::string path = "z2cat.mdm";
  z2test::writefile(path, z2test::mdmbytes(m));
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  zuk2::runfiles.mdmname = path;
  zuk2::runfiles.mdmfile = fp;
  EXPECT_EQ(veqtest::fatalcode([&] { zuk2::readmdmheader(fp, path); }), -1);
  if (deleting) zuk2::mdm.deletenow = 0;
  char cmd[512];
  std::snprintf(cmd, sizeof cmd, model, K);
  const z2unit::Result c = z2unit::readtext(cmd);
  EXPECT_EQ(c.code, -1) << c.out << c.text;
  zuk2::settings.catrun = 1;
  zuk2::resetestimation();
  CatSetup s;
  testing::internal::CaptureStdout();
  try {
    zuk2::setupcategories();
  } catch (const veq::FatalExit& e) {
    s.code = e.code;
    s.text = e.text;
  }
  s.out = testing::internal::GetCapturedStdout();
  std::fclose(fp);
  zuk2::runfiles.mdmfile = nullptr;
  std::remove(path.c_str());
  return s;
}

CatSetup setup(const std::vector<double>& y, const char* model, int K) { return setupdata(layout(y), model, K); }

// The four vectors of record g: y*, eta, indicators, probabilities.
std::vector<double> work(long g, int part) {
  const int b = l1data.ncateq;
  const double* w = l1data.catwork.data() + g * 4 * b + part * b;
  return {w, w + b};
}

double logit(double p) { return std::log(p / (1.0 - p)); }

class Zuk2Categories : public z2unit::Z2Test {};

TEST_F(Zuk2Categories, OrdinalIndicatorsAreCumulativeAndStartFromTheProportions) {
  // Values 1, 2, 3 seen in the order 2, 1, 3: proportions 0.4, 0.4, 0.2, so P = (0.4, 0.8).
  const CatSetup s = setup({2, 1, 3, 2, 1}, kOrdinal, 3);
  ASSERT_EQ(s.code, -1) << s.out << s.text;
  EXPECT_EQ(zuk2::labels.catnames, (std::vector<std::string>{"1    ", "2    ", "3    "}));
  EXPECT_EQ(zuk2::settings.fixsigma2, 1.0);
  ASSERT_EQ(l1data.ncateq, 2);
  const struct {
    long record;
    std::vector<double> ind;
  } cases[] = {{0, {0, 1}}, {1, {1, 1}}, {2, {0, 0}}};
  const double P[2] = {0.4, 0.8};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(work(c.record, 2), c.ind);
    for (int e = 0; e < 2; ++e) {
      EXPECT_NEAR(work(c.record, 1)[e], logit(P[e]), 1e-12);
      EXPECT_NEAR(work(c.record, 3)[e], P[e], 1e-12);
      EXPECT_NEAR(work(c.record, 0)[e], logit(P[e]) + (c.ind[e] - P[e]) / (P[e] * (1.0 - P[e])), 1e-12);
    }
  }
}

TEST_F(Zuk2Categories, MultinomialProportionsBelowFifteenPercentStartEqual) {
  // One record in ten in category 1: every proportion starts at 1/3, every eta at 0, and
  // y* = W^-1 (y - p) with W = diag(p) - pp', which is (3, 0) for category 1, (-3, -3) for 3.
  const CatSetup s = setup({1, 2, 2, 2, 2, 3, 3, 3, 3, 3}, kMultinomial, 3);
  ASSERT_EQ(s.code, -1) << s.out << s.text;
  const struct {
    long record;
    std::vector<double> ind, ystar;
  } cases[] = {{0, {1, 0}, {3, 0}}, {1, {0, 1}, {0, 3}}, {9, {0, 0}, {-3, -3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(work(c.record, 2), c.ind);
    for (int e = 0; e < 2; ++e) {
      EXPECT_NEAR(work(c.record, 1)[e], 0.0, 1e-12);
      EXPECT_NEAR(work(c.record, 3)[e], 1.0 / 3.0, 1e-12);
      EXPECT_NEAR(work(c.record, 0)[e], c.ystar[e], 1e-9);
    }
  }
}

TEST_F(Zuk2Categories, TooManyOrTooFewCategoriesEndTheRun) {
  const struct {
    std::vector<double> y;
    const char* model;
    int K;
    const char* says;
  } cases[] = {
      {{2, 1, 3, 4, 1}, kMultinomial, 3, "There are more than the specified 3 categories of        Y!"},
      {{2, 1, 3, 2, 1}, kOrdinal4, 4, "There are less than the specified 4 categories of        Y!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const CatSetup s = setup(c.y, c.model, c.K);
    EXPECT_EQ(s.code, veq::kExitMessage);
    EXPECT_EQ(s.text, c.says);
  }
}

TEST_F(Zuk2Categories, RecordsWithMissingValuesInAnyEquationAreLeftOut) {
  // X1 is a predictor of the second equation only; a missing X1 or a missing outcome removes
  // the record before the categories are counted.
  const char* const model =
      "MACROIT:5\nMICROIT:5\nNONLIN:MULTINOMIAL,%d\nLEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB\n"
      "LEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMC\nROWCOL:X1=THETA\n";
  z2test::MdmLayout m = layout({2, 1, 3, 2, 1, 3});
  m.blocks[0][1].second[1] = veq::missingval;
  m.blocks[1][0].second[0] = veq::missingval;
  const CatSetup s = setupdata(m, model, 3, true);
  ASSERT_EQ(s.code, -1) << s.out << s.text;
  EXPECT_EQ(l1data.cols.size(), 4u);
  EXPECT_EQ(l1data.count, (std::vector<int>{2, 2}));
  EXPECT_EQ(work(0, 2), (std::vector<double>{0, 1}));
  EXPECT_EQ(work(1, 2), (std::vector<double>{0, 0}));
}

TEST_F(Zuk2Categories, DesignRowsOfTheCategoryEquations) {
  // Record 1: X1 = 0.5, row unit 0, column unit 1.
  const struct {
    const char* model;
    std::vector<double> X, Zb, Zc;
  } cases[] = {
      // Ordinal: every equation holds every term; the second equation its threshold.
      {kOrdinal, {1, 0.5, 0, 1, 0.5, 1}, {1, 1}, {1, 1}},
      // Multinomial: each equation holds only its own terms (row intercept in 1, column in 2).
      {kMultinomial, {1, 0.5, 0, 0, 0, 0, 1, 0.5}, {1, 0}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    ASSERT_EQ(setup({2, 1, 3, 2, 1}, c.model, 3).code, -1);
    const zuk2::DesignTerms t = zuk2::designterms();
    std::vector<double> X, Zb, Zc, W;
    zuk2::catrecord(t, 0, 1, X, Zb, Zc, W);
    EXPECT_EQ(X, c.X);
    EXPECT_EQ(Zb, c.Zb);
    EXPECT_EQ(Zc, c.Zc);
  }
}

TEST_F(Zuk2Categories, LinearPredictorsAreClampedUntilMacroSevenThenASingularMatrixEnds) {
  ASSERT_EQ(setup({2, 1, 3, 2, 1}, kMultinomial, 3).code, -1);
  const zuk2::DesignTerms t = zuk2::designterms();
  zuk2::est.Gammas = {-800.0, 0.0, 0.0, 0.0};
  zuk2::est.RowEffects.assign(2, 0.0);
  zuk2::est.ColEffects.assign(3, 0.0);
  // Macro iteration 7: eta = -800 becomes -2.
  testing::internal::CaptureStdout();
  EXPECT_EQ(veqtest::fatalcode([&] { zuk2::l1weightmatrix(t, 7); }), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(work(0, 1)[0], -2.0);
  EXPECT_EQ(zuk2::est.SaveGammas, zuk2::est.Gammas);
  // Macro iteration 8 keeps it: category 1 has probability 0 and W = diag(p) - pp' is singular.
  testing::internal::CaptureStdout();
  EXPECT_EQ(veqtest::fatalcode([&] { zuk2::l1weightmatrix(t, 8); }), zuk2::kExitCatSingular);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "The level-1 weight matrix is near singular. Unable to continue.\n");
}

}  // namespace
