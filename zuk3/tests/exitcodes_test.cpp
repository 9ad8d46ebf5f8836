// ZUK3's exit table: each code's message on the console.
#include <gtest/gtest.h>

#include <string>

#include "common/report/output.h"
#include "zuk3/driver/entry.h"
#include "zuk3/model/exitcodes.h"

namespace {

// Returns what exitmessage prints to stdout for one code. The call has to return normally, or the
// capture would never be collected.
std::string consolemessage(int code, const std::string& text) {
  testing::internal::CaptureStdout();
  veq::exitmessage(zuk3::kExitTable, code, text);
  return testing::internal::GetCapturedStdout();
}

TEST(Zuk3ExitTable, ConsoleMessagesOfEveryCode) {
  // A global that outlives each test, so it is set here instead of relying on what ran before.
  veq::outfile = nullptr;
  zuk3::registerexit();
  const struct {
    int code;
    const char* text;
    // The whole captured text, compared exactly, including leading spaces and the final newline:
    // code 100 with "a reason" gives "a reason\n", with empty text just "\n".
    const char* want;
  } cases[] = {
      {0, "", "\n"},
      {1, "l1.sav", " l1.sav is an empty file\n"},
      {4, "data.mdm", " Unexpected end of file on read: data.mdm\n"},
      {14, "", "Unable to get a proper response\n"},
      {100, "a reason", "a reason\n"},
      {100, "", "\n"},
      {10, "", "Level 1 variables must be specified in the order given in the ssm file\n"},
      {16, "",
       "There are no degrees of freedom to estimate sigma_squared. Set sigma_squared\n"
       "to a constant, or delete one or more of the random effects from the model.\n"},
      {17, "", "Bad exit code 17\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(consolemessage(c.code, c.text), c.want) << c.code;
}

}  // namespace
