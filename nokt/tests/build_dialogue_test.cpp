// The raw-data dialogue and the occasion questions of a dialogue build: the answers make the same
// MDM file and the same creatmdm.mdmt as the template a user would write; a choice of indicator
// variables that does not match the number of occasions asks again, and so does a name holding
// '<', '>' or '&'.
#include <gtest/gtest.h>

#include <string>

#include "common/run/fatal.h"
#include "nokt/mdm/build.h"
#include "nokt/mdm/rawdialog.h"
#include "noktbuild.h"

namespace {

using namespace nokttest;

// Dialogue and build on the given console answers; the exit code (-1: the build returned).
int dialoguebuild(const std::string& answers, std::string& out) {
  ConsoleInput in(answers);
  testing::internal::CaptureStdout();
  int code = -1;
  try {
    nokt::rawdatadialog();
    nokt::makemdm(false);
  } catch (const veq::FatalExit& e) {
    code = e.code;
  }
  out = testing::internal::GetCapturedStdout();
  return code;
}

const char* const kOccasions = "4\nn\nn\nn\ny\ny\ny\nn\n4\nn\nn\nn\ny\ny\ny\ny\n";

TEST(NoktBuildDialogue, AnswersMakeTheTemplatesBuild) {
  const struct {
    const char* what;
    std::string answers;
    std::string templ;
    std::vector<std::string> files;
    const char* said;  // a refusal the dialogue prints before it asks again
  } cases[] = {
      {"ascii",
       "1\n7\n(A4,7F10.3)\nl1.dat\n2\n(A4,2F10.3)\nl2.dat\nscore\n\nt<me\ntime\nxv\no1\no2\no3\no4\nw1\nw2\nout.mdm\n",
       "#NOKT MDM CREATION TEMPLATE\nrawdattype:ascii\nnuml1var:7\nnuml2var:2\nl1format:(A4,7F10.3)\n"
       "l2format:(A4,2F10.3)\nl1fname:l1.dat\nl2fname:l2.dat\nmdmname:out.mdm\n*begin l1vars\nscore\ntime\nxv\no1\no2\no3\n"
       "o4\n*end l1vars\n*begin l2vars\nw1\nw2\n*end l2vars\n*begin indicvars\no1\no2\no3\no4\n*end indicvars\n",
       {"l1.dat", "l2.dat"},
       " Variable name t<me holds '<', '>' or '&', which no name may hold. Try again.\n"
       " Enter 8 character name for level-1 variable number 2: "},
      {"spss", "4\nl1.sav\nl2.sav\n1\n2\n3\n4\n5\n6\n7\n8\n1\n2\n3\nout.mdm\n",
       "#NOKT MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:l1.sav\nl2fname:l2.sav\nmdmname:out.mdm\n*begin l1vars\n"
       "level2id:id\nscore\ntime\nxv\no1\no2\no3\no4\n*end l1vars\n*begin l2vars\nlevel2id:id\nw1\nw2\n*end l2vars\n"
       "*begin indicvars\no1\no2\no3\no4\n*end indicvars\n",
       {"l1.sav", "l2.sav"},
       " Please specify level-1 variable # 1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempCwd w;
    w.copy(c.files);
    writefile("t.mdmt", c.templ);
    ASSERT_EQ(buildfrom("t.mdmt"), -1);
    const std::string mdm = readfile("out.mdm");
    const std::string templ = readfile("creatmdm.mdmt");
    std::filesystem::remove("out.mdm");
    std::filesystem::remove("creatmdm.mdmt");
    std::string out;
    ASSERT_EQ(dialoguebuild(c.answers + kOccasions, out), -1) << out;
    EXPECT_TRUE(readfile("out.mdm") == mdm);
    EXPECT_EQ(readfile("creatmdm.mdmt"), templ);
    EXPECT_NE(out.find("How many occasions are contained in the data? "), std::string::npos) << out;
    EXPECT_NE(out.find("\nPlease select the 4 indicator variables:\nIs SCORE an indicator variable? "), std::string::npos);
    EXPECT_NE(out.find("You did not choose enough indicator variables!\n"), std::string::npos);
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
  }
}

TEST(NoktBuildDialogue, FewerOccasionsThanAPersonsRecordsEndTheBuild) {
  TempCwd w;
  w.copy({"l1.sav", "l2.sav"});
  std::string out;
  EXPECT_EQ(dialoguebuild("4\nl1.sav\nl2.sav\n1\n2\n3\n4\n5\n6\n7\n8\n1\n2\n3\nout.mdm\n3\n", out), veq::kExitMessage);
  EXPECT_NE(out.find("The actual number of occasions exceeds the specified number of occasions.\nCannot continue.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(readfile("NOKTMDM.STS").find("The actual number of occasions exceeds"), std::string::npos);
}

}  // namespace
