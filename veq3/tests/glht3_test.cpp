// VEQ3's hypothesis tests in the listing: the tables of the R fixture's model in text and HTML
// (golden files), and the cases of missing, dependent, too many and small-statistic hypotheses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/report/strfmt.h"
#include "common/tests/refdata.h"
#include "tests/support/testsupport.h"
#include "veq3/results/glht3.h"
#include "veq3/tests/listing3.h"

namespace {

using veq3::GammaLabel3;
using veq3::HypothesisSet3;

// The labels of y = g000 + g001 z + (g010 w) + (g100 + g110 w) x as the model listing makes them.
std::vector<GammaLabel3> labels5() {
  return {
      {"INTRCPT1, P0", "    INTRCPT2, B00", "INTRCPT3, G000"},
      {"", "", "       Z, G001"},
      {"", "           W, B01", "INTRCPT3, G010"},
      {"       X slope, P1", "    INTRCPT2, B10", "INTRCPT3, G100"},
      {"", "           W, B11", "INTRCPT3, G110"},
  };
}

HypothesisSet3 fromfixture(const veqtest::RefData& ref, std::initializer_list<int> which, int gap = 0) {
  HypothesisSet3 h;
  h.counts.assign(128, 0);
  int t = 0;
  for (int k : which) {
    const auto& C = ref["C" + std::to_string(k)];
    if (t == 1 && gap) t += gap;
    h.counts[t++] = static_cast<short>(C.cols);
    h.contrasts.insert(h.contrasts.end(), C.v.begin(), C.v.end());
  }
  return h;
}

std::string run(int html, const HypothesisSet3& h, const std::vector<double>& g, const std::vector<double>& V) {
  veq3test::Listing l(html);
  veq3::glht(static_cast<int>(g.size()), g.data(), V.data(), static_cast<int>(g.size()), h, labels5());
  return l.text();
}

TEST(Glht3, TablesOfTheRFixtureModel) {
  veqtest::RefData ref("common/veq3_glht_ref.txt");
  HypothesisSet3 h = fromfixture(ref, {1, 2, 4});
  EXPECT_EQ(veq3::havehypotheses(h), 1);
  for (int html : {0, 1}) {
    std::string s = run(html, h, ref["gamma"].v, ref["V"].v);
    veqtest::comparegolden(s, html ? "veq3/golden/glht.html" : "veq3/golden/glht.txt");
    // The statistic printed is R's Wald statistic.
    std::string want = veq::strfmt("%lf", ref["chi2"].v[3]);
    EXPECT_NE(s.find("statistic = " + want), std::string::npos) << want;
  }
  // Text mode prints a tiny p-value as a number, HTML as "&lt;0.001".
  EXPECT_NE(run(0, h, ref["gamma"].v, ref["V"].v).find("P-value              = 0.000000\n"), std::string::npos);
  EXPECT_NE(run(1, h, ref["gamma"].v, ref["V"].v).find("= &lt;0.001<br>\n<br>\n"), std::string::npos);
}

TEST(Glht3, HypothesisWithoutContrastsIsNotedAndLaterOnesTested) {
  veqtest::RefData ref("common/veq3_glht_ref.txt");
  HypothesisSet3 h = fromfixture(ref, {1, 2}, 1);  // hypotheses 1 and 3, none for 2
  std::string s = run(0, h, ref["gamma"].v, ref["V"].v);
  EXPECT_NE(s.find("\nNote: no contrasts were given for hypothesis 2.\n"), std::string::npos);
  EXPECT_NE(s.find(veq::strfmt("Chi-square statistic = %lf\nDegrees of freedom   = 2\n", ref["chi2"].v[1])),
            std::string::npos);
  EXPECT_EQ(s.find("Test 3"), std::string::npos);  // text mode has no test numbers
  std::string html = run(1, h, ref["gamma"].v, ref["V"].v);
  EXPECT_NE(html.find("Testing - Test 3</h5>"), std::string::npos);
  EXPECT_EQ(html.find("Testing - Test 2</h5>"), std::string::npos);
}

TEST(Glht3, UnusableHypotheses) {
  std::vector<double> g = {1.0, 0.2, 0.1};
  std::vector<double> V = {0.04, 0.0, 0.0, 0.0, 0.09, 0.0, 0.0, 0.0, 0.16};
  auto set = [](std::vector<short> counts, std::vector<double> c) {
    HypothesisSet3 h;
    h.counts = std::move(counts);
    h.counts.resize(128, 0);
    h.contrasts = std::move(c);
    return h;
  };
  // Two identical contrasts: HTML closes the table before the message; the next hypothesis runs.
  HypothesisSet3 dep = set({2, 1}, {0, 1, 0, 0, 1, 0, 0, 0, 1});
  std::string html = run(1, dep, g, V);
  EXPECT_NE(html.find("</tbody></table>\n<br>\nIt appears that the 2 constrasts you are testing are not "
                      "independent.<br>\nThe chi-square cannot be computed.<br>\n"),
            std::string::npos);
  EXPECT_NE(html.find("Testing - Test 2</h5>"), std::string::npos);
  // chi2 = 0.0625 + 0.444 + ... below 3 degrees of freedom: ">.500" and no further breaks.
  HypothesisSet3 small = set({3}, {0, 1, 0, 0, 0, 1, 0.001, 0, 0});
  std::string t = run(0, small, g, {1.0, 0, 0, 0, 0.09, 0, 0, 0, 0.16});
  EXPECT_NE(t.find("Degrees of freedom   = 3\nP-value              = >.500\n"), std::string::npos);
  std::string h2 = run(1, small, g, {1.0, 0, 0, 0, 0.09, 0, 0, 0, 0.16});
  EXPECT_EQ(h2.substr(h2.size() - 9), ">.500<br>");
  // More contrasts than fixed effects in hypothesis 1: the apology and nothing else.
  HypothesisSet3 many = set({4}, std::vector<double>(12, 1.0));
  EXPECT_EQ(run(0, many, g, V), "Sorry, but the number of contrasts cannot exceed the number of gammas.\n");
  // No hypotheses at all.
  EXPECT_EQ(veq3::havehypotheses(set({}, {})), 0);
  EXPECT_EQ(run(0, set({}, {}), g, V), "");
}

}  // namespace
