/*
 * Computes a sandwich covariance matrix of the fixed effects for weighted data, with GammaCov on
 * both sides of a weighted middle matrix. weightedcov first has solvex find Theta from the
 * unweighted products in d and the inverses of the E-step, then builds the middle matrix from the
 * weighted products in dw. The variances and GammaCov come from est and must belong to the same
 * state of the fit as the E-step. Rows, clusters and the columns within them must have the same
 * order in d and dw, because both are walked with the same indices.
 */
#include <algorithm>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/run/interrupt.h"
#include "zuk3/estimation/estwithincore.h"
#include "zuk3/model/estimstate.h"

namespace zuk3 {

namespace {

using Vec = std::vector<double>;

// C (m x n, ldc) += alpha op(A) op(B), as in the EM iteration.
void gemm(bool ta, bool tb, int m, int n, int k, double alpha, const double* A, int lda, const double* B, int ldb,
          double* C, int ldc) {
  // C is added to and not cleared, so callers zero it first or build a running sum on purpose.
  // With k = 0 it stays as it was, which lets a level without random effects drop out.
  for (int j = 0; j < n; ++j)
    for (int l = 0; l < k; ++l) {
      const double b = alpha * (tb ? B[j + static_cast<size_t>(l) * ldb] : B[l + static_cast<size_t>(j) * ldb]);
      if (b == 0.0) continue;
      double* c = C + static_cast<size_t>(j) * ldc;
      if (ta)
        for (int i = 0; i < m; ++i) c[i] += A[l + static_cast<size_t>(i) * lda] * b;
      else
        for (int i = 0; i < m; ++i) c[i] += A[i + static_cast<size_t>(l) * lda] * b;
    }
}

// P + P' added to H (p x p).
void addsym(int p, const Vec& P, Vec& H) {
  // P and H must be different matrices, as P is read on both sides of the diagonal. For P with
  // rows (1 2) and (3 4) the diagonal of H gains 2 and 8, and both off-diagonal elements gain 5.
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < p; ++i)
      H[i + static_cast<size_t>(j) * p] += P[i + static_cast<size_t>(j) * p] + P[j + static_cast<size_t>(i) * p];
}

// The random effects of the columns of X under the E-step e: the solution of the mixed-model
// system (Z'Z + sigma2 G^-1) Theta = Z'X, per row (qr x p), per cluster's columns (M x p) and
// per cluster (qs x p).
struct Theta {
  std::vector<Vec> row, col, clus;
};

// Solves by block elimination. The rows are taken out of the column and cluster right-hand sides,
// then the columns out of the cluster ones; the solution then runs back from clusters to columns
// to rows. Each row belongs to one cluster, so clusters are solved separately.
Theta solvex(const WithinData& d, const WithinEStep& e) {
  const int p = d.p, qr = d.qr, qc = d.qc, qs = d.qs;
  const size_t GB = static_cast<size_t>(qr) * qc, K = d.clusters.size();
  Theta t;
  std::vector<Vec> hc(K), hs(K);
  for (size_t l = 0; l < K; ++l) {
    const WithinCluster& k = d.clusters[l];
    hc[l] = k.zcx;  // M x p
    const int M = k.ncols * qc;
    static_cast<void>(M);
    hs[l].assign(static_cast<size_t>(qs) * p, 0.0);
    // xzs holds X'Zs (p x qs), so it is transposed here into Zs'X.
    for (int j = 0; j < p; ++j)
      for (int s = 0; s < qs; ++s) hs[l][s + static_cast<size_t>(j) * qs] = k.xzs[j + static_cast<size_t>(s) * p];
  }
  Vec rz(static_cast<size_t>(qr) * p), gr(static_cast<size_t>(qr) * p);
  for (size_t r = 0; r < d.rows.size(); ++r) {
    const WithinRow& w = d.rows[r];
    const int M = d.clusters[static_cast<size_t>(w.cluster)].ncols * qc;
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < qr; ++i) rz[i + static_cast<size_t>(j) * qr] = w.xz[j + static_cast<size_t>(i) * p];
    std::fill(gr.begin(), gr.end(), 0.0);
    gemm(false, false, qr, p, qr, 1.0, e.cinv[r].data(), qr, rz.data(), qr, gr.data(), qr);
    // Subtracts Zs'Zr cinv Zr'X from the row's cluster; the loop below does the same for the
    // columns it meets. cols[a] is a position within the cluster: with qc = 2 and cols[a] = 3 the
    // block starts at row 6 of hc.
    gemm(true, false, qs, p, qr, -1.0, w.zs.data(), qr, gr.data(), qr, hs[static_cast<size_t>(w.cluster)].data(), qs);
    for (size_t a = 0; a < w.cols.size(); ++a)
      gemm(true, false, qc, p, qr, -1.0, w.g.data() + a * GB, qr, gr.data(), qr,
           hc[static_cast<size_t>(w.cluster)].data() + static_cast<size_t>(w.cols[a]) * qc, M);
  }
  t.col.assign(K, Vec());
  t.clus.assign(K, Vec());
  for (size_t l = 0; l < K; ++l) {
    const int M = d.clusters[l].ncols * qc;
    Vec T(static_cast<size_t>(M) * qs, 0.0);
    // T' hc below stands for bl' c1inv hc, which relies on c1inv being symmetric.
    gemm(false, false, M, qs, M, 1.0, e.c1inv[l].data(), M, e.bl[l].data(), M, T.data(), M);
    Vec red(hs[l]);
    gemm(true, false, qs, p, M, -1.0, T.data(), M, hc[l].data(), M, red.data(), qs);
    t.clus[l].assign(static_cast<size_t>(qs) * p, 0.0);
    gemm(false, false, qs, p, qs, 1.0, e.v22inv[l].data(), qs, red.data(), qs, t.clus[l].data(), qs);
    Vec rc(hc[l]);
    gemm(false, false, M, p, qs, -1.0, e.bl[l].data(), M, t.clus[l].data(), qs, rc.data(), M);
    t.col[l].assign(static_cast<size_t>(M) * p, 0.0);
    gemm(false, false, M, p, M, 1.0, e.c1inv[l].data(), M, rc.data(), M, t.col[l].data(), M);
  }
  t.row.assign(d.rows.size(), Vec());
  for (size_t r = 0; r < d.rows.size(); ++r) {
    const WithinRow& w = d.rows[r];
    const int M = d.clusters[static_cast<size_t>(w.cluster)].ncols * qc;
    // rz starts again from the full Zr'X, because gr of the first pass did not yet allow for the
    // column and cluster effects.
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < qr; ++i) rz[i + static_cast<size_t>(j) * qr] = w.xz[j + static_cast<size_t>(i) * p];
    gemm(false, false, qr, p, qs, -1.0, w.zs.data(), qr, t.clus[static_cast<size_t>(w.cluster)].data(), qs, rz.data(), qr);
    for (size_t a = 0; a < w.cols.size(); ++a)
      gemm(false, false, qr, p, qc, -1.0, w.g.data() + a * GB, qr,
           t.col[static_cast<size_t>(w.cluster)].data() + static_cast<size_t>(w.cols[a]) * qc, M, rz.data(), qr);
    t.row[r].assign(static_cast<size_t>(qr) * p, 0.0);
    gemm(false, false, qr, p, qr, 1.0, e.cinv[r].data(), qr, rz.data(), qr, t.row[r].data(), qr);
  }
  return t;
}

// Order 0 succeeds without touching Ainv, so an absent level needs no special case. The workspace
// holds at least 3 values: orders 1 and 2 get 3, order 3 gets 6.
bool inverse(int n, const double* A, double* Ainv) {
  if (n == 0) return true;
  Vec work(static_cast<size_t>(std::max(3, n * (n + 1) / 2)));
  return veq::syminvdet(n, A, Ainv, work.data(), n, n) == 0;
}

}  // namespace

// With V = ZGZ' + sigma2 I, X - Z Theta equals sigma2 V^-1 X, and Theta'G^-1 Theta equals X'V^-1
// ZGZ'V^-1 X. The middle matrix thus adds a level-1 part, sigma2 H, and a random-effects part, R.
// As a check, let all weights be 1 and GammaCov the inverse of sigma2 X'V^-1 X: the middle matrix
// is then sigma2^2 X'V^-1 X and the result sigma2 GammaCov, in absolute units.
std::vector<double> weightedcov(const WithinData& d, const WithinData& dw, const WithinEStep& e,
                                const std::vector<double>& rowweights, const std::vector<double>& clusweights) {
  const int p = d.p, qr = d.qr, qc = d.qc, qs = d.qs;
  const size_t P = static_cast<size_t>(p), GB = static_cast<size_t>(qr) * qc;
  const double s2 = est.Sigma2;
  const Theta t = solvex(d, e);
  Vec Ti(static_cast<size_t>(qr) * qr), D1i(static_cast<size_t>(qc) * qc), D2i(static_cast<size_t>(qs) * qs);
  inverse(qr, est.Tau.data(), Ti.data());
  inverse(qc, est.Delta1.data(), D1i.data());
  inverse(qs, est.Delta2.data(), D2i.data());

  // H = Xa' W Xa with Xa = X - Z Theta, from the weighted cross products:
  // X'WX - (Theta' Z'WX + its transpose) + Theta' Z'WZ Theta.
  Vec H(dw.xx), A(P * P), R(P * P, 0.0);
  auto sub = [&](const Vec& Pm) {  // H -= Pm + Pm'
    for (size_t i = 0; i < P * P; ++i) A[i] = -Pm[i];
    addsym(p, A, H);
  };
  // The random part of the meat: sigma2^2 (sum wr Theta_r' Tau^-1 Theta_r + sum wl (...)).
  for (size_t r = 0; r < d.rows.size(); ++r) {
    veq::checkinterrupt();
    const WithinRow& w = d.rows[r];
    const WithinRow& ww = dw.rows[r];
    const size_t l = static_cast<size_t>(w.cluster);
    const int M = d.clusters[l].ncols * qc;
    const Vec& th = t.row[r];
    const Vec& thc = t.col[l];
    const Vec& ths = t.clus[l];
    // Theta_r' Zr'WX.
    Vec Pm(P * P, 0.0);
    // xz is stored as X'WZr (p x qr), hence the second transpose.
    gemm(true, true, p, p, qr, 1.0, th.data(), qr, ww.xz.data(), p, Pm.data(), p);
    sub(Pm);
    // Theta_r' Zr'WZr Theta_r + (Theta_r' Zr'WZc Theta_c + Theta_r' Zr'WZs Theta_s + transposes).
    Vec Zt(static_cast<size_t>(qr) * p, 0.0);
    gemm(false, false, qr, p, qr, 1.0, ww.zz.data(), qr, th.data(), qr, Zt.data(), qr);
    // A level's product with itself is symmetric and goes straight into H. Products between two
    // levels pass through addsym, which supplies the transposed half; each pair of levels is
    // handled in just one of the two loops.
    gemm(true, false, p, p, qr, 1.0, th.data(), qr, Zt.data(), qr, H.data(), p);
    std::fill(Zt.begin(), Zt.end(), 0.0);
    for (size_t a = 0; a < ww.cols.size(); ++a)
      gemm(false, false, qr, p, qc, 1.0, ww.g.data() + a * GB, qr, thc.data() + static_cast<size_t>(ww.cols[a]) * qc, M,
           Zt.data(), qr);
    gemm(false, false, qr, p, qs, 1.0, ww.zs.data(), qr, ths.data(), qs, Zt.data(), qr);
    std::fill(Pm.begin(), Pm.end(), 0.0);
    gemm(true, false, p, p, qr, 1.0, th.data(), qr, Zt.data(), qr, Pm.data(), p);
    addsym(p, Pm, H);
    Vec Tt(static_cast<size_t>(qr) * p, 0.0);
    gemm(false, false, qr, p, qr, 1.0, Ti.data(), qr, th.data(), qr, Tt.data(), qr);
    gemm(true, false, p, p, qr, s2 * s2 * rowweights[r], th.data(), qr, Tt.data(), qr, R.data(), p);
  }
  for (size_t l = 0; l < d.clusters.size(); ++l) {
    const WithinCluster& kw = dw.clusters[l];
    const int M = kw.ncols * qc;
    const Vec& thc = t.col[l];
    const Vec& ths = t.clus[l];
    Vec Pm(P * P, 0.0);
    gemm(true, false, p, p, M, 1.0, thc.data(), M, kw.zcx.data(), M, Pm.data(), p);
    gemm(true, true, p, p, qs, 1.0, ths.data(), qs, kw.xzs.data(), p, Pm.data(), p);
    sub(Pm);
    Vec Ct(static_cast<size_t>(M) * p, 0.0);
    gemm(false, false, M, p, M, 1.0, kw.zczc.data(), M, thc.data(), M, Ct.data(), M);
    gemm(true, false, p, p, M, 1.0, thc.data(), M, Ct.data(), M, H.data(), p);
    Vec St(static_cast<size_t>(qs) * p, 0.0);
    gemm(false, false, qs, p, qs, 1.0, kw.zszs.data(), qs, ths.data(), qs, St.data(), qs);
    gemm(true, false, p, p, qs, 1.0, ths.data(), qs, St.data(), qs, H.data(), p);
    Vec Xt(static_cast<size_t>(M) * p, 0.0);
    gemm(false, false, M, p, qs, 1.0, kw.zczs.data(), M, ths.data(), qs, Xt.data(), M);
    std::fill(Pm.begin(), Pm.end(), 0.0);
    gemm(true, false, p, p, M, 1.0, thc.data(), M, Xt.data(), M, Pm.data(), p);
    addsym(p, Pm, H);
    // The cluster's weight applies to its column effects as well as to its own.
    const double wl = clusweights[l] * s2 * s2;
    for (int j = 0; j < kw.ncols; ++j) {
      // G^-1 is block diagonal with the same Delta1^-1 for each column, so the columns enter one
      // at a time. tj points into the M x p matrix, so its leading dimension stays M.
      const double* tj = thc.data() + static_cast<size_t>(j) * qc;
      Vec Dt(static_cast<size_t>(qc) * p, 0.0);
      gemm(false, false, qc, p, qc, 1.0, D1i.data(), qc, tj, M, Dt.data(), qc);
      gemm(true, false, p, p, qc, wl, tj, M, Dt.data(), qc, R.data(), p);
    }
    Vec Dt(static_cast<size_t>(qs) * p, 0.0);
    gemm(false, false, qs, p, qs, 1.0, D2i.data(), qs, ths.data(), qs, Dt.data(), qs);
    gemm(true, false, p, p, qs, wl, ths.data(), qs, Dt.data(), qs, R.data(), p);
  }
  Vec meat(P * P);
  // R already carries sigma2 squared, so only H is scaled here.
  for (size_t i = 0; i < P * P; ++i) meat[i] = s2 * H[i] + R[i];
  Vec tmp(P * P, 0.0), out(P * P, 0.0);
  gemm(false, false, p, p, p, 1.0, est.GammaCov.data(), p, meat.data(), p, tmp.data(), p);
  gemm(false, false, p, p, p, 1.0, tmp.data(), p, est.GammaCov.data(), p, out.data(), p);
  return out;
}

}  // namespace zuk3
