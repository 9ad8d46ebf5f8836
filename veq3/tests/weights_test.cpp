// Sampling weights of VEQ3: the normalised weights of every combination of weight variables,
// the refusals, and weighted fits against an R computation of the same weighted estimating
// equations (tools/veq3/veq3_weights_fixture.R); constant weights against the unweighted fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "veq3/estimation/weights.h"
#include "veq3/tests/veq3fixture.h"

namespace {

using namespace veq3;
using namespace veq3test;

// Columns of tests/data/veq3/weights.csv: l3, l2, y, x, w1, w2, z3, w3.
struct WRow {
  // Only y, x and w1 are taken from each row. w2 is read from the first row of a level-2 unit, and
  // z3 and w3 from the first row of a level-3 unit, so the CSV repeats them down the unit.
  double l3, l2, y, x, w1, w2, z3, w3;
};

std::vector<WRow> readrows() {
  std::vector<WRow> rows;
  std::ifstream in(datapath("weights.csv"));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    for (char& ch : line)
      if (ch == ',') ch = ' ';
    std::istringstream is(line);
    // The fields start at zero, so a line with too few columns leaves the rest at 0.
    WRow r{};
    is >> r.l3 >> r.l2 >> r.y >> r.x >> r.w1 >> r.w2 >> r.z3 >> r.w3;
    rows.push_back(r);
  }
  return rows;
}

// The MDM file of the rows: level-1 Y, X, W1; level-2 W2; level-3 Z3, W3. missing marks that
// the file keeps records with missing values (run-time deletion).
void makeweightmdm(const std::vector<WRow>& rows, int missing = 0) {
  // The stream of the preceding call is closed here, so a test that loops over cases holds only
  // one temporary file open at a time.
  if (runfiles.mdmfile) std::fclose(runfiles.mdmfile);
  resetrunstate();
  resetweights();
  std::vector<size_t> starts, l3starts;
  // A level-2 unit is a run of consecutive rows with the same l2, so the rows must come grouped.
  // The ids 1, 1, 2, 1 would give starts 0, 2 and 3, which is three units.
  for (size_t i = 0; i < rows.size(); ++i)
    if (i == 0 || rows[i].l2 != rows[i - 1].l2) starts.push_back(i);
  // Level-3 units are searched among the level-2 starts only, so a change of l3 is noticed just
  // where l2 changes too.
  for (size_t i : starts)
    if (l3starts.empty() || rows[i].l3 != rows[l3starts.back()].l3) l3starts.push_back(i);
  int maxn = 0;
  for (size_t s = 0; s < starts.size(); ++s) {
    const size_t e = s + 1 < starts.size() ? starts[s + 1] : rows.size();
    maxn = std::max(maxn, static_cast<int>(e - starts[s]));
  }
  // The variable counts leave out the intercepts: 3 at level 1 (Y, X, W1), 1 at level 2, 2 at
  // level 3. They must agree with the name lists below, which hold one entry more each.
  counts = LevelCounts{3, 1, 2, static_cast<int>(rows.size()), static_cast<int>(starts.size()),
                       static_cast<int>(l3starts.size())};
  mdm.mdmtype = 0;
  mdm.rawdatatype = 8;
  mdm.numericids = 1;
  mdm.maxunitsize = maxn;
  mdm.missingflag = missing;
  mdm.deletenow = 0;
  mdm.names[0] = {veq::makename("INTRCPT1"), veq::makename("Y"), veq::makename("X"), veq::makename("W1")};
  mdm.names[1] = {veq::makename("INTRCPT2"), veq::makename("W2")};
  mdm.names[2] = {veq::makename("INTRCPT3"), veq::makename("Z3"), veq::makename("W3")};
  // The grand means can stay zero because setweightmodel asks for no centring.
  mdm.grandmeans[0] = {0, 0, 0};
  mdm.grandmeans[1] = {0};
  mdm.grandmeans[2] = {0, 0};
  // The level-3 table goes unit by unit, Z3 before W3, in the order of the names after INTRCPT3.
  for (size_t i : l3starts) {
    mdm.l3idnum.push_back(rows[i].l3);
    mdm.l3data.push_back(rows[i].z3);
    mdm.l3data.push_back(rows[i].w3);
  }
  std::FILE* fp = std::tmpfile();
  writemdmheader(fp);
  for (size_t s = 0; s < starts.size(); ++s) {
    const size_t b = starts[s], e = s + 1 < starts.size() ? starts[s + 1] : rows.size();
    std::vector<double> rec;
    double means[3] = {0, 0, 0};
    for (size_t i = b; i < e; ++i) {
      const double v[3] = {rows[i].y, rows[i].x, rows[i].w1};
      for (int c = 0; c < 3; ++c) {
        rec.push_back(v[c]);
        // Each value is divided by the size of the unit as it is added, so the sums are already
        // means when the loop ends.
        means[c] += v[c] / static_cast<double>(e - b);
      }
    }
    UnitId id3, id2;
    id3.num = rows[b].l3;
    id2.num = rows[b].l2;
    // The level-2 record is a single value, so a pointer to w2 in the first row of the unit is
    // enough.
    writeunitblock(fp, 3, static_cast<int>(e - b), means, rec.data(), id3, id2, 1, &rows[b].w2);
  }
  std::fflush(fp);
  runfiles.mdmfile = fp;
  runfiles.mdmname = "weights.mdm";
  // The header is read back from the stream just written, so the tests run on what the reader
  // makes of the file.
  readmdmheaderfrom(fp, runfiles.mdmname);
}

// Y = pi0 + pi1 X, both random at level 2; pi0 = b00 (random at level 3, with Z3), pi1 = b10.
void setweightmodel(int w1, int w2, int w3) {
  // The dimensions repeat the variable counts that makeweightmdm stores, and the arrays must exist
  // before the index assignments below.
  allocmodelarrays(3, 1, 2);
  resetrunsettings();
  settings.numit = 5000;
  settings.stopmicro = 1e-10;
  settings.itpolicy = 0;
  model.outcome = 1;
  model.sel(0, 0) = 1;
  // The outcome is marked -1 and a predictor 1. W1, at index 3, is left out of the equation even
  // when it serves as the weight.
  model.sel(0, 1) = -1;
  model.sel(0, 2) = 1;
  model.fixed1(0, 0) = 0;
  model.fixed1(0, 1) = 0;
  model.pred2(0, 0, 0) = 0;
  model.pred2(0, 1, 0) = 0;
  model.pred3(0, 0, 0) = 0;
  model.pred3(0, 0, 1) = 1;
  model.pred3(0, 1, 0) = 0;
  model.fixed2(0, 0) = 0;
  model.fixed2(0, 1) = 1;
  // Two effects belong to pi0 (the intercept and Z3) and one to pi1, which makes three.
  model.ngamma = 3;
  // The deletion marks have no place for the intercept, so Y, X and W1 sit at 0, 1 and 2. The
  // weight settings count the intercept as slot 0, which is why W1 is 3 there and 2 here.
  model.l1delete[0] = 1;
  model.l1delete[1] = 1;
  if (w1) model.l1delete[2] = 1;
  settings.l1weight = w1 ? 3 : 0;
  settings.l2weight = w2 ? 1 : 0;
  settings.l3weight = w3 ? 2 : 0;
}

std::map<std::string, std::vector<double>> ref() { return readref("weights"); }

// The tolerance is relative for values above 1 in size and absolute below. With rel 1e-5 a
// reference of 200 allows 2e-3, and one of 0.01 allows 1e-5. The size assertion leaves this helper
// before the loop could index past the shorter vector, but the calling test goes on.
void expectnear(const std::vector<double>& got, const std::vector<double>& want, double rel, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], rel * std::max(1.0, std::fabs(want[i]))) << what << " [" << i << "]";
}

// Used where a weight array may be longer than the number of units or records in use; n must not
// exceed the size of v.
std::vector<double> head(const std::vector<double>& v, size_t n) { return {v.begin(), v.begin() + static_cast<long>(n)}; }

// --- Normalisation ---

TEST(SetWeights, EveryCombinationMatchesTheDefinitions) {
  const auto r = ref();
  // Of the eight combinations, no weights at all needs no normalisation, and level 1 with level 3
  // alone is refused, as RefusalsEndWithTheirMessages checks. That leaves these six; {1, 1, 0}
  // reads the references tagged norm110.
  const int cases[][3] = {{1, 1, 1}, {1, 1, 0}, {1, 0, 0}, {0, 1, 1}, {0, 1, 0}, {0, 0, 1}};
  for (const auto& c : cases) {
    const std::string tag = "norm" + std::to_string(c[0]) + std::to_string(c[1]) + std::to_string(c[2]);
    SCOPED_TRACE(tag);
    makeweightmdm(readrows());
    setweightmodel(c[0], c[1], c[2]);
    setweights();
    ASSERT_TRUE(weightedrun());
    expectnear(weights.l1wts, r.at(tag + "_l1"), 1e-12, "l1");
    expectnear(head(weights.l2wts, static_cast<size_t>(counts.N2)), r.at(tag + "_l2"), 1e-12, "l2");
    expectnear(weights.l3wts, r.at(tag + "_l3"), 1e-12, "l3");
    // The MDM file is left at its data offset.
    EXPECT_EQ(std::ftell(runfiles.mdmfile), mdm.datastart);
  }
}

TEST(SetWeights, AUnitThatLosesAllItsRecordsDisappears) {
  std::vector<WRow> rows = readrows();
  // Every record of unit 1003 loses its outcome, and Y is marked for deletion by setweightmodel,
  // so no record of the unit is left.
  for (WRow& w : rows)
    if (w.l2 == 1003) w.y = veq::missingval;
  makeweightmdm(rows, 1);
  // The count is saved first because setweights lowers counts.N2 itself.
  const int J = counts.N2;
  setweightmodel(1, 1, 1);
  setweights();
  const auto r = ref();
  EXPECT_EQ(counts.N2, J - 1);
  EXPECT_EQ(weights.nkept, static_cast<long>(r.at("normdrop_l1").size()));
  expectnear(head(weights.l1wts, static_cast<size_t>(weights.nkept)), r.at("normdrop_l1"), 1e-12, "l1");
  expectnear(head(weights.l2wts, static_cast<size_t>(counts.N2)), r.at("normdrop_l2"), 1e-12, "l2");
  expectnear(weights.l3wts, r.at("normdrop_l3"), 1e-12, "l3");
}

// Each case starts from fresh rows, spoils them through its edit function and expects both the
// exit code and the exact text on standard output.
TEST(SetWeights, RefusalsEndWithTheirMessages) {
  struct Bad {
    const char* name;
    int w1, w2, w3;
    void (*edit)(std::vector<WRow>&);
    const char* message;
  };
  const Bad bads[] = {
      {"level-1 and level-3 weights alone", 1, 0, 1, [](std::vector<WRow>&) {},
       "\nUnable to do only level-1 and level-3 weights.\n"
       "To run the analysis VEQ3 must be able to compute W(i|jk), W(j|k) and W(k).\n"
       "We cannot compute these three quantities based on the information provided.\n"},
      {"a level-3 weight of 0", 0, 1, 1,
       [](std::vector<WRow>& rows) {
         for (WRow& w : rows)
           if (w.l3 == 104) w.w3 = 0.0;
       },
       "Level-3 Weights must be positive!\n"},
      {"a level-2 weight of 0 with level-1 weights", 1, 1, 0,
       [](std::vector<WRow>& rows) {
         // With weights at levels 1 and 2 but not 3, a zero at level 2 is expected to end with the
         // level-1 message.
         for (WRow& w : rows)
           if (w.l2 == 1007) w.w2 = 0.0;
       },
       "Level-1 Weights must be positive!\n"},
      {"every level-2 weight of a level-3 unit 0", 0, 1, 0,
       [](std::vector<WRow>& rows) {
         // Here all level-2 weights of one level-3 unit are zero, so they have no positive sum to
         // be scaled by.
         for (WRow& w : rows)
           if (w.l3 == 102) w.w2 = 0.0;
       },
       "Level-2 Weights must be positive!\n"},
      {"a negative level-1 weight", 1, 0, 0,
       [](std::vector<WRow>& rows) { rows[5].w1 = -1.0; }, "Level-1 Weights must be positive!\n"},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.name);
    std::vector<WRow> rows = readrows();
    b.edit(rows);
    makeweightmdm(rows);
    setweightmodel(b.w1, b.w2, b.w3);
    testing::internal::CaptureStdout();
    const int code = veqtest::fatalcode([] { setweights(); });
    // The capture ends before the expectations run, so that their failure messages are not
    // swallowed.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 100);
    EXPECT_EQ(out, b.message);
  }
}

TEST(SetWeights, NormMean1ScalesToMeanOne) {
  std::vector<double> v{1.0, 2.0, 5.0};
  // The sum is 8, so the factor is 3/8 and the values become 0.375, 0.75 and 1.875. Their sum is 3
  // and the ratio of last to first stays 5.
  normmean1(v.data(), 3);
  EXPECT_DOUBLE_EQ(v[0] + v[1] + v[2], 3.0);
  EXPECT_DOUBLE_EQ(v[2] / v[0], 5.0);
  // A count of zero must return without ending the run.
  normmean1(v.data(), 0);
  // These weights sum to 0, so no factor can bring their mean to 1.
  std::vector<double> z{1.0, -1.0};
  testing::internal::CaptureStdout();
  EXPECT_EQ(veqtest::fatalcode([&] { normmean1(z.data(), 2); }), 100);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Level-2 Weights must be positive!\n");
}

// --- Weighted fits ---

struct Fit {
  // The results are copies, because the next runfit overwrites the global estimates. wgamcov stays
  // empty for an unweighted run.
  std::vector<double> gammas, taupi, taubeta, gamcov, wgamcov;
  double sigma2 = 0.0, loglik = 0.0;
  std::string listing;
};

Fit runfit(const std::vector<WRow>& rows, int w1, int w2, int w3, int html = 0) {
  makeweightmdm(rows);
  setweightmodel(w1, w2, w3);
  // The weights need both the data file and the weight slots of the model, so they are set after
  // those two and before the fit.
  setweights();
  int code = -1;
  Fit f;
  f.listing = runestimate(html, &code);
  // runestimate gives -1 when the fit ended without fatalexit; otherwise the listing so far is
  // shown.
  EXPECT_EQ(code, -1) << f.listing;
  f.gammas = est.gammas;
  f.taupi = est.taupi;
  f.taubeta = est.taubeta;
  f.sigma2 = est.sigma2;
  f.loglik = est.loglik;
  f.gamcov = est.gamcov;
  if (weightedrun()) f.wgamcov = wgamcov();
  return f;
}

TEST(WeightedFit, AgreesWithTheRComputationOfTheSameEquations) {
  const auto r = ref();
  const int cases[][3] = {{1, 1, 1}, {0, 1, 0}};
  for (const auto& c : cases) {
    const std::string tag = "fit" + std::to_string(c[0]) + std::to_string(c[1]) + std::to_string(c[2]);
    SCOPED_TRACE(tag);
    const Fit f = runfit(readrows(), c[0], c[1], c[2]);
    expectnear(f.gammas, r.at(tag + "_gamma"), 1e-5, "gamma");
    EXPECT_NEAR(f.sigma2, r.at(tag + "_sigma2")[0], 1e-5 * f.sigma2);
    expectnear(f.taupi, r.at(tag + "_taupi"), 1e-5, "taupi");
    expectnear(f.taubeta, r.at(tag + "_taubeta"), 1e-5, "taubeta");
    EXPECT_NEAR(f.loglik, r.at(tag + "_loglik")[0], 1e-6 * std::fabs(f.loglik));
    expectnear(f.gamcov, r.at(tag + "_gamcov"), 1e-4, "gamcov");
    expectnear(f.wgamcov, r.at(tag + "_wgamcov"), 1e-4, "wgamcov");
  }
}

TEST(WeightedFit, ConstantWeightsReproduceTheUnweightedFit) {
  std::vector<WRow> rows = readrows();
  const Fit plain = runfit(rows, 0, 0, 0);
  // The three constants differ from 1 and from each other, so a level whose weights were not
  // normalised would show up in the estimates.
  for (WRow& w : rows) {
    w.w1 = 2.5;
    w.w2 = 0.4;
    w.w3 = 7.0;
  }
  const Fit wtd = runfit(rows, 1, 1, 1);
  expectnear(wtd.gammas, plain.gammas, 1e-9, "gamma");
  expectnear(wtd.taupi, plain.taupi, 1e-9, "taupi");
  expectnear(wtd.taubeta, plain.taubeta, 1e-9, "taubeta");
  EXPECT_NEAR(wtd.sigma2, plain.sigma2, 1e-9 * plain.sigma2);
  // The weighted covariance of unit weights is the model-based one, sigma2 gamcov.
  ASSERT_EQ(wtd.wgamcov.size(), plain.gamcov.size());
  // The weighted covariance already contains sigma2 while gamcov does not, hence the factor.
  for (size_t i = 0; i < plain.gamcov.size(); ++i)
    EXPECT_NEAR(wtd.wgamcov[i], plain.sigma2 * plain.gamcov[i], 1e-8 * plain.sigma2) << i;
  // And so is every line of the listing after the specification of the weights.
  EXPECT_EQ(wtd.listing, plain.listing);
}

}  // namespace
