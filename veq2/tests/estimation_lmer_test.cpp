// Linear two-level fits against lme4::lmer (fixtures made by tools/veq2/lmer_fixtures.R).
#include <gtest/gtest.h>

#include <cmath>

#include "common/run/fatal.h"
#include "veq2/driver/analysis.h"
#include "veq2/tests/emfixture.h"

namespace {

using emtest::Coef;
using emtest::Model;

// Fits four models and compares gamma, standard errors, tau, sigma2 and deviance with reference
// values read from .ref files. Each model runs under restricted and full likelihood, with data in
// memory and not, through the shared globals that setupmodel fills and estimate() updates. A last
// test repeats the random-slopes model with centred predictors.
struct Case {
  const char* name;
  Model model;
  std::vector<int> order;  // lme4's position of our gamma i
};

// In em_rs our gammas run intercept, w, x, x by w, z. R puts main effects before interactions, so
// z comes fourth and the product fifth there, which gives the order 0, 1, 2, 4, 3.
std::vector<Case> cases() {
  return {
      {"em_ri", {"y", {{"", true, {""}}, {"x", false, {""}}}, {}}, {0, 1}},
      {"em_rs", {"y", {{"", true, {"", "w"}}, {"x", true, {"", "w"}}, {"z", false, {""}}}, {"w"}}, {0, 1, 2, 4, 3}},
      {"em_sleep", {"y", {{"", true, {""}}, {"x", true, {""}}}, {}}, {0, 1}},
      {"em_r3", {"y", {{"", true, {""}}, {"x1", true, {""}}, {"x2", true, {""}}}, {}}, {0, 1, 2}},
  };
}

// The tolerance is relative for references above 1 in size and absolute below: with tol 1e-4, a
// reference of 50 allows 0.005 and one of 0.2 allows 0.0001.
void expectrel(double ours, double ref, double tol, const std::string& what) {
  EXPECT_NEAR(ours, ref, tol * std::max(1.0, std::fabs(ref))) << what;
}

class LmerAgreement : public ::testing::TestWithParam<std::tuple<int, bool, bool>> {};

TEST_P(LmerAgreement, EstimatesMatchLmer) {
  auto [ci, ml, inmem] = GetParam();
  Case c = cases()[ci];
  std::string dir = std::string(VEQ_TEST_DATA) + "/veq2";
  auto data = emtest::readcsv(dir + "/" + c.name + ".csv");
  auto ref = emtest::readref(dir + "/" + c.name + (ml ? "_ml.ref" : "_reml.ref"));
  FILE* out = std::tmpfile();
  emtest::setupmodel(data, c.model, out, inmem);
  veq2::settings.fullml = ml ? 1 : 0;
  veq2::settings.accel = ml ? 3 : 5;
  veq2::estimate();
  const auto& e = veq2::est;
  const double tol = 1e-4;
  int F = e.F, f = e.f;
  ASSERT_EQ(static_cast<size_t>(F), ref["gamma"].size());
  for (int i = 0; i < F; ++i) {
    int k = c.order[i];
    expectrel(e.gamma[i], ref["gamma"][k], tol, "gamma " + std::to_string(i));
    // Vg holds the dispersion of gamma divided by sigma2, so the variance needs the factor back
    // before the root.
    expectrel(std::sqrt(e.Vg[i + i * F] * e.sigma2), ref["se"][k], tol, "se " + std::to_string(i));
  }
  // p walks the lower triangle row by row, as the reference stores it: for f = 2 it pairs T[0],
  // T[1], T[3] with tau 0, 1, 2.
  int p = 0;
  for (int i = 0; i < f; ++i)
    for (int j = 0; j <= i; ++j, ++p) expectrel(e.T[i + j * f], ref["tau"][p], tol, "tau " + std::to_string(p));
  expectrel(e.sigma2, ref["sigma2"][0], tol, "sigma2");
  expectrel(-2.0 * e.loglik, ref["deviance"][0], tol, "deviance");
  emtest::closeworkfiles();
  std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(Fits, LmerAgreement,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3), ::testing::Bool(), ::testing::Bool()));

}  // namespace

namespace {

// Group-mean centring of x and grand-mean centring of w give lmer's fit on the centred data.
TEST(Centring, GroupAndGrandMeanCentringMatchLmer) {
  for (bool ml : {false, true}) {
    std::string dir = std::string(VEQ_TEST_DATA) + "/veq2";
    auto data = emtest::readcsv(dir + "/em_rs.csv");
    auto ref = emtest::readref(dir + (ml ? "/em_rs_centred_ml.ref" : "/em_rs_centred_reml.ref"));
    FILE* out = std::tmpfile();
    emtest::setupmodel(data, cases()[1].model, out, true);
    veq2::mia.l1centre[2] = 1;  // x around its unit mean
    veq2::mia.l2centre[1] = 2;  // w around its grand mean
    veq2::settings.fullml = ml ? 1 : 0;
    veq2::settings.accel = ml ? 3 : 5;
    veq2::estimate();
    const auto& e = veq2::est;
    std::vector<int> order = cases()[1].order;
    for (int i = 0; i < e.F; ++i) expectrel(e.gamma[i], ref["gamma"][order[i]], 1e-4, "gamma " + std::to_string(i));
    expectrel(e.T[0], ref["tau"][0], 1e-4, "tau00");
    // The slope variance is element 3 of the full 2 x 2 matrix but element 2 of the reference's
    // triangle.
    expectrel(e.T[3], ref["tau"][2], 1e-4, "tau11");
    expectrel(-2.0 * e.loglik, ref["deviance"][0], 1e-4, "deviance");
    std::fclose(out);
  }
}

}  // namespace
