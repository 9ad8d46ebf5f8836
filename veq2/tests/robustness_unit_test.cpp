// Signals polled in the data pass and the EM loop, and the checks of the starting-values file:
// in-process, so that these cases also run under the sanitizers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/report/output.h"
#include "veq2/model/modelspec.h"
#include "veq2/estimation/datapass.h"
#include "veq2/estimation/emiter.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/startvals.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/tests/emfixture.h"

namespace {

using emtest::Model;
using veq2::est;
using veq2::settings;

const Model kRs{"y", {{"", true, {"", "w"}}, {"x", true, {"", "w"}}, {"z", false, {""}}}, {"w"}};

void setup() {
  auto data = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
  emtest::setupmodel(data, kRs, nullptr, true);
  settings.stopmicro = 1e-6;
}

// A termination request or Ctrl-Break pending when a long loop polls ends the run with its
// message and code 100; a Ctrl-C during the iterations only asks (not tested here).
TEST(SignalPolls, DataPassAndEmIterationsEndOnAPendingSignal) {
  struct Case {
    const char* name;
    int sig;
    bool inem;  // raised before the EM iterations rather than before the data pass
    const char* message;
  } cases[] = {
      {"SIGTERM in the data pass", SIGTERM, false, "Program interrupted by termination request\n"},
      {"SIGQUIT in the data pass", SIGQUIT, false, "Program interrupted by Ctrl-Break\n"},
      {"SIGTERM in EM", SIGTERM, true, "Program interrupted by termination request\n"},
      {"SIGQUIT in EM", SIGQUIT, true, "Program interrupted by Ctrl-Break\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setup();
    settings.microit = 1000000;
    int code = -1;
    testing::internal::CaptureStdout();
    try {
      veq2::passdimensions();
      if (!c.inem) veq::pendingsignal = c.sig;
      veq2::datapass();
      est.gdf.assign(2 * static_cast<size_t>(est.F), 0);
      veq2::gammamap(est.gdf.data(), est.Q);
      veq2::leastsquares();
      veq2::startingvalues();
      if (c.inem) veq::pendingsignal = c.sig;
      veq2::emiterations();
    } catch (const veq::FatalExit& e) {
      code = e.code;
    }
    std::string out = testing::internal::GetCapturedStdout();
    veq::pendingsignal = 0;
    EXPECT_EQ(code, 100);
    EXPECT_NE(out.find(c.message), std::string::npos) << out.substr(0, 500);
    // The data pass ends before any iteration, the EM case in its first iteration.
    EXPECT_EQ(out.find(c.inem ? "at iteration 2 =" : "log-likelihood"), std::string::npos) << out.substr(0, 500);
    emtest::closeworkfiles();
  }
  std::signal(SIGINT, SIG_DFL);
}

// Starting values that cannot start the iterations are refused with the starting-values
// message; a line longer than the reader's buffer is refused, not read as two lines.
TEST(StartValuesFile, NonFiniteAndNonPositiveValuesAndLongLines) {
  const std::string path = testing::TempDir() + "/sv" + std::to_string(getpid()) + ".dat";
  const std::string gammas = "#GAMMA\n1\n2\n3\n4\n5\n";
  struct Case {
    std::string text;
    int code;
    const char* message;
  } cases[] = {
      {"#SIGMA2\n45.5\n#TAU\n4\n0.5 1.2\n" + gammas, -1, ""},
      {"#SIGMA2\nnan\n#TAU\n4\n0.5 1.2\n" + gammas, 100, "Unusable sigma2 on line 2 of "},
      {"#SIGMA2\n-5\n#TAU\n4\n0.5 1.2\n" + gammas, 100, "Unusable sigma2 on line 2 of "},
      {"#SIGMA2\n0\n#TAU\n4\n0.5 1.2\n" + gammas, 100, "Unusable sigma2 on line 2 of "},
      {"#SIGMA2\ninf\n#TAU\n4\n0.5 1.2\n" + gammas, 100, "Unusable sigma2 on line 2 of "},
      {"#SIGMA2\n45.5\n#TAU\n4\n0.5 inf\n" + gammas, 100, "Unusable tau value on line 5 of "},
      {"#SIGMA2\n45.5\n#TAU\n-nan\n0.5 1\n" + gammas, 100, "Unusable tau value on line 4 of "},
      {"#SIGMA2\n45.5\n#TAU\n4\n0.5 1.2\n#GAMMA\n1\n1e400\n3\n4\n5\n", 100, "Unusable gamma on line 8 of "},
      {"#SIGMA2\n45.5" + std::string(20000, ' ') + "\n#TAU\n4\n0.5 1.2\n" + gammas, 100,
       "Line 2 of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    std::ofstream(path, std::ios::binary) << c.text;
    settings.startvalsname = path;
    est.f = 2;
    est.F = 5;
    est.T.assign(4, 0.0);
    est.gamma.assign(5, 0.0);
    int code = -1;
    testing::internal::CaptureStdout();
    try {
      veq2::readstartvals(0);
    } catch (const veq::FatalExit& e) {
      code = e.code;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    if (c.code == 100 && std::string(c.message) != "Line 2 of ") {
      EXPECT_NE(out.find("\nPlease check your starting value file!\n"), std::string::npos) << out;
    }
  }
  std::remove(path.c_str());
}

}  // namespace
