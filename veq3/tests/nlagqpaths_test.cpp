// The adaptive quadrature engine's edge cases and failure paths, its integrals' limits and the
// text of its report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/stats/distrib.h"
#include "common/run/interrupt.h"
#include "common/report/output.h"
#include "common/stats/quadrule.h"
#include "tests/support/testsupport.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/nonlinear/agq.h"
#include "veq3/nonlinear/agqinteg.h"
#include "veq3/results/nlvcv.h"
#include "veq3/tests/nlfixture.h"

namespace {

using namespace veq3;

// The listing as a temporary file whose text the tests read back.
class Listing : public testing::Test {
 protected:
  void SetUp() override {
    resetrunstate();
    saved_ = veq::outfile;
    savedhtml_ = veq::htmlmode;
    veq::outfile = std::tmpfile();
    ASSERT_NE(veq::outfile, nullptr);
  }
  void TearDown() override {
    std::fclose(veq::outfile);
    veq::outfile = saved_;
    veq::htmlmode = savedhtml_;
  }
  std::string text() {
    std::fflush(veq::outfile);
    std::rewind(veq::outfile);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, veq::outfile)) > 0) s.append(buf, n);
    return s;
  }
  FILE* saved_ = nullptr;
  int savedhtml_ = 0;
};

// The product rule integrates polynomials of the normal exactly: E[x^2] = 1/2 and
// E[x^2 y^2] = 1/4 under exp(-x^2 - y^2)/pi; weights wstar integrate against dx.
TEST(AgqKit, ProductRule) {
  veq::AgqRule rule;
  ASSERT_EQ(veq::agqrule(5, rule), 1);
  veq::ProductRule pr;
  veq::productrule(rule, 2, pr);
  ASSERT_EQ(pr.npts, 25);
  double s0 = 0.0, s22 = 0.0;
  for (long p = 0; p < pr.npts; ++p) {
    const double x = pr.z[p * 2], y = pr.z[p * 2 + 1];
    const double e = std::exp(-x * x - y * y);
    s0 += pr.weight[p] * e;
    s22 += pr.weight[p] * e * x * x * y * y;
  }
  EXPECT_NEAR(s0, M_PI, 1e-12);
  EXPECT_NEAR(s22 / s0, 0.25, 1e-12);
  veq::productrule(rule, 0, pr);
  EXPECT_EQ(pr.npts, 1);
  EXPECT_EQ(pr.weight[0], 1.0);
  // One point: the centre with weight w1 * exp(x1^2) = sqrt(pi).
  ASSERT_EQ(veq::agqrule(1, rule), 1);
  EXPECT_NEAR(rule.wstar[0], std::sqrt(M_PI), 1e-14);
}

// Level-1 log-likelihoods at the clamps and floors.
TEST(AgqKit, LevelOneLogLikelihood) {
  struct Case {
    int kind;
    double y, m, eta, want;
  };
  const Case cases[] = {
      {1, 1, 0, -800, std::log(1e-14)},                      // y = 1 at eta -700: ln(1e-14)
      {1, 0, 0, 800, std::log(1e-14)},                       // 1 - p floored
      {1, 3, 3, 0.4, 3 * std::log(1 / (1 + std::exp(-0.4)))},  // y = m: m ln p
      {1, 0, 3, 0.4, 3 * std::log(1 - 1 / (1 + std::exp(-0.4)))},
      {2, 0, 2.5, 0.3, -2.5 * std::exp(0.3)},  // Poisson y = 0: -mu
      {2, 4, 2.0, 0.1, 4 * (std::log(2.0) + 0.1) - 2.0 * std::exp(0.1) - std::log(24.0)},
      {2, 1, 0, 800, 700 - std::exp(700.0)},  // eta used as 700
  };
  for (const Case& c : cases) {
    NlLevel2Unit u;
    u.n = 1;
    u.y = {c.y};
    if (c.m > 0) u.m = {c.m};
    const double lf = veq::logfactorial(c.y);
    EXPECT_NEAR(agqloglik1(c.kind, u, &c.eta, &lf, nullptr, nullptr), c.want, 1e-12 * (1 + std::fabs(c.want)))
        << c.kind << " " << c.y << " " << c.eta;
  }
}

// Given u_k, r_j has the covariance M^-1 and its mean moves by -M^-1 CA per unit of u_k.
TEST(AgqKit, FirstLevelTwoCentre) {
  const double Minv[4] = {2, 0.5, 0.5, 1}, CA[2] = {1, 2};
  double Vj[4], Bj[2];
  agqlevel2centre(2, 1, Minv, CA, Vj, Bj);
  for (int e = 0; e < 4; ++e) EXPECT_EQ(Vj[e], Minv[e]);
  EXPECT_NEAR(Bj[0], -(2 * 1 + 0.5 * 2), 1e-15);
  EXPECT_NEAR(Bj[1], -(0.5 * 1 + 1 * 2), 1e-15);
}

// P or Q above 10 is refused before anything else; P = Q = 10 passes the set-up.
TEST_F(Listing, TooManyRandomEffects) {
  for (int P : {11, 10}) {
    NlDims d;
    d.P = P;
    d.Q = P == 11 ? 1 : 10;
    d.F = 1;
    NlMemorySource src;
    NlLevel2Unit u;
    u.n = 2;
    u.y = {0, 1};
    u.X = {1, 1};
    u.Z2.assign(static_cast<size_t>(2 * d.P), 0.5);
    u.Z3.assign(static_cast<size_t>(2 * d.Q), 0.5);
    src.units.push_back(NlLevel3Unit{{u}});
    NlParams p;
    p.gamma = {0.0};
    p.taupi.assign(static_cast<size_t>(d.P) * d.P, 0.0);
    p.taubeta.assign(static_cast<size_t>(d.Q) * d.Q, 0.0);
    for (int a = 0; a < d.P; ++a) p.taupi[a + a * d.P] = 1.0;
    for (int a = 0; a < d.Q; ++a) p.taubeta[a + a * d.Q] = 1.0;
    AgqCentres c = nltest::priorcentres(src, d, p);
    settings.agqpoints = 1;
    settings.agqit = 1;
    double ll = 0.0;
    testing::internal::CaptureStdout();
    const int got = agq(src, d, p, c, NlReportLayout{}, &ll);
    const std::string console = testing::internal::GetCapturedStdout();
    const bool refused = console.find("There are too many random effects for AGQ!\n") != std::string::npos;
    EXPECT_EQ(refused, P == 11) << console;
    if (P == 11) {
      EXPECT_EQ(got, 0);
      EXPECT_EQ(text(), "There are too many random effects for AGQ!\n");
    } else {
      EXPECT_NE(console.find("AGQ iteration 1"), std::string::npos) << console;
    }
  }
}

// A centring covariance that cannot be factored ends the engine without estimates at either
// level: the message, result 0 and the estimates of entry.
TEST_F(Listing, CentreFactorFailureEndsTheEngine) {
  for (const char* level : {"pi", "beta"}) {
    veq::htmlmode = 1;
    std::fclose(veq::outfile);
    veq::outfile = std::tmpfile();
    NlDims d;
    NlMemorySource src = nltest::readdata("agq_ri_bern.csv", false, false, d);
    NlParams p = nltest::params(d, {0.6, 0.4, -0.3, 0.5, 0.4});
    const NlParams before = p;
    AgqCentres c = nltest::priorcentres(src, d, p);
    if (std::string(level) == "pi")
      c.rcov[3] = -1.0;
    else
      c.ucov[2] = 0.0;
    settings.agqpoints = 5;
    settings.agqit = 10;
    double ll = 123.0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(agq(src, d, p, c, NlReportLayout{}, &ll), 0);
    const std::string console = testing::internal::GetCapturedStdout();
    const std::string msg = std::string("Unable to compute AGQ T(hat)(") + level + ")";
    EXPECT_EQ(console, msg + "\n");
    EXPECT_EQ(text(), msg + "<br>\n");
    EXPECT_EQ(ll, 123.0);
    EXPECT_EQ(p.gamma, before.gamma);
    EXPECT_EQ(p.taupi, before.taupi);
    EXPECT_EQ(p.taubeta, before.taubeta);
    double l2 = 0.0;
    AgqRules rules;
    ASSERT_EQ(agqrules(5, d, rules), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(agqtbeta(src, d, p, c, rules, &l2), 0);
    testing::internal::GetCapturedStdout();
  }
}

// Step halving: an acceptable eighth try is taken; eight unacceptable tries leave the estimates.
TEST(AgqKit, StepHalving) {
  NlDims d;
  d.P = 1;
  d.Q = 1;
  d.F = 1;
  NlParams p;
  p.gamma = {0.5};
  p.taupi = {1.0};
  p.taubeta = {1.0};
  // TauPi + x/2^k must be positive: with x = -200 the 8th try (x/128 = -1.5625) fails, so start
  // from -100: tries -100, -50, ..., -0.78125 (the 8th) is accepted.
  std::vector<double> delta = {-100.0, 0.0, 1.0};
  testing::internal::CaptureStdout();
  EXPECT_EQ(agqstep(d, p, delta), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "hhhhhhh");
  EXPECT_DOUBLE_EQ(p.taupi[0], 1.0 - 100.0 / 128.0);
  EXPECT_DOUBLE_EQ(p.gamma[0], 0.5 + 1.0 / 128.0);
  NlParams q = p;
  std::vector<double> bad = {-1000.0, 0.0, 1.0};
  testing::internal::CaptureStdout();
  EXPECT_EQ(agqstep(d, q, bad), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "hhhhhhhh");
  EXPECT_EQ(q.taupi, p.taupi);
  EXPECT_EQ(q.gamma, p.gamma);
}

// With diagtaubeta the off-diagonal elements of TauBeta stay 0 after a step.
TEST(AgqKit, DiagonalTauBetaStaysDiagonal) {
  resetrunstate();
  settings.diagtaubeta = 1;
  NlDims d;
  d.P = 1;
  d.Q = 2;
  d.F = 0;
  NlParams p;
  p.taupi = {1.0};
  p.taubeta = {1.0, 0.0, 0.0, 1.0};
  std::vector<double> delta = {0.1, 0.2, 0.3, 0.4};
  EXPECT_EQ(agqstep(d, p, delta), 1);
  EXPECT_EQ(p.taubeta[1], 0.0);
  EXPECT_EQ(p.taubeta[2], 0.0);
  EXPECT_DOUBLE_EQ(p.taubeta[0], 1.2);
  EXPECT_DOUBLE_EQ(p.taubeta[3], 1.4);
  resetrunstate();
}

// The report in text and HTML: heading, TauPi with its standard errors or the zero-variance
// note, the writers of the results subsystem in their order, and the fixed effects of kind 17.
// Marks where the report hands a table to the fit's observer.
class TablesProbe : public NlTables {
 public:
  void enginetaucorr(int kind, const double* t) override { std::fprintf(veq::outfile, "[taucorr %d %.2f]\n", kind, t[0]); }
  void enginenewtau(int kind, const double* t) override { std::fprintf(veq::outfile, "[newtau %d %.2f]\n", kind, t[0]); }
  void enginefixed(int kind, const double* v, const double* g) override {
    std::fprintf(veq::outfile, "[fixed %d %.3f %.3f %.2f]\n", kind, v[0], v[3], g[1]);
  }
};

TEST_F(Listing, ReportText) {
  for (int html : {0, 1}) {
    for (int singular : {0, 1}) {
      std::fclose(veq::outfile);
      veq::outfile = std::tmpfile();
      veq::htmlmode = html;
      NlDims d;
      d.P = 2;
      d.Q = 1;
      d.F = 2;
      NlParams p;
      p.taupi = {0.51234, 0.0812, 0.0812, 0.29};
      p.taubeta = {0.4};
      p.gamma = {-0.3, 0.5};
      AgqResult r;
      r.iterations = 7;
      r.converged = 1;
      r.singular = singular;
      r.sepi = {0.1, 0.05, 0.05, 0.07};
      r.sebeta = {0.12};
      r.gamcov = {0.01, 0.0, 0.0, 0.04};
      NlReportLayout layout;
      layout.pinames = {"INTRCPT1", "X"};
      layout.pinumbers = {0, 1};
      layout.l1coef = html ? "<i>&pi;</i>" : "P";
      layout.taupiname = html ? "&tau;<sub><small>&pi;</small></sub>" : "Tau(pi)";
      TablesProbe tables;
      layout.tables = &tables;
      agqreport(d, p, r, layout);
      veqtest::comparegolden(text(), std::string("veq3/golden/agq_report_") + (singular ? "singular" : "ok") +
                                          (html ? ".html" : ".txt"));
    }
  }
}

}  // namespace

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The engines' variance-covariance files: written anew, then appended to; no tau file when P = 0.
TEST(NlVcvFiles, WriteAndAppend) {
  std::remove("tauvcagq.dat");
  std::remove("gamvcagq.dat");
  const std::vector<double> taupi = {0.5, 0.1, 0.1, 0.3}, taubeta = {1.25};
  std::vector<double> taucov(16);
  for (int e = 0; e < 16; ++e) taucov[e] = 0.001 * (e % 4 + 1) * (e / 4 + 1);
  const std::vector<double> gamma = {-0.3, 0.5}, gamcov = {0.0123, 0.001, 0.001, 0.0456};
  veq3::writenlvcv("tauvcagq.dat", "gamvcagq.dat", 1, 2, 1, 2, taupi, taubeta, taucov, gamma, gamcov, 1.0);
  const std::string tau = slurp("tauvcagq.dat"), gam = slurp("gamvcagq.dat");
  veqtest::comparegolden(tau, "veq3/golden/tauvcagq.dat");
  veqtest::comparegolden(gam, "veq3/golden/gamvcagq.dat");
  veq3::writenlvcv("tauvcagq.dat", "gamvcagq.dat", 2, 2, 1, 2, taupi, taubeta, taucov, gamma, gamcov, 1.0);
  EXPECT_EQ(slurp("tauvcagq.dat"), tau + tau);
  EXPECT_EQ(slurp("gamvcagq.dat"), gam + gam);
  std::remove("tauvcl6.dat");
  veq3::writenlvcv("tauvcl6.dat", "gamvcl6.dat", 1, 0, 1, 2, {}, taubeta, {}, gamma, gamcov, 1.0);
  EXPECT_FALSE(std::ifstream("tauvcl6.dat").good());
  EXPECT_EQ(slurp("gamvcl6.dat"), gam);
  for (const char* f : {"tauvcagq.dat", "gamvcagq.dat", "gamvcl6.dat"}) std::remove(f);
}

}  // namespace

namespace {

// Ctrl-C during the iterations brings the question; 0 ends them after the current iteration and
// the report follows.
TEST(AgqInterrupt, StopAfterTheCurrentIteration) {
  resetrunstate();
  FILE* saved = veq::outfile;
  veq::outfile = std::tmpfile();
  std::string path = testing::TempDir() + "/agqanswer" + std::to_string(getpid()) + ".txt";
  FILE* fp = std::fopen(path.c_str(), "w");
  std::fputs("0\n", fp);
  std::fclose(fp);
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  std::remove(path.c_str());
  NlDims d;
  NlMemorySource src = nltest::readdata("agq_ri_bern.csv", false, false, d);
  d.kind = 1;
  NlParams p = nltest::params(d, {0.6, 1.0, -0.3, 0.5, 0.4});
  AgqCentres c = nltest::priorcentres(src, d, p);
  settings.agqpoints = 5;
  settings.agqit = 50;
  double ll = 0.0;
  AgqResult r;
  veq::stopasked = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(agq(src, d, p, c, NlReportLayout{}, &ll, &r), 1);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("Enter 0 to stop iterating, 1 to exit now"), std::string::npos);
  EXPECT_EQ(r.iterations, 1);
  EXPECT_EQ(r.reported, 1);
  EXPECT_EQ(veq::stopasked, 0);
  std::fclose(veq::outfile);
  veq::outfile = saved;
  std::signal(SIGINT, SIG_DFL);
  resetrunstate();
}

}  // namespace
