// Penalized quasi-likelihood fits of Bernoulli, binomial and Poisson models against an R
// implementation of the same algorithm (nlme::lme on the working data, dispersion fixed at 1).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "common/fatal.h"
#include "veq2/driver/steps.h"
#include "veq2/estimation/estimstate.h"
#include "veq2/tests/pqlfixture.h"

namespace {

using emtest::Model;

struct PqlCase {
  const char* name;
  Model model;
  int kind;
  const char* trials;
};
void PrintTo(const PqlCase& c, std::ostream* os) { *os << c.name; }

const PqlCase kCases[] = {
    {"pql_bern", {"y", {{"", true, {"", "w"}}, {"x", true, {""}}}, {"w"}}, 1, ""},
    {"pql_binom", {"y", {{"", true, {"", "w"}}, {"x", false, {""}}}, {"w"}}, 1, "n"},
    {"pql_pois", {"y", {{"", true, {"", "w"}}, {"x", false, {""}}}, {"w"}}, 2, "n"},
};

class PqlFit : public ::testing::TestWithParam<PqlCase> {};

TEST_P(PqlFit, UnitSpecificEstimatesAgreeWithR) {
  const PqlCase& c = GetParam();
  pqltest::setuppql(c.name, c.model, c.kind, c.trials, nullptr);
  // Keep the unit-specific results: the population-average pass replaces gamma.
  veq2::estimate();
  auto ref = emtest::readref(std::string(VEQ_TEST_DATA) + "/" + c.name + ".ref");
  const auto& g = veq2::pql.usgamma;
  ASSERT_EQ(g.size(), ref["gamma"].size());
  int F = static_cast<int>(g.size()), f = veq2::est.f;
  auto rel = [](double a, double b) { return std::fabs(a - b) / std::fabs(b); };
  for (int i = 0; i < F; ++i) {
    EXPECT_LT(rel(g[i], ref["gamma"][i]), 1e-3) << "gamma " << i;
    double se = std::sqrt(veq2::pql.usVg[i * (F + 1)] * veq2::pql.ussigma2);
    EXPECT_LT(rel(se, ref["se"][i]), 1e-3) << "se " << i;
  }
  // tau: lower triangle column by column, as R lists it.
  int k = 0;
  for (int c = 0; c < f; ++c)
    for (int r = c; r < f; ++r, ++k) EXPECT_LT(rel(veq2::pql.usT[r + c * f], ref["tau"][k]), 1e-3) << "tau " << k;
  EXPECT_EQ(veq2::pql.popav, 1);
  EXPECT_EQ(veq2::pql.final, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PqlFit, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
