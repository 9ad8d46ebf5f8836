#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/run/fatal.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "common/io/outfiles.h"
#include "common/run/entry.h"
#include "tests/support/testsupport.h"

namespace {

TEST(FatalExit, ThrowsWithCodeAndText) {
  try {
    veq::fatalexit(7, "line");
    FAIL();
  } catch (const veq::FatalExit& e) {
    EXPECT_EQ(e.code, 7);
    EXPECT_EQ(e.text, "line");
  }
}

// The state hook failing ends the run with code 5 after the remaining clean-up.
TEST(FinishRun, StateFailureGivesCodeFive) {
  static bool closed = false;
  closed = false;
  static constexpr veq::ExitLine kDiskFull[] = {{0, " Unable to write. Full disk?\n"}};
  static constexpr veq::ExitCodeEntry kTable[] = {{veq::kExitDiskFull, "kExitDiskFull", veq::ExitTo::kConsole, kDiskFull}};
  veq::exithooks = veq::ExitHooks{};
  veq::exithooks.table = kTable;
  veq::exithooks.finishstate = [](int) { veq::fatalexit(veq::kExitDiskFull); };
  veq::exithooks.closefiles = [] { closed = true; };
  veq::pausesecs = 0;
  veq::waitcount = 0;
  testing::internal::CaptureStdout();
  int rc = veq::finishrun(0, "");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 5);
  EXPECT_TRUE(closed);
  EXPECT_EQ(out, " Unable to write. Full disk?\n");
  veq::exithooks = veq::ExitHooks{};
}

// A run that ends because a write failed does not finish its listing: the listing so far stays
// a temporary and is removed, so that the previous file of that name is left as it was.
TEST(FinishRun, AWriteFailureLeavesThePreviousListing) {
  const std::string dir = veqtest::freshtestfolder("finishrun");
  const std::string name = dir + "/run.lis";
  for (int code : {veq::kExitDiskFull, veq::kExitOk}) {
    SCOPED_TRACE(code);
    { std::FILE* f = std::fopen(name.c_str(), "w"); std::fputs("previous\n", f); std::fclose(f); }
    static bool finished = false;
    finished = false;
    veq::exithooks = veq::ExitHooks{};
    veq::exithooks.finishlisting = [](int) {
      finished = true;
      veq::closelisting();
    };
    veq::pausesecs = 0;
    veq::waitcount = 0;
    veq::outname = name;
    veq::outfile = veq::openoutput(name, "w");
    std::fputs("the head of a listing\n", veq::outfile);
    testing::internal::CaptureStdout();
    veq::finishrun(code, "");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(finished, code == veq::kExitOk);
    std::FILE* f = std::fopen(name.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[64] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), code == veq::kExitOk ? "the head of a listing\n" : "previous\n");
    veq::exithooks = veq::ExitHooks{};
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// -nowait: the exit sequence does not wait for the next whole second of the process clock (the
// pause, when it waits, always ends in a later whole second than it began).
TEST(FinishRun, NowaitDoesNotPause) {
  veq::exithooks = veq::ExitHooks{};
  veq::pausesecs = 0;
  veq::waitcount = 0;
  double t0 = veq::processseconds();
  testing::internal::CaptureStdout();
  int rc = veq::finishrun(0, "");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(static_cast<long>(veq::processseconds()), static_cast<long>(t0));
}

}  // namespace
