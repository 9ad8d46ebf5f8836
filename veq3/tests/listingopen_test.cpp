// The output listing of a pass: numbered names of a series, the mode, the opening text.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/run/fatal.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "tests/support/testsupport.h"
#include "veq3/driver/listingopen.h"
#include "veq3/model/runstate.h"

namespace {

using namespace veq3;

TEST(Veq3ListingName, SeriesNumbersFollowTheFirstPass) {
  struct Case {
    const char* name;
    int series, firstpass, k;
    const char* want;
  };
  // The order of the rows matters. With firstpass 0 the given name is ignored and the one kept
  // from the last first pass is used: "other.txt" in pass 2 gives res_2.html because the row
  // before it began the series with res.html. A dot in a directory, as in a.b/res, does not start
  // an extension.
  const Case cases[] = {
      {"res.html", 0, 0, 1, "res.html"},  {"res.html", 1, 1, 1, "res_1.html"}, {"other.txt", 1, 0, 2, "res_2.html"},
      {"res.txt", 1, 1, 1, "res.1"},      {"res.txt", 1, 0, 3, "res.3"},       {"RES.HTM", 1, 1, 4, "RES_4.html"},
      {"a.b/res", 1, 1, 2, "a.b/res.2"},  {"out.htmx", 1, 1, 1, "out_1.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(listingname3(c.name, c.series, c.firstpass, c.k), c.want) << c.name;
}

// Opens a listing as the first pass and returns its bytes. The path is taken from veq::outname
// after opening, since a series changes the name, and the file is read only once closed, when all
// buffered text is in it.
std::string opened(const std::string& name, int series, int k) {
  resetrunstate();
  runfiles.mdmname = "data.mdm";
  veq::outname = name;
  veq::htmlmode = 0;
  openlisting(series, 1, k);
  std::string path = veq::outname;
  FILE* fp = veq::outfile;
  veq::outfile = nullptr;
  veq::closeoutput(fp);
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::remove(path.c_str());
  return s.str();
}

TEST(Veq3ListingOpen, TextAndHtmlOpenings) {
  // A fixed clock keeps the date in the goldens constant; it must be set before the first listing
  // is opened.
  setenv("VEQ_NOW", "2026-01-02T03:04:05", 1);
  const std::string text = opened("run.lis", 0, 0);
  const std::string html = opened("run.HTM", 0, 0);
  const std::string numbered = opened("res.html", 1, 2);
  unsetenv("VEQ_NOW");
  EXPECT_EQ(text.find("<html"), std::string::npos);
  // rfind with position 0 can match only at the start, so 0 means the listing begins with this
  // text.
  EXPECT_EQ(html.rfind("<html lang=en>\n<meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\" />\n"
                       "<body bgcolor=\"FFFFFF\" fgcolor=\"000000\">\n",
                       0),
            0u);
  EXPECT_EQ(numbered.rfind("<html lang=en>", 0), 0u);
  EXPECT_NE(text.find("2026"), std::string::npos);
  veqtest::comparegolden(text, "veq3/opening.lis");
  veqtest::comparegolden(html, "veq3/opening.html");
  veq::htmlmode = 0;
}

TEST(Veq3ListingOpen, OutputThatIsAnInputIsRefused) {
  std::ofstream("data.mdm") << "x";
  resetrunstate();
  runfiles.mdmname = "data.mdm";
  // Another spelling of the input's path, so comparing the two names as strings would not find the
  // clash.
  veq::outname = "./data.mdm";
  testing::internal::CaptureStdout();
  EXPECT_EQ(veqtest::fatalcode([] { openlisting(0, 0, 0); }), 100);
  testing::internal::GetCapturedStdout();
  // The refusal must leave no output registered as open.
  EXPECT_EQ(veq::openoutputcount(), 0);
  std::remove("data.mdm");
}

}  // namespace
