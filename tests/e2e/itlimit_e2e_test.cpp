// What a run does when its iterations reach their limit: the question of a limit without a policy
// letter, answered "no" by the end of input of a batch run; the letter Y, which goes on to 10000
// iterations at most. Every way of stopping ends with the results and the line that says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2efixture.h"
#include "runprog.h"

namespace {

namespace fs = std::filesystem;

const std::string kExamples = fs::path(VEQ_TEST_DATA).parent_path().parent_path().string() + "/examples";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The linear model of the README's example on a small generated data set, with STOPVAL:0 so that
// only the limit ends the iterations.
void linearinputs(const e2e::WorkDir& w, const std::string& numit) {
  e2e::ProgOptions o;
  o.cwd = w.dir;
  ASSERT_EQ(e2e::runprog({e2e::binpath("gendemo"), "20", "6", "7", "."}, o).exitcode, 0);
  fs::copy_file(kExamples + "/demo.mdmt", w.path("demo.mdmt"));
  std::ifstream in(kExamples + "/demo.veq");
  std::ostringstream cmd;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("NUMIT:", 0) == 0) line = numit;
    if (line.rfind("STOPVAL:", 0) == 0) line = "STOPVAL:0";
    if (line.rfind("MLF:", 0) == 0) continue;  // restricted likelihood, with its accelerated steps
    cmd << line << "\n";
  }
  e2e::writefile(w.path("demo.veq"), cmd.str());
  ASSERT_EQ(e2e::runveq2(w, "-r demo.mdmt").exitcode, 0);
}

// A Bernoulli model of tests/data/veq2/pql_bern.csv whose macro iterations cannot converge
// (STOPMACRO:0).
void bernoulliinputs(const e2e::WorkDir& w, const std::string& macroit) {
  e2e::writerawfiles(w, "veq2/pql_bern.csv", 2, 1);
  e2e::writefile(w.path("b.mdmt"), e2e::mdmtemplate("demo.mdm", {"Y", "X"}, {"W"}));
  e2e::writefile(w.path("demo.veq"), macroit +
                                         "\nMICROIT:50\nSTOPMICRO:0.000001\nSTOPMACRO:0\nNONLIN:BERNOULLI\n"
                                         "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                                         "LEVEL2:X=INTRCPT2+RANDOM/\nFIXSIGMA2:1.0\nHYPOTH:n\nLEV1OLS:0\n"
                                         "CONSTRAIN:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\nFULLOUTPUT:N\n"
                                         "OUTPUT:demo.lis\nTITLE:bernoulli\n");
  ASSERT_EQ(e2e::runveq2(w, "-r b.mdmt").exitcode, 0);
}

const char kQuestion[] = "The maximum number of iterations has been reached";
const char kMacroQuestion[] = "The maximum number of macro iterations has been reached";
const char kWarning[] = "WARNING: the iterations were stopped prior to convergence.";
const char kMacroWarning[] = "WARNING: the macro iterations were stopped prior to convergence.";
const char kRaise[] = "Setting number of iterations to 10000.";

TEST(IterationLimit, LinearRunsEndWithTheirResultsAndTheReason) {
  const struct {
    const char* numit;
    const char* input;      // the console's answers (empty: end of input at once)
    int lastiteration;
    size_t questions, raises;
  } cases[] = {
      {"NUMIT:3", "", 3, 1, 0},          // a batch run: end of input answers no
      {"NUMIT:3", "x\nn\n", 3, 2, 0},    // a console user is asked until the answer is usable
      {"NUMIT:3,N", "", 3, 0, 0},
      {"NUMIT:200,Y", "", 10000, 0, 1},  // goes on to 10000, then stops there
      {"NUMIT:20000,Y", "", 20000, 0, 0},  // a limit above 10000 is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.numit) + " input [" + c.input + "]");
    e2e::WorkDir w;
    linearinputs(w, c.numit);
    std::vector<std::string> argv{e2e::binpath("veq2"), "-nowait", "demo.mdm", "demo.veq"};
    e2e::ProgOptions o;
    o.cwd = w.dir;
    o.input = c.input;
    o.timeout = 300;
    e2e::ProgResult r = e2e::runprog(argv, o);
    ASSERT_EQ(r.exitcode, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_EQ(count(r.out, kQuestion), c.questions);
    EXPECT_EQ(count(r.out, kRaise), c.raises);
    std::string lis = e2e::readfile(w.path("demo.lis"));
    std::string head = std::string(kWarning) + "\nYou may want to re-run the analysis with a higher number of iterations.\n"
                       "\f******* ITERATION " + std::to_string(c.lastiteration) + " *******";
    EXPECT_NE(lis.find(head), std::string::npos) << lis.substr(0, 4000);
    EXPECT_EQ(count(lis, "Final estimation of fixed effects:"), 1u);
    EXPECT_NE(lis.find(" Deviance                       ="), std::string::npos);
  }
}

TEST(IterationLimit, MacroLimitWithoutLetterAtEndOfInputStopsWithTheWarning) {
  e2e::WorkDir w;
  bernoulliinputs(w, "MACROIT:2");
  e2e::ProgResult r = e2e::runveq2(w, "demo.mdm demo.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(count(r.out, kMacroQuestion), 1u);
  std::string lis = e2e::readfile(w.path("demo.lis"));
  EXPECT_NE(lis.find(std::string(kMacroWarning) + "\nYou may want to re-run the analysis with a higher number of macro "
                     "iterations.\n"),
            std::string::npos)
      << lis;
  EXPECT_NE(lis.find("Unit-Specific Model"), std::string::npos);
  EXPECT_NE(lis.find("RESULTS FOR POPULATION-AVERAGE MODEL"), std::string::npos);
  EXPECT_EQ(count(lis, "Final estimation of fixed effects"), 4u) << lis;  // both models, with robust errors
}

// MACROIT:n,Y raises the limit to 10000 once; when that is reached too the run stops with the
// warning instead of raising it again for ever.
TEST(IterationLimit, MacroLetterYRaisesTheLimitOnce) {
  e2e::WorkDir w;
  bernoulliinputs(w, "MACROIT:2,Y");
  e2e::ProgResult r = e2e::runveq2(w, "demo.mdm demo.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  EXPECT_EQ(count(r.out, "Setting number of macro iterations to 10000."), 1u);
  EXPECT_EQ(count(r.out, kMacroQuestion), 0u);
  std::string lis = e2e::readfile(w.path("demo.lis"));
  EXPECT_NE(lis.find(kMacroWarning), std::string::npos);
  EXPECT_NE(lis.find("RESULTS FOR POPULATION-AVERAGE MODEL"), std::string::npos);
}

}  // namespace
