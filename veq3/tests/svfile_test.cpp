// The starting-values file of VEQ3: "#SIGMA2", "#TAUPI", "#TAUBETA", "#GAMMA" written and read
// back, its messages, short and long tau rows, and a second run that starts from the file the
// first one wrote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "tests/support/testsupport.h"
#include "veq3/estimation/svfile.h"
#include "veq3/tests/veq3fixture.h"

namespace {

using namespace veq3;
using namespace veq3test;

// A private working folder for the file, removed at the end.
struct InTemp {
  std::filesystem::path old, dir;
  InTemp() {
    old = std::filesystem::current_path();
    dir = veqtest::freshtestfolder("veq3sv");
    std::filesystem::current_path(dir);
  }
  ~InTemp() {
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
};

void sizes(int P, int Q, int F) {
  resetestimation();
  terms.P = P;
  terms.Q = Q;
  terms.F = F;
  settings.startvalsname = "sv.dat";
}

std::string slurp(const std::string& name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StartValsFile, WriteThenReadRoundsToFiveAndSixDecimals) {
  InTemp t;
  sizes(2, 1, 3);
  est.taupi = {0.123456789, -0.0204999, -0.0204999, 2.5};
  est.taubeta = {10.987654321};
  est.gammas = {1.23456789, -0.0000004, 123.4567894};
  writestartvals(0.6666666666);
  EXPECT_EQ(slurp("sv.dat"),
            "#SIGMA2\n     0.66667\n#TAUPI\n      0.12346 \n     -0.02050       2.50000 \n#TAUBETA\n     10.98765 \n"
            "#GAMMA\n     1.234568\n    -0.000000\n   123.456789\n");
  est = EstimationState{};
  readstartvals();
  EXPECT_EQ(est.sigma2, 0.66667);
  EXPECT_EQ(est.taupi, (std::vector<double>{0.12346, -0.0205, -0.0205, 2.5}));
  EXPECT_EQ(est.taubeta, (std::vector<double>{10.98765}));
  EXPECT_EQ(est.gammas, (std::vector<double>{1.234568, -0.0, 123.456789}));
}

TEST(StartValsFile, HeadersAnyCaseShortAndLongRows) {
  InTemp t;
  sizes(3, 2, 2);
  // Lower-case headers with text after the word, carriage returns, a short row (missing values
  // are 0), a long row (the rest ignored), tabs before values, no newline after the last gamma.
  std::ofstream("sv.dat") << "#sigma2 level 1\r\n2.5\r\n#taupi\n1\n\t0.5 2 9 9\n0.1\n#TauBeta more\n4\n-1 3 7\n"
                             "#gamma\n1.5\n-2";
  readstartvals();
  EXPECT_EQ(est.sigma2, 2.5);
  EXPECT_EQ(est.taupi, (std::vector<double>{1, 0.5, 0.1, 0.5, 2, 0, 0.1, 0, 0}));
  EXPECT_EQ(est.taubeta, (std::vector<double>{4, -1, -1, 3}));
  EXPECT_EQ(est.gammas, (std::vector<double>{1.5, -2}));
}

TEST(StartValsFile, TheFiveMessages) {
  InTemp t;
  struct Bad {
    const char* text;
    const char* message;
  } bads[] = {
      {"2.5\n#TAUPI\n", "sigma2 value must be preceded with a line #SIGMA2\n"},
      {"#SIGMA2\n2.5\n#TAUBETA\n1\n", "Tau(pi) values must be preceded with a line #TAUPI\n"},
      {"#SIGMA2\n2.5\n#TAUPI\n1\n#GAMMA\n1\n2\n", "Tau(beta) values must be preceded with a line #TAUBETA\n"},
      {"#SIGMA2\n2.5\n#TAUPI\n1\n#TAUBETA\n1\n1\n2\n", "gamma values must be preceded with a line #GAMMA\n"},
      {"#SIGMA2\n2.5\n#TAUPI\n1\n#TAUBETA\n1\n#GAMMA\n1\n",
       "There are not enough lines in the starting value file: sv.dat\nThere should be 2 lines after the #GAMMA line.\n"},
      // "#TAU" alone is VEQ2's header: VEQ3 compares all of "#TAUPI".
      {"#SIGMA2\n2.5\n#TAU\n1\n#TAUBETA\n1\n#GAMMA\n1\n2\n", "Tau(pi) values must be preceded with a line #TAUPI\n"},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.text);
    sizes(1, 1, 2);
    std::ofstream("sv.dat") << b.text;
    testing::internal::CaptureStdout();
    const int code = veqtest::fatalcode([] { readstartvals(); });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), b.message);
    EXPECT_EQ(code, 100);
  }
}

// A run with a named file that does not exist writes it; the next run starts from it, without
// the "For starting values" line, and arrives at the same estimates.
TEST(StartValsFile, ASecondRunStartsFromTheFileOfTheFirst) {
  InTemp t;
  const Case c = allcases()[1];
  setupcase(c);
  settings.startvalsname = "start.dat";
  const std::string first = runestimate();
  ASSERT_TRUE(std::filesystem::exists("start.dat")) << first;
  EXPECT_EQ(first.find("For starting values"), std::string::npos);
  const std::vector<double> g1 = est.gammas, tp1 = est.taupi, tb1 = est.taubeta;
  const double s1 = est.sigma2;
  const std::string written = slurp("start.dat");
  EXPECT_EQ(written.rfind("#SIGMA2\n", 0), 0u);
  setupcase(c);
  settings.startvalsname = "start.dat";
  const std::string second = runestimate();
  EXPECT_EQ(second.find("For starting values"), std::string::npos);
  for (size_t i = 0; i < g1.size(); ++i) EXPECT_NEAR(est.gammas[i], g1[i], 1e-6 * std::max(1.0, std::fabs(g1[i])));
  for (size_t i = 0; i < tp1.size(); ++i) EXPECT_NEAR(est.taupi[i], tp1[i], 1e-5 * std::max(1.0, std::fabs(tp1[i])));
  for (size_t i = 0; i < tb1.size(); ++i) EXPECT_NEAR(est.taubeta[i], tb1[i], 1e-5 * std::max(1.0, std::fabs(tb1[i])));
  EXPECT_NEAR(est.sigma2, s1, 1e-6 * s1);
}

}  // namespace
