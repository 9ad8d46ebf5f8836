// Starting values of the engine of the design "row by (column within clusters)": least-squares
// estimates of the random effects unit by unit (rows, then clusters, then columns, each on what
// the previous steps left), the residual sum of squares for Sigma2, and each covariance matrix as
// the average outer product of its unit estimates less Sigma2 times the average inverse of the
// units' cross-products.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/em/fixtau.h"
#include "common/linalg/matcheck.h"
#include "common/linalg/sparsekit.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "zuk3/estimation/fitreports.h"
#include "zuk3/estimation/fullfit.h"
#include "zuk3/estimation/repair.h"
#include "zuk3/estimation/startshared.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/exitcodes.h"
#include "zuk3/model/notation.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

using Vec = std::vector<double>;
using namespace veq;

namespace {

size_t sz(long v) { return static_cast<size_t>(v); }

// A unit's cross-product M (q x q) is usable for its estimate: no negative variance, no
// correlation of 1 or more, positive definite with a condition number of at most 1e7 / q, and
// invertible (the inverse in inv).
bool acceptedunit(int q, const double* M, double* inv) {
  for (int i = 0; i < q; ++i)
    if (M[i + i * q] < 0.0) return false;
  if (badcorr(q, M, q)) return false;
  double cond = 1e36;
  if (!posdefcheck(q, M, &cond, q) || 1e7 / q < cond) return false;
  Vec work(sz(std::max(3, q * (q + 1) / 2)));
  return syminvdet(q, M, inv, work.data(), q, q) == 0;
}

}  // namespace

void printstart(int kind, int isnew, int q, const double* m) {
  reports().printnewtau(kind, isnew, 1, q, m);
}

// Checks, repairs and floors one starting matrix (kind 1 Tau, 2 Delta1, 3 Delta2).
void settle(int kind, int q, Vec& m, const Vec& source, int* code) {
  if (!veq::acceptablecov(q, m.data()) || *code == 5) {
    if (*code == 5) *code = 0;
    fixtau(*code, q, m.data(), source.data(), kind);
    if (options.fulloutput) printstart(kind, 1, q, m.data());
  }
  bool raised = false;
  for (int i = 0; i < q; ++i)
    if (m[sz(i + i * q)] <= 0.001) {
      m[sz(i + i * q)] = 0.005;
      raised = true;
    }
  if (raised) printstart(kind, 1, q, m.data());
}

void startvalsfull(const FullStats& st, double ybar) {
  const int p = st.p, qr = st.qrow, qc = st.qcol, qs = st.qclus;
  const Vec& g = est.Gammas;
  Vec Sb(sz(qr * qr), 0.0), Ab(sz(qr * qr), 0.0), Sc(sz(qc * qc), 0.0), Ac(sz(qc * qc), 0.0);
  Vec Sd(sz(qs * qs), 0.0), Ad(sz(qs * qs), 0.0);
  Vec XZb(sz(p), 0.0), CZb(sz(st.u1), 0.0), SZb(sz(st.u2), 0.0);
  long Nused = st.N, Rused = st.R, Cused = st.C, Kused = st.K;
  double SS = st.yy;
  Vec inv(sz(qr * qr)), r(sz(qr)), b(sz(qr));
  long rowno = 0;
  for (const RowBlock& row : st.rows) {
    if ((++rowno & 1023) == 0) veq::checkinterrupt();
    if (!acceptedunit(qr, row.ZZ.data(), inv.data())) {
      Rused -= 1;
      Nused -= row.nr;
      continue;
    }
    for (int a = 0; a < qr; ++a) {
      double x = row.Zy[sz(a)];
      for (int j = 0; j < p; ++j) x -= row.XZ[sz(a + j * qr)] * g[sz(j)];
      r[sz(a)] = x;
    }
    for (int a = 0; a < qr; ++a) {
      double x = 0.0;
      for (int c = 0; c < qr; ++c) x += inv[sz(a + c * qr)] * r[sz(c)];
      b[sz(a)] = x;
    }
    for (int k = 0; k < qr * qr; ++k) Ab[sz(k)] += inv[sz(k)];
    for (int i = 0; i < qr; ++i)
      for (int j = 0; j < qr; ++j) Sb[sz(i + j * qr)] += b[sz(i)] * b[sz(j)];
    for (int i = 0; i < qr; ++i) {
      double zb = 0.0;
      for (int j = 0; j < qr; ++j) zb += row.ZZ[sz(i + j * qr)] * b[sz(j)];
      SS += b[sz(i)] * zb - 2.0 * b[sz(i)] * row.Zy[sz(i)];
    }
    for (int j = 0; j < p; ++j)
      for (int a = 0; a < qr; ++a) XZb[sz(j)] += row.XZ[sz(a + j * qr)] * b[sz(a)];
    for (size_t m = 0; m < row.ucol.size(); ++m) {
      const double* G = row.Gc.data() + m * sz(qr * qc);
      double* out = CZb.data() + sz(row.ucol[m]) * sz(qc);
      for (int u = 0; u < qc; ++u)
        for (int a = 0; a < qr; ++a) out[u] += G[sz(a + u * qr)] * b[sz(a)];
    }
    for (size_t m = 0; m < row.uclus.size(); ++m) {
      const double* G = row.Gs.data() + m * sz(qr * qs);
      double* out = SZb.data() + sz(row.uclus[m]) * sz(qs);
      for (int u = 0; u < qs; ++u)
        for (int a = 0; a < qr; ++a) out[u] += G[sz(a + u * qr)] * b[sz(a)];
    }
  }
  // The fixed part.
  double gXy = 0.0, gXZb = 0.0, gXXg = 0.0;
  for (int i = 0; i < p; ++i) {
    gXy += g[sz(i)] * st.Xy[sz(i)];
    gXZb += g[sz(i)] * XZb[sz(i)];
    for (int j = 0; j < p; ++j) gXXg += g[sz(i)] * st.XX[sz(i + j * p)] * g[sz(j)];
  }
  SS += -2.0 * gXy + 2.0 * gXZb + gXXg;
  // Residual vectors of the columns and clusters, and the fitted fixed part of each.
  Vec Xgc(sz(st.u1), 0.0), Xgs(sz(st.u2), 0.0);
  for (long k = 0; k < st.u1; ++k)
    for (int j = 0; j < p; ++j) Xgc[sz(k)] += st.ZcX[sz(k * p + j)] * g[sz(j)];
  for (long k = 0; k < st.u2; ++k)
    for (int j = 0; j < p; ++j) Xgs[sz(k)] += st.ZsX[sz(k * p + j)] * g[sz(j)];
  Vec ec(sz(st.u1)), d(sz(st.u2), 0.0);
  for (long k = 0; k < st.u1; ++k) ec[sz(k)] = st.Zcy[sz(k)] - Xgc[sz(k)] - CZb[sz(k)];
  // Clusters, each from its own diagonal block of Zs'Zs.
  Vec M(sz(qs * qs)), Mi(sz(qs * qs));
  for (long l = 0; l < st.K; ++l) {
    for (int i = 0; i < qs; ++i)
      for (int j = 0; j < qs; ++j) M[sz(i + j * qs)] = st.ZsZs[sz((l * qs + i) + (l * qs + j) * st.u2)];
    if (!acceptedunit(qs, M.data(), Mi.data())) {
      Kused -= 1;
      continue;
    }
    double* dl = d.data() + l * qs;
    for (int i = 0; i < qs; ++i) {
      double x = 0.0;
      for (int j = 0; j < qs; ++j) x += Mi[sz(i + j * qs)] * (st.Zsy[sz(l * qs + j)] - Xgs[sz(l * qs + j)]);
      dl[i] = x;
    }
    for (int k = 0; k < qs * qs; ++k) Ad[sz(k)] += Mi[sz(k)];
    for (int i = 0; i < qs; ++i)
      for (int j = 0; j < qs; ++j) Sd[sz(i + j * qs)] += dl[i] * dl[j];
  }
  // The cluster estimates out of the column residuals.
  for (long c = 0; c < st.u1; ++c) {
    double x = 0.0;
    for (long s = 0; s < st.u2; ++s) x += st.ZsZc[sz(s + c * st.u2)] * d[sz(s)];
    ec[sz(c)] -= x;
  }
  // Columns, each from its block of Zc'Zc.
  Vec cvec(sz(st.u1), 0.0), B(sz(qc * qc)), Bi(sz(qc * qc));
  for (long k = 0; k < st.C; ++k) {
    veq::spgetblock(st.ZcZc, static_cast<int>(k), qc, B.data());
    if (!acceptedunit(qc, B.data(), Bi.data())) {
      Cused -= 1;
      continue;
    }
    double* ck = cvec.data() + k * qc;
    for (int i = 0; i < qc; ++i) {
      double x = 0.0;
      for (int j = 0; j < qc; ++j) x += Bi[sz(i + j * qc)] * ec[sz(k * qc + j)];
      ck[i] = x;
    }
    for (int m = 0; m < qc * qc; ++m) Ac[sz(m)] += Bi[sz(m)];
    for (int i = 0; i < qc; ++i)
      for (int j = 0; j < qc; ++j) Sc[sz(i + j * qc)] += ck[i] * ck[j];
  }
  // The rest of the residual sum of squares.
  Vec ZZc(sz(st.u1), 0.0);
  cs_gaxpy(st.ZcZc, cvec.data(), ZZc.data());
  for (long k = 0; k < st.u1; ++k) {
    double zsd = 0.0;
    for (long s = 0; s < st.u2; ++s) zsd += st.ZsZc[sz(s + k * st.u2)] * d[sz(s)];
    SS += cvec[sz(k)] * (2.0 * Xgc[sz(k)] + ZZc[sz(k)] - 2.0 * st.Zcy[sz(k)] + 2.0 * CZb[sz(k)] + 2.0 * zsd);
  }
  for (long s = 0; s < st.u2; ++s) {
    double zzd = 0.0;
    for (long t = 0; t < st.u2; ++t) zzd += st.ZsZs[sz(s + t * st.u2)] * d[sz(t)];
    SS += d[sz(s)] * (2.0 * Xgs[sz(s)] + zzd - 2.0 * st.Zsy[sz(s)] + 2.0 * SZb[sz(s)]);
  }
  // Sigma2(0).
  double s2 = 0.0;
  if (options.fixsigma2 != 0.0) {
    s2 = options.fixsigma2;
  } else {
    if (Rused < 1 || Nused < 1) veq::fatalexit(kExitNoSigma2Df);
    const long df = Nused - qr * Rused - qc * Cused;
    s2 = df > 0 ? SS / static_cast<double>(df) : SS / static_cast<double>(Nused);
    if (!(s2 > 1e-8)) {
      listedfail("Sigma_squared(0) is virtually zero. Please examine your level-1 model\n");
    }
  }
  // An estimated level-1 variance far above the outcome's size is cut to it; an outcome of mean
  // 0 (a centred one) gives no size to cut to, and a fixed level-1 variance is kept as given.
  if (options.fixsigma2 == 0.0 && ybar != 0.0 && s2 > std::fabs(100.0 * ybar)) s2 = std::fabs(ybar);
  est.Sigma2 = s2;
  // The three matrices: averages over the units used; a level without a usable unit starts
  // from a tenth of the mean square of the outcome on the diagonal.
  const double fallback = 0.1 * st.yy / static_cast<double>(std::max(st.N, 1L));
  auto average = [&](int q, const Vec& S, const Vec& A, long used, Vec& out) {
    out.assign(sz(q * q), 0.0);
    if (used > 0) {
      for (int k = 0; k < q * q; ++k) out[sz(k)] = (S[sz(k)] - s2 * A[sz(k)]) / static_cast<double>(used);
    } else {
      for (int i = 0; i < q; ++i) out[sz(i + i * q)] = fallback;
    }
  };
  auto source = [&](int q, const Vec& S, long used, bool floor) {
    Vec out(sz(q * q), 0.0);
    for (int k = 0; k < q * q; ++k) out[sz(k)] = used > 0 ? S[sz(k)] / static_cast<double>(used) : 0.0;
    if (floor)
      for (int i = 0; i < q; ++i) out[sz(i + i * q)] = std::max(out[sz(i + i * q)], 0.01);
    return out;
  };
  average(qr, Sb, Ab, Rused, est.Tau);
  std::FILE* fp = veq::outfile;
  veq::outnewline(fp);
  std::fprintf(fp, "For starting values, data from %ld level-1 records, %ld rows, %ld columns,", Nused, Rused, Cused);
  veq::outnewline(fp);
  std::fprintf(fp, "and %ld cluster records were used", Kused);
  veq::outnewline(fp);
  if (options.fulloutput) {
    if (veq::htmlmode)
      std::fprintf(fp, "<h3>Starting Values</h3>%s<sub><small>(0)</small></sub> = %12.5lf", notation.sigma2.c_str(), s2);
    else
      std::fprintf(fp, "\n\n\n STARTING VALUES\n ---------------\n %s(0) = %12.5lf\n\n", notation.sigma2.c_str(), s2);
    printstart(1, 0, qr, est.Tau.data());
  }
  settle(1, qr, est.Tau, source(qr, Sb, Rused, false), &options.fixtaucode);
  average(qc, Sc, Ac, Cused, est.Delta1);
  if (options.fulloutput) {
    printstart(2, 0, qc, est.Delta1.data());
    if (!veq::htmlmode) std::fputs("\n\n", fp);
  }
  settle(2, qc, est.Delta1, source(qc, Sc, Cused, true), &options.fixdelta1code);
  average(qs, Sd, Ad, Kused, est.Delta2);
  if (options.fulloutput) {
    printstart(3, 0, qs, est.Delta2.data());
    if (!veq::htmlmode) std::fputs("\n\n", fp);
  }
  settle(3, qs, est.Delta2, source(qs, Sd, Kused, true), &options.fixdelta2code);
  if (options.fulloutput && veq::htmlmode) std::fputs("<br>\n", fp);
  if (!veq::listingisconsole()) {
    std::printf("Starting values computed.  Iterations begun.\n");
    std::printf("Should you wish to terminate the iterations prior to convergence, enter cntl-c\n");
  }
}

}  // namespace zuk3
