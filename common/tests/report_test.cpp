// Shared pieces of the listing in text and HTML mode, captured from a temporary file.
#include "common/report/fitsummary.h"
#include "common/report/report.h"
#include "common/report/resulttables.h"
#include "common/base/strfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace veq {
namespace {

// Returns the whole file from its start, whatever was read before. The loop runs to end of file,
// which leaves the position at the end, so a test may go on writing and a later call returns the
// old text with the new.
std::string readall(FILE* fp) {
  std::fflush(fp);
  std::rewind(fp);
  std::string s;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, got);
  return s;
}

// Reads the file in binary so that line ends compare byte for byte. A file that cannot be opened
// marks the test as failed but does not stop it; the caller then compares against an empty string.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/common/report/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test writes into its own temporary listing; the globals are restored afterwards.
class Report : public testing::Test {
 protected:
  void SetUp() override {
    savedfile_ = outfile;
    savedmode_ = htmlmode;
    savedunits_ = analysisunits;
    outfile = std::tmpfile();
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a null
    // stream.
    ASSERT_NE(outfile, nullptr);
  }
  void TearDown() override {
    // Closes whatever outfile holds at this point, not the stream SetUp opened. A test that swaps
    // outfile must therefore leave an open stream in it, and must close the replaced one itself.
    std::fclose(outfile);
    outfile = savedfile_;
    htmlmode = savedmode_;
    analysisunits = savedunits_;
  }
  std::string listing() { return readall(outfile); }

 private:
  FILE* savedfile_ = nullptr;
  int savedmode_ = 0;
  long savedunits_ = 0;
};

TEST_F(Report, SufficientnoteTextAndHtml) {
  // The "of 160" in the note comes from this global; only the 157 is passed as an argument.
  analysisunits = 160;
  htmlmode = 0;
  sufficientnote("reliability estimates", 157);
  EXPECT_EQ(listing(),
            "\n\nNote: The reliability estimates reported above are based on only 157 of 160\n"
            "units that had sufficient data for computation.  Fixed effects and variance\n"
            "components are based on all the data.\n");
}

TEST_F(Report, SufficientnoteHtmlHasNoBareNewlineFirst) {
  analysisunits = 42;
  htmlmode = 1;
  sufficientnote("chi-square statistics", 40);
  // The text note opens with two newlines, the HTML one with a single break. After that each line
  // end of the text gets a break tag in front of it.
  EXPECT_EQ(listing(),
            "<br>\nNote: The chi-square statistics reported above are based on only 40 of 42<br>\n"
            "units that had sufficient data for computation.  Fixed effects and variance<br>\n"
            "components are based on all the data.<br>\n");
}

TEST_F(Report, Centernote) {
  const std::vector<VarName13> names = {makename("INTRCPT1"), makename("A"), makename("B"),
                                        makename("ses"), makename("C")};
  struct Case {
    std::vector<int> codes;
    int html;
    std::string want;
  };
  // Codes and names run in parallel, with the intercept at index 0. Code 1 puts a name in the
  // group-mean sentence and 2 in the grand-mean one; 0, 3 and -1 name nothing, and a sentence
  // without names is left out. So 0 1 2 0 2 gives A for the group mean and B C for the grand mean.
  // One name takes "has", several take "have", and "ses" is listed as SES.
  const std::vector<Case> cases = {
      {{0, 1, 2, 0, 2}, 0,
       "\nA has been centered around the group mean.\n"
       "\nB C have been centered around the grand mean.\n"},
      {{0, 1, 2, 0, 2}, 1,
       "<br>\nA has been centered around the group mean.<br>\n"
       "<br>\nB C have been centered around the grand mean.<br>\n"},
      {{0, 0, 0, 0, 0}, 0, ""},
      {{0, 3, -1, 0, 0}, 0, ""},
      {{0, 1, 0, 1, 0}, 0, "\nA SES have been centered around the group mean.\n"},
      {{0, 0, 0, 0, 2}, 0, "\nC has been centered around the grand mean.\n"},
  };
  for (const auto& c : cases) {
    // A file for each case keeps the texts apart. The assertion stands before the swap of outfile,
    // so if it fails TearDown still closes the fixture's own file.
    std::FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    std::FILE* before = outfile;
    outfile = fp;
    htmlmode = c.html;
    centernote(4, c.codes.data(), names.data());
    EXPECT_EQ(readall(fp), c.want);
    // Put back before fp is closed, or TearDown would close the same stream a second time.
    outfile = before;
    std::fclose(fp);
  }
}

TEST_F(Report, CenternoteStopsAtLast) {
  const std::vector<VarName13> names = {makename("INTRCPT1"), makename("A"), makename("B")};
  const int codes[3] = {0, 1, 1};
  // The first argument is the last index to look at, not a count: with 1, A at index 1 is named
  // while B at index 2, also coded 1, is not. The test above passes 4 for five names.
  centernote(1, codes, names.data());
  EXPECT_EQ(listing(), "\nA has been centered around the group mean.\n");
}

TEST_F(Report, WritevaluesCommaSeparated) {
  const double v[2] = {1.0, -99.0};
  // The 2 after the stream selects the comma-separated form and the 1 after it turns the missing
  // code -99 into a dot. This form does not follow the format handed in: 1.0 comes out with six
  // decimals and no padding. Each value is followed by a comma, the last one too, and no line end
  // is written.
  writevalues(outfile, 2, 1, 2, 7, v, "%11.5lf");
  EXPECT_EQ(listing(), "1.000000,.,");
}

TEST_F(Report, WritevaluesCommaSeparatedWithoutDot) {
  const double v[2] = {1.0, -99.0};
  // With 0 as the third argument -99 is written as an ordinary number.
  writevalues(outfile, 2, 0, 2, 7, v, "%11.5lf");
  EXPECT_EQ(listing(), "1.000000,-99.000000,");
}

TEST_F(Report, WritevaluesRows) {
  struct Case {
    int count;
    int perline;
    std::string want;
  };
  const double v[7] = {1, 2, 3, 4, 5, -99, 0.125};
  // A line ends after perline values and after the last value, but only once where both fall
  // together: 5 values at 2 a line give three lines, 4 values give two and no empty third. No
  // values write nothing, not even a line end. In this form -99 stays a number although the third
  // argument is 1; it needs five characters and so overruns the width of 4.
  const std::vector<Case> cases = {
      {5, 2, " 1.0 2.0\n 3.0 4.0\n 5.0\n"},
      {4, 2, " 1.0 2.0\n 3.0 4.0\n"},
      {7, 7, " 1.0 2.0 3.0 4.0 5.0-99.0 0.1\n"},
      {1, 60, " 1.0\n"},
      {0, 5, ""},
  };
  for (const auto& c : cases) {
    std::FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    writevalues(fp, 0, 1, c.count, c.perline, v, "%4.1lf");
    EXPECT_EQ(readall(fp), c.want) << c.count << " values, " << c.perline << " a line";
    std::fclose(fp);
  }
}

// Matrix rows of a block inside a larger column-major matrix (the tau block of the inverse
// information), and the 60-values line break of a row longer than that.
TEST_F(Report, WritematrixrowsTakesTheBlockRowByRow) {
  // 3 x 3 with leading dimension 3; the 2 x 2 block at the top left is (1 3; 2 4).
  const double M[9] = {1, 2, 9, 3, 4, 9, 9, 9, 9};
  // The nines lie outside the block, so they appear in the listing if the step between columns is
  // taken from the block size 2 instead of the leading dimension 3. Row 0 is M[0] and M[3], that
  // is 1 and 3.
  writematrixrows(outfile, 2, M, 3, "%4.1lf");
  std::vector<double> big(61 * 61, 0.5);
  big[60 * 61] = 7.0;  // row 0, column 60: the first value of the second line of row 0
  writematrixrows(outfile, 61, big.data(), 61, "%4.1lf");
  std::string want = " 1.0 3.0\n 2.0 4.0\n";
  std::string row;
  for (int c = 0; c < 60; ++c) row += " 0.5";
  want += row + "\n 7.0\n";
  // 61 columns split into a line of 60 values and a line with one. Rows 1 to 60 end in 0.5; row 0,
  // added above, ends in the 7.0 that shows the break falls after column 59.
  for (int r = 1; r < 61; ++r) want += row + "\n 0.5\n";
  EXPECT_EQ(listing(), want);
}

// gamvc.dat: the gammas, then the covariance of the gammas times sigma2, in E format.
TEST_F(Report, WritegammavcvScalesTheCovarianceBySigma2) {
  const double gamma[2] = {1.5, -2.25};
  const double V[4] = {0.5, 0.25, 0.25, 2.0};
  // With sigma2 = 4 the covariances 0.5, 0.25 and 2.0 become 2, 1 and 8, while the gammas are
  // written unscaled. Each line keeps a blank before its end.
  writegammavcv(outfile, 2, gamma, V, 4.0);
  EXPECT_EQ(listing(),
            "      1.5000000      -2.2500000 \n"
            "  2.0000000E+00   1.0000000E+00 \n"
            "  1.0000000E+00   8.0000000E+00 \n");
}

// The heads of the reliability and latent variable regression tables: the program's text
// columns between rules of its width; in HTML the same cells for every program.
TEST_F(Report, TableHeadsTextAndHtml) {
  htmlmode = 0;
  // The argument of reliabhead is the level named in the head. The number given to the other three
  // is the length of their dashed rules, so 3, 4 and 2 dashes are expected below.
  reliabhead(2);
  lvrcoefhead(3, "cols\n");
  lvrcomparisonhead(4, "cmp\n");
  lvrresidvarhead(2, "u");
  EXPECT_EQ(listing(),
            " ----------------------------------------------------\n"
            "  Random level-2 coefficient   Reliability estimate\n"
            " ----------------------------------------------------\n"
            " ---\ncols\n ---\n"
            " ----\n\n Latent Variable Regression: Comparison of Original and Adjusted Coefficients\n ----\ncmp\n ----\n"
            " --\n\n Var(u*)\n");
  // listing() returns everything written so far, so the HTML part needs a file of its own.
  // TearDown closes this second one.
  std::fclose(outfile);
  outfile = std::tmpfile();
  htmlmode = 1;
  reliabhead(1);
  lvrcomparisonhead(4, "cmp\n");
  lvrresidvarhead(2, "u");
  const std::string html = listing();
  EXPECT_NE(html.find(">Random level-1 coefficient</td>\n"), std::string::npos) << html;
  EXPECT_NE(html.find("</tbody></table>\n<h5>Latent Variable Regression: Comparison of Original and Adjusted "
                      "Coefficients</h5><table border=1"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find(">Standard<br>Error<br>Difference</td>\n</tr>\n<tbody>\n</tbody></table>\n<br>Var(u<sup>*</sup>)<br>"),
            std::string::npos)
      << html;
  // The column text passed in belongs to the text listing only; in HTML the head is made of fixed
  // cells and the argument must not show.
  EXPECT_EQ(html.find("cmp"), std::string::npos);
}

// The ratio table's last two HTML heads centred by default (VEQ2, VEQ3) or placed as asked.
TEST_F(Report, RatioTableHeadAlignment) {
  htmlmode = 1;
  // False heads the ratio column "Odds Ratio", true "Event Rate Ratio". The first call leaves the
  // alignment out and is expected centred; the second asks for right, which must reach both the
  // ratio and the interval cell.
  ratiotablehead(false, 70, "cols\n");
  ratiotablehead(true, 70, "cols\n", "right");
  const std::string html = listing();
  EXPECT_NE(html.find("<td align=center style='border:none;border-top:solid windowtext 1.5pt;border-bottom:solid "
                      "windowtext 1.5pt;padding:0in 5.4pt 0in 5.4pt'>&nbsp;Odds<br>Ratio</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<td align=right style='border:none;border-top:solid windowtext 1.5pt;border-bottom:solid "
                      "windowtext 1.5pt;padding:0in 5.4pt 0in 5.4pt'>&nbsp;Event Rate<br>Ratio</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<td align=right style='border:none;border-top:solid windowtext 1.5pt;border-bottom:solid "
                      "windowtext 1.5pt;padding:0in 5.4pt 0in 5.4pt'>&nbsp;Confidence<br>Interval</td>"),
            std::string::npos);
}

// A value that is not finite keeps its column's width with "." in place of nan or inf.
TEST(ReportFormat, FinitefmtMarksValuesThatAreNotFinite) {
  const double inf = HUGE_VAL;
  struct Case {
    const char* fmt;
    double x;
    std::string want;
  } cases[] = {
      {"%6.3lf", 0.25, " 0.250"},  {"%6.3lf", std::nan(""), "     ."}, {"%12.5lf", -inf, "           ."},
      {"%lf", inf, "       ."},    {"%5.3lf", -0.0, "-0.000"},
  };
  // The dot stands at the right edge of the field: five blanks and a dot for a width of 6. A
  // format without a width, as %lf, gives eight characters, the length of 0.000000. Finite values
  // pass through unchanged, so -0.0 keeps its sign and takes six characters in a field of 5.
  for (const Case& c : cases) EXPECT_EQ(finitefmt(c.fmt, c.x), c.want) << c.fmt << " " << c.x;
}

// Four variables: an ordinary one, N = 1 (SD 0.00), a constant whose numerator rounds below zero
// (SD 0.00) and one with no cases.
TEST_F(Report, DescstatsTable) {
  // The names start at index 1 behind a blank entry, while the arrays of numbers start at 0:
  // names[1] goes with n[0].
  const std::vector<VarName13> names = {blankname, makename("mathach"), makename("ses"),
                                        makename("constant"), makename("EMPTY")};
  const long n[4] = {4, 1, 3, 0};
  const double mean[4] = {2.5, 7.25, 0.1, 0.0};
  // Raw sums of squares, from which the variance is (sumsq - n * mean * mean) / (n - 1). The first
  // variable has (30 - 4 * 6.25) / 3 = 1.667, so its SD is about 1.29. For the second the
  // numerator is 52.5625 - 7.25 * 7.25 = 0 and n - 1 is 0 as well.
  const double sumsq[4] = {30.0, 52.5625, 0.03, 0.0};
  const double mn[4] = {1.0, 7.25, 0.1, 0.0};
  const double mx[4] = {4.0, 7.25, 0.1, 0.0};
  // Both modes are held against the same golden file: the table is plain text whatever htmlmode
  // says. It goes to the stream passed in, not to outfile.
  for (int html : {0, 1}) {
    std::FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    htmlmode = html;
    descstats(fp, 1, 4, names.data(), n, mean, sumsq, mn, mx);
    EXPECT_EQ(readall(fp), golden("descstats_level1.txt")) << "html " << html;
    std::fclose(fp);
  }
}

TEST_F(Report, DescstatsLevelTwoLargeValues) {
  const std::vector<VarName13> names = {blankname, makename("SIZE"), makename("SECTOR")};
  const long n[2] = {160, 160};
  const double mean[2] = {1097.825, 0.4375};
  // Built backwards from the wanted SD: n * mean squared plus (n - 1) * SD squared, so the first
  // variable has an SD of 629.506. The second comes to (70 - 160 * 0.4375 * 0.4375) / 159, an SD
  // of about 0.498.
  const double sumsq[2] = {160.0 * 1097.825 * 1097.825 + 159.0 * 629.506 * 629.506, 70.0};
  const double mn[2] = {100.0, 0.0};
  const double mx[2] = {2713.0, 1.0};
  descstats(outfile, 2, 2, names.data(), n, mean, sumsq, mn, mx);
  EXPECT_EQ(listing(), golden("descstats_level2.txt"));
}

// The user's own text (title, file names) cannot break an HTML page; text listings keep it as typed.
TEST_F(Report, HtmltextEscapesOnlyInHtml) {
  const std::string typed = "a<b & c>d.lis";
  htmlmode = 1;
  // The typed ampersand is escaped once, and the ampersands that the new entities bring in are not
  // escaped again.
  EXPECT_EQ(htmltext(typed), "a&lt;b &amp; c&gt;d.lis");
  EXPECT_EQ(htmltext("plain"), "plain");
  htmlmode = 0;
  EXPECT_EQ(htmltext(typed), typed);
}

TEST(ReportConsole, Centerline) {
  struct Case {
    std::string msg;
    std::string want;
  };
  // The expected indents fit (75 - length) / 2 in whole numbers, with at least one blank: 37
  // characters get 19, two get 36 and none get 37. Messages of 74 and 78 characters both get the
  // one blank and are not cut.
  const std::vector<Case> cases = {
      {"SPECIFYING A LEVEL-1 OUTCOME VARIABLE",
       "\n" + std::string(19, ' ') + "SPECIFYING A LEVEL-1 OUTCOME VARIABLE\n"},
      {"AB", "\n" + std::string(36, ' ') + "AB\n"},
      {std::string(74, 'x'), "\n " + std::string(74, 'x') + "\n"},
      {std::string(78, 'y'), "\n " + std::string(78, 'y') + "\n"},
      {"", "\n" + std::string(37, ' ') + "\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    centerline(c.msg.c_str());
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want) << c.msg;
  }
}

// A flawed model keeps its row, with its deviance marked, but enters no comparison; a note says
// why. The sound models are compared as before.
TEST_F(Report, FitSummaryLeavesFlawedModelsOutOfTheComparisons) {
  // An entry without a flaw as its last member counts as sound. Models are numbered by their place
  // in the list and keep that number when another is left out, so a failed second model still
  // leaves "Model 1 vs Model 3". With two models and one flawed no comparison remains at all.
  const struct {
    const char* what;
    std::vector<ModelFit> list;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"all sound",
       {{kUnrestricted, 14, 754.2}, {kHomogeneous, 8, 758.4}, {kAutoregressive, 9, 757.2}},
       {" Model 1 vs Model 2", " Model 1 vs Model 3", " Model 2 vs Model 3"},
       {" *", "left out"}},
      {"the chosen structure at its iteration limit",
       {{kUnrestricted, 14, 754.2}, {kHomogeneous, 8, 758.4}, {kAutoregressive, 9, 797.2, kFitIterLimit}},
       {" Model 1 vs Model 2", "797.20000 *\n",
        " * Model 3: the iterations were stopped prior to convergence; left out of the comparisons\n"},
       {" vs Model 3"}},
      {"the homogeneous model whose scoring failed",
       {{kUnrestricted, 14, 754.2}, {kHomogeneous, 8, 758.4, kFitScoringFailed}, {kHeterogeneous, 11, 757.2}},
       {" Model 1 vs Model 3",
        " * Model 2: the Fisher scoring algorithm was unable to produce acceptable estimates; left out of the "
        "comparisons\n"},
       {" Model 1 vs Model 2", " Model 2 vs Model 3"}},
      {"two models, one not positive definite",
       {{kHomogeneous, 8, 758.4}, {kAutoregressive, 9, 757.2, kFitNotPosDef}},
       {" * Model 2: a variance-covariance estimate is not positive definite; left out of the comparisons\n"},
       {" vs Model"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The strings in absent must not be found, so text from the case before may not be in the
    // file.
    std::fclose(outfile);
    outfile = std::tmpfile();
    htmlmode = 0;
    printfitsummary(c.list);
    const std::string text = listing();
    for (const std::string& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << p << "\n" << text;
    for (const std::string& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
  }
}

// fitflaw: a failed scoring step first, then the iteration limit, then the estimates.
TEST_F(Report, FitFlawOrder) {
  // The determinant of good is 2 * 1 - 0.5 * 0.5 = 1.75, that of bad 1 * 1 - 2 * 2 = -3, so bad is
  // not positive definite.
  const double good[] = {2.0, 0.5, 0.5, 1.0}, bad[] = {1.0, 2.0, 2.0, 1.0};
  // The second matrix has size 0 and must not be judged. That is why g, with bad in second place,
  // is sound, while b, with bad in first place, is flawed.
  const int n[] = {2, 0};
  const double* g[] = {good, bad};
  const double* b[] = {bad, good};
  EXPECT_EQ(fitflaw(true, false, false, 2, n, g), kFitSound);
  EXPECT_EQ(fitflaw(true, false, false, 2, n, b), kFitNotPosDef);
  EXPECT_EQ(fitflaw(false, false, false, 2, n, g), kFitIterLimit);
  // The first flag is false as in the line above, but the second one being true keeps this from
  // counting as the iteration limit.
  EXPECT_EQ(fitflaw(false, true, false, 2, n, g), kFitSound);
  // The matrices in b would give kFitNotPosDef on their own; the third flag takes precedence over
  // them.
  EXPECT_EQ(fitflaw(true, false, true, 2, n, b), kFitScoringFailed);
}

}  // namespace
}  // namespace veq
