// VEQ4's exit routine: the message table and the finish of the listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "veq4/driver/exithooks.h"
#include "veq4/model/runstate.h"
#include "veq4/tests/veq4fixture.h"

namespace {

using namespace veq4;

// One exit message as captured on two channels, kept apart so that a test can show the text
// reached one and left the other empty.
struct Said {
  std::string console, listing;
};
// The message of code with text: console output, and what a text listing receives.
Said say(int code, const std::string& text) {
  Said r;
  registerexit4();
  // An unnamed temporary file stands in for the listing; the global outfile points at it only
  // while the message is written.
  FILE* fp = std::tmpfile();
  veq::outfile = fp;
  veq::htmlmode = 0;
  testing::internal::CaptureStdout();
  exitmessage4(code, text);
  r.console = testing::internal::GetCapturedStdout();
  // The same stream is written and then read, so it is flushed and moved back to its start first;
  // without the rewind the read would begin behind the text.
  std::fflush(fp);
  std::rewind(fp);
  // Holds one whole message: a text over 4096 bytes would be cut here and fail the exact
  // comparison.
  char buf[4096];
  const size_t n = std::fread(buf, 1, sizeof buf, fp);
  r.listing.assign(buf, n);
  std::fclose(fp);
  // The stream is closed by now, so the global must not go on pointing at it.
  veq::outfile = nullptr;
  return r;
}

TEST(Veq4ExitCodes, TableOfMessages) {
  // Picks the checks for a row: kConsole requires an empty listing, kListing requires the text in
  // the listing and on the console.
  enum Where { kConsole, kListing };
  struct Case {
    int code;
    const char* text;
    Where where;
    const char* want;
  };
  // The text argument fills a different place by code: before the message for 1 and 9, after it
  // for 4, and inside it for 2, where "3" gives "level-3 groups". Codes 0 and 100 print the text
  // alone, or nothing when it is empty, and 17 gets the fallback line.
  const Case cases[] = {
      {0, "", kConsole, ""},
      {0, "done", kConsole, "done\n"},
      {1, "a.dat", kConsole, " a.dat is an empty file\n"},
      {2, "3", kListing, "\n No more level-3 groups left for analysis\n"},
      {3, "", kConsole, " Out of memory. Please run a smaller problem\n"},
      {4, "x.mdm", kConsole, " Unexpected end of file on read: x.mdm\n"},
      {5, "", kConsole, " Unable to write. Full disk?\n"},
      {6, "", kConsole, " Unable to open temp file\n"},
      {7, "1 2 x", kConsole, " Data do not match format at:\n1 2 x\n"},
      {8, " 12", kConsole, " Error in batch file at line  12\n"},
      {9, "X9", kConsole, "X9 does not exist\n"},
      {10, "", kConsole, "Level 1 variables must be specified in the order given in the ssm file\n"},
      {11, "", kListing,
       "\nThere is a problem in the fixed portion of the model.  A near singularity is\n"
       "likely.  Possible sources are a collinearity or multicollinearity among the\n"
       "predictors.  We suggest that you examine a correlation matrix among the fixed\n"
       "effect predictors.\n"},
      {12, "Tau(pi)", kListing, "\nMatrix Tau(pi) is not invertible.  Unable to continue\n"},
      {13, "2", kListing,
       "\nVEQ4 is unable to compute starting values based on the specified model.\n"
       "Every level-2 predictor matrix was near singular.\n1) Center one or more level-2 predictors.\n"
       "2) One (or more) of the random effects should be either deleted from the model\n"
       "    or treated as fixed.\n"},
      {14, "", kConsole, "Unable to get a proper response\n"},
      {15, "", kListing,
       "\nVEQ4 is unable to estimate covariance components for the model specified. It is\n"
       "likely that either:\n\n"
       "    1. one or more of the variance components is very close to zero and the\n"
       "       reliability of the associated random effect is also close to zero, or\n"
       "    2. there is a collinearity or multicollinearity among the random effects. In\n"
       "       this case, the estimated correlations among the random effects would\n"
       "       be close to 1.0, or\n\n"
       "The model should be respecified.  One (or more) of the random effects must be\n"
       "either deleted from the model or treated as fixed.\n"},
      {16, "", kListing,
       "\nThere are no degrees of freedom to estimate sigma_squared. Set sigma_squared\n"
       "to a constant, or delete one or more of the random effects from the model.\n"},
      {17, "", kConsole, "Bad exit code 17\n"},
      {100, "", kConsole, ""},
      {100, "Model is too big for the program!", kConsole, "Model is too big for the program!\n"},
  };
  for (const Case& c : cases) {
    const Said s = say(c.code, c.text);
    if (c.where == kConsole) {
      EXPECT_EQ(s.console, c.want) << c.code;
      EXPECT_EQ(s.listing, "") << c.code;
    } else {
      EXPECT_EQ(s.listing, c.want) << c.code;
      // The reason is shown on the console too, without the listing's leading line break.
      EXPECT_EQ(s.console, std::string(c.want).substr(1)) << c.code;
    }
  }
}

// The listing of a failed run keeps what it holds, without the closing tags of a finished page.
TEST(Veq4ExitCodes, ListingOfAFailedRunIsKeptOpen) {
  struct Case {
    int code;
    const char* want;
  };
  // Both runs write the same page start. Code 0 adds a line break and the closing tags; code 100
  // must leave the text exactly as it was.
  const Case cases[] = {{0, "<html lang=en>\nbody\n\n</body></html>\n"}, {100, "<html lang=en>\nbody\n"}};
  for (const Case& c : cases) {
    v4test::setheader();
    registerexit4();
    veq::outfile = veq::openoutput("four.html", "w");
    veq::htmlmode = 1;
    std::fputs("<html lang=en>\nbody\n", veq::outfile);
    finishlisting4(c.code);
    EXPECT_EQ(veq::outfile, nullptr);
    // The file is read back by name, so finishlisting4 must have written out everything buffered
    // by this point.
    EXPECT_EQ(v4test::slurp("four.html"), c.want) << c.code;
    // The mode is global and would otherwise carry over into tests that run later in this process.
    veq::htmlmode = 0;
  }
}

}  // namespace
