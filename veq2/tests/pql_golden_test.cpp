// The listing of PQL fits (Bernoulli and Poisson, unit-specific and population-average results,
// odds-ratio and event-rate-ratio tables) and of the hypothesis-test and homogeneity tables, in
// text and HTML, against golden files. Set VEQ_UPDATE_GOLDEN=1 to rewrite them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/report/output.h"
#include "veq2/results/notation.h"
#include "veq2/driver/analysis.h"
#include "veq2/tests/pqlfixture.h"
#include "tests/support/testsupport.h"

namespace {

using emtest::Model;

// The listing up to the write position at the end of the run (the driver cuts it there).
std::string finish(FILE* out) {
  std::string s = emtest::textuptowrite(out);
  std::fclose(out);
  veq::htmlmode = 0;
  return s;
}

// taylor: 0, or 2 or 4 for the Taylor terms of the working outcome from the second macro
// iteration on.
std::string pqllisting(const char* csv, const Model& m, int kind, const char* trials, bool html, int taylor = 0) {
  FILE* out = std::tmpfile();
  pqltest::setuppql(csv, m, kind, trials, out);
  veq::htmlmode = html ? 1 : 0;
  veq2::setsymbols();
  veq2::settings.stopmicro = 1e-6;
  veq2::settings.stopmacro = 1e-4;
  veq2::settings.taylor = taylor;
  veq2::settings.taylorn = 1;
  testing::internal::CaptureStdout();
  veq2::estimate();
  testing::internal::GetCapturedStdout();
  veq2::settings.taylor = 0;
  return finish(out);
}

const Model kBern{"y", {{"", true, {"", "w"}}, {"x", true, {""}}}, {"w"}};
const Model kPois{"y", {{"", true, {"", "w"}}, {"x", false, {""}}}, {"w"}};

TEST(PqlGolden, BernoulliInText) { veqtest::comparegolden(pqllisting("pql_bern", kBern, 1, "", false), "veq2/golden/pql_bern.txt"); }
TEST(PqlGolden, BernoulliInHtml) { veqtest::comparegolden(pqllisting("pql_bern", kBern, 1, "", true), "veq2/golden/pql_bern.html"); }
// The working outcome with its second- and fourth-order Taylor terms (the unit's dispersion D_j,
// then T in the population-average pass).
TEST(PqlGolden, BernoulliWithTaylorTermsInText) {
  veqtest::comparegolden(pqllisting("pql_bern", kBern, 1, "", false, 4), "veq2/golden/pql_bern_taylor4.txt");
}
TEST(PqlGolden, PoissonInText) { veqtest::comparegolden(pqllisting("pql_pois", kPois, 2, "n", false), "veq2/golden/pql_pois.txt"); }
TEST(PqlGolden, PoissonInHtml) { veqtest::comparegolden(pqllisting("pql_pois", kPois, 2, "n", true), "veq2/golden/pql_pois.html"); }

// A linear fit of em_rs with two hypothesis tests and the homogeneity test.
std::string teststables(bool html) {
  auto data = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
  FILE* out = std::tmpfile();
  emtest::setupmodel(data, Model{"y", {{"", true, {"", "w"}}, {"x", true, {"", "w"}}, {"z", false, {""}}}, {"w"}},
                     out, true);
  veq::htmlmode = html ? 1 : 0;
  veq2::setsymbols();
  veq2::settings.stopmicro = 1e-6;
  veq2::settings.homvartest = 1;
  std::vector<double> rows = {0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, -1};
  veq2::settings.contrasts = rows;
  veq2::settings.ncontrasts[0] = 2;
  veq2::settings.ncontrasts[1] = 1;
  veq2::settings.contrastsset = 1;
  testing::internal::CaptureStdout();
  veq2::estimate();
  testing::internal::GetCapturedStdout();
  return finish(out);
}

TEST(TestsGolden, HypothesisAndHomogeneityInText) { veqtest::comparegolden(teststables(false), "veq2/golden/tests_rs.txt"); }
TEST(TestsGolden, HypothesisAndHomogeneityInHtml) { veqtest::comparegolden(teststables(true), "veq2/golden/tests_rs.html"); }

}  // namespace
