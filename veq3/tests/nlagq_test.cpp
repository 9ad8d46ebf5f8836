// Adaptive quadrature of the three-level non-linear models against the nested marginal likelihood
// of tools/veq3_agq_fixtures.R (many-point Gauss-Hermite, cross-checked there by integrate()).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "common/output.h"
#include "common/quadrule.h"
#include "tests/support/testsupport.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/nonlinear/agq.h"
#include "veq3/nonlinear/agqinteg.h"
#include "veq3/tests/nlfixture.h"

namespace {

using namespace veq3;

// points: quadrature points per dimension. The level-2 rule is placed on the marginal posterior
// of r_j; with the informative Poisson units r_j given u_k lies well inside it, and 20 points
// leave an error of 6e-5 relative there (40 points: 3e-7); the gradient at the starting values,
// far from the optimum, keeps errors up to 1e-2 relative even at 40 points (gtol), and the
// estimates 2e-3 (etol). The reference of rs_bern holds the values at given parameters only.
// mode1: the outer-product information (AGQDERIVLEVEL:1) converges on this data set. Its whole
// Newton steps with that information overshoot on the Bernoulli set of 30 level-3 units and
// alternate between two points there.
struct Fixture {
  const char* name;
  bool slope, counts;
  int kind, points;
  bool mode1;
  double gtol, etol;  // tolerances of the gradient and of the estimates, relative
};
const Fixture kFixtures[] = {
    {"ri_bern", false, false, 1, 20, false, 1e-4, 1e-3},
    {"ri_binom", false, true, 1, 20, true, 1e-4, 1e-3},
    {"ri_pois", false, true, 2, 40, false, 2e-2, 3e-3},
    {"rs_bern", true, false, 1, 20, false, 1e-4, 1e-3},
};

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

// The engine from the reference's starting point reaches the maximiser: in mode 2 to 1e-3
// relative, in mode 1 (where it converges) to 1e-2. In mode 2 (Louis' identity) its standard errors are those of the inverse
// Hessian of the reference (1e-2 relative) and its H at the optimum is twice the negative Hessian;
// mode 1 takes its information from the outer products of the level-3 scores instead.
TEST_F(AgqRun, EstimatesStandardErrorsAndInformation) {
  for (const Fixture& f : kFixtures) {
    for (int mode : {1, 2}) {
      if (mode == 1 && !f.mode1) continue;
      SCOPED_TRACE(std::string(f.name) + " mode " + std::to_string(mode));
      Loaded l = load(f);
      if (l.ref.empty() || !l.ref.count("thetamax")) continue;
      settings.agqpoints = f.points;
      settings.agqit = mode == 1 ? 1000 : 100;  // mode 1 converges slowly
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
      const auto& want = l.ref["thetamax"];
      // Mode 1 stops by the same gradient test with the outer-product information, which leaves
      // the estimates a little farther from the optimum.
      const double rel = mode == 2 ? f.etol : 1e-2;
      for (size_t e = 0; e < want.size(); ++e) EXPECT_NEAR(th[e], want[e], rel * std::fabs(want[e]) + 1e-5) << e;
      if (mode == 1) continue;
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

}  // namespace
