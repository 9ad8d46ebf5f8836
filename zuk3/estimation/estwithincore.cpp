/*
 * Fits a mixed model from cross products, so the records themselves are not read again once
 * withinaddrow has summed them. withinsetup comes first to size and zero the statistics, then one
 * withinaddrow call per row; withiniteration can then run repeatedly on the unchanged WithinData.
 * An iteration eliminates rows, then columns, then the cluster effect, and solves for the effects
 * in the reverse order. Estimates are shared through est, which is read at the start of an
 * iteration and overwritten during it. WithinEStep carries the inverses to glswithin, so the fixed
 * effects rest on the variances that entered the iteration.
 */
#include "zuk3/estimation/estwithincore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/crossed/absorb.h"
#include "common/crossed/loglik.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/exitcodes.h"

namespace zuk3 {

namespace {

using Vec = std::vector<double>;

// C (m x n, ldc) += alpha op(A) op(B); op(A) m x k, op(B) k x n; ta/tb: the operand is stored
// transposed.
void gemm(bool ta, bool tb, int m, int n, int k, double alpha, const double* A, int lda, const double* B, int ldb,
          double* C, int ldc) {
  // C is added to and never cleared, so a caller that wants a plain product must zero C first.
  // With k = 1 and tb set the call adds the outer product of two vectors, which is how
  // withinaddrow builds its cross products.
  for (int j = 0; j < n; ++j)
    for (int l = 0; l < k; ++l) {
      const double b = alpha * (tb ? B[j + static_cast<size_t>(l) * ldb] : B[l + static_cast<size_t>(j) * ldb]);
      // A zero factor adds nothing for finite A, so the whole column update is skipped; designs
      // with many zeros gain from this.
      if (b == 0.0) continue;
      double* c = C + static_cast<size_t>(j) * ldc;
      if (ta)
        for (int i = 0; i < m; ++i) c[i] += A[l + static_cast<size_t>(i) * lda] * b;
      else
        for (int i = 0; i < m; ++i) c[i] += A[i + static_cast<size_t>(l) * lda] * b;
    }
}

// Result of one inversion. The log determinant is kept apart from the inverse because the
// log-likelihood needs the determinants of all the eliminated systems.
struct Inverse {
  int code = 0;         // 0 det > 0, 1 det = 0, 2 det < 0
  double logdet = 0.0;  // sum of ln p over the positive pivots
  bool negpivot = false;
};

Inverse invert(int n, const double* A, double* Ainv) {
  Inverse r;
  // An effect of dimension 0 counts as invertible with log determinant 0, so a level without
  // random effects passes through the same code and adds nothing.
  if (n == 0) return r;
  // The routine's results are read from work[1] and work[2] below, so three elements are needed
  // even for n = 1, where n(n+1)/2 is only 1.
  Vec work(static_cast<size_t>(std::max(3, n * (n + 1) / 2)));
  r.code = veq::syminvdet(n, A, Ainv, work.data(), n, n);
  r.logdet = work[1];
  r.negpivot = work[2] != 0.0;
  return r;
}

double dotv(int n, const double* a, const double* b) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// x' A y with A m x n (lda).
double quad(int m, int n, const double* x, const double* A, int lda, const double* y) {
  double s = 0.0;
  for (int j = 0; j < n; ++j) {
    double t = 0.0;
    for (int i = 0; i < m; ++i) t += x[i] * A[i + static_cast<size_t>(j) * lda];
    s += t * y[j];
  }
  return s;
}

double trace(int n, const double* A, const double* B) {  // tr(A B), both n x n
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) s += A[i + static_cast<size_t>(k) * n] * B[k + static_cast<size_t>(i) * n];
  return s;
}

void addouter(int n, double alpha, const double* a, double* A) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) A[i + static_cast<size_t>(j) * n] += alpha * a[i] * a[j];
}

void cantcontinue(const char* why) {
  // Falls back to stdout when no output file is open. fputs adds no line end, so the message must
  // bring its own.
  std::fputs(why, veq::outfile ? veq::outfile : stdout);
  veq::fatalexit(veq::kExitMessage);
}

}  // namespace

void withinsetup(WithinData& d, int p, int qr, int qc, int qs, const std::vector<int>& columns,
                 bool cumulative) {
  // Assigning a fresh object also drops rows, clusters and totals of an earlier use, so the same
  // WithinData can be set up again.
  d = WithinData{};
  d.cumulative = cumulative;
  d.p = p;
  d.qr = qr;
  d.qc = qc;
  d.qs = qs;
  d.xx.assign(static_cast<size_t>(p) * p, 0.0);
  d.xy.assign(static_cast<size_t>(p), 0.0);
  // Running start of each cluster's columns in the numbering over all clusters: columns {3, 2}
  // give firstcol 0 and 3, and C ends as 5. est.ColEffects and est.ColPostVar are indexed by this
  // numbering.
  long first = 0;
  for (int n : columns) {
    WithinCluster k;
    k.ncols = n;
    k.firstcol = first;
    first += n;
    const size_t M = static_cast<size_t>(n) * qc, P = static_cast<size_t>(p), S = static_cast<size_t>(qs);
    k.xx.assign(P * P, 0.0);
    k.xy.assign(P, 0.0);
    k.zszs.assign(S * S, 0.0);
    k.xzs.assign(P * S, 0.0);
    k.zsy.assign(S, 0.0);
    k.zcy.assign(M, 0.0);
    k.zczc.assign(M * M, 0.0);
    // Stored with the column effects as rows (M x p), the transpose of the layout of xzs;
    // glswithin has to turn it round before use.
    k.zcx.assign(M * P, 0.0);
    k.zczs.assign(M * S, 0.0);
    d.clusters.push_back(std::move(k));
  }
  d.C = first;
}

// Needs a prior withinsetup with the same dimensions. The cluster index and the column positions
// are used as subscripts without a check, so they must lie below the number of clusters and the
// cluster's ncols.
void withinaddrow(WithinData& d, int cluster, int nr, const int* colpos, const double* X, const double* Zr,
                  const double* Zc, const double* Zs, const double* y) {
  const int p = d.p, qr = d.qr, qc = d.qc, qs = d.qs;
  WithinCluster& k = d.clusters[static_cast<size_t>(cluster)];
  const int M = k.ncols * qc;
  WithinRow r;
  r.cluster = cluster;
  r.records = nr;
  r.zz.assign(static_cast<size_t>(qr) * qr, 0.0);
  r.xz.assign(static_cast<size_t>(p) * qr, 0.0);
  r.zs.assign(static_cast<size_t>(qr) * qs, 0.0);
  r.zy.assign(static_cast<size_t>(qr), 0.0);
  // What meets the column effect of record i: record i alone, or under the cumulative structure
  // records i..nr-1 (suffix sums of their x, y, zr and zs).
  const size_t n = static_cast<size_t>(nr);
  Vec sx, sy, szr, szs;
  if (d.cumulative) {
    // One extra row of zeros at index n lets the last record use the same recurrence as the
    // others.
    sx.assign((n + 1) * p, 0.0);
    sy.assign(n + 1, 0.0);
    szr.assign((n + 1) * qr, 0.0);
    szs.assign((n + 1) * qs, 0.0);
    // Runs from the last record to the first because each sum builds on the one after it. The test
    // before the decrement ends the loop correctly for an unsigned index, also when n is 0.
    for (size_t i = n; i-- > 0;) {
      for (int j = 0; j < p; ++j) sx[i * p + j] = sx[(i + 1) * p + j] + X[i * p + j];
      sy[i] = sy[i + 1] + y[i];
      for (int j = 0; j < qr; ++j) szr[i * qr + j] = szr[(i + 1) * qr + j] + Zr[i * qr + j];
      for (int j = 0; j < qs; ++j) szs[i * qs + j] = szs[(i + 1) * qs + j] + Zs[i * qs + j];
    }
  }
  for (int i = 0; i < nr; ++i) {
    const double* x = X + static_cast<size_t>(i) * p;
    const double* zr = Zr + static_cast<size_t>(i) * qr;
    const double* zc = Zc + static_cast<size_t>(i) * qc;
    const double* zs = Zs + static_cast<size_t>(i) * qs;
    const double yi = y[i];
    const int a = colpos[i];
    d.N += 1;
    d.yy += yi * yi;
    r.yy += yi * yi;
    // The terms without a column effect use the record's own values in both structures; only the
    // terms with zc below switch to the suffix sums.
    gemm(false, true, p, p, 1, 1.0, x, p, x, p, d.xx.data(), p);
    for (int j = 0; j < p; ++j) d.xy[static_cast<size_t>(j)] += x[j] * yi;
    gemm(false, true, p, p, 1, 1.0, x, p, x, p, k.xx.data(), p);
    for (int j = 0; j < p; ++j) k.xy[static_cast<size_t>(j)] += x[j] * yi;
    gemm(false, true, qs, qs, 1, 1.0, zs, qs, zs, qs, k.zszs.data(), qs);
    gemm(false, true, p, qs, 1, 1.0, x, p, zs, qs, k.xzs.data(), p);
    for (int j = 0; j < qs; ++j) k.zsy[static_cast<size_t>(j)] += zs[j] * yi;
    gemm(false, true, qr, qr, 1, 1.0, zr, qr, zr, qr, r.zz.data(), qr);
    gemm(false, true, p, qr, 1, 1.0, x, p, zr, qr, r.xz.data(), p);
    gemm(false, true, qr, qs, 1, 1.0, zr, qr, zs, qs, r.zs.data(), qr);
    for (int j = 0; j < qr; ++j) r.zy[static_cast<size_t>(j)] += zr[j] * yi;
    // The column terms: with the records that carry record i's column effect.
    const size_t ii = static_cast<size_t>(i);
    const double* cx = d.cumulative ? sx.data() + ii * p : x;
    const double cy = d.cumulative ? sy[ii] : yi;
    const double* czr = d.cumulative ? szr.data() + ii * qr : zr;
    const double* czs = d.cumulative ? szs.data() + ii * qs : zs;
    // Start of this column's block of qc entries among the M column effects of the cluster:
    // position 2 with qc = 3 gives 6.
    const size_t at = static_cast<size_t>(a) * qc;
    for (int u = 0; u < qc; ++u) k.zcy[at + u] += zc[u] * cy;
    gemm(false, true, qc, p, 1, 1.0, zc, qc, cx, p, k.zcx.data() + at, M);
    gemm(false, true, qc, qs, 1, 1.0, zc, qc, czs, qs, k.zczs.data() + at, M);
    // Zc'Zc: the effects of records i and j <= i meet on records i..nr-1.
    const double own = d.cumulative ? static_cast<double>(nr - i) : 1.0;
    // For nr = 3 under the cumulative structure, the effects of records 0, 1 and 2 enter 3, 2 and
    // 1 records, which are the weights used here.
    gemm(false, true, qc, qc, 1, own, zc, qc, zc, qc, k.zczc.data() + at + at * M, M);
    if (d.cumulative)
      for (int j = 0; j < i; ++j) {
        const double* zj = Zc + static_cast<size_t>(j) * qc;
        const size_t bt = static_cast<size_t>(colpos[j]) * qc;
        // Both the (j, i) block and its mirror image are added so that zczc stays symmetric. If
        // the two records share a column, both products fall into the same diagonal block, which
        // is the full cross term wanted there.
        gemm(false, true, qc, qc, 1, own, zj, qc, zc, qc, k.zczc.data() + bt + at * M, M);
        gemm(false, true, qc, qc, 1, own, zc, qc, zj, qc, k.zczc.data() + at + bt * M, M);
      }
    // A column met before in this row reuses its block, so positions 4, 2, 4 give cols {4, 2} and
    // the third record adds to block 0. Later loops over pairs of entries rely on the entries
    // being distinct.
    size_t e = std::find(r.cols.begin(), r.cols.end(), a) - r.cols.begin();
    if (e == r.cols.size()) {
      r.cols.push_back(a);
      // Growing at the end keeps the earlier blocks in place, and the new block starts at zero,
      // ready for the sum below.
      r.g.resize(r.g.size() + static_cast<size_t>(qr) * qc, 0.0);
    }
    gemm(false, true, qr, qc, 1, 1.0, czr, qr, zc, qc, r.g.data() + e * qr * qc, qr);
  }
  d.rows.push_back(std::move(r));
}

namespace {

// The row effects and their posterior blocks at gamma g, with their sums (bb, vr, X'Zr b, Zs'Zr b
// per cluster) and their terms of Q and S.
void withinrows(const WithinData& d, const WithinEStep& e, const std::vector<Vec>& T, const double* g, Vec& bb,
                Vec& vr, Vec& xzb, std::vector<Vec>& szb, double& Q, double& S) {
  // Reads est.ClusEffects and est.ColEffects, which must already hold this iteration's values. Q
  // and S are added to rather than set.
  const int p = d.p, qr = d.qr, qc = d.qc, qs = d.qs;
  const long R = static_cast<long>(d.rows.size()), K = static_cast<long>(d.clusters.size());
  const size_t QR = static_cast<size_t>(qr) * qr, GB = static_cast<size_t>(qr) * qc;
  Vec t(static_cast<size_t>(qr)), H;
  est.RowEffects.assign(static_cast<size_t>(R) * qr, 0.0);
  est.RowPostVar.assign(static_cast<size_t>(R) * QR, 0.0);
  bb.assign(QR, 0.0);
  vr.assign(QR, 0.0);
  xzb.assign(static_cast<size_t>(p), 0.0);
  szb.assign(static_cast<size_t>(K), Vec(static_cast<size_t>(qs), 0.0));
  for (long r = 0; r < R; ++r) {
    veq::checkinterrupt();
    const WithinRow& w = d.rows[static_cast<size_t>(r)];
    const WithinCluster& k = d.clusters[static_cast<size_t>(w.cluster)];
    const int M = k.ncols * qc;
    const double* u = est.ClusEffects.data() + static_cast<size_t>(w.cluster) * qs;
    const double* c = est.ColEffects.data() + static_cast<size_t>(k.firstcol) * qc;
    const Vec& Ci = e.cinv[r];
    // Back substitution for one row: from Zr'y take away what the fixed effects, the cluster
    // effect and the column effects explain, then multiply by Cr^-1 to get the row effect b.
    t = w.zy;
    gemm(true, false, qr, 1, p, -1.0, w.xz.data(), p, g, p, t.data(), qr);
    gemm(false, false, qr, 1, qs, -1.0, w.zs.data(), qr, u, qs, t.data(), qr);
    for (size_t a = 0; a < w.cols.size(); ++a)
      gemm(false, false, qr, 1, qc, -1.0, w.g.data() + a * GB, qr, c + static_cast<size_t>(w.cols[a]) * qc, qc, t.data(), qr);
    double* b = est.RowEffects.data() + static_cast<size_t>(r) * qr;
    gemm(false, false, qr, 1, qr, 1.0, Ci.data(), qr, t.data(), qr, b, qr);
    addouter(qr, 1.0, b, bb.data());
    const double bzy = dotv(qr, b, w.zy.data());
    Q -= bzy;
    double bgc = 0.0;
    for (size_t a = 0; a < w.cols.size(); ++a)
      bgc += quad(qr, qc, b, w.g.data() + a * GB, qr, c + static_cast<size_t>(w.cols[a]) * qc);
    // The row's own part of the residual sum of squares: its quadratic term, twice its product
    // with y, and twice its product with the column effects. Its products with the fixed and
    // cluster effects go through xzb and szb and are added by withiniteration.
    S += quad(qr, qr, b, w.zz.data(), qr, b) - 2.0 * bzy + 2.0 * bgc;
    gemm(false, false, p, 1, qr, 1.0, w.xz.data(), p, b, qr, xzb.data(), p);
    gemm(true, false, qs, 1, qr, 1.0, w.zs.data(), qr, b, qr, szb[w.cluster].data(), qs);
    // Vr = Cr^-1 + Hr C1^-1 Hr' + Wr' V22^-1 Wr, Hr = Cr^-1 (Zr'Zc)r, Wr = (Zr'Zs)' Cr^-1 - Bl' C1^-1 Hr'.
    const size_t nc = w.cols.size();
    H.assign(nc * GB, 0.0);
    for (size_t a = 0; a < nc; ++a)
      gemm(false, false, qr, qc, qr, 1.0, Ci.data(), qr, w.g.data() + a * GB, qr, H.data() + a * GB, qr);
    // Hr C1^-1 is dense over all M column effects even though Hr is nonzero only in the columns
    // this row touches, so only those rows of C1^-1 are read.
    Vec HC(static_cast<size_t>(qr) * M, 0.0);
    for (size_t a = 0; a < nc; ++a)
      gemm(false, false, qr, M, qc, 1.0, H.data() + a * GB, qr, e.c1inv[w.cluster].data() + static_cast<size_t>(w.cols[a]) * qc,
           M, HC.data(), qr);
    double* V = est.RowPostVar.data() + static_cast<size_t>(r) * QR;
    std::copy(Ci.begin(), Ci.end(), V);
    // Multiplying by Hr' again needs only the touched columns, since the other blocks of Hr are
    // zero.
    for (size_t b2 = 0; b2 < nc; ++b2)
      gemm(false, true, qr, qr, qc, 1.0, HC.data() + static_cast<size_t>(w.cols[b2]) * qc * qr, qr, H.data() + b2 * GB, qr,
           V, qr);
    Vec W(static_cast<size_t>(qs) * qr, 0.0);  // qs x qr
    gemm(true, false, qs, qr, qr, 1.0, w.zs.data(), qr, Ci.data(), qr, W.data(), qs);
    // T already holds C1^-1 Bl, so its transpose times Hr' gives the second part of Wr without
    // another product with C1^-1.
    for (size_t a = 0; a < nc; ++a)
      gemm(true, true, qs, qr, qc, -1.0, T[w.cluster].data() + static_cast<size_t>(w.cols[a]) * qc, M, H.data() + a * GB, qr,
           W.data(), qs);
    Vec VW(static_cast<size_t>(qs) * qr, 0.0);
    gemm(false, false, qs, qr, qs, 1.0, e.v22inv[w.cluster].data(), qs, W.data(), qs, VW.data(), qs);
    gemm(true, false, qr, qr, qs, 1.0, W.data(), qs, VW.data(), qs, V, qr);
    // The sum over rows feeds both the trace correction of S and the M-step for Tau. The blocks
    // lack the factor sigma2, as do those of the columns and clusters.
    for (size_t i = 0; i < QR; ++i) vr[i] += V[i];
  }

}

}  // namespace

void withiniteration(const WithinData& d, WithinEStep& e, bool fixsigma2, const int diag[3]) {
  const int p = d.p, qr = d.qr, qc = d.qc, qs = d.qs;
  const long R = static_cast<long>(d.rows.size()), K = static_cast<long>(d.clusters.size()), C = d.C;
  const double N = static_cast<double>(d.N);
  // Kept as a local copy so that the whole iteration, including the log-likelihood, uses the
  // entering value although est.Sigma2 is replaced at the end.
  const double s2 = est.Sigma2;
  const size_t QR = static_cast<size_t>(qr) * qr, QC = static_cast<size_t>(qc) * qc, QS = static_cast<size_t>(qs) * qs;
  const size_t GB = static_cast<size_t>(qr) * qc;
  const double dims = static_cast<double>(qr * R + qc * C + qs * K);
  // With r = y - X gamma and b all random effects, Q becomes r'r - r'Zb and S becomes the expected
  // squared residual, |r - Zb|^2 plus sigma2 tr(A^-1 Z'Z), where A = Z'Z + sigma2 D^-1 and D is
  // the covariance matrix of b. As tr(A^-1 Z'Z) = dims - tr(A^-1 sigma2 D^-1), S starts with
  // sigma2 dims and the trace is taken off later.
  double Q = d.yy, S = d.yy + s2 * dims;

  // Inverses of the covariance matrices.
  Vec Ti(QR), D1i(QC), D2i(QS);
  const Inverse it = invert(qr, est.Tau.data(), Ti.data());
  if (it.code != 0) veq::fatalexit(kExitNotInvertible, "Tau");
  const Inverse i1 = invert(qc, est.Delta1.data(), D1i.data());
  if (i1.code != 0) veq::fatalexit(kExitNotInvertible, "Delta1");
  const Inverse i2 = invert(qs, est.Delta2.data(), D2i.data());
  if (i2.code != 0) veq::fatalexit(kExitNotInvertible, "Delta2");
  // Each unit of a level has its own copy of the covariance matrix, so the log determinant is
  // counted once per row, column or cluster.
  const double dT = static_cast<double>(R) * it.logdet, dC = static_cast<double>(C) * i1.logdet,
               dS = static_cast<double>(K) * i2.logdet, dN = veq::crossed::sigma2term(N, dims, s2);
  // With the inverses multiplied by sigma2, the systems below are Z'Z + sigma2 D^-1 and the cross
  // products can be used without dividing by sigma2.
  Vec Tinv(Ti), D1inv(D1i), D2inv(D2i);
  for (double& v : Tinv) v *= s2;
  for (double& v : D1inv) v *= s2;
  for (double& v : D2inv) v *= s2;

  // The cluster systems before the rows are absorbed.
  std::vector<Vec> Sl(static_cast<size_t>(K)), Al(static_cast<size_t>(K));
  e.bl.assign(static_cast<size_t>(K), Vec());
  for (long l = 0; l < K; ++l) {
    const WithinCluster& k = d.clusters[static_cast<size_t>(l)];
    const int M = k.ncols * qc;
    Sl[l] = k.zszs;
    for (size_t i = 0; i < QS; ++i) Sl[l][i] += D2inv[i];
    Al[l] = k.zczc;
    // Column effects are independent of each other, so the prior term goes only into the diagonal
    // blocks: for qc = 2, column 1 changes rows and columns 2 and 3.
    for (int j = 0; j < k.ncols; ++j)
      for (int b = 0; b < qc; ++b)
        for (int a = 0; a < qc; ++a)
          Al[l][static_cast<size_t>(j * qc + a) + static_cast<size_t>(j * qc + b) * M] += D1inv[a + static_cast<size_t>(b) * qc];
    e.bl[l] = k.zczs;
  }

  // Absorption of the rows.
  double Lr = 0.0, Lc = 0.0, Ls = 0.0;
  e.cinv.assign(static_cast<size_t>(R), Vec());
  Vec Cr(QR), E(static_cast<size_t>(qr) * qs), H;
  for (long r = 0; r < R; ++r) {
    veq::checkinterrupt();
    const WithinRow& w = d.rows[static_cast<size_t>(r)];
    const WithinCluster& k = d.clusters[static_cast<size_t>(w.cluster)];
    const int M = k.ncols * qc;
    // Rows share no random row effect, so each one has a small system of its own and can be
    // eliminated independently of the others.
    for (size_t i = 0; i < QR; ++i) Cr[i] = w.zz[i] + Tinv[i];
    Vec& Ci = e.cinv[r];
    Ci.assign(QR, 0.0);
    const Inverse ic = invert(qr, Cr.data(), Ci.data());
    if (ic.code != 0) veq::fatalexit(kExitCovComp);
    Lr += ic.logdet;
    std::fill(E.begin(), E.end(), 0.0);
    gemm(false, false, qr, qs, qr, 1.0, Ci.data(), qr, w.zs.data(), qr, E.data(), qr);
    // Eliminating the row leaves the cluster system reduced by Zs'Zr Cr^-1 Zr'Zs; the column
    // system and the column-by-cluster block are reduced in the same way below.
    gemm(true, false, qs, qs, qr, -1.0, w.zs.data(), qr, E.data(), qr, Sl[w.cluster].data(), qs);
    const size_t nc = w.cols.size();
    H.assign(nc * GB, 0.0);
    for (size_t a = 0; a < nc; ++a)
      gemm(false, false, qr, qc, qr, 1.0, Ci.data(), qr, w.g.data() + a * GB, qr, H.data() + a * GB, qr);
    for (size_t a = 0; a < nc; ++a) {
      const size_t at = static_cast<size_t>(w.cols[a]) * qc;
      gemm(true, false, qc, qs, qr, -1.0, w.g.data() + a * GB, qr, E.data(), qr, e.bl[w.cluster].data() + at, M);
      // Elimination links every pair of columns the row touches: a row in columns 0 and 2 changes
      // blocks (0,0), (0,2), (2,0) and (2,2). This is why the column system of a cluster has to be
      // treated as dense.
      for (size_t b = 0; b < nc; ++b) {
        const size_t bt = static_cast<size_t>(w.cols[b]) * qc;
        gemm(true, false, qc, qc, qr, -1.0, w.g.data() + a * GB, qr, H.data() + b * GB, qr,
             Al[w.cluster].data() + at + bt * M, M);
      }
    }
  }

  // The column and cluster systems.
  e.c1inv.assign(static_cast<size_t>(K), Vec());
  e.v22inv.assign(static_cast<size_t>(K), Vec());
  std::vector<Vec> T(static_cast<size_t>(K)), P(static_cast<size_t>(K));
  for (long l = 0; l < K; ++l) {
    const int M = d.clusters[static_cast<size_t>(l)].ncols * qc;
    Vec& c1 = e.c1inv[l];
    c1.assign(static_cast<size_t>(M) * M, 0.0);
    const Inverse ia = invert(M, Al[l].data(), c1.data());
    if (ia.code == 1) cantcontinue("something needs to be fixed in the row model\n");
    if (ia.negpivot) std::printf("Hmm.  neglog on c1inv\n");
    Lc += ia.logdet;
    T[l].assign(static_cast<size_t>(M) * qs, 0.0);
    // T = C1^-1 Bl is used three times: to eliminate the columns from the cluster system, to solve
    // for the cluster effect and to form the posterior variances.
    gemm(false, false, M, qs, M, 1.0, c1.data(), M, e.bl[l].data(), M, T[l].data(), M);
    Vec V22(Sl[l]);
    gemm(true, false, qs, qs, M, -1.0, e.bl[l].data(), M, T[l].data(), M, V22.data(), qs);
    Vec& v22 = e.v22inv[l];
    v22.assign(QS, 0.0);
    const Inverse iv = invert(qs, V22.data(), v22.data());
    if (iv.code == 1) cantcontinue("something needs to be fixed in the column model\n");
    if (iv.negpivot) std::printf("Hmm.  neglog on v22\n");
    Ls += iv.logdet;
    Vec TV(static_cast<size_t>(M) * qs, 0.0);
    gemm(false, false, M, qs, qs, 1.0, T[l].data(), M, v22.data(), qs, TV.data(), M);
    // The column block of the joint inverse is C1^-1 + T V22^-1 T', the second term carrying the
    // uncertainty of the cluster effect. It is built in a copy because c1inv itself is still
    // needed without that term.
    P[l] = c1;
    gemm(false, true, M, M, qs, 1.0, TV.data(), M, T[l].data(), M, P[l].data(), M);
  }

  // Right-hand sides at gamma.
  const double* g = est.Gammas.data();
  std::vector<Vec> hc(static_cast<size_t>(K)), hs(static_cast<size_t>(K));
  for (long l = 0; l < K; ++l) {
    const WithinCluster& k = d.clusters[static_cast<size_t>(l)];
    const int M = k.ncols * qc;
    hc[l] = k.zcy;
    gemm(false, false, M, 1, p, -1.0, k.zcx.data(), M, g, p, hc[l].data(), M);
    hs[l] = k.zsy;
    gemm(true, false, qs, 1, p, -1.0, k.xzs.data(), p, g, p, hs[l].data(), qs);
  }
  Vec t(static_cast<size_t>(qr)), gr(static_cast<size_t>(qr));
  for (long r = 0; r < R; ++r) {
    const WithinRow& w = d.rows[static_cast<size_t>(r)];
    const int M = d.clusters[static_cast<size_t>(w.cluster)].ncols * qc;
    static_cast<void>(M);
    // The same elimination applied to the right-hand sides: the row's residual product, multiplied
    // by Cr^-1, is carried into the equations of its cluster and of the columns it touches.
    t = w.zy;
    gemm(true, false, qr, 1, p, -1.0, w.xz.data(), p, g, p, t.data(), qr);
    std::fill(gr.begin(), gr.end(), 0.0);
    gemm(false, false, qr, 1, qr, 1.0, e.cinv[r].data(), qr, t.data(), qr, gr.data(), qr);
    gemm(true, false, qs, 1, qr, -1.0, w.zs.data(), qr, gr.data(), qr, hs[w.cluster].data(), qs);
    for (size_t a = 0; a < w.cols.size(); ++a)
      gemm(true, false, qc, 1, qr, -1.0, w.g.data() + a * GB, qr, gr.data(), qr,
           hc[w.cluster].data() + static_cast<size_t>(w.cols[a]) * qc, qc);
  }

  // Cluster and column effects.
  est.ClusEffects.assign(static_cast<size_t>(K) * qs, 0.0);
  est.ColEffects.assign(static_cast<size_t>(C) * qc, 0.0);
  est.ClusPostVar.assign(static_cast<size_t>(K) * QS, 0.0);
  est.ColPostVar.assign(static_cast<size_t>(C) * QC, 0.0);
  Vec uu(QS, 0.0), vsum(QS, 0.0), cc(QC, 0.0), psum(QC, 0.0);
  e.hs.assign(static_cast<size_t>(K), Vec());
  // Saved with the rows absorbed but the cluster effect still in; e.hs is saved below with rows
  // and columns both absorbed.
  e.hc = hc;
  for (long l = 0; l < K; ++l) {
    const WithinCluster& k = d.clusters[static_cast<size_t>(l)];
    const int M = k.ncols * qc;
    // The cluster effect is solved first, with the columns eliminated by T'. The column effects
    // then follow from what remains after Bl u is taken off, so the order of these two steps
    // cannot be swapped.
    Vec red(hs[l]);
    gemm(true, false, qs, 1, M, -1.0, T[l].data(), M, hc[l].data(), M, red.data(), qs);
    e.hs[l] = red;
    double* u = est.ClusEffects.data() + static_cast<size_t>(l) * qs;
    gemm(false, false, qs, 1, qs, 1.0, e.v22inv[l].data(), qs, red.data(), qs, u, qs);
    Vec rc(hc[l]);
    gemm(false, false, M, 1, qs, -1.0, e.bl[l].data(), M, u, qs, rc.data(), M);
    double* c = est.ColEffects.data() + static_cast<size_t>(k.firstcol) * qc;
    gemm(false, false, M, 1, M, 1.0, e.c1inv[l].data(), M, rc.data(), M, c, M);
    addouter(qs, 1.0, u, uu.data());
    for (size_t i = 0; i < QS; ++i) vsum[i] += e.v22inv[l][i];
    std::copy(e.v22inv[l].begin(), e.v22inv[l].end(), est.ClusPostVar.begin() + static_cast<long>(l * QS));
    for (int j = 0; j < k.ncols; ++j) {
      addouter(qc, 1.0, c + static_cast<size_t>(j) * qc, cc.data());
      double* pv = est.ColPostVar.data() + static_cast<size_t>(k.firstcol + j) * QC;
      for (int b = 0; b < qc; ++b)
        for (int a = 0; a < qc; ++a) {
          // Only the diagonal block of column j is kept; covariances between columns are not
          // needed by the M-step or by the trace.
          const double v = P[l][static_cast<size_t>(j * qc + a) + static_cast<size_t>(j * qc + b) * M];
          pv[a + static_cast<size_t>(b) * qc] = v;
          psum[a + static_cast<size_t>(b) * qc] += v;
        }
    }
    // Products between fixed and random effects enter S twice, from the expanded square, but Q
    // once, since Q is linear in the random effects.
    const double gu = quad(p, qs, g, k.xzs.data(), p, u), gc = quad(M, p, c, k.zcx.data(), M, g);
    S += 2.0 * gu + 2.0 * gc;
    Q += gu + gc;
  }

  // Row effects and their posterior blocks.
  Vec bb, vr, xzb;
  std::vector<Vec> szb;
  // Has to follow the loop above, which sets the cluster and column effects, and precede the use
  // of xzb and szb below.
  withinrows(d, e, T, g, bb, vr, xzb, szb, Q, S);

  // The fixed part and the cluster and column terms of Q and S.
  const double gxxg = quad(p, p, g, d.xx.data(), p, g), gxy = dotv(p, g, d.xy.data()), gxzb = dotv(p, g, xzb.data());
  Q += gxxg - 2.0 * gxy + gxzb;
  S += gxxg - 2.0 * gxy + 2.0 * gxzb;
  for (long l = 0; l < K; ++l) {
    const WithinCluster& k = d.clusters[static_cast<size_t>(l)];
    const int M = k.ncols * qc;
    const double* u = est.ClusEffects.data() + static_cast<size_t>(l) * qs;
    const double* c = est.ColEffects.data() + static_cast<size_t>(k.firstcol) * qc;
    const double uzy = dotv(qs, u, k.zsy.data()), czy = dotv(M, c, k.zcy.data());
    Q -= uzy + czy;
    S += quad(qs, qs, u, k.zszs.data(), qs, u) - 2.0 * uzy + 2.0 * dotv(qs, u, szb[l].data());
    // Adds the column-by-cluster product and the columns' quadratic term. The row-by-column
    // product was already added in withinrows and must not be counted again.
    S += 2.0 * quad(M, qs, c, k.zczs.data(), M, u) + quad(M, M, c, k.zczc.data(), M, c) - 2.0 * czy;
  }
  // Completes the trace started with sigma2 dims. For one effect with Z'Z = 4 and scaled prior 1,
  // A = 5 and the posterior block is 0.2, so sigma2 (1 - 0.2) = 0.8 sigma2 remains, which equals
  // sigma2 times 4/5.
  S -= s2 * (trace(qr, Tinv.data(), vr.data()) + trace(qc, D1inv.data(), psum.data()) + trace(qs, D2inv.data(), vsum.data()));

  // M-step.
  veq::crossed::mstepcov(qr, bb.data(), vr.data(), s2, R, diag && diag[0], est.Tau.data());
  veq::crossed::mstepcov(qc, cc.data(), psum.data(), s2, C, diag && diag[1], est.Delta1.data());
  veq::crossed::mstepcov(qs, uu.data(), vsum.data(), s2, K, diag && diag[2], est.Delta2.data());

  if (!glswithin(d, e)) cantcontinue("V11(GLS) is not positive-definite!\n");
  // Uses the determinants, Q and sigma2 of the entering estimates, so the value belongs to the
  // parameters before this update and not to those now in est.
  est.LogLik = veq::crossed::crossedloglik(N, {dT, dN, dS, dC, Lr, Lc, Ls}, Q, s2);
  if (!fixsigma2) est.Sigma2 = S / N;
}

// Repeats the elimination of withiniteration with X and the raw y as right-hand sides, which
// leaves sigma2 X'V^-1 X in V11 and sigma2 X'V^-1 y in v. The factor cancels in Gammas, but
// GammaCov is stored without it and must be multiplied by sigma2 to give the covariance matrix.
int glswithin(const WithinData& d, const WithinEStep& e) {
  const int p = d.p, qr = d.qr, qc = d.qc, qs = d.qs;
  const size_t GB = static_cast<size_t>(qr) * qc, P = static_cast<size_t>(p);
  Vec V11(d.xx), v(d.xy);
  const size_t K = d.clusters.size();
  std::vector<Vec> xzs(K), zsy(K), xzc(K), zcy(K);
  for (size_t l = 0; l < K; ++l) {
    const WithinCluster& k = d.clusters[l];
    const int M = k.ncols * qc;
    xzs[l] = k.xzs;
    zsy[l] = k.zsy;
    // Turned into p x M so that the block of one column is contiguous and starts at at * P in the
    // row loop.
    xzc[l].assign(P * M, 0.0);
    for (int j = 0; j < p; ++j)
      for (int m = 0; m < M; ++m) xzc[l][j + static_cast<size_t>(m) * P] = k.zcx[m + static_cast<size_t>(j) * M];
    zcy[l] = k.zcy;
  }
  Vec Pr(static_cast<size_t>(qr) * p), gr(static_cast<size_t>(qr));
  for (size_t r = 0; r < d.rows.size(); ++r) {
    const WithinRow& w = d.rows[r];
    const Vec& Ci = e.cinv[r];
    // The work arrays are shared by all rows and gemm adds to them, so they are cleared for each
    // row.
    std::fill(Pr.begin(), Pr.end(), 0.0);
    gemm(false, true, qr, p, qr, 1.0, Ci.data(), qr, w.xz.data(), p, Pr.data(), qr);
    std::fill(gr.begin(), gr.end(), 0.0);
    gemm(false, false, qr, 1, qr, 1.0, Ci.data(), qr, w.zy.data(), qr, gr.data(), qr);
    gemm(false, false, p, p, qr, -1.0, w.xz.data(), p, Pr.data(), qr, V11.data(), p);
    gemm(false, false, p, 1, qr, -1.0, w.xz.data(), p, gr.data(), qr, v.data(), p);
    gemm(true, false, p, qs, qr, -1.0, Pr.data(), qr, w.zs.data(), qr, xzs[w.cluster].data(), p);
    gemm(true, false, qs, 1, qr, -1.0, w.zs.data(), qr, gr.data(), qr, zsy[w.cluster].data(), qs);
    for (size_t a = 0; a < w.cols.size(); ++a) {
      const size_t at = static_cast<size_t>(w.cols[a]) * qc;
      gemm(true, false, p, qc, qr, -1.0, Pr.data(), qr, w.g.data() + a * GB, qr, xzc[w.cluster].data() + at * P, p);
      gemm(true, false, qc, 1, qr, -1.0, w.g.data() + a * GB, qr, gr.data(), qr, zcy[w.cluster].data() + at, qc);
    }
  }
  for (size_t l = 0; l < K; ++l) {
    const int M = d.clusters[l].ncols * qc;
    const Vec& c1 = e.c1inv[l];
    // Formed again from c1inv and bl because the E-step structure does not keep this product.
    Vec T(static_cast<size_t>(M) * qs, 0.0);
    gemm(false, false, M, qs, M, 1.0, c1.data(), M, e.bl[l].data(), M, T.data(), M);
    // xzs and zsy must have the columns eliminated before they are used with V22^-1 below, since
    // V22 is the cluster system after that elimination.
    gemm(false, false, p, qs, M, -1.0, xzc[l].data(), p, T.data(), M, xzs[l].data(), p);
    gemm(true, false, qs, 1, M, -1.0, T.data(), M, zcy[l].data(), M, zsy[l].data(), qs);
    Vec XC(P * M, 0.0);
    gemm(false, false, p, M, M, 1.0, xzc[l].data(), p, c1.data(), M, XC.data(), p);
    gemm(false, true, p, p, M, -1.0, XC.data(), p, xzc[l].data(), p, V11.data(), p);
    gemm(false, false, p, 1, M, -1.0, XC.data(), p, zcy[l].data(), M, v.data(), p);
    Vec W(P * qs, 0.0);
    gemm(false, false, p, qs, qs, 1.0, xzs[l].data(), p, e.v22inv[l].data(), qs, W.data(), p);
    gemm(false, true, p, p, qs, -1.0, W.data(), p, xzs[l].data(), p, V11.data(), p);
    gemm(false, false, p, 1, qs, -1.0, W.data(), p, zsy[l].data(), qs, v.data(), p);
  }
  Vec inv(P * P, 0.0);
  bool bad = invert(p, V11.data(), inv.data()).code != 0;
  // A positive determinant alone does not rule out negative variances: diag(-1, -1) has
  // determinant 1 but is caught by its diagonal here.
  for (int j = 0; j < p && !bad; ++j)
    if (inv[static_cast<size_t>(j) * (P + 1)] < 0.0) bad = true;
  if (!bad && veq::badcorr(p, inv.data(), p)) bad = true;
  if (!bad && !veq::posdefcheck(p, inv.data(), nullptr, p)) bad = true;
  if (bad) return 0;
  // Written only after all the checks, so a return of 0 leaves the earlier Gammas and GammaCov as
  // they were.
  est.GammaCov = inv;
  est.Gammas.assign(P, 0.0);
  gemm(false, false, p, 1, p, 1.0, inv.data(), p, v.data(), p, est.Gammas.data(), p);
  return 1;
}

}  // namespace zuk3
