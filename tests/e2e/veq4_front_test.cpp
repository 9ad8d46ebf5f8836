// veq4 from outside, up to the estimation: the listing's run header and specification section,
// newcmd.veq, and the exit codes of the run frame.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runprog.h"
#include "tests/support/testsupport.h"

using e2e::binpath;
using e2e::runprog;

namespace {

// Some tests edit this text by searching for "four.txt" and "INTRCPT3+W1+RANDOM". If either string
// changes here, find returns npos and the replace call throws. The golden files of the first test
// also depend on it.
const std::string kModel =
    "#WVEQ CMD FILE FOR four.mdm\n"
    "TITLE:front end run\n"
    "NUMIT:100\n"
    "OUTPUT:four.txt\n"
    "LEVEL1:Y=INTRCPT1+X1,2+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+Z1+RANDOM\n"
    "LEVEL3:INTRCPT2=INTRCPT3+W1+RANDOM\n"
    "LEVEL4:INTRCPT3=INTRCPT4+V1+RANDOM\n"
    "LEVEL4:W1=INTRCPT4\n"
    "LEVEL3:Z1=INTRCPT3\n"
    "LEVEL4:INTRCPT3=INTRCPT4\n"
    "LEVEL2:X1=INTRCPT2\n"
    "LEVEL3:INTRCPT2=INTRCPT3\n"
    "LEVEL4:INTRCPT3=INTRCPT4\n"
    "RESFIL1:Y/X2/Z2/W1/V1\n";

// The listing up to where the estimation begins.
std::string specpart(const std::string& listing) {
  // Estimates are cut off so that the golden file covers the specification part alone. When the
  // heading is absent, find gives npos and substr returns the whole listing.
  return listing.substr(0, listing.find("\n\n Least Squares Estimates"));
}

// The argument input stands for what a user would type, one answer per line; the default is no
// answers at all, which the end-of-input cases rely on.
e2e::ProgResult runveq4(const e2e::WorkDir& w, const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> argv{binpath("veq4"), "-nowait"};
  // Appended after -nowait so that the file names stay last and in order: {"four.mdm",
  // "model.veq"} runs as veq4 -nowait four.mdm model.veq.
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::ProgOptions o;
  o.cwd = w.dir;
  // A fixed clock keeps dated output the same from run to run, which the golden comparison and the
  // comparison of two listings both need.
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  o.input = input;
  o.timeout = 20;
  return runprog(argv, o);
}

// Gives each test its own four.mdm under the name the command lines use, so a run works on a copy
// and not on the fixture.
void copyfixture(const e2e::WorkDir& w) {
  e2e::writefile(w.path("four.mdm"), e2e::readfile(std::string(VEQ_TEST_DATA) + "/veq4/front/four.mdm"));
}

// The listing up to the estimation, newcmd.veq, and a second run from newcmd.veq that writes the
// same command file again.
TEST(Veq4Front, AnalysisStopsCleanlyWhereTheEstimationStarts) {
  e2e::WorkDir w;
  copyfixture(w);
  e2e::writefile(w.path("model.veq"), kModel);
  const e2e::ProgResult r = runveq4(w, {"four.mdm", "model.veq"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  // With a start position of 0, rfind can match at index 0 alone, so this tests that the output
  // starts with the message.
  EXPECT_EQ(r.out.rfind("Computing . . ., please wait\n", 0), 0u) << r.out;
  const std::string listing = e2e::readfile(w.path("four.txt"));
  veqtest::comparegolden(specpart(listing), "veq4/front/run_listing.txt");
  // Read before the second run, which writes newcmd.veq and four.txt again. The strings newcmd and
  // listing hold the first run's results for the comparisons below.
  const std::string newcmd = e2e::readfile(w.path("newcmd.veq"));
  veqtest::comparegolden(newcmd, "veq4/front/run_newcmd.veq");
  const e2e::ProgResult again = runveq4(w, {"four.mdm", "newcmd.veq"});
  EXPECT_EQ(again.exitcode, 0) << again.out;
  EXPECT_EQ(e2e::readfile(w.path("newcmd.veq")), newcmd);
  // Only the command-file line of the specifications differs.
  std::string relisted = e2e::readfile(w.path("four.txt"));
  const size_t at = relisted.find("newcmd.veq");
  // Has to be fatal: replace with a position of npos would throw.
  ASSERT_NE(at, std::string::npos);
  // The 10 is the length of "newcmd.veq". One occurrence is put back, so a second mention of the
  // name in the listing would make the comparison below fail.
  relisted.replace(at, 10, "model.veq");
  // Compares the entire listing, estimates included, and not just the part that specpart keeps.
  EXPECT_EQ(relisted, listing);
}

// An HTML listing of a run that ends where the estimation begins (nothing random at level 3) has
// its page opened and no closing tags.
TEST(Veq4Front, HtmlListingOfAStoppedRun) {
  e2e::WorkDir w;
  copyfixture(w);
  std::string model = kModel;
  // Same length as the old name, 8 characters. The upper-case extension also checks that HTML
  // output is chosen for .HTM.
  model.replace(model.find("four.txt"), 8, "four.HTM");
  // Removes the one RANDOM found in a LEVEL3 line of kModel; the other two LEVEL3 equations have
  // none, so nothing random is left at that level. The 18 is the length of the text replaced.
  model.replace(model.find("INTRCPT3+W1+RANDOM"), 18, "INTRCPT3+W1");
  e2e::writefile(w.path("model.veq"), model);
  const e2e::ProgResult r = runveq4(w, {"four.mdm", "model.veq"});
  EXPECT_EQ(r.exitcode, 100) << r.out;
  const std::string page = e2e::readfile(w.path("four.HTM"));
  EXPECT_EQ(page.rfind("<html lang=en>\n", 0), 0u);
  EXPECT_NE(page.find("<h2>Specifications for this VEQ4 run</h2>  Problem Title: front end run<br>\n"), std::string::npos);
  EXPECT_NE(page.find("<h4>Mixed Model</h4>"), std::string::npos);
  EXPECT_NE(page.find("Nothing random at level-3.\n<br>\nSome variables must be specified as random at each level.<br>\n"),
            std::string::npos)
      << page;
  // The run ends with code 100 partway through the page, so the closing tag must be absent
  // although the opening one was written.
  EXPECT_EQ(page.find("</body>"), std::string::npos);
}

TEST(Veq4Front, ListingOnTheConsole) {
  e2e::WorkDir w;
  copyfixture(w);
  std::string model = kModel;
  // The output name stdout sends the listing to the console, so the checks below look in r.out and
  // not in a file.
  model.replace(model.find("four.txt"), 8, "stdout");
  e2e::writefile(w.path("model.veq"), model);
  const e2e::ProgResult r = runveq4(w, {"four.mdm", "model.veq"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_NE(r.out.find(" Specifications for this VEQ4 run"), std::string::npos) << r.out;
  // The progress message that opens the console output of a file run must not be mixed into a
  // listing shown there.
  EXPECT_EQ(r.out.find("Computing"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Least Squares Estimates\n"), std::string::npos) << r.out;
}

struct FrameCase {
  // Also becomes the suffix of the test's name, so it must stay unique after the name generator
  // has replaced its punctuation and spaces.
  const char* name;
  std::vector<std::string> args;
  // Console answers in the order the prompts come, each ended by a newline. Once they are used up
  // the program meets end of input.
  std::string input;
  int exitcode;
  std::string expect;  // must appear in the output
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrameCase. Failures then show the case name and not a dump of the struct's bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class Veq4Frame : public testing::TestWithParam<FrameCase> {};

// Every input file is written for every case, and the case picks among them through its arguments.
// A new kind of broken file therefore needs a line here as well as a row in the table.
TEST_P(Veq4Frame, ExitCodeAndMessage) {
  const FrameCase& c = GetParam();
  e2e::WorkDir w;
  copyfixture(w);
  const std::string whole = e2e::readfile(w.path("four.mdm"));
  // Keeps the first 400 bytes, so the signature is intact and the read fails later, at the end of
  // the file.
  e2e::writefile(w.path("cut.mdm"), whole.substr(0, 400));
  // Swaps the six-byte signature and leaves the rest as it was, so the refusal can come from the
  // signature alone.
  e2e::writefile(w.path("other.mdm"), "SSVEQ3" + whole.substr(6));
  // The fault is the blank after "NUMIT:" on the second line, matching the line number in the
  // expected message.
  e2e::writefile(w.path("bad.veq"), "TITLE:x\nNUMIT: 5\n");
  e2e::writefile(w.path("model.veq"), kModel);
  const e2e::ProgResult r = runveq4(w, c.args, c.input);
  EXPECT_EQ(r.exitcode, c.exitcode) << r.out;
  EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
}

// Built from binpath because the usage message shows the path the program was started with, which
// differs between build trees.
const std::string kUsage = "usage: " + binpath("veq4") + " [-p priority] [-r respfile] [-v] [-w] [-nowait] [mdm file] [command file]\n";

// Exit code 14 marks the cases where input runs out at a file-name prompt, 4 a truncated MDM file
// and 8 a fault in the command file; the remaining rows expect 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, Veq4Frame,
    testing::Values(
        FrameCase{"version then the raw-data question", {"-v"}, "", 100,
                  "VEQ4 version 7.01\n\n\nWill you be starting with raw data? "},
        FrameCase{"end of input at the MDM name", {}, "n\n", 14, "Unable to get a proper response\n"},
        FrameCase{"tenth name accepted",
                  {"-p", "x"},
                  "n\n\n\n\n\n\n\n\nnone.mdm\nfour.mdm\nmodel.veq\n",
                  100,
                  " none.mdm does not exist.\nEnter name of mdm file: "},
        FrameCase{"unknown option", {"-e"}, "", 100, "illegal option -- e\n" + kUsage},
        FrameCase{"truncated MDM file", {"cut.mdm", "model.veq"}, "", 4, " Unexpected end of file on read: cut.mdm\n"},
        FrameCase{"not a VEQ4 MDM file", {"other.mdm", "model.veq"}, "", 100, "Not a valid mdm file: other.mdm\n"},
        FrameCase{"command-file fault", {"four.mdm", "bad.veq"}, "", 8, " Error in batch file at line   2\n"},
        FrameCase{"missing command file, end of input", {"four.mdm", "none.veq"}, "", 14,
                  "Batch file none.veq does not exist.\n Enter new file name: "},
        FrameCase{"no command file, no output name", {"four.mdm"}, "", 14, "Enter name of output file: "}),
    [](const testing::TestParamInfo<FrameCase>& i) {
      std::string n = i.param.name;
      // GoogleTest allows letters, digits and underscores in these names, so "unknown option"
      // becomes "unknown_option". The cast is needed because isalnum is undefined for a negative
      // char.
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace

namespace {

// The header reader reads what the build writes: a build from SPSS files, then an analysis.
TEST(Veq4Front, BuiltFileIsAnalysed) {
  e2e::WorkDir w;
  const std::string data = std::string(VEQ_TEST_DATA) + "/veq4/";
  for (const char* f : {"l1.sav", "l2.sav", "l3.sav", "l4.sav"}) e2e::writefile(w.path(f), e2e::readfile(data + f));
  e2e::writefile(w.path("t.mdmt"),
                 "#VEQ4 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:l1.sav\nl2fname:l2.sav\nl3fname:l3.sav\n"
                 "l4fname:l4.sav\nl1missing:n\nmdmname:four.mdm\n"
                 "*begin l1vars\nlevel4id:id4\nlevel3id:id3\nlevel2id:id2\nyv\nxv\n*end l1vars\n"
                 "*begin l2vars\nlevel4id:id4\nlevel3id:id3\nlevel2id:id2\nwv\n*end l2vars\n"
                 "*begin l3vars\nlevel4id:id4\nlevel3id:id3\nzv\n*end l3vars\n*begin l4vars\nlevel4id:id4\nv1\nv2\n*end l4vars\n");
  const e2e::ProgResult built = runveq4(w, {"-r", "t.mdmt"});
  // Fatal because the analysis below reads the four.mdm that this run writes.
  ASSERT_EQ(built.exitcode, 0) << built.out;
  // The variables are those of the SPSS files, so kModel cannot be used here. The template lists
  // them in lower case and the model in upper case.
  e2e::writefile(w.path("m.veq"),
                 "NUMIT:50\nOUTPUT:out.txt\nLEVEL1:YV=INTRCPT1+XV+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+WV+RANDOM\n"
                 "LEVEL3:INTRCPT2=INTRCPT3+ZV+RANDOM\nLEVEL4:INTRCPT3=INTRCPT4+V1+V2+RANDOM\nLEVEL4:ZV=INTRCPT4\n"
                 "LEVEL3:WV=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n"
                 "LEVEL2:XV=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n");
  const e2e::ProgResult r = runveq4(w, {"four.mdm", "m.veq"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  const std::string listing = e2e::readfile(w.path("out.txt"));
  // The unit counts must equal the records in the raw files, which shows that the header survived
  // the trip from build to analysis. The G000 line shows both level-4 predictors, V1 and V2, in
  // their order.
  for (const char* line : {"  The maximum number of level-1 units = 305\n", "  The maximum number of level-2 units = 40\n",
                           "  The maximum number of level-3 units = 12\n", "  The maximum number of level-4 units = 4\n",
                           "\tG000 = D0000 + D0001*(V1) + D0002*(V2) + v000\n"})
    EXPECT_NE(listing.find(line), std::string::npos) << line << listing;
}

}  // namespace
