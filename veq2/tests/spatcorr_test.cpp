// The spatial dependence model (type 2) against an R optim of its explicit ML likelihood, on a
// 40-unit lattice whose units have 2, 3 or 4 neighbours (tools/veq2/spatial_fixtures.R).
#include "veq2/spatial/spatcorr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "veq2/results/notation.h"
#include "veq2/driver/analysis.h"
#include "veq2/estimation/weights.h"
#include "veq2/model/estimstate.h"
#include "veq2/model/mdmstate.h"
#include "veq2/mdm/spatweights.h"
#include "veq2/tests/emfixture.h"
#include "veq2/tests/pqlfixture.h"
#include "veq2/estimation/hetl1var.h"

namespace {

using namespace veq2;
using emtest::Coef;
using emtest::Model;

const std::string kData = std::string(VEQ_TEST_DATA) + "/veq2/";

// Neighbour table (J rows of 4 places, missing after the list's end) from spat_nb.csv.
std::vector<double> neighbourtable() {
  emtest::Csv nb = emtest::readcsv(kData + "spat_nb.csv");
  std::vector<double> t;
  for (size_t r = 0; r < nb.cols[0].size(); ++r)
    for (int k = 1; k <= 4; ++k) {
      double v = nb.cols[k][r];
      t.push_back(v < 0 ? veq::missingval : v);
    }
  return t;
}

// The stacked data of the random-intercept model y = g0 + g1 x + u + e.
SpatFit fitfromcsv() {
  emtest::Csv d = emtest::readcsv(kData + "spat_lin.csv");
  SpatFit s;
  s.d.F = 2;
  s.d.J = 40;
  s.d.zz.assign(40, 0.0);
  for (size_t i = 0; i < d.cols[0].size(); ++i) {
    long j = static_cast<long>(d.cols[0][i]) - 1;
    s.d.y.push_back(d.cols[1][i]);
    s.d.X.push_back(1.0);
    s.d.X.push_back(d.cols[2][i]);
    s.d.z.push_back(1.0);
    s.d.unit.push_back(j);
    s.d.zz[j] += 1.0;
  }
  s.d.N = static_cast<long>(s.d.y.size());
  s.W = emtest::readref(kData + "spat_lin.ref")["W"];
  s.gamma = {1.0, 0.0};
  s.tau = 0.5;
  s.sigma2 = 1.0;
  s.stopval = 1.0e-9;
  s.maxit = 2000;
  s.low = -1.0;
  s.high = 1.0;
  return s;
}

TEST(SpatCorr, WeightsOfTheNeighbourTableAreThoseOfNb2mat) {
  resetmdmstate();
  counts.J = 40;
  l2.spatdata = neighbourtable();
  spatwt.assign(1600, 0.0);
  spatweights(4);
  std::vector<double> W = emtest::readref(kData + "spat_lin.ref")["W"];
  ASSERT_EQ(W.size(), 1600u);
  // spatwt read row after row is the row-standardised W.
  for (size_t k = 0; k < W.size(); ++k) EXPECT_NEAR(spatwt[k], W[k], 1e-11) << k;
}

TEST(SpatCorr, Type2AgreesWithTheExplicitLikelihood) {
  auto ref = emtest::readref(kData + "spat_lin.ref");
  SpatFit s = fitfromcsv();
  s.c0 = 123.0;  // any constant: it is added back below
  // EM moves the intercept slowly along its flat ridge with the units' mean effect.
  s.stopval = 1.0e-10;
  s.maxit = 20000;
  spattype2(s, false);
  EXPECT_LT(s.iterations, s.maxit);
  EXPECT_NEAR(s.gamma[0], ref["gamma"][0], 1e-4);
  EXPECT_NEAR(s.gamma[1], ref["gamma"][1], 1e-4);
  EXPECT_NEAR(s.tau, ref["tau"][0], 1e-4);
  EXPECT_NEAR(s.rho, ref["rho"][0], 1e-4);
  EXPECT_NEAR(s.sigma2, ref["sigma2"][0], 1e-4);
  double twopi = 0.5 * static_cast<double>(s.d.N) * std::log(2.0 * M_PI);
  EXPECT_NEAR(s.loglik + s.c0 - twopi, ref["loglik"][0], 1e-4);
  std::vector<double> V = spatvgamma(s);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(V[k], ref["vcov"][k], 1e-5) << k;
  double avar = 0.0, acov = 0.0;
  spataverages(s, avar, acov);
  EXPECT_NEAR(avar, ref["avgvar"][0], 1e-4);
  EXPECT_NEAR(acov, ref["avgcov"][0], 1e-4);
  // Equal record and unit weights give the unweighted covariance.
  std::vector<double> G = spatgls(s, std::vector<double>(s.d.N, 1.0), std::vector<double>(40, 1.0));
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(G[k], V[k], 1e-10) << k;
}

TEST(SpatCorr, Type1ReachesTheSameFit) {
  auto ref = emtest::readref(kData + "spat_lin.ref");
  SpatFit s = fitfromcsv();
  s.gamma = {1.6, 0.6};
  s.tau = 0.6;
  spattype1(s, false);
  EXPECT_LT(s.iterations, s.maxit);
  EXPECT_NEAR(s.gamma[0], ref["gamma"][0], 1e-4);
  EXPECT_NEAR(s.gamma[1], ref["gamma"][1], 1e-4);
  EXPECT_NEAR(s.tau, ref["tau"][0], 1e-4);
  EXPECT_NEAR(s.rho, ref["rho"][0], 1e-4);
  EXPECT_NEAR(s.sigma2, ref["sigma2"][0], 1e-4);
  double twopi = 0.5 * static_cast<double>(s.d.N) * std::log(2.0 * M_PI);
  EXPECT_NEAR(s.loglik + s.c0 - twopi, ref["loglik"][0], 1e-4);
  std::vector<double> V = spatvgamma(s);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(V[k], ref["vcov"][k], 1e-5) << k;
}

// 20,000 records in 50 units: the type-1 engine works in the units' space (an N x N matrix
// would take 3.2 GB).
TEST(SpatCorr, Type1WithManyRecordsStaysInTheUnitsSpace) {
  SpatFit s;
  long J = 50, N = 20000;
  s.d.F = 1;
  s.d.J = J;
  s.d.zz.assign(J, 0.0);
  s.W.assign(static_cast<size_t>(J) * J, 0.0);
  for (long j = 0; j < J; ++j) {
    // A ring: each unit's neighbours are the next and the previous one.
    s.W[static_cast<size_t>(j) * J + (j + 1) % J] = 0.5;
    s.W[static_cast<size_t>(j) * J + (j + J - 1) % J] = 0.5;
  }
  unsigned seed = 7;
  auto rnd = [&]() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) & 0xffff) / 65536.0 - 0.5;
  };
  for (long i = 0; i < N; ++i) {
    long j = i % J;
    s.d.y.push_back(1.0 + std::sin(static_cast<double>(j)) + rnd());
    s.d.X.push_back(1.0);
    s.d.z.push_back(1.0);
    s.d.unit.push_back(j);
    s.d.zz[j] += 1.0;
  }
  s.d.N = N;
  s.gamma = {1.0};
  s.tau = 0.5;
  s.sigma2 = 0.1;
  s.stopval = 1.0e-6;
  s.maxit = 200;
  spattype1(s, false);
  EXPECT_GT(s.tau, 0.0);
  EXPECT_NEAR(s.sigma2, 1.0 / 12.0, 0.01);
}

TEST(SpatCorr, AveragesOfTwoUnitsThatAreEachOthersNeighbours) {
  // W = [[0,1],[1,0]], rho = .5: Var(u_j) = 20 tau / 9, Cov(u1, u2) = 16 tau / 9.
  SpatFit s;
  s.d.J = 2;
  s.tau = 0.9;
  double a = 1.0 / 0.75;
  s.Ainv = {a, 0.5 * a, 0.5 * a, a};
  double avar = 0.0, acov = 0.0;
  spataverages(s, avar, acov);
  EXPECT_NEAR(avar, 20.0 * 0.9 / 9.0, 1e-12);
  EXPECT_NEAR(acov, 16.0 * 0.9 / 9.0, 1e-12);
}

// Steps of rho are halved into [low, high]; when the likelihood keeps pushing rho past the
// bound, seven halvings cannot bring the step back and the run ends.
TEST(SpatCorr, RhoIsHeldInItsRange) {
  FILE* out = std::tmpfile();
  veq::outfile = out;
  SpatFit s = fitfromcsv();
  s.high = 0.55;
  EXPECT_EQ(veqtest::fatalcode([&] { spattype2(s, false); }), 100);
  EXPECT_LE(s.rho, 0.55);
  EXPECT_GT(s.rho, 0.54);
  EXPECT_NE(emtest::filetext(out).find("Unable to produce acceptable estimate for Tau or Rho."), std::string::npos);
  veq::outfile = nullptr;
  std::fclose(out);
}

TEST(SpatCorr, AFixedSigma2IsKept) {
  for (int type : {1, 2}) {
    SpatFit s = fitfromcsv();
    s.fixsigma2 = s.sigma2 = 1.3;
    if (type == 1) spattype1(s, false);
    else spattype2(s, false);
    EXPECT_EQ(s.sigma2, 1.3);
    EXPECT_LT(s.iterations, s.maxit);
  }
}

TEST(SpatCorr, IterationLimitPolicy) {
  struct Case {
    int policy;
    bool pastlimit;
  } cases[] = {{0, false}, {1, true}};
  for (const Case& c : cases) {
    SpatFit s = fitfromcsv();
    s.maxit = 3;
    s.limitpolicy = c.policy;
    testing::internal::CaptureStdout();
    spattype2(s, false);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.iterations > 3, c.pastlimit);
    EXPECT_EQ(console.find("Setting number of iterations to 10000.") != std::string::npos, c.pastlimit);
  }
}

// The driver: the ordinary fit, then the spatial refit with its report in the listing.
TEST(SpatCorr, LinearRunReportsTheSpatialResults) {
  auto ref = emtest::readref(kData + "spat_lin.ref");
  emtest::Csv d = emtest::readcsv(kData + "spat_lin.csv");
  FILE* out = std::tmpfile();
  emtest::setupmodel(d, Model{"y", {{"", true, {""}}, {"x", false, {""}}}, {}}, out, true);
  settings.dospatial = 1;
  settings.fullml = 1;
  settings.stopmicro = 1.0e-9;
  mdmflags.nspatvar = 4;
  l2.spatdata = neighbourtable();
  l2.spatlow = -1.0;
  l2.spathigh = 1.0;
  estimate();
  spatcorr2();
  std::string text = emtest::filetext(out);
  veq::outfile = nullptr;
  std::fclose(out);
  EXPECT_NE(text.find("VEQ with spatial dependence model results"), std::string::npos);
  EXPECT_NE(text.find("Iterations stopped due to small change in likelihood function"), std::string::npos);
  EXPECT_NE(text.find("Regular VEQ vs. VEQ with spatial dependence model comparison test"), std::string::npos);
  EXPECT_NE(text.find(veq::strfmt("%12.5lf", ref["tau"][0])), std::string::npos) << text;
  EXPECT_NE(text.find(veq::strfmt("%12.5lf", ref["rho"][0])), std::string::npos) << text;
  EXPECT_NE(text.find(veq::strfmt("Average Level-2 Variance = %lf", ref["avgvar"][0])), std::string::npos);
  EXPECT_NEAR(est.gamma[0], ref["gamma"][0], 1e-4);
  EXPECT_NEAR(est.sigma2, ref["sigma2"][0], 1e-4);
}

// The spatial part of the listing of a linear type-2 run, weighted when w1 is not empty.
std::string weightedspatial(const std::vector<double>& w1, const std::vector<double>& w2) {
  emtest::Csv d = emtest::readcsv(kData + "spat_lin.csv");
  FILE* out = std::tmpfile();
  emtest::setupmodel(d, Model{"y", {{"", true, {""}}, {"x", false, {""}}}, {}}, out, true);
  settings.dospatial = 1;
  settings.fullml = 1;
  settings.stopmicro = 1.0e-10;
  mdmflags.nspatvar = 4;
  l2.spatdata = neighbourtable();
  l2.spatlow = -1.0;
  l2.spathigh = 1.0;
  l1weights = w1;
  l2weights = w2;
  settings.lev1weightvar = w1.empty() ? 0 : 1;
  testing::internal::CaptureStdout();
  estimate();
  long from = std::ftell(out);
  spatcorr2();
  testing::internal::GetCapturedStdout();
  std::string text = emtest::filetext(out).substr(static_cast<size_t>(from));
  veq::outfile = nullptr;
  std::fclose(out);
  l1weights.clear();
  l2weights.clear();
  settings.lev1weightvar = 0;
  return text;
}

// Level-1 weights: the estimates are those of R's ML fit of the weighted data.
TEST(SpatCorr, WeightedRunAgreesWithR) {
  auto ref = emtest::readref(kData + "spat_weighted.ref");
  std::string text = weightedspatial(ref["l1weights"], ref["l2weights"]);
  EXPECT_NEAR(est.gamma[0], ref["gamma"][0], 1e-4);
  EXPECT_NEAR(est.gamma[1], ref["gamma"][1], 1e-4);
  EXPECT_NEAR(est.T[0], ref["tau"][0], 1e-4);
  EXPECT_NEAR(spatrho, ref["rho"][0], 1e-4);
  EXPECT_NEAR(est.sigma2, ref["sigma2"][0], 1e-4);
  EXPECT_NE(text.find(veq::strfmt("%12.5lf", ref["rho"][0])), std::string::npos) << text;
}

// Every weight 1: the weighted covariance of gamma (spatgls) is the unweighted one.
TEST(SpatCorr, EqualWeightsGiveTheUnweightedResults) {
  std::string plain = weightedspatial({}, {});
  std::vector<double> g = est.gamma;
  std::string weighted = weightedspatial(std::vector<double>(g.empty() ? 0 : est.N, 1.0), std::vector<double>(40, 1.0));
  EXPECT_EQ(weighted, plain);
}

TEST(SpatCorr, TwoRandomCoefficientsGetTheApology) {
  emtest::Csv d = emtest::readcsv(kData + "spat_lin.csv");
  FILE* out = std::tmpfile();
  emtest::setupmodel(d, Model{"y", {{"", true, {""}}, {"x", true, {""}}}, {}}, out, true);
  settings.dospatial = 1;
  mdmflags.nspatvar = 4;
  l2.spatdata = neighbourtable();
  estimate();
  spatcorr2();
  std::string text = emtest::filetext(out);
  veq::outfile = nullptr;
  std::fclose(out);
  EXPECT_NE(text.find("We're sorry, but the spatial dependence model can only\nbe run with random intercept models at this time."),
            std::string::npos);
  EXPECT_EQ(text.find("VEQ with spatial dependence model results"), std::string::npos);
}

// The listing of a spatial run (text or HTML) after the ordinary fit's part of it.
std::string spatlisting(bool html, int type, bool tworandom) {
  emtest::Csv d = emtest::readcsv(kData + "spat_lin.csv");
  FILE* out = std::tmpfile();
  emtest::setupmodel(d, Model{"y", {{"", true, {""}}, {"x", tworandom, {""}}}, {}}, out, true);
  veq::htmlmode = html ? 1 : 0;
  setsymbols();
  settings.dospatial = 1;
  settings.spatcorrtype = type;
  settings.fullml = 1;
  settings.stopmicro = 1.0e-6;
  mdmflags.nspatvar = 4;
  l2.spatdata = neighbourtable();
  l2.spatlow = -1.0;
  l2.spathigh = 1.0;
  testing::internal::CaptureStdout();
  int code = veqtest::fatalcode([&] {
    estimate();
  });
  long from = std::ftell(out);
  if (code < 0) code = veqtest::fatalcode([&] {
    if (type == 1) spatcorr1();
    else spatcorr2();
  });
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_LT(code, 0) << console << emtest::filetext(out).substr(static_cast<size_t>(from));
  std::string text = emtest::filetext(out).substr(static_cast<size_t>(from));
  veq::outfile = nullptr;
  std::fclose(out);
  veq::htmlmode = 0;
  return text;
}

// The d.f. of the fixed level-1 slope's t-test: N - F (281 - 2) in a type-1 run, the ordinary
// run's N - J - 1 (281 - 40 - 1) in a type-2 run; the random intercept's gamma keeps J - 1.
TEST(SpatCorr, FixedLevel1CoefficientDegreesOfFreedomFollowTheEngine) {
  struct Case {
    int type;
    int slopedf;
  } cases[] = {{1, 279}, {2, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string text = spatlisting(false, c.type, false);
    auto dfof = [&](const char* head) {
      size_t p = text.rfind(head);
      if (p == std::string::npos) return -1;
      p = text.find("INTRCPT2, G", p);
      double g = 0, se = 0, t = 0;
      int df = -1;
      if (p == std::string::npos || std::sscanf(text.c_str() + p + 14, "%lf %lf %lf %d", &g, &se, &t, &df) != 4) return -1;
      return df;
    };
    EXPECT_EQ(dfof("For INTRCPT1, B0"), 39) << text;
    EXPECT_EQ(dfof("For        X, B1"), c.slopedf) << text;
  }
}

// A heterogeneous level-1 variance (variance predictor x) before the spatial fit: the spatial model
// holds the fitted record variances as known (sigma2 1), as tools/veq2/hetl1_combo_fixtures.R does
// after nlme's varExp fit; the deviance includes their log-determinant as the ordinary fit's did.
TEST(SpatCorr, HeterogeneousLevel1VarianceEntersTheSpatialFit) {
  auto ref = emtest::readref(kData + "hetl1x.ref");
  emtest::Csv d = emtest::readcsv(kData + "spat_lin.csv");
  FILE* out = std::tmpfile();
  emtest::setupmodel(d, Model{"y", {{"", true, {""}}, {"x", false, {""}}}, {}}, out, true);
  mia.l2extra.assign(static_cast<size_t>(mc.n1p) * 12, -99);
  flags.hetl1vars = {pqltest::addlevel1(d, "x")};
  flags.nhetl1vars = 1;
  flags.hetl1var = 1;
  flags.hetl1setup = 1;
  resethetl1();
  settings.fullml = 1;
  settings.macroit = 500;
  settings.microit = 5000;
  settings.stopmicro = 1.0e-10;
  settings.stopmacro = 1.0e-8;
  settings.numitpolicy = 0;
  settings.dospatial = 1;
  mdmflags.nspatvar = 4;
  l2.spatdata = neighbourtable();
  l2.spatlow = -1.0;
  l2.spathigh = 1.0;
  testing::internal::CaptureStdout();
  int code = veqtest::fatalcode([&] { estimate(); });
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(hetl1.alpha[i], ref["spatial_alpha"][i], 2e-4) << i;
  long from = std::ftell(out);
  settings.microit = 5000;
  if (code < 0) code = veqtest::fatalcode([&] { spatcorr2(); });
  std::string console = testing::internal::GetCapturedStdout();
  ASSERT_LT(code, 0) << console;
  std::string text = emtest::filetext(out).substr(static_cast<size_t>(from));
  veq::outfile = nullptr;
  std::fclose(out);
  EXPECT_NEAR(est.gamma[0], ref["spatial_gamma"][0], 1e-3);
  EXPECT_NEAR(est.gamma[1], ref["spatial_gamma"][1], 1e-3);
  EXPECT_NEAR(est.T[0], ref["spatial_tau"][0], 1e-3);
  EXPECT_NEAR(spatrho, ref["spatial_rho"][0], 1e-3);
  EXPECT_DOUBLE_EQ(est.sigma2, 1.0);
  size_t p = text.find(" Deviance                       = ");
  ASSERT_NE(p, std::string::npos) << text;
  EXPECT_NEAR(std::atof(text.c_str() + p + 34), -2.0 * ref["spatial_loglik"][0], 2e-2) << text;
  emtest::closeworkfiles();
}

TEST(SpatGolden, Type2InText) { veqtest::comparegolden(spatlisting(false, 2, false), "veq2/golden/spat_type2.txt"); }
TEST(SpatGolden, Type2InHtml) { veqtest::comparegolden(spatlisting(true, 2, false), "veq2/golden/spat_type2.html"); }
TEST(SpatGolden, Type1InText) { veqtest::comparegolden(spatlisting(false, 1, false), "veq2/golden/spat_type1.txt"); }
TEST(SpatGolden, ApologyForTwoRandomCoefficients) {
  veqtest::comparegolden(spatlisting(false, 2, true), "veq2/golden/spat_apology.txt");
}

}  // namespace
