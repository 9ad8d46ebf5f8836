// VEQ3's exit routine: the message table, the listing finish and the imputation state file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "tests/support/testsupport.h"
#include "veq3/driver/exithooks.h"
#include "veq3/model/runstate.h"

namespace {

using namespace veq3;

// Binary mode keeps the bytes as they are, which the state file needs. A file that cannot be
// opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The message of code with text: console output, and what a text listing receives.
struct Said {
  std::string console, listing;
};
// Points the listing at a temporary file and captures stdout around the one call, so the two
// outputs can be told apart. At most 4096 bytes of the listing are read back; a longer message
// would be cut.
Said say(int code, const std::string& text) {
  Said r;
  FILE* fp = std::tmpfile();
  veq::outfile = fp;
  veq::htmlmode = 0;
  veq::progname = "VEQ3";
  testing::internal::CaptureStdout();
  exitmessage3(code, text);
  r.console = testing::internal::GetCapturedStdout();
  std::fflush(fp);
  std::rewind(fp);
  char buf[4096];
  size_t n = std::fread(buf, 1, sizeof buf, fp);
  r.listing.assign(buf, n);
  std::fclose(fp);
  // Cleared because the file is closed; later code takes a null outfile to mean that there is no
  // listing.
  veq::outfile = nullptr;
  return r;
}

TEST(Veq3ExitCodes, TableOfMessages) {
  // The place where a message must appear. A console message must leave the listing empty, while a
  // listing message is shown in both.
  enum Where { kConsole, kListing };
  struct Case {
    int code;
    const char* text;
    Where where;
    const char* want;
  };
  // Codes 0 and 100 print the given text and a line break, or nothing when it is empty. Code 19
  // stands for codes without a message of their own.
  const Case cases[] = {
      {0, "", kConsole, ""},
      {0, "done", kConsole, "done\n"},
      {1, "a.dat", kConsole, " a.dat is an empty file\n"},
      {2, "2", kListing, "\n No more level-2 groups left for analysis\n"},
      {3, "", kConsole, " Out of memory. Please run a smaller problem\n"},
      {4, "x.mdm", kConsole, " Unexpected end of file on read: x.mdm\n"},
      {5, "", kConsole, " Unable to write. Full disk?\n"},
      {6, "", kConsole, " Unable to open temp file\n"},
      {7, "1 2 x", kConsole, " Data do not match format at:\n1 2 x\n"},
      {8, " 12", kConsole, " Error in batch file at line  12\n"},
      {9, "LEVEL1", kConsole, "LEVEL1 does not exist\n"},
      {10, "", kConsole, "Level 1 variables must be specified in the order given in the mdm file\n"},
      {11, "", kListing,
       "\nThere is a problem in the fixed portion of the model.  A near singularity is\n"
       "likely.  Possible sources are a collinearity or multicollinearity among the\n"
       "predictors.  We suggest that you examine a correlation matrix among the fixed\n"
       "effect predictors.\n\n"},
      {12, "tau(pi)", kListing, "\nMatrix tau(pi) is not invertible. Unable to continue\n"},
      {13, "1", kListing,
       "\nVEQ3 is unable to compute starting values based on the specified model.\n"
       "Every level-1 predictor matrix is near singular.\n1) Center one or more level-1 predictors.\n"
       "2) One (or more) of the random effects should be either deleted from the model\n"
       "   or treated as fixed.\n"},
      {14, "", kConsole, "Unable to get a proper response\n"},
      {16, "", kListing,
       "\nThere are no degrees of freedom to estimate sigma_squared. Set sigma_squared\n"
       "to a constant, or delete one or more of the random effects from the model.\n"},
      {17, "", kConsole, "There are no fixed effects!!\n"},
      {18, "", kListing,
       "\nThe level-1 weight matrix is near singular.  You may wish to simplify the model by:\n"
       "a) reducing the number of categories;\nb) reducing the number of random effects.\n"},
      {19, "", kConsole, "Bad exit code 19\n"},
      {100, "", kConsole, ""},
      {100, "Model is too big for the program!", kConsole, "Model is too big for the program!\n"},
  };
  // The code is streamed into each check, so a failure names its table entry.
  for (const Case& c : cases) {
    Said s = say(c.code, c.text);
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

TEST(Veq3ExitCodes, CovarianceComponentsMessageHasItsEmptyLines) {
  Said s = say(15, "");
  EXPECT_EQ(s.listing,
            "\nVEQ3 is unable to estimate covariance components for the model specified. It is\n"
            "likely that either:\n\n"
            "    1. one or more of the variance components is very close to zero and the\n"
            "       reliability of the associated random effect is also close to zero, or\n"
            "    2. there is a collinearity or multicollinearity among the random effects. In\n"
            "       this case, the estimated correlations among the random effects would\n"
            "       be close to 1.0, or\n\n"
            "The model should be respecified.  One (or more) of the random effects must be\n"
            "either deleted from the model or treated as fixed.\n");
}

TEST(Veq3ExitCodes, ListingMessageWithoutListingGoesToConsole) {
  // With no listing open the message must still reach the user, again without its leading line
  // break.
  veq::outfile = nullptr;
  testing::internal::CaptureStdout();
  exitmessage3(12, "tau(beta)");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Matrix tau(beta) is not invertible. Unable to continue\n");
}

// The whole exit sequence of a failed run whose listing is HTML.
int failwithlisting(int code, int pql, int cat, const std::string& name, const std::string& written) {
  // The reset comes first, since it would undo the flags set below; the exit hooks must be
  // registered before finishrun is called.
  resetrunstate();
  registerexit3();
  veq::pausesecs = 0;
  runflags.pqlrun = pql;
  runflags.catrun = cat;
  veq::outname = name;
  veq::htmlmode = 1;
  veq::outfile = veq::openoutput(name, "w+");
  std::fputs(written.c_str(), veq::outfile);
  testing::internal::CaptureStdout();
  // finishrun returns the exit value here instead of ending the process. The helper does not close
  // the listing itself, yet its callers read the file by name next, so it must be complete on disk
  // by then.
  int rc = veq::finishrun(code, "");
  testing::internal::GetCapturedStdout();
  return rc;
}

TEST(Veq3ExitRoutine, FailedPqlHtmlListingEndsWithClosingTags) {
  const std::string body = "<html>\n<body>results of macro iteration 2<br>\n";
  // Code 11 writes its message between the body and the closing tags, so only the start and the
  // end of the file are compared.
  EXPECT_EQ(failwithlisting(11, 1, 0, "pql.html", body), 11);
  const std::string got = slurp("pql.html");
  const std::string tail = "</body></html>\n";
  // Stops the test on a short file, where the unsigned subtraction in the next check would wrap
  // around.
  ASSERT_GE(got.size(), tail.size());
  EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
  EXPECT_EQ(got.substr(0, body.size()), body);
  // Code 19: "Bad exit code", the listing still finished, the exit value the code itself.
  EXPECT_EQ(failwithlisting(19, 0, 1, "cat.html", body), 19);
  // The message of code 19 goes to the console, so the listing is exactly the body and the tags.
  EXPECT_EQ(slurp("cat.html"), body + "</body></html>\n");
  // A linear run is left as written, message included.
  EXPECT_EQ(failwithlisting(11, 0, 0, "lin.html", body), 11);
  const std::string lin = slurp("lin.html");
  EXPECT_EQ(lin.find("</body></html>"), std::string::npos);
  // The last words of the message for code 11 show that it was written although the page stays
  // open.
  EXPECT_NE(lin.find("effect predictors."), std::string::npos);
  for (const char* f : {"pql.html", "cat.html", "lin.html"}) std::remove(f);
}

// A finished run closes its page whatever its model; only the pages of failed linear runs stay open.
TEST(Veq3ExitRoutine, FinishedHtmlListingEndsWithClosingTags) {
  const std::string body = "<html>\n<body>results<br>\n";
  struct Case {
    int pql, cat;
  };
  // A linear run, a run with pqlrun set and one with catrun set, all reusing one file name;
  // opening with w+ empties it each time.
  for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{0, 1}}) {
    // Code 0 with an empty text adds no message, so the whole file can be compared.
    EXPECT_EQ(failwithlisting(0, c.pql, c.cat, "done.html", body), 0);
    EXPECT_EQ(slurp("done.html"), body + "</body></html>\n") << c.pql << c.cat;
  }
  std::remove("done.html");
}

// The state file as bytes: count, then the 128 flags, then whatever follows.
struct StateFile {
  // For a file shorter than its header, count stays 0 and flags stays empty; only size is then
  // filled in.
  int32_t count = 0;
  std::string flags;
  size_t size = 0;
};
StateFile readstate() {
  std::string s = slurp(kStateFileName);
  StateFile st;
  st.size = s.size();
  // 132 is the header: 4 bytes of count and 128 flags.
  if (s.size() >= 132) {
    // The bytes go through unsigned char because a plain char may be signed, and a byte of 128 or
    // more would then spread ones over the higher bits. The lowest byte comes first: 3, 0, 0, 0 is
    // 3.
    st.count = static_cast<int32_t>(static_cast<unsigned char>(s[0]) | static_cast<unsigned char>(s[1]) << 8 |
                                    static_cast<unsigned char>(s[2]) << 16 | static_cast<unsigned char>(s[3]) << 24);
    st.flags = s.substr(4, 128);
  }
  return st;
}

// One run of a series: begins the state file, appends extra bytes of results, ends with code.
int seriesrun(int runnumber, int code, const std::string& results) {
  // Each run starts from a clean state, as a new process would; only the file on disk links the
  // runs of a series.
  resetrunstate();
  registerexit3();
  veq::pausesecs = 0;
  cmdopts.mirun = 1;
  cmdopts.runnumber = runnumber;
  beginstatefile();
  // Any bytes will do as results, since the exit routine is tested on where they end and not on
  // what they mean.
  std::fwrite(results.data(), 1, results.size(), runfiles.statefile);
  testing::internal::CaptureStdout();
  // The exit routine settles the file: after a success the bytes stay and the flag becomes 1,
  // after a failure the file is cut back to where this run began.
  int rc = veq::finishrun(code, "");
  testing::internal::GetCapturedStdout();
  return rc;
}

TEST(Veq3StateFile, SeriesRaisesCountAndCutsFailedRuns) {
  // A file left by an earlier test would change the counts and sizes.
  std::remove(kStateFileName);
  // Run 0 alone: the layout that R's readBin reads as count 1 and 128 zero flags.
  resetrunstate();
  cmdopts.mirun = 1;
  beginstatefile();
  // The header may still be in the stream's buffer, while slurp reads the file through a stream of
  // its own.
  std::fflush(runfiles.statefile);
  veqtest::comparegolden(slurp(kStateFileName), "veq3/mixyzzy_run0.dat");
  std::fclose(runfiles.statefile);
  // finishrun is not called for this first start, so the test closes the file and clears the
  // pointer by hand.
  runfiles.statefile = nullptr;

  // Run 0 starts the file afresh: the size is 132 + 4 = 136.
  EXPECT_EQ(seriesrun(0, 0, "RUN0"), 0);
  StateFile st = readstate();
  EXPECT_EQ(st.count, 1);
  EXPECT_EQ(st.size, 136u);
  // Flags are the byte values 0 and 1, not the digits.
  EXPECT_EQ(st.flags[0], 1);
  EXPECT_EQ(seriesrun(1, 0, "RUN1"), 0);
  // Run 2 fails after writing part of its results: they are cut off, its flag is 0.
  EXPECT_EQ(seriesrun(2, 15, "PARTIAL"), 15);
  st = readstate();
  // The failed run is counted too, so a reader must look at the flags to tell which runs left
  // results.
  EXPECT_EQ(st.count, 3);
  // 132 + 4 + 4 = 140: the 7 bytes of run 2 are gone, and the results of the two good runs stay in
  // order behind the header.
  EXPECT_EQ(st.size, 140u);
  EXPECT_EQ(st.flags[0], 1);
  EXPECT_EQ(st.flags[1], 1);
  EXPECT_EQ(st.flags[2], 0);
  EXPECT_EQ(slurp(kStateFileName).substr(132), "RUN0RUN1");
  std::remove(kStateFileName);
}

TEST(Veq3StateFile, LaterRunWithoutStateFileIsRefused) {
  std::remove(kStateFileName);
  resetrunstate();
  cmdopts.mirun = 1;
  // Only run 0 may create the file. A later run that finds none has lost the earlier results, so
  // it must stop with code 100 rather than begin a new series.
  cmdopts.runnumber = 4;
  testing::internal::CaptureStdout();
  EXPECT_EQ(veqtest::fatalcode([] { beginstatefile(); }), 100);
  testing::internal::GetCapturedStdout();
}

}  // namespace
