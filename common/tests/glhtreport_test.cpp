// The shared parts of the hypothesis-test listing: the walk over the hypotheses and the results
// block in the two layouts the programs use.
#include "common/report/glhtreport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/report/output.h"

namespace {

// Runs f with the listing sent to a temporary file and the given HTML mode, and returns what was
// written. Both are globals that the report functions read, so they are put back afterwards for
// the tests that follow.
std::string capture(int html, const std::function<void()>& f) {
  FILE* fp = std::tmpfile();
  FILE* saved = veq::outfile;
  int savedmode = veq::htmlmode;
  veq::outfile = fp;
  veq::htmlmode = html;
  f();
  std::fflush(fp);
  // Moving from writing to reading on one stream needs a flush or a repositioning in between.
  std::rewind(fp);
  std::string s;
  for (int ch; (ch = std::fgetc(fp)) != EOF;) s.push_back(static_cast<char>(ch));
  std::fclose(fp);
  veq::outfile = saved;
  veq::htmlmode = savedmode;
  return s;
}

// Which hypotheses are tested with which contrasts, and what is said about the others.
TEST(ForHypotheses, TestsEachHypothesisWithItsOwnContrasts) {
  // With two gammas each contrast takes two values, so the offset handed to the callback grows by
  // 2m per hypothesis.
  struct Case {
    const char* what;
    std::vector<short> counts;
    size_t ncontrastvalues;
    std::string tested;  // "t:m:offset " per call
    std::string listing;
  };
  // Counts {1, 2} use values 0-1 and then 2-5. With only 4 values the second hypothesis lacks its
  // last two and is passed over without a message. An empty hypothesis gets a note and uses no
  // values, so hypothesis 3 still starts at offset 2.
  const Case cases[] = {
      {"two in a row", {1, 2}, 6, "1:1:0 2:2:2 ", ""},
      {"a gap", {1, 0, 1}, 4, "1:1:0 3:1:2 ", "\nNote: no contrasts were given for hypothesis 2.\n"},
      {"too many in the first", {3}, 6, "", "Sorry, but the number of contrasts cannot exceed the number of gammas.\n"},
      {"contrasts run out", {1, 2}, 4, "1:1:0 ", ""},
      {"none", {}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The values can all be zero because the callback looks only at where its pointer lies in this
    // array.
    std::vector<double> contrasts(c.ncontrastvalues, 0.0);
    std::string tested;
    std::string listing = capture(0, [&] {
      veq::forhypotheses(2, c.counts, contrasts, [&](int t, const double* C, int m) {
        tested += std::to_string(t) + ":" + std::to_string(m) + ":" + std::to_string(C - contrasts.data()) + " ";
      });
    });
    EXPECT_EQ(tested, c.tested);
    EXPECT_EQ(listing, c.listing);
  }
}

// The text layouts differ in the blanks before the first value; the HTML ones in the line breaks
// after a ">.500".
TEST(GlhtResults, LayoutsOfThePrograms) {
  // Filled by hand to test the printing alone: the chi-square shown is the stored 0.5, not one
  // worked out from the estimate and its error. No p-value is set, which prints as >.500.
  veq::GlhtTest small;
  small.ok = 1;
  small.est = {0.5};
  small.se = {0.25};
  small.chi2 = 0.5;
  small.df = 1;
  const veq::GlhtLayout wide{.estimatepad = 39, .htmlbreaksalways = true};
  const veq::GlhtLayout narrow{.estimatepad = 31, .htmlbreaksalways = false};
  const std::string tail = "\nChi-square statistic = 0.500000\nDegrees of freedom   = 1\nP-value              = >.500\n";
  const std::string rule = " " + std::string(77, '-') + "\n";
  // Both values end in the same column: the label of the standard error is 18 characters longer
  // than " Estimate", so its padding is 39 - 18 = 21 here and 31 - 18 = 13 in the narrow layout.
  EXPECT_EQ(capture(0, [&] { veq::glhtresults(small, 1, wide); }),
            rule + " Estimate" + std::string(39, ' ') + "   0.50000\n Standard Error of estimate" +
                std::string(21, ' ') + "   0.25000\n" + tail);
  EXPECT_EQ(capture(0, [&] { veq::glhtresults(small, 1, narrow); }),
            rule + " Estimate" + std::string(31, ' ') + "   0.50000\n Standard Error of estimate" +
                std::string(13, ' ') + "   0.25000\n" + tail);
  std::string h = capture(1, [&] { veq::glhtresults(small, 1, wide); });
  // Only the end is compared, 19 characters here and 9 for the narrow layout, which stops right
  // after one break without a newline.
  EXPECT_EQ(h.substr(h.size() - 19), ">.500<br><br>\n<br>\n") << h;
  h = capture(1, [&] { veq::glhtresults(small, 1, narrow); });
  EXPECT_EQ(h.substr(h.size() - 9), ">.500<br>") << h;
  // A default-constructed result has ok unset, so the note takes the place of the whole results
  // block; its 2 is the number of contrasts passed in.
  veq::GlhtTest dependent;
  EXPECT_EQ(capture(0, [&] { veq::glhtresults(dependent, 2, wide); }),
            "\nIt appears that the 2 constrasts you are testing are not independent.\nThe chi-square cannot be computed.\n");
}

}  // namespace
