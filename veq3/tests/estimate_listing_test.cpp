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

}  // namespace
