// NOKT's exit table: each code's message on the console.
#include <gtest/gtest.h>

#include <string>

#include "common/report/output.h"
#include "nokt/driver/entry.h"
#include "nokt/model/exitcodes.h"

namespace {

// Captures stdout around a single exitmessage call and returns what was printed. GetCapturedStdout
// also ends the capture, which must happen before the next call because gtest allows one stdout
// capture at a time.
std::string consolemessage(int code, const std::string& text) {
  testing::internal::CaptureStdout();
  veq::exitmessage(nokt::kExitTable, code, text);
  return testing::internal::GetCapturedStdout();
}

// The text argument is used differently by code: 1 puts it inside the sentence, 4 drops
// "data.mdm", 100 prints it as the whole message. Code 21 expects the fallback that names the
// number.
TEST(NoktExitTable, ConsoleMessagesOfEveryCode) {
  veq::outfile = nullptr;
  nokt::registerexit();
  const struct {
    int code;
    const char* text;
    const char* want;
  } cases[] = {
      {1, "l1.sav", " l1.sav is an empty file\n"},
      {8, "12", " Error in batch file at line 12\n"},
      {2, "", " More level-1 records per level-2 than specified in input\n"},
      {4, "data.mdm", " Unexpected end of file on read\n"},
      {13, "2", "Sum of level-2 weights is zero. Unable to continue\n"},
      {15, "", "Unable to get a proper response\n"},
      {17, "", "Program interrupted by user\n"},
      {19, "TIME",
       "(At least) one of your level-1 random predictors is not subject-invariant.\n"
       "Please either fix TIME or remove it from the model.\n"},
      {100, "a reason", "a reason\n"},
      {21, "", "Bad exit code 21\n"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed code tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(consolemessage(c.code, c.text), c.want) << c.code;
}

}  // namespace
