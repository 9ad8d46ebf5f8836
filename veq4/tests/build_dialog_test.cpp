// The raw-data dialogue answered from a response file: it writes the template a user would have
// written by hand and builds the same MDM file; the end of the input ends it, never loops.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "buildtestutil.h"
#include "veq4/mdm/rawdialog.h"

namespace {

using namespace veq4test;

// Runs the dialogue on the answers, then the build; the exit code (-1 when both returned).
int dialogue(const std::string& answers) {
  writefile("answers.txt", answers);
  if (!std::freopen("answers.txt", "r", stdin)) return -2;
  int code = -1;
  testing::internal::CaptureStdout();
  try {
    veq4::rawdatadialog();
    veq4::makemdm();
  } catch (const veq::FatalExit& e) {
    code = e.code;
  }
  testing::internal::GetCapturedStdout();
  if (!std::freopen("/dev/null", "r", stdin)) return -2;
  veq::resetrawreaders();
  veq::resetcreatesettings();
  return code;
}

struct Road {
  const char* kind;
  const char* answers;
  const char* handwritten;
  const char* files[4];
};

const Road kRoads[] = {
    {"ascii",
     "1\n2\n(A4,A4,A4,2F10.3)\nl1.dat\n1\n(A4,A4,A4,F10.3)\nl2.dat\n1\n(A4,A4,F10.3)\nl3.dat\n2\n(A4,2F10.3)\n"
     "l4.dat\nyv\nxv\nwv\nzv\nv1\nv2\nn\nout.mdm\n",
     "#VEQ4 MDM CREATION TEMPLATE\nRAWDATTYPE:ASCII\nL1FNAME:l1.dat\nL2FNAME:l2.dat\nL3FNAME:l3.dat\nL4FNAME:l4.dat\n"
     "NUML1VAR:2\nNUML2VAR:1\nNUML3VAR:1\nNUML4VAR:2\nL1FORMAT:(A4,A4,A4,2F10.3)\nL2FORMAT:(A4,A4,A4,F10.3)\n"
     "L3FORMAT:(A4,A4,F10.3)\nL4FORMAT:(A4,2F10.3)\nL1MISSING:N\nMDMNAME:out.mdm\n"
     "*BEGIN L1VARS\nyv\nxv\n*END L1VARS\n*BEGIN L2VARS:\nwv\n*END L2VARS\n*BEGIN L3VARS:\nzv\n*END L3VARS\n"
     "*BEGIN L4VARS:\nv1\nv2\n*END L4VARS\n",
     {"l1.dat", "l2.dat", "l3.dat", "l4.dat"}},
    {"stata",
     "5\nl1.dta\nl2.dta\nl3.dta\nl4.dta\n1\n2\n3\n4\n5\n1\n2\n3\n4\n1\n2\n3\n1\n2\n3\nn\nout.mdm\n",
     "#VEQ4 MDM CREATION TEMPLATE\nrawdattype:stata\nl1fname:l1.dta\nl2fname:l2.dta\nl3fname:l3.dta\nl4fname:l4.dta\n"
     "mdmname:out.mdm\n# the level-1 file has no missing data\nl1missing:n\n"
     "*begin l1vars\nlevel4id:id4\nlevel3id:id3\nlevel2id:id2\nyv\nxv\n*end l1vars\n"
     "*begin l2vars\nlevel4id:id4\nlevel3id:id3\nlevel2id:id2\nwv\n*end l2vars\n"
     "*begin l3vars\nlevel4id:id4\nlevel3id:id3\nzv\n*end l3vars\n*begin l4vars\nlevel4id:id4\nv1\nv2\n*end l4vars\n",
     {"l1.dta", "l2.dta", "l3.dta", "l4.dta"}},
};

TEST(Veq4Dialogue, ResponseFileWritesTheHandWrittenTemplate) {
  for (const Road& r : kRoads) {
    SCOPED_TRACE(r.kind);
    std::string bytemplate, bymdm;
    {
      TempCwd w;
      w.copy({r.files[0], r.files[1], r.files[2], r.files[3]});
      writefile("hand.mdmt", r.handwritten);
      testing::internal::CaptureStdout();
      const int code = buildfrom("hand.mdmt");
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(code, -1);
      bytemplate = readfile("creatmdm.mdmt");
      bymdm = readfile("out.mdm");
    }
    TempCwd w;
    w.copy({r.files[0], r.files[1], r.files[2], r.files[3]});
    ASSERT_EQ(dialogue(r.answers), -1);
    EXPECT_EQ(readfile("creatmdm.mdmt"), bytemplate);
    EXPECT_EQ(readfile("out.mdm"), bymdm);
  }
}

// End of input: at a numbered question after ten unusable readings (code 100), at a format or
// file-name question at once (code 14).
TEST(Veq4Dialogue, EndOfInputEndsTheRun) {
  const struct {
    const char* answers;
    int code;
  } cases[] = {
      {"", 100},
      {"1\n2\n", 14},
      {"1\n2\n(A4,A4,A4,2F10.3)\n", 14},
      {"5\nl1.dta\n", 14},
      {"5\nl1.dta\nl2.dta\nl3.dta\nl4.dta\n1\n2\n3\n4\n5\n1\n2\n3\n4\n1\n2\n3\n1\n2\n3\nn\n", 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    TempCwd w;
    w.copy({"l1.dta", "l2.dta", "l3.dta", "l4.dta"});
    EXPECT_EQ(dialogue(c.answers), c.code);
  }
}

}  // namespace
