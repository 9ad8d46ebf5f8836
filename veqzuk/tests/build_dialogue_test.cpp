// The raw-data dialogue: its answers make the template a user would write and the same build; an
// ID of the other kind than the level-1 file's is refused and asked again.
#include <gtest/gtest.h>

#include <string>

#include "buildview.h"
#include "tests/support/testsupport.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "veqzuk/mdm/build.h"
#include "veqzuk/mdm/rawdialog.h"
#include "veqzuk/mdm/template.h"
#include "veqzuk/model/exitcodes.h"

namespace {

using vzbuild::ConsoleInput;
using vzbuild::kBuildData;
using vzbuild::Mdm;
using vzbuild::readall;

// Runs the dialogue on the given answers, one per line, from a fresh run state. The console output
// lands in out, and -1 is the code the tests expect when the dialogue is answered to its end.
int dialogue(const std::string& answers, std::string& out) {
  veq::initrun();
  ConsoleInput in(answers);
  return veqtest::capturedcode(veqzuk::rawdatadialog, out);
}

TEST(VeqzukBuildDialogue, AsciiAnswersWriteTheTemplateThatRepeatsTheBuild) {
  const std::string d = kBuildData;
  std::string out;
  // The first answer picks ASCII; then each file takes its number of variables, its format and its
  // name, in the order level-1, level-2, row, column. The variable names follow in the same order,
  // and last the missing-data answer and the MDM name. The empty line after x2a is deliberate: it
  // is refused as the name of level-2 variable 2, and x2b answers the repeated question.
  ASSERT_EQ(dialogue("1\n2\n(A4,2F8.4)\n" + d + "l1.dat\n2\n(3A4,2F8.4)\n" + d + "l2.dat\n1\n(A4,F8.4)\n" + d +
                         "row.dat\n1\n(A4,F8.4)\n" + d + "col.dat\nscore\nses\nx2a\n\nx2b\nw1\nz1\nn\nout.mdm\n",
                     out),
            -1)
      << out;
  EXPECT_NE(out.find("\nInput number of row variables (not including the character ID): "), std::string::npos);
  EXPECT_NE(out.find(" Input format of column file: "), std::string::npos);
  EXPECT_NE(out.find("Enter 8 character name for level-2 variable number 2:  Invalid response. Try again.\n"),
            std::string::npos)
      << out;
  const std::string t = readall("creatmdm.mdmt");
  // Names typed in lower case come out in capitals, right-aligned in the first 8 of 12 places.
  EXPECT_EQ(t, "#VEQZUK MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:" + d + "l1.dat\nl2fname:" + d +
                   "l2.dat\nrowfname:" + d + "row.dat\ncolfname:" + d +
                   "col.dat\nnuml1var:2\nnuml2var:2\nnumrowvar:1\nnumcolvar:1\nl1format:(A4,2F8.4)\n"
                   "l2format:(3A4,2F8.4)\nrowformat:(A4,F8.4)\ncolformat:(A4,F8.4)\nl1missing:n\n"
                   "timeofdeletion:now\nmdmname:out.mdm\n*begin l1vars\n   SCORE    \n     SES    \n*end l1vars\n"
                   "*begin l2vars\n     X2A    \n     X2B    \n*end l2vars\n*begin rowvars\n      W1    \n"
                   "*end rowvars\n*begin colvars\n      Z1    \n*end colvars\n");
  testing::internal::CaptureStdout();
  // Catching the exit lets the capture be closed below, which googletest needs before another can
  // start; the exit code is reported as a failure.
  try {
    veqzuk::makemdm();
  } catch (const veq::FatalExit& e) {
    ADD_FAILURE() << e.code;
  }
  testing::internal::GetCapturedStdout();
  Mdm m("out.mdm");
  EXPECT_EQ(m.N[0], 126);
  // Index 1 is the level-2 list and its slot 0 the intercept, so slot 2 is the second variable.
  EXPECT_EQ(m.names[1][2], "     X2B    ");
}

TEST(VeqzukBuildDialogue, LevelTwoIdOfTheOtherKindIsRefusedTenTimes) {
  const std::string d = kBuildData;
  std::string ones;
  for (int i = 0; i < 10; ++i) ones += "1\n";
  std::string out;
  // Answers 1, 2 and 3 settle the level-1 ID and its two variables. The ten ones that follow all
  // offer the numeric ID of num_l2.sav as the level-2 ID, although the level-1 ID is character.
  EXPECT_EQ(dialogue("4\n" + d + "l1.sav\n" + d + "num_l2.sav\n" + d + "row.sav\n" + d + "col.sav\n1\n2\n3\n" + ones,
                     out),
            veqzuk::kExitNoResponse);
  EXPECT_NE(out.find(" The available level-2 variables are:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ID's must be both be character or both numeric!\n"), std::string::npos) << out;
}

// With numeric IDs in SAS transport files a column file of IDs only leaves nothing to choose.
TEST(VeqzukBuildDialogue, FileWithoutVariablesBesideItsIdsIsRefused) {
  const std::string d = kBuildData;
  std::string out;
  // The choices run 1 to 3 for level 1, 1 to 5 for level 2 (three IDs and two variables) and 1, 2
  // for the rows; the last 1 takes the column file's only variable as its ID.
  EXPECT_EQ(dialogue("3\n" + d + "num_l1.xpt\n" + d + "num_l2.xpt\n" + d + "num_row.xpt\n" + d +
                         "ids_col.xpt\n1\n2\n3\n1\n2\n3\n4\n5\n1\n2\n1\n",
                     out),
            veq::kExitMessage);
  EXPECT_NE(out.find(" What variable is the column ID? There are no variables left to put in the ssm!\n"),
            std::string::npos)
      << out;
}

// Files read through the Stat/Transfer route are asked by their own word and typed as "name /type";
// the template then names each with its type.
TEST(VeqzukBuildDialogue, StatTransferFilesAreAskedByTheirWord) {
  const std::string d = kBuildData;
  std::string out;
  // An assertion, not an expectation, because the template has a fixed name: after a failed
  // dialogue the checks below could read one left by an earlier test.
  ASSERT_EQ(dialogue("6\n" + d + "l1.sav /spss\n" + d + "l2.sav /spss\n" + d + "row.sav /spss\n" + d +
                         "col.sav /spss\n1\n2\n3\n1\n2\n3\n4\n5\n1\n2\n1\n2\nn\nout.mdm\n",
                     out),
            -1)
      << out;
  EXPECT_NE(out.find("\nEnter Stat/Transfer filename for level-2 or hit enter to be prompted:"), std::string::npos);
  EXPECT_NE(out.find("\nEnter Stat/Transfer filename for column or hit enter to be prompted:"), std::string::npos);
  const std::string t = readall("creatmdm.mdmt");
  EXPECT_NE(t.find("rawdattype:other\nl1fname:" + d + "l1.sav /spss\nl2fname:" + d + "l2.sav /spss\n"),
            std::string::npos)
      << t;
  // The three ID lines come before the variables, in the order unit, row, column, and the names
  // here stand without the padding of the ASCII template.
  EXPECT_NE(t.find("*begin l2vars\nlevel2id:L2ID\nrowid:ROWID\ncolid:COLID\nX2A\nX2B\n*end l2vars\n"),
            std::string::npos)
      << t;
}

}  // namespace
