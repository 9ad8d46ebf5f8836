// zuk2 as a user runs it up to the estimation: the choice of job, the MDM file and command file,
// the model dialogue answered from a response file, the listing and the rerun command file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../support/testsupport.h"
#include "../support/zuk2mdm.h"
#include "runprog.h"

using e2e::readfile;
using e2e::writefile;

namespace {

// The five records of the test file leave no residual variance: the fit stops at its start.
const char* const kStopped = "Sigma_squared(0) is virtually zero. Please examine your level-1 model\n\n";

e2e::ProgResult run(const e2e::WorkDir& w, const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> all{e2e::binpath("zuk2")};
  all.insert(all.end(), args.begin(), args.end());
  e2e::ProgOptions o;
  o.input = input;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  return e2e::runprog(all, o);
}

void writemdm(const e2e::WorkDir& w, const std::string& name = "data.mdm") {
  z2test::writefile(w.path(name), z2test::mdmbytes(z2test::MdmLayout{}));
}

const char* const kModel =
    "NUMIT:50\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1,2+RANDOM\n"
    "ROWCOL:INTRCPT1=THETA+W1(FIXED)+Z1(RANDOM),2+RANDOMB+RANDOMC\nROWCOL:X1=THETA\n"
    "DEFLECTION:INDEPENDENT\nHYPOTH:N\nRESROW:N\nRESCOL:N\nTITLE:dialogue model\nOUTPUT:out.txt\n";

TEST(Zuk2Front, ACompleteCommandFileAsksNothing) {
  e2e::WorkDir w;
  writemdm(w);
  writefile(w.path("model.cmd"), kModel);
  const e2e::ProgResult r = run(w, {"-nowait", "data.mdm", "model.cmd"});
  EXPECT_EQ(r.exitcode, 100);
  EXPECT_EQ(r.out, std::string("Computing . . ., please wait\n") + kStopped);
  const std::string listing = readfile(w.path("out.txt"));
  EXPECT_NE(listing.find(" Specifications for this ZUK2 run"), std::string::npos);
  EXPECT_NE(listing.find("\tP0 = theta0 + b00 + c00\n"), std::string::npos);
  EXPECT_NE(listing.find("Z1 has been centered around the grand mean."), std::string::npos);
  const std::string rerun = readfile(w.path("newcmd.veq"));
  EXPECT_NE(rerun.find("ROWCOL:INTRCPT1=theta+W1(FIXED)+Z1(RANDOM),2+RANDOMB+RANDOMC\n"), std::string::npos);
}

TEST(Zuk2Front, TheDialogueWritesTheCommandFileOfTheSameModel) {
  e2e::WorkDir w;
  writemdm(w);
  writefile(w.path("model.cmd"), kModel);
  ASSERT_EQ(run(w, {"-nowait", "data.mdm", "model.cmd"}).exitcode, 100);
  const std::string byhand = readfile(w.path("newcmd.veq"));
  const std::string byhandlisting = readfile(w.path("out.txt"));
  // Answers in the order of the questions: linear; outcome Y; predictor X1, grand-mean centred;
  // the intercept kept; W1 for P0's intercept and no row predictor for P1; Z1 for P0's intercept,
  // none for P1; Z1 centred; X1's row and column intercepts and W1's slope over columns fixed
  // (the random effects are asked coefficient by coefficient, rows then columns);
  // independent Z-structure; the listing; no hypotheses, no residual files; 50 iterations; title.
  const std::string answers =
      "n\n1\n2\n0\ny\n2\nn\n"
      "1\n0\n0\n"
      "1\n0\n0\n"
      "n\ny\n2\n"
      "y\nn\nn\ny\n"
      "y\nn\ny\ny\n"
      "1\nout.txt\nn\nn\nn\n50\ndialogue model\n";
  writefile(w.path("answers.txt"), answers);
  std::remove(w.path("newcmd.veq").c_str());
  const e2e::ProgResult r = run(w, {"-nowait", "-r", "answers.txt", "data.mdm"});
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_EQ(readfile(w.path("newcmd.veq")), byhand) << r.out;
  // The listings differ only in the command file named.
  std::string listing = readfile(w.path("out.txt"));
  const std::string line = "  The command file for this run = ";
  EXPECT_NE(listing.find(line + "\n"), std::string::npos);
  listing.replace(listing.find(line + "\n"), line.size() + 1, line + "model.cmd\n");
  EXPECT_EQ(listing, byhandlisting);
}

TEST(Zuk2Front, APartialCommandFileAsksOnlyWhatItLeavesOut) {
  e2e::WorkDir w;
  writemdm(w);
  std::string model = kModel;
  model.erase(model.find("DEFLECTION:INDEPENDENT\n"), 23);
  model.erase(model.find("HYPOTH:N\n"), 9);
  writefile(w.path("partial.cmd"), model);
  // Cumulative Z-structure; one hypothesis of one contrast over the four fixed effects
  // (theta0, W1, Z1, theta1); no test against another model.
  const e2e::ProgResult r = run(w, {"-nowait", "data.mdm", "partial.cmd"}, "2\ny\ny\n1\n0\n0\n-1\nn\nn\nn\n");
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find("Type? "), std::string::npos);
  EXPECT_EQ(r.out.find("What is the outcome variable"), std::string::npos);
  // Each fixed effect is named by its own labels.
  EXPECT_NE(r.out.find(" Enter contrast value for INTRCPT1/ INTERCE (0 to ignore)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Enter contrast value for       X1/ INTERCE (0 to ignore)"), std::string::npos) << r.out;
  const std::string rerun = readfile(w.path("newcmd.veq"));
  EXPECT_NE(rerun.find("GAMMA1:1.0000,0.0000,0.0000,-1.0000\n"), std::string::npos) << rerun;
  EXPECT_NE(rerun.find("DEFLECTION:CUMULATIVE\n"), std::string::npos);
}

TEST(Zuk2Front, HtmlAndConsoleListings) {
  e2e::WorkDir w;
  writemdm(w);
  std::string model = kModel;
  model.replace(model.find("OUTPUT:out.txt"), 14, "OUTPUT:Out.HTM");
  writefile(w.path("html.cmd"), model);
  EXPECT_EQ(run(w, {"-nowait", "data.mdm", "html.cmd"}).exitcode, 100);
  const std::string html = readfile(w.path("Out.HTM"));
  EXPECT_EQ(html.rfind("<html lang=en>\n", 0), 0u);
  EXPECT_NE(html.find("<h2>Specifications for this ZUK2 run</h2>"), std::string::npos);
  // The whole page as far as this version writes it: run header and specification section.
  veqtest::comparegolden(html, "zuk2/front/run_listing.html");
  model.replace(model.find("OUTPUT:Out.HTM"), 14, "OUTPUT:stdout");
  writefile(w.path("console.cmd"), model);
  const e2e::ProgResult r = run(w, {"-nowait", "data.mdm", "console.cmd"});
  EXPECT_EQ(r.exitcode, 100);
  EXPECT_NE(r.out.find(" Specifications for this ZUK2 run"), std::string::npos);
  EXPECT_EQ(r.out.find("Computing"), std::string::npos);
}

TEST(Zuk2Front, StartUpAndFailures) {
  e2e::WorkDir w;
  writemdm(w);
  z2test::writefile(w.path("short.mdm"), z2test::mdmbytes(z2test::MdmLayout{}).substr(0, 300));
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int code;
    const char* says;
  } cases[] = {
      {"an unknown option", {"-nowait", "-x"}, "", 100, "usage: "},
      {"the usage line names every option", {"-nowait", "-x"}, "", 100,
       " [-p priority] [-r respfile] [-v] [-w] [-nowait] [mdm file] [command file]\n"},
      {"ten empty names of the MDM file", {"-nowait"}, "n\n\n\n\n\n\n\n\n\n\n\n", 14, "Unable to get a proper response\n"},
      {"input that ends at the MDM-name question", {"-nowait"}, "n\n", 14, "Enter name of mdm file: "},
      {"input that ends at the first question", {"-nowait"}, "", 100, "Unable to get a proper response!\n"},
      {"a missing MDM file and no more input", {"-nowait", "none.mdm"}, "", 14, "mdm file none.mdm does not exist."},
      {"a truncated MDM file", {"-nowait", "short.mdm", "x.cmd"}, "", 4, " Unexpected end of file on read: short.mdm\n"},
      {"the version", {"-nowait", "-v", "-x"}, "", 100, "ZUK2 version 7.01\n\n"},
      {"a listing that would replace the MDM file", {"-nowait", "data.mdm", "overmdm.cmd"}, "", 100,
       "is the same file as the input file"},
      {"input that ends in the model dialogue", {"-nowait", "data.mdm"}, "", 100, "Unable to get a proper response!\n"},
      {"input that ends in the raw-data dialogue of a build", {"-nowait"}, "y\n", 14, "Unable to get a proper response\n"},
  };
  writefile(w.path("x.cmd"), kModel);
  std::string overmdm = kModel;
  overmdm.replace(overmdm.find("OUTPUT:out.txt"), 14, "OUTPUT:data.mdm");
  writefile(w.path("overmdm.cmd"), overmdm);
  for (const auto& c : cases) {
    const e2e::ProgResult r = run(w, c.args, c.input);
    EXPECT_EQ(r.exitcode, c.code) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << "\n" << r.out;
  }
}

TEST(Zuk2Front, EveryExitPausesUnlessNowait) {
  e2e::WorkDir w;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run(w, {"-x"}).exitcode, 100);
  const double paused = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(paused, 3.0);
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(run(w, {"-nowait", "-x"}).exitcode, 100);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count(), 2.0);
}

}  // namespace
