// The EM iteration of the design "(row by column) within clusters" on the statistics of a small
// data set, iterated to convergence, reaches lme4's full ML fit of the same model: fixed effects,
// variances, deviance, EB effects, the covariance of the fixed effects and the chi-squares of
// the variance components.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zuk3/estimation/estwithincore.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/tests/withinfit.h"

namespace {

using namespace zuk3;

// The statistics of the fixture's records (random intercepts of rows, columns and clusters).
WithinData statistics(const z3within::Fit& f) {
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
    std::vector<double> X, ones, y;
    for (; j < f.recs.size() && f.recs[j].r == f.recs[i].r; ++j) {
      const auto& d = f.recs[j];
      pos.push_back(static_cast<int>(d.c - colstart[static_cast<size_t>(d.k)]));
      const std::vector<double> x = z3within::Fit::xrow(d);
      X.insert(X.end(), x.begin(), x.end());
      ones.push_back(1.0);
      y.push_back(d.y);
    }
    withinaddrow(w, f.recs[i].k, static_cast<int>(j - i), pos.data(), X.data(), ones.data(), ones.data(), ones.data(),
                 y.data());
    i = j;
  }
  return w;
}

TEST(Zuk3Within, EmReachesTheMaximumLikelihoodFitOfLme4) {
  const z3within::Fit f = z3within::loadfit();
  const WithinData w = statistics(f);
  ASSERT_EQ(w.N, f.N);
  ASSERT_EQ(static_cast<int>(w.rows.size()), f.R);
  ASSERT_EQ(w.C, f.C);
  resetestimation();
  est.Gammas.assign(5, 0.0);
  est.Sigma2 = 1.0;
  est.Tau = {0.5};
  est.Delta1 = {0.5};
  est.Delta2 = {0.5};
  WithinEStep e;
  const int diag[3] = {0, 0, 0};
  double last = -1e300;
  int k = 0;
  for (; k < 20000; ++k) {
    withiniteration(w, e, false, diag);
    if (k > 0 && est.LogLik - last < 1e-15 * std::fabs(last)) break;
    last = est.LogLik;
  }
  ASSERT_LT(k, 20000);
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
}

}  // namespace
