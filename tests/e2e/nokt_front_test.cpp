// nokt as a user runs it up to the estimation: the MDM file and command file, the specification
// section of the listing (goldens in text and HTML), the rerun command file, the model dialogue
// answered from a response file, and the runs that end early. The small file of these runs (three
// persons, five records) cannot carry the unrestricted model of the command file: its estimation
// ends with code 14, after the sections checked here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../support/testsupport.h"
#include "nokt/tests/noktmdm.h"
#include "runprog.h"

using e2e::readfile;
using e2e::writefile;

namespace {

const char* const kStopped = "NOKT is unable to estimate covariance components for the model specified. It is\n";

// The listing up to the output of the first model: the run header and specification section.
std::string specsection(const std::string& listing) {
  for (const char* mark : {"\f OUTPUT FOR UNRESTRICTED MODEL", "<h2>Output for the Unrestricted Model</h2>"}) {
    const size_t at = listing.find(mark);
    if (at != std::string::npos) return listing.substr(0, at);
  }
  return listing;
}

e2e::ProgResult run(const e2e::WorkDir& w, const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> all{e2e::binpath("nokt")};
  all.insert(all.end(), args.begin(), args.end());
  e2e::ProgOptions o;
  o.input = input;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  return e2e::runprog(all, o);
}

void writemdm(const e2e::WorkDir& w, const nktest::MdmLayout& m = {}, const std::string& name = "data.mdm") {
  writefile(w.path(name), nktest::mdmbytes(m));
}

// The model the dialogue below gives as well.
const char* const kModel =
    "LEVEL1:Y=INTRCPT1+TIME+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+W1,2+RANDOM\n"
    "LEVEL2:TIME=INTRCPT2\n"
    "R_E_MODEL:HOMOL1VAR\n"
    "NUMIT:30\n"
    "TITLE:dialogue\n"
    "GAMMA1:0,1,0\n"
    "LVR:N\n";

TEST(NoktFront, SpecificationSectionGoldens) {
  for (const char* out : {"modelhead.txt", "modelhead.html"}) {
    e2e::WorkDir w;
    writemdm(w);
    writefile(w.path("model.nkt"), std::string(kModel) + "OUTPUT:" + out + "\n");
    const e2e::ProgResult r = run(w, {"-nowait", "data.mdm", "model.nkt"});
    EXPECT_EQ(r.exitcode, 14);
    EXPECT_EQ(r.out.rfind("Computing . . ., please wait\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(kStopped), std::string::npos) << r.out;
    veqtest::comparegolden(specsection(readfile(w.path(out))), std::string("nokt/golden/") + out);
  }
}

TEST(NoktFront, DialogueGivesTheCommandFilesRerunFile) {
  e2e::WorkDir w;
  writemdm(w);
  writefile(w.path("model.nkt"), std::string(kModel) + "OUTPUT:out.txt\n");
  ASSERT_EQ(run(w, {"-nowait", "data.mdm", "model.nkt"}).exitcode, 14);
  const std::string fromfile = readfile(w.path("newcmd.nkt"));
  std::remove(w.path("newcmd.nkt").c_str());
  // Homogeneous model, no skip; outcome Y; predictor TIME; no centring; intercept kept; W1 for the
  // intercept, nothing more for TIME; TIME fixed; W1 grand-mean centred; no LVR; one contrast.
  writefile(w.path("answers.txt"),
            "2\nn\n1\n4\n0\nn\nn\n1\n0\n0\ny\nn\ny\ny\n2\nn\ny\n0\n1\n0\nn\nn\n30\ndialogue\nout.txt\n");
  const e2e::ProgResult r = run(w, {"-nowait", "-r", "answers.txt", "data.mdm"});
  EXPECT_EQ(r.exitcode, 14) << r.out;
  EXPECT_NE(r.out.find(kStopped), std::string::npos) << r.out;
  EXPECT_EQ(readfile(w.path("newcmd.nkt")), fromfile);
  EXPECT_NE(fromfile.find("LEVEL2:TIME=INTRCPT2\n"), std::string::npos) << fromfile;
}

TEST(NoktFront, DialogueEdges) {
  e2e::WorkDir w;
  writemdm(w);
  // Log-linear model, skip the unrestricted fit; predictors TIME and X; no C variable at first;
  // TIME copies the level-2 terms of the intercept (-1); X cannot stay random; one invalid LVR role.
  writefile(w.path("answers.txt"),
            "4\ny\n1\n4\n5\n0\nn\nn\nn\nn\nn\nn\nn\nn\ny\nn\nn\nn\n1\n0\n-1\n0\ny\nn\nn\nn\ny\n"
            "o\nz\np\ni\nn\n20\nedge\nedge.txt\n");
  e2e::ProgResult r = run(w, {"-nowait", "-r", "answers.txt", "data.mdm"});
  // Two random coefficients over two occasions: the structured models cannot be fitted.
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(readfile(w.path("edge.txt")).find("The number of random effects cannot equal or exceed the number of timepoints!"),
            std::string::npos);
  EXPECT_NE(r.out.find("You must choose at least one variable to go in C\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("       X     is not subject-invariant, and must be fixed.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Invalid response\n"), std::string::npos) << r.out;
  const std::string cmd = readfile(w.path("newcmd.nkt"));
  for (const char* line : {"LEVEL1:Y=INTRCPT1+TIME+X+RANDOM\n", "LEVEL2:INTRCPT1=INTRCPT2+W1+RANDOM\n",
                           "LEVEL2:TIME=INTRCPT2+W1+RANDOM\n", "LEVEL2:X=INTRCPT2\n", "R_E_MODEL:LOGLIN/TIME\n",
                           "UNRESTRICTED:N\n", "LVR:O,P,I\n", "NUMIT:20\n", "TITLE:edge\n"})
    EXPECT_NE(cmd.find(line), std::string::npos) << line << cmd;
  // The unrestricted model asks no skip question: the next answer is the outcome.
  writefile(w.path("answers.txt"), "1\n1\n0\nn\n0\nn\nn\nn\n5\nplain\nplain.txt\n");
  r = run(w, {"-nowait", "-r", "answers.txt", "data.mdm"});
  // The intercept-only unrestricted model is fitted; at its limit of 5 iterations the question
  // to go on meets the end of the answers, which says no.
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(r.out.find("skip"), std::string::npos) << r.out;
  EXPECT_NE(readfile(w.path("newcmd.nkt")).find("LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"),
            std::string::npos);
}

TEST(NoktFront, ListingToTheConsole) {
  e2e::WorkDir w;
  writemdm(w);
  writefile(w.path("model.nkt"), std::string(kModel) + "OUTPUT:STDOUT\n");
  const e2e::ProgResult r = run(w, {"-nowait", "data.mdm", "model.nkt"});
  EXPECT_EQ(r.exitcode, 14);
  EXPECT_NE(r.out.find(" SPECIFICATIONS FOR THIS NOKT RUN"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Computing"), std::string::npos) << r.out;
}

TEST(NoktFront, RunsThatEndEarly) {
  nktest::MdmLayout old;
  old.version = 1.397f;
  nktest::MdmLayout unsorted;
  unsorted.persons[0].numid = 9;
  const std::string whole = nktest::mdmbytes(nktest::MdmLayout{});
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string mdm;
    std::string cmd;
    std::string input;
    int code;
    const char* out;
  } cases[] = {
      {"no answers at all", {"-nowait"}, "", "", "", 100, "Unable to get a proper response!\n"},
      {"a truncated header", {"-nowait", "data.mdm"}, whole.substr(0, 200), "", "", 4, " Unexpected end of file on read\n"},
      {"an old version", {"-nowait", "data.mdm"}, nktest::mdmbytes(old), "", "", 100,
       "Sorry, you will have to remake this mdm file\n\n"},
      {"another program's file", {"-nowait", "data.mdm"}, "SSZUK3 and more", "", "", 100, "Not a valid mdm file: data.mdm\n \n"},
      {"persons out of order", {"-nowait", "data.mdm"}, nktest::mdmbytes(unsorted), "", "", 100,
       "are not in ascending order (person 2)"},
      {"version, then usage", {"-v", "-nowait", "-x"}, "", "", "", 100,
       "NOKT version 7.01\n\nillegal option -- x\nusage: "},
      {"a name that is no variable", {"-nowait", "data.mdm", "model.nkt"}, whole, "LEVEL1:AGE=INTRCPT1\n", "", 9,
       "Batch file outvar specification invalid\nAGE does not exist\n"},
      {"a command file that is missing", {"-nowait", "data.mdm", "none.nkt"}, whole, "", "", 15,
       "The command file none.nkt does not exist. \n Enter new file name:"},
  };
  for (const auto& c : cases) {
    e2e::WorkDir w;
    if (!c.mdm.empty()) writefile(w.path("data.mdm"), c.mdm);
    if (!c.cmd.empty()) writefile(w.path("model.nkt"), c.cmd);
    writefile(w.path("newcmd.nkt"), "kept\n");
    const e2e::ProgResult r = run(w, c.args, c.input);
    EXPECT_EQ(r.exitcode, c.code) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
    // A run that ends before its rerun file is written leaves the previous one as it was.
    EXPECT_EQ(readfile(w.path("newcmd.nkt")), "kept\n") << c.what;
  }
}

TEST(NoktFront, OutputsThatAreInputsAreRefused) {
  for (const char* input : {"data.mdm", "model.nkt", "z.dat"}) {
    e2e::WorkDir w;
    writemdm(w);
    writefile(w.path("z.dat"), "1\n1\n1\n");
    const std::string cmd = std::string("ZFILE:z.dat\n") + kModel + "OUTPUT:" + input + "\n";
    writefile(w.path("model.nkt"), cmd);
    const std::string before = readfile(w.path(input));
    const e2e::ProgResult r = run(w, {"-nowait", "data.mdm", "model.nkt"});
    EXPECT_EQ(r.exitcode, 100) << input << r.out;
    EXPECT_NE(r.out.find(std::string("The output file ") + input + " is the same file as the input file"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readfile(w.path(input)), before) << input;
  }
}

TEST(NoktFront, UsageNamesEveryOption) {
  e2e::WorkDir w;
  const e2e::ProgResult r = run(w, {"-nowait", "-q"});
  EXPECT_EQ(r.exitcode, 100);
  EXPECT_NE(r.out.find("usage: "), std::string::npos);
  EXPECT_NE(r.out.find(" [-p priority] [-r respfile] [-v] [-w] [-nowait] [mdm file] [command file]\n \n"), std::string::npos)
      << r.out;
}

}  // namespace
