// Fits on which EM is slow, with the default STOPVAL: the likelihood-change test must not end
// the run short of the maximum (fixtures by tools/veq2/lmer_slow_fixtures.R, lme4 with tight tolerances).
#include <gtest/gtest.h>

#include <cmath>

#include "veq2/driver/analysis.h"
#include "veq2/tests/emfixture.h"

namespace {

using emtest::Coef;
using emtest::Model;

// Random intercept and slope of a group-centred x, w1 and w2 on both coefficients; lme4's
// fixed effects come in the same order as ours.
const Model kModel{"y", {{"", true, {"", "w1", "w2"}}, {"x", true, {"", "w1", "w2"}}}, {"w1", "w2"}};

struct Fit {
  std::vector<double> gamma, se, tau;
  double sigma2 = 0.0, deviance = 0.0;
  int iterations = 0;
  bool converged = false;
};

Fit runfit(const std::string& name, bool ml, bool inmem) {
  std::string dir = std::string(VEQ_TEST_DATA) + "/veq2";
  auto data = emtest::readcsv(dir + "/" + name + ".csv");
  FILE* out = std::tmpfile();
  emtest::setupmodel(data, kModel, out, inmem);
  veq2::settings.fullml = ml ? 1 : 0;
  veq2::settings.accel = ml ? 3 : 5;
  veq2::settings.stopmicro = 1.0e-6;  // the default STOPVAL:
  veq2::settings.microit = 100000;
  veq2::estimate();
  const auto& e = veq2::est;
  Fit r;
  for (int i = 0; i < e.F; ++i) {
    r.gamma.push_back(e.gamma[i]);
    r.se.push_back(std::sqrt(e.Vg[i + i * e.F] * e.sigma2));
  }
  for (int i = 0; i < e.f; ++i)
    for (int j = 0; j <= i; ++j) r.tau.push_back(e.T[i + j * e.f]);
  r.sigma2 = e.sigma2;
  // lme4's deviance takes 2 pi exactly, the listing's log-likelihood constant 6.2831853.
  double m = static_cast<double>(ml ? e.N : e.N - e.F);
  r.deviance = -2.0 * e.loglik + m * (std::log(2.0 * M_PI) - std::log(6.2831853));
  r.iterations = e.iterations;
  r.converged = e.stopflag && !e.kbstopflag && e.iterations < veq2::settings.microit;
  emtest::closeworkfiles();
  std::fclose(out);
  return r;
}

void expectrel(double ours, double ref, double tol, const std::string& what) {
  EXPECT_NEAR(ours, ref, tol * std::fabs(ref)) << what;
}

class SlowEm : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

// gamma, their standard errors, tau and sigma2 at lme4's maximum to 1e-5 relative.
TEST_P(SlowEm, DefaultStopvalReachesTheMaximum) {
  auto [ml, inmem] = GetParam();
  auto ref = emtest::readref(std::string(VEQ_TEST_DATA) + "/veq2/em_slow" + (ml ? "_ml.ref" : "_reml.ref"));
  Fit r = runfit("em_slow", ml, inmem);
  EXPECT_TRUE(r.converged);
  const double tol = 1e-5;
  ASSERT_EQ(r.gamma.size(), ref["gamma"].size());
  for (size_t i = 0; i < r.gamma.size(); ++i) {
    expectrel(r.gamma[i], ref["gamma"][i], tol, "gamma " + std::to_string(i));
    expectrel(r.se[i], ref["se"][i], tol, "se " + std::to_string(i));
  }
  for (size_t p = 0; p < r.tau.size(); ++p) expectrel(r.tau[p], ref["tau"][p], tol, "tau " + std::to_string(p));
  expectrel(r.sigma2, ref["sigma2"][0], tol, "sigma2");
  expectrel(r.deviance, ref["deviance"][0], 1e-12, "deviance");
}

INSTANTIATE_TEST_SUITE_P(Fits, SlowEm, ::testing::Combine(::testing::Bool(), ::testing::Bool()));

// A slope variance next to zero (under ML lme4's estimate lies on the boundary, a correlation
// of 1): the run ends converged with tau acceptable and the deviance within 1e-6 (relative) of
// lme4's; the REML fit, whose maximum is inside, agrees to rounding.
TEST(SlowEmBoundary, EndsWithAcceptableTauAndLmersDeviance) {
  for (bool ml : {false, true}) {
    auto ref = emtest::readref(std::string(VEQ_TEST_DATA) + "/veq2/em_bound" + (ml ? "_ml.ref" : "_reml.ref"));
    Fit r = runfit("em_bound", ml, true);
    EXPECT_TRUE(r.converged) << (ml ? "ML" : "REML");
    EXPECT_GT(r.tau[0], 0.0);
    EXPECT_GE(r.tau[2], 0.0);
    EXPECT_LT(r.tau[1] * r.tau[1], r.tau[0] * r.tau[2]);
    expectrel(r.deviance, ref["deviance"][0], ml ? 1e-6 : 1e-12, ml ? "ML" : "REML");
    EXPECT_EQ(ref["singular"][0], ml ? 1.0 : 0.0);
  }
}

}  // namespace
