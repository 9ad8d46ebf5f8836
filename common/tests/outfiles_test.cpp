#include "common/io/outfiles.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/run/fatal.h"

namespace {

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int entriesin(const std::string& folder) {
  int n = 0;
  if (FILE* p = popen(("ls -A " + folder + " | wc -l").c_str(), "r")) {
    if (std::fscanf(p, "%d", &n) != 1) n = -1;
    pclose(p);
  }
  return n;
}

TEST(OutFiles, TargetAppearsOnlyWhenClosed) {
  std::ofstream("out.txt") << "previous\n";
  FILE* fp = veq::openoutput("out.txt", "w");
  std::fprintf(fp, "new content\n");
  EXPECT_EQ(slurp("out.txt"), "previous\n");
  EXPECT_EQ(veq::outputtarget(fp), "out.txt");
  veq::closeoutput(fp);
  EXPECT_EQ(slurp("out.txt"), "new content\n");
  EXPECT_EQ(veq::openoutputcount(), 0);
}

TEST(OutFiles, AppendStartsFromTheExistingFile) {
  std::ofstream("app.dat") << "run 1\n";
  FILE* fp = veq::openoutput("app.dat", "a");
  std::fprintf(fp, "run 2\n");
  veq::closeoutput(fp);
  EXPECT_EQ(slurp("app.dat"), "run 1\nrun 2\n");
  std::remove("none.dat");
  fp = veq::openoutput("none.dat", "ab");
  std::fprintf(fp, "x");
  veq::closeoutput(fp);
  EXPECT_EQ(slurp("none.dat"), "x");
}

TEST(OutFiles, DiscardLeavesThePreviousFileAndNoTemporary) {
  mkdir("sub", 0755);
  std::ofstream("sub/keep.txt") << "good\n";
  int before = entriesin("sub");
  FILE* fp = veq::openoutput("sub/keep.txt", "w");
  std::fprintf(fp, "half a fi");
  veq::discardoutputs();
  EXPECT_EQ(slurp("sub/keep.txt"), "good\n");
  EXPECT_EQ(entriesin("sub"), before);
}

TEST(OutFiles, FailedWriteIsCodeFiveAndKeepsThePreviousFile) {
  std::ofstream("limit.txt") << "previous\n";
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldhandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  FILE* fp = veq::openoutput("limit.txt", "w");
  std::string block(1000, 'x');
  for (int i = 0; i < 20; ++i) std::fputs(block.c_str(), fp);
  int code = -1;
  try {
    veq::closeoutput(fp);
  } catch (const veq::FatalExit& e) {
    code = e.code;
  }
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldhandler);
  EXPECT_EQ(code, 5);
  EXPECT_EQ(slurp("limit.txt"), "previous\n");
  EXPECT_EQ(veq::openoutputcount(), 0);
}

TEST(OutFiles, UncreatableFileEndsWithCode100) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = -1;
  try {
    veq::openoutput("no/such/folder/x.txt", "w");
  } catch (const veq::FatalExit& e) {
    code = e.code;
  }
  std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 100);
  EXPECT_EQ(out, "Unable to open no/such/folder/x.txt for writing\n");
}

// A device is written as it is: a temporary renamed over it would replace the device. A full
// device fails the checked close with code 5.
TEST(OutFiles, DevicesAreWrittenInPlace) {
  FILE* fp = veq::openoutput("/dev/null", "w");
  std::fputs("gone\n", fp);
  veq::closeoutput(fp);
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  fp = veq::openoutput("/dev/full", "w");
  std::fputs("no room\n", fp);
  int code = -1;
  try {
    veq::closeoutput(fp);
  } catch (const veq::FatalExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 5);
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(veq::openoutputcount(), 0);
}

// An output naming the same file as an input, by any path or link, is refused with code 100
// and a message naming both; other pairs pass.
TEST(OutFiles, OutputThatIsAnInputIsRefused) {
  std::ofstream("in.dat") << "input\n";
  std::ofstream("other.dat") << "other\n";
  ::unlink("link.dat");
  ASSERT_EQ(::link("in.dat", "link.dat"), 0);
  struct Case {
    const char* out;
    const char* in;
    int code;
  } cases[] = {
      {"in.dat", "in.dat", 100}, {"./in.dat", "in.dat", 100}, {"link.dat", "in.dat", 100},
      {"other.dat", "in.dat", -1}, {"new.dat", "in.dat", -1}, {"in.dat", "", -1},
      {"/dev/null", "/dev/null", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.out) + " / " + c.in);
    testing::internal::CaptureStdout();
    int code = -1;
    try {
      veq::refusesamefile(c.out, c.in);
    } catch (const veq::FatalExit& e) {
      code = e.code;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.code);
    if (c.code == 100) {
      EXPECT_EQ(out, std::string("The output file ") + c.out + " is the same file as the input file " + c.in +
                         ". Unable to continue\n");
    }
  }
  EXPECT_EQ(slurp("in.dat"), "input\n");
}

// Two outputs of one run name one file when they are one file already (a link, another
// spelling) or will be (the same folder and last name, the folder reached two ways).
TEST(OutFiles, OutputsOfOneNameAreRefused) {
  std::ofstream("a.dat") << "a\n";
  ::unlink("b.dat");
  ASSERT_EQ(::link("a.dat", "b.dat"), 0);
  ::mkdir("sub", 0755);
  ::unlink("new1.dat");
  struct Case {
    std::vector<std::string> outputs;
    const char* clash;  // "x and y" of the message, or nullptr when none
  } cases[] = {
      {{"new1.dat", "./new1.dat"}, "new1.dat and ./new1.dat"},
      {{"a.dat", "x.dat", "b.dat"}, "a.dat and b.dat"},
      {{"sub/../new1.dat", "new1.dat"}, "sub/../new1.dat and new1.dat"},
      {{"nosuchdir/../n.dat", "nosuchdir/n.dat"}, nullptr},
      {{"nosuchdir/./n.dat", "nosuchdir/n.dat"}, "nosuchdir/./n.dat and nosuchdir/n.dat"},
      {{"new1.dat", "sub/new1.dat", ""}, nullptr},
      {{"a.dat", "new1.dat"}, nullptr},
      {{"/dev/null", "/dev/null"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputs[0] + " / " + c.outputs[1]);
    testing::internal::CaptureStdout();
    int code = -1;
    try {
      veq::refuseoutputclash(c.outputs);
    } catch (const veq::FatalExit& e) {
      code = e.code;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, c.clash ? 100 : -1);
    if (c.clash) {
      EXPECT_EQ(out, std::string("The output files ") + c.clash + " are the same file. Unable to continue\n");
    }
  }
  EXPECT_EQ(entriesin("sub"), 0);
}

}  // namespace
