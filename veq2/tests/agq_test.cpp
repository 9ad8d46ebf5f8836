// Adaptive Gauss-Hermite quadrature: one unit's integral against R's integrate, whole fits
// against lme4::glmer(nAGQ = 20) and against an optim of the directly integrated likelihood,
// the two derivative levels, and the stage's failure and control paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/stats/distrib.h"
#include "common/run/interrupt.h"
#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "tests/support/testsupport.h"
#include "veq2/results/notation.h"
#include "veq2/driver/analysis.h"
#include "veq2/model/estimstate.h"
#include "veq2/nonlinear/agq.h"
#include "veq2/tests/pqlfixture.h"

namespace {

using emtest::Model;

std::map<std::string, std::vector<double>> readfixture(const std::string& name) {
  return emtest::readref(std::string(VEQ_TEST_DATA) + "/veq2/" + name);
}

// One unit of the fixture in the AgqData form.
veq2::AgqData unitdata(std::map<std::string, std::vector<double>>& u) {
  veq2::AgqData d;
  d.kind = static_cast<int>(u["kind"][0]);
  d.r = static_cast<int>(u["r"][0]);
  d.F = static_cast<int>(u["F"][0]);
  d.J = 1;
  long n = static_cast<long>(u["y"].size());
  d.first = {0, n};
  d.a = u["a"];
  d.z = u["z"];
  d.y = u["y"];
  d.ft = u["ft"];
  for (long k = 0; k < n; ++k) {
    d.lnft.push_back(std::log(d.ft[k]));
    d.lfact.push_back(d.kind == 2 ? veq::logfactorial(d.y[k]) : 0.0);
  }
  return d;
}

void tauinverse(const std::vector<double>& T, int r, std::vector<double>& Ti, double& lndet) {
  Ti.assign(r * r, 0.0);
  if (r == 1) {
    Ti[0] = 1.0 / T[0];
    lndet = std::log(T[0]);
  } else {
    double det = T[0] * T[3] - T[1] * T[2];
    Ti = {T[3] / det, -T[1] / det, -T[2] / det, T[0] / det};
    lndet = std::log(det);
  }
}

class AgqUnitCase : public ::testing::TestWithParam<const char*> {};

// 20 points centred anywhere near the posterior reproduce the integral, the posterior mean and
// the posterior dispersion; the grid adapts, so a centre off the mode by a fraction of a
// posterior standard deviation still does.
TEST_P(AgqUnitCase, TwentyPointsEqualRIntegration) {
  auto u = readfixture(std::string("agq_unit_") + GetParam() + ".ref");
  veq2::AgqData d = unitdata(u);
  int r = d.r;
  std::vector<double> Ti;
  double lndet = 0.0;
  tauinverse(u["T"], r, Ti, lndet);
  veq::AgqRule nodes;
  ASSERT_EQ(veq::agqrule(20, nodes), 1);
  std::vector<double> centre = u["mean"], disp = u["var"];
  for (int a = 0; a < r; ++a) centre[a] += 0.3 * std::sqrt(disp[a + a * r]);
  veq2::AgqUnit out;
  ASSERT_EQ(veq2::agqunit(d, 0, nodes, centre.data(), disp.data(), u["gamma"].data(), Ti.data(), lndet, 2, out), 1);
  EXPECT_NEAR(out.lnL, u["lnL"][0], 1e-8);
  for (int a = 0; a < r; ++a) EXPECT_NEAR(out.mbar[a], u["mean"][a], 1e-8) << a;
  for (int i = 0; i < r * r; ++i) EXPECT_NEAR(out.Vbar[i], u["var"][i], 1e-8) << i;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AgqUnitCase, ::testing::Values("bern1", "binom1", "pois1", "bern2", "pois2"));

// One point is the centre alone with weight 1: ln L_j = l(centre) + ln|chol(2 D)| - ln|T|/2 -
// r/2 ln(2 pi), the posterior mean the centre and the dispersion 0.
TEST(AgqUnit, OnePointEvaluatesAtTheCentre) {
  auto u = readfixture("agq_unit_bern1.ref");
  veq2::AgqData d = unitdata(u);
  veq::AgqRule nodes;
  ASSERT_EQ(veq::agqrule(1, nodes), 1);
  double T = u["T"][0], c = 0.25, D = 0.3;
  std::vector<double> Ti = {1.0 / T};
  veq2::AgqUnit out;
  ASSERT_EQ(veq2::agqunit(d, 0, nodes, &c, &D, u["gamma"].data(), Ti.data(), std::log(T), 0, out), 1);
  double l = -0.5 * c * c / T;
  for (size_t k = 0; k < d.y.size(); ++k) {
    double eta = d.a[2 * k] * u["gamma"][0] + d.a[2 * k + 1] * u["gamma"][1] + c;
    double mu = 1.0 / (1.0 + std::exp(-eta));
    l += d.y[k] * std::log(mu) + (1.0 - d.y[k]) * std::log(1.0 - mu);
  }
  double expect = l + 0.5 * std::log(2.0 * D) - 0.5 * std::log(T) - 0.5 * std::log(6.283185308);
  EXPECT_NEAR(out.lnL, expect, 1e-12);
  EXPECT_DOUBLE_EQ(out.mbar[0], c);
  EXPECT_NEAR(out.Vbar[0], 0.0, 1e-15);
}

// A unit whose integrand underflows everywhere (ln of every point far below -745) still has a
// finite log-likelihood and moments: the sum is taken relative to its largest point.
TEST(AgqUnit, FarTailsNeitherUnderflowNorOverflow) {
  auto u = readfixture("agq_unit_pois1.ref");
  veq2::AgqData d = unitdata(u);
  for (double& y : d.y) y *= 400.0;
  for (double& y : d.y) y = std::round(y);
  for (size_t k = 0; k < d.y.size(); ++k) d.lfact[k] = veq::logfactorial(d.y[k]);
  veq::AgqRule nodes;
  ASSERT_EQ(veq::agqrule(10, nodes), 1);
  double T = 0.6, Ti = 1.0 / T;
  std::vector<double> g = {0.4, 0.3};
  double c = -3.0, D = 0.01;  // far from the posterior of these counts
  veq2::AgqUnit out;
  ASSERT_EQ(veq2::agqunit(d, 0, nodes, &c, &D, g.data(), &Ti, std::log(T), 0, out), 1);
  EXPECT_TRUE(std::isfinite(out.lnL));
  EXPECT_LT(out.lnL, -745.0);
  EXPECT_TRUE(std::isfinite(out.mbar[0]));
  EXPECT_GT(out.Vbar[0], -1e-12);
}

// ---- Whole fits ----

const Model kRi{"y", {{"", true, {"", "w"}}, {"x", false, {""}}}, {"w"}};
const Model kRs{"y", {{"", true, {"", "w"}}, {"x", true, {""}}}, {"w"}};

// A PQL run followed by the quadrature stage with the given points and iterations.
void setupagq(const char* csv, const Model& m, int kind, const char* trials, int points, int maxit, FILE* out) {
  pqltest::setuppql(csv, m, kind, trials, out);
  veq2::settings.agqpoints = points;
  veq2::settings.agqmaxit = maxit;
  veq2::settings.fullml = 1;
  veq2::settings.fixsigma2 = 1.0;
  veq2::resetagq();
}

std::string runquiet() {
  testing::internal::CaptureStdout();
  veq2::estimate();
  return testing::internal::GetCapturedStdout();
}

struct RiCase {
  const char* name;
  const char* csv;
  int kind;
  const char* trials;
};
void PrintTo(const RiCase& c, std::ostream* os) { *os << c.name; }

class AgqGlmer : public ::testing::TestWithParam<RiCase> {};

TEST_P(AgqGlmer, RandomInterceptAgreesWithGlmerNAGQ20) {
  const RiCase& c = GetParam();
  setupagq(c.csv, kRi, c.kind, c.trials, 20, 100, nullptr);
  runquiet();
  auto R = readfixture(std::string("agq_ri_") + c.name + ".ref");
  const auto& a = veq2::agqlast;
  ASSERT_EQ(a.result, 1);
  EXPECT_EQ(a.converged, 1);
  int F = static_cast<int>(a.gamma.size());
  ASSERT_EQ(F, 3);
  for (int i = 0; i < F; ++i) {
    EXPECT_NEAR(a.gamma[i], R["gamma"][i], 1e-5) << "gamma " << i;
    double se = std::sqrt(a.Vgam[i * (F + 1)]);
    EXPECT_NEAR(se / R["se"][i], 1.0, 1e-3) << "se " << i;
  }
  EXPECT_NEAR(a.T[0], R["tau"][0], 1e-5);
  EXPECT_NEAR(std::sqrt(a.Vtau[0]) / R["setau"][0], 1.0, 1e-3);
  // The stage reports ln L - c0 and leaves the binomial coefficients out.
  EXPECT_NEAR(a.loglik + veq2::est.c0, R["loglik"][0], 1e-5);
}

const RiCase kRiCases[] = {
    {"bern", "pql_bern", 1, ""},
    {"binom", "pql_binom", 1, "n"},
    {"pois", "pql_pois", 2, "n"},
};
INSTANTIATE_TEST_SUITE_P(Kinds, AgqGlmer, ::testing::ValuesIn(kRiCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AgqFit, RandomInterceptAndSlopeAgreeWithDirectQuadrature) {
  setupagq("pql_bern", kRs, 1, "", 20, 100, nullptr);
  runquiet();
  auto R = readfixture("agq_rs.ref");
  const auto& a = veq2::agqlast;
  ASSERT_EQ(a.result, 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.gamma[i], R["gamma"][i], 1e-4) << "gamma " << i;
  EXPECT_NEAR(a.T[0], R["tau"][0], 1e-4);
  EXPECT_NEAR(a.T[1], R["tau"][1], 1e-4);
  EXPECT_NEAR(a.T[3], R["tau"][2], 1e-4);
  EXPECT_NEAR(a.loglik + veq2::est.c0, R["loglik"][0], 1e-4);
}

// A random intercept and slope whose correlation is 1 at the maximum: near the singular T the
// steps in its elements shrink to nothing, and their gradient test passed 2.7 (7 points) or 1.1
// (9 points) below the maximum of ln L, or their information could no longer be inverted and the
// stage failed (15 points). In the Cholesky factor of T the steps reach the maximum on the
// boundary: within the rule's own error of the likelihood integrated exactly (20 x 20 points),
// 0.006 with 7 points and 0.002 with 9, and within 1e-4 of the deviance with 15.
struct BoundCase {
  int points;
  double tol;
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.points << " points"; }

class AgqBoundary : public ::testing::TestWithParam<BoundCase> {};

TEST_P(AgqBoundary, CorrelationOfOneReachesTheMaximum) {
  setupagq("agq_bound", kRs, 1, "", GetParam().points, 50, nullptr);
  // The PQL iterations of a command file's STOPMICRO:0.000001 and STOPMACRO:0.0001.
  veq2::settings.stopmicro = 1.0e-6;
  veq2::settings.stopmacro = 1.0e-4;
  runquiet();
  auto R = readfixture("agq_bound.ref");
  const auto& a = veq2::agqlast;
  ASSERT_EQ(a.result, 1);
  EXPECT_EQ(a.converged, 1);
  EXPECT_NEAR(a.loglik + veq2::est.c0, R["loglik"][0], GetParam().tol);
  EXPECT_GT(a.T[1] / std::sqrt(a.T[0] * a.T[3]), 0.9999);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.gamma[i], R["gamma"][i], 2e-3) << "gamma " << i;
  EXPECT_NEAR(a.T[0], R["tau"][0], 1e-2);
  EXPECT_NEAR(a.T[1], R["tau"][1], 1e-2);
  EXPECT_NEAR(a.T[3], R["tau"][2], 1e-2);
}

INSTANTIATE_TEST_SUITE_P(Points, AgqBoundary, ::testing::Values(BoundCase{7, 0.006}, BoundCase{9, 0.002}, BoundCase{15, 5e-5}),
                         [](const auto& info) { return std::to_string(info.param.points) + "points"; });

// The iteration limit reached on the iteration whose gradient test moves the steps to the factor
// of T (the third with 7 points, where a ridge of 1 was in use; the first with 15, a ridge of
// 1e10): the standard errors are those of the information at its estimates without a ridge, the
// ones the next iteration, which starts from them, lists; not those of the ridged information
// (tiny, or a negative variance).
TEST(AgqFit, StoppedOnTheMoveToTheFactorTheDispersionHasNoRidge) {
  for (const auto& [points, moves] : {std::pair{7, 3}, std::pair{15, 1}}) {
    SCOPED_TRACE(points);
    veq2::AgqStageResults at[2];
    for (int k = 0; k < 2; ++k) {
      setupagq("agq_bound", kRs, 1, "", points, moves + k, nullptr);
      veq2::settings.stopmicro = 1.0e-6;
      veq2::settings.stopmacro = 1.0e-4;
      runquiet();
      at[k] = veq2::agqlast;
      ASSERT_EQ(at[k].result, 1);
      EXPECT_EQ(at[k].converged, 0);
      ASSERT_EQ(at[k].iterations, moves + k);
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_GT(at[0].Vtau[static_cast<size_t>(i) * 4], 1e-3) << "tau " << i;
      EXPECT_NEAR(at[0].Vtau[static_cast<size_t>(i) * 4], at[1].Vtau[static_cast<size_t>(i) * 4], 1e-10) << "tau " << i;
      EXPECT_GT(at[0].Vgam[static_cast<size_t>(i) * 4], 1e-3) << "gamma " << i;
      EXPECT_NEAR(at[0].Vgam[static_cast<size_t>(i) * 4], at[1].Vgam[static_cast<size_t>(i) * 4], 1e-10) << "gamma " << i;
    }
  }
}

// A quadrature that starts from coarse PQL estimates (STOPMICRO and STOPMACRO of 0.01) with 3
// points: the factor steps of its fourth and fifth iterations are taken with a raised diagonal
// (the information in the factor is not positive definite there), the sixth without. Stopped by
// the limit after a raised step, the results have no standard errors to show (the inverse of a
// raised information understates them); after a step without, they have.
TEST(AgqFit, StoppedAfterARaisedFactorStepListsNoStandardErrors) {
  for (const auto& [maxit, raised] : {std::pair{4, true}, std::pair{5, true}, std::pair{6, false}}) {
    SCOPED_TRACE(maxit);
    FILE* out = std::tmpfile();
    setupagq("agq_bound", kRs, 1, "", 3, maxit, out);
    veq2::settings.stopmicro = 1.0e-2;
    veq2::settings.stopmacro = 1.0e-2;
    runquiet();
    const std::string lis = emtest::textuptowrite(out);
    veq::outfile = nullptr;
    std::fclose(out);
    const auto& a = veq2::agqlast;
    ASSERT_EQ(a.result, 1);
    ASSERT_EQ(a.iterations, maxit);
    EXPECT_EQ(a.converged, 0);
    const size_t at = lis.find("ADAPTIVE GAUSSIAN QUADRATURE\n");
    ASSERT_NE(at, std::string::npos);
    const std::string stage = lis.substr(at);
    EXPECT_EQ(stage.find("AGQ is unable to produce a proper information matrix.") != std::string::npos, raised) << stage;
    EXPECT_EQ(stage.find("The standard errors of Tau cannot be computed.") != std::string::npos, raised) << stage;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.Vgam[static_cast<size_t>(i) * 4] > 0.0, !raised) << "gamma " << i;
  }
}

// DIAGONALIZETAU:Y: the covariance stays 0 and the other estimates are the maximum of the
// likelihood with it fixed there.
TEST(AgqFit, DiagonalTauAgreesWithDirectQuadrature) {
  setupagq("pql_bern", kRs, 1, "", 20, 100, nullptr);
  veq2::settings.diagtau = 1;
  runquiet();
  auto R = readfixture("agq_rs_diag.ref");
  const auto& a = veq2::agqlast;
  ASSERT_EQ(a.result, 1);
  EXPECT_EQ(a.converged, 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.gamma[i], R["gamma"][i], 1e-4) << "gamma " << i;
  EXPECT_NEAR(a.T[0], R["tau"][0], 1e-4);
  EXPECT_EQ(a.T[1], 0.0);
  EXPECT_EQ(a.T[2], 0.0);
  EXPECT_NEAR(a.T[3], R["tau"][2], 1e-4);
  EXPECT_NEAR(a.loglik + veq2::est.c0, R["loglik"][0], 1e-4);
}

// The score cross-products give the same fixed point and, with 500 units, standard errors
// within 10% of the analytic information's.
TEST(AgqFit, DerivativeLevelOneGivesTheEstimatesOfLevelTwo) {
  veq2::AgqStageResults lv[2];
  for (int level = 1; level <= 2; ++level) {
    setupagq("agq_500", kRi, 1, "", 10, 200, nullptr);
    veq2::settings.agqderivlevel = level;
    runquiet();
    lv[level - 1] = veq2::agqlast;
    ASSERT_EQ(lv[level - 1].result, 1) << level;
    EXPECT_EQ(lv[level - 1].converged, 1) << level;
  }
  int F = 3;
  for (int i = 0; i < F; ++i) {
    EXPECT_NEAR(lv[0].gamma[i], lv[1].gamma[i], 2e-4) << i;
    double s1 = std::sqrt(lv[0].Vgam[i * (F + 1)]), s2 = std::sqrt(lv[1].Vgam[i * (F + 1)]);
    EXPECT_NEAR(s1 / s2, 1.0, 0.1) << i;
  }
  EXPECT_NEAR(lv[0].T[0], lv[1].T[0], 2e-4);
  EXPECT_NEAR(std::sqrt(lv[0].Vtau[0]) / std::sqrt(lv[1].Vtau[0]), 1.0, 0.1);
}

// ---- Cases of the stage ----

bool has(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

TEST(AgqCases, MoreThanTenRandomEffectsAreRefused) {
  FILE* out = std::tmpfile();
  veq2::resetestimstate();
  veq::outfile = out;
  veq2::est.f = 11;
  veq2::est.F = 1;
  double l = 0.0;
  testing::internal::CaptureStdout();
  int res = veq2::agq(nullptr, &l);
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(res, 0);
  EXPECT_TRUE(has(console, "There are too many random effects for AGQ!\n"));
  EXPECT_EQ(emtest::textuptowrite(out), "There are too many random effects for AGQ!\n");
  veq::outfile = nullptr;
  std::fclose(out);
}

// The ridge of the information matrix: raised tenfold with "*" while R cannot be inverted (each
// on top of the last), lowered tenfold with "/" after success; the final inversion has none.
struct RidgeCase {
  const char* name;
  std::vector<double> R;
  double rho;
  bool final;
  int code;
  const char* console;
  double rhoafter;
  std::vector<double> inverted;  // the matrix whose inverse Rinv must hold (empty: not checked)
  int zerodet;
};
void PrintTo(const RidgeCase& c, std::ostream* os) { *os << c.name; }

class AgqRidge : public ::testing::TestWithParam<RidgeCase> {};

TEST_P(AgqRidge, RaisesAndLowersTheRidge) {
  const RidgeCase& c = GetParam();
  std::vector<double> R = c.R, Rinv(4);
  double rho = c.rho;
  int zero = -1;
  testing::internal::CaptureStdout();
  int code = veq2::agqinvert(2, R.data(), Rinv.data(), rho, c.final, &zero);
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, c.code);
  if (c.code != 1) {
    EXPECT_EQ(console, c.console);
  } else {
    EXPECT_EQ(console, std::string(console.size(), '*'));
  }
  EXPECT_DOUBLE_EQ(rho, c.rhoafter);
  if (c.final && code == 2) {
    EXPECT_EQ(zero, c.zerodet);
  }
  if (!c.inverted.empty()) {
    const auto& M = c.inverted;
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 2; ++k) {
        double s = M[i] * Rinv[2 * k] + M[i + 2] * Rinv[2 * k + 1];
        EXPECT_NEAR(s, i == k ? 1.0 : 0.0, 1e-12);
      }
  }
}

const RidgeCase kRidge[] = {
    {"NoRidgeNeeded", {2, 1, 1, 2}, -1.0, false, 0, "", -1.0, {2, 1, 1, 2}, 0},
    {"NegativeDeterminantRaisedTwiceLoweredOnce", {1, 2, 2, 1}, -1.0, false, 0, "**/", 1.0, {12, 2, 2, 12}, 0},
    {"CarriedRidgeAddedAtOnce", {2, 1, 1, 2}, 1.0, false, 0, "", 1.0, {3, 1, 1, 3}, 0},
    {"RidgePastUseFails", {0, 1e30, 1e30, 0}, -1.0, false, 1, "", 1.0, {}, 0},
    {"FinalZeroDeterminant", {1, 1, 1, 1}, -1.0, true, 2, "", -1.0, {}, 1},
    {"FinalNegativeDeterminant", {1, 2, 2, 1}, -1.0, true, 2, "", -1.0, {}, 0},
};
INSTANTIATE_TEST_SUITE_P(Cases, AgqRidge, ::testing::ValuesIn(kRidge),
                         [](const auto& info) { return std::string(info.param.name); });

// The report's notes: not converged, improper information, standard errors of tau that cannot
// be computed (a non-positive diagonal element of R^-1).
struct ReportCase {
  const char* name;
  int converged, improper;
  double tauvar;
  bool warning, note, cannot;
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class AgqReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(AgqReport, WritesItsNotes) {
  const ReportCase& c = GetParam();
  setupagq("pql_bern", kRi, 1, "", 20, 100, nullptr);
  runquiet();
  FILE* out = std::tmpfile();
  veq::outfile = out;
  int F = veq2::est.F, K = 1 + F;
  std::vector<double> Rinv(static_cast<size_t>(K) * K, 0.0);
  for (int i = 0; i < K; ++i) Rinv[i * (K + 1)] = 0.01;
  Rinv[0] = c.tauvar;
  veq2::agqreport(4, c.converged, c.improper, Rinv.data(), veq2::est.gdf.data());
  std::string s = emtest::textuptowrite(out);
  veq::outfile = nullptr;
  std::fclose(out);
  EXPECT_TRUE(has(s, "\fRESULTS FOR UNIT-SPECIFIC MODEL, ADAPTIVE GAUSSIAN QUADRATURE\n    Iteration 4\n\n"));
  EXPECT_EQ(has(s, "WARNING: the AGQ iterations were stopped prior to convergence.\n"), c.warning);
  EXPECT_EQ(has(s, "AGQ is unable to produce a proper information matrix. All of the below results\n"
                   "are only approximate results.  This is probably due to one or more of the\n"
                   "random effects having a zero variance.\n"),
            c.note);
  EXPECT_EQ(has(s, "\nThe standard errors of Tau cannot be computed.  This is\n"
                   "probably due to one or more of the random effects having a zero variance.\n"),
            c.cannot);
  EXPECT_EQ(has(s, "Standard error of"), !c.cannot);
  // Var(gamma) = 2 x the gamma block; with improper information its diagonal is 0.
  EXPECT_EQ(has(s, "Unable to compute"), c.improper != 0);
  if (!c.improper) {
    EXPECT_TRUE(has(s, veq::strfmt("%10.6lf", std::sqrt(0.02))));
  }
}

const ReportCase kReport[] = {
    {"Converged", 1, 0, 0.02, false, false, false},
    {"StoppedAtTheLimit", 0, 0, 0.02, true, false, false},
    {"TauVarianceNotPositive", 1, 0, 0.0, false, false, true},
    {"ImproperInformation", 1, 1, 0.02, false, true, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, AgqReport, ::testing::ValuesIn(kReport),
                         [](const auto& info) { return std::string(info.param.name); });

// Whole runs with the stage's controls.
struct RunCase {
  const char* name;
  const Model* model;
  int points, maxit, diagtau;
  int iterations;  // -1: any
  int converged;   // -1: any
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class AgqRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(AgqRun, IteratesAsAsked) {
  const RunCase& c = GetParam();
  FILE* out = std::tmpfile();
  setupagq("pql_bern", *c.model, 1, "", c.points, c.maxit, out);
  veq2::settings.diagtau = c.diagtau;
  std::string console = runquiet();
  std::string s = emtest::textuptowrite(out);
  veq::outfile = nullptr;
  std::fclose(out);
  const auto& a = veq2::agqlast;
  ASSERT_EQ(a.result, 1);
  if (c.iterations >= 0) {
    EXPECT_EQ(a.iterations, c.iterations);
  }
  if (c.converged >= 0) {
    EXPECT_EQ(a.converged, c.converged);
  }
  EXPECT_TRUE(has(console, "The AGQ value of the log-likelihood function at iteration 1 = "));
  EXPECT_EQ(has(console, "The AGQ value of the log-likelihood function at iteration 2 = "), a.iterations >= 2);
  EXPECT_TRUE(has(s, veq::strfmt("ADAPTIVE GAUSSIAN QUADRATURE\n    Iteration %d\n", a.iterations)));
  EXPECT_EQ(has(s, "WARNING: the AGQ iterations were stopped prior to convergence."), !a.converged);
  // The stage's model fit, then the population-average results after it.
  size_t agqat = s.find("ADAPTIVE GAUSSIAN QUADRATURE"), fit = s.find("Statistics for the current model", agqat);
  EXPECT_NE(fit, std::string::npos);
  EXPECT_NE(s.find("RESULTS FOR POPULATION-AVERAGE MODEL", fit), std::string::npos);
  int r = veq2::est.f;
  if (c.diagtau)
    for (int i = 0; i < r; ++i)
      for (int k = 0; k < r; ++k)
        if (i != k) {
          EXPECT_EQ(a.T[i + k * r], 0.0);
        }
}

const RunCase kRuns[] = {
    {"MaxitZeroRunsOneIteration", &kRi, 10, 0, 0, 1, -1},
    {"MaxitOneRunsOneIteration", &kRi, 10, 1, 0, 1, -1},
    {"ConvergesWithinTheLimit", &kRi, 10, 50, 0, -1, 1},
    {"DiagonalTau", &kRs, 10, 50, 1, -1, 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, AgqRun, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// agqlike gives up on a unit whose 2 Vbar_j is not positive definite.
TEST(AgqLike, ReportsAUnitItCannotScale) {
  setupagq("pql_bern", kRi, 1, "", 10, 50, nullptr);
  runquiet();
  veq2::AgqData d;
  veq2::agqloaddata(d);
  veq::AgqRule nodes;
  veq::agqrule(10, nodes);
  std::vector<double> m(d.J, 0.0), V(d.J, 0.3);
  V[3] = -0.1;
  int ok = 1;
  testing::internal::CaptureStdout();
  veq2::agqlike(nodes, d, veq2::est.gamma.data(), veq2::est.T.data(), m, V, ok);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ok, 0);
}

// The stage run again on the state a fit left: the driver's side of a failure and of Ctrl-C.
class AgqStage : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = std::tmpfile();
    setupagq("pql_bern", kRi, 1, "", 10, 50, out_);
    runquiet();
    veq2::settings.agqmaxit = 50;
    veq::onkbstop = [] { veq2::settings.agqmaxit = 0; };
    start_ = std::ftell(out_);
    veq2::resultspos = start_;
  }
  void TearDown() override {
    veq::onkbstop = nullptr;
    veq::outfile = nullptr;
    std::fclose(out_);
  }
  std::string written() {
    std::string s = emtest::textuptowrite(out_);
    return s.substr(static_cast<size_t>(start_));
  }
  FILE* out_ = nullptr;
  long start_ = 0;
};

TEST_F(AgqStage, AUnitThatCannotBeScaledLeavesTheEarlierEstimates) {
  std::vector<double> T0 = veq2::est.T, g0 = veq2::est.gamma;
  veq2::est.D[5] = -1.0;  // unit 5's dispersion
  testing::internal::CaptureStdout();
  veq2::agqstage();
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(veq2::agqlast.result, 0);
  EXPECT_TRUE(has(console, "Unable to compute AGQ T(hat)\n"));
  std::string s = written();
  EXPECT_EQ(s, "\nUnable to compute AGQ T(hat)\n");
  EXPECT_EQ(veq2::resultspos, std::ftell(out_));
  EXPECT_EQ(veq2::est.T, T0);
  EXPECT_EQ(veq2::est.gamma, g0);
  EXPECT_EQ(veq2::est.D[5], -1.0);
}

// Ctrl-C during the iterations: 0 ends them after the current one and the results are written;
// 1 ends the run with exit code 0.
TEST_F(AgqStage, CtrlCThenZeroStopsAfterTheIteration) {
  FILE* saved = stdin;
  stdin = std::tmpfile();
  std::fputs("0\n", stdin);
  std::rewind(stdin);
  veq::stopasked = 1;
  testing::internal::CaptureStdout();
  veq2::agqstage();
  std::string console = testing::internal::GetCapturedStdout();
  std::fclose(stdin);
  stdin = saved;
  EXPECT_TRUE(has(console, "Enter 0 to stop iterating, 1 to exit now"));
  EXPECT_EQ(veq2::agqlast.result, 1);
  EXPECT_EQ(veq2::agqlast.iterations, 1);
  EXPECT_EQ(veq2::settings.agqmaxit, -1);
  EXPECT_EQ(veq::stopasked, 0);
  EXPECT_TRUE(has(written(), "Statistics for the current model"));
}

TEST_F(AgqStage, CtrlCThenOneEndsTheRun) {
  FILE* saved = stdin;
  stdin = std::tmpfile();
  std::fputs("1\n", stdin);
  std::rewind(stdin);
  veq::stopasked = 1;
  testing::internal::CaptureStdout();
  int code = veqtest::fatalcode([] { veq2::agqstage(); });
  testing::internal::GetCapturedStdout();
  std::fclose(stdin);
  stdin = saved;
  veq::stopasked = 0;
  EXPECT_EQ(code, 0);
}

// ---- Golden listings of the stage after PQL ----

std::string agqlisting(bool html) {
  FILE* out = std::tmpfile();
  setupagq("pql_pois", kRi, 2, "n", 10, 50, out);
  veq::htmlmode = html ? 1 : 0;
  veq2::setsymbols();
  veq2::settings.stopmicro = 1e-6;
  veq2::settings.stopmacro = 1e-4;
  runquiet();
  std::string s = emtest::textuptowrite(out);
  std::fclose(out);
  veq::outfile = nullptr;
  veq::htmlmode = 0;
  return s;
}

TEST(AgqGolden, PoissonInText) { veqtest::comparegolden(agqlisting(false), "veq2/golden/agq_pois.txt"); }
TEST(AgqGolden, PoissonInHtml) { veqtest::comparegolden(agqlisting(true), "veq2/golden/agq_pois.html"); }

}  // namespace
