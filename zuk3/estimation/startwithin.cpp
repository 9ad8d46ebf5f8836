// Starting values of the engine of the design "(row by column) within clusters": least-squares
// estimates unit by unit (rows, then per cluster the cluster and jointly its columns), the
// residual sum of squares for Sigma2, and each covariance matrix as the average outer product of
// its unit estimates less Sigma2 times the average inverse of the units' cross-products.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "zuk3/estimation/fullfit.h"
#include "zuk3/estimation/startshared.h"
#include "zuk3/estimation/startwithin.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/exitcodes.h"
#include "zuk3/model/notation.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

namespace {

using Vec = std::vector<double>;

// The largest condition number of a unit's cross-product that still gives it an estimate.
constexpr double kUnitCond = 1e7;

// M (q x q) gives its unit an estimate: no negative variance, no correlation of 1 or more,
// positive definite (with a condition number of at most kUnitCond when limited) and invertible.
bool acceptedunit(int q, const double* M, double* inv, bool limited) {
  // The cheap tests come first, so the inverse is attempted only on a matrix that has passed the
  // others. A caller may use inv only after a true result.
  for (int i = 0; i < q; ++i)
    if (M[i + static_cast<size_t>(i) * q] < 0.0) return false;
  if (veq::badcorr(q, M, q)) return false;
  // The huge initial value makes a limited check fail if posdefcheck reports success without
  // setting a condition number.
  double cond = 1e36;
  if (!veq::posdefcheck(q, M, &cond, q) || (limited && kUnitCond < cond)) return false;
  Vec work(static_cast<size_t>(std::max(3, q * (q + 1) / 2)));
  return veq::syminvdet(q, M, inv, work.data(), q, q) == 0;
}

// Adds alpha times A x to y instead of overwriting it, so callers either zero y first or load it
// with the vector to be reduced. A is stored by columns with leading dimension lda.
void mulv(int m, int n, const double* A, int lda, const double* x, double* y, double alpha) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) y[i] += alpha * A[i + static_cast<size_t>(j) * lda] * x[j];
}

// Computes x'Ay for an m by n matrix, which lets the same routine serve both the quadratic forms
// and the cross terms of the residual sum of squares.
double quad(int m, int n, const double* x, const double* A, int lda, const double* y) {
  double s = 0.0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) s += x[i] * A[i + static_cast<size_t>(j) * lda] * y[j];
  return s;
}

double dotv(int n, const double* a, const double* b) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

void addouter(int n, const double* a, Vec& A) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) A[i + static_cast<size_t>(j) * n] += a[i] * a[j];
}

}  // namespace

// Needs est.Gammas to hold the fixed effects already, since each unit is fitted to what they
// leave. The order is binding: row estimates reduce the column vectors, cluster estimates reduce
// them further, and Sigma2 must be known before a covariance matrix can be corrected for sampling
// error.
void startvalswithin(const WithinData& d, double ybar) {
  const int p = d.p, qr = d.qr, qc = d.qc, qs = d.qs;
  const size_t K = d.clusters.size(), GB = static_cast<size_t>(qr) * qc;
  const double* g = est.Gammas.data();
  // For each kind of unit, the S matrix sums the outer products of the estimates and the A matrix
  // sums the inverses of the accepted cross-products. XZb gathers X'Zb over the rows for the cross
  // term with the fixed effects.
  Vec Sb(static_cast<size_t>(qr) * qr, 0.0), Ab(Sb), Sc(static_cast<size_t>(qc) * qc, 0.0), Ac(Sc);
  Vec Sd(static_cast<size_t>(qs) * qs, 0.0), Ad(Sd), XZb(static_cast<size_t>(p), 0.0);
  // The counts start at the full data and drop with each rejected unit, because they are the
  // divisors of the averages below.
  long Nused = d.N, Rused = static_cast<long>(d.rows.size()), Kused = static_cast<long>(K), Cused = d.C;
  // SS starts at y'y. The squares and cross terms of the expanded residual sum of squares are
  // added as the estimates become available, so no second pass over the records is needed.
  double SS = d.yy;
  // Working column vectors: Zc'y - Zc'X gamma, less the row estimates below.
  std::vector<Vec> work(K), es(K), SZb(K, Vec(static_cast<size_t>(qs), 0.0));
  for (size_t l = 0; l < K; ++l) {
    const WithinCluster& k = d.clusters[l];
    const int M = k.ncols * qc;
    work[l] = k.zcy;
    mulv(M, p, k.zcx.data(), M, g, work[l].data(), -1.0);
    es[l] = k.zsy;
    for (int s = 0; s < qs; ++s) es[l][static_cast<size_t>(s)] -= dotv(p, k.xzs.data() + static_cast<size_t>(s) * p, g);
  }
  // Rows.
  std::vector<Vec> b(d.rows.size());
  Vec inv(static_cast<size_t>(qr) * qr), r(static_cast<size_t>(qr));
  for (size_t j = 0; j < d.rows.size(); ++j) {
    if ((j & 1023) == 0) veq::checkinterrupt();
    const WithinRow& w = d.rows[j];
    // A rejected row leaves b[j] empty, which the later residual loop uses as its mark to skip the
    // row. Its records also leave the count behind the degrees of freedom.
    if (!acceptedunit(qr, w.zz.data(), inv.data(), true)) {
      Rused -= 1;
      Nused -= w.records;
      continue;
    }
    r = w.zy;
    // Column a of xz holds the p products of the predictors with row effect a, so r becomes Z'y -
    // Z'X gamma, and the inverse times r is the row's least-squares estimate.
    for (int a = 0; a < qr; ++a) r[static_cast<size_t>(a)] -= dotv(p, w.xz.data() + static_cast<size_t>(a) * p, g);
    b[j].assign(static_cast<size_t>(qr), 0.0);
    mulv(qr, qr, inv.data(), qr, r.data(), b[j].data(), 1.0);
    const double* bj = b[j].data();
    for (size_t m = 0; m < inv.size(); ++m) Ab[m] += inv[m];
    addouter(qr, bj, Sb);
    // Adds b'Z'Zb - 2b'Z'y for this row. The cross terms with the fixed effects, clusters and
    // columns wait until those sums or estimates are complete.
    SS += quad(qr, qr, bj, w.zz.data(), qr, bj) - 2.0 * dotv(qr, bj, w.zy.data());
    mulv(p, qr, w.xz.data(), p, bj, XZb.data(), 1.0);
    for (int s = 0; s < qs; ++s) SZb[static_cast<size_t>(w.cluster)][static_cast<size_t>(s)] += dotv(qr, w.zs.data() + static_cast<size_t>(s) * qr, bj);
    for (size_t a = 0; a < w.cols.size(); ++a) {
      // Block a of g has qr rows and qc columns and links this row to column cols[a] of its
      // cluster. Subtracting its product with the row estimate leaves the column fit only what the
      // row does not explain.
      double* wc = work[static_cast<size_t>(w.cluster)].data() + static_cast<size_t>(w.cols[a]) * qc;
      for (int u = 0; u < qc; ++u) wc[u] -= dotv(qr, w.g.data() + a * GB + static_cast<size_t>(u) * qr, bj);
    }
  }
  SS += -2.0 * dotv(p, g, d.xy.data()) + 2.0 * dotv(p, g, XZb.data()) + quad(p, p, g, d.xx.data(), p, g);
  // Clusters: the cluster's own estimate, then its columns jointly on what it leaves.
  std::vector<Vec> dl(K, Vec(static_cast<size_t>(qs), 0.0));
  Vec si(static_cast<size_t>(qs) * qs);
  for (size_t l = 0; l < K; ++l) {
    const WithinCluster& k = d.clusters[l];
    const int M = k.ncols * qc;
    // The cluster estimate uses es, from which only the fixed effects have been taken. A rejected
    // cluster keeps a zero vector in dl, so the subtraction below and its terms in SS change
    // nothing.
    if (acceptedunit(qs, k.zszs.data(), si.data(), true)) {
      mulv(qs, qs, si.data(), qs, es[l].data(), dl[l].data(), 1.0);
      for (size_t m = 0; m < si.size(); ++m) Ad[m] += si[m];
      addouter(qs, dl[l].data(), Sd);
    } else {
      Kused -= 1;
    }
    mulv(M, qs, k.zczs.data(), M, dl[l].data(), work[l].data(), -1.0);
    Vec ci(static_cast<size_t>(M) * M);
    // The columns of a cluster are solved together because their cross-product can have nonzero
    // blocks between columns. This matrix has order ncols times qc and is accepted without the
    // condition-number limit. A cluster without columns takes the other branch.
    if (M > 0 && acceptedunit(M, k.zczc.data(), ci.data(), false)) {
      Vec c(static_cast<size_t>(M), 0.0);
      mulv(M, M, ci.data(), M, work[l].data(), c.data(), 1.0);
      // From here work[l] holds the column estimates instead of the right-hand side, and the
      // residual loops below read it as such.
      work[l] = c;
      for (int j = 0; j < k.ncols; ++j) {
        // Only the diagonal block of the joint inverse that belongs to column j is added. With qc
        // = 2 and j = 1, these are its rows and columns 2 and 3.
        for (int bq = 0; bq < qc; ++bq)
          for (int a = 0; a < qc; ++a)
            Ac[a + static_cast<size_t>(bq) * qc] += ci[static_cast<size_t>(j * qc + a) + static_cast<size_t>(j * qc + bq) * M];
        addouter(qc, c.data() + static_cast<size_t>(j) * qc, Sc);
      }
    } else {
      Cused -= k.ncols;
      // Zeroing matters because work[l] still holds a right-hand side, which the sums below would
      // otherwise take for estimates.
      std::fill(work[l].begin(), work[l].end(), 0.0);
    }
  }
  if (K == 0) {
    listedfail("\nThere is a fatal problem with your input data given the random effects\n at the cluster level.");
  }
  // The rest of the residual sum of squares.
  for (size_t l = 0; l < K; ++l) {
    const WithinCluster& k = d.clusters[l];
    const int M = k.ncols * qc;
    const double* c = work[l].data();
    const double* u = dl[l].data();
    // Adds the column estimates' own square and their cross terms with the cluster estimate, the
    // fixed effects and the outcome. Their cross term with the rows follows in the next loop.
    SS += 2.0 * quad(M, qs, c, k.zczs.data(), M, u) + 2.0 * quad(M, p, c, k.zcx.data(), M, g) +
          quad(M, M, c, k.zczc.data(), M, c) - 2.0 * dotv(M, c, k.zcy.data());
  }
  for (size_t j = 0; j < d.rows.size(); ++j) {
    if (b[j].empty()) continue;
    const WithinRow& w = d.rows[j];
    for (size_t a = 0; a < w.cols.size(); ++a)
      SS += 2.0 * quad(qr, qc, b[j].data(), w.g.data() + a * GB, qr,
                       work[static_cast<size_t>(w.cluster)].data() + static_cast<size_t>(w.cols[a]) * qc);
  }
  for (size_t l = 0; l < K; ++l) {
    const WithinCluster& k = d.clusters[l];
    const double* u = dl[l].data();
    SS += 2.0 * quad(p, qs, g, k.xzs.data(), p, u) + quad(qs, qs, u, k.zszs.data(), qs, u) -
          2.0 * dotv(qs, u, k.zsy.data()) + 2.0 * dotv(qs, u, SZb[l].data());
  }
  // Sigma2(0).
  double s2 = 0.0;
  if (options.fixsigma2 != 0.0) {
    s2 = options.fixsigma2;
  } else {
    if (Rused < 1 || Nused < 1) veq::fatalexit(kExitNoSigma2Df);
    // Each used row costs qr degrees of freedom and each column qc. With 500 records, 40 rows, 30
    // columns and one effect each, 430 remain.
    const long df = Nused - qr * Rused - qc * d.C;
    if (df < 1) veq::fatalexit(kExitNoSigma2Df);
    s2 = SS / static_cast<double>(df);
    // The negated comparison also catches a value that is not a number.
    if (!(s2 > 1e-8)) listedfail("Sigma_squared(0) is virtually zero. Please examine your level-1 model\n");
    // A level-1 variance far above the outcome's size is cut to it; an outcome of mean 0 gives
    // no size to cut to.
    if (ybar != 0.0 && s2 > std::fabs(100.0 * ybar)) s2 = std::fabs(ybar);
  }
  // As an example of the cut, a mean of 0.2 and a variance of 25 exceed the limit of 20, so 0.2 is
  // stored.
  est.Sigma2 = s2;
  // Without a usable unit, a matrix gets one tenth of the mean squared outcome on its diagonal.
  // The maximum keeps the divisor from being zero.
  const double fallback = 0.1 * d.yy / static_cast<double>(std::max(d.N, 1L));
  // The outer products of the estimates contain sampling error as well as true variance, so s2
  // times the summed inverses is removed. With q = 1, S = 12, A = 2, s2 = 3 and 4 units, the
  // result is (12 - 6) / 4 = 1.5; with S = 4 it is -0.5, which is why settle must follow.
  auto average = [&](int q, const Vec& S, const Vec& A, long used, Vec& out) {
    out.assign(static_cast<size_t>(q) * q, 0.0);
    if (used > 0)
      for (size_t m = 0; m < out.size(); ++m) out[m] = (S[m] - s2 * A[m]) / static_cast<double>(used);
    else
      for (int i = 0; i < q; ++i) out[static_cast<size_t>(i) * (q + 1)] = fallback;
  };
  // The average outer product without the correction, which cannot have a negative variance. It is
  // the source matrix for a repair; with floor set, its diagonal is at least 0.01 even when no
  // unit was used.
  auto source = [&](int q, const Vec& S, long used, bool floor) {
    Vec out(static_cast<size_t>(q) * q, 0.0);
    for (size_t m = 0; m < out.size(); ++m) out[m] = used > 0 ? S[m] / static_cast<double>(used) : 0.0;
    if (floor)
      for (int i = 0; i < q; ++i) out[static_cast<size_t>(i) * (q + 1)] = std::max(out[static_cast<size_t>(i) * (q + 1)], 0.01);
    return out;
  };
  average(qr, Sb, Ab, Rused, est.Tau);
  std::FILE* fp = veq::outfile;
  veq::outnewline(fp);
  std::fprintf(fp, "For starting values, data from %ld level-1 records, %ld rows, %ld column,", Nused, Rused, d.C);
  veq::outnewline(fp);
  std::fprintf(fp, "and %ld cluster records were used", Kused);
  veq::outnewline(fp);
  if (options.fulloutput) {
    if (veq::htmlmode)
      std::fprintf(fp, "<h3>Starting Values</h3>%s<sub><small>(0)</small></sub> = %12.5lf", notation.sigma2.c_str(), s2);
    else
      std::fprintf(fp, "\n\n\n STARTING VALUES\n ---------------\n %s(0) = %12.5lf\n\n", notation.sigma2.c_str(), s2);
    // Each matrix is printed before settle runs, so the listing shows the moment estimate and not
    // its repaired form.
    printstart(1, 0, qr, est.Tau.data());
  }
  settle(1, qr, est.Tau, source(qr, Sb, Rused, false), &options.fixtaucode);
  if (Cused > 0) {
    average(qc, Sc, Ac, Cused, est.Delta1);
  } else {
    est.Delta1.assign(static_cast<size_t>(qc) * qc, 0.0);
    for (int i = 0; i < qc; ++i) est.Delta1[static_cast<size_t>(i) * (qc + 1)] = fallback;
  }
  if (options.fulloutput) {
    printstart(2, 0, qc, est.Delta1.data());
    std::fputs("\n\n", fp);
  }
  settle(2, qc, est.Delta1, source(qc, Sc, Cused, true), &options.fixdelta1code);
  average(qs, Sd, Ad, Kused, est.Delta2);
  if (options.fulloutput) {
    printstart(3, 0, qs, est.Delta2.data());
    std::fputs("\n\n", fp);
  }
  settle(3, qs, est.Delta2, source(qs, Sd, Kused, true), &options.fixdelta2code);
  if (options.fulloutput && veq::htmlmode) std::fputs("<br>\n", fp);
  if (!veq::listingisconsole()) {
    std::printf("Starting values computed.  Iterations begun.\n");
    std::printf("Should you wish to terminate the iterations prior to convergence, enter cntl-c\n");
  }
}

}  // namespace zuk3
