// Adaptive quadrature of the three-level non-linear models against the nested marginal likelihood
// of tools/veq3/veq3_agq_fixtures.R (many-point Gauss-Hermite, cross-checked there by integrate()).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/stats/quadrule.h"
#include "tests/support/testsupport.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/nonlinear/agq.h"
#include "veq3/nonlinear/agqinteg.h"
#include "veq3/tests/nlfixture.h"

namespace {

using namespace veq3;

// points: quadrature points per dimension. ri_binom50 (50 trials a record, 12 level-3 units) takes
// 30 so that the level-3 rule meets the reference Hessian of TauBeta (1.5) to 1e-3; with 12
// level-3 units the outer products of mode 1 estimate the information poorly and its gradient
// test stops it farther from the maximiser (etol1).
struct Fixture {
  const char* name;
  bool slope, counts;
  int kind, points;
  double gtol, etol;  // tolerances of the gradient and of the estimates, relative
  double etol1;       // distance of the mode-1 estimates from the maximiser, relative to paramscale()
};
const Fixture kFixtures[] = {
    {"ri_bern", false, false, 1, 20, 1e-4, 1e-3, 3e-3},
    {"ri_binom", false, true, 1, 20, 1e-4, 1e-3, 3e-3},
    {"ri_pois", false, true, 2, 20, 1e-4, 1e-3, 3e-3},
    {"ri_binom50", false, true, 1, 30, 1e-4, 1e-3, 6e-3},
    {"rs_bern", true, false, 1, 20, 1e-4, 1e-3, 3e-3},
};


// The size against which an estimate's error is judged: its own value, but for a covariance
// between two random effects the geometric mean of their variances. A covariance near zero (the
// random-slope set's is -0.010 beside variances of 0.60 and 0.28) is then held to the same
// accuracy as the variances, not to a fraction of its own small value: mode 1 stops on its
// gradient test 2.4e-4 from it.
std::vector<double> paramscale(const NlDims& d, const std::vector<double>& th) {
  std::vector<double> s(th.size());
  for (size_t e = 0; e < th.size(); ++e) s[e] = std::fabs(th[e]);
  size_t at = 0;
  for (int q : {d.P, d.Q}) {
    // Packed lower triangle row by row: entry (a, b) at a(a+1)/2 + b.
    auto at2 = [at](int a, int b) { return at + a * (a + 1) / 2 + b; };
    for (int a = 0; a < q; ++a)
      for (int b = 0; b < a; ++b) s[at2(a, b)] = std::sqrt(std::fabs(th[at2(a, a)] * th[at2(b, b)]));
    at += q * (q + 1) / 2;
  }
  return s;
}

struct Loaded {
  NlDims d;
  NlMemorySource src;
  std::map<std::string, std::vector<double>> ref;
};

Loaded load(const Fixture& f) {
  Loaded l;
  l.src = nltest::readdata(std::string("agq_") + f.name + ".csv", f.slope, f.counts, l.d);
  l.d.kind = f.kind;
  l.ref = nltest::readref(std::string("agq_") + f.name + ".ref");
  return l;
}

// Centres re-placed on the posterior moments at fixed parameters, as the iterations do.
AgqCentres adapted(Loaded& l, const NlParams& p, const AgqRules& rules, int passes) {
  AgqCentres c = nltest::priorcentres(l.src, l.d, p);
  AgqEvalOut ev;
  for (int i = 0; i < passes; ++i) {
    EXPECT_EQ(agqevalpass(l.src, l.d, p, c, rules, 2, ev), 1);
    c = ev.next;
  }
  return c;
}

class AgqRun : public testing::Test {
 protected:
  void SetUp() override {
    resetrunstate();
    saved_ = veq::outfile;
    veq::outfile = nullptr;
  }
  void TearDown() override { veq::outfile = saved_; }
  FILE* saved_ = nullptr;
};

// The log-likelihood at given parameters (adapted centres) equals the reference to 1e-6 relative; the evaluation pass's gradient is twice the reference gradient.
TEST_F(AgqRun, LikelihoodAndGradientAtGivenParameters) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    Loaded l = load(f);
    if (l.ref.empty()) continue;  // readref has reported the missing file
    const NlParams p = nltest::params(l.d, l.ref["theta0"]);
    AgqRules rules;
    ASSERT_EQ(agqrules(f.points, l.d, rules), 1);
    AgqCentres c = adapted(l, p, rules, 4);
    double ll = 0.0;
    ASSERT_EQ(agqtbeta(l.src, l.d, p, c, rules, &ll), 1);
    const double want = l.ref["loglik0"][0];
    EXPECT_NEAR(ll, want, 1e-6 * std::fabs(want));
    for (int mode : {1, 2}) {
      AgqEvalOut ev;
      ASSERT_EQ(agqevalpass(l.src, l.d, p, c, rules, mode, ev), 1);
      EXPECT_NEAR(ev.loglik, want, 1e-6 * std::fabs(want));
      const auto& g0 = l.ref["grad0"];
      ASSERT_EQ(ev.g.size(), g0.size());
      for (size_t e = 0; e < g0.size(); ++e) EXPECT_NEAR(ev.g[e], 2.0 * g0[e], f.gtol * (1.0 + std::fabs(g0[e]))) << e;
    }
  }
}

// The engine from the reference's starting point reaches the maximiser to etol relative, in mode
// 2 (Louis' identity) and in mode 1 (outer products of the level-3 scores, the front end's
// choice), and the two modes reach the same optimum. In mode 2 its standard errors are those of
// the inverse Hessian of the reference (1e-2 relative) and its H at the optimum is twice the
// negative Hessian; mode 1 takes its information from the outer products instead.
TEST_F(AgqRun, EstimatesStandardErrorsAndInformation) {
  for (const Fixture& f : kFixtures) {
    std::vector<double> bymode[3];
    for (int mode : {2, 1}) {
      SCOPED_TRACE(std::string(f.name) + " mode " + std::to_string(mode));
      Loaded l = load(f);
      if (l.ref.empty() || !l.ref.count("thetamax")) continue;
      settings.agqpoints = f.points;
      settings.agqit = 100;
      settings.agqderivlevel = mode;
      NlParams p = nltest::params(l.d, l.ref["theta0"]);
      AgqCentres c = nltest::priorcentres(l.src, l.d, p);
      NlReportLayout layout;
      double ll = 0.0;
      AgqResult r;
      testing::internal::CaptureStdout();
      const int got = agq(l.src, l.d, p, c, layout, &ll, &r);
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(got, 1);
      EXPECT_EQ(r.converged, 1);
      const NlCounts n = nlcounts(l.src);
      const double lnconst = static_cast<double>(n.N) * std::log(kAgqTwoPi) / 2.0;
      EXPECT_NEAR(ll + lnconst, l.ref["loglikmax"][0], 1e-6 * std::fabs(l.ref["loglikmax"][0]));
      const std::vector<double> th = nltest::theta(l.d, p);
      bymode[mode] = th;
      const auto& want = l.ref["thetamax"];
      // Mode 1 converges linearly and stops as soon as the gradient test passes, a little farther
      // from the optimum than the quadratically converging mode 2.
      const double etol = mode == 2 ? f.etol : f.etol1;
      const std::vector<double> size = paramscale(l.d, want);
      for (size_t e = 0; e < want.size(); ++e) {
        // Mode 2 meets the relative tolerance on every parameter, a covariance near zero included.
        const double s = mode == 2 ? std::fabs(want[e]) : size[e];
        EXPECT_NEAR(th[e], want[e], etol * s + 1e-5) << e;
      }
      if (mode == 1) {
        for (size_t e = 0; e < th.size(); ++e)
          EXPECT_NEAR(th[e], bymode[2][e], etol * size[e] + 1e-5) << "modes differ at " << e;
        continue;
      }
      const auto& se = l.ref["se"];
      const int m = static_cast<int>(se.size());
      std::vector<double> mine;
      for (int a = 0; a < l.d.P; ++a)
        for (int b = 0; b <= a; ++b) mine.push_back(r.sepi[a + b * l.d.P]);
      mine.push_back(r.sebeta[0]);
      for (int g = 0; g < l.d.F; ++g) mine.push_back(std::sqrt(r.gamcov[g + g * l.d.F]));
      ASSERT_EQ(static_cast<int>(mine.size()), m);
      for (int e = 0; e < m; ++e) EXPECT_NEAR(mine[e], se[e], 1e-2 * se[e]) << e;
      {
        AgqRules rules;
        ASSERT_EQ(agqrules(f.points, l.d, rules), 1);
        AgqEvalOut ev;
        ASSERT_EQ(agqevalpass(l.src, l.d, p, c, rules, 2, ev), 1);
        const auto& hess = l.ref["hessian"];
        for (int a = 0; a < m; ++a)
          for (int b = 0; b < m; ++b) {
            const double w = -2.0 * hess[a + b * m];
            EXPECT_NEAR(ev.H[a + b * m], w, 1e-3 * std::sqrt(std::fabs(hess[a + a * m] * hess[b + b * m])) * 2.0)
                << a << "," << b;
          }
      }
    }
  }
}

// Units that hold much information (counts, 50 trials a record): r_j given u_k is far narrower
// than r_j's spread over u_k and moves with u_k, and the level-2 rule follows it, so that ten
// points at each level give the likelihood to 1e-6 relative after the re-centring passes (a rule
// left on r_j's marginal spread: 6e-5 at 20 points for ri_pois, and standard errors a tenth of
// the reference's for ri_binom50).
TEST_F(AgqRun, Level2RuleFollowsTheLevel3Point) {
  for (const char* name : {"ri_pois", "ri_binom50"}) {
    SCOPED_TRACE(name);
    const Fixture& f = *std::find_if(std::begin(kFixtures), std::end(kFixtures),
                                     [&](const Fixture& x) { return std::string(x.name) == name; });
    Loaded l = load(f);
    ASSERT_FALSE(l.ref.empty());
    const NlParams p = nltest::params(l.d, l.ref["theta0"]);
    AgqRules rules;
    ASSERT_EQ(agqrules(10, l.d, rules), 1);
    AgqCentres c = adapted(l, p, rules, 6);
    ASSERT_EQ(c.rslope.size(), c.rmean.size());
    double ll = 0.0;
    ASSERT_EQ(agqtbeta(l.src, l.d, p, c, rules, &ll), 1);
    const double want = l.ref["loglik0"][0];
    EXPECT_NEAR(ll, want, 1e-6 * std::fabs(want));
  }
}

// Why mode 1 needs the halving of steps that lower the likelihood: at the maximum of ri_bern the
// outer-product information understates the curvature (twice the negative Hessian, mode 2's H)
// by more than a factor of 2 in one direction (the largest eigenvalue of Hopg^-1 Hlouis is
// 2.02), so whole steps overshoot the maximum by more than the distance to it and, without the
// halving, alternate for ever between two points (log-likelihoods -937.8106 and -937.8141 from
// the fifth iteration on). With it the engine converges in a few iterations and its console
// shows the halvings.
TEST_F(AgqRun, OuterProductStepsAreHalvedWhenTheLikelihoodFalls) {
  const Fixture& f = kFixtures[0];
  Loaded l = load(f);
  ASSERT_FALSE(l.ref.empty());
  {
    const NlParams p = nltest::params(l.d, l.ref["thetamax"]);
    AgqRules rules;
    ASSERT_EQ(agqrules(f.points, l.d, rules), 1);
    AgqCentres c = adapted(l, p, rules, 6);
    AgqEvalOut opg, louis;
    ASSERT_EQ(agqevalpass(l.src, l.d, p, c, rules, 1, opg), 1);
    ASSERT_EQ(agqevalpass(l.src, l.d, p, c, rules, 2, louis), 1);
    // Power iteration on Hopg^-1 Hlouis (its eigenvalues are real and positive).
    const int m = static_cast<int>(opg.g.size());
    std::vector<double> inv(static_cast<size_t>(m) * m), work(static_cast<size_t>(m) * (m + 1) / 2 + 3);
    ASSERT_EQ(veq::syminvdet(m, opg.H.data(), inv.data(), work.data(), m, m), 0);
    std::vector<double> x(static_cast<size_t>(m), 1.0), y(static_cast<size_t>(m)), z(static_cast<size_t>(m));
    double lambda = 0.0;
    for (int it = 0; it < 500; ++it) {
      for (int a = 0; a < m; ++a) {
        y[a] = 0.0;
        for (int b = 0; b < m; ++b) y[a] += louis.H[a + static_cast<size_t>(b) * m] * x[b];
      }
      double norm = 0.0;
      for (int a = 0; a < m; ++a) {
        z[a] = 0.0;
        for (int b = 0; b < m; ++b) z[a] += inv[a + static_cast<size_t>(b) * m] * y[b];
        norm = std::max(norm, std::fabs(z[a]));
      }
      lambda = norm;
      for (int a = 0; a < m; ++a) x[a] = z[a] / norm;
    }
    EXPECT_GT(lambda, 2.0);
    EXPECT_LT(lambda, 2.1);
  }
  settings.agqpoints = f.points;
  settings.agqit = 100;
  settings.agqderivlevel = 1;
  NlParams p = nltest::params(l.d, l.ref["theta0"]);
  AgqCentres c = nltest::priorcentres(l.src, l.d, p);
  double ll = 0.0;
  AgqResult r;
  testing::internal::CaptureStdout();
  ASSERT_EQ(agq(l.src, l.d, p, c, NlReportLayout{}, &ll, &r), 1);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.converged, 1);
  EXPECT_LT(r.iterations, 20);
  EXPECT_NE(console.find('h'), std::string::npos) << console;
}

// A random level-2 intercept and slope whose correlation is 1 at the maximum (rs_bound, from
// tools/veq3/veq3_agq_boundary_fixture.R), from a start on its ridge (a correlation of 1 - 5e-5)
// with the variances short of the maximum: the information in the tau elements needs a ridge
// there, and the gradient test of the steps in them, scaled by a curvature that grows without
// bound near the singular TauPi, passed next to the start, 0.43 below the maximum of ln L. In the
// Cholesky factors of the tau matrices the steps reach the maximum on the boundary, within the
// rule's own error of the likelihood that the reference integrates with many points (7 points:
// 8.8e-4 above it, 10: 3.3e-5 below).
struct BoundCase {
  int points;
  double tol;
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.points << " points"; }

class Veq3AgqBoundary : public AgqRun, public testing::WithParamInterface<BoundCase> {};

TEST_P(Veq3AgqBoundary, CorrelationOfOneReachesTheMaximum) {
  const Fixture f{"rs_bound", true, false, 1, GetParam().points, 0.0, 0.0, 0.0};
  Loaded l = load(f);
  ASSERT_FALSE(l.ref.empty());
  settings.agqpoints = f.points;
  settings.agqit = 100;
  NlParams p = nltest::params(l.d, l.ref["theta0"]);
  AgqCentres c = nltest::priorcentres(l.src, l.d, p);
  double ll = 0.0;
  AgqResult r;
  testing::internal::CaptureStdout();
  const int got = agq(l.src, l.d, p, c, NlReportLayout{}, &ll, &r);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(got, 1);
  EXPECT_EQ(r.converged, 1);
  const NlCounts n = nlcounts(l.src);
  const double lnconst = static_cast<double>(n.N) * std::log(kAgqTwoPi) / 2.0;
  EXPECT_NEAR(ll + lnconst, l.ref["loglikmax"][0], GetParam().tol);
  EXPECT_GT(p.taupi[1] / std::sqrt(p.taupi[0] * p.taupi[3]), 0.9999);
  const std::vector<double> th = nltest::theta(l.d, p);
  const auto& want = l.ref["thetamax"];
  ASSERT_EQ(th.size(), want.size());
  for (size_t e = 0; e < want.size(); ++e) EXPECT_NEAR(th[e], want[e], 1e-2) << e;
  // The standard errors come from the information in the factors, carried to the tau elements.
  EXPECT_EQ(r.pifail, 0);
  EXPECT_EQ(r.betafail, 0);
  for (int g = 0; g < l.d.F; ++g) EXPECT_GT(r.gamcov[g + g * l.d.F], 0.0) << g;
}

INSTANTIATE_TEST_SUITE_P(Points, Veq3AgqBoundary, testing::Values(BoundCase{7, 2e-3}, BoundCase{10, 2e-4}),
                         [](const auto& info) { return std::to_string(info.param.points) + "points"; });

}  // namespace
