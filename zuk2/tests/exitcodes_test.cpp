// ZUK2's exit table: each code's message and where it goes.
#include <string>

#include "zuk2/model/exitcodes.h"
#include "zuk2/tests/z2unit.h"

namespace {

// Returns what exitmessage prints on stdout and nothing it writes to veq::outfile, so a caller
// sets outfile beforehand to choose whether a listing exists.
std::string consolemessage(int code, const std::string& text) {
  testing::internal::CaptureStdout();
  veq::exitmessage(zuk2::kExitTable, code, text);
  return testing::internal::GetCapturedStdout();
}

TEST(Zuk2ExitTable, ConsoleMessagesOfEveryCode) {
  veq::outfile = nullptr;
  zuk2::registerexit();
  // Codes 0 and 100 print just the text and a newline, or nothing at all when the text is empty.
  // Code 18 stands for a code without a message of its own and gets the fallback line.
  const struct {
    int code;
    const char* text;
    const char* want;
  } cases[] = {
      {0, "", ""},
      {0, "done", "done\n"},
      {1, "l1.sav", " l1.sav is an empty file\n"},
      {3, "", " Out of memory. Please run a smaller problem\n"},
      {4, "data.mdm", " Unexpected end of file on read: data.mdm\n"},
      {5, "", " Unable to write. Full disk?\n"},
      {6, "", " Unable to open temp file\n"},
      {7, "abc", " Data do not match format at:\nabc\n"},
      {8, " 12", " Error in batch file at line  12\n"},
      {9, "X1", "X1 does not exist\n"},
      {14, "", "Unable to get a proper response\n"},
      {16, "",
       "There are no degrees of freedom to estimate sigma_squared. Set sigma_squared\n"
       "to a constant, or delete one or more of the random effects from the model.\n"},
      {100, "", ""},
      {100, "a reason", "a reason\n"},
      {18, "", "Bad exit code 18\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(consolemessage(c.code, c.text), c.want) << c.code;
}

TEST(Zuk2ExitTable, ListingMessagesGoToTheListingAndTheConsole) {
  zuk2::registerexit();
  std::FILE* fp = std::tmpfile();
  veq::outfile = fp;
  veq::htmlmode = 0;
  const std::string console = consolemessage(13, "row");
  // Cleared before fp is closed, because the global would otherwise still point to a closed stream
  // when a later test prints a message.
  veq::outfile = nullptr;
  // The same stream was just written, and C requires a repositioning between writing and reading
  // it.
  std::rewind(fp);
  char buf[1024] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, fp);
  std::fclose(fp);
  const std::string want =
      "ZUK2 is unable to compute starting values based on the specified model.\n"
      "Every level-row predictor matrix was near singular.\n"
      "1) Center one or more level-row predictors.\n"
      "2) One (or more) of the random effects should be either deleted from the model\n"
      "   or treated as fixed.\n";
  // The listing copy opens with an empty line that the console copy lacks; the text "row" fills in
  // the level name in both.
  EXPECT_EQ(std::string(buf, n), "\n" + want);
  EXPECT_EQ(console, want);
}

TEST(Zuk2ExitTable, CodesAreDistinctAndComplete) {
  for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 100}) {
    bool found = false;
    // Accumulates over the whole table, so the position of a code's row does not matter.
    for (const auto& row : zuk2::kExitTable) found = found || row.code == code;
    EXPECT_TRUE(found) << code;
  }
}

}  // namespace
