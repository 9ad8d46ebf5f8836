// The repair of an unacceptable starting Delta of the unrestricted model: the menu (zero the
// covariances, reset by hand, automatic fix-up, quit) answered from a response file, and the
// FIXTAU: codes that answer it without asking.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/options.h"
#include "nokt/estimation/fisher.h"
#include "nokt/model/estimstate.h"

namespace {

using nokt::est;

constexpr int kT = 3;
constexpr const char* kMenu = "   Automatic fixup?                     Enter 3.\n";

// Five persons seen at all three occasions, intercept-only model of Y. With tied, the outcome at
// the first two occasions is the same for every person, so that the residuals of those occasions
// are equal and Delta(0) has a correlation of exactly 1.
void loaddata(nokt::FitModel& m, nokt::UnitStore& u, bool tied) {
  const double a[] = {3.1, 5.4, 2.2, 6.8, 4.0}, b[] = {1.0, 7.5, 3.3, 2.9, 6.1}, d[] = {0.3, -0.2, 0.5, -0.4, 0.1};
  for (int j = 0; j < 5; ++j) {
    u.nrec.push_back(kT);
    const double y[kT] = {a[j], tied ? a[j] : a[j] + d[j], b[j]};
    for (int t = 0; t < kT; ++t) {
      for (int s = 0; s < kT; ++s) u.indicvalues.push_back(s == t ? 1.0 : 0.0);
      u.level1values.push_back(y[t]);
    }
  }
  u.npersons = 5;
  u.unitmeans.assign(5, 0.0);
  m.ntime = kT;
  m.nvar1 = 1;
  m.nvar2 = 0;
  m.occasionnames = {"OCC1", "OCC2", "OCC3"};
  m.level1names = {"INTRCPT1", "Y"};
  m.level2names = {"INTRCPT2"};
  m.occasionflags = {1, 0};
  m.occasionvalues = {1.0, 0.0, 1.0, 0.0, 1.0, 0.0};
  m.level1means = {0.0};
  m.level2centring = {0};
  m.outcome = 1;
  m.coefs = {{0, 0, true, {0}}};
  m.fulloutput = 1;
}

// Delta(0) = (1/N) sum r_j r_j' at the OLS intercept, as the start-up forms it.
std::vector<double> delta0(bool tied) {
  nokt::FitModel m;
  nokt::UnitStore u;
  loaddata(m, u, tied);
  double mean = 0.0;
  for (double v : u.level1values) mean += v;
  mean /= static_cast<double>(u.level1values.size());
  std::vector<double> D(kT * kT, 0.0);
  for (int j = 0; j < 5; ++j)
    for (int s = 0; s < kT; ++s)
      for (int t = 0; t < kT; ++t)
        D[s + t * kT] += (u.level1values[j * kT + s] - mean) * (u.level1values[j * kT + t] - mean) / 5.0;
  return D;
}

struct Outcome {
  int code = -1;        // exit code, -1 when the start-up returned
  std::string console;  // the menu and prompts
  std::string listing;
};

// The start-up of the unrestricted fit with the console answers read from a response file.
Outcome runstartup(bool tied, int fixtaucode, const std::string& answers) {
  const std::string resp = "fixtau_" + std::to_string(::getpid()) + ".rsp";
  std::ofstream(resp) << answers;
  EXPECT_FALSE(veq::templateorresponse(resp.c_str(), "#NOKT MDM CREATION TEMPLATE"));
  std::filesystem::remove(resp);
  nokt::FitModel m;
  nokt::UnitStore u;
  loaddata(m, u, tied);
  m.fixtaucode = fixtaucode;
  nokt::resetestimation();
  Outcome o;
  veq::htmlmode = 0;
  veq::outfile = std::tmpfile();
  testing::internal::CaptureStdout();
  try {
    nokt::startup(m, u);
  } catch (const veq::FatalExit& e) {
    o.code = e.code;
  }
  o.console = testing::internal::GetCapturedStdout();
  std::fflush(veq::outfile);
  std::rewind(veq::outfile);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, veq::outfile)) > 0;) o.listing.append(buf, n);
  std::fclose(veq::outfile);
  veq::outfile = nullptr;
  if (!std::freopen("/dev/null", "r", stdin)) std::abort();
  return o;
}

bool acceptable(const std::vector<double>& D) { return !veq::badcovmat(kT, D.data(), nullptr, kT); }

TEST(NoktFixtau, RepairsAnUnacceptableStartingDelta) {
  const std::vector<double> D0 = delta0(true);
  ASSERT_FALSE(acceptable(D0));
  // The expected Delta(0) after each repair, element (s, t) at s + t * T.
  std::vector<double> zeroed(kT * kT, 0.0), automatic = D0, manual = D0;
  for (int t = 0; t < kT; ++t) zeroed[t + t * kT] = D0[t + t * kT];
  automatic[1] = automatic[3] = 0.7 * D0[1];  // the pair with correlation 1 is shrunk once
  manual[0] = 2.5;                            // Tau(0,0) = 2.5, Tau(1,0) = 0 after one bad answer
  manual[1] = manual[3] = 0.0;
  const struct {
    const char* what;
    int code;
    std::string answers;
    bool asked;
    std::vector<double> expect;
  } cases[] = {
      {"menu: zero the covariances", 0, "1\n", true, zeroed},
      {"menu: automatic fix-up", 0, "3\n", true, automatic},
      {"menu: unusable answers first", 0, "0\nx\n9\n3\n", true, automatic},
      {"menu: by hand", 0, "2\n2.5\nabc\n0\n\n\n\n\n", true, manual},
      {"FIXTAU:1", 1, "", false, zeroed},
      {"FIXTAU:3", 3, "", false, automatic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = runstartup(true, c.code, c.answers);
    ASSERT_EQ(o.code, -1) << o.console << o.listing;
    EXPECT_EQ(o.console.find(kMenu) != std::string::npos, c.asked) << o.console;
    for (int k = 0; k < kT * kT; ++k) EXPECT_NEAR(est.OccasionCov[k], c.expect[k], 1e-12) << k;
    EXPECT_TRUE(acceptable(est.OccasionCov) || c.code == 1 || c.answers[0] == '1' || c.answers[0] == '2');
    EXPECT_NE(o.listing.find("D(0)\n"), std::string::npos) << o.listing;
    EXPECT_NE(o.listing.find("New tau(0)\n"), std::string::npos) << o.listing;
  }
  // The manual reset shows each element before asking for it.
  const Outcome o = runstartup(true, 0, "2\n\n\n\n\n\n\n");
  EXPECT_NE(o.console.find("Reset Tau(2,1) to (hit return to leave unchanged)"), std::string::npos) << o.console;
  for (int k = 0; k < kT * kT; ++k) EXPECT_NEAR(est.OccasionCov[k], D0[k], 1e-12) << k;
}

TEST(NoktFixtau, QuitAndUnansweredMenuEndTheRun) {
  const struct {
    const char* what;
    int code;
    std::string answers;
    const char* listing;
  } cases[] = {
      {"menu: quit", 0, "4\n", "fixtau set to 4, so no correction to tau made. Unable to continue.\n"},
      {"FIXTAU:4", 4, "", "fixtau set to 4, so no correction to tau made. Unable to continue.\n"},
      {"end of the response file", 0, "7\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = runstartup(true, c.code, c.answers);
    EXPECT_EQ(o.code, veq::kExitMessage) << o.console;
    EXPECT_NE(o.listing.find(c.listing), std::string::npos) << o.listing;
    EXPECT_EQ(o.listing.find("New tau(0)"), std::string::npos) << o.listing;
  }
}

TEST(NoktFixtau, AcceptableDeltaIsAskedAboutOnlyUnderFixtau5) {
  const std::vector<double> D0 = delta0(false);
  ASSERT_TRUE(acceptable(D0));
  Outcome o = runstartup(false, 0, "");
  ASSERT_EQ(o.code, -1) << o.console;
  EXPECT_EQ(o.console.find(kMenu), std::string::npos) << o.console;
  EXPECT_EQ(o.listing.find("New tau(0)"), std::string::npos) << o.listing;
  for (int k = 0; k < kT * kT; ++k) EXPECT_NEAR(est.OccasionCov[k], D0[k], 1e-12) << k;
  o = runstartup(false, 5, "1\n");
  ASSERT_EQ(o.code, -1) << o.console;
  EXPECT_NE(o.console.find(kMenu), std::string::npos) << o.console;
  EXPECT_EQ(est.OccasionCov[1], 0.0);
  EXPECT_NEAR(est.OccasionCov[0], D0[0], 1e-12);
}

}  // namespace
