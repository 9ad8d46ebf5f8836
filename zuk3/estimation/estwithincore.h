// The arithmetic of the design "(row by column) within clusters": the sufficient statistics of
// the data pass, one EM iteration (E-step by absorbing rows, then the columns of a cluster, then
// the cluster; M-step; log-likelihood; sigma2) and the GLS fixed effects. Rows and columns lie
// in clusters, so every system splits into independent dense cluster systems. Matrices dense,
// column-major; the estimates live in est.
#pragma once
#include <vector>

namespace zuk3 {

// One row: its cluster, its records and, per distinct column it touches (the column's position
// within the cluster), the block sum of zr zc' over its records in that column; Zr'Zr, X'Zr,
// Zr'Zs, Zr'y and y'y.
struct WithinRow {
  int cluster = 0;
  long records = 0;
  std::vector<int> cols;
  std::vector<double> g;   // qr x qc per entry of cols
  std::vector<double> zz;  // qr x qr
  std::vector<double> xz;  // p x qr
  std::vector<double> zs;  // qr x qs
  std::vector<double> zy;  // qr
  double yy = 0.0;
};

// One cluster of M = qc times its columns: X'X, X'y, Zs'Zs, X'Zs, Zs'y, and over its columns
// jointly Zc'y, Zc'Zc, Zc'X, Zc'Zs.
struct WithinCluster {
  int ncols = 0;
  long firstcol = 0;
  std::vector<double> xx, xy, zszs, xzs, zsy, zcy, zczc, zcx, zczs;
};

struct WithinData {
  int p = 0, qr = 0, qc = 0, qs = 0;
  // The cumulative Z-structure: the column effect of a record also enters every later record of
  // its row (with the earlier record's column design values).
  bool cumulative = false;
  long N = 0, C = 0;
  double yy = 0.0;
  std::vector<double> xx, xy;
  std::vector<WithinRow> rows;
  std::vector<WithinCluster> clusters;
};

// Empty statistics for clusters of the given numbers of columns (columns numbered cluster after
// cluster); cumulative: the cumulative Z-structure.
void withinsetup(WithinData& d, int p, int qr, int qc, int qs, const std::vector<int>& columns,
                 bool cumulative = false);
// Adds a row of nr records in cluster: per record its column's position in the cluster and its
// design rows (X p, Zr qr, Zc qc, Zs qs values per record, record after record) and outcome.
void withinaddrow(WithinData& d, int cluster, int nr, const int* colpos, const double* X, const double* Zr,
                  const double* Zc, const double* Zs, const double* y);

// What the last E-step leaves for the GLS step, the chi-squares and the residual files.
struct WithinEStep {
  std::vector<std::vector<double>> cinv;                // per row: Cr^-1
  std::vector<std::vector<double>> c1inv, v22inv, bl;  // per cluster: C1^-1, V22^-1, row-absorbed Zc'Zs
  std::vector<std::vector<double>> hs, hc;              // per cluster: reduced right-hand sides
};

// One EM iteration at est's Gammas, Sigma2, Tau, Delta1, Delta2: the EB effects and posterior
// variances into est, the new Tau, Delta1, Delta2 (diag[k] set: off-diagonal elements 0), the GLS
// Gammas and GammaCov, LogLik of the entering estimates, and sigma2 = S / N unless fixsigma2.
// Ends the run as the estimation does on a matrix that cannot be inverted.
void withiniteration(const WithinData& d, WithinEStep& e, bool fixsigma2, const int diag[3]);

// The GLS fixed effects with the matrices of the E-step e: 1 when Gammas and GammaCov were
// replaced, 0 when sigma2 X'V^-1 X was not acceptable (both then unchanged).
int glswithin(const WithinData& d, const WithinEStep& e);

// The sandwich covariance of the fixed effects of a weighted run (absolute units): GammaCov Meat
// GammaCov with Meat = sigma2^2 X'V^-1 Vw V^-1 X, Vw = sigma2 W + sum over rows of wr Zr Tau Zr'
// + sum over clusters of wl (Zc (I x Delta1) Zc' + Zs Delta2 Zs'): each variance component
// weighted by the weight of its level, the column effects by the weight of their cluster. d holds
// the statistics of the fit (designs scaled by the square roots of the level-1 weights and divided
// by those of the row and cluster weights), dw the same cross products with each record's terms
// multiplied once more by its level-1 weight; e the last E-step; Tau, Delta1, Delta2 and sigma2
// the final estimates.
std::vector<double> weightedcov(const WithinData& d, const WithinData& dw, const WithinEStep& e,
                                const std::vector<double>& rowweights, const std::vector<double>& clusweights);

// Chi-square tests of the variance components: per random effect the sum over units of the
// squared estimate of the unit's own coefficient over its sampling variance, each level with the
// levels above it absorbed, from the matrices of the last E-step and the final sigma2, Delta1,
// Delta2. A unit whose information matrix cannot be used is left out (and counted out); a level
// with no unit left has no tests (ok false).
struct WithinChisq {
  std::vector<double> row, col, clus;
  long rowunits = 0, colunits = 0, clusunits = 0;
  bool rowok = false, colok = false, clusok = false;
};
WithinChisq withinchisq(const WithinData& d, const WithinEStep& e);

// The three variance-components tables (rows, columns, clusters) with the chi-squares of c, or
// the line that they cannot be computed, and the note on units left out. rowcount, colcount,
// cluscount: the fixed effects tied to each random effect.
void reportwithinchisq(const WithinData& d, const WithinChisq& c, const int* rowcount, const int* colcount,
                       const int* cluscount);

}  // namespace zuk3
