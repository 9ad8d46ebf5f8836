/*
 * Checks the header of a run in text and HTML, and the version constants against the version text.
 * The header tests get their text from one helper, which fixes the clock through an environment
 * variable, points the global listing at a temporary file and resets both afterwards. Date and
 * time can thus be compared literally, while the module name is asked from the program.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/report/output.h"
#include "common/run/runheader.h"
#include "common/base/version.h"

namespace {

std::string header(int html) {
  setenv("VEQ_NOW", "2012-02-05T09:05:03", 1);
  FILE* fp = std::tmpfile();
  veq::outfile = fp;
  veq::htmlmode = html;
  veq::writerunheader();
  std::rewind(fp);
  std::string s;
  int ch;
  while ((ch = std::fgetc(fp)) != EOF) s.push_back(static_cast<char>(ch));
  std::fclose(fp);
  // The stream is closed, so the global must not keep pointing at it.
  veq::outfile = nullptr;
  veq::htmlmode = 0;
  unsetenv("VEQ_NOW");
  return s;
}

// The numbers the files carry are those a reader makes of the version text, bit for bit.
TEST(Version, NumbersAreTheNearestToTheText) {
  // Compared with strtof and not with a narrowed double, since rounding twice can give a different
  // float.
  EXPECT_EQ(veq::kVersionFloat, std::strtof(veq::kVersionText, nullptr));
  EXPECT_EQ(veq::kVersionNumber, std::strtod(veq::kVersionText, nullptr));
  // atoi stops at the point, so 7.01 gives 7.
  EXPECT_EQ(veq::kMajorVersion, std::atoi(veq::kVersionText));
  EXPECT_EQ(veq::progversion(), veq::kVersionText);
  EXPECT_EQ(veq::filemajorver(), veq::kMajorVersion);
}

TEST(RunHeader, TextWithInjectedClock) {
  const std::string mod = veq::progfilename();
  const std::string hy = " -------------------------------------------------------------------------------\n";
  // Hour, minute and second are padded with a blank, not a zero: 09:05:03 becomes " 9: 5: 3".
  EXPECT_EQ(header(0), "\n Program:                       VEQ 7 Sendravo\n" + hy + " Module:      " + mod +
                           " (7.01)\n Date:        5 February 2012, Sunday\n Time:         9: 5: 3\n" + hy + "\n");
}

TEST(RunHeader, HtmlPercentSignsAreSingle) {
  std::string h = header(1);
  // rfind with position 0 can match only at the very start, so a result of 0 means the header
  // begins with this text.
  EXPECT_EQ(h.rfind("<div style=\"font-size:2em;font-weight:bold\">\n  <table width = \"99%\">\n    <tr>\n      <td width=\"25%\">Program:</td>\n"
                    "      <td width=\"75%\" align=\"right\">VEQ 7 Sendravo</td>\n",
                    0),
            0u)
      << h;
  EXPECT_NE(h.find("      <td width=\"25%\">Date:</td>\n"
                   "      <td width=\"75%\" align=\"right\">5 February 2012, Sunday</td>\n"),
            std::string::npos);
  EXPECT_NE(h.find("<td width=\"75%\" align=\"right\"> 9: 5: 3</td>"), std::string::npos);
  const std::string tail = "  </table>\n  <hr />\n</div>\n<br />\n";
  EXPECT_EQ(h.substr(h.size() - tail.size()), tail);
}

}  // namespace
