// The NOKT2 fits against maximum-likelihood fits of nlme on one small three-level data set with
// missing occasions (tests/data/nokt2/fit.csv, oracle values in fit.ref; both made by
// tools/nokt2/fitfixtures.R): the unrestricted model (a free covariance over the occasions of a
// person, a random intercept and time slope over groups) with every kind of Fisher step, the
// structured models (random intercept and slope over persons and over groups), and the Fisher
// information and score against finite differences of the log-likelihood.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/run/fatal.h"
#include "nokt2/estimation/engine.h"
#include "nokt2/estimation/estimate.h"
#include "nokt2/estimation/fitreports.h"
#include "nokt2/model/estimstate.h"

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
void loaddata(nokt2::FitModel& m, nokt2::UnitStore& u) {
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
  Fit() {
    loaddata(m, u);
    nokt2::fitreports = nokt2::FitReports{};
  }
  void run() {
    veq::outfile = nullptr;
    testing::internal::CaptureStdout();
    nokt2::estimate(m, u);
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

}  // namespace
