// The NOKT2 fits against maximum-likelihood fits of nlme on one small three-level data set with
// missing occasions (tests/data/nokt2/fit.csv, oracle values in fit.ref; both made by
// tools/nokt2/fitfixtures.R): the unrestricted model (a free covariance over the occasions of a
// person, a random intercept and time slope over groups) with every kind of Fisher step, the
// structured models (random intercept and slope over persons and over groups), and the Fisher
// information and score against finite differences of the log-likelihood.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "nokt2/estimation/engine.h"
#include "nokt2/estimation/estimate.h"
#include "nokt2/model/estimstate.h"
#include "tests/support/occasionstore.h"

namespace {

using nokt2::est;

constexpr int kT = 4;

std::map<std::string, double> readref() {
  std::ifstream in(VEQ_TEST_DATA "/nokt2/fit.ref");
  std::map<std::string, double> ref;
  std::string name;
  double v = 0.0;
  while (in >> name >> v) ref[name] = v;
  return ref;
}

// The data: level-1 slots 1 TIME, 2 Y; level-2 slot 1 W; level-3 slot 1 G; occasions 0..3 with
// TIME = occasion. Model: Y = pi0 + pi1 TIME; pi0 = b00 + b01 W + r0; pi1 = b10 + r1;
// b00 = g000 + g001 G + u00; b01 = g010; b10 = g100 + u10.
void loaddata(nokt2::FitModel& m, nokt2::UnitStore& u, int maxgroups) {
  std::ifstream in(VEQ_TEST_DATA "/nokt2/fit.csv");
  std::string line;
  std::getline(in, line);
  int lastperson = -1, lastgroup = -1;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    double group, person, occ, time, w, g, y;
    char c;
    ss >> group >> c >> person >> c >> occ >> c >> time >> c >> w >> c >> g >> c >> y;
    if (static_cast<int>(group) != lastgroup) {
      if (static_cast<int>(u.level3values.size()) == maxgroups) break;
      lastgroup = static_cast<int>(group);
      u.level3values.push_back(g);
    }
    if (static_cast<int>(person) != lastperson) {
      lastperson = static_cast<int>(person);
      u.nrec.push_back(0);
      u.groupof.push_back(static_cast<long>(u.level3values.size()) - 1);
      u.level2values.push_back(w);
    }
    ++u.nrec.back();
    for (int t = 0; t < kT; ++t) u.indicvalues.push_back(t == static_cast<int>(occ) ? 1.0 : 0.0);
    u.level1values.insert(u.level1values.end(), {time, y});
  }
  u.npersons = static_cast<long>(u.nrec.size());
  u.ngroups = static_cast<long>(u.level3values.size());
  u.unitmeans.assign(static_cast<size_t>(u.npersons) * 2, 0.0);
  m.ntime = kT;
  m.nvar1 = 2;
  m.nvar2 = 1;
  m.nvar3 = 1;
  m.occasionnames = {"OCC1", "OCC2", "OCC3", "OCC4"};
  m.level1names = {"INTRCPT1", "TIME", "Y"};
  m.level2names = {"INTRCPT2", "W"};
  m.level3names = {"INTRCPT3", "G"};
  m.occasionflags = {1, 1, 0};
  for (int t = 0; t < kT; ++t) m.occasionvalues.insert(m.occasionvalues.end(), {1.0, double(t), 0.0});
  m.level1means = {0.0, 0.0};
  m.level2means = {0.0};
  m.level3means = {0.0};
  m.level2centring = {0, 0};
  m.level3centring = {0, 0};
  m.outcome = 2;
  m.coefs = {{0, 0, true, {{0, true, {0, 1}}, {1, false, {0}}}}, {1, 0, true, {{0, true, {0}}}}};
  m.numit = 3000;
  m.continuepolicy = 0;
  m.stopval = 1e-10;
  m.fulloutput = 0;
}

struct Fit {
  nokt2::FitModel m;
  nokt2::UnitStore u;
  explicit Fit(int maxgroups = 1000) { loaddata(m, u, maxgroups); }
  void run() {
    veq::outfile = nullptr;
    testing::internal::CaptureStdout();
    nokt2::FitObserver quiet;
    nokt2::estimate(m, u, quiet);
    console = testing::internal::GetCapturedStdout();
  }
  std::string console;
};

double rel(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

TEST(Nokt2Unrestricted, MatchesLmeWithFreeCovarianceForEveryFisherType) {
  const auto ref = readref();
  for (int type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    Fit f;
    f.m.fishertype = type;
    f.run();
    ASSERT_EQ(est.N1, static_cast<long>(ref.at("unr.N1")));
    EXPECT_LT(std::fabs(est.loglik - ref.at("unr.loglik")), 1e-6) << est.loglik << " after " << est.iterations;
    for (int k = 0; k < 4; ++k) EXPECT_LT(rel(est.Gammas[k], ref.at("unr.gamma" + std::to_string(k))), 1e-4) << k;
    for (int i = 0; i < kT; ++i)
      for (int k = 0; k < kT; ++k)
        EXPECT_LT(std::fabs(est.OccasionCov[i + k * kT] - ref.at("unr.delta" + std::to_string(i) + std::to_string(k))), 1e-4)
            << i << "," << k;
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 2; ++k)
        EXPECT_LT(std::fabs(est.TauBeta[i + k * 2] - ref.at("unr.taubeta" + std::to_string(i) + std::to_string(k))), 1e-4)
            << i << "," << k;
    ASSERT_EQ(est.ModelFitList.size(), 1u);
    EXPECT_EQ(est.ModelFitList[0].nparams, 4 + 10 + 3);
  }
}


// The parameters of the current model in their Fisher order: Delta (or TauPi), then tau(beta),
// then the level-1 parameters of a structured model.
struct Theta {
  int structure = 0;
  std::vector<double> get() const {
    if (structure == 0) {
      std::vector<double> v;
      for (int i = 0; i < est.ntime; ++i)
        for (int k = i; k < est.ntime; ++k) v.push_back(est.OccasionCov[k + i * est.ntime]);
      for (int i = 0; i < est.q; ++i)
        for (int k = i; k < est.q; ++k) v.push_back(est.TauBeta[k + i * est.q]);
      return v;
    }
    std::vector<double> v;
    const int O = est.nrandom;
    for (int i = 0; i < O; ++i)
      for (int k = i; k < O; ++k) v.push_back(est.TauPi[k + i * O]);
    for (int i = 0; i < est.q; ++i)
      for (int k = i; k < est.q; ++k) v.push_back(est.TauBeta[k + i * est.q]);
    if (structure == 1) v.push_back(est.Sigma2);
    if (structure == 2) v.insert(v.end(), est.sigma2t.begin(), est.sigma2t.end());
    if (structure == 3) v.insert(v.end(), est.alpha.begin(), est.alpha.end());
    if (structure == 4) v.insert(v.end(), {est.Sigma2, est.rho});
    return v;
  }
  void set(const std::vector<double>& v) const {
    size_t x = 0;
    auto fill = [&](std::vector<double>& m, int n) {
      for (int i = 0; i < n; ++i)
        for (int k = i; k < n; ++k) m[k + i * n] = m[i + k * n] = v[x++];
    };
    if (structure == 0) {
      fill(est.OccasionCov, est.ntime);
      fill(est.TauBeta, est.q);
      return;
    }
    fill(est.TauPi, est.nrandom);
    fill(est.TauBeta, est.q);
    if (structure == 1) est.Sigma2 = v[x++];
    if (structure == 2)
      for (double& s : est.sigma2t) s = v[x++];
    if (structure == 3) {
      for (double& a : est.alpha) a = v[x++];
      for (int t = 0; t < est.ntime; ++t) {
        double a = est.alpha[0];
        for (int c = 0; c < est.ntimevars; ++c) a += est.alpha[c + 1] * est.loglincov[c + t * est.ntimevars];
        est.sigma2t[t] = std::exp(a);
      }
    }
    if (structure == 4) {
      est.Sigma2 = v[x++];
      est.rho = v[x++];
    }
    nokt2::builddelta(structure);
  }
};

// The expected log-likelihood at theta of data whose covariance is that of theta0, from the
// groups' whole covariance matrices V_k = diag(A_j Delta A_j') + Z_k tau(beta) Z_k':
// -0.5 sum_k (ln |V_k(theta)| + tr(V_k(theta)^-1 V_k(theta0))). Its Hessian at theta0 is minus
// the expected information.
struct ExpectedLoglik {
  const nokt2::UnitStore& u;
  std::vector<std::vector<double>> V0;
  std::vector<double> groupcov(long k) const {
    const int T = est.ntime, q = est.q;
    std::vector<long> persons;
    int n = 0;
    for (long p = u.groupstart[k]; p < u.groupstart[k + 1]; ++p) {
      persons.push_back(u.order[p]);
      n += u.nrec[u.order[p]];
    }
    std::vector<double> V(static_cast<size_t>(n) * n, 0.0);
    std::vector<double> Z;  // n x q, row by row
    int at = 0;
    for (long j : persons) {
      const int nj = u.nrec[j];
      const double* A = &u.indicators[static_cast<size_t>(j) * T * T];
      for (int a = 0; a < nj; ++a)
        for (int b = 0; b < nj; ++b) {
          double s = 0.0;
          for (int t = 0; t < T; ++t)
            for (int tp = 0; tp < T; ++tp) s += A[t + a * T] * est.OccasionCov[t + tp * T] * A[tp + b * T];
          V[(at + a) + (at + b) * n] = s;
        }
      for (int a = 0; a < nj; ++a)
        for (int s = 0; s < q; ++s) Z.push_back(u.zdesign[static_cast<size_t>(j) * q * T + s + a * q]);
      at += nj;
    }
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b)
        for (int s = 0; s < q; ++s)
          for (int s2 = 0; s2 < q; ++s2) V[a + b * n] += Z[a * q + s] * est.TauBeta[s + s2 * q] * Z[b * q + s2];
    return V;
  }
  explicit ExpectedLoglik(const nokt2::UnitStore& units) : u(units) {
    for (long k = 0; k < est.N3; ++k) V0.push_back(groupcov(k));
  }
  double operator()() const {
    double f = 0.0;
    for (long k = 0; k < est.N3; ++k) {
      const std::vector<double> V = groupcov(k);
      const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(V.size()))));
      std::vector<double> Vi(V.size());
      double ld = 0.0;
      EXPECT_TRUE(veq::invsym(n, V.data(), Vi.data(), &ld));
      double tr = 0.0;
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) tr += Vi[a + b * n] * V0[k][b + a * n];
      f += -0.5 * (ld + tr);
    }
    return f;
  }
};

// Score and information of the model that est describes, against central differences: the score
// against the gradient of the engine's log-likelihood at fixed gammas, the information against
// minus the Hessian of the expected log-likelihood.
void checkderivatives(const nokt2::FitModel& m, const nokt2::UnitStore& u, int structure, bool hessian) {
  const Theta th{structure};
  const std::vector<double> theta0 = th.get();
  const int K = est.K;
  ASSERT_EQ(static_cast<int>(theta0.size()), K);
  const std::vector<double> gammas = est.Gammas;
  ASSERT_EQ(nokt2::fisherscore2(m, u, 1), 1);
  const std::vector<double> score = est.scorevec, info = est.infomat;
  const double L = est.loglik;
  est.Gammas = gammas;
  EXPECT_NEAR(nokt2::loglikat(u), L, 1e-9);
  const double h = 1e-5;
  for (int k = 0; k < K; ++k) {
    std::vector<double> v = theta0;
    v[k] += h;
    th.set(v);
    const double up = nokt2::loglikat(u);
    v[k] -= 2 * h;
    th.set(v);
    const double down = nokt2::loglikat(u);
    EXPECT_NEAR(score[k], (up - down) / (2 * h), 1e-5 * std::max(1.0, std::fabs(score[k]))) << "score " << k;
  }
  th.set(theta0);
  if (!hessian) return;
  const ExpectedLoglik f(u);
  for (int a = 0; a < K; ++a)
    for (int b = 0; b <= a; ++b) {
      // Central second differences at steps 2h and h, combined so that their h^2 errors cancel.
      auto second = [&](double hh) {
        auto at = [&](double sa, double sb) {
          std::vector<double> v = theta0;
          v[a] += sa * hh;
          v[b] += sb * hh;
          th.set(v);
          return f();
        };
        return (at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4 * hh * hh);
      };
      const double hess = (4 * second(1e-3) - second(2e-3)) / 3;
      EXPECT_NEAR(info[a + b * K], -hess, 1e-5 * std::max(1.0, std::fabs(hess))) << "info " << a << "," << b;
    }
  th.set(theta0);
}

// The start-up of a fit and the Fisher arrays of the unrestricted model at its starting values.
void startunrestricted(Fit& f) {
  veq::outfile = nullptr;
  testing::internal::CaptureStdout();
  nokt2::resetestimation();
  nokt2::startup(f.m, f.u);
  testing::internal::GetCapturedStdout();
  const int T = est.ntime, q = est.q;
  est.K = T * (T + 1) / 2 + q * (q + 1) / 2;
  est.derivmat.assign(static_cast<size_t>(T) * T * est.K, 0.0);
  est.tauderiv.assign(static_cast<size_t>(q) * q * est.K, 0.0);
  nokt2::covbasis(T, est.derivmat.data(), est.K, 0);
  nokt2::covbasis(q, est.tauderiv.data(), est.K, T * (T + 1) / 2);
}

TEST(Nokt2Fisher, OuterProductKindHasTheSameScoreAndNeedsMoreGroupsThanParameters) {
  for (int groups : {40, 12}) {
    SCOPED_TRACE(groups);
    Fit f(groups);
    startunrestricted(f);
    const std::vector<double> gammas = est.Gammas;
    ASSERT_EQ(nokt2::fisherscore2(f.m, f.u, 1), 1);
    const std::vector<double> score = est.scorevec;
    est.Gammas = gammas;
    const double L = est.loglik;
    if (groups < est.K) {
      // A sum of fewer outer products than parameters is singular: refused, nothing changed.
      EXPECT_EQ(nokt2::fisherscore(f.m, f.u), 0);
      EXPECT_EQ(est.Gammas, gammas);
      EXPECT_EQ(est.loglik, L);
      continue;
    }
    ASSERT_EQ(nokt2::fisherscore(f.m, f.u), 1);
    for (int k = 0; k < est.K; ++k) EXPECT_NEAR(est.scorevec[k], score[k], 1e-9 * std::max(1.0, std::fabs(score[k]))) << k;
  }
}

TEST(Nokt2Fisher, ScoreAndInformationMatchFiniteDifferences) {
  Fit f(6);
  startunrestricted(f);
  const int q = est.q;
  {
    SCOPED_TRACE("unrestricted");
    checkderivatives(f.m, f.u, 0, true);
  }
  // Mode 0 gives the information alone: gammas, log-likelihood and residuals stay.
  const std::vector<double> gammas = est.Gammas, resid = est.residuals;
  const double L = est.loglik;
  ASSERT_EQ(nokt2::fisherscore2(f.m, f.u, 0), 1);
  EXPECT_EQ(est.Gammas, gammas);
  EXPECT_EQ(est.residuals, resid);
  EXPECT_EQ(est.loglik, L);
  // The structured models at their starting values (AUTOREG away from rho = 0).
  for (int s : {1, 2, 3, 4}) {
    SCOPED_TRACE(s);
    est.Gammas = gammas;
    f.m.timevars = {1};
    est.ntimevars = 1;
    est.loglincov = {0.0, 1.0, 2.0, 3.0};
    if (s != 1) nokt2::structuredsetup(1);
    nokt2::structuredsetup(s);
    if (s == 3) {
      est.alpha[1] = 0.1;
      Theta{3}.set(Theta{3}.get());
    }
    if (s == 4) {
      est.rho = 0.3;
      nokt2::builddelta(4);
    }
    nokt2::covderivs(s, est.nrandom * (est.nrandom + 1) / 2 + q * (q + 1) / 2);
    // The information of the homogeneous and heterogeneous models has the unrestricted model's
    // linear derivatives: its Hessian check is left to the two with curved ones.
    checkderivatives(f.m, f.u, s, s >= 3);
  }
}

TEST(Nokt2Structured, MatchesLmeForEveryLevel1Structure) {
  const auto ref = readref();
  const struct {
    int structure;
    const char* tag;
    const char* homotag;
    bool timerandom;     // the time slope random over persons
    bool unrestricted;   // the unrestricted model fitted first
    int fishertype;
  } cases[] = {
      {1, "homo", "homo", true, true, 2},
      {2, "het", "homo", true, false, 2},
      {3, "loglin", "homo", true, false, 2},
      {4, "ar1", "ar1homo", false, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    Fit f;
    f.m.covstructure = c.structure;
    f.m.unrestricted = c.unrestricted;
    f.m.fishertype = c.fishertype;
    f.m.coefs[1].random = c.timerandom;
    if (c.structure == 3) f.m.timevars = {1};
    f.run();
    const size_t models = (c.unrestricted ? 1u : 0u) + (c.structure == 1 ? 1u : 2u);
    ASSERT_EQ(est.ModelFitList.size(), models);
    const double homoL = -0.5 * est.ModelFitList[c.unrestricted ? 1 : 0].deviance;
    EXPECT_NEAR(homoL, ref.at(std::string(c.homotag) + ".loglik"), 1e-6);
    EXPECT_NEAR(est.loglik, ref.at(std::string(c.tag) + ".loglik"), 1e-6) << "after " << est.iterations;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(est.Gammas[k], ref.at(std::string(c.tag) + ".gamma" + std::to_string(k)), 1e-4) << k;
    EXPECT_NEAR(est.TauBeta[0], ref.at(std::string(c.tag) + ".taubeta00"), 1e-4);
    EXPECT_NEAR(est.TauBeta[1], ref.at(std::string(c.tag) + ".taubeta10"), 1e-4);
    EXPECT_NEAR(est.TauBeta[3], ref.at(std::string(c.tag) + ".taubeta11"), 1e-4);
    if (c.structure == 4) EXPECT_NEAR(est.rho, ref.at("ar1.rho"), 1e-4);
    const int O = c.timerandom ? 2 : 1;
    const int nl1 = c.structure == 1 ? 1 : c.structure == 2 ? 4 : 2;
    EXPECT_EQ(est.ModelFitList.back().nparams, 4 + O * (O + 1) / 2 + 3 + nl1);
  }
}

TEST(Nokt2Estimate, ModelsThatCannotBeFittedEndTheRun) {
  const struct {
    const char* what;
    void (*change)(nokt2::FitModel&);
    int code;
    const char* listing;
  } cases[] = {
      {"no random beta",
       [](nokt2::FitModel& m) {
         for (auto& c : m.coefs)
           for (auto& t : c.terms) t.random = false;
       },
       veq::kExitMessage, "You cannot run a model with no random beta effects!"},
      {"structured without a random pi",
       [](nokt2::FitModel& m) {
         m.covstructure = nokt2::kHomogeneous;
         for (auto& c : m.coefs) c.random = false;
       },
       veq::kExitMessage, "You cannot run a model with no random pi effects!"},
      {"unrestricted model suppressed", [](nokt2::FitModel& m) { m.unrestricted = false; }, veq::kExitMessage, ""},
      {"collinear fixed effects", [](nokt2::FitModel& m) { m.coefs[0].terms[0].level3 = {0, 1, 1}; }, 11, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fit f;
    c.change(f.m);
    std::FILE* listing = std::tmpfile();
    ASSERT_NE(listing, nullptr);
    veq::outfile = listing;
    testing::internal::CaptureStdout();
    int code = -1;
    try {
      nokt2::FitObserver quiet;
      nokt2::estimate(f.m, f.u, quiet);
    } catch (const veq::FatalExit& e) {
      code = e.code;
    }
    testing::internal::GetCapturedStdout();
    veq::outfile = nullptr;
    std::rewind(listing);
    std::string text;
    for (int ch; (ch = std::fgetc(listing)) != EOF;) text += static_cast<char>(ch);
    std::fclose(listing);
    EXPECT_EQ(code, c.code);
    EXPECT_NE(text.find(c.listing), std::string::npos) << text;
  }
}

// The occasion values of Z are means over the persons measured at every occasion: a structured
// model needs two such persons and is refused before anything is fitted without them; the
// unrestricted model does without.
TEST(Nokt2Estimate, StructuredModelsNeedTwoCompletePersons) {
  const struct {
    const char* name;
    int keep;       // persons left with all four records
    int structure;  // CovStructure
    const char* refusal;  // the console's first line ("" the fit runs)
  } cases[] = {
      {"homogeneous, none complete", 0, 1, "No person is measured at all 4 occasions."},
      {"autoregressive, one complete", 1, 4, "Only 1 person is measured at all 4 occasions."},
      {"homogeneous, two complete", 2, 1, ""},
      {"unrestricted, none complete", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fit f;
    occtest::keepcomplete(f.u, kT, 2, c.keep);
    f.m.covstructure = c.structure;
    try {
      f.run();
      EXPECT_STREQ(c.refusal, "") << "fitted";
      EXPECT_EQ(est.ModelFitList.size(), c.structure == 0 ? 1u : 2u);
    } catch (const veq::FatalExit& e) {
      const std::string console = testing::internal::GetCapturedStdout();
      ASSERT_STRNE(c.refusal, "") << e.code << " " << e.text << console;
      EXPECT_EQ(e.code, veq::kExitMessage);
      EXPECT_EQ(console.find(std::string(c.refusal) + " The structured models take the values of\n"), 0u) << console;
      EXPECT_TRUE(est.ModelFitList.empty());
    }
  }
}

// Persons measured at the first two occasions only or at the last two only: the covariances of
// Delta across the two pairs are not counted among the parameters, and their standard errors
// (9999.9999) leave those of the others computable.
TEST(Nokt2Unrestricted, CovariancesOfOccasionsNeverMeasuredTogetherAreNotEstimated) {
  Fit f;
  occtest::keeprecords(f.u, kT, 2, [](long j, int t) { return (j % 2 == 0) == (t < 2); });
  f.run();
  ASSERT_EQ(est.ModelFitList.size(), 1u);
  EXPECT_EQ(est.ModelFitList[0].nparams, 4 + 10 - 4 + 3);
  // Elements of Delta through the upper triangle row by row: (0,0) (0,1) (0,2) (0,3) (1,1) (1,2)
  // (1,3) (2,2) (2,3) (3,3), then those of tau(beta).
  ASSERT_EQ(est.phise.size(), 13u);
  for (int k : {2, 3, 5, 6}) EXPECT_EQ(est.phise[k], 9999.9999) << k;
  for (int k : {0, 1, 4, 7, 8, 9}) EXPECT_LT(est.phise[k], 10.0) << k;
}

// An occasion without any record is refused before the unrestricted fit, naming it.
TEST(Nokt2Estimate, OccasionWithoutRecordsIsRefused) {
  Fit f;
  occtest::keeprecords(f.u, kT, 2, [](long, int t) { return t != 3; });
  for (size_t r = 0; r < f.u.indicvalues.size(); r += kT)
    if (f.u.indicvalues[r + 3] != 0.0) std::swap(f.u.indicvalues[r + 2], f.u.indicvalues[r + 3]);
  try {
    f.run();
    ADD_FAILURE() << "fitted";
  } catch (const veq::FatalExit& e) {
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.code, veq::kExitMessage);
    EXPECT_EQ(console.find("No record was taken at occasion 4 (OCC4): its indicator is 0 in every record.\n"), 0u) << console;
    EXPECT_TRUE(est.ModelFitList.empty());
  }
}

TEST(Nokt2Estimate, GroupWithoutStartingValuesIsLeftOutOfThemAndStillFitted) {
  // One more group with a single person seen once: its Z'Z (intercept and time) is singular.
  Fit f;
  f.u.level3values.push_back(0.5);
  ++f.u.ngroups;
  f.u.groupof.push_back(f.u.ngroups - 1);
  f.u.nrec.push_back(1);
  f.u.level2values.push_back(0.1);
  f.u.unitmeans.insert(f.u.unitmeans.end(), {0.0, 0.0});
  f.u.indicvalues.insert(f.u.indicvalues.end(), {0.0, 0.0, 1.0, 0.0});
  f.u.level1values.insert(f.u.level1values.end(), {2.0, 12.5});
  ++f.u.npersons;
  f.m.covstructure = nokt2::kHomogeneous;
  f.m.unrestricted = false;
  f.run();
  const long last = f.u.npersons - 1;
  EXPECT_EQ(est.residuals[static_cast<size_t>(last) * kT], nokt2::kMissingResid);
  EXPECT_EQ(est.N3, 41);
  EXPECT_EQ(est.converged, 1);
  EXPECT_TRUE(std::isfinite(est.loglik));
}

// The report hooks in the order a fit calls them, repeated calls of one hook counted once; the
// final results of every model carry the standard errors of its parameters.
std::vector<std::string> calls;
void note(const std::string& c) {
  if (calls.empty() || calls.back() != c) calls.push_back(c);
}

// An observer that notes the events of a fit.
struct Recorder : nokt2::FitObserver {
  void modelsummary(const nokt2::FitModel&, int s) override { note("summary" + std::to_string(s)); }
  void newtau(const nokt2::FitModel&, bool zero, bool, const double*) override { note(zero ? "delta0" : "delta"); }
  void newtaubeta(const nokt2::FitModel&, bool zero, const double*, const char*) override {
    note(zero ? "taubeta0" : "taubeta");
  }
  void iterresults(const nokt2::FitModel& m, int it, int s) override {
    note("iter" + std::to_string(s));
    if (nokt2::resultsblockdue(it, est.numit, est.converged, m.debuglevel))
      note("final" + std::to_string(s) + ":" + std::to_string(est.phise.size()) + "/" + std::to_string(est.K));
  }
  void fixedeffects(const nokt2::FitModel&) override { note("fixed"); }
  void modelfit(const nokt2::FitModel&, int n, double) override { note("fit" + std::to_string(n)); }
  void glht(const nokt2::FitModel&) override { note("glht"); }
};

TEST(Nokt2Estimate, ReportsEveryModelThroughItsObserverInOrder) {
  Fit f;
  f.m.covstructure = nokt2::kHeterogeneous;
  f.m.graphname = "graph.gr2";
  f.m.contrasts = {{0, 1, 0, 0}};
  Recorder r;
  calls.clear();
  veq::outfile = nullptr;
  testing::internal::CaptureStdout();
  const nokt2::FitResults res = nokt2::estimate(f.m, f.u, r);
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> expected = {
      "summary0", "delta0", "taubeta0", "iter0", "final0:13/13", "fixed", "fit17", "glht",
      "summary1", "iter1", "final1:7/7", "fixed", "fit11", "glht",
      "summary2", "iter2", "final2:10/10", "fixed", "fit14", "glht"};
  EXPECT_EQ(calls, expected);
  // The graph file and the comparison of the fits are the driver's, from the record and the units.
  EXPECT_TRUE(res.structured);
  ASSERT_EQ(res.fits.size(), 3u);
  EXPECT_EQ(res.fits[0].structure, nokt2::kUnrestricted);
  EXPECT_EQ(res.fits[2].structure, nokt2::kHeterogeneous);
  EXPECT_EQ(f.u.graphlevel1.size(), 551u);
  EXPECT_EQ(f.u.graphlevel2.size(), 166u);
}

}  // namespace

// A scoring pass that fails at the estimates a step reached (made impossible here from the
// observer after the second iteration of the homogeneous model) leaves that model reported at
// the estimates of the pass before, its deviance marked, and the run goes on to the next model.
struct Spoiler : Recorder {
  double Lgood = 0.0;
  int lastiteration = 0;
  void iterresults(const nokt2::FitModel& m, int it, int s) override {
    Recorder::iterresults(m, it, s);
    if (s != nokt2::kHomogeneous) return;
    lastiteration = it;
    if (it == 2) {
      Lgood = est.loglik;
      est.TauBeta[0] = std::nan("");
    }
  }
};

TEST(Nokt2Estimate, FailedPassReportsTheModelAtItsLastEstimates) {
  // The homogeneous model stopped by the limit after one iteration: its results are those of the
  // estimates its step reached, at which the spoiled run's third pass is the one before.
  double stopped = 0.0;
  {
    Fit f;
    f.m.unrestricted = false;
    f.m.covstructure = nokt2::kHomogeneous;
    f.m.numit = 1;
    nokt2::FitObserver quiet;
    testing::internal::CaptureStdout();
    const nokt2::FitResults res = nokt2::estimate(f.m, f.u, quiet);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(res.fits.size(), 1u);
    stopped = res.fits[0].deviance;
  }
  Fit f;
  f.m.unrestricted = false;
  f.m.covstructure = nokt2::kHeterogeneous;
  Spoiler r;
  calls.clear();
  veq::outfile = nullptr;
  testing::internal::CaptureStdout();
  nokt2::FitResults res;
  EXPECT_NO_THROW(res = nokt2::estimate(f.m, f.u, r));
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("Invalid info, score, or likelihood"), std::string::npos) << console;
  EXPECT_EQ(r.lastiteration, 3);
  ASSERT_EQ(res.fits.size(), 2u);
  EXPECT_EQ(res.fits[0].flaw, veq::kFitScoringFailed);
  EXPECT_NEAR(res.fits[0].deviance, stopped, 1e-9 * stopped);
  EXPECT_EQ(res.fits[1].structure, nokt2::kHeterogeneous);
  const std::vector<std::string> homo = {"summary1", "iter1", "final1:7/7", "fixed", "fit11", "summary2"};
  EXPECT_NE(std::search(calls.begin(), calls.end(), homo.begin(), homo.end()), calls.end())
      << ::testing::PrintToString(calls);
}

// The last scoring pass, at the estimates the last step reached, fails after the iterations have
// ended (here a stop asked during the second iteration of the homogeneous model, whose answer
// leaves those estimates unusable): the model is reported at the estimates of its last pass, with
// their own tau(beta), its deviance marked, as a model whose pass fails during the iterations.
struct StopSpoiler : Recorder {
  bool finitetaubeta = false;
  void iterresults(const nokt2::FitModel& m, int it, int s) override {
    Recorder::iterresults(m, it, s);
    if (s == nokt2::kHomogeneous && it == 1) veq::stopasked = 1;
  }
  void fixedeffects(const nokt2::FitModel& m) override {
    Recorder::fixedeffects(m);
    finitetaubeta = std::all_of(est.TauBeta.begin(), est.TauBeta.end(), [](double v) { return std::isfinite(v); });
  }
};

TEST(Nokt2Estimate, FailedLastPassAfterTheIterationsReportsTheModelAtItsLastEstimates) {
  double stopped = 0.0;
  {
    Fit f;
    f.m.unrestricted = false;
    f.m.covstructure = nokt2::kHomogeneous;
    f.m.numit = 1;
    nokt2::FitObserver quiet;
    testing::internal::CaptureStdout();
    const nokt2::FitResults res = nokt2::estimate(f.m, f.u, quiet);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(res.fits.size(), 1u);
    stopped = res.fits[0].deviance;
  }
  Fit f;
  f.m.unrestricted = false;
  f.m.covstructure = nokt2::kHomogeneous;
  StopSpoiler r;
  calls.clear();
  veq::outfile = nullptr;
  FILE* saved = stdin;
  stdin = std::tmpfile();
  std::fputs("0\n", stdin);
  std::rewind(stdin);
  veq::onkbstop = [] { est.TauBeta[0] = std::nan(""); };
  testing::internal::CaptureStdout();
  nokt2::FitResults res;
  EXPECT_NO_THROW(res = nokt2::estimate(f.m, f.u, r));
  const std::string console = testing::internal::GetCapturedStdout();
  veq::onkbstop = nullptr;
  std::fclose(stdin);
  stdin = saved;
  EXPECT_NE(console.find("Invalid info, score, or likelihood"), std::string::npos) << console;
  ASSERT_EQ(res.fits.size(), 1u);
  EXPECT_EQ(res.fits[0].flaw, veq::kFitScoringFailed);
  EXPECT_NEAR(res.fits[0].deviance, stopped, 1e-9 * stopped);
  EXPECT_TRUE(r.finitetaubeta);
}

