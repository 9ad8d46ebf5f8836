// One iteration of the engine from given starting values against the dense formulas with the
// outcome's covariance V = s2 I + Z G Z' formed explicitly: the GLS fixed effects and their
// covariance, and the log-likelihood at the starting values, for the independent and the
// cumulative Z-structure (the column and cluster effects of a record also entering the later
// records of its row).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "zuk3/tests/fitfixture.h"
#include "common/linalg/lapackcalls.h"

namespace {

using zuk3::est;

struct Dense {
  std::vector<double> gamma, cov;  // GLS estimate and (X'V^-1X)^-1
  double loglik = 0.0;             // at the starting fixed effects
};

// The dense GLS of layout m with starting values s2, tau (2 x 2: intercept, X over rows), d1, d2
// (intercepts over columns and clusters) and the fixed effects g0 (intercept, Z, W, V, X).
Dense densegls(const z3test::MdmLayout& m, bool cumulative, double s2, const std::vector<double>& tau, double d1,
               double d2, const std::vector<double>& g0) {
  struct Rec {
    int row, col, clus;
    std::vector<int> cols, clusters;  // the column and cluster effects the record carries
    double y;
    std::vector<double> x;
  };
  std::vector<Rec> recs;
  for (size_t r = 0; r < m.blocks.size(); ++r) {
    const auto& b = m.blocks[r];
    for (size_t k = 0; k < b.size(); ++k) {
      Rec e{static_cast<int>(r), b[k].col, b[k].clus, {}, {}, b[k].values[0], {}};
      for (size_t i = cumulative ? 0 : k; i <= k; ++i) {
        e.cols.push_back(b[i].col);
        e.clusters.push_back(b[i].clus);
      }
      e.x = {1.0, m.clusdata[static_cast<size_t>(b[k].clus)][0], m.rowdata[r][0], m.coldata[static_cast<size_t>(b[k].col)][0],
             b[k].values[1]};
      recs.push_back(e);
    }
  }
  const int N = static_cast<int>(recs.size()), p = 5;
  std::vector<double> V(static_cast<size_t>(N) * N, 0.0);
  for (int a = 0; a < N; ++a)
    for (int b = 0; b < N; ++b) {
      const Rec &ra = recs[static_cast<size_t>(a)], &rb = recs[static_cast<size_t>(b)];
      double v = a == b ? s2 : 0.0;
      if (ra.row == rb.row) {
        const double za[2] = {1.0, ra.x[4]}, zb[2] = {1.0, rb.x[4]};
        for (int i = 0; i < 2; ++i)
          for (int j = 0; j < 2; ++j) v += za[i] * tau[static_cast<size_t>(i + 2 * j)] * zb[j];
      }
      for (int c : ra.cols)
        for (int c2 : rb.cols) v += c == c2 ? d1 : 0.0;
      for (int k : ra.clusters)
        for (int k2 : rb.clusters) v += k == k2 ? d2 : 0.0;
      V[static_cast<size_t>(a + b * N)] = v;
    }
  int info = 0;
  dpotrf_("L", &N, V.data(), &N, &info);
  double logdet = 0.0;
  for (int i = 0; i < N; ++i) logdet += 2.0 * std::log(V[static_cast<size_t>(i + i * N)]);
  dpotri_("L", &N, V.data(), &N, &info);
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < j; ++i) V[static_cast<size_t>(i + j * N)] = V[static_cast<size_t>(j + i * N)];
  std::vector<double> XVX(p * p, 0.0), XVy(p, 0.0);
  double rVr = 0.0;
  for (int a = 0; a < N; ++a)
    for (int b = 0; b < N; ++b) {
      const double w = V[static_cast<size_t>(a + b * N)];
      const Rec &ra = recs[static_cast<size_t>(a)], &rb = recs[static_cast<size_t>(b)];
      for (int i = 0; i < p; ++i) {
        for (int j = 0; j < p; ++j) XVX[static_cast<size_t>(i + j * p)] += ra.x[static_cast<size_t>(i)] * w * rb.x[static_cast<size_t>(j)];
        XVy[static_cast<size_t>(i)] += ra.x[static_cast<size_t>(i)] * w * rb.y;
      }
      double ea = ra.y, eb = rb.y;
      for (int i = 0; i < p; ++i) {
        ea -= ra.x[static_cast<size_t>(i)] * g0[static_cast<size_t>(i)];
        eb -= rb.x[static_cast<size_t>(i)] * g0[static_cast<size_t>(i)];
      }
      rVr += ea * w * eb;
    }
  Dense d;
  d.cov = XVX;
  dpotrf_("L", &p, d.cov.data(), &p, &info);
  dpotri_("L", &p, d.cov.data(), &p, &info);
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < j; ++i) d.cov[static_cast<size_t>(i + j * p)] = d.cov[static_cast<size_t>(j + i * p)];
  d.gamma.assign(p, 0.0);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) d.gamma[static_cast<size_t>(i)] += d.cov[static_cast<size_t>(i + j * p)] * XVy[static_cast<size_t>(j)];
  d.loglik = -0.5 * (N * std::log(6.2831852) + logdet + rVr);
  return d;
}

TEST(FullGls, OneIterationEqualsTheDenseFormulas) {
  z3test::MdmLayout m = z3fit::layout("fit_a");
  m.blocks.resize(15);  // the first 15 rows
  m.rowids.resize(15);
  m.rowdata.resize(15);
  const std::vector<double> tau{0.9, 0.1, 0.1, 0.2}, g0{2.0, 0.1, 0.3, -0.4, 0.5};
  for (const bool cumulative : {false, true}) {
    const std::string cmd =
        "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=THETA+W+V+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+Z+RANDOMD\n"
        "ROWCOL:X=THETA+RANDOMB\nNUMIT:1,N\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\nSTARTVALS:z3gls.sv\n"
        "DEFLECTION:" + std::string(cumulative ? "CUMULATIVE" : "INDEPENDENT") + "\n";
    // The run writes its final estimates over the file: each run starts from a fresh one.
    std::ofstream("z3gls.sv") << "#SIGMA2\n1.3\n#TAU\n0.9\n0.1 0.2\n#DELTA1\n0.4\n#DELTA2\n0.3\n#GAMMA\n2.0\n0.1\n0.3\n-0.4\n0.5\n";
    const z3fit::FitRun r = z3fit::fit(m, cmd);
    ASSERT_EQ(r.code, -1) << r.console << r.listing;
    const Dense d = densegls(m, cumulative, 1.3, tau, 0.4, 0.3, g0);
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_NEAR(est.Gammas[i], d.gamma[i], 1e-9 * std::max(1.0, std::fabs(d.gamma[i]))) << cumulative << " " << i;
      for (size_t j = 0; j < 5; ++j)
        EXPECT_NEAR(1.3 * est.GammaCov[i + 5 * j], d.cov[i + 5 * j], 1e-9 * std::fabs(d.cov[i + 5 * i])) << cumulative;
    }
    EXPECT_NEAR(est.LogLik, d.loglik, 1e-9 * std::fabs(d.loglik)) << cumulative;
  }
  std::remove("z3gls.sv");
}

}  // namespace
