// Golden listings of linear three-level runs (text and HTML): least squares, starting values,
// the iteration log with FULLOUTPUT, the final results and the model fit.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/testsupport.h"
#include "veq3/tests/veq3fixture.h"

namespace {

using namespace veq3test;

TEST(Veq3Listing, RandomSlopeText) {
  setupcase(allcases()[1]);
  veqtest::comparegolden(runestimate(0), "veq3/golden/rs_text.lis");
}

TEST(Veq3Listing, RandomSlopeHtml) {
  setupcase(allcases()[1]);
  veqtest::comparegolden(runestimate(1), "veq3/golden/rs_html.html");
}

TEST(Veq3Listing, LevelThreeSlopeText) {
  setupcase(allcases()[2]);
  veqtest::comparegolden(runestimate(0), "veq3/golden/l3slope_text.lis");
}

// The exploratory tables with a level-2 candidate that does not vary within level-3 units (NC).
TEST(Veq3Listing, ExploratoryWithNotComputable) {
  for (int html = 0; html < 2; ++html) {
    std::vector<Row> rows = readcsv("v3_l3slope");
    for (Row& row : rows) row.w2 = row.z3;
    makemdm(rows);
    setupmodel(allcases()[2]);
    model.cand2(0, 0, 0) = 1;
    model.cand3(0, 0, 0) = 1;
    model.cand3(0, 2, 0) = 1;
    const std::string text = runestimate(html);
    // The HTML part starts at its heading's tag, so that the kept part is a well-formed page.
    const size_t at = text.find(html ? "<h4> Exploratory Analysis" : "Exploratory Analysis");
    ASSERT_NE(at, std::string::npos);
    veqtest::comparegolden(text.substr(at), html ? "veq3/golden/explore_nc.html" : "veq3/golden/explore_nc.lis");
  }
}

}  // namespace
