// NOKT2's exit table: the console messages of its codes.
#include <gtest/gtest.h>

#include <string>

#include "common/report/output.h"
#include "nokt2/driver/entry.h"
#include "nokt2/model/exitcodes.h"

namespace {

// Sends exit codes with their texts through the exit table and compares what reaches standard
// output, newlines included. Output capture starts just before the call and ends right after it,
// so each message is checked alone.
std::string consolemessage(int code, const std::string& text) {
  testing::internal::CaptureStdout();
  veq::exitmessage(nokt2::kExitTable, code, text);
  return testing::internal::GetCapturedStdout();
}

TEST(Nokt2ExitTable, ConsoleMessagesOfItsCodes) {
  veq::outfile = nullptr;
  nokt2::registerexit();
  const struct {
    int code;
    const char* text;
    const char* want;
  } cases[] = {
      {1, "l1.sav", " l1.sav is an empty file\n"},
      {4, "data.mdm", " Unexpected end of file on read: data.mdm\n"},
      {8, "12", " Error in batch file at line 12\n"},
      {14, "", "Unable to get a proper response\n"},
      {100, "a reason", "a reason\n"},
      {21, "", "Bad exit code 21\n"},
  };
  // A mismatch does not stop the loop, so the streamed code tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(consolemessage(c.code, c.text), c.want) << c.code;
}

}  // namespace
