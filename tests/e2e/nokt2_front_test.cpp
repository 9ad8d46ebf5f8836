// nokt2 as a user runs an analysis: the command file and the model dialogue answered from a
// response file give the same rerun command file and listing head; the specification section of
// the listing (goldens in text and HTML); the dialogue's refusals; the runs that end early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/testsupport.h"
#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

const std::string kData = std::string(VEQ_TEST_DATA) + "/nokt2/";

// Level-1 SCORE TIME XV O1..O4 (O1..O4 the occasions; XV differs between persons at an
// occasion), level-2 W1 W2, level-3 Z1 Z2.
std::string asciitemplate() {
  return "#NOKT2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:" + kData + "l1.dat\nl2fname:" + kData +
         "l2.dat\nl3fname:" + kData +
         "l3.dat\nnuml1var:7\nnuml2var:2\nnuml3var:2\nl1format:(A3,A4,7F10.3)\nl2format:(A3,A4,2F10.3)\n"
         "l3format:(A3,2F10.3)\nmdmname:data.mdm\n*begin l1vars\nscore\ntime\nxv\no1\no2\no3\no4\n*end l1vars\n"
         "*begin l2vars\nw1\nw2\n*end l2vars\n*begin l3vars\nz1\nz2\n*end l3vars\n"
         "*begin indicvars\no1\no2\no3\no4\n*end indicvars\n";
}

e2e::ProgResult run(const e2e::WorkDir& w, const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> all{e2e::binpath("nokt2"), "-nowait"};
  all.insert(all.end(), args.begin(), args.end());
  e2e::ProgOptions o;
  o.input = input;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  return e2e::runprog(all, o);
}

// The test's folder with data.mdm built from the ASCII fixture.
struct Folder {
  e2e::WorkDir w;
  Folder() {
    writefile(w.path("t.mdmt"), asciitemplate());
    const e2e::ProgResult r = run(w, {"-r", "t.mdmt"});
    EXPECT_EQ(r.exitcode, 0) << r.out;
  }
};

// The listing up to the output of the estimation: the run header and the specification section
// (which ends with the notes below the table of the fixed effects).
std::string specsection(const std::string& listing) {
  for (const char* mark : {"'%' - This variable has been centered around its grand mean<br>\n",
                           "'%' - This variable has been centered around its grand mean\n"}) {
    const size_t at = listing.find(mark);
    if (at != std::string::npos) return listing.substr(0, at + std::string(mark).size());
  }
  return listing;
}

// Without the line naming the command file, which only one of two runs has.
std::string withoutcmdline(std::string s) {
  const size_t at = s.find("  The command file for this run =");
  if (at != std::string::npos) s.erase(at, s.find('\n', at) - at + 1);
  return s;
}

TEST(Nokt2Front, SpecificationSectionGoldens) {
  for (const char* out : {"modelhead.txt", "modelhead.html"}) {
    Folder f;
    writefile(f.w.path("model.nkt"),
              "LEVEL1:SCORE=INTRCPT1+TIME,2+XV,1+RANDOM\n"
              "LEVEL2:INTRCPT1=INTRCPT2+W1,2+W2,1+RANDOM\n"
              "LEVEL3:INTRCPT2=INTRCPT3+Z1,2+RANDOM\n"
              "LEVEL3:W1=INTRCPT3+Z2\n"
              "LEVEL3:W2=INTRCPT3+RANDOM\n"
              "LEVEL2:TIME=INTRCPT2+RANDOM\n"
              "LEVEL3:INTRCPT2=INTRCPT3\n"
              "LEVEL2:XV=INTRCPT2+RANDOM\n"
              "LEVEL3:INTRCPT2=INTRCPT3\n"
              "R_E_MODEL:HOMOL1VAR\nNUMIT:30\nTITLE:listing head\nHYPOTH:N\nOUTPUT:" +
                  std::string(out) + "\n");
    const e2e::ProgResult r = run(f.w, {"data.mdm", "model.nkt"});
    EXPECT_LT(r.exitcode, 128) << r.out;
    EXPECT_EQ(r.out.rfind("Computing . . ., please wait\n"), r.out.find("Computing")) << r.out;
    EXPECT_NE(r.out.find("\nXV has been fixed because group-mean centering implies heterogeneity.\n"), std::string::npos)
        << r.out;
    veqtest::comparegolden(specsection(readfile(f.w.path(out))), std::string("nokt2/golden/") + out);
  }
}

TEST(Nokt2Front, DialogueGivesTheCommandFilesRerunFileAndListing) {
  Folder f;
  writefile(f.w.path("model.nkt"),
            "LEVEL1:SCORE=INTRCPT1+TIME,2+RANDOM\n"
            "LEVEL2:INTRCPT1=INTRCPT2+W1+RANDOM\n"
            "LEVEL3:INTRCPT2=INTRCPT3+Z1+RANDOM\n"
            "LEVEL3:W1=INTRCPT3\n"
            "LEVEL2:TIME=INTRCPT2+RANDOM\n"
            "LEVEL3:INTRCPT2=INTRCPT3\n"
            "R_E_MODEL:HOMOL1VAR\nNUMIT:30\nTITLE:dialogue\nGAMMA1:0,1,0,0\nOUTPUT:out.txt\n");
  const e2e::ProgResult c = run(f.w, {"data.mdm", "model.nkt"});
  const std::string cmdfile = readfile(f.w.path("newcmd.nkt"));
  const std::string listing = specsection(readfile(f.w.path("out.txt")));
  std::remove(f.w.path("newcmd.nkt").c_str());
  std::remove(f.w.path("out.txt").c_str());
  // Homogeneous, no skip; outcome SCORE; predictor TIME, grand-mean centred; the intercept kept;
  // W1 for the intercept, nothing for TIME; the level-2 intercept kept; no level-2 constraint;
  // Z1 for the first term only; the other two terms fixed at level 3; one contrast.
  const std::string answers =
      "2\nn\n1\n2\n0\ny\n2\nn\n1\n0\n0\nn\ny\nn\nn\n1\n0\n0\n0\ny\nn\ny\ny\ny\n0\n1\n0\n0\nn\nn\n30\ndialogue\nout.txt\n";
  writefile(f.w.path("answers.txt"), answers);
  const e2e::ProgResult d = run(f.w, {"-r", "answers.txt", "data.mdm"});
  EXPECT_EQ(d.exitcode, c.exitcode) << d.out;
  EXPECT_EQ(readfile(f.w.path("newcmd.nkt")), cmdfile);
  EXPECT_EQ(withoutcmdline(specsection(readfile(f.w.path("out.txt")))), withoutcmdline(listing));
  EXPECT_NE(cmdfile.find("LEVEL3:INTRCPT2=INTRCPT3+Z1+RANDOM\nLEVEL3:W1=INTRCPT3\n"), std::string::npos) << cmdfile;
}

TEST(Nokt2Front, DialogueRefusals) {
  Folder f;
  // Unrestricted; outcome SCORE; TIME and XV; -1 at the first level-2 equation (refused), W1;
  // TIME copies it; XV cannot stay random; -1 at the first level-3 equation (refused); then
  // 24 hypotheses of one contrast each and a 25th asked for.
  std::string a = "1\n1\n2\n3\n0\nn\nn\n-1\n1\n0\n-1\n0\nn\ny\nn\nn\n-1\n0\n-1\n2\n0\n0\n0\nn\ny\n";
  for (int h = 0; h < 24; ++h) a += "0\n0\n0\n0\n0\n1\nn\ny\n";
  a += "5\nedge\nedge.txt\n";
  writefile(f.w.path("answers.txt"), a);
  const e2e::ProgResult r = run(f.w, {"-r", "answers.txt", "data.mdm"});
  EXPECT_LT(r.exitcode, 128) << r.out;
  size_t refusals = 0;
  for (size_t at = r.out.find("There is no earlier equation to copy"); at != std::string::npos;
       at = r.out.find("There is no earlier equation to copy", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 2u) << r.out;
  EXPECT_NE(r.out.find("XV     is not subject-invariant, and must be fixed.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("No more than 24 hypotheses can be tested.\n"), std::string::npos) << r.out;
  const std::string cmd = readfile(f.w.path("newcmd.nkt"));
  for (const char* line :
       {"LEVEL1:SCORE=INTRCPT1+TIME+XV+RANDOM\n", "LEVEL2:INTRCPT1=INTRCPT2+W1+RANDOM\n", "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\n",
        "LEVEL2:TIME=INTRCPT2+W1+RANDOM\n", "LEVEL3:INTRCPT2=INTRCPT3+Z2+RANDOM\n", "LEVEL2:XV=INTRCPT2\n",
        "GAMMA24:0.0000,0.0000,0.0000,0.0000,0.0000,1.0000\nFISHERTYPE", "R_E_MODEL:UNRESTRICTED\n", "TITLE:edge\n"})
    EXPECT_NE(cmd.find(line), std::string::npos) << line << cmd;
  EXPECT_EQ(cmd.find("GAMMA25"), std::string::npos) << cmd;
}

TEST(Nokt2Front, RunsThatEndEarly) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string cmd;
    std::string input;
    int code;
    const char* out;
  } cases[] = {
      {"no answers at all", {}, "", "", 100, "Unable to get a proper response!\n"},
      {"the usage line names every option", {"-x"}, "", "", 100,
       " [-p priority] [-r respfile] [-v] [-w] [-nowait] [mdm file] [command file]\n"},
      {"a command file that is missing", {"data.mdm", "none.nkt"}, "", "", 14,
       "Batch file none.nkt does not exist.\n Enter new file name:"},
      {"a name that is no variable", {"data.mdm", "model.nkt"}, "LEVEL1:AGE=INTRCPT1\n", "", 9,
       "Batch file outvar specification invalid\nAGE does not exist\n"},
      {"a listing that would replace the MDM file", {"data.mdm", "model.nkt"},
       "LEVEL1:SCORE=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
       "R_E_MODEL:UNRESTRICTED\nNUMIT:5\nTITLE:t\nHYPOTH:N\nOUTPUT:data.mdm\n",
       "", 100, "The output file data.mdm is the same file as the input file"},
      {"a model question the command file left open", {"data.mdm", "model.nkt"},
       "LEVEL1:SCORE=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nR_E_MODEL:UNRESTRICTED\nNUMIT:5\nTITLE:t\n"
       "HYPOTH:N\nOUTPUT:o.txt\n",
       "", 100, "LEVEL3: not given and no console input"},
  };
  for (const auto& c : cases) {
    Folder f;
    if (!c.cmd.empty()) writefile(f.w.path("model.nkt"), c.cmd);
    writefile(f.w.path("newcmd.nkt"), "kept\n");
    const e2e::ProgResult r = run(f.w, c.args, c.input);
    EXPECT_EQ(r.exitcode, c.code) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
    // A run that ends before its rerun file is written leaves the previous one as it was.
    EXPECT_EQ(readfile(f.w.path("newcmd.nkt")), "kept\n") << c.what;
  }
}

TEST(Nokt2Front, ListingToTheConsole) {
  Folder f;
  writefile(f.w.path("model.nkt"),
            "LEVEL1:SCORE=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
            "R_E_MODEL:UNRESTRICTED\nNUMIT:5\nTITLE:t\nHYPOTH:N\nOUTPUT:stdout\n");
  const e2e::ProgResult r = run(f.w, {"data.mdm", "model.nkt"});
  EXPECT_NE(r.out.find(" SPECIFICATIONS FOR THIS NOKT2 RUN"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Computing"), std::string::npos) << r.out;
}

// The rerun file given back as the command file in a batch (no console input) repeats the run:
// the same listing and the same rerun file, with and without hypothesis tests.
TEST(Nokt2Front, RerunFileRepeatsTheRunInABatch) {
  const std::string model =
      "LEVEL1:SCORE=INTRCPT1+TIME+RANDOM\n"
      "LEVEL2:INTRCPT1=INTRCPT2+W1+RANDOM\n"
      "LEVEL3:INTRCPT2=INTRCPT3+Z1+RANDOM\n"
      "LEVEL3:W1=INTRCPT3\n"
      "LEVEL2:TIME=INTRCPT2+RANDOM\n"
      "LEVEL3:INTRCPT2=INTRCPT3\n"
      "NUMIT:40\nTITLE:rerun\nOUTPUT:out.txt\n";
  const struct {
    const char* what;
    std::string extra;
  } cases[] = {
      {"no hypothesis", "R_E_MODEL:HOMOL1VAR\nHYPOTH:N\n"},
      {"a hypothesis of two contrasts", "R_E_MODEL:HOMOL1VAR\nGAMMA1:0,1,0,0\nGAMMA1:0,0,0,1\n"},
      {"the unrestricted model left out", "R_E_MODEL:LOGLIN/TIME\nUNRESTRICTED:N\nHYPOTH:N\n"},
      {"the unrestricted model only", "R_E_MODEL:UNRESTRICTED\nHYPOTH:N\n"},
  };
  for (const auto& c : cases) {
    Folder f;
    writefile(f.w.path("model.nkt"), model + c.extra);
    const e2e::ProgResult first = run(f.w, {"data.mdm", "model.nkt"});
    ASSERT_EQ(first.exitcode, 0) << c.what << "\n" << first.out;
    const std::string cmdfile = readfile(f.w.path("newcmd.nkt"));
    const std::string listing = readfile(f.w.path("out.txt"));
    const e2e::ProgResult again = run(f.w, {"data.mdm", "newcmd.nkt"});
    EXPECT_EQ(again.exitcode, 0) << c.what << "\n" << again.out;
    EXPECT_EQ(readfile(f.w.path("newcmd.nkt")), cmdfile) << c.what;
    EXPECT_EQ(withoutcmdline(readfile(f.w.path("out.txt"))), withoutcmdline(listing)) << c.what;
  }
}

TEST(Nokt2Front, AnalysisFitsTheModelOfTheCommandFile) {
  Folder f;
  writefile(f.w.path("model.nkt"),
            "LEVEL1:SCORE=INTRCPT1+TIME+RANDOM\n"
            "LEVEL2:INTRCPT1=INTRCPT2+W1,2+RANDOM\n"
            "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
            "LEVEL3:W1=INTRCPT3\n"
            "LEVEL2:TIME=INTRCPT2\n"
            "LEVEL3:INTRCPT2=INTRCPT3\n"
            "R_E_MODEL:HOMOL1VAR\nNUMIT:200,N\nTITLE:fit\nHYPOTH:N\nOUTPUT:fit.txt\n");
  const e2e::ProgResult r = run(f.w, {"data.mdm", "model.nkt"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  const std::string listing = readfile(f.w.path("fit.txt"));
  EXPECT_NE(listing.find(" Summary of the model specified (in equation format)"), std::string::npos) << listing;
  const size_t fixed = listing.find(" Final estimation of fixed effects:");
  ASSERT_NE(fixed, std::string::npos) << listing;
  for (const char* row : {"G000", "G010", "G100"}) EXPECT_NE(listing.find(row, fixed), std::string::npos) << row;
  // Every estimate is a number: no report prints nan or inf.
  for (const char* bad : {" nan", " -nan", " inf", " -inf", "NaN"}) EXPECT_EQ(listing.find(bad), std::string::npos) << bad;
}

}  // namespace
