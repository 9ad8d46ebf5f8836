// Laplace-6 of the three-level Bernoulli model: duplication matrices, the likelihood against the
// nested marginal likelihood and glmer's Laplace approximation (tools/veq3/veq3_laplace6_fixtures.R),
// the score against differences of the likelihood, the estimation and its failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/report/output.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "tests/support/testsupport.h"
#include "veq3/nonlinear/laplace6.h"
#include "veq3/tests/nlfixture.h"

namespace {

using namespace veq3;

TEST(Laplace6, DuplicationMatricesInThetaOrder) {
  double D2[4 * 3];
  laplace6index(2, D2, 3);
  const double want2[12] = {1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1};
  for (int e = 0; e < 12; ++e) EXPECT_EQ(D2[e], want2[e]) << e;
  // q = 3: column t is the pair (a, b), a >= b, of packed position t: (0,0) (1,0) (1,1) (2,0)
  // (2,1) (2,2); rows a*3 + b and b*3 + a.
  double D3[9 * 6];
  laplace6index(3, D3, 6);
  const int pairs[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};
  for (int t = 0; t < 6; ++t)
    for (int row = 0; row < 9; ++row) {
      const int a = pairs[t][0], b = pairs[t][1];
      const double want = (row == a * 3 + b || row == b * 3 + a) ? 1.0 : 0.0;
      EXPECT_EQ(D3[row * 6 + t], want) << "t " << t << " row " << row;
    }
}

// A small synthetic data set with q random level-1 coefficients (intercept and q - 1 slopes) and
// qb random level-2 coefficients.
NlMemorySource synthetic(int q, int qb, NlDims& d) {
  d.P = q;
  d.Q = qb;
  d.F = q;
  d.kind = 1;
  uint64_t s = 2711;
  auto unif = [&]() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  };
  NlMemorySource src;
  for (int k = 0; k < 6; ++k) {
    NlLevel3Unit u3;
    for (int j = 0; j < 3; ++j) {
      NlLevel2Unit u;
      u.n = 5;
      for (int i = 0; i < u.n; ++i) {
        std::vector<double> x(q, 1.0);
        for (int c = 1; c < q; ++c) x[c] = 2.0 * unif() - 1.0;
        u.X.insert(u.X.end(), x.begin(), x.end());
        u.Z2.insert(u.Z2.end(), x.begin(), x.end());
        u.Z3.insert(u.Z3.end(), x.begin(), x.begin() + qb);
        double eta = 0.2;
        for (int c = 1; c < q; ++c) eta += 0.5 * x[c];
        u.y.push_back(unif() < 1.0 / (1.0 + std::exp(-eta - (unif() - 0.5) * 2.0)) ? 1.0 : 0.0);
      }
      u3.l2.push_back(u);
    }
    src.units.push_back(u3);
  }
  return src;
}

NlParams synthparams(const NlDims& d) {
  NlParams p;
  p.taupi.assign(static_cast<size_t>(d.P) * d.P, 0.0);
  p.taubeta.assign(static_cast<size_t>(d.Q) * d.Q, 0.0);
  for (int a = 0; a < d.P; ++a)
    for (int b = 0; b < d.P; ++b) p.taupi[a + b * d.P] = a == b ? 0.8 - 0.1 * a : 0.15;
  for (int a = 0; a < d.Q; ++a)
    for (int b = 0; b < d.Q; ++b) p.taubeta[a + b * d.Q] = a == b ? 0.5 : 0.1;
  for (int f = 0; f < d.F; ++f) p.gamma.push_back(0.3 - 0.2 * f);
  return p;
}

// The likelihood at theta with modes settled tightly, starting from the given modes.
double tightloglik(NlUnitSource& src, const NlDims& d, const NlParams& p, L6Modes modes) {
  L6Store st;
  double ll = 0.0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(laplace6unit(src, d, p, 1e-13, modes, st, &ll), 1);
  EXPECT_EQ(laplace6unit(src, d, p, 1e-13, modes, st, &ll), 1);
  testing::internal::GetCapturedStdout();
  return ll;
}

// The score of every level-3 unit summed equals central differences of the likelihood, for TauPi
// of dimension 1, 2 and 3 (and TauBeta of dimension 1 and 2).
TEST(Laplace6, ScoreEqualsCentralDifferences) {
  struct Case {
    int q, qb;
  };
  for (const Case c : {Case{1, 1}, Case{2, 1}, Case{2, 2}, Case{3, 1}}) {
    SCOPED_TRACE("q " + std::to_string(c.q) + " qb " + std::to_string(c.qb));
    NlDims d;
    NlMemorySource src = synthetic(c.q, c.qb, d);
    const NlParams p = synthparams(d);
    L6Modes modes;
    L6Store st;
    double ll = 0.0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(laplace6unit(src, d, p, 1e-13, modes, st, &ll), 1);
    ASSERT_EQ(laplace6unit(src, d, p, 1e-13, modes, st, &ll), 1);
    testing::internal::GetCapturedStdout();
    L6Taus t;
    ASSERT_EQ(l6taus(d, p, t), 1);
    const std::vector<double> th = nltest::theta(d, p);
    std::vector<double> g(th.size(), 0.0);
    long k = 0, j0 = 0;
    src.rewind();
    L6UnitOut uo;
    while (const NlLevel3Unit* u = src.next()) {
      ASSERT_EQ(l6unitterms(d, p, t, *u, modes.r.data() + j0 * d.P, modes.u.data() + k * d.Q, true, uo), 1);
      for (size_t e = 0; e < g.size(); ++e) g[e] += uo.score[e];
      j0 += static_cast<long>(u->l2.size());
      ++k;
    }
    const double h = 1e-5;
    for (size_t e = 0; e < th.size(); ++e) {
      std::vector<double> tp = th, tm = th;
      tp[e] += h;
      tm[e] -= h;
      const double lp = tightloglik(src, d, nltest::params(d, tp), modes);
      const double lm = tightloglik(src, d, nltest::params(d, tm), modes);
      const double cd = (lp - lm) / (2 * h);
      EXPECT_NEAR(g[e], cd, 1e-6 * (1.0 + std::fabs(cd))) << "parameter " << e;
    }
  }
}

// On small level-2 units with large variances the Laplace-6 likelihood is nearer the nested
// marginal likelihood than glmer's Laplace approximation at the same parameters.
TEST(Laplace6, CloserToTheMarginalLikelihoodThanLaplace) {
  resetrunstate();
  NlDims d;
  NlMemorySource src = nltest::readdata("lap6_small.csv", false, false, d);
  d.kind = 1;
  auto ref = nltest::readref("lap6_small.ref");
  const NlParams p = nltest::params(d, ref["theta0"]);
  const NlCounts n = nlcounts(src);
  const double ll = tightloglik(src, d, p, L6Modes{}) + n.N / 2.0 * std::log(6.283185308);
  const double want = ref["loglik0"][0], glmer = ref["glmerloglik0"][0];
  EXPECT_LT(std::fabs(ll - want), std::fabs(glmer - want)) << ll << " " << want << " " << glmer;
}

// The driver's loop of Laplace iterations from the reference's starting point: until the
// estimates change by no more than stopmacro relatively, then the final call when a ridge is in
// force.
std::vector<double> runlaplace(const char* name) {
  resetrunstate();
  FILE* saved = veq::outfile;
  veq::outfile = std::tmpfile();
  NlDims d;
  NlMemorySource src = nltest::readdata(std::string(name) + ".csv", false, false, d);
  d.kind = 1;
  auto ref = nltest::readref(std::string(name) + ".ref");
  NlParams p = nltest::params(d, ref["theta0"]), prev;
  L6Modes modes;
  double ridge = -1.0, ll = -1e36;
  NlReportLayout layout;
  testing::internal::CaptureStdout();
  int rc = 0;
  for (int it = 0; it < settings.laplaceit && rc == 0; ++it) {
    const double before = ridge;
    rc = laplace(0, src, d, p, prev, modes, ridge, &ll, layout);
    double change = 0.0;
    const auto a = nltest::theta(d, p), b = nltest::theta(d, prev);
    for (size_t e = 0; e < a.size(); ++e) change = std::max(change, std::fabs(a[e] - b[e]) / std::fabs(b[e]));
    if (change <= settings.stopmacro && ridge <= before) break;
  }
  if (rc == 0 && ridge != -1.0) {
    ridge = -1.0;
    rc = laplace(1, src, d, p, prev, modes, ridge, &ll, layout);
  }
  testing::internal::GetCapturedStdout();
  std::fclose(veq::outfile);
  veq::outfile = saved;
  EXPECT_EQ(rc, 0);
  return nltest::theta(d, p);
}

// On units of 2 or 3 records with large variances the Laplace-6 estimates of the variance
// components are nearer to the maximiser of the marginal likelihood than glmer's Laplace ones,
// and they are the maximiser of the sixth-order approximation itself (an R transcription of it,
// tools/veq3/veq3_laplace6_formula.R, maximised by optim): TauPi 1.4370 and TauBeta 1.6566 against
// 1.2444 and 1.6601 of the marginal likelihood and glmer's 0.7215 and 1.4490. The remaining
// distance is that of the approximation, not of its maximisation.
TEST(Laplace6, EstimationApproachesTheMaximiser) {
  const auto th = runlaplace("lap6_small");
  auto ref = nltest::readref("lap6_small.ref");
  auto formula = nltest::readref("lap6_small_formula.ref");
  const auto& want = ref["thetamax"];
  const auto& glmer = ref["glmertheta"];
  for (size_t e = 0; e < 2; ++e) EXPECT_LT(std::fabs(th[e] - want[e]), std::fabs(glmer[e] - want[e])) << e;
  const auto& l6max = formula["l6thetamax"];
  ASSERT_EQ(l6max.size(), th.size());
  for (size_t e = 0; e < th.size(); ++e) EXPECT_NEAR(th[e], l6max[e], 1e-3 * std::fabs(l6max[e])) << e;
}

// The likelihood of the engine is the sixth-order approximation as transcribed in R, at the
// reference's parameters (modes settled tightly).
TEST(Laplace6, LikelihoodEqualsTheTranscribedApproximation) {
  resetrunstate();
  NlDims d;
  NlMemorySource src = nltest::readdata("lap6_small.csv", false, false, d);
  d.kind = 1;
  auto ref = nltest::readref("lap6_small.ref");
  auto formula = nltest::readref("lap6_small_formula.ref");
  const NlCounts n = nlcounts(src);
  for (const char* at : {"theta0", "thetamax"}) {
    SCOPED_TRACE(at);
    const NlParams p = nltest::params(d, ref[at]);
    const double ll = tightloglik(src, d, p, L6Modes{}) + n.N / 2.0 * std::log(6.283185308);
    if (std::string(at) == "theta0") {
      const double want = formula["l6loglik0"][0];
      EXPECT_NEAR(ll, want, 1e-10 * std::fabs(want));
    } else {
      // The approximation's own maximum lies above its value at the marginal maximiser.
      EXPECT_LT(ll, formula["l6loglikmax"][0]);
    }
  }
}

// A singular information in the first iteration (one level-3 unit: H = s s' has rank 1) is
// ridged at once with lambda 0.1, and the step is taken.
TEST(Laplace6, SingularInformationIsRidgedAtOnce) {
  resetrunstate();
  FILE* saved = veq::outfile;
  veq::outfile = std::tmpfile();
  NlDims d;
  NlMemorySource all = synthetic(1, 1, d);
  NlMemorySource one;
  one.units.push_back(all.units[0]);
  NlParams p = synthparams(d), prev;
  L6Modes modes;
  double ridge = -1.0, ll = -1e36;
  testing::internal::CaptureStdout();
  const int got = laplace(0, one, d, p, prev, modes, ridge, &ll, NlReportLayout{});
  const std::string console = testing::internal::GetCapturedStdout();
  std::fclose(veq::outfile);
  veq::outfile = saved;
  EXPECT_EQ(got, 0);
  EXPECT_EQ(ridge, 0.1);
  EXPECT_NE(console.find('*'), std::string::npos) << console;
  EXPECT_NE(p.gamma, prev.gamma);
}

// A C_j that cannot be inverted ends the evaluation with its message and no likelihood; the
// iteration then reports failure.
TEST(Laplace6, FailedInversionIsAFailure) {
  resetrunstate();
  NlDims d;
  d.P = 3;
  d.Q = 1;
  d.F = 1;
  NlMemorySource src;
  NlLevel2Unit u;
  u.n = 1;
  u.y = {1.0};
  u.X = {0.0};
  u.Z2 = {1.0, 0.0, 0.0};
  u.Z3 = {1.0};
  src.units.push_back(NlLevel3Unit{{u, u}});
  NlParams p;
  p.gamma = {0.0};
  // TauPi^-1 = diag(-0.25, -0.25, 1): positive determinant, and C_11 = w - 0.25 = 0 at eta 0.
  p.taupi = {-4, 0, 0, 0, -4, 0, 0, 0, 1};
  p.taubeta = {1.0};
  L6Modes modes;
  modes.r.assign(6, 0.0);
  modes.u.assign(1, 0.0);
  L6Store st;
  double ll = 42.0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(laplace6unit(src, d, p, 1e-4, modes, st, &ll), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot compute Laplace6 inv[C]\n");
  EXPECT_EQ(ll, 42.0);
  NlParams prev;
  double ridge = -1.0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(laplace(0, src, d, p, prev, modes, ridge, &ll, NlReportLayout{}), 1);
  testing::internal::GetCapturedStdout();
}

}  // namespace

namespace {

// The report of a Laplace iteration and of the final call, in text and HTML: heading, TauPi with
// its standard errors, the reliabilities (with the note when not every unit counted, or the note
// that none did), TauBeta through the results writers, the likelihood line and the fixed effects
// of table kind 10.
// Marks where the report hands a table to the fit's observer.
class TablesProbe : public veq3::NlTables {
 public:
  void enginetaucorr(int kind, const double* t) override { std::fprintf(veq::outfile, "[taucorr %d %.2f]\n", kind, t[0]); }
  void enginenewtau(int kind, const double* t) override { std::fprintf(veq::outfile, "[newtau %d %.2f]\n", kind, t[0]); }
  void enginereliab(int kind, const double* v) override { std::fprintf(veq::outfile, "[reliab %d %.3f]\n", kind, v[0]); }
  void enginefixed(int kind, const double* v, const double* g) override {
    std::fprintf(veq::outfile, "[fixed %d %.3f %.2f]\n", kind, v[0], g[1]);
  }
};

TEST(Laplace6, ReportText) {
  FILE* saved = veq::outfile;
  const int savedhtml = veq::htmlmode;
  for (int html : {0, 1}) {
    veq::outfile = std::tmpfile();
    veq::htmlmode = html;
    veq3::l6iter = 4;
    veq3::NlDims d;
    d.P = 1;
    d.Q = 1;
    d.F = 2;
    veq3::NlParams p;
    p.taupi = {1.8};
    p.taubeta = {1.2};
    p.gamma = {-0.2, 0.6};
    veq3::L6Result r;
    r.sepi = {0.4};
    r.sebeta = {0.3};
    r.gamcov = {0.02, 0.0, 0.0, 0.01};
    r.rel2 = {12.0};
    r.rel2count = 30;
    r.rel3 = {0.0};
    r.rel3count = 0;
    r.J = 40;
    r.K = 8;
    r.loglik = -123.456;
    veq3::NlReportLayout layout;
    layout.pinames = {"INTRCPT1"};
    layout.pinumbers = {0};
    layout.l1coef = "P";
    layout.taupiname = "Tau(pi)";
    TablesProbe tables;
    layout.tables = &tables;
    testing::internal::CaptureStdout();
    veq3::laplacereport(d, p, r, 0, layout);
    veq3::laplacereport(d, p, r, 1, layout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "The likelihood at Laplace iteration 4 is -1.234560E+02\n");
    EXPECT_EQ(veq3::l6iter, 5);
    std::fflush(veq::outfile);
    std::rewind(veq::outfile);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, veq::outfile)) > 0) text.append(buf, n);
    std::fclose(veq::outfile);
    veqtest::comparegolden(text, std::string("veq3/golden/laplace6_report") + (html ? ".html" : ".txt"));
  }
  veq::outfile = saved;
  veq::htmlmode = savedhtml;
  veq3::l6iter = 1;
}

}  // namespace
