// Laplace-6 and Laplace-8 estimation of Bernoulli models against an R transcription of the same
// formulas (tools/veq2/laplace_fixtures.R): likelihood values and numDeriv gradients at a fixed point,
// optim maxima, glmer nAGQ = 25 estimates and the exact log-likelihood by integrate; then the
// damping rules, the stage protocol and the variance-covariance files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "veq2/driver/analysis.h"
#include "veq2/estimation/emiter.h"
#include "veq2/model/estimstate.h"
#include "veq2/nonlinear/laplace.h"
#include "veq2/tests/pqlfixture.h"

namespace {

using emtest::Model;
using namespace veq2;

const Model kRI{"y", {{"", true, {"", "w"}}, {"x", false, {""}}}, {"w"}};
const Model kRS{"y", {{"", true, {"", "w"}}, {"x", true, {""}}}, {"w"}};

std::map<std::string, std::vector<double>> ref(const char* name) {
  return emtest::readref(std::string(VEQ_TEST_DATA) + "/veq2/" + name + ".ref");
}

// A PQL fit of the data set (full maximum likelihood, as the Laplace runs have it), leaving the
// working data and the unit store in place. Laplace stages as set by the caller afterwards.
void pqlfit(const char* csv, const Model& m, FILE* out = nullptr) {
  pqltest::setuppql(csv, m, 1, "", out);
  settings.fullml = 1;
  settings.stopmicro = 1e-6;
  settings.stopmacro = 1e-4;
  resetlaplace();
  testing::internal::CaptureStdout();
  estimate();
  testing::internal::GetCapturedStdout();
}

// gamma and T from theta = (gamma, vech T); modes restarted at 0.1.
void settheta(const std::vector<double>& th) {
  int F = est.F, f = est.f;
  for (int k = 0; k < F; ++k) est.gamma[k] = th[k];
  for (int m = 0, p = F; m < f; ++m)
    for (int l = 0; l <= m; ++l, ++p) est.T[m + l * f] = est.T[l + m * f] = th[p];
  for (double& u : est.u) u = 0.1;
}

std::vector<double> theta() {
  std::vector<double> th(est.gamma);
  int f = est.f;
  for (int m = 0; m < f; ++m)
    for (int l = 0; l <= m; ++l) th.push_back(est.T[m + l * f]);
  return th;
}

LapEval evaluate(int order) {
  LapEval ev;
  testing::internal::CaptureStdout();
  EXPECT_EQ(lapevaluate(order, true, ',', ev), kLapOk);
  testing::internal::GetCapturedStdout();
  return ev;
}

struct Case {
  const char* name;
  Model model;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
const Case kCases[] = {{"lap_ri", kRI}, {"lap_rs", kRS}};

class LaplaceFormulas : public ::testing::TestWithParam<Case> {};

// The log-likelihoods at theta0 (the stages subtract c0: added back) and the unit scores summed,
// against numDeriv's gradient of the same likelihood with the modes re-solved.
TEST_P(LaplaceFormulas, ValueAndScoreAtAFixedPoint) {
  const Case& c = GetParam();
  pqlfit(c.name, c.model);
  auto r = ref(c.name);
  settings.stopmacro = 1e-10;
  for (int order : {6, 8}) {
    settheta(r["theta0"]);
    LapEval ev = evaluate(order);
    double L = r[order == 6 ? "L6" : "L8"][0];
    EXPECT_NEAR(ev.loglik + est.c0, L, 1e-10 * std::fabs(L)) << "order " << order;
    EXPECT_NEAR(est.c0, r["c0"][0], 1e-12 * r["c0"][0]);
    if (order == 6) {
      testing::internal::CaptureStdout();
      double Linvc = laplaceinvc();
      testing::internal::GetCapturedStdout();
      EXPECT_NEAR(Linvc + est.c0, L, 1e-10 * std::fabs(L));
    }
    const auto& g = r[order == 6 ? "grad6" : "grad8"];
    ASSERT_EQ(ev.q.size(), g.size());
    for (size_t k = 0; k < g.size(); ++k)
      EXPECT_NEAR(ev.q[k], g[k], 1e-6 * std::fabs(g[k])) << "order " << order << " element " << k;
    // H = sum s_j s_j' is symmetric and positive definite.
    int G = static_cast<int>(g.size());
    EXPECT_EQ(veq::posdefcheck(G, ev.H.data(), nullptr, G), 1);
  }
}

// The stages' final estimates are the maxima optim finds for the same likelihoods.
TEST_P(LaplaceFormulas, StagesReachTheMaximum) {
  const Case& c = GetParam();
  auto r = ref(c.name);
  for (int order : {6, 8}) {
    if (r[order == 6 ? "max6" : "max8"].empty()) continue;
    pqlfit(c.name, c.model);
    settings.stopmacro = 1e-8;
    settings.laplace6flag = order == 6;
    settings.laplace8flag = order == 8;
    settings.laplace6it = settings.laplace8it = 1000;
    testing::internal::CaptureStdout();
    laplacestages();
    testing::internal::GetCapturedStdout();
    const LapResults& res = order == 6 ? lap6res : lap8res;
    ASSERT_TRUE(res.valid);
    std::vector<double> th(res.gamma);
    int f = est.f;
    for (int m = 0; m < f; ++m)
      for (int l = 0; l <= m; ++l) th.push_back(res.T[m + l * f]);
    const auto& mx = r[order == 6 ? "max6" : "max8"];
    if (mx.empty()) continue;  // no maximum of L8 near the estimates (see the fixture script)
    ASSERT_EQ(th.size(), mx.size());
    for (size_t k = 0; k < mx.size(); ++k)
      EXPECT_NEAR(th[k], mx[k], 1e-4 * std::max(1.0, std::fabs(mx[k]))) << "order " << order << " element " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Laplace, LaplaceFormulas, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

// Random intercept: L6 and L8 near the adaptive quadrature fit and, at its estimates, nearer the
// exact log-likelihood than the first-order Laplace value of glmer.
TEST(Laplace, CloserToTheExactLikelihoodThanFirstOrder) {
  auto r = ref("lap_ri");
  pqlfit("lap_ri", kRI);
  settings.stopmacro = 1e-10;
  double exact = r["exact"][0], l1 = r["laplace1"][0];
  for (int order : {6, 8}) {
    settheta(r["agq25"]);
    double L = evaluate(order).loglik + est.c0;
    EXPECT_LT(std::fabs(L - exact), std::fabs(l1 - exact)) << "order " << order;
    EXPECT_NEAR(L, r[order == 6 ? "L6atagq" : "L8atagq"][0], 1e-9 * std::fabs(L));
    // The maxima lie within 2% of the quadrature estimates.
    const auto& mx = r[order == 6 ? "max6" : "max8"];
    for (size_t k = 0; k < mx.size(); ++k) EXPECT_NEAR(mx[k], r["agq25"][k], 0.02 * std::fabs(r["agq25"][k])) << k;
  }
}

// One laplace() call from a given damping, iteration counter and previous likelihood.
struct DampCase {
  const char* name;
  double damp0;
  int iter;
  double prevlik;  // +big: every step lowers the likelihood; -big: every step raises it
  int result;
  double damp1;    // damping after the call (< 0: unchanged -1)
  const char* marks;  // the console's '*' and '/' in order
  bool moved;      // gamma changed
  int limit;       // lapdamplimit
};
void PrintTo(const DampCase& c, std::ostream* os) { *os << c.name; }

const DampCase kDamp[] = {
    {"AcceptedUndamped", -1.0, 3, -1e300, 0, -1.0, "", true, 0},
    {"AcceptedAtPositiveDampingDividesByTen", 0.1, 3, -1e300, 0, 0.01, "/", true, 0},
    {"FirstIterationAcceptedAlthoughLDrops", -1.0, 1, 1e300, 0, -1.0, "", true, 0},
    {"SecondIterationAcceptedAlthoughLDrops", 0.1, 2, 1e300, 0, 0.01, "/", true, 0},
    {"RejectionsRaiseDampingUntilTheRelativeLimit", -1.0, 3, 1e300, 0, -2.0, "*", false, 1},
    {"DampingAboveTheAbsoluteLimitGivesUpAtOnce", 1e21, 3, -1e300, 0, 1e21, "", false, 1},
};

class LaplaceDamping : public ::testing::TestWithParam<DampCase> {};

TEST_P(LaplaceDamping, StateChanges) {
  const DampCase& c = GetParam();
  pqlfit("lap_ri", kRI);
  lapiter = c.iter;
  lapdamp = c.damp0;
  double prev = c.prevlik;
  std::vector<double> g0 = est.gamma;
  testing::internal::CaptureStdout();
  int res = laplace(0, &prev);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(res, c.result);
  EXPECT_EQ(lapdamplimit, c.limit);
  if (c.damp1 == -2.0) {
    // 0.1, 1, 10, ... until damping / max diag H exceeds 1e6: every rejection printed '*'.
    double maxdiag = 0.0;
    LapEval ev = evaluate(6);
    int G = static_cast<int>(ev.q.size());
    for (int k = 0; k < G; ++k) maxdiag = std::max(maxdiag, ev.H[k + k * G]);
    EXPECT_GT(lapdamp / maxdiag, 1e6);
    EXPECT_LE(lapdamp / 10.0 / maxdiag, 1e6);
    size_t stars = 0;
    for (char ch : out) stars += ch == '*';
    EXPECT_NEAR(std::log10(lapdamp), static_cast<double>(stars) - 2.0, 1e-9);  // -1, 0.1, 1, ...
    EXPECT_EQ(out.find('/'), std::string::npos);
  } else {
    EXPECT_DOUBLE_EQ(lapdamp, c.damp1);
    std::string marks;
    for (char ch : out)
      if (ch == '*' || ch == '/') marks += ch;
    EXPECT_EQ(marks, c.marks);
  }
  EXPECT_EQ(est.gamma != g0, c.moved);
  if (c.moved) {
    EXPECT_EQ(lapiter, c.iter + 1);
    EXPECT_EQ(out.find("The likelihood at Laplace iteration " + std::to_string(c.iter) + " is "), out.rfind("The likelihood"));
  } else {
    EXPECT_EQ(lapiter, c.iter);
  }
  lapdamp = -1.0;
}

INSTANTIATE_TEST_SUITE_P(Laplace, LaplaceDamping, ::testing::ValuesIn(kDamp),
                         [](const auto& i) { return std::string(i.param.name); });

// The listing of a run (up to the driver's final write position).
std::string listing(FILE* out) {
  std::string s = emtest::textuptowrite(out);
  std::fclose(out);
  veq::outfile = nullptr;
  return s;
}

// laplace6it 0: nothing happens; laplace8it 0: only the model fit.
TEST(LaplaceStage, ZeroIterationsKeepThePqlResults) {
  FILE* out = std::tmpfile();
  pqlfit("lap_ri", kRI, out);
  std::vector<double> g = est.gamma, T = est.T;
  settings.laplace6flag = settings.laplace8flag = 1;
  settings.laplace6it = settings.laplace8it = 0;
  testing::internal::CaptureStdout();
  laplacestages();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(est.gamma, g);
  EXPECT_EQ(est.T, T);
  EXPECT_FALSE(lap6res.valid);
  EXPECT_FALSE(lap8res.valid);
  std::string s = listing(out);
  EXPECT_EQ(s.find("Laplace-"), std::string::npos);
  size_t fit = s.rfind("Statistics for the current model");
  ASSERT_NE(fit, std::string::npos);
  EXPECT_GT(fit, s.rfind("RESULTS FOR POPULATION-AVERAGE MODEL"));
}

// Every step lowers the likelihood: the damping grows to its limit, the stage ends there, the
// final results come from an undamped pass (no step) and the listing names the limit.
TEST(LaplaceStage, DampingLimitEndsTheStageAndIsNamed) {
  FILE* out = std::tmpfile();
  pqlfit("lap_ri", kRI, out);
  settings.laplace6flag = 1;
  settings.laplace8flag = 0;
  settings.laplace6it = 50;
  lapiter = 3;
  est.loglik = 1e300;  // the likelihood the first step must beat
  std::vector<double> g = est.gamma, T = est.T;
  testing::internal::CaptureStdout();
  laplacestages();
  std::string con = testing::internal::GetCapturedStdout();
  EXPECT_GE(std::count(con.begin(), con.end(), '*'), 3);  // rejected steps, damping 0.1, 1, 10, ...
  EXPECT_EQ(con.find("The likelihood at Laplace iteration"), std::string::npos);
  EXPECT_EQ(est.gamma, g);
  EXPECT_EQ(est.T, T);
  EXPECT_EQ(lapdamp, -1.0);
  EXPECT_TRUE(lap6res.valid);
  std::string s = listing(out);
  size_t head = s.find("Laplace-6 Model\n(macro iteration 3)\n");
  size_t line = s.find("WARNING: the Laplace-6 iterations were stopped by the damping limit before convergence.");
  size_t fit = s.find("Statistics for the current model", head);
  ASSERT_NE(head, std::string::npos);
  ASSERT_NE(line, std::string::npos);
  EXPECT_LT(head, line);
  EXPECT_LT(line, fit);
}

// Modes that never settle (every change counts) fail the stage after the sweep limit: Laplace-6
// writes its failure message, which the later results do not overwrite; Laplace-8 stops with a
// console message.
TEST(LaplaceStage, ModesThatNeverSettleFailTheStage) {
  FILE* out = std::tmpfile();
  pqlfit("lap_ri", kRI, out);
  settings.laplace6flag = settings.laplace8flag = 1;
  settings.stopmacro = -1.0;
  std::vector<double> g = est.gamma;
  testing::internal::CaptureStdout();
  laplacestages();
  std::string con = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(con.begin(), con.end(), '.'), 2 * kMaxModeSweeps);
  EXPECT_NE(con.find("The modes of the units did not settle within 200 sweeps"), std::string::npos);
  EXPECT_EQ(est.gamma, g);
  EXPECT_FALSE(lap6res.valid);
  EXPECT_FALSE(lap8res.valid);
  std::string s = listing(out);
  size_t msg = s.find("Fisher scoring is unable to compute a maximum likehihood estimate within\n"
                      "the parameter space.  Unable to produce Laplace results.\n");
  ASSERT_NE(msg, std::string::npos);
  // Laplace-8 printed only its model fit, after the message.
  EXPECT_GT(s.find("Statistics for the current model", msg), msg);
  EXPECT_EQ(s.find("Laplace-8 Model"), std::string::npos);
}

// Each Laplace-8 iteration reports the likelihood of the estimates it started from.
TEST(LaplaceStage, Laplace8ReportsTheLikelihoodAtItsStart) {
  pqlfit("lap_rs", kRS);
  settings.stopmacro = 1e-10;
  settheta(ref("lap_rs")["theta0"]);
  double L0 = evaluate(8).loglik;
  std::vector<double> th0 = theta();
  lap8iter = 4;
  double lik = 0.0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(laplace8(&lik), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(lik, L0, 1e-9 * std::fabs(L0));
  EXPECT_NE(theta(), th0);
  EXPECT_EQ(lap8iter, 5);
  EXPECT_NE(out.find("The likelihood at Laplace-8 iteration 4 is "), std::string::npos);
}

// A step that makes T unacceptable: the message, gamma and T as they were, result 0.
TEST(LaplaceStage, Laplace8BadTauLeavesTheEstimates) {
  pqlfit("lap_rs", kRS);
  settings.stopmacro = 1e-10;
  // With a slope variance near 0 and a large intercept variance the scoring step overshoots.
  settheta({0.15, -0.35, 0.55, 5.0, 0.0, 0.001});
  std::vector<double> th0 = theta();
  double lik = 7.0;
  testing::internal::CaptureStdout();
  int r = laplace8(&lik);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, 0);
  EXPECT_NE(out.find("Laplace8 produced a bad tau\n"), std::string::npos);
  EXPECT_EQ(theta(), th0);
  EXPECT_EQ(lik, 7.0);
}

std::vector<double> numbers(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// tauvcl6.dat and gamvcl.dat hold T and its H^-1 block, gamma and its H^-1 block at the final
// estimates (mode 1: no damping, no step).
TEST(LaplaceStage, VcvFilesHoldTheBlocksOfTheInverseInformation) {
  pqlfit("lap_rs", kRS);
  settings.stopmacro = 1e-10;
  settheta(ref("lap_rs")["theta0"]);
  double lik = -100.0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(laplace(1, &lik), 0);
  testing::internal::GetCapturedStdout();
  LapEval ev = evaluate(6);
  int F = est.F, f = est.f, H = f * (f + 1) / 2, G = F + H;
  std::vector<double> inv(G * G), work(G * (G + 1) / 2 + 3);
  ASSERT_EQ(veq::syminvdet(G, ev.H.data(), inv.data(), work.data(), G, G), 0);
  auto dir = std::filesystem::temp_directory_path() / ("lapvcv" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string tau = (dir / "tauvcl6.dat").string(), gam = (dir / "gamvcl.dat").string();
  writelapvcv(lap6res, tau.c_str(), gam.c_str(), "w");
  std::vector<double> t = numbers(tau), g = numbers(gam);
  ASSERT_EQ(t.size(), static_cast<size_t>(f * f + H * H));
  ASSERT_EQ(g.size(), static_cast<size_t>(F + F * F));
  for (int a = 0; a < f * f; ++a) EXPECT_NEAR(t[a], est.T[a], 1e-7);
  for (int a = 0; a < H; ++a)
    for (int b = 0; b < H; ++b) EXPECT_NEAR(t[f * f + a * H + b], inv[F + a + (F + b) * G], 1e-7) << a << "," << b;
  for (int a = 0; a < F; ++a) EXPECT_NEAR(g[a], est.gamma[a], 1e-7);
  for (int a = 0; a < F; ++a)
    for (int b = 0; b < F; ++b)
      EXPECT_NEAR(g[F + a * F + b], inv[a + b * G], 1e-7 * std::fabs(inv[a + b * G])) << a << "," << b;
  // "a+" appends a second copy.
  writelapvcv(lap6res, tau.c_str(), gam.c_str(), "a+");
  EXPECT_EQ(numbers(tau).size(), 2 * t.size());
  std::filesystem::remove_all(dir);
}

// Ctrl-C during the stage: 0 ends the Laplace iterations (later stages do not iterate) and the
// listing says so; 1 ends the run with code 0.
TEST(LaplaceStage, CtrlCAnswers) {
  std::string path = testing::TempDir() + "/lapanswers" + std::to_string(getpid()) + ".txt";
  veq::onkbstop = [] {
    settings.laplace6it = 0;
    settings.laplace8it = 0;
  };
  for (const char* answer : {"0\n", "1\n"}) {
    FILE* out = std::tmpfile();
    pqlfit("lap_ri", kRI, out);
    settings.laplace6flag = settings.laplace8flag = 1;
    settings.laplace6it = settings.laplace8it = 50;
    FILE* fp = std::fopen(path.c_str(), "w");
    std::fputs(answer, fp);
    std::fclose(fp);
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
    veq::stopasked = 1;
    testing::internal::CaptureStdout();
    int code = veqtest::fatalcode([] { laplacestages(); });
    std::string con = testing::internal::GetCapturedStdout();
    EXPECT_NE(con.find("Enter 0 to stop iterating, 1 to exit now"), std::string::npos);
    if (answer[0] == '1') {
      EXPECT_EQ(code, 0);
      std::fclose(out);
      veq::outfile = nullptr;
      continue;
    }
    EXPECT_EQ(code, -1);
    EXPECT_EQ(lapiter, 2);  // one Laplace-6 iteration
    EXPECT_FALSE(lap8res.valid);
    std::string s = listing(out);
    EXPECT_NE(s.find("Iterations terminated prematurely from the keyboard."), std::string::npos);
  }
  veq::onkbstop = nullptr;
  veq::stopasked = 0;  // answer 1 left the run before the flag was lowered
  veq::installhandlers();
  std::signal(SIGINT, SIG_DFL);
  std::remove(path.c_str());
}

}  // namespace

namespace {

// A printed nan or inf (as printf writes them), not a word that contains the letters.
bool hasnonfinite(const std::string& s) {
  static const std::regex re("(^|[^A-Za-z])-?(nan|NAN|inf|INF)([^A-Za-z]|$)");
  return std::regex_search(s, re);
}

}  // namespace

// Small units with a large tau: the Laplace-8 correction leaves its range after a few steps. The
// stages end on finite estimates and the listing never shows nan or inf.
TEST(LaplaceStage, SmallUnitsEndOnFiniteResults) {
  FILE* out = std::tmpfile();
  pqlfit("lap_small", kRI, out);
  settings.laplace6flag = settings.laplace8flag = 1;
  settings.laplace6it = 60;
  settings.laplace8it = 60;
  testing::internal::CaptureStdout();
  laplacestages();
  std::string con = testing::internal::GetCapturedStdout();
  for (double x : est.gamma) EXPECT_TRUE(std::isfinite(x));
  for (double x : est.T) EXPECT_TRUE(std::isfinite(x));
  if (lap8res.valid) {
    EXPECT_TRUE(std::isfinite(lap8res.lik));
  }
  EXPECT_FALSE(hasnonfinite(con)) << con;
  std::string s = listing(out);
  EXPECT_FALSE(hasnonfinite(s)) << s;
}
