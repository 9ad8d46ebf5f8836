// Variance-covariance files, -i equivalence, the closed-form one-way design, models without
// random effects and the failures of the data pass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/run/fatal.h"
#include "common/report/strfmt.h"
#include "common/linalg/smallkernels.h"
#include "veq2/driver/analysis.h"
#include "veq2/estimation/emiter.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/tests/emfixture.h"
#include "tests/support/testsupport.h"

namespace {

using emtest::Coef;
using emtest::Model;

// Runs estimate() on small data sets and checks what it leaves behind: the global est, the files
// gamvc.dat and tauvc.dat, and the listing, which goes to a temporary file. A test sets the model
// up, changes settings, calls estimate() and then reads the globals, so settings have to be
// changed between those two calls. Expected values come from reference files, from formulas worked
// out in the test, or from a second route through the same computation. The later tests provoke
// failures and check their exit codes.
const Model kRs{"y", {{"", true, {"", "w"}}, {"x", true, {"", "w"}}, {"z", false, {""}}}, {"w"}};
// Position in the reference of our gamma i. The reference has z before the product of x and w, so
// the last two entries are swapped.
const std::vector<int> kRsOrder{0, 1, 2, 4, 3};

// Runs in a fresh temporary directory (the files of a run go to the working directory).
struct TempDir {
  std::filesystem::path old, dir;
  TempDir() {
    old = std::filesystem::current_path();
    dir = veqtest::freshtestfolder("veqest");
    std::filesystem::current_path(dir);
  }
  ~TempDir() {
    // The old directory comes back before the temporary one is deleted, so the process is never
    // left in a directory that no longer exists.
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
};

// Returns one row per line, each read up to the first token that is not a number. A blank line
// gives an empty row and a file that cannot be opened gives no rows, so callers check the row
// count before indexing.
std::vector<std::vector<double>> readrows(const std::string& name) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(name);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ls(line);
    std::vector<double> r;
    double x;
    while (ls >> x) r.push_back(x);
    rows.push_back(r);
  }
  return rows;
}

// Prepares a fit but does not run it, which leaves the caller room to change settings such as
// printvc before estimate().
void fit(const std::string& name, const Model& m, bool ml, bool inmem, FILE* out) {
  auto data = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/" + name + ".csv");
  emtest::setupmodel(data, m, out, inmem);
  veq2::settings.fullml = ml ? 1 : 0;
  veq2::settings.accel = ml ? 3 : 5;
}

class VcvFiles : public ::testing::TestWithParam<bool> {};

TEST_P(VcvFiles, HoldWhatVcovAndVarCorrGive) {
  bool ml = GetParam();
  TempDir td;
  FILE* out = std::tmpfile();
  fit("em_rs", kRs, ml, true, out);
  veq2::settings.printvc = 1;
  veq2::estimate();
  auto ref = emtest::readref(std::string(VEQ_TEST_DATA) + "/veq2/em_rs" + (ml ? "_ml.ref" : "_reml.ref"));
  auto gam = readrows("gamvc.dat");
  // One row with the five gammas, then the five rows of their dispersion matrix.
  ASSERT_EQ(gam.size(), 6u);
  const int F = 5;
  for (int i = 0; i < F; ++i) {
    int ki = kRsOrder[i];
    EXPECT_NEAR(gam[0][i], ref["gamma"][ki], 1e-4 * std::fabs(ref["gamma"][ki]));
    for (int j = 0; j < F; ++j) {
      // The reference matrix is stored by columns and in lme4's order, so both indices are mapped:
      // our element (3, 4) is its row 4, column 3, at 4 + 3 * 5 = 19.
      double r = ref["vcov"][ki + kRsOrder[j] * F];
      // The tolerance scales with the variance of gamma i and not with the element itself, because
      // a covariance near zero would leave almost no room for rounding.
      EXPECT_NEAR(gam[1 + i][j], r, 1e-4 * std::fabs(ref["vcov"][ki + ki * F])) << i << "," << j;
    }
  }
  auto tau = readrows("tauvc.dat");
  // T (2 rows), under full likelihood the 3 x 3 tau dispersion, then sigma2.
  ASSERT_EQ(tau.size(), ml ? 6u : 3u);
  EXPECT_NEAR(tau[0][0], ref["tau"][0], 1e-4 * ref["tau"][0]);
  // Both off-diagonal elements are held against the same reference value, which also checks that
  // the written matrix is symmetric. Their tolerance comes from the first variance, as a
  // covariance may be small.
  EXPECT_NEAR(tau[1][0], ref["tau"][1], 1e-4 * ref["tau"][0]);
  EXPECT_NEAR(tau[0][1], ref["tau"][1], 1e-4 * ref["tau"][0]);
  EXPECT_NEAR(tau[1][1], ref["tau"][2], 1e-4 * ref["tau"][2]);
  EXPECT_NEAR(tau.back()[0], ref["sigma2"][0], 1e-4 * ref["sigma2"][0]);
  std::string listing = emtest::filetext(out);
  EXPECT_NE(listing.find("tauvc.dat, containing tau "), std::string::npos);
  EXPECT_NE(listing.find("gamvc.dat, containing the variance-covariance matrix of gamma has been created."), std::string::npos);
  // The robust dispersion follows in "gamvcr.dat".
  EXPECT_NE(listing.find("gamvcr.dat, containing the robust variance-covariance matrix of gamma has"), std::string::npos);
  emtest::closeworkfiles();
  std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(Methods, VcvFiles, ::testing::Bool());

TEST(VcvFiles, AppendModeAddsToAnEarlierFile) {
  TempDir td;
  for (int pass = 0; pass < 2; ++pass) {
    FILE* out = std::tmpfile();
    fit("em_ri", Model{"y", {{"", true, {""}}, {"x", false, {""}}}, {}}, false, true, out);
    // The value 2 adds to existing files. The new directory ensures that the first pass finds
    // none, so the row counts below come from these two runs alone.
    veq2::settings.printvc = 2;
    veq2::estimate();
    emtest::closeworkfiles();
    std::fclose(out);
  }
  EXPECT_EQ(readrows("gamvc.dat").size(), 6u);  // two runs of 1 + 2 rows
  EXPECT_EQ(readrows("tauvc.dat").size(), 4u);  // two runs of T and sigma2
}

class InMemory : public ::testing::TestWithParam<bool> {};

TEST_P(InMemory, ResultsEqualThoseOfScratchFiles) {
  bool ml = GetParam();
  // Scratch files (one unit at a time), memory by pairs of units, memory by fours where the
  // processor has them. Without its last unit the data have 59 units: 14 fours, a pair and one.
  auto data = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
  const int uc = data.col("unit");
  // Drops records until only one of the last unit is left; the line after the loop removes that
  // one. With final unit numbers 59, 60, 60, 60 the loop takes two records and the last step the
  // third.
  while (data.cols[uc].back() == data.cols[uc][data.cols[uc].size() - 2])
    for (auto& c : data.cols) c.pop_back();
  for (auto& c : data.cols) c.pop_back();
  std::vector<double> res[3];
  // Pass 0 uses scratch files, pass 1 memory with fours switched off, and pass 2 memory with fours
  // allowed.
  for (int mem = 0; mem < 3; ++mem) {
    FILE* out = std::tmpfile();
    emtest::setupmodel(data, kRs, out, mem > 0);
    veq2::settings.fullml = ml ? 1 : 0;
    veq2::settings.accel = ml ? 3 : 5;
    // The count matters: 59 = 14 * 4 + 2 + 1 makes the run in fours also go through the leftover
    // pair and the leftover single unit.
    ASSERT_EQ(veq2::counts.J, 59);
    // Sets the global switch for one pass and turns it on again when the pass leaves its scope,
    // even if estimate() throws.
    struct Quads {
      explicit Quads(bool on) { veq::small::quadsallowed = on; }
      ~Quads() { veq::small::quadsallowed = true; }
    } quads(mem != 1);
    veq2::estimate();
    const auto& e = veq2::est;
    res[mem] = e.gamma;
    res[mem].insert(res[mem].end(), e.T.begin(), e.T.end());
    res[mem].insert(res[mem].end(), e.Vg.begin(), e.Vg.end());
    res[mem].push_back(e.sigma2);
    res[mem].push_back(e.loglik);
    // Equal iteration counts show that the routes also stopped at the same point, not merely close
    // to the same answer.
    res[mem].push_back(e.iterations);
    // The units' posterior means and dispersions, which the route in memory writes once the
    // iterations have ended.
    res[mem].insert(res[mem].end(), e.u.begin(), e.u.end());
    res[mem].insert(res[mem].end(), e.D.begin(), e.D.end());
    emtest::closeworkfiles();
    std::fclose(out);
  }
  for (int mem = 1; mem < 3; ++mem) {
    ASSERT_EQ(res[0].size(), res[mem].size());
    // The comparison is exact, without a tolerance. A change that sums the units in another order
    // on one route can alter the last bits and fail here.
    for (size_t i = 0; i < res[0].size(); ++i) EXPECT_EQ(res[0][i], res[mem][i]) << mem << " " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, InMemory, ::testing::Bool());

// Balanced one-way design: REML gives sigma2 = MSW, tau = (MSB - MSW) / n, gamma = grand mean.
TEST(ClosedForm, BalancedOneWayGivesAnovaEstimates) {
  const int J = 25, n = 6;
  emtest::Csv d;
  d.names = {"unit", "y"};
  d.cols.resize(2);
  unsigned long s = 12345;
  // A generator with a fixed seed, so each run sees the same data. It keeps the upper 53 bits of
  // the 64-bit state and divides by 2^53, which gives values from 0 up to but not including 1.
  auto unif = [&]() {
    s = (s * 6364136223846793005UL + 1442695040888963407UL);
    return static_cast<double>((s >> 11) & ((1UL << 53) - 1)) / 9007199254740992.0;
  };
  for (int j = 0; j < J; ++j) {
    // Unit effects lie between -1.5 and 1.5 and the record errors below between -1 and 1, so the
    // units differ clearly.
    double uj = 2.0 * (unif() - 0.5) * 1.5;
    for (int i = 0; i < n; ++i) {
      d.cols[0].push_back(j + 1);
      d.cols[1].push_back(10.0 + uj + 2.0 * (unif() - 0.5));
    }
  }
  double grand = 0.0, ssb = 0.0, ssw = 0.0;
  std::vector<double> m(J, 0.0);
  for (int j = 0; j < J; ++j) {
    for (int i = 0; i < n; ++i) m[j] += d.cols[1][j * n + i] / n;
    grand += m[j] / J;
  }
  for (int j = 0; j < J; ++j) {
    ssb += n * (m[j] - grand) * (m[j] - grand);
    for (int i = 0; i < n; ++i) ssw += std::pow(d.cols[1][j * n + i] - m[j], 2);
  }
  // The degrees of freedom are 25 - 1 = 24 between units and 25 * 5 = 125 within them.
  double msb = ssb / (J - 1), msw = ssw / (J * (n - 1));
  // The formula for tau holds only if MSB exceeds MSW; otherwise it would give zero or a negative
  // variance, which the fit could not match.
  ASSERT_GT(msb, msw);
  FILE* out = std::tmpfile();
  emtest::setupmodel(d, Model{"y", {{"", true, {""}}}, {}}, out, true);
  veq2::estimate();
  EXPECT_NEAR(veq2::est.sigma2, msw, 1e-7 * msw);
  EXPECT_NEAR(veq2::est.T[0], (msb - msw) / n, 1e-6 * (msb - msw) / n);
  EXPECT_NEAR(veq2::est.gamma[0], grand, 1e-9 * grand);
  // The variance of the grand mean is (tau + sigma2 / n) / J, and with the estimates above this
  // reduces to MSB / (J * n).
  EXPECT_NEAR(std::sqrt(veq2::est.Vg[0] * veq2::est.sigma2), std::sqrt(msb / (J * n)), 1e-6);
  emtest::closeworkfiles();
  std::fclose(out);
  // With sigma2 fixed (FIXSIGMA2:) the REML tau is (MSB - sigma2) / n and sigma2 never moves.
  double fixed = 1.1 * msw;
  out = std::tmpfile();
  emtest::setupmodel(d, Model{"y", {{"", true, {""}}}, {}}, out, true);
  veq2::settings.fixsigma2 = fixed;
  veq2::estimate();
  // Exact equality is meant: the fixed value has to come through the iterations unchanged.
  EXPECT_EQ(veq2::est.sigma2, fixed);
  EXPECT_NEAR(veq2::est.T[0], (msb - fixed) / n, 1e-6 * (msb - fixed) / n);
  std::string listing = emtest::filetext(out);
  // A fixed sigma2 is not estimated, so the listing must not name a level-1 component, while the
  // value itself still appears.
  EXPECT_EQ(listing.find("  level-1,"), std::string::npos);
  EXPECT_NE(listing.find(veq::strfmt(" sigma^2 = %12.5lf\n", fixed)), std::string::npos);
  std::fclose(out);
}

// Without random effects the least-squares results are the final ones: no iterations, no tau file.
TEST(NoRandomEffects, LeastSquaresAreFinalAndNoTauFileIsAnnounced) {
  TempDir td;
  FILE* out = std::tmpfile();
  fit("em_ri", Model{"y", {{"", false, {""}}, {"x", false, {""}}}, {}}, false, false, out);
  veq2::settings.printvc = 1;
  veq2::estimate();
  EXPECT_EQ(veq2::est.iterations, 0);
  std::string listing = emtest::filetext(out);
  EXPECT_NE(listing.find(" Least Squares Estimates"), std::string::npos);
  EXPECT_EQ(listing.find("tauvc.dat"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("tauvc.dat"));
  EXPECT_TRUE(std::filesystem::exists("gamvc.dat"));
  // OLS of y on (1, x): check against the normal equations.
  auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_ri.csv");
  // Sums for the textbook formulas: the slope is the corrected cross product over the corrected
  // sum of squares of x, and the intercept follows from the two means. In this file column 1 is y
  // and column 2 is x.
  double sx = 0, sy = 0, sxx = 0, sxy = 0, N = d.cols[1].size();
  for (size_t i = 0; i < d.cols[1].size(); ++i) {
    double x = d.cols[2][i], y = d.cols[1][i];
    sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  double b = (sxy - sx * sy / N) / (sxx - sx * sx / N), a = sy / N - b * sx / N;
  EXPECT_NEAR(veq2::est.gamma[0], a, 1e-10);
  EXPECT_NEAR(veq2::est.gamma[1], b, 1e-10);
  emtest::closeworkfiles();
  std::fclose(out);
}

TEST(DataPass, AllZeroOutcomeEndsTheRun) {
  emtest::Csv d;
  d.names = {"unit", "y"};
  d.cols = {{1, 1, 2, 2}, {0, 0, 0, 0}};
  FILE* out = std::tmpfile();
  emtest::setupmodel(d, Model{"y", {{"", true, {""}}}, {}}, out, true);
  // The fatal exit arrives as an exception, so the test process survives it and can check the code
  // and then the listing.
  EXPECT_EQ(veqtest::fatalcode([] { veq2::estimate(); }), 100);
  EXPECT_NE(emtest::filetext(out).find("The outcome variable is all zeros!"), std::string::npos);
  std::fclose(out);
}

TEST(DataPass, RunTimeDeletionDropsMissingRecordsAndEmptyUnits) {
  emtest::Csv d;
  d.names = {"unit", "y", "x"};
  double M = veq::missingval;
  // Unit 2 has no outcome in either of its two records. Dropping them leaves 11 - 2 = 9 records,
  // and the unit goes with them, leaving 3 of 4.
  d.cols = {{1, 1, 1, 2, 2, 3, 3, 3, 4, 4, 4}, {1, 2, 4, M, M, 3, 5, 4, 7, 6, 9}, {0, 1, 2, 1, 2, 0, 2, 1, 3, 1, 4}};
  FILE* out = std::tmpfile();
  emtest::setupmodel(d, Model{"y", {{"", true, {""}}, {"x", false, {""}}}, {}}, out, true);
  veq2::mdmflags.deletenow = 0;
  veq2::estimate();
  EXPECT_EQ(veq2::est.N, 9);
  EXPECT_EQ(veq2::est.J, 3);
  // The remaining units keep their own ids and are not renumbered.
  EXPECT_EQ(veq2::l2.l2numids, (std::vector<double>{1, 3, 4}));
  std::string listing = emtest::filetext(out);
  EXPECT_NE(listing.find("Run-time deletion has reduced the number of level-1 records to 9\n"), std::string::npos);
  EXPECT_NE(listing.find("Run-time deletion has reduced the number of level-2 groups to 3\n"), std::string::npos);
  std::fclose(out);
}

TEST(DataPass, NoUnitWithAnOlsEstimateEndsWithCode16) {
  // Every unit has one record: a random slope cannot be estimated within any unit.
  emtest::Csv d;
  d.names = {"unit", "y", "x"};
  d.cols = {{1, 2, 3, 4}, {1, 2, 3, 5}, {0, 1, 2, 3}};
  FILE* out = std::tmpfile();
  emtest::setupmodel(d, Model{"y", {{"", true, {""}}, {"x", true, {""}}}, {}}, out, true);
  EXPECT_EQ(veqtest::fatalcode([] { veq2::estimate(); }), 16);
  std::fclose(out);
}

TEST(Driver, StagesOfLaterEnginesEndWithCode100NamingThem) {
  auto data = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_ri.csv");
  // One row per unsupported analysis: the name expected in the message, the model's random part,
  // and a function that switches the analysis on once setupmodel has run.
  struct Ask {
    const char* name;
    bool random;  // the intercept has a random effect
    std::function<void()> set;
  } asks[] = {
      {"Multinomial and ordinal analyses with known level-1 variances", true,
       [] {
         veq2::flags.catmodel = 1;
         veq2::settings.vknownvar = 1;
       }},
  };
  for (const Ask& a : asks) {
    emtest::setupmodel(data, Model{"y", {{"", a.random, {""}}}, {}}, nullptr, true);
    a.set();
    // Catches the exception directly, because the message text is checked as well as the code. If
    // estimate() returns normally, the test fails under the name of the row.
    try {
      veq2::estimate();
      ADD_FAILURE() << a.name;
    } catch (const veq::FatalExit& e) {
      EXPECT_EQ(e.code, 100);
      EXPECT_NE(e.text.find(a.name), std::string::npos) << e.text;
    }
  }
}

}  // namespace

namespace {

// With only a random intercept the level-2 residual variance of a unit is its within-unit
// variance of the outcome; a unit with one record has none.
TEST(UnitPasses, Level2ResidualVarianceOfAnInterceptOnlyModel) {
  emtest::Csv d;
  d.names = {"unit", "y"};
  d.cols = {{1, 1, 1, 2, 2, 3}, {1.0, 2.0, 6.0, 4.0, 5.0, 7.0}};
  FILE* out = std::tmpfile();
  emtest::setupmodel(d, Model{"y", {{"", true, {""}}}, {}}, out, true);
  veq2::estimate();
  std::vector<double> v(veq2::est.J);
  // Runs after estimate() because it works on the fitted state, and fills one value per unit,
  // hence the vector of length est.J.
  veq2::l2residpass(v.data());
  // Unit 1 has outcomes 1, 2 and 6, with deviations -2, -1 and 3 from their mean, so the variance
  // is 14 / 2 = 7.
  EXPECT_NEAR(v[0], (4.0 + 1.0 + 9.0) / 2.0, 1e-12);  // mean 3
  EXPECT_NEAR(v[1], 0.5, 1e-12);
  EXPECT_EQ(v[2], veq::missingval);
  std::fclose(out);
}

}  // namespace
