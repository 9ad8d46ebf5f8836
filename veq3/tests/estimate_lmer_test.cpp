// Linear three-level fits against lme4::lmer(REML = FALSE), lm(), sandwich::vcovCL and
// clubSandwich::vcovCR, and the inverse expected information computed from dense V_k
// (tools/veq3/veq3_lmer_fixtures.R).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/report/output.h"
#include "tests/support/testsupport.h"
#include "veq3/model/notation.h"
#include "veq3/model/estimstate.h"
#include "veq3/mdm/mdmfile.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/tests/veq3fixture.h"

namespace {

using namespace veq3;
using veq3test::Case;

double rel(double a, double b) { return std::fabs(a - b) / std::max(1.0, std::fabs(b)); }

struct Fit {
  std::map<std::string, std::vector<double>> ref;
  std::string listing;
};

Fit runcase(const Case& c, int fishertype, int inmemory = 0) {
  Fit f;
  f.ref = veq3test::readref(c.name);
  veq3test::setupcase(c);
  settings.fishertype = fishertype;
  cmdopts.inmemory = inmemory;
  f.listing = veq3test::runestimate();
  return f;
}

class LmerTest : public ::testing::TestWithParam<Case> {};

TEST_P(LmerTest, AgreesWithLmer) {
  const Case& c = GetParam();
  Fit f = runcase(c, 2);
  const auto& r = f.ref;
  const int F = terms.F;
  ASSERT_EQ(static_cast<size_t>(F), r.at("gamma").size());
  for (int g = 0; g < F; ++g) {
    const int rg = c.gammaorder[g];
    EXPECT_LT(rel(est.gammas[g], r.at("gamma")[rg]), 1e-4) << "gamma " << g;
    EXPECT_LT(rel(std::sqrt(est.gamcov[g + g * F] * est.sigma2), r.at("se")[rg]), 1e-4) << "se " << g;
    EXPECT_LT(rel(est.lsgammas[g], r.at("ls_gamma")[rg]), 1e-8) << "ls gamma " << g;
  }
  EXPECT_LT(rel(est.sigma2, r.at("sigma2")[0]), 1e-4);
  for (size_t i = 0; i < est.taupi.size(); ++i) EXPECT_LT(rel(est.taupi[i], r.at("taupi")[i]), 1e-4) << "taupi " << i;
  for (size_t i = 0; i < est.taubeta.size(); ++i)
    EXPECT_LT(rel(est.taubeta[i], r.at("taubeta")[i]), 1e-4) << "taubeta " << i;
  EXPECT_LT(rel(-2.0 * est.loglik, r.at("deviance")[0]), 1e-6);
  // Least squares: sigma2 = RSS/N and its likelihood.
  EXPECT_LT(rel(est.lssigma2, r.at("ls_sigma2")[0]), 1e-8);
  EXPECT_LT(rel(est.lsloglik, r.at("ls_loglik")[0]), 1e-6);
  // Robust covariances: least squares (HC0, level-3 clusters) and the ML fit (CR0).
  for (int a = 0; a < F; ++a)
    for (int b = 0; b < F; ++b) {
      const double ls = est.lsrobcov[a + b * F] * est.lssigma2;
      const double want = r.at("ls_robust")[c.gammaorder[a] + c.gammaorder[b] * F];
      EXPECT_NEAR(ls, want, 1e-8 * std::max(1.0, std::fabs(want))) << a << "," << b;
      const double fin = est.robcov[a + b * F] * est.sigma2;
      const double wfin = r.at("cr0")[c.gammaorder[a] + c.gammaorder[b] * F];
      EXPECT_NEAR(fin, wfin, 2e-4 * std::sqrt(std::fabs(r.at("cr0")[c.gammaorder[a] * (F + 1)] *
                                                        r.at("cr0")[c.gammaorder[b] * (F + 1)])))
          << a << "," << b;
    }
  // The inverse expected information at the estimates.
  const auto& ii = r.at("infoinv");
  const size_t R = static_cast<size_t>(std::lround(std::sqrt(static_cast<double>(ii.size()))));
  ASSERT_EQ(est.infoinv.size(), ii.size());
  for (size_t a = 0; a < R; ++a)
    for (size_t b = 0; b < R; ++b)
      EXPECT_NEAR(est.infoinv[a + b * R], ii[a + b * R],
                  2e-4 * std::sqrt(std::fabs(ii[a * (R + 1)] * ii[b * (R + 1)])))
          << a << "," << b;
}

// FISHERTYPE 1: the inverse of the summed outer products of the level-3 units' scores.
TEST_P(LmerTest, OuterProductInformation) {
  const Case& c = GetParam();
  Fit f = runcase(c, 1);
  const auto& ii = f.ref.at("opinv");
  const size_t R = static_cast<size_t>(std::lround(std::sqrt(static_cast<double>(ii.size()))));
  ASSERT_EQ(est.infoinv.size(), ii.size());
  for (size_t a = 0; a < R; ++a)
    for (size_t b = 0; b < R; ++b)
      EXPECT_NEAR(est.infoinv[a + b * R], ii[a + b * R],
                  1e-3 * std::sqrt(std::fabs(ii[a * (R + 1)] * ii[b * (R + 1)])))
          << a << "," << b;
}

INSTANTIATE_TEST_SUITE_P(Cases, LmerTest, ::testing::ValuesIn(veq3test::allcases()),
                         [](const auto& info) { return info.param.name; });

// Every Fisher-scoring variant and the in-memory option end at the same maximum.
TEST(LmerTest, FisherTypesReachTheSameMaximum) {
  const Case c = veq3test::allcases()[1];
  Fit f2 = runcase(c, 2);
  const std::vector<double> g2 = est.gammas, tp2 = est.taupi, tb2 = est.taubeta;
  const double s22 = est.sigma2;
  for (int type : {0, 1}) {
    runcase(c, type);
    for (size_t i = 0; i < g2.size(); ++i) EXPECT_LT(rel(est.gammas[i], g2[i]), 1e-6) << type;
    for (size_t i = 0; i < tp2.size(); ++i) EXPECT_LT(rel(est.taupi[i], tp2[i]), 1e-6) << type;
    for (size_t i = 0; i < tb2.size(); ++i) EXPECT_LT(rel(est.taubeta[i], tb2[i]), 1e-6) << type;
    EXPECT_LT(rel(est.sigma2, s22), 1e-6) << type;
  }
  Fit fi = runcase(c, 2, 1);
  EXPECT_EQ(fi.listing, f2.listing);
}

}  // namespace

// A level-3 variance of 0 and a small level-2 variance: EM creeps towards the maximum, and its
// likelihood settles at the demo's stopping value long before it gets there. The stop stands only
// once the steps that confirm it have reached lmer's maximum.
TEST(LmerTest, AStopNextToAZeroVarianceIsConfirmedAtTheMaximum) {
  const Case c{"v3_boundary", true, 0, {0, 1}, {0}, {{0, 1}, {0}, {0}}, {0, 1, 1}, {0, 3, 2, 1}};
  const auto r = veq3test::readref(c.name);
  veq3test::setupcase(c);
  settings.numit = 20000;
  settings.stopmicro = 1e-7;
  veq3test::runestimate();
  EXPECT_FALSE(pass.unconfirmed);
  EXPECT_NEAR(-2.0 * est.loglik, r.at("deviance")[0], 1e-5);
  EXPECT_LT(rel(est.taupi[0], r.at("taupi")[0]), 1e-3);
  EXPECT_LT(est.taubeta[0], 1e-6);
  EXPECT_LT(rel(est.sigma2, r.at("sigma2")[0]), 1e-5);
  for (int g = 0; g < terms.F; ++g) EXPECT_LT(rel(est.gammas[g], r.at("gamma")[c.gammaorder[g]]), 1e-5) << "gamma " << g;
}
