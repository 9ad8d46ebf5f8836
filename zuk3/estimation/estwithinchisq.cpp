/*
 * Computes chi-square sums for the variance components of the cluster, column and row effects, and
 * prints a table for each level. The work runs from the top down: each cluster gets an estimate
 * from the data alone, its columns are then estimated with that taken out, and its rows with both
 * taken out. A unit whose matrices can't be used is dropped together with everything nested in it.
 * The statistics come from the E-step's matrices and the current values in est, so both must
 * belong to the same fit.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/crossed/absorb.h"
#include "common/crossed/chisq.h"
#include "common/crossed/posterior.h"
#include "common/linalg/matrix.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/interrupt.h"
#include "zuk3/estimation/estwithincore.h"
#include "zuk3/estimation/fitreports.h"
#include "zuk3/model/estimstate.h"

namespace zuk3 {

namespace {

using Vec = std::vector<double>;

bool inverse(int n, const double* A, double* Ainv) { return veq::crossed::syminv(n, A, Ainv, nullptr); }

}  // namespace

// Returns early when a variance matrix can't be inverted or a level has no usable unit; the sums
// of the levels not reached stay zero.
WithinChisq withinchisq(const WithinData& d, const WithinEStep& e) {
  const int p = d.p, qr = d.qr, qc = d.qc, qs = d.qs;
  const size_t K = d.clusters.size(), QC = static_cast<size_t>(qc) * qc, QS = static_cast<size_t>(qs) * qs;
  const double s2 = est.Sigma2;
  WithinChisq c;
  c.row.assign(static_cast<size_t>(qr), 0.0);
  c.col.assign(static_cast<size_t>(qc), 0.0);
  c.clus.assign(static_cast<size_t>(qs), 0.0);
  Vec D1i(QC), D2i(QS);
  if (!inverse(qc, est.Delta1.data(), D1i.data()) || !inverse(qs, est.Delta2.data(), D2i.data())) return c;

  // Clusters, with rows and columns absorbed.
  std::vector<Vec> ut(K);
  std::vector<char> clusok(K, 0);
  c.clusunits = static_cast<long>(K);
  Vec Minfo(QS), Mi(QS);
  for (size_t l = 0; l < K; ++l) {
    // Inverting the E-step's block gives the information on the cluster's effects, prior included.
    // Subtracting Sigma2 times the inverse of Delta2 leaves the data's share, which is singular
    // when the cluster has too little data of its own.
    bool ok = inverse(qs, e.v22inv[l].data(), Minfo.data());
    for (size_t i = 0; ok && i < QS; ++i) Minfo[i] -= s2 * D2i[i];
    if (ok) ok = inverse(qs, Minfo.data(), Mi.data());
    if (!ok) {
      --c.clusunits;
      continue;
    }
    clusok[l] = 1;
    ut[l].assign(static_cast<size_t>(qs), 0.0);
    veq::crossed::chisqunit(qs, Mi.data(), e.hs[l].data(), s2, ut[l].data(), c.clus.data());
  }
  if (c.clusunits == 0) return c;
  c.clusok = true;

  // Columns, with rows absorbed and the cluster's estimate taken out.
  Vec ct(static_cast<size_t>(d.C) * qc, 0.0);
  std::vector<char> colok(static_cast<size_t>(d.C), 0);
  c.colunits = d.C;
  for (size_t l = 0; l < K; ++l) {
    const WithinCluster& k = d.clusters[l];
    // The columns of a cluster share rows, so they are solved as one system: 3 columns with 2
    // effects each give M = 6.
    const int M = k.ncols * qc;
    if (!clusok[l]) {
      c.colunits -= k.ncols;
      continue;
    }
    Vec M1(static_cast<size_t>(M) * M), M1i(static_cast<size_t>(M) * M);
    bool ok = inverse(M, e.c1inv[l].data(), M1.data());
    // Column effects are independent a priori, so the prior is taken only from the diagonal
    // blocks.
    for (int j = 0; ok && j < k.ncols; ++j)
      for (int b = 0; b < qc; ++b)
        for (int a = 0; a < qc; ++a)
          M1[static_cast<size_t>(j * qc + a) + static_cast<size_t>(j * qc + b) * M] -= s2 * D1i[a + static_cast<size_t>(b) * qc];
    if (ok) ok = inverse(M, M1.data(), M1i.data());
    if (ok) ok = veq::crossed::chisqusable(M, M1.data());
    if (!ok) {
      // The system is joint, so one failure drops all the cluster's columns.
      c.colunits -= k.ncols;
      continue;
    }
    Vec h(e.hc[l]);
    for (int s = 0; s < qs; ++s)
      for (int m = 0; m < M; ++m) h[static_cast<size_t>(m)] -= e.bl[l][m + static_cast<size_t>(s) * M] * ut[l][static_cast<size_t>(s)];
    double* cj = ct.data() + static_cast<size_t>(k.firstcol) * qc;
    veq::matmulc(M, M, 1, M1i.data(), h.data(), cj);
    for (int j = 0; j < k.ncols; ++j) {
      colok[static_cast<size_t>(k.firstcol + j)] = 1;
      // Start of column j's diagonal block, with M + 1 as the step to the next block: for M = 6,
      // qc = 2 and j = 1 the offset is 14, which is row 2 of column 2.
      const double* v = M1i.data() + static_cast<size_t>(j * qc) * (M + 1);
      veq::crossed::chisqadd(qc, cj + j * qc, v, M + 1, s2, c.col.data());
    }
  }
  if (c.colunits == 0) return c;
  c.colok = true;

  // Rows: each row's own least-squares estimate with the column and cluster estimates taken out.
  const size_t QR = static_cast<size_t>(qr) * qr;
  c.rowunits = static_cast<long>(d.rows.size());
  Vec Zi(QR), t(static_cast<size_t>(qr)), b(static_cast<size_t>(qr));
  for (const WithinRow& w : d.rows) {
    veq::checkinterrupt();
    const WithinCluster& k = d.clusters[static_cast<size_t>(w.cluster)];
    // Columns of a cluster are accepted or dropped together, so testing the row's first column is
    // enough; the empty test must come before cols[0] is read.
    bool ok = clusok[static_cast<size_t>(w.cluster)] && !w.cols.empty() &&
              colok[static_cast<size_t>(k.firstcol + w.cols[0])] && inverse(qr, w.zz.data(), Zi.data());
    if (ok) ok = veq::crossed::chisqusable(qr, w.zz.data());
    if (!ok) {
      --c.rowunits;
      continue;
    }
    // A copy, since the fixed part, the column estimates and the cluster estimate are subtracted
    // from it in turn while d stays unchanged.
    t = w.zy;
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < qr; ++i) t[static_cast<size_t>(i)] -= w.xz[j + static_cast<size_t>(i) * p] * est.Gammas[static_cast<size_t>(j)];
    const double* cols = ct.data() + static_cast<size_t>(k.firstcol) * qc;
    veq::crossed::lessjoint(qr, qc, static_cast<long>(w.cols.size()), w.cols.data(), w.g.data(), cols, t.data());
    const int own = 0;  // the row's cluster, its one entry
    veq::crossed::lessjoint(qr, qs, 1, &own, w.zs.data(), ut[static_cast<size_t>(w.cluster)].data(), t.data());
    veq::crossed::chisqunit(qr, Zi.data(), t.data(), s2, b.data(), c.row.data());
  }
  c.rowok = c.rowunits >= 1;
  return c;
}

void reportwithinchisq(const WithinData& d, const WithinChisq& c, const int* rowcount, const int* colcount,
                       const int* cluscount) {
  FILE* fp = veq::outfile;
  const long R = static_cast<long>(d.rows.size()), K = static_cast<long>(d.clusters.size());
  struct Level {
    bool ok;
    const char* what;
    int entry;
    const int* counts;
    const std::vector<double>* chisq;
    int q;
    long units, all, extra;
    const std::vector<double>* matrix;
  };
  const Level levels[3] = {
      {c.rowok, "row", 1, rowcount, &c.row, d.qr, c.rowunits, R, 0, &est.Tau},
      // The column table subtracts (clusters used + 1) times each term's fixed effects.
      {c.colok, "column", 2, colcount, &c.col, d.qc, c.colunits, d.C, c.clusunits, &est.Delta1},
      {c.clusok, "cluster", 3, cluscount, &c.clus, d.qs, c.clusunits, K, 0, &est.Delta2},
  };
  for (const Level& l : levels) {
    // A level that failed gets a message in place of its table, and the loop goes on to the next.
    if (!l.ok) {
      veq::outnewline(fp);
      std::fprintf(fp, "Unable to compute %s random effect chi-squares", l.what);
      continue;
    }
    reports().printvarcomp(l.entry, l.counts, l.chisq->data(), l.q, l.units, l.extra, l.matrix->data());
    // The note appears only when units were dropped; analysisunits is shared state, set to the
    // level's full count before the call.
    if (l.units != l.all) {
      veq::analysisunits = l.all;
      veq::sufficientnote("chi-square statistics", l.units);
    }
  }
}

}  // namespace zuk3
