// The creation template and the raw-data dialogue: a template read and written again is the same
// file; the dialogue's answers (as a response file gives them) write the template a user would
// write by hand and build the same MDM file; its refusals and the end of the input.
#include <gtest/gtest.h>

#include <string>

#include "common/rawdata/rawfile.h"
#include "common/run/fatal.h"
#include "tests/support/testsupport.h"
#include "zuk2/mdm/build.h"
#include "zuk2/mdm/rawdialog.h"
#include "zuk2/mdm/template.h"
#include "zuk2/model/exitcodes.h"
#include "zuk2testutil.h"

namespace {

using zuk2test::ConsoleInput;
using zuk2test::kData;
using zuk2test::readall;
using zuk2test::writeall;

// The template a user writes for the SPSS files of the fixture (names as the dictionary has them).
std::string spsstemplate(const char* deletion, const char* mdm) {
  // Compared with creatmdm.mdmt as a whole, so every line, its order and the upper-case names must
  // be just what the writer puts out.
  return "#ZUK2 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + kData + "l1.sav\nrowfname:" + kData +
         "row.sav\ncolfname:" + kData + "col.sav\nl1missing:n\ntimeofdeletion:" + deletion + "\nmdmname:" + mdm +
         "\n*begin l1vars\nrowid:ROWID\ncolid:COLID\nSCORE\nSES\n*end l1vars\n*begin rowvars\nrowid:ROWID\nW1\nW2\n"
         "*end rowvars\n*begin colvars\ncolid:COLID\nZ1\n*end colvars\n";
}

// Runs f with its console output captured; the exit code (-1 none) and the output.
std::pair<int, std::string> captured(const std::function<void()>& f) {
  std::string out;
  const int code = veqtest::capturedcode(f, out);
  return {code, out};
}

// Reading a template is enough to have creatmdm.mdmt written, so each round needs only
// readmdmtemplate. The second round reads the writer's own output and must arrive at the same text
// again.
TEST(Template, ReadAndWrittenAgainIsTheSameFile) {
  // The ASCII form has no ID lines in its blocks, as the A fields of the formats stand for the
  // IDs. Names take 12 places, right-justified in the first 8, and the missing codes are printed
  // with six decimals, one for each of the two level-1 variables.
  const std::string ascii =
      "#ZUK2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:" + kData + "l1.dat\nrowfname:" + kData +
      "row.dat\ncolfname:" + kData +
      "col.dat\nnuml1var:2\nnumrowvar:2\nnumcolvar:1\nl1format:(A4,A4,2F8.4)\nrowformat:(A4,2F8.4)\n"
      "colformat:(A4,F8.4)\nl1missing:y/DIFFERENT\n-99.000000\n-98.500000\ntimeofdeletion:now\nmdmname:a.mdm\n"
      "*begin l1vars\n   SCORE    \n     SES    \n*end l1vars\n*begin rowvars\n      W1    \n      W2    \n"
      "*end rowvars\n*begin colvars\n      Z1    \n*end colvars\n";
  // Here each file name carries its type after a slash, and the three files need not share one
  // type.
  const std::string stattransfer = "#ZUK2 MDM CREATION TEMPLATE\nrawdattype:other\nl1fname:" + kData +
                                   "l1.dta /stata\nrowfname:" + kData + "row.sav /spss\ncolfname:" + kData +
                                   "col.dta /stata\nl1missing:n\ntimeofdeletion:now\nmdmname:o.mdm\n"
                                   "*begin l1vars\nrowid:ROWID\ncolid:COLID\nSCORE\nSES\n*end l1vars\n"
                                   "*begin rowvars\nrowid:ROWID\nW1\nW2\n*end rowvars\n*begin colvars\ncolid:COLID\n"
                                   "Z1\n*end colvars\n";
  for (const std::string& t : {spsstemplate("now", "s.mdm"), ascii, stattransfer}) {
    writeall("t.mdmt", t);
    auto [code, out] = captured([] { zuk2::readmdmtemplate("t.mdmt"); });
    ASSERT_EQ(code, -1) << out;
    // What the writer gives back is what was read, in its order and forms.
    EXPECT_EQ(readall("creatmdm.mdmt"), t);
    // The output is copied to another name because the next read overwrites creatmdm.mdmt.
    writeall("t2.mdmt", readall("creatmdm.mdmt"));
    std::tie(code, out) = captured([] { zuk2::readmdmtemplate("t2.mdmt"); });
    ASSERT_EQ(code, -1) << out;
    EXPECT_EQ(readall("creatmdm.mdmt"), t);
  }
}

TEST(Template, RefusesWhatItCannotBuildFrom) {
  const std::string head = "#ZUK2 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + kData + "l1.sav\n";
  // An SPSS file with a 16-character and a 5-character text variable (A16, A5).
  const std::string cids = std::string(VEQ_TEST_DATA) + "/common/veq3build/cids.sav";
  // One file serves all three levels, since the refusal depends on the width of the ID variable
  // and not on the data. Only a variable of more than 12 characters can bring it about.
  const std::string longids = "#ZUK2 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + cids + "\nrowfname:" + cids +
                              "\ncolfname:" + cids + "\n*begin l1vars\nrowid:cid2\ncolid:cid3\nxv\n*end l1vars\n"
                              "*begin rowvars\nrowid:cid2\nxv\n*end rowvars\n*begin colvars\ncolid:cid3\nxv\n"
                              "*end colvars\n";
  // The message is the text that must appear somewhere in the output. Several templates give names
  // in lower case and still get past their ID lines, so these cases also rely on names being
  // matched without regard to case.
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"another program's template", "#VEQ3 MDM CREATION TEMPLATE\n", "does not seem to be a ZUK2 mdm template file!"},
      {"an unknown kind", "#ZUK2 MDM CREATION TEMPLATE\nrawdattype:excel\n", "Invalid raw data type.\n"},
      {"a block before its file", "#ZUK2 MDM CREATION TEMPLATE\nrawdattype:spss\n*begin rowvars\n",
       "Must specify raw data type and input file name before variable names!\n"},
      {"a block without its ID line", head + "*begin l1vars\nscore\n",
       "ID specification must immediately follow *begin line!\nIn the block of " + kData +
           "l1.sav the line after *begin must be rowid: and the ID variable's name, not \"score\".\n"},
      {"IDs of two kinds in the level-1 file", head + "*begin l1vars\nrowid:rowid\ncolid:score\n",
       "ID's must be both be character or both numeric!\n"},
      {"a variable the file lacks", head + "*begin l1vars\nrowid:rowid\ncolid:colid\nheight\n",
       "Variable height not found!\n"},
      {"a character ID wider than 12 places", longids, "Your ID variable is longer than 12 characters.\n"},
      {"a line too long to keep", head + "mdmname:" + std::string(16400, 'x') + "\n",
       "Line 4 of bad.mdmt is longer than 16383 characters!\n"},
      {"a block without its end", head + "*begin l1vars\nrowid:rowid\ncolid:colid\nscore\n", "Did not find *END L1VARS!\n"},
  };
  for (const Case& c : cases) {
    // The file name is part of one expected message, so it cannot be changed here alone.
    writeall("bad.mdmt", c.text);
    auto [code, out] = captured([] { zuk2::readmdmtemplate("bad.mdmt"); });
    // A refusal ends the run with the message code instead of returning. EXPECT lets the remaining
    // cases run after a failure, and c.name tells which one it was.
    EXPECT_EQ(code, veq::kExitMessage) << c.name;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n" << out;
  }
}

TEST(Dialogue, AnswersWriteTheHandWrittenTemplateAndBuildTheSameMdm) {
  {
    // The answers are the kind 4 (SPSS), the three files, then numbers from the lists of
    // variables: 1, 2, 4, 3 for the level-1 file, 1, 2, 3 for the row file and 1, 2 for the column
    // file, the ID variables first in each. The n says there are no missing data, and the MDM name
    // comes last.
    ConsoleInput in("4\n" + kData + "l1.sav\n" + kData + "row.sav\n" + kData +
                    "col.sav\n1\n2\n4\n3\n1\n2\n3\n1\n2\nn\nd.mdm\n");
    // makemdm takes no arguments and builds from what the dialogue has just left in the program's
    // state, so the two calls must follow each other.
    auto [code, out] = captured([] {
      zuk2::rawdatadialog();
      zuk2::makemdm();
    });
    ASSERT_EQ(code, -1) << out;
    EXPECT_NE(out.find(" The available row-level variables are:\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" Please specify column-level variable # 1 "), std::string::npos) << out;
  }
  // The dialogue never asks when to delete: its template says "analysis".
  EXPECT_EQ(readall("creatmdm.mdmt"), spsstemplate("analysis", "d.mdm"));
  // Apart from the MDM name, this template differs from the one the dialogue wrote only in the
  // time of deletion.
  writeall("h.mdmt", spsstemplate("now", "h.mdm"));
  auto [code, out] = captured([] {
    zuk2::readmdmtemplate("h.mdmt");
    zuk2::makemdm();
  });
  ASSERT_EQ(code, -1) << out;
  // The files are compared byte for byte, so neither the MDM name nor the time of deletion may
  // find its way into the file.
  EXPECT_EQ(readall("d.mdm"), readall("h.mdm"));
}

TEST(Dialogue, AsciiAnswersWithOneMissingCodePerVariable) {
  // Each file is described by its number of variables, its format and its name; the variable names
  // follow for all three. The empty line after ses is refused as the name of the first row
  // variable, and w1 then answers the repeated question. After y for missing data, n declines a
  // common code, so -99 and -98.5 go to the two level-1 variables in turn.
  ConsoleInput in("1\n2\n(A4,A4,2F8.4)\n" + kData + "l1.dat\n2\n(A4,2F8.4)\n" + kData + "row.dat\n1\n(A4,F8.4)\n" +
                  kData + "col.dat\nscore\nses\n\nw1\nw2\nz1\ny\nn\n-99\n-98.5\na.mdm\n");
  auto [code, out] = captured([] { zuk2::rawdatadialog(); });
  ASSERT_EQ(code, -1) << out;
  EXPECT_NE(out.find("The first A field must be a character column id\n Input format of column file: "), std::string::npos);
  EXPECT_NE(out.find(" Invalid response. Try again.\n"), std::string::npos);
  // One unbroken piece of the template is looked for, so the order of its lines is checked too.
  // The names were typed in lower case and must come out in upper case.
  const std::string t = readall("creatmdm.mdmt");
  EXPECT_NE(t.find("numl1var:2\nnumrowvar:2\nnumcolvar:1\nl1format:(A4,A4,2F8.4)\nrowformat:(A4,2F8.4)\n"
                   "colformat:(A4,F8.4)\nl1missing:y/DIFFERENT\n-99.000000\n-98.500000\ntimeofdeletion:analysis\n"
                   "mdmname:a.mdm\n*begin l1vars\n   SCORE    \n     SES    \n*end l1vars\n"),
            std::string::npos)
      << t;
}

TEST(Dialogue, RefusedAnswersAreAskedAgainAndTheEndOfInputEndsTheRun) {
  {
    // A numeric column ID beside a character row ID is refused at the question.
    ConsoleInput in("4\n" + kData + "l1.sav\n" + kData + "row.sav\n" + kData +
                    "col.sav\n1\n3\n2\n4\n4\n3\n1\n2\n3\n1\n2\nn\nd.mdm\n");
    // In the level-1 answers 1 is the row ID, 3 is refused as column ID because it is numeric, and
    // 2 is accepted. Then 4 is chosen, refused when given a second time, and followed by 3.
    auto [code, out] = captured([] { zuk2::rawdatadialog(); });
    ASSERT_EQ(code, -1) << out;
    EXPECT_NE(out.find("ID's must be both be character or both numeric!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("You have already chosen that variable!\n"), std::string::npos) << out;
    // The refused answers leave no trace: the template equals that of a dialogue without mistakes.
    EXPECT_EQ(readall("creatmdm.mdmt"), spsstemplate("analysis", "d.mdm"));
  }
  // Kind 7 is not on offer, and nine such answers leave exactly one try of the ten.
  const std::string ninebad = "7\n7\n7\n7\n7\n7\n7\n7\n7\n";
  struct Case {
    const char* name;
    std::string input;
    int code;
  } cases[] = {
      {"no input at all", "", zuk2::kExitNoResponse},
      {"a usable kind at the tenth try", ninebad + "4\n", zuk2::kExitNoResponse},  // then no file name
      {"ten unusable kinds", ninebad + "7\n", zuk2::kExitNoResponse},
      {"input ends at the MDM name", "4\n" + kData + "l1.sav\n" + kData + "row.sav\n" + kData +
                                         "col.sav\n1\n2\n3\n4\n1\n2\n3\n1\n2\nn\n",
       zuk2::kExitNoResponse},
  };
  for (const Case& c : cases) {
    ConsoleInput in(c.input);
    auto [code, out] = captured([] { zuk2::rawdatadialog(); });
    EXPECT_EQ(code, c.code) << c.name;
    // The exit code is the same whether the tenth answer was accepted or not, because the input
    // ends right after it. Only the question for the level-1 file shows that the dialogue went on.
    if (std::string(c.name).find("tenth") != std::string::npos) {
      EXPECT_NE(out.find("Input name of level-1 file: "), std::string::npos) << c.name;
    }
  }
}

}  // namespace

namespace {

TEST(RunBuild, TemplateJobBuildsAndPrintsTheCounts) {
  writeall("r.mdmt", spsstemplate("now", "r.mdm"));
  // The job finds its template through this global setting, which keeps its value after the test.
  veq::createsettings.templatename = "r.mdmt";
  auto [code, out] = captured([] { zuk2::runbuild(); });
  // Unlike the calls above, runbuild does not return but ends the run itself, so success is
  // kExitOk here and not -1.
  EXPECT_EQ(code, veq::kExitOk) << out;
  EXPECT_NE(out.find(" 298 level-1 records have been processed\n 15 row-level records have been processed\n"
                     " 10 column-level records have been processed\n"),
            std::string::npos)
      << out;
  // Six characters are enough to show that an MDM file was written under the name given in the
  // template.
  EXPECT_EQ(readall("r.mdm").substr(0, 6), "SSZUK2");
}

}  // namespace
