// The EM iteration of the design "(row by column) within clusters" on the statistics of a small
// data set, iterated to convergence, reaches lme4's full ML fit of the same model: fixed effects,
// variances, deviance, EB effects, the covariance of the fixed effects and the chi-squares of
// the variance components.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "zuk3/estimation/estwithincore.h"
#include "zuk3/estimation/startwithin.h"
#include "zuk3/model/runstate.h"
#include "common/linalg/matcheck.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/tests/withinfit.h"

namespace {

using namespace zuk3;

// The statistics of the fixture's records (random intercepts of rows, columns and clusters); with
// weights, each record's designs and outcome are scaled by s = sqrt(w1) (and its column and
// cluster designs divided by sqrt(wl), its row design by sqrt(wr)); extra multiplies the designs
// once more (sqrt(w1) again: the level-1 weighted cross products).
struct Weights {
  std::vector<double> w1, wr, wl;
};
WithinData statistics(const z3within::Fit& f, const Weights* wt = nullptr, bool extra = false) {
  std::vector<long> colstart(static_cast<size_t>(f.K), -1);
  std::vector<int> ncols(static_cast<size_t>(f.K), 0);
  for (const auto& d : f.recs) {
    long& s = colstart[static_cast<size_t>(d.k)];
    if (s < 0 || d.c < s) s = d.c;
  }
  for (const auto& d : f.recs)
    ncols[static_cast<size_t>(d.k)] = std::max(ncols[static_cast<size_t>(d.k)], static_cast<int>(d.c - colstart[static_cast<size_t>(d.k)]) + 1);
  WithinData w;
  withinsetup(w, 5, 1, 1, 1, ncols);
  for (size_t i = 0; i < f.recs.size();) {
    size_t j = i;
    std::vector<int> pos;
    std::vector<double> X, zr, zc, y;
    for (; j < f.recs.size() && f.recs[j].r == f.recs[i].r; ++j) {
      const auto& d = f.recs[j];
      pos.push_back(static_cast<int>(d.c - colstart[static_cast<size_t>(d.k)]));
      double sc = 1.0, r = 1.0, c = 1.0;
      if (wt) {
        sc = std::sqrt(wt->w1[j]) * (extra ? std::sqrt(wt->w1[j]) : 1.0);
        r = 1.0 / std::sqrt(wt->wr[static_cast<size_t>(d.r)]);
        c = 1.0 / std::sqrt(wt->wl[static_cast<size_t>(d.k)]);
      }
      for (double x : z3within::Fit::xrow(d)) X.push_back(sc * x);
      zr.push_back(sc * r);
      zc.push_back(sc * c);
      y.push_back(sc * d.y);
    }
    withinaddrow(w, f.recs[i].k, static_cast<int>(j - i), pos.data(), X.data(), zr.data(), zc.data(), zc.data(), y.data());
    i = j;
  }
  return w;
}

// Plain EM from a common start until the log-likelihood no longer rises; the number of iterations.
int converge(const WithinData& w, WithinEStep& e) {
  resetestimation();
  est.Gammas.assign(5, 0.0);
  est.Sigma2 = 1.0;
  est.Tau = {0.5};
  est.Delta1 = {0.5};
  est.Delta2 = {0.5};
  const int diag[3] = {0, 0, 0};
  double last = -1e300;
  int k = 0;
  for (; k < 20000; ++k) {
    withiniteration(w, e, false, diag);
    if (k > 0 && est.LogLik - last < 1e-15 * std::fabs(last)) break;
    last = est.LogLik;
  }
  return k;
}

TEST(Zuk3Within, EmReachesTheMaximumLikelihoodFitOfLme4) {
  const z3within::Fit f = z3within::loadfit();
  const WithinData w = statistics(f);
  ASSERT_EQ(w.N, f.N);
  ASSERT_EQ(static_cast<int>(w.rows.size()), f.R);
  ASSERT_EQ(w.C, f.C);
  WithinEStep e;
  ASSERT_LT(converge(w, e), 20000);
  EXPECT_NEAR(-2.0 * est.LogLik, f.deviance, 1e-7 * f.deviance);
  for (int j = 0; j < 5; ++j) EXPECT_NEAR(est.Gammas[static_cast<size_t>(j)], f.gamma[static_cast<size_t>(j)], 1e-5) << j;
  EXPECT_NEAR(est.Sigma2, f.sigma2, 1e-5 * f.sigma2);
  EXPECT_NEAR(est.Tau[0], f.tau, 1e-5 * f.tau);
  EXPECT_NEAR(est.Delta1[0], f.delta1, 1e-5 * f.delta1);
  EXPECT_NEAR(est.Delta2[0], f.delta2, 1e-5 * f.delta2);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      EXPECT_NEAR(est.Sigma2 * est.GammaCov[static_cast<size_t>(i + 5 * j)], f.vcov[static_cast<size_t>(i * 5 + j)],
                  1e-5 * std::sqrt(f.vcov[static_cast<size_t>(i * 6)] * f.vcov[static_cast<size_t>(j * 6)]));
  for (int r = 0; r < f.R; ++r) EXPECT_NEAR(est.RowEffects[static_cast<size_t>(r)], f.rowef[static_cast<size_t>(r)], 1e-4);
  for (int c = 0; c < f.C; ++c) EXPECT_NEAR(est.ColEffects[static_cast<size_t>(c)], f.colef[static_cast<size_t>(c)], 1e-4);
  for (int l = 0; l < f.K; ++l) EXPECT_NEAR(est.ClusEffects[static_cast<size_t>(l)], f.clusef[static_cast<size_t>(l)], 1e-4);

  // The chi-squares of the variance components from the last E-step, every unit usable.
  const WithinChisq c = withinchisq(w, e);
  ASSERT_TRUE(c.rowok && c.colok && c.clusok);
  EXPECT_EQ(c.rowunits, f.R);
  EXPECT_EQ(c.colunits, f.C);
  EXPECT_EQ(c.clusunits, f.K);
  EXPECT_NEAR(c.row[0], f.chisq[0], 1e-4 * f.chisq[0]);
  EXPECT_NEAR(c.col[0], f.chisq[1], 1e-4 * f.chisq[1]);
  EXPECT_NEAR(c.clus[0], f.chisq[2], 1e-4 * f.chisq[2]);

  // Weights all 1: the weighted covariance is the model-based one.
  const std::vector<double> ones(static_cast<size_t>(f.R), 1.0), onesk(static_cast<size_t>(f.K), 1.0);
  const std::vector<double> wc = weightedcov(w, w, e, ones, onesk);
  for (size_t i = 0; i < wc.size(); ++i) EXPECT_NEAR(wc[i], est.Sigma2 * est.GammaCov[i], 1e-7) << i;
}

TEST(Zuk3Within, WeightedCovarianceEqualsItsClosedForm) {
  const z3within::Fit f = z3within::loadfit();
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/zuk3/within_weighted.txt");
  ASSERT_TRUE(in);
  Weights wt;
  std::vector<double> gamma(5), wcov(25);
  double sigma2 = 0, tau = 0, delta1 = 0, delta2 = 0, deviance = 0;
  std::string word;
  auto list = [&](std::vector<double>& v, size_t n) {
    v.assign(n, 0.0);
    for (double& x : v) in >> x;
  };
  while (in >> word) {
    if (word == "w1") list(wt.w1, static_cast<size_t>(f.N));
    else if (word == "wr") list(wt.wr, static_cast<size_t>(f.R));
    else if (word == "wl") list(wt.wl, static_cast<size_t>(f.K));
    else if (word == "gamma") list(gamma, 5);
    else if (word == "wcov") list(wcov, 25);
    else if (word == "sigma2") in >> sigma2;
    else if (word == "tau") in >> tau;
    else if (word == "delta1") in >> delta1;
    else if (word == "delta2") in >> delta2;
    else if (word == "deviance") in >> deviance;
  }
  const WithinData w = statistics(f, &wt), ww = statistics(f, &wt, true);
  WithinEStep e;
  ASSERT_LT(converge(w, e), 20000);
  EXPECT_NEAR(-2.0 * est.LogLik, deviance, 1e-7 * deviance);
  for (int j = 0; j < 5; ++j) EXPECT_NEAR(est.Gammas[static_cast<size_t>(j)], gamma[static_cast<size_t>(j)], 1e-5) << j;
  EXPECT_NEAR(est.Sigma2, sigma2, 1e-5 * sigma2);
  EXPECT_NEAR(est.Tau[0], tau, 1e-5 * tau);
  EXPECT_NEAR(est.Delta1[0], delta1, 1e-5 * delta1);
  EXPECT_NEAR(est.Delta2[0], delta2, 1e-5 * delta2);
  const std::vector<double> got = weightedcov(w, ww, e, wt.wr, wt.wl);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      EXPECT_NEAR(got[static_cast<size_t>(i + 5 * j)], wcov[static_cast<size_t>(i * 5 + j)],
                  1e-5 * std::sqrt(wcov[static_cast<size_t>(i * 6)] * wcov[static_cast<size_t>(j * 6)]))
          << i << "," << j;
}

TEST(Zuk3Within, StartingValuesByTheMethodOfMoments) {
  const z3within::Fit f = z3within::loadfit();
  const WithinData w = statistics(f);
  resetestimation();
  zuk3::options = zuk3::RunOptions{};
  // Least-squares fixed effects to start from.
  std::vector<double> inv(25);
  ASSERT_TRUE(veq::invsym(5, w.xx.data(), inv.data(), nullptr));
  est.Gammas.assign(5, 0.0);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) est.Gammas[static_cast<size_t>(i)] += inv[static_cast<size_t>(i + 5 * j)] * w.xy[static_cast<size_t>(j)];
  std::FILE* fp = std::tmpfile();
  veq::outfile = fp;
  testing::internal::CaptureStdout();
  startvalswithin(w, 0.5);
  testing::internal::GetCapturedStdout();
  veq::outfile = nullptr;
  std::fclose(fp);
  EXPECT_NEAR(est.Sigma2, f.start[0], 1e-9 * f.start[0]);
  EXPECT_NEAR(est.Tau[0], f.start[1], 1e-9 * f.start[1]);
  EXPECT_NEAR(est.Delta1[0], f.start[2], 1e-9 * f.start[2]);
  EXPECT_NEAR(est.Delta2[0], f.start[3], 1e-9 * f.start[3]);
}

}  // namespace
