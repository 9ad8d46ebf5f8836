// The estimation part of the listing in text and HTML, against golden files.
// Set VEQ_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change of format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/report/output.h"
#include "veq2/results/notation.h"
#include "veq2/driver/analysis.h"
#include "veq2/tests/emfixture.h"
#include "tests/support/testsupport.h"

namespace {

using emtest::Model;

// Fits one random-slopes model to the em_rs data with estimate(), collects the listing it writes
// into a temporary file, and compares that text with a stored golden file. Settings go into the
// shared veq2 globals after setupmodel and before estimate(). The three tests differ in the
// likelihood method and in text or HTML form.
std::string listingof(bool html, bool ml) {
  auto data = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
  FILE* out = std::tmpfile();
  emtest::setupmodel(data, Model{"y", {{"", true, {"", "w"}}, {"x", true, {"", "w"}}, {"z", false, {""}}}, {"w"}}, out,
                     true);
  veq::htmlmode = html ? 1 : 0;
  veq2::setsymbols();
  veq2::settings.fulloutput = 1;
  veq2::settings.lev1ols = 4;
  veq2::settings.fullml = ml ? 1 : 0;
  veq2::settings.accel = ml ? 3 : 5;
  veq2::settings.stopmicro = 1e-6;
  veq2::settings.deviance = 2400.0;
  veq2::settings.devdf = 3;
  // Console output of the run is captured and dropped, so only what went to the listing file is
  // compared.
  testing::internal::CaptureStdout();
  veq2::estimate();
  testing::internal::GetCapturedStdout();
  std::fflush(out);
  std::rewind(out);
  std::stringstream s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) s.write(buf, static_cast<std::streamsize>(n));
  std::fclose(out);
  // The mode is global, so it goes back to text for tests that run later in the same process.
  veq::htmlmode = 0;
  return s.str();
}

TEST(Golden, RestrictedFitInText) { veqtest::comparegolden(listingof(false, false), "veq2/golden/em_rs_reml.txt"); }
TEST(Golden, FullLikelihoodFitInHtml) { veqtest::comparegolden(listingof(true, true), "veq2/golden/em_rs_ml.html"); }
TEST(Golden, FullLikelihoodFitInText) { veqtest::comparegolden(listingof(false, true), "veq2/golden/em_rs_ml.txt"); }

}  // namespace
