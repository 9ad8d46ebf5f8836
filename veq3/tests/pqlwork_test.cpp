// Working outcome and weight of single records of a PQL pass: the bound of the linear predictor,
// the population-average attenuation, the largest-outcome cap of Poisson means, the outcome
// checks of the first call; the macro convergence test; the centres of the quadrature.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/testsupport.h"
#include "veq3/driver/fitrun.h"
#include "veq3/model/estimstate.h"
#include "veq3/estimation/pql.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"

namespace {

using namespace veq3;

constexpr double kC2 = 0.3458429735;

// A model with a random intercept at levels 2 and 3 and nothing else: eta = gamma + u + r.
void setup(int nltype, double gamma, double taupi, double taubeta) {
  resetestimation();
  resetpql();
  attachreports();
  terms.P0 = terms.Q0 = terms.F = terms.P = terms.Q = 1;
  terms.l1slot = {0};
  terms.l2nterms = {1};
  terms.termcoef = {0};
  terms.termpred = {0};
  terms.termfirst = {0};
  terms.l3nterms = {1};
  terms.gammaterm = {0};
  terms.gammapred = {0};
  terms.G = 1;
  terms.allterm = {0};
  terms.allpred = {0};
  terms.rand1 = {0};
  terms.rand2 = {0};
  settings.nltype = nltype;
  settings.hascountvar = 0;
  runflags.pqlrun = 1;
  pql.workcalls = 2;
  pql.gammas = {gamma};
  pql.taupi = {taupi};
  pql.taubeta = {taubeta};
  pql.uhat = {0.0};
  pql.rhat = {0.0};
  pql.callmacroiter = 3;
}

struct Out {
  double w, z;
};

// The record's weight and working outcome, undone from the scaled row the data pass receives.
Out record(double y) {
  double x[1] = {1.0};
  double rec[1] = {y};
  static const double l2v[1] = {0.0};
  pqlrecord(0, 0, l2v, rec, x, y);
  return {x[0] * x[0], y / x[0]};
}

Out expected(bool bern, double eta, double y) {
  const double mu = bern ? 1.0 / (1.0 + std::exp(-eta)) : std::exp(eta);
  const double w = bern ? mu * (1.0 - mu) : mu;
  return {w, eta + (y - mu) / w};
}

TEST(PqlWorkData, BernoulliPredictorBeyondSixtyIsResetEarlyAndFatalLate) {
  setup(1, -61.0, 1.0, 1.0);
  Out o = record(1.0);
  Out e = expected(true, -2.0, 1.0);
  EXPECT_NEAR(o.w, e.w, 1e-14);
  EXPECT_NEAR(o.z, e.z, 1e-12);
  setup(1, 61.0, 1.0, 1.0);
  o = record(0.0);
  e = expected(true, 2.0, 0.0);
  EXPECT_NEAR(o.z, e.z, 1e-12);
  setup(1, -61.0, 1.0, 1.0);
  pql.callmacroiter = 8;
  EXPECT_EQ(veqtest::fatalcode([] { record(1.0); }), 100);
}

TEST(PqlWorkData, PopulationAverageAttenuationAndPoissonShift) {
  const double tp = 0.8, tb = 0.5, g = 1.2;
  setup(1, g, tp, tb);
  pql.callpopavg = 1;
  Out o = record(1.0);
  const double s = kC2 / (1.0 + kC2 * tp);
  const double eta = g * std::pow((1.0 + kC2 * tp) * (1.0 + s * tb), -0.5);
  Out e = expected(true, eta, 1.0);
  EXPECT_NEAR(o.w, e.w, 1e-12);
  EXPECT_NEAR(o.z, e.z, 1e-10);
  setup(2, g, tp, tb);
  pql.callpopavg = 1;
  o = record(2.0);
  e = expected(false, g + 0.5 * tp + 0.5 * tb, 2.0);
  EXPECT_NEAR(o.w, e.w, 1e-12);
  EXPECT_NEAR(o.z, e.z, 1e-10);
  // The unit-specific phase adds the posterior means instead.
  setup(2, g, tp, tb);
  pql.uhat = {0.3};
  pql.rhat = {-0.1};
  o = record(2.0);
  e = expected(false, g + 0.2, 2.0);
  EXPECT_NEAR(o.z, e.z, 1e-10);
}

TEST(PqlWorkData, PoissonMeanCappedAtLargestOutcomeSoFar) {
  setup(2, std::log(10.0), 1.0, 1.0);
  pql.trackmax = 1;
  Out o = record(3.0);  // the largest outcome so far is this record's own
  EXPECT_DOUBLE_EQ(o.w, 3.0);
  EXPECT_NEAR(o.z, std::log(3.0), 1e-14);
  o = record(1.0);      // still capped by the 3 seen before
  EXPECT_DOUBLE_EQ(o.w, 3.0);
  EXPECT_NEAR(o.z, std::log(3.0) - 2.0 / 3.0, 1e-14);
  pql.trackmax = 0;
  o = record(1.0);
  EXPECT_NEAR(o.w, 10.0, 1e-12);
}

TEST(PqlWorkData, FirstCallChecksTheOutcomeRange) {
  struct Case {
    int nltype;
    double y;
    int code;
  };
  const Case cases[] = {{1, 1.5, 100}, {1, -0.5, 100}, {2, -1.0, 100}, {1, 1.0, -1}, {2, 7.0, -1}};
  for (const Case& c : cases) {
    setup(c.nltype, 0.3, 1.0, 1.0);
    pql.workcalls = 1;
    EXPECT_EQ(veqtest::fatalcode([&] { record(c.y); }), c.code) << c.nltype << " " << c.y;
  }
  // The first call starts from the linear fit value: 0.3 is the mean, not the logit.
  setup(1, 0.3, 1.0, 1.0);
  pql.workcalls = 1;
  Out o = record(1.0);
  EXPECT_NEAR(o.w, 0.21, 1e-14);
  EXPECT_NEAR(o.z, std::log(0.3 / 0.7) + 0.7 / 0.21, 1e-12);
}

TEST(PqlWorkData, MacroConvergenceTest) {
  struct Case {
    const char* what;
    double prevg, g, prevt, t;
    int want;
  };
  const Case cases[] = {
      {"relative change 5e-5 below 1e-4", 2.0, 2.0001, 0.5, 0.5, 1},
      {"relative change 1e-3 above 1e-4", 2.0, 2.002, 0.5, 0.5, 0},
      {"a previous gamma of 0 is not tested", 0.0, 7.0, 0.5, 0.5, 1},
      {"a tau element now 0 is not tested", 2.0, 2.0, 0.5, 0.0, 1},
      {"a tau element that was 0 and is not now", 2.0, 2.0, 0.0, 0.5, 0},
      {"tau moved", 2.0, 2.0, 0.5, 0.6, 0},
  };
  for (const Case& c : cases) {
    setup(1, 0.0, 1.0, 1.0);
    settings.stopmacro = 0.0001;
    est.gammas = {c.g};
    pql.prevgammas = {c.prevg};
    est.taupi = {c.t};
    pql.prevtaupi = {c.prevt};
    est.taubeta = {1.0};
    pql.prevtaubeta = {1.0};
    EXPECT_EQ(checkconverge(), c.want) << c.what;
  }
  // A STOPMACRO below the 1e-8 floor is never met by a tested parameter.
  settings.stopmacro = 1e-9;
  est.taupi = pql.prevtaupi = {0.5};
  est.gammas = pql.prevgammas = {2.0};
  EXPECT_EQ(checkconverge(), 0);
}

// The level-2 centres that the quadrature takes from a pass whose sigma2 is not 1 (a single macro
// iteration ends on the linear pass): given u_k, r_j of the working model has precision
// C_j / sigma2 + TauPi^-1 and mean (that precision)^-1 (b_j - CA_j u_k) / sigma2, so its
// covariance is that inverse and the slope of its mean in u_k is -(that inverse) CA_j / sigma2.
TEST(PqlAgqCentres, LevelTwoCentresAreTheConditionalMomentsForAnySigma2) {
  for (const double s2 : {1.0, 0.25, 3.0}) {
    SCOPED_TRACE(s2);
    setup(1, 0.0, 0.8, 0.5);
    terms.P = 2;
    terms.Q = 1;
    est.sigma2 = s2;
    est.taupi = {0.8, 0.2, 0.2, 0.5};
    est.taubeta = {0.5};
    l2store = Level2Store{};
    l2store.P = 2;
    l2store.Q = 1;
    l2store.C = {4.0, 1.0, 1.0, 3.0, 2.0, 0.5, 0.5, 6.0};
    l2store.CA = {1.5, -0.7, 0.9, 2.0};
    l2store.n = {5, 7};
    l3store = Level3Store{};
    l3store.J = {2};
    l3store.first = {0};
    l3store.S = {9.0};
    est.uhat = {0.1};
    est.rhat = {0.2, -0.1, 0.3, 0.05};
    AgqCentres c;
    ASSERT_TRUE(agqcentres(c));
    ASSERT_EQ(c.rslope.size(), 4u);
    ASSERT_EQ(c.rcov.size(), 8u);
    const double det = 0.8 * 0.5 - 0.2 * 0.2, ti[4] = {0.5 / det, -0.2 / det, -0.2 / det, 0.8 / det};
    for (int j = 0; j < 2; ++j) {
      const double* C = l2store.C.data() + 4 * j;
      const double* CA = l2store.CA.data() + 2 * j;
      double prec[4];
      for (int i = 0; i < 4; ++i) prec[i] = C[i] / s2 + ti[i];
      const double dp = prec[0] * prec[3] - prec[1] * prec[2];
      const double V[4] = {prec[3] / dp, -prec[1] / dp, -prec[2] / dp, prec[0] / dp};
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(c.rcov[4 * j + i], V[i], 1e-12) << j << " " << i;
      for (int a = 0; a < 2; ++a)
        EXPECT_NEAR(c.rslope[2 * j + a], -(V[a] * CA[0] + V[a + 2] * CA[1]) / s2, 1e-12) << j << " " << a;
    }
  }
  resetestimation();
}

}  // namespace
