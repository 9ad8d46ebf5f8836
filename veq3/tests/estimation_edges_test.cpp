// Edge cases of the three-level estimation: degrees of freedom of the fixed effects, the tau
// repairs and settings, the extrapolation step, the Ctrl-C dialogue and the failure codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "veq3/estimation/design.h"
#include "common/linalg/matrix.h"
#include "common/linalg/matcheck.h"
#include "veq3/estimation/passes.h"
#include "veq3/estimation/taufix.h"
#include "veq3/results/reports.h"
#include "veq3/tests/veq3fixture.h"

namespace {

using namespace veq3;
using namespace veq3test;

// Console input for one test from a file that is removed again at once.
struct ConsoleInput {
  explicit ConsoleInput(const std::string& text) {
    const std::string path = std::filesystem::temp_directory_path() / ("veq3in_" + std::to_string(::getpid()));
    std::ofstream(path) << text;
    if (!std::freopen(path.c_str(), "r", stdin)) ADD_FAILURE();
    std::filesystem::remove(path);
  }
  ~ConsoleInput() {
    if (!std::freopen("/dev/null", "r", stdin)) ADD_FAILURE();
  }
};

// --- Degrees of freedom of the fixed effects ---

TEST(FixedDf, TermRandomAtLevelThreeHasKMinusItsTerms) {
  resetrunstate();
  counts = LevelCounts{2, 1, 2, 0, 0, 0};
  allocmodelarrays(2, 1, 2);
  model.sel(0, 0) = 1;
  model.sel(0, 2) = 1;
  model.fixed1(0, 1) = 1;
  model.pred2(0, 0, 0) = 0;
  model.pred2(0, 1, 0) = 0;
  model.pred3(0, 0, 0) = 0;
  model.pred3(0, 0, 1) = 1;
  model.pred3(0, 0, 2) = 2;
  model.pred3(0, 1, 0) = 0;
  model.fixed2(0, 1) = 1;
  deriveterms();
  std::vector<int> df;
  fixeddf(1000, 200, 30, 1000, df);
  EXPECT_EQ(df[0], 27);
  EXPECT_EQ(df[2], 27);
  // The fixed slope: N - P J - Q K - b = 1000 - 200 - 30 - 1.
  EXPECT_EQ(df[3], 769);
  EXPECT_EQ(df[4 + 3], 0);
  // P J + Q K >= N: the fallback N - Q K - b, flagged.
  fixeddf(220, 200, 30, 220, df);
  EXPECT_EQ(df[3], 220 - 30 - 1);
  EXPECT_EQ(df[4 + 3], 1);
}

// Records deleted when the analysis runs leave a level-3 unit (1) and a level-2 unit (9) with no
// data: the t-tests count the units and records the fit uses, as a file built without them gives.
TEST(FixedDf, RunTimeDeletionCountsOnlyTheUnitsLeft) {
  for (const Case& c : {allcases()[0], allcases()[1], allcases()[2]}) {
    SCOPED_TRACE(c.name);
    const std::vector<Row> rows = readcsv(c.name);
    std::vector<Row> marked = rows, kept;
    for (Row& r : marked)
      if (r.l3 == 1 || r.l2 == 9) r.y = veq::missingval;
      else kept.push_back(r);
    makemdm(kept);
    setupmodel(c);
    runestimate();
    const std::vector<int> built = est.df;
    const std::vector<double> gammas = est.gammas;
    makemdm(marked);
    setupmodel(c);
    mdm.missingflag = 1;
    mdm.deletenow = 0;
    model.l1delete[0] = 1;
    runestimate();
    EXPECT_EQ(est.df, built);
    ASSERT_EQ(est.gammas.size(), gammas.size());
    for (size_t f = 0; f < gammas.size(); ++f) EXPECT_NEAR(est.gammas[f], gammas[f], 1e-9);
  }
}

TEST(DesignRows, InterceptOnlyEquationAndEmptyColumn) {
  resetrunstate();
  counts = LevelCounts{2, 1, 1, 0, 0, 1};
  // The level-3 table as the driver leaves it in memory: Z3 = 5 centred around its mean 1.
  mdm.l3data = {4.0};
  mdm.grandmeans[2] = {1.0};
  allocmodelarrays(2, 1, 1);
  model.sel(0, 0) = 1;
  model.sel(0, 2) = 1;
  model.pred2(0, 0, 0) = 0;
  model.pred2(0, 0, 1) = 1;
  model.pred2(0, 1, 0) = 0;
  model.pred3(0, 0, 0) = 0;
  model.pred3(0, 0, 1) = 1;
  model.pred3(0, 2, 0) = 0;
  model.l3cent[1] = 2;
  deriveterms();
  ASSERT_EQ(terms.Q0, 3);
  ASSERT_EQ(terms.F, 3);
  std::vector<double> A(static_cast<size_t>(terms.P0) * terms.Q0), W(static_cast<size_t>(terms.Q0) * terms.F);
  const double w2 = 7.0;
  designrow(&w2, A.data());
  EXPECT_EQ(A, (std::vector<double>{1, 0, 7, 0, 0, 1}));
  designrow3(0, W.data());
  // Term 1 (W2 on the intercept) has no fixed effects: an all-zero row; Z3 grand-mean centred.
  EXPECT_EQ(W, (std::vector<double>{1, 0, 0, 4, 0, 0, 0, 0, 1}));
  // G000 and the intercept gamma of the second coefficient constrained equal: two kept gammas,
  // the dropped one's column added to G000's.
  settings.ncongroups = 1;
  settings.constraintcodes = {1, 0, 1};
  deriveterms();
  ASSERT_EQ(terms.F, 2);
  W.assign(static_cast<size_t>(terms.Q0) * terms.F, -1.0);
  designrow3(0, W.data());
  EXPECT_EQ(W, (std::vector<double>{1, 0, 1, 4, 0, 0}));
}

// --- Tau settings and repairs ---

TEST(TauSettings, MaskedCopyAndEqualityGroups) {
  std::vector<double> tau = {1, 2, 2, 3};
  maskedcopy(2, tau.data(), std::vector<double>(4, veq::missingval));
  EXPECT_EQ(tau, (std::vector<double>{1, 2, 2, 3}));
  maskedcopy(2, tau.data(), {veq::missingval, 0.5, 0.5, veq::missingval});
  EXPECT_EQ(tau, (std::vector<double>{1, 0.5, 0.5, 3}));
  // Group {1, 3}: the two variances take their mean; the covariance is untouched.
  packlower(2, tau.data(), {1, 0, -1});
  EXPECT_EQ(tau, (std::vector<double>{2, 0.5, 0.5, 2}));
}

struct FixCase {
  const char* name;
  std::vector<double> tau, est;
  std::vector<int> con;
  std::vector<double> want;
};

class FixTauAuto : public ::testing::TestWithParam<FixCase> {};

TEST_P(FixTauAuto, Repairs) {
  const FixCase& c = GetParam();
  resetrunsettings();
  std::vector<double> tau = c.tau, inv(4), ref = {1.0, 0.0, 0.0, 2.0};
  double s2 = 1.0;
  fixtau(inv.data(), 2, tau.data(), ref.data(), 3, &s2, 1, c.est, c.con);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(tau[i], c.want[i], 1e-12) << i;
}

const FixCase kFixCases[] = {
    // Correlation 1.2: the shrinking passes cannot remove it; the fallback diag(0.2 ref).
    {"corr12", {1.0, 1.2, 1.2, 1.0}, {}, {}, {0.2, 0.0, 0.0, 0.4}},
    // A negative variance becomes 0.2 times the reference's.
    {"negative", {-1.0, 0.0, 0.0, 1.0}, {}, {}, {0.2, 0.0, 0.0, 1.0}},
    // A covariance fixed by the setting keeps its value while the variance is repaired.
    {"fixedcov", {1.0, 0.1, 0.1, -1.0}, {veq::missingval, 0.1, 0.1, veq::missingval}, {}, {1.0, 0.1, 0.1, 0.4}},
    // A variance in an equality group is never changed; the free one is repaired.
    {"groupkept", {1.0, 0.1, 0.1, -1.0}, {}, {1, 0, 0}, {1.0, 0.1, 0.1, 0.4}},
};
INSTANTIATE_TEST_SUITE_P(Cases, FixTauAuto, ::testing::ValuesIn(kFixCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FixTau, QuitAndUnanswered) {
  resetrunsettings();
  std::vector<double> tau = {1.0, 1.2, 1.2, 1.0}, inv(4), ref = {1, 0, 0, 1};
  double s2 = 1.0;
  EXPECT_EQ(veqtest::fatalcode([&] { fixtau(inv.data(), 2, tau.data(), ref.data(), 4, &s2, 1, {}, {}); }), 100);
  ConsoleInput in("9\n");
  EXPECT_EQ(veqtest::fatalcode([&] { fixtau(inv.data(), 2, tau.data(), ref.data(), 0, &s2, 1, {}, {}); }), 100);
}

TEST(FixTau, ZeroingThenAnswered) {
  resetrunsettings();
  std::vector<double> tau = {1.0, 1.2, 1.2, 1.0}, inv(4), ref = {1, 0, 0, 1};
  double s2 = 1.0;
  fixtau(inv.data(), 2, tau.data(), ref.data(), 1, &s2, 1, {}, {});
  EXPECT_EQ(tau, (std::vector<double>{1, 0, 0, 1}));
}

// --- Extrapolation ---

struct AccelCase {
  const char* name;
  double sigmaratio;
  std::vector<double> t, t1, t0;
  int diag;
  int taken;
};

class Accel : public ::testing::TestWithParam<AccelCase> {};

TEST_P(Accel, AcceptsOnlyRatiosInRange) {
  const AccelCase& c = GetParam();
  resetrunsettings();
  settings.diagtaupi = c.diag;
  std::vector<double> t = c.t, b = {1.0}, b1 = {1.0}, b0 = {1.0};
  // tau(beta) with theta1 = theta0 gives an infinite ratio: keep it out by a zero theta1.
  b1 = {0.0};
  double r = c.sigmaratio;
  EXPECT_EQ(accelstep(&r, 2, t.data(), c.t1.data(), c.t0.data(), 1, b.data(), b1.data(), b0.data()), c.taken);
  if (c.taken && c.diag) {
    EXPECT_EQ(t[1], c.t[1]);
  }
}

const AccelCase kAccel[] = {
    // Ratio 0.5 everywhere: taken.
    {"half", 0.0, {1.5, 0, 0, 1.5}, {1.0, 0, 0, 1.0}, {0.0, 0, 0, 0.0}, 0, 1},
    // A mean ratio of exactly 0.985 is taken, of exactly 0.01 refused (here the sigma2 ratio
    // alone: no tau element had a non-zero previous value).
    {"upper", 0.985, {1.0, 0, 0, 1.0}, {0.0, 0, 0, 0.0}, {0.0, 0, 0, 0.0}, 0, 1},
    {"lower", 0.01, {1.0, 0, 0, 1.0}, {0.0, 0, 0, 0.0}, {0.0, 0, 0, 0.0}, 0, 0},
    // A component that did not move between the earlier iterates: infinite ratio, refused.
    {"infinite", 0.0, {1.5, 0, 0, 1.5}, {1.0, 0, 0, 1.0}, {1.0, 0, 0, 0.0}, 0, 0},
    // Nothing takes part (all zero, sigma2 fixed): not a number, refused.
    {"none", 0.0, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0},
    // Diagonal mode: the off-diagonal keeps its current value.
    {"diag", 0.0, {1.5, 0.3, 0.3, 1.5}, {1.0, 0.2, 0.2, 1.0}, {0.0, 0.1, 0.1, 0.0}, 1, 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, Accel, ::testing::ValuesIn(kAccel),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Ctrl-C dialogue ---

// The stages of a fit up to the iterations, then a Ctrl-C, then the iterations.
std::string interrupted(const std::string& answer, int raises, int* code, int mirun = 0) {
  setupcase(allcases()[1]);
  cmdopts.mirun = mirun;
  resetestimation();
  std::FILE* lis = std::tmpfile();
  veq::outfile = lis;
  veq::htmlmode = 0;
  setsymbols();
  attachreports();
  ConsoleInput in(answer);
  *code = veqtest::fatalcode([&] {
    deriveterms();
    makelabels();
    datapass();
    leastsquares();
    startingvaluesblock();
    beginiterations();
    for (int i = 0; i < raises; ++i) std::raise(SIGINT);
    emiterations();
  });
  veq::installhandlers();
  veq::pendingsignal = 0;
  veq::stopasked = 0;
  cmdopts.mirun = 0;
  std::fflush(lis);
  std::string text(static_cast<size_t>(std::ftell(lis)), '\0');
  std::rewind(lis);
  if (!text.empty() && std::fread(text.data(), 1, text.size(), lis) != text.size()) text.clear();
  std::fclose(lis);
  veq::outfile = nullptr;
  return text;
}

TEST(CtrlC, AnswerZeroReportsTheCurrentEstimates) {
  int code = 0;
  const std::string text = interrupted("0\n", 1, &code);
  EXPECT_EQ(code, -1);
  EXPECT_NE(text.find(" Iterations terminated prematurely from the keyboard."), std::string::npos);
  EXPECT_NE(text.find("******* ITERATION 1 *******"), std::string::npos);
}

TEST(CtrlC, EmptyAnswerCountsAsZero) {
  int code = 0;
  EXPECT_NE(interrupted("\n", 1, &code).find("terminated prematurely"), std::string::npos);
  EXPECT_EQ(code, -1);
}

TEST(CtrlC, AnswerOneEndsTheRun) {
  int code = 0;
  interrupted("1\n", 1, &code);
  EXPECT_EQ(code, 0);
  // In an imputation series the run has appended no record: it ends as a failed run.
  interrupted("1\n", 1, &code, 1);
  EXPECT_EQ(code, 100);
}

TEST(CtrlC, SecondCtrlCEndsTheRun) {
  int code = 0;
  interrupted("0\n", 2, &code);
  EXPECT_EQ(code, 100);
}

TEST(CtrlC, TenthAnswerIsTaken) {
  int code = 0;
  EXPECT_NE(interrupted("2\n2\n2\n2\n2\n2\n2\n2\n2\n0\n", 1, &code).find("terminated prematurely"), std::string::npos);
  EXPECT_EQ(code, -1);
  interrupted("2\n2\n2\n2\n2\n2\n2\n2\n2\n2\n", 1, &code);
  EXPECT_EQ(code, 100);
}

// --- Failure codes of the fit ---

struct FailCase {
  const char* name;
  std::function<void()> setup;
  int code;
  const char* text;
};

class Failures : public ::testing::TestWithParam<FailCase> {};

TEST_P(Failures, EndWithTheirCode) {
  const FailCase& c = GetParam();
  setupcase(allcases()[1]);
  c.setup();
  int code = 0;
  const std::string text = runestimate(0, &code);
  EXPECT_EQ(code, c.code);
  if (c.text[0]) {
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

const FailCase kFailures[] = {
    {"nothingatbeta", [] { model.fixed2(0, 0) = 1; }, 100, "Nothing left at beta level."},
    {"nothingatpi", [] {
       model.fixed1(0, 0) = 1;
       model.fixed1(0, 1) = 1;
     }, 100, "Nothing left at pi level."},
    // INTRCPT2 twice in the intercept's equation: the fixed-effect information is singular.
    {"collinear", [] { model.pred2(0, 0, 1) = 0; }, 11, ""},
    {"sigmazero", [] { settings.fixsigma2 = 1e-9; }, 100, "Sigma_squared(0) is virtually zero."},
    // Every element of tau(pi) fixed at an impossible matrix: the automatic repair cannot
    // change it and the run ends with the matrix in the listing.
    {"fixedbadtau", [] { settings.esttaupi = {1.0, 2.0, 2.0, 1.0}; }, 100, "tau(pi)(0)\n INTRCPT1,P0      1.00000       2.00000"},
    {"nonlinear", [] { settings.macroit = 5; }, 100, ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, Failures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Units of two records with two random coefficients leave no degrees of freedom for sigma2;
// units whose X does not vary leave no usable unit at all.
TEST(Failures, NoDegreesOfFreedomAndNoUsableUnit) {
  std::vector<Row> rows;
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 2; ++i)
        rows.push_back(Row{double(k + 1), double(k * 10 + j + 1), 1.0 + 0.3 * i + 0.1 * j + 0.05 * k * i,
                           double(i) + 0.1 * j, 0.1 * j, 0.2 * k});
  makemdm(rows);
  setupmodel(allcases()[1]);
  int code = 0;
  runestimate(0, &code);
  EXPECT_EQ(code, 16);
  for (Row& r : rows) r.x = 0.1 * (r.l2 - 10 * (r.l3 - 1)) * (r.l2 - 10 * (r.l3 - 1)) + 0.37 * r.l3 * r.l3;
  makemdm(rows);
  setupmodel(allcases()[1]);
  runestimate(0, &code);
  EXPECT_EQ(code, 13);
}

// tau(beta) that cannot be inverted at the start of an iteration: code 12; a tau(pi) that
// inverts but is not a covariance matrix: code 15.
TEST(Failures, UnusableTauAtAnIteration) {
  for (int which = 0; which < 2; ++which) {
    setupcase(allcases()[1]);
    resetestimation();
    std::FILE* lis = std::tmpfile();
    veq::outfile = lis;
    setsymbols();
    attachreports();
    int code = veqtest::fatalcode([&] {
      deriveterms();
      makelabels();
      datapass();
      leastsquares();
      startingvaluesblock();
      if (which == 0) est.taubeta = {0.0};
      else est.taupi = {-1.0, 0.0, 0.0, -1.0};
      emiterations();
    });
    EXPECT_EQ(code, which == 0 ? 12 : 15);
    std::fclose(lis);
    veq::outfile = nullptr;
  }
}

// --- Robust standard errors: the small-sample warning at K - 6 = 19, not at K - 5 = 20 ---

TEST(RobustWarning, DependsOnTheLevelThreeTerms) {
  const std::string warn = "large number of level 3 units.  These data do not meet this criterion.";
  for (int F : {5, 6}) {
    resetrunstate();
    resetestimation();
    setsymbols();
    terms.F = F;
    terms.Q0 = 1;
    terms.l3nterms = {F};
    labels = ResultLabels{};
    labels.gl1.assign(F, "");
    labels.gl2.assign(F, "");
    labels.gl3.assign(F, "G");
    est.df.assign(2 * static_cast<size_t>(F), 100);
    for (int f = 0; f < F; ++f) est.df[F + f] = 0;
    nrecords = 1000;
    const int K = 25;
    std::vector<double> Gsum(static_cast<size_t>(F) * F, 0.0);
    unsigned seed = 7;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) % 1000 / 1000.0 - 0.5; };
    for (int k = 0; k < K; ++k) {
      l3store.J.push_back(1);
      for (int a = 0; a < F; ++a)
        for (int b = 0; b < F; ++b) {
          const double v = a == b ? 2.0 : 0.1;
          l3store.G.push_back(v);
          Gsum[a + b * F] += v;
        }
      for (int a = 0; a < F; ++a) l3store.g.push_back(next());
    }
    std::vector<double> V(Gsum.size());
    double ld = 0.0;
    ASSERT_TRUE(veq::invsym(F, Gsum.data(), V.data(), &ld));
    std::vector<double> gamma(F, 0.0), out;
    std::FILE* lis = std::tmpfile();
    veq::outfile = lis;
    robustse(1, V, gamma, 1.0, out);
    std::fflush(lis);
    std::string text(static_cast<size_t>(std::ftell(lis)), '\0');
    std::rewind(lis);
    if (!text.empty() && std::fread(text.data(), 1, text.size(), lis) != text.size()) text.clear();
    std::fclose(lis);
    veq::outfile = nullptr;
    EXPECT_EQ(text.find(warn) != std::string::npos, F == 6) << F;
    EXPECT_NE(out[0], veq::missingval);
  }
}

}  // namespace

namespace {

using namespace veq3;
using namespace veq3test;

// The iteration limit of a linear run: policy 0 stops with the warning, policy 1 goes on.
TEST(IterationLimit, StopOrGoOn) {
  setupcase(allcases()[1]);
  settings.numit = 3;
  settings.itpolicy = 0;
  std::string text = runestimate();
  EXPECT_NE(text.find("WARNING: the iterations were stopped prior to convergence.\nYou may want to re-run the "
                      "analysis with a higher number of iterations."),
            std::string::npos);
  EXPECT_EQ(est.iterations, 3);
  setupcase(allcases()[1]);
  settings.numit = 3;
  settings.itpolicy = 1;
  text = runestimate();
  EXPECT_EQ(text.find("WARNING"), std::string::npos);
  EXPECT_NE(text.find("Iterations stopped due to small change in likelihood function"), std::string::npos);
  EXPECT_GT(est.iterations, 3);
}

// sigma2 fixed at its maximum-likelihood value: the other estimates stay at the maximum, the
// information is inverted without the sigma2 row and column, and the model has one parameter less.
TEST(FixedSigma2, LeadingBlockOfTheInformation) {
  const auto ref = readref("v3_ri");
  setupcase(allcases()[0]);
  settings.fixsigma2 = ref.at("sigma2")[0];
  const std::string text = runestimate();
  EXPECT_NEAR(est.taupi[0], ref.at("taupi")[0], 1e-4 * ref.at("taupi")[0]);
  EXPECT_NEAR(est.taubeta[0], ref.at("taubeta")[0], 1e-4 * ref.at("taubeta")[0]);
  ASSERT_EQ(est.infoinv.size(), 9u);
  EXPECT_EQ(est.infoinv[8], 0.0);
  EXPECT_GT(est.infoinv[0], 0.0);
  EXPECT_NE(text.find("Number of estimated parameters = 5"), std::string::npos);
  EXPECT_EQ(text.find("Standard error of sigma^2"), std::string::npos);
}

}  // namespace
