// VEQ2's exit table: the message of every code, on the console or in the listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/run/fatal.h"
#include "common/report/output.h"
#include "veq2/model/exitcodes.h"

namespace {

// Checks the text that exitmessage builds from VEQ2's exit table for a code and an optional
// insert. The output goes to the listing if outfile is set and to the console if it is null, so
// the tests switch that global first and capture the matching destination. Console cases run from
// a table of CodeCase values; the listing cases call a helper that returns the file's contents, in
// text or HTML.
struct CodeCase {
  int code;
  const char* text;
  const char* console;
};

// The printed value names the test case: a code that appears with and without a text needs both
// in the name, or two cases would share one.
void PrintTo(const CodeCase& c, std::ostream* os) {
  *os << "code " << c.code << (c.text[0] ? " with text" : " without text");
}

class ConsoleMessages : public testing::TestWithParam<CodeCase> {};

TEST_P(ConsoleMessages, PrintsTheCodesMessage) {
  const CodeCase& c = GetParam();
  // A null listing file is what sends the message to standard output, where the capture can see
  // it.
  veq::outfile = nullptr;
  testing::internal::CaptureStdout();
  veq::exitmessage(veq2::kExitTable, c.code, c.text);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
}

// Codes 0 and 100 print just the text they are given plus a line end, and nothing if it is empty;
// a text that already ends in a line break therefore shows two. Other codes place the text before,
// inside or after their own wording, as 9, 1 and 7 show. Code 42 is not in the table and gets the
// general message.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleMessages,
    testing::Values(CodeCase{0, "", ""}, CodeCase{0, "done", "done\n"}, CodeCase{100, "", ""},
                    CodeCase{100, "Unable to get a proper response!\n", "Unable to get a proper response!\n\n"},
                    CodeCase{1, "a.dat", " a.dat is an empty file\n"},
                    CodeCase{2, "2", " No more level-2 groups left for analysis!\n"},
                    CodeCase{3, "", " Out of memory. Please run a smaller problem\n"},
                    CodeCase{4, "", " Unexpected end of file on read\n"},
                    CodeCase{5, "", " Unable to write. Full disk?\n"},
                    CodeCase{6, "", " Unable to open temp file\n"},
                    CodeCase{7, "AB 12", " Data do not match format at:\nAB 12\n"},
                    CodeCase{8, "12", " Error in command file at line 12\n"},
                    CodeCase{9, "x.veq", "x.veq does not exist\n"},
                    CodeCase{10, "", "Level 1 variables must be specified in the order given in the mdm file\n"},
                    CodeCase{13, "1", "Sum of level-1 weights is zero. Unable to continue\n"},
                    CodeCase{15, "", "Unable to get a proper response\n"},
                    CodeCase{17, "", "Program interrupted by user\n"},
                    CodeCase{19, "", "There are no fixed effects!!\n"},
                    CodeCase{42, "", "Bad exit code 42\n"}));

// Writes one message to a temporary listing and returns it as a string. Both globals are put back
// before returning, so a following console test does not write to the closed file or in HTML.
std::string listingof(int code, const std::string& text, int html) {
  FILE* fp = std::tmpfile();
  veq::outfile = fp;
  veq::htmlmode = html;
  veq::exitmessage(veq2::kExitTable, code, text);
  // A stream that was written to must be repositioned before it is read, and the reading has to
  // start at the top.
  std::rewind(fp);
  std::string s;
  int ch;
  while ((ch = std::fgetc(fp)) != EOF) s.push_back(static_cast<char>(ch));
  std::fclose(fp);
  veq::outfile = nullptr;
  veq::htmlmode = 0;
  return s;
}

TEST(ListingMessages, BeginAndEndWithALineBreak) {
  EXPECT_EQ(listingof(12, "Tau", 0), "\nMatrix Tau is not invertible. Unable to continue\n");
  EXPECT_EQ(listingof(12, "Tau", 1), "<br>\nMatrix Tau is not invertible. Unable to continue<br>\n");
  // Only the second mention of sigma2 in this message follows the symbol; the first is fixed
  // wording. A symbol other than the usual one makes the difference visible, and it is set back
  // below because it is global.
  veq::sigma2symbol = "sigma^2";
  EXPECT_EQ(listingof(18, "", 0),
            "\nThere are no degrees of freedom to estimate sigma_squared. Set sigma^2\n"
            "to a constant, or delete one or more of the random effects from the model.\n");
  veq::sigma2symbol = "sigma_squared";
}

TEST(ListingMessages, CovarianceComponentsIndentsInHtml) {
  std::string s = listingof(14, "", 1);
  // A search from the end limited to position 0 matches only at the start, so this asks whether
  // the message begins with the given text.
  EXPECT_EQ(s.rfind("<br>\nVEQ2 is unable to estimate covariance components", 0), 0u) << s;
  // HTML collapses leading blanks, so the indents must arrive as non-breaking spaces: four before
  // a numbered reason and seven before its continuation line.
  EXPECT_NE(s.find("<br>\n&nbsp;&nbsp;&nbsp;&nbsp;1. one or more"), std::string::npos);
  EXPECT_NE(s.find("<br>\n&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;reliability of"), std::string::npos);
  EXPECT_NE(s.find("tau(0) matrix.<br>\n<br>\nThe model should be respecified.  One (or more) of the "
                   "random effects must be\n<br>\neither deleted from the model or treated as fixed.<br>\n"),
            std::string::npos)
      << s;
}

TEST(ListingMessages, GoToTheConsoleWithoutAListing) {
  veq::outfile = nullptr;
  testing::internal::CaptureStdout();
  veq::exitmessage(veq2::kExitTable, 20, "");
  // On the console the message starts directly with its text, without the line break that opens it
  // in a listing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "The level-1 weight matrix is near singular.  You may wish to simplify the\n"
            "model by:\na) reducing the number of categories;\nb) reducing the number of random effects.\n");
}

}  // namespace
