// The run frame of veq2 seen from outside: options, job choice, exit codes, interrupts.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2efixture.h"
#include "runprog.h"

using e2e::binpath;
using e2e::runprog;

namespace {

struct EntryCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  int exitcode;
  const char* expect;  // must appear in the output
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class Veq2Entry : public testing::TestWithParam<EntryCase> {};

TEST_P(Veq2Entry, ExitCodeAndMessage) {
  const EntryCase& c = GetParam();
  std::vector<std::string> args{binpath("veq2")};
  args.insert(args.end(), c.args.begin(), c.args.end());
  e2e::ProgOptions o;
  o.input = c.input;
  e2e::WorkDir w;
  o.cwd = w.dir;
  o.timeout = 20;
  auto r = runprog(args, o);
  EXPECT_EQ(r.exitcode, c.exitcode) << r.out;
  EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
}

const std::string kUsage =
    "usage: " + binpath("veq2") + " [-p priority] [-r respfile] [-i 0|1] [-v] [-w ] [-nowait] [mdm file] [command file]\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Veq2Entry,
    testing::Values(
        EntryCase{"version", {"-v", "-nowait"}, "", 100, "VEQ2 version 7.01\n\n"},
        EntryCase{"illegal", {"-x", "-nowait"}, "", 100, "illegal option -- x\n"},
        EntryCase{"missingarg", {"-nowait", "-r"}, "", 100, "option requires an argument -- r\n"},
        EntryCase{"lastwithoutmi", {"-nowait", "-e"}, "", 100,
                  "-e (last multiple imputation) specified, but -m (multiple imputation) was not!\n"},
        EntryCase{"miout", {"-nowait", "-mi200"}, "", 100, "usage: "},
        EntryCase{"minegative", {"-nowait", "-m", "i-1"}, "", 100, "usage: "},
        EntryCase{"emptystdin", {"-nowait"}, "", 100, "Unable to get a proper response!\n"},
        EntryCase{"tenwrong", {"-nowait"}, "x\nx\nx\nx\nx\nx\nx\nx\nx\nx\ny\n", 100,
                  "Unable to get a proper response!\n"},
        EntryCase{"mdmasked", {"-nowait"}, "n\n", 15, "Enter name of MDM file: "},
        EntryCase{"missingmdm", {"-nowait", "nosuch.mdm"}, "", 15, "mdm file nosuch.mdm does not exist.\n"},
        EntryCase{"notmdm", {"-nowait", "/etc/passwd"}, "", 100, "Not a valid ssm file: /etc/passwd\n"},
        EntryCase{"responsefile", {"-nowait", "-r", "/dev/null"}, "", 100, "Unable to get a proper response!"}),
    [](const testing::TestParamInfo<EntryCase>& i) { return std::string(i.param.name); });

TEST(Veq2Entry, IllegalOptionPrintsUsage) {
  auto r = runprog({binpath("veq2"), "-x", "-nowait"});
  EXPECT_EQ(r.exitcode, 100);
  EXPECT_EQ(r.out, "illegal option -- x\n" + kUsage);
}

TEST(Veq2Entry, TemplateHeaderIsCaseInsensitiveElseResponseFile) {
  // A file that is not a template is taken as answers to the console questions.
  e2e::WorkDir w;
  const std::string& dir = w.dir;
  e2e::writefile(dir + "/answers.txt", "n\nnosuch.mdm\n");
  e2e::ProgOptions o;
  o.cwd = dir;
  auto r = runprog({binpath("veq2"), "-nowait", "-r", "answers.txt"}, o);
  EXPECT_EQ(r.exitcode, 15) << r.out;
  EXPECT_NE(r.out.find(" nosuch.mdm does not exist."), std::string::npos) << r.out;
}

// Ctrl-C while the program waits at a question ends it with code 100 and removes its scratch
// and temporary files.
TEST(Veq2Entry, InterruptRemovesScratchFiles) {
  e2e::WorkDir ww, wt;
  const std::string &work = ww.dir, &tmp = wt.dir;
  e2e::writefile(work + "/data.mdm", "not really an MDM file");
  int inpipe[2], outpipe[2];
  ASSERT_EQ(pipe(inpipe), 0);
  ASSERT_EQ(pipe(outpipe), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inpipe[0], 0);
    dup2(outpipe[1], 1);
    close(inpipe[1]);
    close(outpipe[0]);
    if (chdir(work.c_str()) != 0) _exit(127);
    setenv("TMPDIR", tmp.c_str(), 1);
    execl(binpath("veq2").c_str(), "veq2", "-nowait", "data.mdm", "nosuch.veq", (char*)nullptr);
    _exit(127);
  }
  close(inpipe[0]);
  close(outpipe[1]);
  // The program opens its four work files, then asks for the missing command file.
  std::string out;
  char buf[512];
  auto start = std::chrono::steady_clock::now();
  while (out.find("Enter new file name:") == std::string::npos &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    ssize_t n = read(outpipe[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ASSERT_NE(out.find("Enter new file name:"), std::string::npos) << out;
  // The four work files are private scratch files, unlinked as soon as they are open, and a
  // linear run makes no named temporary file: nothing is visible.
  EXPECT_EQ(e2e::filecount(tmp), 0u);
  kill(pid, SIGINT);
  ssize_t n;
  while ((n = read(outpipe[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(inpipe[1]);
  close(outpipe[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 100);
  EXPECT_NE(out.find("Program interrupted by Ctrl-C\n"), std::string::npos) << out;
  EXPECT_EQ(e2e::filecount(tmp), 0u);
}

// The exit pause: -w after -nowait restores the pause of at least three seconds; -nowait alone
// ends well before that. Only these bounds are checked, so a busy machine cannot fail the test.
TEST(Veq2Entry, ExitPause) {
  struct {
    std::vector<std::string> args;
    double lo, hi;
  } cases[] = {
      {{"-nowait", "-x"}, 0.0, 2.9},
      {{"-nowait", "-w", "-x"}, 3.0, 1e9},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{binpath("veq2")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto t0 = std::chrono::steady_clock::now();
    auto r = runprog(args);
    double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.exitcode, 100);
    EXPECT_GE(el, c.lo);
    EXPECT_LE(el, c.hi);
  }
}

}  // namespace
