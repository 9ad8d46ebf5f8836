#include "common/io/outfiles.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/run/analysisfiles.h"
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

// An output without a name is refused when it is opened and, for the outputs a run says it
// writes, before the run writes anything: the temporary of a nameless file could only fail when
// renamed into place, after the work of the run, and look like a full disk.
TEST(OutFiles, NamelessOutputIsRefusedBeforeAnythingIsWritten) {
  const std::string none;
  const std::string sv = "sv.dat";
  const veq::RunOutput named[] = {{true, sv}, {false, none}};
  const veq::RunOutput nameless[] = {{true, sv}, {true, none}};
  struct Case {
    const char* name;
    std::function<void()> call;
    int code;
  } cases[] = {
      {"opened", [] { veq::openoutput("", "wb"); }, 100},
      {"a run's written output", [&] { veq::refuseanalysisoutputs("m.mdm", "", {}, "newcmd.veq", nameless); }, 100},
      {"a run's unwritten output", [&] { veq::refuseanalysisoutputs("m.mdm", "", {}, "newcmd.veq", named); }, -1},
  };
  const size_t before = std::distance(std::filesystem::directory_iterator("."), {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = -1;
    try {
      c.call();
    } catch (const veq::FatalExit& e) {
      code = e.code;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(out, c.code == 100 ? "Unable to open a file with no name for writing\n" : "");
  }
  EXPECT_EQ(veq::tryopenoutput("", "w"), nullptr);
  EXPECT_EQ(veq::openoutputcount(), 0);
  EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator("."), {})), before);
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

namespace {

int refusalcode(const veq::RunFileNames& f, std::string& out) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = -1;
  try {
    veq::refuserunfiles(f);
  } catch (const veq::FatalExit& e) {
    code = e.code;
  }
  out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return code;
}

}  // namespace

// The check of a whole run: every output against every input (the rerun file may repeat the one
// input it was made from), every pair of outputs, and the folder of every output.
TEST(OutFiles, RunFilesTable) {
  std::ofstream("r_mdm.dat") << "mdm\n";
  std::ofstream("r_cmd.veq") << "cmd\n";
  std::ofstream("r_raw.dat") << "raw\n";
  std::ofstream("r_plain.txt") << "a file, not a folder\n";
  const std::vector<std::string> inputs{"r_mdm.dat", "r_cmd.veq", "", "r_raw.dat"};
  struct Case {
    const char* name;
    std::vector<std::string> outputs;
    std::string rerun, rerunof;
    int code;
    const char* message;
  } cases[] = {
      {"distinct names", {"newcmd.veq", "x.lis", "sv.dat", ""}, "newcmd.veq", "r_cmd.veq", -1, ""},
      {"the rerun file repeats its own input", {"r_cmd.veq", "x.lis"}, "r_cmd.veq", "r_cmd.veq", -1, ""},
      {"the rerun file is another input", {"r_mdm.dat"}, "r_mdm.dat", "r_cmd.veq", 100,
       "The output file r_mdm.dat is the same file as the input file r_mdm.dat. Unable to continue\n"},
      {"another output is the rerun file's input", {"newcmd.veq", "./r_cmd.veq"}, "newcmd.veq", "r_cmd.veq", 100,
       "The output file ./r_cmd.veq is the same file as the input file r_cmd.veq. Unable to continue\n"},
      {"an output is a raw file", {"newcmd.veq", "r_raw.dat"}, "newcmd.veq", "r_cmd.veq", 100,
       "The output file r_raw.dat is the same file as the input file r_raw.dat. Unable to continue\n"},
      {"two outputs of one name", {"newcmd.veq", "sv.dat", "x.lis", "./sv.dat"}, "newcmd.veq", "r_cmd.veq", 100,
       "The output files sv.dat and ./sv.dat are the same file. Unable to continue\n"},
      {"an output in a folder that does not exist", {"newcmd.veq", "nosuchdir/sv.dat"}, "newcmd.veq", "r_cmd.veq",
       100, "Unable to open nosuchdir/sv.dat for writing\n"},
      {"an output below a plain file", {"r_plain.txt/sv.dat"}, "", "", 100,
       "Unable to open r_plain.txt/sv.dat for writing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    veq::RunFileNames f{inputs, c.outputs, c.rerun, c.rerunof};
    std::string out;
    EXPECT_EQ(refusalcode(f, out), c.code);
    EXPECT_EQ(out, c.message);
  }
  EXPECT_EQ(slurp("r_mdm.dat"), "mdm\n");
  EXPECT_EQ(slurp("r_cmd.veq"), "cmd\n");
  EXPECT_FALSE(std::ifstream("sv.dat"));
}

namespace {

// The hidden temporaries in a folder.
std::vector<std::string> temporaries(const std::string& folder) {
  std::vector<std::string> v;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(".veqtmp_", 0) == 0) v.push_back(n);
  }
  return v;
}

// A child that opens an output in folder and stays until told to end (a byte on its pipe) or
// ends at once without closing it (a killed run); its pid.
pid_t childwriter(const std::string& folder, bool stay, int* release) {
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(go[1]);
    veq::openoutput(folder + "/out.txt", "w");
    char b = 1;
    if (write(ready[1], &b, 1) != 1) _exit(2);
    if (stay && read(go[0], &b, 1) < 0) _exit(3);
    _exit(0);
  }
  close(ready[1]);
  close(go[0]);
  char b;
  const bool ok = read(ready[0], &b, 1) == 1;
  close(ready[0]);
  *release = go[1];
  return ok ? pid : -1;
}

}  // namespace

// A run killed while it wrote leaves its temporary; the next run that writes in that folder
// removes it, but never the temporary of a run that is still writing there, nor a name it
// cannot tell for one of a finished run of this machine.
TEST(OutFiles, TemporariesOfKilledRunsAreRemoved) {
  std::filesystem::remove_all("t_dead");
  std::filesystem::remove_all("t_live");
  std::filesystem::create_directory("t_dead");
  std::filesystem::create_directory("t_live");
  int release = -1;
  pid_t dead = childwriter("t_dead", false, &release);
  ASSERT_GT(dead, 0);
  close(release);
  waitpid(dead, nullptr, 0);
  const std::vector<std::string> left = temporaries("t_dead");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind(".veqtmp_" + std::to_string(dead) + "_", 0), 0u) << left[0];
  // Names of another machine or without a writer stay.
  const std::string other = ".veqtmp_" + std::to_string(dead) + "_zzzzzzzz_abcdef";
  const std::string bare = ".veqtmp_a1b2c3";
  std::ofstream("t_dead/" + other) << "x";
  std::ofstream("t_dead/" + bare) << "x";
  FILE* fp = veq::openoutput("t_dead/mine.txt", "w");
  veq::closeoutput(fp);
  std::vector<std::string> now = temporaries("t_dead"), expected{bare, other};
  std::sort(now.begin(), now.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(now, expected);

  pid_t live = childwriter("t_live", true, &release);
  ASSERT_GT(live, 0);
  // The live writer ends with the test, however the test ends.
  struct Ender {
    int fd;
    pid_t pid;
    ~Ender() {
      const char end = 0;
      if (write(fd, &end, 1) != 1) kill(pid, SIGKILL);
      close(fd);
      waitpid(pid, nullptr, 0);
    }
  } ender{release, live};
  fp = veq::openoutput("t_live/mine.txt", "w");
  veq::closeoutput(fp);
  const std::vector<std::string> kept = temporaries("t_live");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].rfind(".veqtmp_" + std::to_string(live) + "_", 0), 0u) << kept[0];
}

// A writer whose pid this run cannot see (another PID namespace) still holds the lock on its
// temporary: the temporary stays. Here the killed child's temporary is locked by the test.
TEST(OutFiles, TemporaryOfAWriterOutOfSightStaysWhileLocked) {
  std::filesystem::remove_all("t_hidden");
  std::filesystem::create_directory("t_hidden");
  int release = -1;
  pid_t gone = childwriter("t_hidden", false, &release);
  ASSERT_GT(gone, 0);
  close(release);
  waitpid(gone, nullptr, 0);
  const std::vector<std::string> left = temporaries("t_hidden");
  ASSERT_EQ(left.size(), 1u);
  const int fd = open(("t_hidden/" + left[0]).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  FILE* fp = veq::openoutput("t_hidden/mine.txt", "w");
  veq::closeoutput(fp);
  close(fd);
  EXPECT_EQ(temporaries("t_hidden"), left);
}
