// The starting-values file: written estimates read back, the header rules of each block, short
// lines of a matrix, the refusals, and a fixed level-1 variance that the file does not override.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"
#include "zuk3/estimation/startvalsfile.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/runstate.h"

namespace {

using namespace zuk3;

class StartValsTest : public testing::Test {
 protected:
  void SetUp() override {
    resetestimation();
    options = RunOptions{};
    options.startvalsname = "z3start.sv";
    sizes.qrow = 2;
    sizes.qcol = 1;
    sizes.qclus = 1;
    sizes.p = 2;
  }
  void TearDown() override { std::remove("z3start.sv"); }
  // The exit code of reading the file (-1: read); its console output in *out.
  int read(std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    const int code = veqtest::fatalcode([] { readstartvals(); });
    const std::string o = testing::internal::GetCapturedStdout();
    if (out) *out = o;
    return code;
  }
  int readtext(const std::string& text, std::string* out = nullptr) {
    std::ofstream("z3start.sv") << text;
    return read(out);
  }
};

const char* kGood =
    "#sigma2 of the last run\n 4.0\n#tau  \n1\n0.5 2\n#DELTA1\n3\n#Delta2(clusters)\n4\n#GAMMAS\n1.5\n-2\nextra\n";

TEST_F(StartValsTest, WrittenEstimatesReadBack) {
  est.Sigma2 = 12.345678;
  est.Tau = {2.5, -0.25, -0.25, 0.125};
  est.Delta1 = {0.75};
  est.Delta2 = {1.0 / 3};
  est.Gammas = {10.1234567, -0.5};
  writestartvals();
  std::ifstream in("z3start.sv");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(),
            "#SIGMA2\n    12.34568\n#TAU\n      2.50000 \n     -0.25000       0.12500 \n#DELTA1\n      0.75000 \n"
            "#DELTA2\n      0.33333 \n#GAMMA\n    10.123457\n    -0.500000\n");
  est = EstimationState{};
  ASSERT_EQ(read(), -1);
  EXPECT_DOUBLE_EQ(est.Sigma2, 12.34568);
  EXPECT_EQ(est.Tau, (std::vector<double>{2.5, -0.25, -0.25, 0.125}));
  EXPECT_EQ(est.Delta2, (std::vector<double>{0.33333}));
  EXPECT_EQ(est.Gammas, (std::vector<double>{10.123457, -0.5}));
}

TEST_F(StartValsTest, HeadersInAnyCaseAndShortMatrixLines) {
  // Lower-case headers with trailing blanks, text after #SIGMA2, #DELTA2 and #GAMMA, and lines
  // after the fixed effects are taken.
  ASSERT_EQ(readtext(kGood), -1);
  EXPECT_EQ(est.Sigma2, 4.0);
  EXPECT_EQ(est.Tau, (std::vector<double>{1, 0.5, 0.5, 2}));
  EXPECT_EQ(est.Delta1, (std::vector<double>{3}));
  EXPECT_EQ(est.Gammas, (std::vector<double>{1.5, -2}));
  // A line of Tau's row 1 with one value leaves Tau(1,1) at 0; a tab does not separate values.
  ASSERT_EQ(readtext("#SIGMA2\n1\n#TAU\n1\n1.5\n#DELTA1\n1\n#DELTA2\n1\n#GAMMA\n0\n0\n"), -1);
  EXPECT_EQ(est.Tau, (std::vector<double>{1, 1.5, 1.5, 0}));
  ASSERT_EQ(readtext("#SIGMA2\n1\n#TAU\n1\n1.5\t2.5\n#DELTA1\n1\n#DELTA2\n1\n#GAMMA\n0\n0\n"), -1);
  EXPECT_EQ(est.Tau, (std::vector<double>{1, 1.5, 1.5, 0}));
}

TEST_F(StartValsTest, MisplacedHeadersAndShortFilesEndTheRun) {
  struct Case {
    std::string from, to, message;
  };
  const std::vector<Case> cases = {
      {"#sigma2 of the last run", "SIGMA2", "sigma2 value must be preceded with a line #SIGMA2"},
      {"#tau  ", "#TAU(ROWS)", "Tau values must be preceded with a line #TAU"},
      {"#tau  ", "#TAU2", "Tau values must be preceded with a line #TAU"},
      {"#DELTA1", "#DELTA", "Delta1 values must be preceded with a line #DELTA1"},
      {"#Delta2(clusters)", "#DELTA1", "Delta2 values must be preceded with a line #DELTA2"},
      {"#GAMMAS", "GAMMA", "gamma values must be preceded with a line #GAMMA"},
      {"-2\nextra\n", "", "There are not enough lines in the starting value file: z3start.sv\n"
                          "There should be 2 lines after the #GAMMA line."},
  };
  for (const Case& c : cases) {
    std::string text = kGood;
    text.replace(text.find(c.from), c.from.size(), c.to);
    std::string out;
    EXPECT_EQ(readtext(text, &out), veq::kExitMessage) << c.to;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
}

TEST_F(StartValsTest, AFixedLevel1VarianceIsKept) {
  options.fixsigma2 = 2.5;
  ASSERT_EQ(readtext(kGood), -1);
  EXPECT_EQ(est.Sigma2, 2.5);
  EXPECT_EQ(est.Delta2, (std::vector<double>{4}));
}

}  // namespace
