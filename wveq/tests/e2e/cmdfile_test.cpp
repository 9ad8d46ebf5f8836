// Command files of every family: what the front end writes (goldens), what it reads back (the same
// file and the same model tree), what the console programs make of it (the same listing as a
// command file written by hand), the command files the console programs write, and the messages
// of the readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "cmdmodels.h"
#include "examples.h"
#include "wveq/cmdfile/cmdread.h"
#include "wveq/cmdfile/cmdwrite.h"
#include "wveq/cmdfile/runprogram.h"
#include "wveq/model/commands.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/document.h"
#include "wveq/model/showmsg.h"

using namespace wveq;
using namespace wveqtest;
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
void spit(const std::string& p, const std::string& b) { std::ofstream(p, std::ios::binary) << b; }

void comparegolden(const std::string& text, const std::string& name) {
  const std::string path = std::string(VEQ_TEST_DATA) + "/wveq/cmdfile/" + name;
  if (std::getenv("VEQ_UPDATE_GOLDEN")) {
    fs::create_directories(fs::path(path).parent_path());
    spit(path, text);
    return;
  }
  ASSERT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(text, slurp(path)) << "golden file " << path;
}

class CmdFiles : public testing::Test {
 protected:
  void SetUp() override {
    resetall();
    setmsgsink([this](const std::string& m) { msgs.push_back(m); });
    setrunner(nullptr);
  }
  void TearDown() override {
    setmsgsink(nullptr);
    setrunner(nullptr);
    resetall();
  }
  // Opens the example's MDM file (built by its console program in this test's folder) and builds
  // the family's model with the example's settings.
  void open(const FamilyModel& f) {
    findprograms(VEQ_BIN_DIR "/wveq", "", "/tmp");
    buildexample(example(f.example));
    ASSERT_EQ(openmdm(std::string(f.example) + ".mdm"), 0) << (msgs.empty() ? "" : msgs.back());
    ASSERT_EQ(mtype.modeltype, f.type);
    f.build();
    paths.outputpath = "front.lis";
    runsettings.makegraph = 0;
    docstate.savestate = 1;
  }
  int read(const std::string& path) {
    return readcmdfile(path, [this](std::string& p) {
      p = mdmchoice;
      return mdmchoice.empty() ? -1 : 0;
    });
  }
  std::vector<std::string> msgs;
  std::string mdmchoice;
};

// A listing as two runs of the same model compare: the run header's file names left out.
std::string comparable(std::string l) {
  static const std::regex kNames("(The command file for this run = |Output file name *= |The output file for this run = ).*");
  return std::regex_replace(l, kNames, "$1*");
}

class Family : public CmdFiles, public testing::WithParamInterface<size_t> {
 protected:
  const FamilyModel& f = familymodels()[GetParam()];
};

TEST_P(Family, WritesItsGoldenFileAndReadsItBack) {
  {
    open(f);
    const std::string before = dumptree();
    const std::string text = cmdfiletext();
    comparegolden(text, std::string(f.example) + ".cmd");
    ASSERT_EQ(writecmdfile("front.cmd"), 0);
    EXPECT_EQ(docstate.savestate, 0);
    EXPECT_TRUE(menustate.isenabled(cmdeditcmd));
    EXPECT_EQ(slurp("front.cmd"), text);
    const RunSettings kept = runsettings;

    resetall();
    ASSERT_EQ(read("front.cmd"), 1) << (msgs.empty() ? "" : msgs.back());
    EXPECT_TRUE(msgs.empty()) << msgs.front();
    EXPECT_EQ(mtype.modeltype, f.type);
    EXPECT_EQ(paths.mdmpath, std::string(f.example) + ".mdm");
    EXPECT_EQ(dumptree(), before);
    EXPECT_EQ(runsettings.numit, kept.numit);
    EXPECT_EQ(runsettings.itstop, kept.itstop);
    EXPECT_DOUBLE_EQ(runsettings.stopval, kept.stopval);
    EXPECT_EQ(runsettings.title, kept.title);
    EXPECT_EQ(runsettings.mlf, kept.mlf);
    EXPECT_EQ(paths.outputpath, "front.lis");
    EXPECT_EQ(cmdfiletext(), text);
  }
}

// The console program reads what the front end writes and gives the listing of the command file a
// user writes by hand for the same model.
TEST_P(Family, TheConsoleProgramRunsWhatTheFrontEndWrites) {
  setenv("VEQ_NOW", "2026-01-02T03:04:05", 1);
  {
    open(f);
    paths.outputpath = "front.lis";
    ASSERT_EQ(writecmdfile("front.cmd"), 0);
    paths.cmdpath = "front.cmd";
    ASSERT_EQ(runanalysis(), 0) << (msgs.empty() ? "" : msgs.back());
    EXPECT_TRUE(msgs.empty()) << msgs.front();
    ASSERT_FALSE(menustate.posted.empty());
    EXPECT_EQ(menustate.posted.back().first, cmdviewoutput);
    EXPECT_EQ(listingpath(), "front.lis");
    spit("hand.cmd", f.handcmd);
    const std::string bin = VEQ_BIN_DIR;
    ASSERT_EQ(run(bin + "/" + example(f.example).program + " -nowait " + f.example + ".mdm hand.cmd"), 0);
    const std::string front = slurp("front.lis");
    ASSERT_FALSE(front.empty());
    EXPECT_EQ(comparable(front), comparable(slurp("hand.lis")));
  }
  unsetenv("VEQ_NOW");
}

// The command file each console program writes for its run is read back where the dialect allows.
TEST_P(Family, TheConsoleProgramsCommandFileReadsBack) {
  {
    buildexample(example(f.example));
    spit("hand.cmd", f.handcmd);
    ASSERT_EQ(run(std::string(VEQ_BIN_DIR) + "/" + example(f.example).program + " -nowait " + f.example + ".mdm hand.cmd"), 0);
    const std::string newcmd = f.type == kNokt || f.type == kNokt2 ? "newcmd.nkt" : "newcmd.veq";
    ASSERT_TRUE(fs::exists(newcmd));
    msgs.clear();
    mdmchoice = std::string(f.example) + ".mdm";
    // No header line: the MDM file is asked for.
    EXPECT_EQ(read(newcmd), 1) << slurp(newcmd) << (msgs.empty() ? "" : msgs.back());
    // Keywords of the console programs that the front end does not know only warn.
    static const std::regex kWarning("Problem at line [0-9]+ in the command file\nInvalid command word: (MGLHTEST|COMPUTECHISQUARES):.*");
    for (const std::string& m : msgs)
      if (!std::regex_match(m, kWarning)) ADD_FAILURE() << m << "\n" << slurp(newcmd);
    // The model is the one the front end builds for the same command file.
    const std::string readback = dumptree();
    resetall();
    spit("hand2.cmd", f.handcmd);
    read("hand2.cmd");
    EXPECT_EQ(readback, dumptree());
  }
}

// Relative file names that begin with "-" reach the console program as its files, not as options:
// the run gives the listing of the same files under plain names.
TEST_F(CmdFiles, FileNamesBeginningWithADashAreNotOptions) {
  setenv("VEQ_NOW", "2026-01-02T03:04:05", 1);
  const FamilyModel& f = familymodels()[0];
  open(f);
  ASSERT_EQ(writecmdfile("front.cmd"), 0);
  fs::copy_file(std::string(f.example) + ".mdm", "-dash.mdm", fs::copy_options::overwrite_existing);
  paths.outputpath = "dash.lis";
  ASSERT_EQ(writecmdfile("-dash.cmd"), 0);
  paths.mdmpath = "-dash.mdm";
  paths.cmdpath = "-dash.cmd";
  const std::vector<std::string> args = analysisargs();
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "--");
  ASSERT_EQ(runanalysis(), 0) << (msgs.empty() ? "" : msgs.back());
  paths.mdmpath = std::string(f.example) + ".mdm";
  paths.cmdpath = "front.cmd";
  EXPECT_EQ(analysisargs().size(), 2u);  // plain names as before
  ASSERT_EQ(runanalysis(), 0) << (msgs.empty() ? "" : msgs.back());
  const std::string dash = slurp("dash.lis");
  ASSERT_FALSE(dash.empty());
  static const std::regex kMdm("-dash\\.mdm");
  EXPECT_EQ(comparable(std::regex_replace(dash, kMdm, std::string(f.example) + ".mdm")), comparable(slurp("front.lis")));
  // An imputation series passes its data sets the same way.
  paths.mipaths = {"-a.mdm", "b.mdm"};
  paths.cmdpath = "-dash.cmd";
  EXPECT_EQ(imputationargs(0, 2), (std::vector<std::string>{"-w", "-mi0", "--", "-a.mdm", "-dash.cmd"}));
  EXPECT_EQ(imputationargs(1, 2), (std::vector<std::string>{"-mi1", "-w", "-e", "--", "b.mdm", "-dash.cmd"}));
  unsetenv("VEQ_NOW");
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, Family, testing::Range<size_t>(0, 8),
                         [](const testing::TestParamInfo<size_t>& i) { return std::string(familymodels()[i.param].example); });

// An MDM file of each family as the two examples whose files are used below need it.
class CmdReader : public CmdFiles {
 protected:
  void SetUp() override {
    CmdFiles::SetUp();
    buildexample(example("demo"));
    mdmchoice.clear();
  }
  int readtext(const std::string& body) {
    spit("t.cmd", body);
    msgs.clear();
    return read("t.cmd");
  }
};

constexpr const char* kHead = "#WVEQ CMD FILE FOR demo.mdm\r\n";
constexpr const char* kModel = "level1:Y=INTRCPT1+X,1+RANDOM\r\nlevel2:INTRCPT1=INTRCPT2+random/\r\nlevel2:X=INTRCPT2/\r\n";

TEST_F(CmdReader, RefusalsEndTheReadingWithTheirMessage) {
  struct Case {
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {"", "Problem at line 0 in the command file\nt.cmd is an empty file"},
      {"#WVEQ CMD FILE FOR nothere.mdm\r\n", "Problem at line 1 in the command file\nCannot open nothere.mdm"},
      {"NUMIT:100\r\n", "Problem at line 0 in the command file\nCannot open "},
      {"NUMIT\r\n", "Problem at line 2 in the command file\nNo colon in line"},
      {"NUMIT:\r\n", "Problem at line 2 in the command file\nNUMIT: is an incomplete line"},
      {"NUMIT: 5\r\n", "Problem at line 2 in the command file\nNUMIT: 5 is an incomplete line"},
      {"level1:Q=INTRCPT1+RANDOM\r\n", "Problem at line 2 in the command file\nQ=INTRCPT1+RANDOM is not a valid variable name"},
      {"level1:Y=INTRCPT1\r\n", "Problem at line 2 in the command file\nModel incompletely specified: INTRCPT1"},
      {"level1:Y=INTRCPT1+X,5+RANDOM\r\nlevel2:INTRCPT1=INTRCPT2/\r\n", "Problem at line 3 in the command file\nInvalid centering option: 5"},
      {"level1:Y=INTRCPT1+X+RANDOM\r\nlevel2:INTRCPT1=INTRCPT2/\r\nlevel2:SES=INTRCPT2/\r\n",
       "Problem at line 4 in the command file\nModel incompletely specified: X"},
      {"nonlin:nix\r\n", "Problem at line 2 in the command file\nInvalid type of non-linear analysis: "},
      {"nonlin:multinomial\r\n", "For multnomial/ordinal models, you must specify the number of categories!"},
      {"nonlin:binomial,Q\r\n", "Problem at line 2 in the command file\nInvalid command word: Q"},
      {"GAMMA1:1,0\r\n", "Gammas must be specified after complete model\n"},
      {"plausvals:Y\r\n", "plausvals must be specified after complete model\n"},
      {"level1weight:Q\r\n", "Problem at line 2 in the command file\nInvalid command word: Q"},
      {"heterol1var:Q\r\n", "Problem at line 2 in the command file\nQ is not a valid variable name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string body = c.body;
    if (body.rfind("#WVEQ", 0) != 0 && !body.empty() && body.rfind("NUMIT:100", 0) != 0) body = kHead + body;
    EXPECT_EQ(readtext(body), 0);
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back().substr(0, std::strlen(c.message)), c.message) << msgs.back();
    EXPECT_EQ(tree.modelroot, nullptr);
  }
}

// Each line is read with the keywords of the model's program: a keyword only another program
// reads warns and changes nothing, and where programs spell a keyword differently each file is
// read by its own program's spelling. The lines follow the family's own file, so the model is
// complete.
TEST_F(CmdFiles, EachProgramReadsItsOwnKeywords) {
  struct Case {
    const char* example;
    const char* lines;
    int result;
    const char* message;  // how the last message ends ("" for no message)
    std::function<bool()> holds;
  };
  const RunSettings& s = runsettings;
  // The model and settings as the family's own file gives them.
  auto asitsfile = [](const char* example) {
    return [example] { return cmdfiletext() == slurp(std::string(VEQ_TEST_DATA) + "/wveq/cmdfile/" + example + ".cmd"); };
  };
  const Case cases[] = {
      // A section line is read only under the model line above it: after the model it warns and
      // changes nothing (NOKT's LEVEL2: is tried like its other keywords and warns as well).
      {"demo", "level2:X=INTRCPT2+W\r\n", 1, "\nInvalid command word: level2:X=INTRCPT2+W", asitsfile("demo")},
      {"demo3", "level3:INTRCPT2=INTRCPT3\r\n", 1, "\nInvalid command word: level3:INTRCPT2=INTRCPT3", asitsfile("demo3")},
      {"cross", "rowcol:SES=theta+W1(FIXED)\r\n", 1, "\nInvalid command word: rowcol:SES=theta+W1(FIXED)", asitsfile("cross")},
      {"pers", "level2:TIME=INTRCPT2+W\r\n", 1, "\nInvalid command word: level2:TIME=INTRCPT2+W", asitsfile("pers")},
      // VEQ2 has no covariance model of the occasions; NOKT refuses the empty log-linear list.
      {"demo", "r_e_model:loglin/\r\n", 1, "\nInvalid command word: r_e_model:loglin/", [&] { return s.r_e_model == 421; }},
      {"pers", "r_e_model:loglin/\r\n", 0, "If loglin specifed, at least one time-related variable must be specified\n", {}},
      // NOKT's keyword holds its value N; NOKT2 reads any value after its colon and takes N only.
      {"pers", "unrestricted:n\r\n", 1, "", [&] { return s.skipunrestricted == 1; }},
      {"pers", "unrestricted:y\r\n", 1, "\nInvalid command word: unrestricted:y", [&] { return s.skipunrestricted == 0; }},
      {"occ", "unrestricted:n\r\n", 1, "", [&] { return s.skipunrestricted == 1; }},
      {"occ", "unrestricted:y\r\n", 1, "", [&] { return s.skipunrestricted == 0; }},
      // VEQ2 alone reads the univariate Laplace switch and the heterogeneous level-1 variance.
      {"demo", "forceuvlaplace:y\r\n", 1, "", [&] { return s.forceuvlaplace == 1; }},
      {"demo3", "forceuvlaplace:y\r\n", 1, "\nInvalid command word: forceuvlaplace:y", [&] { return s.forceuvlaplace == 0; }},
      {"cross", "heterol1var:X\r\n", 1, "\nInvalid command word: heterol1var:X", [&] { return s.heterol1var == 0; }},
      // The front end keeps VEQ4's plausible values, which it offers in its dialog; VEQ4 prints no
      // variance-covariance matrices.
      {"demo4", "plausvals:Y\r\n", 1, "", [&] { return s.plausvals.size() == 1; }},
      {"demo4", "printvariance-covariance:Y\r\n", 1, "\nInvalid command word: printvariance-covariance:Y",
       [&] { return s.printvarcov == 0; }},
      // VEQ3's Laplace line is its own Laplace fit; VEQ2's is the EM Laplace fit.
      {"demo3", "laplace:y,7\r\n", 1, "", [&] { return s.laplace == 1 && s.laplaceit == 7 && s.emlaplace == 0; }},
      {"demo", "laplace:y,7\r\n", 1, "", [&] { return s.emlaplace == 1 && s.emlaplaceit == 7 && s.laplace == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.example) + ": " + c.lines);
    resetall();
    buildexample(example(c.example));
    spit("t.cmd", slurp(std::string(VEQ_TEST_DATA) + "/wveq/cmdfile/" + c.example + ".cmd") + c.lines);
    msgs.clear();
    EXPECT_EQ(read("t.cmd"), c.result);
    const std::string end = c.message;
    if (end.empty()) {
      EXPECT_TRUE(msgs.empty()) << msgs.front();
    } else {
      ASSERT_FALSE(msgs.empty());
      const std::string& m = msgs.back();
      EXPECT_TRUE(m.size() >= end.size() && m.compare(m.size() - end.size(), end.size(), end) == 0) << m;
    }
    if (c.holds) EXPECT_TRUE(c.holds());
  }
}

TEST_F(CmdReader, WarningsLetTheReadingGoOn) {
  ASSERT_EQ(readtext(std::string(kHead) + kModel + "frobnicate:1\r\nresfiltype:statistica\r\nresfiltype:excel\r\n" +
                     "lev1ols:3\r\nstopmicr:0.5\r\n"),
            1);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], "Problem at line 5 in the command file\nInvalid command word: frobnicate:1");
  EXPECT_EQ(msgs[1], "Problem at line 7 in the command file\nUnrecognized residual file type: excel");
  EXPECT_EQ(runsettings.resfiltype, 8);
  EXPECT_EQ(runsettings.lev1ols, 3);
  EXPECT_DOUBLE_EQ(runsettings.stopval, 0.5);
}

TEST_F(CmdReader, ModelLinesOfTheEdgeCases) {
  // No INTRCPT1: the intercept goes once the whole file is read.
  ASSERT_EQ(readtext(std::string(kHead) + "level1:Y=X+RANDOM\r\nlevel2:X=INTRCPT2+random/\r\n"), 1);
  ASSERT_NE(tree.modelroot, nullptr);
  EXPECT_EQ(std::string(tree.modelroot->next->text), "X");
  EXPECT_EQ(tree.modelroot->next->plus, 0);
  // A comment line between the sections is skipped, a blank line is not.
  EXPECT_EQ(readtext(std::string(kHead) + "level1:Y=INTRCPT1+RANDOM\r\n#note\r\nlevel2:INTRCPT1=INTRCPT2/\r\n"), 1);
  EXPECT_EQ(readtext(std::string(kHead) + "level1:Y=INTRCPT1+RANDOM\r\n\r\nlevel2:INTRCPT1=INTRCPT2/\r\n"), 0);
  EXPECT_EQ(msgs.front(), "Problem at line 3 in the command file\nDid not expect to find: ");
  // An invalid centering option in a section drops that term only.
  ASSERT_EQ(readtext(std::string(kHead) + "level1:Y=INTRCPT1+X+RANDOM\r\nlevel2:INTRCPT1=INTRCPT2/\r\nlevel2:X=INTRCPT2+W,5+random/\r\n"), 1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "Problem at line 4 in the command file\nInvalid centering option: 5");
  EXPECT_EQ(tree.modelroot->next->next->sub[0]->next->varcode, 999);
  // Exploratory marks after "/"; an unknown name ends the list with its message.
  ASSERT_EQ(readtext(std::string(kHead) + "level1:Y=INTRCPT1+RANDOM\r\nlevel2:INTRCPT1=INTRCPT2/W,Q\r\n"), 1);
  EXPECT_EQ(tree.modelroot->next->explore[1], 1);
  EXPECT_EQ(msgs.back(), "Problem at line 3 in the command file\nQ is not a valid variable name");
}

TEST_F(CmdReader, ImputationLinesHoldTenFilesAtMost) {
  std::string body = "#WVEQ CMD FILE FOR demo.mdm\r\n";
  for (int i = 0; i < 3; ++i) body += "#MULTIPLE IMPUTATION MDM:demo.mdm\r\n";
  ASSERT_EQ(readtext(body + kModel), 1);
  EXPECT_EQ(paths.mipaths.size(), 3u);
  EXPECT_EQ(runsettings.nmifiles, 3);
  EXPECT_EQ(cmdfiletext().rfind(body + "nonlin:n\r\n", 0), 0u);
  for (int i = 3; i < 11; ++i) body += "#MULTIPLE IMPUTATION SSM:demo.mdm\r\n";
  EXPECT_EQ(readtext(body + kModel), 0);
  EXPECT_EQ(msgs.back().rfind("Problem at line 1 in the command file\nInvalid command word: #MULTIPLE IMPUTATION SSM:", 0), 0u);
  EXPECT_EQ(readtext(std::string(kHead) + "#MULTIPLE IMPUTATION MDM:gone.mdm\r\n" + kModel), 0);
  EXPECT_EQ(msgs.back(), "Problem at line 1 in the command file\nCannot open gone.mdm");
}

TEST_F(CmdReader, HypothesisRowsBeyondTheFixedEffectsAreRefused) {
  // Four fixed effects: the fifth row of a hypothesis has nowhere to go.
  std::string body = std::string(kHead) + "level1:Y=INTRCPT1+X+RANDOM\r\nlevel2:INTRCPT1=INTRCPT2+W+random/\r\nlevel2:X=INTRCPT2+W/\r\n";
  for (int r = 0; r < 5; ++r) body += "GAMMA2:1,2,3,4,5,6\r\n";
  ASSERT_EQ(readtext(body + "GAMMA200:1\r\n"), 1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "Problem at line 9 in the command file\nInvalid command word: GAMMA2:1,2,3,4,5,6");
  const Hypothesis& h = runsettings.hypotheses[1];
  EXPECT_EQ(h.nrows, 4);
  EXPECT_EQ(h.matrix.size(), 16u);
  EXPECT_EQ(h.matrix[15], 4.0);
  // The writer stops at the first empty slot: slot 1 is empty, so no hypothesis is written.
  EXPECT_EQ(cmdfiletext().find("GAMMA"), std::string::npos);
}

// Settings through the writer and back: the lines of one family's settings read back to the same
// settings and write the same file.
TEST_F(CmdReader, SettingsSurviveTheRoundTrip) {
  open(familymodels()[0]);
  RunSettings& s = runsettings;
  s.heterol1var = 1;
  mdm.levels[0].labelitems[static_cast<size_t>(var(0, "Z"))].varpred = 1;
  s.fixsigma2 = 2.5;
  s.df = 7;
  s.deviance = 123.25;
  s.accel = 3;
  s.fixtau = 1;
  s.diagonalize1 = 1;
  s.homvar = 1;
  s.constrain = {1, 1, 0, 0};
  s.resfil1 = 1;
  s.resfiltype = 2;
  s.resvars[0][0][static_cast<size_t>(var(0, "X"))] = 1;
  s.resvars[0][1][1] = 1;
  s.resfil2 = 1;
  s.agq = 1;
  s.agqit = 20;
  s.agqpoints = 7;
  s.agqderivlevel = 0;
  s.laplace = 1;
  s.laplaceit = 9;
  s.printvarcov = 1;
  s.makegraph = 1;
  s.graphgammas = "g.geq";
  s.startvals = "start.dat";
  s.fulloutput = 1;
  s.level1weight = var(0, "Z");
  s.plausvals = {var(0, "Y"), var(0, "Z")};
  s.nplausvals = 2;
  s.lvr = 1;
  s.lvrroles[0] = 1;
  s.lvrroles[1] = 2;
  s.hypotheses[0].matrix.assign(16, 0);
  s.hypotheses[0].matrix[1] = 1;
  s.hypotheses[0].matrix[4 + 3] = -1;
  s.hypotheses[0].nrows = 2;
  const std::string text = cmdfiletext();
  comparegolden(text, "settings.cmd");
  writecmdfile("s.cmd");
  resetall();
  ASSERT_EQ(read("s.cmd"), 1) << (msgs.empty() ? "" : msgs.back());
  EXPECT_TRUE(msgs.empty()) << msgs.front();
  EXPECT_EQ(cmdfiletext(), text);
}

}  // namespace

namespace {

// The edge cases of the writer and the readers on models of three families.
class EdgeModels : public CmdFiles {
 protected:
  // Writes the model, compares it with its golden file, reads it back and compares tree and file.
  void roundtrip(const std::string& golden) {
    const std::string before = dumptree();
    const std::string text = cmdfiletext();
    comparegolden(text, golden);
    ASSERT_EQ(writecmdfile("edge.cmd"), 0);
    resetall();
    msgs.clear();
    ASSERT_EQ(read("edge.cmd"), 1) << (msgs.empty() ? "" : msgs.back());
    EXPECT_TRUE(msgs.empty()) << msgs.front();
    EXPECT_EQ(dumptree(), before);
    EXPECT_EQ(cmdfiletext(), text);
  }
  void openexample(const char* name) {
    buildexample(example(name));
    ASSERT_EQ(openmdm(std::string(name) + ".mdm"), 0);
    paths.outputpath = "edge.lis";
    runsettings.makegraph = 0;
  }
};

TEST_F(EdgeModels, AMultinomialModelWritesOneLevel1LinePerCategory) {
  openexample("demo");
  runsettings.nonlin = 3;
  runsettings.ncat = 4;
  runsettings.neqs = 3;
  start("Y");
  ModelTerm* i = l1(nullptr);
  ModelTerm* x = l1("X", 1);
  put(i->sub[1], 1, "W", 0, 2);
  setrandom(x->sub[2], roles.errsym[1], 1);
  x->explore[1] = 1;
  roundtrip("multinomial.cmd");
  // The second category's level-2 line added W to the second equation of INTRCPT1, not a term.
  EXPECT_EQ(runsettings.neqs, 3);
  EXPECT_EQ(std::string(tree.modelroot->next->sub[1]->next->text), "W");
  EXPECT_EQ(tree.modelroot->next->sub[0]->next->varcode, 999);
}

TEST_F(EdgeModels, AThreeLevelModelWithExploratoryMarksAndResidualFiles) {
  openexample("demo3");
  start("Y");
  ModelTerm* i = l1(nullptr);
  ModelTerm* x = l1("X", 2);
  ModelTerm* w = put(i->sub[0], 1, "W", 2, 1);
  w->explore.assign(2, 0);
  w->explore[1] = 1;  // Z marked for exploration under W
  x->explore[1] = 1;  // W marked under X
  setrandom(w->sub[0], roles.errsym[2], 1);
  RunSettings& s = runsettings;
  s.resfil1 = 1;
  s.resfiltype = 9;  // "other": no type line
  EXPECT_EQ(cmdfiletext().find("resfiltype:"), std::string::npos);
  s.resfiltype = 3;
  s.resvars[0][0][1] = 1;
  s.resvars[0][0][2] = 1;
  s.resvars[0][2][1] = 1;
  s.resfil2 = 1;
  s.resvars[1][1][1] = 1;
  s.lvr = 1;
  s.lvrroles[0] = 2;
  s.lvrroles[1] = 1;
  s.laplace = 1;
  s.laplaceit = 12;
  s.fishertype = 1;
  // Hypotheses in slots 1 and 3: the list stops at the empty slot 2.
  modelcounts = countmodel();
  const size_t g = static_cast<size_t>(modelcounts.ngammas);
  for (size_t k : {size_t{0}, size_t{2}}) {
    s.hypotheses[k].matrix.assign(g * g, 0);
    s.hypotheses[k].matrix[0] = 1;
    s.hypotheses[k].nrows = 1;
  }
  roundtrip("threelevel.cmd");
  const std::string text = cmdfiletext();
  EXPECT_NE(text.find("resfil1:y/Y,X//Z\r\n"), std::string::npos);
  EXPECT_NE(text.find("resfil2:y/W/\r\n"), std::string::npos);
  EXPECT_NE(text.find("resfiltype:systat\r\n"), std::string::npos);
  EXPECT_EQ(text.find("GAMMA3"), std::string::npos);
  EXPECT_EQ(runsettings.laplace, 1);
  EXPECT_EQ(runsettings.laplaceit, 12);
}

TEST_F(EdgeModels, CrossClassifiedInteractionsAndRandomRowColumnTerms) {
  openexample("cross");
  start("SCORE");
  ModelTerm* i = l1(nullptr);
  l1("SES", 3);
  ModelTerm* w1 = put(i->sub[0], 1, "W1", 0, 2, 1);
  (void)w1;
  // W2 * Z1, a row-by-column interaction.
  ModelTerm* q = newterm();
  q->varcode = var(1, "W2") + 400;
  q->level = 1;
  q->text = mdm.levels[1].varnames[static_cast<size_t>(var(1, "W2"))].c;
  q->textlen = 2;
  q->font = fontnormal;
  q->interaction = 1;
  q->colindex = var(2, "Z1");
  q->coltext = mdm.levels[2].varnames[static_cast<size_t>(q->colindex)].c;
  insert(i->sub[0], q);
  runsettings.deflection = 1;
  runsettings.level1weight = var(0, "SES");
  roundtrip("interaction.cmd");
  EXPECT_NE(cmdfiletext().find("rowcol:INTRCPT1=theta+W1(RANDOM),2+W2*Z1+randomb+randomc\r\n"), std::string::npos);
  EXPECT_NE(cmdfiletext().find("level1:SCORE=INTRCPT1+SES,D+RANDOM\r\n"), std::string::npos);
}

TEST_F(EdgeModels, HandWrittenCrossClassifiedLines) {
  openexample("cross");
  const std::string head = "#WVEQ CMD FILE FOR cross.mdm\r\n";
  spit("h.cmd", head + "LEVEL1:SCORE=INTRCPT1+RANDOM\r\nROWCOL:INTRCPT1=theta+W1*Z1+W2(RANDOM),2+RANDOMC\r\n");
  ASSERT_EQ(read("h.cmd"), 1) << (msgs.empty() ? "" : msgs.back());
  // The terms in the order of their codes: W2 (a row variable), then the interaction.
  const ModelTerm* e = tree.modelroot->next->sub[0];
  ASSERT_EQ(std::string(e->next->text), "W2");
  EXPECT_EQ(e->next->random, 1);
  EXPECT_EQ(e->next->centering, 2);
  ASSERT_EQ(std::string(e->next->next->text), "W1");
  EXPECT_EQ(e->next->next->interaction, 1);
  EXPECT_EQ(std::string(e->next->next->coltext), "Z1");
  // The row effect off, the column effect on.
  EXPECT_EQ(e->next->next->next->random, 0);
  EXPECT_EQ(e->next->next->next->next->random, 1);
  // A row-column line without theta removes the intercept once its terms are in.
  spit("h2.cmd", head + "LEVEL1:SCORE=INTRCPT1+RANDOM\r\nROWCOL:INTRCPT1=W1(FIXED)\r\n");
  ASSERT_EQ(read("h2.cmd"), 1) << (msgs.empty() ? "" : msgs.back());
  EXPECT_EQ(std::string(tree.modelroot->next->sub[0]->text), "W1");
  EXPECT_EQ(tree.modelroot->next->sub[0]->plus, 0);
  // An unknown name in a row-column line.
  spit("h3.cmd", head + "LEVEL1:SCORE=INTRCPT1+RANDOM\r\nROWCOL:INTRCPT1=theta+NOPE\r\n");
  EXPECT_EQ(read("h3.cmd"), 0);
  EXPECT_EQ(msgs[msgs.size() - 2], "Problem at line 3 in the command file\nNOPE is not a valid variable name");
  EXPECT_EQ(msgs.back(), "Problem at line 3 in the command file\nModel incompletely specified: INTRCPT1");
}

}  // namespace

namespace {

// Every line of a family's command file removed, doubled or cut short: the reader reads the file
// or refuses it with a message, and a refused file leaves no model behind.
TEST_P(Family, DamagedFilesAreReadOrRefusedCleanly) {
  buildexample(example(f.example));
  const std::string golden = slurp(std::string(VEQ_TEST_DATA) + "/wveq/cmdfile/" + f.example + ".cmd");
  std::vector<std::string> lines;
  for (size_t at = 0; at < golden.size();) {
    const size_t e = golden.find('\n', at);
    lines.push_back(golden.substr(at, e - at + 1));
    at = e + 1;
  }
  mdmchoice = std::string(f.example) + ".mdm";
  int refused = 0;
  for (size_t i = 1; i < lines.size(); ++i)
    for (int how = 0; how < 3; ++how) {
      std::string body;
      for (size_t j = 0; j < lines.size(); ++j) {
        if (j != i) {
          body += lines[j];
          continue;
        }
        if (how == 1) body += lines[j] + lines[j];
        if (how == 2) body += lines[j].substr(0, lines[j].size() / 2) + "\r\n";
      }
      spit("damaged.cmd", body);
      resetall();
      msgs.clear();
      const int ok = read("damaged.cmd");
      if (!ok) {
        ++refused;
        EXPECT_FALSE(msgs.empty()) << body;
        EXPECT_EQ(tree.modelroot, nullptr);
      } else {
        EXPECT_NE(tree.modelroot, nullptr);
      }
    }
  // Every model line matters: some damage is refused.
  EXPECT_GT(refused, 0);
}

}  // namespace
