// VEQZUK's exit table: each code's message on the console.
#include <gtest/gtest.h>

#include <string>

#include "common/report/output.h"
#include "veqzuk/driver/entry.h"
#include "veqzuk/model/exitcodes.h"

namespace {

// Compares the exact console text that veq::exitmessage prints for pairs of exit code and text.
// The test first clears the output file and registers the program's exits, then sends each pair
// through consolemessage, which captures stdout around the single call.
std::string consolemessage(int code, const std::string& text) {
  testing::internal::CaptureStdout();
  veq::exitmessage(veqzuk::kExitTable, code, text);
  return testing::internal::GetCapturedStdout();
}

TEST(VeqzukExitTable, ConsoleMessagesOfEveryCode) {
  veq::outfile = nullptr;
  veqzuk::registerexit();
  // The text is worked into some messages, as the file name for 1 and 4 and the line number for 8,
  // and is the whole message for 100. Codes 2, 7 and 21 get the "Bad exit code" fallback.
  const struct {
    int code;
    const char* text;
    const char* want;
  } cases[] = {
      {1, "l1.sav", " l1.sav is an empty file\n"},
      {2, "", "Bad exit code 2\n"},
      {4, "data.mdm", " Unexpected end of file on read: data.mdm\n"},
      {7, "", "Bad exit code 7\n"},
      {10, "", "Level 1 variables must be specified in the order given in the ssm file\n"},
      {14, "", "Unable to get a proper response\n"},
      {16, "", "There are no degrees of freedom to estimate sigma_squared. Set sigma_squared\n"
               "to a constant, or delete one or more of the random effects from the model.\n"},
      {8, "12", " Error in batch file at line 12\n"},
      {100, "a reason", "a reason\n"},
      {21, "", "Bad exit code 21\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(consolemessage(c.code, c.text), c.want) << c.code;
}

}  // namespace
