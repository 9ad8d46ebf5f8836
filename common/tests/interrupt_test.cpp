#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"

namespace {

TEST(Interrupts, FloatingPointMessages) {
  struct {
    int subcode;
    const char* msg;
    bool resumable;
  } cases[] = {
      {129, "Invalid floating point number encountered by program.", false},
      {130, nullptr, true},
      {131, "Attempted division by zero encountered by program.", false},
      {132, "Program encountered floating point overflow.", false},
      {133, nullptr, true},
      {134, "Inexact floating point result encountered by program.", false},
      {135, "Program attempted to execute unemulated floating point function.", false},
      {136, "Program attempted to take square root of negative number.", false},
      {138, "Program encountered floating point stack overflow.", false},
      {139, "Program encountered floating point stack underflow.", false},
      {140, nullptr, false},
  };
  for (const auto& c : cases) {
    bool resumable = true;
    const char* m = veq::fpemessage(c.subcode, resumable);
    EXPECT_EQ(m ? std::string(m) : std::string(), c.msg ? std::string(c.msg) : std::string()) << c.subcode;
    EXPECT_EQ(resumable, c.resumable) << c.subcode;
  }
  EXPECT_EQ(veq::fpesubcode(FPE_INTDIV), 131);
  EXPECT_EQ(veq::fpesubcode(FPE_FLTUND), 133);
}

// Ctrl-C during iterations only asks the loop to stop; a second one before the question is
// answered ends the run with code 100.
TEST(Interrupts, IterationBreakThenSecondCtrlC) {
  veq::installhandlers();
  veq::installiterbreak();
  veq::stopasked = 0;
  std::raise(SIGINT);
  EXPECT_EQ(veq::stopasked, 1);
  EXPECT_EQ(veq::pendingsignal, 0);
  std::raise(SIGINT);
  EXPECT_EQ(veq::pendingsignal, SIGINT);
  testing::internal::CaptureStdout();
  EXPECT_EQ(veqtest::fatalcode([] { veq::checkinterrupt(); }), 100);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Program interrupted by Ctrl-C\n");
  veq::stopasked = 0;
  std::signal(SIGINT, SIG_DFL);
}

// A read broken by a signal looks like the end of its file to the reader; whatever code the run
// then ends with (a normal end too), a pending termination request ends it with 100 and its
// message.
TEST(Interrupts, PendingRequestDecidesTheExit) {
  for (int code : {0, 1, 4, 100}) {
    veq::pendingsignal = SIGTERM;
    testing::internal::CaptureStdout();
    EXPECT_EQ(veqtest::fatalcode([code] { veq::fatalexit(code); }), 100) << code;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Program interrupted by termination request\n");
    EXPECT_EQ(veq::pendingsignal, 0);
    EXPECT_EQ(veqtest::fatalcode([code] { veq::fatalexit(code); }), code);
  }
}

// A floating-point fault ends the run with code 100 and leaves no temporary file behind.
TEST(InterruptsDeathTest, FloatingPointFaultEndsTheRun) {
  veq::initrun();
  for (std::string* n : {&veq::workname1, &veq::workname2, &veq::pvcmdname}) veq::usetempname(*n);
  const std::string names[] = {veq::workname1, veq::workname2, veq::pvcmdname};
  for (const auto& n : names) ASSERT_EQ(access(n.c_str(), F_OK), 0) << n;
  EXPECT_EXIT(
      {
        veq::pausesecs = 0;
        veq::installhandlers();
        std::raise(SIGFPE);
      },
      testing::ExitedWithCode(100), "");
  for (const auto& n : names) EXPECT_NE(access(n.c_str(), F_OK), 0) << n;
  veq::removetempnames();
}

TEST(Interrupts, TerminationAndBreakMessages) {
  EXPECT_STREQ(veq::breakmessage(SIGTERM), "Program interrupted by termination request");
  EXPECT_STREQ(veq::breakmessage(SIGQUIT), "Program interrupted by Ctrl-Break");
  EXPECT_EQ(veq::breakmessage(SIGUSR1), nullptr);
}

TEST(Interrupts, AskstopiterAnswers) {
  static int stops = 0;
  veq::onkbstop = [] { ++stops; };
  veq::kbstop = veq::kbstop2 = 0;
  std::string path = testing::TempDir() + "/answers" + std::to_string(getpid()) + ".txt";
  FILE* fp = std::fopen(path.c_str(), "w");
  std::fputs("7\n0\n1\n", fp);
  std::fclose(fp);
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  std::remove(path.c_str());  // stdin keeps it open
  testing::internal::CaptureStdout();
  veq::stopasked = 1;
  veq::askstopiter();  // 7 is asked again, then 0 stops the iterations
  EXPECT_EQ(veq::kbstop, 1);
  EXPECT_EQ(veq::kbstop2, 1);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(veq::stopasked, 0);
  EXPECT_EQ(veqtest::fatalcode([] { veq::askstopiter(); }), 0);  // 1 ends the run with code 0
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Enter 0 to stop iterating, 1 to exit now "), 0u);
  veq::onkbstop = nullptr;
  std::signal(SIGINT, SIG_DFL);
}

// Ctrl-C during iterations with no console to answer the question (standard input at its end, or
// closed): the run ends as an interrupt, with its message and code 100, not after ten unanswered
// prompts with "Unable to get a proper response!".
// A Ctrl-C that lands after the last look at the flag but before the console read blocks must
// still end the run: here it is held pending across that window, with a console that stays silent.
TEST(Interrupts, CtrlCJustBeforeTheConsoleReadIsSeen) {
  veq::installhandlers();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  std::clearerr(stdin);
  sigset_t intr, old;
  sigemptyset(&intr);
  sigaddset(&intr, SIGINT);
  sigprocmask(SIG_BLOCK, &intr, &old);
  std::raise(SIGINT);
  std::string line;
  testing::internal::CaptureStdout();
  const int code = veqtest::fatalcode([&] { veq::readconsoleline(line); });
  const std::string out = testing::internal::GetCapturedStdout();
  sigprocmask(SIG_SETMASK, &old, nullptr);
  dup2(saved, STDIN_FILENO);
  for (int fd : {saved, fds[0], fds[1]}) close(fd);
  std::clearerr(stdin);
  EXPECT_EQ(code, 100);
  EXPECT_EQ(out, "Program interrupted by Ctrl-C\n");
  std::signal(SIGINT, SIG_DFL);
}

TEST(Interrupts, AskstopiterWithoutConsoleEndsTheRun) {
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "standard input closed" : "standard input at its end");
    ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    const int saved = dup(STDIN_FILENO);
    if (closed) close(STDIN_FILENO);
    veq::kbstop = 0;
    veq::stopasked = 1;
    testing::internal::CaptureStdout();
    const int code = veqtest::fatalcode([] { veq::askstopiter(); });
    const std::string out = testing::internal::GetCapturedStdout();
    if (closed) dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(code, 100);
    EXPECT_NE(out.find("Program interrupted by Ctrl-C\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Unable to get a proper response!"), std::string::npos) << out;
    const size_t first = out.find("Enter 0 to stop iterating");
    EXPECT_TRUE(first == std::string::npos || out.find("Enter 0 to stop iterating", first + 1) == std::string::npos) << out;
    EXPECT_EQ(veq::kbstop, 0);
  }
  veq::stopasked = 0;
  std::clearerr(stdin);
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace
