// The exit rows every program shares and the assembly of a program's table from them.
#include <gtest/gtest.h>

#include <string>

#include "common/report/output.h"
#include "common/run/exittable.h"
#include "common/run/fatal.h"

namespace {

struct SharedCase {
  int code;
  const char* text;
  const char* console;
};

void PrintTo(const SharedCase& c, std::ostream* os) { *os << "code " << c.code; }

class SharedExitMessages : public testing::TestWithParam<SharedCase> {};

TEST_P(SharedExitMessages, PrintTheSameTextForEveryProgram) {
  const SharedCase& c = GetParam();
  veq::outfile = nullptr;
  testing::internal::CaptureStdout();
  veq::exitmessage(veq::kSharedExitRows, c.code, c.text);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SharedExitMessages,
    testing::Values(SharedCase{0, "done", "done\n"}, SharedCase{100, "", ""},
                    SharedCase{1, "a.dat", " a.dat is an empty file\n"},
                    SharedCase{3, "", " Out of memory. Please run a smaller problem\n"},
                    SharedCase{5, "", " Unable to write. Full disk?\n"},
                    SharedCase{6, "", " Unable to open temp file\n"},
                    SharedCase{7, "AB 12", " Data do not match format at:\nAB 12\n"},
                    SharedCase{9, "x.veq", "x.veq does not exist\n"},
                    SharedCase{10, "", "Level 1 variables must be specified in the order given in the mdm file\n"},
                    // Worded by each program: not among the shared rows.
                    SharedCase{2, "", "Bad exit code 2\n"}, SharedCase{4, "", "Bad exit code 4\n"},
                    SharedCase{8, "", "Bad exit code 8\n"}));

// A program's own rows land among the shared ones in the order of the codes, and its own wording
// of a code the shared rows lack is the one printed.
TEST(WithSharedExits, MergesOwnRowsInCodeOrder) {
  static constexpr veq::ExitLine kOwnEof[] = {{0, " End of %s\n"}};
  static constexpr veq::ExitLine kOwn12[] = {{0, "own twelve\n"}};
  static constexpr veq::ExitCodeEntry kOwn[] = {{12, "kExitTwelve", veq::ExitTo::kConsole, kOwn12},
                                                {veq::kExitEof, "kExitEof", veq::ExitTo::kConsole, kOwnEof}};
  static constexpr auto kTable = veq::withsharedexits(kOwn);
  static_assert(veq::distinctexits(kTable));
  ASSERT_EQ(kTable.size(), std::size(veq::kSharedExitRows) + 2);
  for (size_t i = 1; i < kTable.size(); ++i) EXPECT_LT(kTable[i - 1].code, kTable[i].code) << i;
  EXPECT_EQ(kTable.front().code, veq::kExitOk);
  EXPECT_EQ(kTable.back().code, veq::kExitMessage);
  veq::outfile = nullptr;
  testing::internal::CaptureStdout();
  veq::exitmessage(kTable, veq::kExitEof, "data");
  veq::exitmessage(kTable, 12, "");
  veq::exitmessage(kTable, veq::kExitDiskFull, "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " End of data\nown twelve\n Unable to write. Full disk?\n");
}

}  // namespace
