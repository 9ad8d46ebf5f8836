// Equality constraints on the fixed effects, hypothesis tests and latent variable regression in
// linear three-level runs: the constrained fit against lmer with summed predictors and the Wald
// chi-squares from vcov() and the CR0 sandwich (tools/veq3/veq3_constrain_fixtures.R), the
// regression against numDeriv on the run's own tauvc.dat and gamvc.dat
// (tools/veq3/veq3_lvr_run_fixture.R), the degrees of freedom and labels of constrained models,
// and golden listings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"
#include "veq3/estimation/design.h"
#include "veq3/results/fitextras.h"
#include "veq3/results/reports.h"
#include "veq3/tests/listing3.h"
#include "veq3/tests/veq3fixture.h"

namespace {

using namespace veq3;
using namespace veq3test;

double rel(double a, double b) { return std::fabs(a - b) / std::max(1.0, std::fabs(b)); }

// The random-slope model (v3_rs): gammas G000 G001 (Z3) G010 (W2) G100 (X) G110 (X*W2) with the
// sets {G001, G100} and {G010, G110}; set 2 begins before set 1. Hypotheses on the kept gammas
// G000 G001 G010: 1 G001; 2 G001 and G010; 3 G001 - G010.
void setupconstrained(const std::vector<int>& codes = {0, 2, 1, 2, 1}) {
  setupcase(allcases()[1]);
  settings.ncongroups = 1;
  settings.constraintcodes = codes;
  settings.hyprows[0] = 1;
  settings.hyprows[1] = 2;
  settings.hyprows[2] = 1;
  settings.contrasts = {0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 1, -1};
  settings.ncontrasts = 4;
}

// The statistics "Chi-square statistic = x" of a text listing, in order.
std::vector<double> chisquares(const std::string& listing) {
  std::vector<double> v;
  const std::string key = "Chi-square statistic = ";
  for (size_t p = listing.find(key); p != std::string::npos; p = listing.find(key, p + 1))
    v.push_back(std::stod(listing.substr(p + key.size())));
  return v;
}

TEST(Veq3Constraints, FitEqualsLmerWithSummedPredictors) {
  const auto ref = readref("v3_con");
  setupconstrained();
  const std::string listing = runestimate();
  ASSERT_EQ(terms.G, 5);
  ASSERT_EQ(terms.F, 3);
  EXPECT_EQ(terms.conmark, (std::vector<int>{0, 1, 1}));
  for (int g = 0; g < 3; ++g) {
    EXPECT_LT(rel(est.gammas[g], ref.at("gamma")[g]), 1e-4) << g;
    EXPECT_LT(rel(std::sqrt(est.gamcov[g + 3 * g] * est.sigma2), ref.at("se")[g]), 1e-4) << g;
  }
  EXPECT_LT(rel(est.sigma2, ref.at("sigma2")[0]), 1e-4);
  for (int i = 0; i < 4; ++i) EXPECT_LT(rel(est.taupi[i], ref.at("taupi")[i]), 1e-4) << i;
  EXPECT_LT(rel(est.taubeta[0], ref.at("taubeta")[0]), 1e-4);
  EXPECT_LT(rel(-2.0 * est.loglik, ref.at("deviance")[0]), 1e-6);
  // The sandwich of the constrained fit (CR0, level-3 clusters).
  const auto& cr = ref.at("cr0");
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      EXPECT_NEAR(est.robcov[a + 3 * b] * est.sigma2, cr[a + 3 * b], 2e-4 * std::sqrt(cr[4 * a] * cr[4 * b]))
          << a << "," << b;
  // Model-based tests first, then the robust ones: R's Wald statistics.
  const std::vector<double> chi = chisquares(listing);
  ASSERT_EQ(chi.size(), 6u) << listing;
  for (int t = 0; t < 3; ++t) {
    EXPECT_LT(rel(chi[t], ref.at("chi2")[t]), 1e-4) << t;
    EXPECT_LT(rel(chi[3 + t], ref.at("chi2robust")[t]), 1e-3) << t;
  }
  // Fixed effects, deviance and the parameter count of the constrained model.
  EXPECT_NE(listing.find(" Number of estimated parameters = 8"), std::string::npos);
}

// A run with a heterogeneous tau(pi) phase tests the hypotheses after the fixed effects of that
// phase too: three times in all, the last on the robust matrix.
TEST(Veq3Constraints, HypothesesAfterTheHeterogeneousPhase) {
  setupconstrained();
  settings.fishertype = 0;
  settings.hetit = 10;
  const std::string text = runestimate();
  std::filesystem::remove("hettau.dat");
  const size_t het = text.find("RESULTS FOR HETEROGENEOUS TAU(PI)");
  ASSERT_NE(het, std::string::npos);
  const size_t first = text.find("Results of General Linear Hypothesis Testing", het);
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, text.find("******* ITERATION"));
  EXPECT_EQ(chisquares(text).size(), 3u * 3u);
}

TEST(Veq3Constraints, ListingGoldens) {
  setupconstrained();
  veqtest::comparegolden(runestimate(0), "veq3/golden/constrained_text.lis");
  setupconstrained();
  veqtest::comparegolden(runestimate(1), "veq3/golden/constrained_html.html");
}

// Degrees of freedom: a dropped gamma gets no entry and adds one to every kept gamma of its
// level-1 coefficient; the labels lose the dropped gammas, a heading of a dropped gamma goes to
// the next kept one of its group.
TEST(Veq3Constraints, DegreesOfFreedomAndLabels) {
  struct Case {
    std::vector<int> codes;
    std::vector<int> df;
    std::vector<std::string> head1;
  };
  // K = 40, J = 320: G000 and G001 of the random B00 have K - 2 = 38; G010 (B01 fixed at level
  // 3, P0 random at level 2) J - K e - a = 320 - 40 - 3 = 277; G100, G110 (P1) the same.
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, {38, 38, 277, 277, 277}, {"INTRCPT1", "", "", "X slope", ""}},
      // G010 dropped onto G000: the kept gammas of P0 gain one.
      {{1, 0, 1, 0, 0}, {39, 39, 277, 277}, {"INTRCPT1", "", "X slope", ""}},
      // G100, the first gamma of P1, dropped onto G000: G110 takes P1's heading.
      {{1, 0, 0, 1, 0}, {38, 38, 277, 278}, {"INTRCPT1", "", "", "X slope"}},
  };
  for (const Case& c : cases) {
    setupconstrained(c.codes);
    veq::htmlmode = 0;
    setsymbols();
    deriveterms();
    fixeddf(2400, 320, 40, 2400, est.df);
    ASSERT_EQ(terms.F, static_cast<int>(c.df.size()));
    for (int g = 0; g < terms.F; ++g) EXPECT_EQ(est.df[g], c.df[g]) << g;
    makelabels();
    ASSERT_EQ(labels.gl1.size(), c.head1.size());
    for (size_t g = 0; g < c.head1.size(); ++g)
      EXPECT_TRUE(c.head1[g].empty() ? labels.gl1[g].empty() : labels.gl1[g].find(c.head1[g]) != std::string::npos)
          << g << labels.gl1[g];
  }
}

// The latent-variable-regression model of tools/veq3/veq3_lvr_run_fixture.R on v3_l3slope:
// B00 = G000 + G001 Z3 (predictor), B01 = G010, B10 = G100 (outcome).
void setuplvr() {
  setupcase(allcases()[2]);
  model.pred3(0, 0, 1) = 1;
  model.ngamma = 4;
  settings.lvr = 1;
  settings.lvrroles = {2, 1, 0};
}

TEST(Veq3Lvr, RegressionEqualsNumDerivOnTheRunsFiles) {
  const auto ref = readref("v3_lvr_run");
  setuplvr();
  runestimate();
  Lvr3Result res = lvrcompute(lvrinput());
  ASSERT_EQ(res.r.ok, 1);
  EXPECT_EQ(res.cols, (std::vector<int>{0, 1}));
  EXPECT_EQ(res.df, 35 - 2 - 1);
  const std::vector<double> got = {res.r.B[0], res.r.adj[0], res.r.adj[1], res.r.diff[0], res.r.diff[1]};
  const std::vector<double> gotse = {res.r.seB[0], res.r.seadj[0], res.r.seadj[1], res.r.sediff[0], res.r.sediff[1]};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(got[i], ref.at("estimates")[i], 1e-6) << i;
    EXPECT_NEAR(gotse[i], ref.at("se")[i], 1e-6) << i;
  }
  EXPECT_NEAR(res.r.varu[0], ref.at("varu")[0], 1e-6);
  EXPECT_NEAR(res.r.gammaO[0], ref.at("original")[0], 1e-6);
  EXPECT_EQ(res.r.gammaO[1], 0.0);
}

TEST(Veq3Lvr, ListingGoldens) {
  for (int html : {0, 1}) {
    setuplvr();
    const std::string listing = runestimate(html);
    const size_t at = listing.find(html ? "<h4>Latent Variable Regression Results" : "Latent Variable Regression Results");
    ASSERT_NE(at, std::string::npos) << listing;
    veqtest::comparegolden(listing.substr(at),
                           html ? "veq3/golden/lvr_run.html" : "veq3/golden/lvr_run.lis");
  }
}

// Without the inverse information of the variance components there are no standard errors.
TEST(Veq3Lvr, NoInformationNoRegression) {
  setuplvr();
  runestimate();
  est.hasinfo = 0;
  veq3test::Listing l(0);
  lvrtables();
  EXPECT_EQ(l.text(), "Unable to compute latent variable regression.\n");
}

}  // namespace
