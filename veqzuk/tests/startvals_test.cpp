// The starting values of the linear fit: the moment estimates against the least-squares effects
// that R computes from the raw records (tools/veqzuk/startvals.R), the outcome mean rule, the
// repair of unacceptable matrices, the starting-values file, and Ctrl-C during the iterations.
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "common/report/output.h"
#include "common/run/interrupt.h"
#include "veqzuk/estimation/estimate.h"
#include "veqzuk/estimation/fitreports.h"
#include "veqzuk/model/estimstate.h"
#include "veqzuk/tests/buildview.h"
#include "veqzuk/tests/vzfit.h"
#include "veqzuk/tests/vzunit.h"

namespace {

using vzfit::FitRun;
using vzfit::fit;
using vzfit::lineardata;
using vzfit::printed;
using vzfit::start;

std::map<std::string, double> expected() {
  std::map<std::string, double> want;
  std::ifstream ex(std::string(VEQ_TEST_DATA) + "/veqzuk/startvals.expected");
  std::string name;
  double v;
  while (ex >> name >> v) want[name] = v;
  EXPECT_EQ(want.size(), 10u);
  return want;
}

const char* const kModel =
    "LEVEL1:Y=INTRCPT1+X1+RANDOM\n"
    "level2:INTRCPT1=INTRCPT2+SES+random\n"
    "ROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC\n"
    "ROWCOL:SES=THETA\n"
    "level2:X1=INTRCPT2+random\n"
    "ROWCOL:INTRCPT2=THETA\n";

class StartValues : public vzunit::VzTest {};

// Tau, Omega and Delta from the moments of the least-squares effects; Tau's negative slope
// variance and Omega's negative variance are repaired by the automatic fix-up. The row effects
// that least squares leaves after the unit intercepts are all 0, so Omega's repair is seeded
// from sigma2 (0.1 sigma2) instead of a moment of 0, which no repair could use.
TEST_F(StartValues, MomentsOfTheLeastSquaresEffectsAsRComputesThem) {
  const auto want = expected();
  const FitRun run = fit(lineardata(), std::string("NUMIT:1\n") + kModel);
  ASSERT_EQ(run.r.code, -1) << run.r.text << run.r.out;
  const double tol = 1e-7;
  EXPECT_NEAR(start.Sigma2, want.at("sigma2"), tol);
  ASSERT_GE(printed.size(), 5u);  // Tau(0), its repair, Omega(0), its repair, Delta(0), then the iteration's
  EXPECT_EQ(printed[0].which, 0);
  EXPECT_NEAR(printed[0].m[0], want.at("tau00"), tol);
  EXPECT_NEAR(printed[0].m[1], want.at("tau10"), tol);
  EXPECT_NEAR(printed[0].m[3], want.at("tau11"), tol);
  EXPECT_EQ(printed[1].isnew, 1);
  EXPECT_NEAR(start.Tau[0], want.at("tau00fix"), tol);
  EXPECT_NEAR(start.Tau[1], want.at("tau10fix"), tol);
  EXPECT_NEAR(start.Tau[3], want.at("tau11fix"), tol);
  EXPECT_EQ(printed[2].which, 1);
  EXPECT_NEAR(printed[2].m[0], want.at("omega"), tol);
  EXPECT_NEAR(want.at("omegafix"), 0.0, 1e-12);
  EXPECT_NEAR(start.Omega[0], 0.1 * start.Sigma2, tol);
  EXPECT_EQ(printed[4].which, 2);
  EXPECT_NEAR(start.Delta[0], want.at("delta"), tol);
  EXPECT_NE(run.listing.find("For starting values, data from 389 level-1, 70 level-2, 6 rows, and 7 column records"),
            std::string::npos)
      << run.listing.substr(0, 400);
}

// sigma2(0) is |mean| when the outcome mean is small against the residual variance; an outcome
// centred at 0 keeps its residual variance, since sigma2 = 0 cannot start the iterations.
TEST_F(StartValues, OutcomeMeanRuleLeavesACentredOutcomeItsResidualVariance) {
  const double s2 = expected().at("sigma2");
  const struct {
    double ybar, sigma2;
  } cases[] = {{1.0, s2}, {0.002, 0.002}, {-0.002, 0.002}, {0.0, s2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ybar);
    const FitRun run = fit(lineardata(c.ybar), std::string("NUMIT:3\n") + kModel);
    ASSERT_EQ(run.r.code, -1) << run.r.text << run.r.out;
    EXPECT_NEAR(start.Sigma2, c.sigma2, 1e-7);
    EXPECT_TRUE(std::isfinite(veqzuk::est.LogLik));
  }
}

// The fix-up codes of the unacceptable Tau(0) and Omega(0): 4 quits, 5 always shows the menu,
// 1 that cannot help (a 1 x 1 Omega) shows the menu, whose answer is then taken.
TEST_F(StartValues, FixupCodesAndTheirMenu) {
  const auto want = expected();
  const struct {
    const char* line;
    const char* console;
    int code;
    const char* text;  // in the listing (code 100) or on the console
  } cases[] = {
      {"FIXOMEGA:4\n", "", 100, "fix(tau/delta) set to 4, so no correction to tau made. Unable to continue.\n"},
      {"FIXTAU:4\n", "", 100, "fix(tau/delta) set to 4, so no correction to tau made. Unable to continue.\n"},
      {"FIXTAU:5\n", "3\n", -1, "Do you wish to:\n   Set all off diagonal elements to 0?  Enter 1."},
      {"FIXOMEGA:1\n", "4\n", 100, "Your choice = "},
      {"FIXTAU:0\n", "", 100, "Unable to get a proper response!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const FitRun run = fit(lineardata(), std::string("NUMIT:1\n") + c.line + kModel, c.console);
    EXPECT_EQ(run.r.code, c.code) << run.r.text << run.r.out;
    EXPECT_NE((run.listing + run.r.out + run.r.text).find(c.text), std::string::npos) << run.listing << run.r.out;
    if (c.code == -1) EXPECT_NEAR(start.Tau[3], want.at("tau11fix"), 1e-7);
  }
}

class StartValsFile : public vzunit::VzTest {};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fit writes its estimates to the STARTVALS: file; the next run starts from them as written.
TEST_F(StartValsFile, WrittenEstimatesStartTheNextRun) {
  const std::string name = "vzstart.txt";
  std::filesystem::remove(name);
  const std::string cmd = std::string("STARTVALS:") + name + "\n" + kModel;
  const FitRun first = fit(lineardata(), "NUMIT:2000\n" + cmd);
  ASSERT_EQ(first.r.code, -1) << first.r.text << first.r.out;
  const veqzuk::EstimationState fitted = veqzuk::est;
  const std::string text = slurp(name);
  char want[512];
  std::snprintf(want, sizeof want,
                "#SIGMA2\n%12.5lf\n#TAU\n%13.5lf \n%13.5lf %13.5lf \n#OMEGA\n%13.5lf \n#DELTA\n%13.5lf \n#GAMMA\n"
                "%13.6lf\n%13.6lf\n%13.6lf\n",
                fitted.Sigma2, fitted.Tau[0], fitted.Tau[1], fitted.Tau[3], fitted.Omega[0], fitted.Delta[0],
                fitted.Gammas[0], fitted.Gammas[1], fitted.Gammas[2]);
  EXPECT_EQ(text, want);
  const FitRun second = fit(lineardata(), "NUMIT:1\n" + cmd);
  ASSERT_EQ(second.r.code, -1) << second.r.text << second.r.out;
  EXPECT_NEAR(start.Sigma2, fitted.Sigma2, 5e-6);
  for (int k : {0, 1, 2, 3}) EXPECT_NEAR(start.Tau[k], fitted.Tau[k], 5e-6);
  EXPECT_NEAR(start.Omega[0], fitted.Omega[0], 5e-6);
  EXPECT_NEAR(start.Delta[0], fitted.Delta[0], 5e-6);
  for (int k : {0, 1, 2}) EXPECT_NEAR(start.Gammas[k], fitted.Gammas[k], 5e-7);
  EXPECT_EQ(first.listing.find("For starting values") != std::string::npos, true);
  EXPECT_EQ(second.listing.find("For starting values"), std::string::npos);
  std::filesystem::remove(name);
}

// Files the reader refuses or accepts: "#TAU" stands alone, "#OMEGA1" is taken for "#OMEGA",
// and every gamma needs its line.
TEST_F(StartValsFile, MarkersAndGammaLines) {
  const std::string name = "vzstart.txt";
  const std::string good = "#SIGMA2\n1.0\n#TAU\n0.5\n0.1 0.2\n#OMEGA1\n0.3\n#DELTA\n0.4\n#GAMMA\n1\n2\n3\n";
  const struct {
    std::string from, to;
    int code;
    const char* message;
  } cases[] = {
      {"", "", -1, ""},
      {"#TAU\n", "#TAU extra\n", 100, "Tau values must be preceded with a line #TAU\n"},
      {"#DELTA", "#DELTX", 100, "Delta values must be preceded with a line #DELTA\n"},
      {"#SIGMA2", "SIGMA2", 100, "sigma2 value must be preceded with a line #SIGMA2\n"},
      {"2\n3\n", "2\n", 100, "There are not enough lines in the starting value file: vzstart.txt\nThere should be 3 lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::string text = good;
    if (!c.from.empty()) text.replace(text.find(c.from), c.from.size(), c.to);
    std::ofstream(name) << text;
    const FitRun run = fit(lineardata(), std::string("NUMIT:1\nSTARTVALS:") + name + "\n" + kModel);
    EXPECT_EQ(run.r.code, c.code) << run.r.text << run.r.out;
    EXPECT_NE(run.r.out.find(c.message), std::string::npos) << run.r.out;
    if (c.code == -1) {
      EXPECT_EQ(start.Tau, (std::vector<double>{0.5, 0.1, 0.1, 0.2}));
      EXPECT_EQ(start.Omega[0], 0.3);
      EXPECT_EQ(start.Gammas, (std::vector<double>{1, 2, 3}));
    }
  }
  std::filesystem::remove(name);
}

class CtrlC : public vzunit::VzTest {
 protected:
  void TearDown() override {
    veq::installhandlers();
    veq::pendingsignal = 0;
    veq::stopasked = 0;
    vzunit::VzTest::TearDown();
  }
};

// Ctrl-C during the second iteration: 0 stops with the estimates of that iteration, 1 ends the
// run with a message and a code that is not success.
TEST_F(CtrlC, StopIteratingOrExitNow) {
  const struct {
    const char* answer;
    int code;
  } cases[] = {{"0\n", -1}, {"1\n", 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    vzfit::testreports.begins = [](int t) {
      if (t == 1) start = veqzuk::est;
      if (t == 2) std::raise(SIGINT);
    };
    const FitRun run = fit(lineardata(), std::string("NUMIT:50\n") + kModel, c.answer);
    EXPECT_EQ(run.r.code, c.code) << run.r.text;
    EXPECT_NE(run.r.out.find("Enter 0 to stop iterating, 1 to exit now"), std::string::npos) << run.r.out;
    if (c.code == -1) {
      EXPECT_EQ(veqzuk::est.stopkind, 2);
      EXPECT_EQ(veqzuk::est.iterations, 2);
      EXPECT_NE(run.listing.find(" Iterations terminated prematurely from the keyboard."), std::string::npos);
    } else {
      EXPECT_EQ(run.r.text, "The iterations were ended from the keyboard; no results were written.");
    }
  }
}

}  // namespace
