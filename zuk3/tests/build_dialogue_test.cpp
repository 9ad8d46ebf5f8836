// The raw-data dialogue: its answers make the template a user would write and the same build;
// an ID of the other kind than the level-1 file's is refused and asked again.
#include <gtest/gtest.h>

#include <string>

#include "buildview.h"
#include "tests/support/testsupport.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "zuk3/mdm/build.h"
#include "zuk3/mdm/rawdialog.h"
#include "zuk3/mdm/template.h"
#include "zuk3/model/exitcodes.h"

namespace {

using zuk3test::ConsoleInput;
using zuk3test::kBuildData;
using zuk3test::Mdm;
using zuk3test::readall;

// Feeds the answers to the dialogue as console input, one line per question, and returns the code
// it ended with; the first test takes -1 as a normal return. What was printed is left in out.
int dialogue(const std::string& answers, std::string& out) {
  veq::initrun();
  ConsoleInput in(answers);
  return veqtest::capturedcode(zuk3::rawdatadialog, out);
}

TEST(Zuk3BuildDialogue, AsciiAnswersWriteTheTemplateThatRepeatsTheBuild) {
  const std::string d = kBuildData;
  std::string out;
  // For each file the answers give the number of variables, the format and the file name; the
  // variable names follow. The empty line before z1 is deliberate: it is refused as a name, which
  // brings up the "Invalid response" text expected below.
  ASSERT_EQ(dialogue("1\n2\n(A4,A4,A4,2F8.4)\n" + d + "l1.dat\n2\n(A4,2F8.4)\n" + d + "row.dat\n1\n(A4,A4,F8.4)\n" + d +
                         "col.dat\n1\n(A4,F8.4)\n" + d + "clus.dat\nscore\nses\nw1\nw2\n\nz1\nk1\ny\ny\n-99\nout.mdm\n",
                     out),
            -1)
      << out;
  EXPECT_NE(out.find("The first A field must be a character row id, the second, the column id,\nthe third, the cluster id\n"
                     " Input format of level-1 file: "),
            std::string::npos);
  EXPECT_NE(out.find("Enter 8 character name for cluster variable number 1: "), std::string::npos);
  EXPECT_NE(out.find(" Invalid response. Try again.\n"), std::string::npos);
  const std::string t = readall("creatmdm.mdmt");
  // Compared only up to the first variable block. The code typed as -99 comes back with six
  // decimals.
  EXPECT_EQ(t.substr(0, t.find("*begin")),
            "#ZUK3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:" + d + "l1.dat\nrowfname:" + d +
                "row.dat\ncolfname:" + d + "col.dat\nclusfname:" + d +
                "clus.dat\nnuml1var:2\nnumrowvar:2\nnumcolvar:1\nnumclusvar:1\nl1format:(A4,A4,A4,2F8.4)\n"
                "rowformat:(A4,2F8.4)\ncolformat:(A4,A4,F8.4)\nclusformat:(A4,F8.4)\nl1missing:y/SAME\n-99.000000\n"
                "timeofdeletion:now\nmdmname:out.mdm\n");
  // No template is read in between, so makemdm works from what the dialogue itself left in memory.
  testing::internal::CaptureStdout();
  try {
    zuk3::makemdm();
  } catch (const veq::FatalExit& e) {
    ADD_FAILURE() << e.code;
  }
  testing::internal::GetCapturedStdout();
  Mdm m("out.mdm");
  EXPECT_EQ(m.missing, 1);
  EXPECT_EQ(m.N[0], 159);
  // Slot 0 is the intercept, so the first chosen variable is at 1; its name is in capitals and
  // centered in 12 places.
  EXPECT_EQ(m.names[3][1], "      K1    ");
}

TEST(Zuk3BuildDialogue, RowIdOfTheOtherKindIsRefusedTenTimes) {
  const std::string d = kBuildData;
  std::string ones;
  for (int i = 0; i < 10; ++i) ones += "1\n";
  std::string out;
  // l1.sav has character IDs and num_row.sav numeric ones. The ten 1s at the end keep giving the
  // refused row ID until the dialogue gives up with kExitNoResponse.
  EXPECT_EQ(dialogue("4\n" + d + "l1.sav\n" + d + "num_row.sav\n" + d + "col.sav\n" + d + "clus.sav\n1\n2\n3\n4\n5\n" +
                         ones,
                     out),
            zuk3::kExitNoResponse);
  EXPECT_NE(out.find("ID's must be both be character or both numeric!\n"), std::string::npos) << out;
}

}  // namespace
