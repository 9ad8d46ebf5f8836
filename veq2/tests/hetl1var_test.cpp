// Heterogeneous level-1 variance: the fit against nlme::lme with varExp / varComb weights and the
// standard errors against a dense computation of the expected information (fixtures of
// tools/veq2/hetl1_fixtures.R), the listing's stages, and the runs that cannot fit the variance model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/report/output.h"
#include "veq2/results/notation.h"
#include "veq2/driver/analysis.h"
#include "veq2/estimation/weights.h"
#include "veq2/estimation/hetl1var.h"
#include "veq2/tests/pqlfixture.h"
#include "tests/support/testsupport.h"

namespace {

using emtest::Model;

const Model kModel{"y", {{"", true, {"", "w"}}, {"x", true, {""}}}, {"w"}};

// The hetl1 data with the variance predictors (columns of the CSV, or k) as extra level-1 variables;
// the listing goes to out.
void setuphet(const std::vector<std::string>& cvars, FILE* out, double stopmacro = 1.0e-8, bool inmemory = true) {
  auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/hetl1.csv");
  // k: a variable constant over all records.
  d.names.push_back("k");
  d.cols.push_back(std::vector<double>(d.cols[0].size(), 2.0));
  emtest::setupmodel(d, kModel, out, inmemory);
  using namespace veq2;
  mia.l2extra.assign(static_cast<size_t>(mc.n1p) * 12, -99);
  flags.hetl1vars.clear();
  for (const std::string& c : cvars) flags.hetl1vars.push_back(pqltest::addlevel1(d, c));
  flags.nhetl1vars = static_cast<int>(flags.hetl1vars.size());
  flags.hetl1var = 1;
  flags.hetl1setup = 1;
  settings.fullml = 1;
  settings.accel = 3;
  settings.macroit = 2000;
  settings.microit = 5000;
  settings.stopmicro = 1.0e-10;
  settings.stopmacro = stopmacro;
  settings.numitpolicy = 0;
  resethetl1();
}

// Runs the estimation with the console captured; the exit code, or -1 when it returns.
int runhet() {
  testing::internal::CaptureStdout();
  int code = emtest::estimatecode();
  testing::internal::GetCapturedStdout();
  return code;
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// alpha_0 = ln sigma^2 and alpha_k = 2 delta_k of nlme's variance function; gamma, T and the
// log-likelihood at the maximum; standard errors from the expected information of (vech T, alpha).
TEST(Hetl1Var, AgreesWithNlmeVarExpForOneAndTwoVariancePredictors) {
  auto ref = emtest::readref(std::string(VEQ_TEST_DATA) + "/veq2/hetl1.ref");
  struct Case {
    const char* key;
    std::vector<std::string> cvars;
  } cases[] = {{"one", {"c1"}}, {"two", {"c1", "c2"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string k = c.key;
    FILE* out = std::tmpfile();
    setuphet(c.cvars, out);
    ASSERT_EQ(runhet(), -1);
    const auto& a = veq2::hetl1.alpha;
    ASSERT_EQ(a.size(), c.cvars.size() + 1);
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], ref[k + "_alpha"][i], 1e-4) << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(veq2::est.gamma[i], ref[k + "_gamma"][i], 1e-4) << i;
    const auto& T = veq2::est.T;
    EXPECT_NEAR(T[0], ref[k + "_tau"][0], 1e-4);
    EXPECT_NEAR(T[1], ref[k + "_tau"][1], 1e-4);
    EXPECT_NEAR(T[3], ref[k + "_tau"][2], 1e-4);
    EXPECT_NEAR(veq2::est.loglik, ref[k + "_loglik"][0], 1e-4);
    EXPECT_NEAR(veq2::hetl1.Lhom, ref["hom_loglik"][0], 1e-4);
    // Standard errors of T (kept by the table) and of alpha (as the table prints them).
    const auto& se = veq2::hetl1.tause;
    EXPECT_NEAR(se[0], ref[k + "_tause"][0], 1e-4);
    EXPECT_NEAR(se[1], ref[k + "_tause"][1], 1e-4);
    EXPECT_NEAR(se[3], ref[k + "_tause"][2], 1e-4);
    std::string lis = emtest::textuptowrite(out);
    size_t p = lis.find(" Model for level-1 variance");
    ASSERT_NE(p, std::string::npos);
    for (size_t i = 0; i < a.size(); ++i) {
      std::string label = ",alpha" + std::to_string(i);
      size_t r = lis.find(label, p);
      ASSERT_NE(r, std::string::npos) << label;
      double coef = 0, s = 0;
      ASSERT_EQ(std::sscanf(lis.c_str() + r + label.size(), "%lf %lf", &coef, &s), 2);
      EXPECT_NEAR(s, ref[k + "_alphase"][i], 2e-6) << label;
    }
    // The comparison with the homogeneous fit: deviances and K more parameters.
    size_t q = lis.find(" 2. Heterogeneous sigma_squared");
    ASSERT_NE(q, std::string::npos);
    long np = 0;
    double dev = 0;
    ASSERT_EQ(std::sscanf(lis.c_str() + q + 32, "%ld %lf", &np, &dev), 2);
    EXPECT_EQ(np, 3 + 3 + static_cast<long>(a.size()));
    EXPECT_NEAR(dev, -2.0 * ref[k + "_loglik"][0], 2e-4);
    std::fclose(out);
    emtest::closeworkfiles();
  }
}

// Each stage's results stand once in the listing: the homogeneous fit, then the last
// heterogeneous macro iteration written over the earlier ones.
TEST(Hetl1Var, ListingHoldsOneCopyOfEachStage) {
  FILE* out = std::tmpfile();
  setuphet({"c1"}, out, 1.0e-6);
  ASSERT_EQ(runhet(), -1);
  std::string lis = emtest::textuptowrite(out);
  EXPECT_EQ(count(lis, "RESULTS FOR HOMOGENEOUS SIGMA-SQUARED"), 1u);
  EXPECT_EQ(count(lis, "RESULTS FOR HETEROGENEOUS SIGMA-SQUARED"), 1u);
  EXPECT_EQ(count(lis, "Model for level-1 variance"), 1u);
  EXPECT_EQ(count(lis, "Summary of Model Fit"), 1u);
  EXPECT_LT(lis.find("HOMOGENEOUS"), lis.find("HETEROGENEOUS"));
  // The heading names the macro iteration that ended the run.
  EXPECT_NE(lis.find(veq::strfmt("(macro iteration %d)", veq2::macrocounter)), std::string::npos);
  std::fclose(out);
  emtest::closeworkfiles();
}

// MACROIT:2,N: the homogeneous pass, one heterogeneous pass, then the warning in place of a
// convergence that did not happen.
TEST(Hetl1Var, MacroLimitWithPolicyNWarns) {
  FILE* out = std::tmpfile();
  setuphet({"c1"}, out, 1.0e-6);
  veq2::settings.macroit = 2;
  ASSERT_EQ(runhet(), -1);
  std::string lis = emtest::textuptowrite(out);
  EXPECT_EQ(veq2::macrocounter, 2);
  EXPECT_NE(lis.find("(macro iteration 2)"), std::string::npos);
  size_t w = lis.find("WARNING: the macro iterations were stopped prior to convergence.\n"
                      "You may want to re-run the analysis with a higher number of macro iterations.\n");
  ASSERT_NE(w, std::string::npos);
  EXPECT_GT(w, lis.find("Model for level-1 variance"));
  std::fclose(out);
  emtest::closeworkfiles();
}

// The unit work store in scratch files gives the fit of the store in memory.
TEST(Hetl1Var, ScratchFileStoreGivesTheSameFit) {
  std::vector<double> fit[2];
  for (int mem = 0; mem < 2; ++mem) {
    FILE* out = std::tmpfile();
    setuphet({"c1", "c2"}, out, 1.0e-6, mem == 1);
    ASSERT_EQ(runhet(), -1);
    fit[mem] = veq2::hetl1.alpha;
    fit[mem].insert(fit[mem].end(), veq2::est.gamma.begin(), veq2::est.gamma.end());
    fit[mem].insert(fit[mem].end(), veq2::est.T.begin(), veq2::est.T.end());
    fit[mem].insert(fit[mem].end(), veq2::hetl1.tause.begin(), veq2::hetl1.tause.end());
    fit[mem].push_back(veq2::est.loglik);
    std::fclose(out);
    emtest::closeworkfiles();
  }
  EXPECT_EQ(fit[0], fit[1]);
}

// Runs that cannot fit the variance model end with code 100 and say why; none hangs or reports
// a model that did not converge.
TEST(Hetl1Var, UnfittableVarianceModelsEndWithCode100) {
  struct Case {
    const char* what;
    std::vector<std::string> cvars;
    double stopmacro;
    const char* message;
  } cases[] = {
      // A variance predictor constant over all records: H is singular.
      {"constant predictor", {"k"}, 1.0e-6, "Unable to compute inv[H] for hetl1sig2"},
      {"constant predictor beside another", {"c1", "k"}, 1.0e-6, "Unable to compute inv[H] for hetl1sig2"},
      // A STOPMACRO: below the floor of 1e-8 can never be met by the Fisher steps of alpha.
      {"unreachable STOPMACRO", {"c1"}, 1.0e-9, "did not converge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setuphet(c.cvars, nullptr, c.stopmacro);
    testing::internal::CaptureStdout();
    int code = -1;
    std::string text;
    try {
      veq2::estimate();
    } catch (const veq::FatalExit& e) {
      code = e.code;
      text = e.text;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 100);
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    emtest::closeworkfiles();
  }
}

// Expected squares that drive alpha to overflow: v_i becomes infinite and the next step NaN;
// the Fisher loop ends the run rather than taking a NaN alpha for converged.
TEST(Hetl1Var, NonFiniteAlphaEndsTheRun) {
  veq2::resethetl1();
  veq2::settings.stopmacro = 1.0e-4;
  auto& h = veq2::hetl1;
  h.m = 2;
  h.c = {1, 0, 1, 1, 1, 0, 1, 1};
  h.estar = {1e-300, 1e300, 1e-300, 1e300};
  h.alpha = {0.0, 0.0};
  h.v = {1, 1, 1, 1};
  // Hinv of sum c c' = [[4, 2], [2, 2]].
  std::vector<double> Hinv = {0.5, -0.5, -0.5, 1.0};
  std::vector<double> old(2, veq::missingval);
  testing::internal::CaptureStdout();
  int code = -1;
  std::string text;
  try {
    veq2::hetl1iter(4, Hinv.data(), old.data());
  } catch (const veq::FatalExit& e) {
    code = e.code;
    text = e.text;
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 100);
  EXPECT_NE(text.find("did not converge"), std::string::npos);
}

// A NaN change of alpha never counts as converged.
TEST(Hetl1Var, ConvergenceTestRejectsNaN) {
  veq2::resethetl1();
  veq2::settings.stopmacro = 1.0e-4;
  auto& h = veq2::hetl1;
  h.m = 2;
  h.alpha = {std::nan(""), 1.0};
  std::vector<double> old = {0.5, 1.0};
  EXPECT_EQ(veq2::hetl1conv(old.data()), 0);
  h.alpha = {0.50001, 1.0};
  EXPECT_EQ(veq2::hetl1conv(old.data()), 1);
  // A coefficient whose old value is 0 does not count.
  h.alpha = {0.5, 3.0};
  old = {0.5, 0.0};
  EXPECT_EQ(veq2::hetl1conv(old.data()), 1);
}

}  // namespace

namespace {

// The heterogeneous model combined with known level-1 variances (VARIANCEKNOWN: vk), level-1
// weights (wt, mean 1 in every unit, so that they act as precisions) or no random effects,
// against nlme (fixtures of tools/veq2/hetl1_combo_fixtures.R).
TEST(Hetl1Var, CombinationsAgreeWithNlme) {
  auto ref = emtest::readref(std::string(VEQ_TEST_DATA) + "/veq2/hetl1x.ref");
  const Model fixedonly{"y", {{"", false, {"", "w"}}, {"x", false, {""}}}, {"w"}};
  struct Case {
    const char* key;
    const Model* model;
  } cases[] = {{"known", &kModel}, {"weights", &kModel}, {"fixed", &fixedonly}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string k = c.key;
    using namespace veq2;
    auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/hetl1x.csv");
    FILE* out = std::tmpfile();
    emtest::setupmodel(d, *c.model, out, true);
    mia.l2extra.assign(static_cast<size_t>(mc.n1p) * 12, -99);
    flags.hetl1vars = {pqltest::addlevel1(d, "c1")};
    flags.nhetl1vars = 1;
    flags.hetl1var = 1;
    flags.hetl1setup = 1;
    settings.fullml = 1;
    settings.accel = 3;
    settings.macroit = 2000;
    settings.microit = 5000;
    settings.stopmicro = 1.0e-10;
    settings.stopmacro = 1.0e-8;
    settings.numitpolicy = 0;
    resethetl1();
    if (k == "known") {
      settings.vknownvar = pqltest::addlevel1(d, "vk");
      settings.fixsigma2 = 1.0;
    } else if (k == "weights") {
      settings.lev1weightvar = pqltest::addlevel1(d, "wt");
      l1weights = d.cols[static_cast<size_t>(d.col("wt"))];
      l2weights.assign(40, 1.0);
    }
    int code = runhet();
    l1weights.clear();
    l2weights.clear();
    ASSERT_EQ(code, -1);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(hetl1.alpha[i], ref[k + "_alpha"][i], 2e-4) << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(est.gamma[i], ref[k + "_gamma"][i], 2e-4) << i;
    std::string lis = emtest::textuptowrite(out);
    EXPECT_NE(lis.find(" Model for level-1 variance"), std::string::npos) << lis;
    if (k == "fixed") {
      EXPECT_EQ(est.f, 0);
      EXPECT_NEAR(est.loglik, ref["fixed_loglik"][0], 1e-4);
    } else {
      EXPECT_NEAR(est.T[0], ref[k + "_tau"][0], 2e-4);
      EXPECT_NEAR(est.T[1], ref[k + "_tau"][1], 2e-4);
      EXPECT_NEAR(est.T[3], ref[k + "_tau"][2], 2e-4);
    }
    if (k == "known") {
      // Standard errors of T and alpha from the information of the scaled records.
      EXPECT_NEAR(hetl1.tause[0], ref["known_tause"][0], 2e-4);
      EXPECT_NEAR(hetl1.tause[1], ref["known_tause"][1], 2e-4);
      EXPECT_NEAR(hetl1.tause[3], ref["known_tause"][2], 2e-4);
      for (int i = 0; i < 2; ++i) {
        std::string label = ",alpha" + std::to_string(i);
        size_t r = lis.find(label, lis.find(" Model for level-1 variance"));
        ASSERT_NE(r, std::string::npos) << label;
        double coef = 0, se = 0;
        ASSERT_EQ(std::sscanf(lis.c_str() + r + label.size(), "%lf %lf", &coef, &se), 2);
        EXPECT_NEAR(se, ref["known_alphase"][static_cast<size_t>(i)], 2e-4) << label;
      }
    }
    std::fclose(out);
    emtest::closeworkfiles();
  }
}

}  // namespace
