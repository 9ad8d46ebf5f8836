// Set-up of multinomial and ordinal runs: the categories, labels and starting probabilities,
// the first working data, a level-3 unit that loses all its records, and the working data of
// the next pass.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq3/nonlinear/catwork.h"
#include "veq3/estimation/design.h"
#include "veq3/model/modelterms.h"
#include "veq3/tests/veq3fixture.h"

namespace cattest {

using namespace veq3;

// 2 level-3 units of 2 level-2 units of 5 records; x is the record's position in the file.
std::vector<veq3test::Row> rows(const std::vector<double>& y) {
  std::vector<veq3test::Row> out;
  for (size_t i = 0; i < y.size(); ++i) {
    const size_t j = i / 5, k = j / 2;
    out.push_back({double(k + 1), double(10 * (k + 1) + j % 2), y[i], double(i), 0.0, 0.0});
  }
  return out;
}

void cleanup() {
  catwork.level2rows = nullptr;
  veq::removescratch();
  for (const std::string& n : {veq::workname1, veq::workname2})
    if (!n.empty()) std::remove(n.c_str());
  veq::workname1.clear();
  veq::workname2.clear();
}

// An MDM of the rows (outcome Y, predictor X, numeric IDs) and the model: intercept random at
// level 2 and 3, X fixed, in every equation set; the thresholds of an ordinal model fixed.
void setup(const std::vector<veq3test::Row>& r, int ordinal, int M) {
  cleanup();
  veq3test::makemdm(r);
  resetestimation();
  const int S = ordinal ? 1 : M - 1;
  allocmodelarrays(2, 1, 1, S, ordinal ? M - 2 : 0);
  // The level-1 names grow by the thresholds, as the command-file reader makes them.
  if (ordinal)
    for (int k = 2; k <= M - 1; ++k) mdm.names[0].push_back(veq::makename("THOLD" + std::to_string(k)));
  resetrunsettings();
  settings.nltype = 3;
  settings.ordinal = ordinal;
  settings.ncat = M;
  model.outcome = 1;
  for (int s = 0; s < S; ++s) {
    model.sel(s, 0) = 1;
    model.sel(s, 1) = -1;
    model.sel(s, 2) = 1;
    int nc = 2;
    if (ordinal)
      for (int t = 1; t <= M - 2; ++t, ++nc) model.sel(s, 2 + t) = 1;
    for (int c = 0; c < nc; ++c) {
      model.fixed1(s, c) = c == 0 ? 0 : 1;
      model.pred2(s, c, 0) = 0;
      model.pred3(s, c, 0) = 0;
      model.fixed2(s, c) = c == 0 ? 0 : 1;
    }
  }
  veq::workname1 = veq::maketempname();
  veq::workname2 = veq::maketempname();
}

struct Rec {
  double id3 = 0, id2 = 0;
  std::vector<double> z, eta, ystar, p, x;
  double xraw = 0;  // the record's x as stored
};

std::vector<Rec> readwork() {
  std::vector<Rec> out;
  std::FILE* fp = std::fopen(veq::workname1.c_str(), "rb");
  EXPECT_NE(fp, nullptr);
  if (!fp) return out;
  for (size_t k = 0; k < catwork.l3count.size(); ++k) EXPECT_EQ(veq::get_i32(fp), catwork.l3count[k]);
  for (long i = 0; i < catwork.nrecords; ++i) {
    CategoryRecord r;
    readcatrecord(fp, catwork.A, catwork.nx, r);
    Rec c;
    c.id3 = r.id3.num;
    c.id2 = r.id2.num;
    c.z = r.z;
    c.eta = r.eta;
    c.ystar = r.ystar;
    c.p = r.p;
    c.x = r.x;
    c.xraw = r.x.empty() ? 0.0 : r.x[0];
    out.push_back(c);
  }
  char extra;
  EXPECT_EQ(std::fread(&extra, 1, 1, fp), 0u);
  std::fclose(fp);
  return out;
}

}  // namespace cattest

namespace {

using namespace veq3;
using namespace veq3test;

struct CatCase {
  std::string name;
  int ordinal;
  int M;
  std::vector<double> y;        // outcome of the records in file order
  int code;                     // exit code, -1 none
  std::vector<double> values;   // sorted categories
  std::vector<std::string> labels;
  std::vector<double> prob0;    // starting probabilities (ordinal: cumulative)
};

void PrintTo(const CatCase& c, std::ostream* os) { *os << c.name; }

class CategorySetup : public ::testing::TestWithParam<CatCase> {
 protected:
  void TearDown() override { cattest::cleanup(); }
};

class CategoryData : public ::testing::Test {
 protected:
  void TearDown() override { cattest::cleanup(); }
};

std::vector<double> rep(std::initializer_list<std::pair<double, int>> parts) {
  std::vector<double> y;
  for (auto [v, n] : parts) y.insert(y.end(), n, v);
  return y;
}

const double third = 1.0 / 3.0;

TEST_P(CategorySetup, CategoriesLabelsAndStartingProbabilities) {
  const CatCase& c = GetParam();
  cattest::setup(cattest::rows(c.y), c.ordinal, c.M);
  int code = -1;
  try {
    setupcategories();
  } catch (const veq::FatalExit& e) {
    code = e.code;
  }
  ASSERT_EQ(code, c.code);
  if (code >= 0) return;
  EXPECT_EQ(catwork.values, c.values);
  EXPECT_EQ(derived.catlabels, c.labels);
  ASSERT_EQ(catwork.prob0.size(), c.prob0.size());
  for (size_t k = 0; k < c.prob0.size(); ++k) EXPECT_NEAR(catwork.prob0[k], c.prob0[k], 1e-12) << k;
  EXPECT_EQ(settings.fixsigma2, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CategorySetup,
    ::testing::Values(
        // File order 3, 1, 2: the categories are sorted, the counts move with them.
        CatCase{"sorted", 1, 3, rep({{3, 8}, {1, 6}, {2, 6}}), -1, {1, 2, 3}, {"1", "2", "3"}, {0.3, 0.6}},
        CatCase{"label10", 0, 2, rep({{10.4, 10}, {2, 10}}), -1, {2, 10.4}, {"2", "10"}, {0.5}},
        // Smallest proportion 0.1 < 0.15: equal probabilities; 0.15 itself keeps the proportions.
        CatCase{"rare", 0, 3, rep({{0, 2}, {1, 9}, {2, 9}}), -1, {0, 1, 2}, {"0", "1", "2"}, {third, third}},
        CatCase{"edge015", 0, 3, rep({{0, 3}, {1, 7}, {2, 10}}), -1, {0, 1, 2}, {"0", "1", "2"}, {0.15, 0.35}},
        CatCase{"ordinalrare", 1, 3, rep({{0, 2}, {1, 9}, {2, 9}}), -1, {0, 1, 2}, {"0", "1", "2"}, {third, 2 * third}},
        // A category coded -1 is a category like any other.
        CatCase{"minusone", 0, 3, rep({{-1, 6}, {0, 7}, {1, 7}}), -1, {-1, 0, 1}, {"-1", "0", "1"}, {0.3, 0.35}},
        CatCase{"more", 0, 2, rep({{0, 6}, {1, 7}, {2, 7}}), 100, {}, {}, {}},
        CatCase{"less", 1, 4, rep({{0, 6}, {1, 7}, {2, 7}}), 100, {}, {}, {}},
        CatCase{"lessminusone", 0, 3, rep({{-1, 10}, {1, 10}}), 100, {}, {}, {}}));

TEST_F(CategoryData, FirstWorkingDataHoldVariatesIndicatorsAndPredictors) {
  const std::vector<double> y = rep({{3, 8}, {1, 6}, {2, 6}});
  cattest::setup(cattest::rows(y), 1, 3);
  setupcategories();
  const std::vector<cattest::Rec> recs = cattest::readwork();
  ASSERT_EQ(recs.size(), 20u);
  EXPECT_EQ(catwork.l3count, (std::vector<int>{2, 2}));
  EXPECT_EQ(catwork.l2count, (std::vector<int>{5, 5, 5, 5}));
  const double g[2] = {0.3, 0.6};
  for (size_t i = 0; i < recs.size(); ++i) {
    const cattest::Rec& r = recs[i];
    for (int k = 0; k < 2; ++k) {
      const double ystar = y[i] <= catwork.values[static_cast<size_t>(k)] ? 1.0 : 0.0;
      EXPECT_DOUBLE_EQ(r.ystar[k], ystar);
      EXPECT_DOUBLE_EQ(r.eta[k], std::log(g[k] / (1 - g[k])));
      EXPECT_NEAR(r.z[k], r.eta[k] + (ystar - g[k]) / (g[k] * (1 - g[k])), 1e-12);
    }
    ASSERT_EQ(r.x.size(), 1u);
    EXPECT_EQ(r.x[0], double(i));
    EXPECT_EQ(r.id2, double(10 * (i / 10 + 1) + (i / 5) % 2));
  }
}

// The records of the middle level-3 unit are all deleted for a missing outcome: its count is 0
// at its own entry, and the later unit keeps its own count.
TEST_F(CategoryData, LevelThreeUnitWithoutRecordsKeepsItsPlace) {
  std::vector<veq3test::Row> rows;
  for (int k = 1; k <= 3; ++k)
    for (int j = 0; j < (k == 3 ? 3 : 2); ++j)
      for (int i = 0; i < 4; ++i)
        rows.push_back({double(k), double(10 * k + j), k == 2 ? veq::missingval : double(i % 3), double(i), 0.0, 0.0});
  cattest::setup(rows, 0, 3);
  mdm.missingflag = 1;
  mdm.deletenow = 0;
  model.l1delete[0] = 1;
  setupcategories();
  EXPECT_EQ(catwork.l3count, (std::vector<int>{2, 0, 3}));
  EXPECT_EQ(catwork.l2count, (std::vector<int>{4, 4, 4, 4, 4}));
  const std::vector<cattest::Rec> recs = cattest::readwork();
  ASSERT_EQ(recs.size(), 20u);
  EXPECT_EQ(recs[7].id3, 1.0);
  EXPECT_EQ(recs[8].id3, 3.0);
  EXPECT_EQ(recs[8].id2, 30.0);
}

// The category matrix and the ordinal design rows.
TEST_F(CategoryData, MatrixAndOrdinalRows) {
  cattest::setup(cattest::rows(rep({{0, 7}, {1, 7}, {2, 6}})), 1, 4);
  settings.ncat = 4;
  const double g[3] = {0.2, 0.5, 0.9};
  double V[9];
  catmatrix(V, g);
  EXPECT_DOUBLE_EQ(V[0], 1.0 / (0.8 * 0.2));
  EXPECT_DOUBLE_EQ(V[0 + 3 * 2], 1.0 / (0.8 * 0.9));
  EXPECT_DOUBLE_EQ(V[2 + 3 * 0], 1.0 / (0.8 * 0.9));
  EXPECT_DOUBLE_EQ(V[1 + 3 * 1], 1.0 / (0.5 * 0.5));
  settings.ordinal = 0;
  catmatrix(V, g);
  EXPECT_DOUBLE_EQ(V[0], 0.2 * 0.8);
  EXPECT_DOUBLE_EQ(V[1 + 3 * 2], -0.5 * 0.9);
  // K = intercept, two predictors, two thresholds; three rows.
  model.nointercept = 0;
  model.fixed1(0, 0) = 0;
  model.fixed1(0, 1) = 1;
  model.fixed1(0, 2) = 0;
  const double x[2] = {7.0, 9.0};
  std::vector<double> fixedrows(15, -1.0), randomrows(6, -1.0);
  catblock(2, 5, 3, x, fixedrows.data(), randomrows.data());
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(fixedrows[r * 5 + 0], -1.0);
    EXPECT_EQ(fixedrows[r * 5 + 1], 7.0);
    EXPECT_EQ(fixedrows[r * 5 + 2], 9.0);
    EXPECT_EQ(fixedrows[r * 5 + 3], -1.0);
    // Random intercept in position 0 (the caller's), the random second predictor after it.
    EXPECT_EQ(randomrows[r * 2 + 0], -1.0);
    EXPECT_EQ(randomrows[r * 2 + 1], 9.0);
  }
}

// The next working data: eta from gamma and the posterior means, probabilities from eta (an
// eta beyond 30 counts as 2 before pass 8), z from the unclamped eta.
TEST_F(CategoryData, NextPassFromEstimates) {
  cattest::setup(cattest::rows(rep({{0, 10}, {1, 10}})), 1, 2);
  setupcategories();
  deriveterms();
  ASSERT_EQ(terms.P0, 2);
  ASSERT_EQ(terms.F, 2);
  // eta = g0 + g1 x + u_k + r_j.
  const std::vector<double> gam = {0.5, 0.25}, uhat = {0.1, -0.1}, rhat = {0.01, 0.02, 0.03, 0.04};
  l1weightmatrix(3, gam, uhat, rhat);
  std::vector<cattest::Rec> recs = cattest::readwork();
  ASSERT_EQ(recs.size(), 20u);
  for (size_t i = 0; i < recs.size(); ++i) {
    const size_t j = i / 5, k = j / 2;
    const double eta = 0.5 + 0.25 * recs[i].xraw + uhat[k] + rhat[j];
    EXPECT_NEAR(recs[i].eta[0], eta, 1e-12);
    const double p = 1.0 / (1.0 + std::exp(-eta));
    EXPECT_NEAR(recs[i].p[0], p, 1e-12);
    EXPECT_NEAR(recs[i].z[0], eta + (recs[i].ystar[0] - p) / (p * (1 - p)), 1e-9);
  }
  // A predictor of 45: before pass 8 the probability of 2, from pass 8 that of 45.
  const std::vector<double> big = {45.0, 0.0}, u0 = {0, 0}, r0 = {0, 0, 0, 0};
  l1weightmatrix(7, big, u0, r0);
  recs = cattest::readwork();
  EXPECT_EQ(recs[0].eta[0], 45.0);
  EXPECT_DOUBLE_EQ(recs[0].p[0], 1.0 / (1.0 + std::exp(-2.0)));
  l1weightmatrix(8, big, u0, r0);
  recs = cattest::readwork();
  EXPECT_EQ(recs[0].eta[0], 45.0);
  EXPECT_DOUBLE_EQ(recs[0].p[0], 1.0 / (1.0 + std::exp(-45.0)));
}

}  // namespace

// --- Fits against the PQL loop of tools/veq3/veq3_catpql.R (dense ML per level-3 unit) ---

namespace {

// The fixture with the chosen outcome column (yb, yo or ym) as Y.
std::vector<veq3test::Row> fitrows(int column) {
  std::vector<veq3test::Row> out;
  std::ifstream in(veq3test::datapath("catpql3.csv"));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    for (char& ch : line)
      if (ch == ',') ch = ' ';
    std::istringstream is(line);
    double v[6];
    for (double& d : v) is >> d;
    out.push_back({v[0], v[1], v[2 + column], v[5], 0.0, 0.0});
  }
  return out;
}

struct FitCase {
  std::string name;
  int column;   // 0 yb, 1 yo, 2 ym
  int ordinal;
  int M;
  std::string ref;
  double sign;  // the category fit's gammas are sign x the reference's
  double tol;
  double stopmicro;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class CategoryFit : public ::testing::TestWithParam<FitCase> {
 protected:
  void TearDown() override { cattest::cleanup(); }
};

void expectrel(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << what << " " << i;
}

TEST_P(CategoryFit, AgreesWithThePqlLoop) {
  const FitCase& c = GetParam();
  cattest::setup(fitrows(c.column), c.ordinal, c.M);
  settings.macroit = 200;
  settings.stopmacro = c.tol * 1e-3;
  settings.stopmicro = c.stopmicro;
  settings.numit = 5000;
  settings.itpolicy = 0;
  settings.fulloutput = 0;
  runflags.catrun = 1;
  setupcategories();
  runfiles.listingmark = 0;
  int code = 0;
  veq3test::runestimate(0, &code);
  ASSERT_EQ(code, -1);
  const auto ref = veq3test::readref("catpql3");
  std::vector<double> g = ref.at(c.ref + "_gamma");
  for (double& v : g) v *= c.sign;
  expectrel(est.gammas, g, c.tol, "gamma");
  expectrel(est.taupi, ref.at(c.ref + "_taupi"), c.tol, "taupi");
  expectrel(est.taubeta, ref.at(c.ref + "_taubeta"), c.tol, "taubeta");
  std::vector<double> se;
  for (int i = 0; i < terms.F; ++i) se.push_back(std::sqrt(est.gamcov[i + static_cast<size_t>(i) * terms.F]));
  expectrel(se, ref.at(c.ref + "_se"), c.tol, "se");
}

INSTANTIATE_TEST_SUITE_P(Fixture, CategoryFit,
                         ::testing::Values(FitCase{"multinomial2", 0, 0, 2, "bern", -1.0, 1e-4, 1e-12},
                                           FitCase{"ordinal2", 0, 1, 2, "bern", -1.0, 1e-4, 1e-12},
                                           FitCase{"ordinal4", 1, 1, 4, "ord4", 1.0, 1e-3, 1e-9},
                                           FitCase{"multinomial4", 2, 0, 4, "mult4", 1.0, 1e-3, 1e-9}));

}  // namespace
