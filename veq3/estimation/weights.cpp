// Sampling weights: normalisation of the weight variables, the weighted products of the data
// pass and the weighted covariance of the fixed effects.
#include "veq3/estimation/weights.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/linalg/matrix.h"
#include "common/run/runinit.h"
#include "veq3/model/exitcodes.h"
#include "veq3/estimation/design.h"
#include "veq3/model/estimstate.h"
#include "common/linalg/matcheck.h"
#include "veq3/mdm/mdmfile.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using namespace veq;

SamplingWeights weights;

namespace {

// The weighted products of the data pass, in memory like the other per-unit products; Xw is
// the level-1 design with each record multiplied by its level-1 weight. Per level-2 unit
// Mw = Xw'Xw (P x P), Bw = (XwA)'Xw (Q x P), Cw = (XwAW)'Xw (F x P) and its w2 (0 for a unit
// without records); per level-3 unit Hk0 = sum (XwAW)'(XwA) (F x Q), Dk0 = sum (XwA)'(XwA)
// (Q x Q) and its w3; A0 = sum (XwAW)'(XwAW) (F x F). The records' weights already carry the
// level-2 and level-3 factors (the data pass uses them unscaled), so no further division.
struct WeightedProducts {
  std::vector<double> Mw, Bw, Cw, w2;
  std::vector<double> H0, D0, w3;
  std::vector<double> A0;
};
WeightedProducts wp;
std::vector<double> wcov;

[[noreturn]] void notpositive(const char* level) {
  std::printf("%s", level);
  std::printf("Weights must be positive!\n");
  fatalexit(kExitMessage);
}

// Divides the n values by their mean; a zero (or non-finite) mean is a set of weights that
// cannot be normalised, reported as non-positive weights of the given level.
void divmean(double* v, long n, const char* level) {
  if (n <= 0) return;
  double sum = 0.0;
  for (long i = 0; i < n; ++i) sum += v[i];
  const double mean = sum / static_cast<double>(n);
  if (mean == 0.0 || !std::isfinite(mean)) notpositive(level);
  for (long i = 0; i < n; ++i) v[i] /= mean;
}

// C = A B' (A m x k, B n x k).
void mmt(int m, int k, int n, const double* A, const double* B, double* C) {
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < m; ++r) {
      double s = 0.0;
      for (int l = 0; l < k; ++l) s += A[r + static_cast<size_t>(l) * m] * B[c + static_cast<size_t>(l) * n];
      C[r + static_cast<size_t>(c) * m] = s;
    }
}

// C += s (X + X') for an n x n X.
void addsym(int n, const double* X, double s, double* C) {
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < n; ++r)
      C[r + static_cast<size_t>(c) * n] += s * (X[r + static_cast<size_t>(c) * n] + X[c + static_cast<size_t>(r) * n]);
}

}  // namespace

void resetweights() {
  weights = SamplingWeights{};
  wp = WeightedProducts{};
  wcov.clear();
}

bool weightedrun() {
  return weights.weighted && (settings.l1weight || settings.l2weight || settings.l3weight);
}

void normmean1(double* v, long n) { divmean(v, n, "Level-2 "); }

void setweights() {
  weights = SamplingWeights{};
  const int w1 = settings.l1weight, w2 = settings.l2weight, w3 = settings.l3weight;
  if (!w1 && !w2 && !w3) return;
  const int n1 = counts.n1, n2 = counts.n2, n3 = counts.n3;
  const long N = counts.N1, J = counts.N2, K = counts.N3;
  weights.weighted = 1;
  weights.l1wts.assign(static_cast<size_t>(std::max(0L, N)), 1.0);
  weights.l2wts.assign(static_cast<size_t>(std::max(0L, J)), 1.0);
  weights.l3wts.assign(static_cast<size_t>(std::max(0L, K)), 1.0);
  std::vector<double>& l1 = weights.l1wts;
  std::vector<double>& l2 = weights.l2wts;
  std::vector<double>& l3 = weights.l3wts;
  // 1. Level-3 weights from the level-3 data table.
  if (w3) {
    for (long k = 0; k < K; ++k) {
      const size_t at = static_cast<size_t>(k) * n3 + static_cast<size_t>(w3 - 1);
      const double v = at < mdm.l3data.size() ? mdm.l3data[at] : missingval;
      if (!(v > 0.0)) notpositive("Level-3 ");
      l3[static_cast<size_t>(k)] = v;
    }
    divmean(l3.data(), K, "Level-3 ");
  }
  // 2. Level-1 weights alone: the level-3 weights come from the level-2 ones (step 6).
  const bool only1 = w1 && !w2 && !w3;
  if (only1) std::fill(l3.begin(), l3.end(), 0.0);
  // 3. Run-time deletion as the data pass applies it.
  const std::vector<int> delmark = deletionmarks();
  const bool anydel = !delmark.empty();
  // 4-5. One pass over the unit blocks.
  FILE* fp = runfiles.mdmfile;
  std::fseek(fp, mdm.datastart, SEEK_SET);
  const size_t recsize = static_cast<size_t>(std::max(1, mdm.maxunitsize)) * std::max(1, n1);
  std::vector<double> means(std::max(1, n1)), recs(recsize), l2v(std::max(1, n2)), ahead(recsize), l2a(std::max(1, n2));
  std::vector<int> sel(static_cast<size_t>(n1) + 1, 1);
  std::vector<long> nl2(static_cast<size_t>(std::max(0L, K)), 0);
  std::vector<long> unitk, nrec;  // per kept level-2 unit: its level-3 unit and record count
  long k = -1, kept2 = 0, kept1 = 0, skipped = 0;
  double vbar = 0.0;
  UnitId id3, id2, a3, a2;
  int cnt = 0;
  while (readunitblockfrom(fp, runfiles.mdmname, n1, &cnt, 1, means.data(), recs.data(), l2v.data(), &id3, &id2)) {
    checkinterrupt();
    if (k < 0 || !sameunitid(id3, level3tableid(k))) {
      ++k;
      if (k >= K) fatalexit(kExitMessage, "The mdm file " + runfiles.mdmname + " has more level-3 units than its header.");
      if (w2) {
        // The mean of the level-2 weight over the units of k that keep a record: this block and
        // the following blocks of the same level-3 ID, read ahead.
        const long here = std::ftell(fp);
        double sum = 0.0;
        long m = 0;
        auto take = [&](double* r, int c, const double* v) {
          if (anydel && keeprecords(r, c, n1, delmark) == 0) return;
          sum += v[w2 - 1];
          ++m;
        };
        std::copy(recs.begin(), recs.begin() + static_cast<long>(cnt) * n1, ahead.begin());
        take(ahead.data(), cnt, l2v.data());
        int c2 = 0;
        while (readunitblockfrom(fp, runfiles.mdmname, n1, &c2, 1, means.data(), ahead.data(), l2a.data(), &a3, &a2)) {
          if (!sameunitid(a3, id3)) break;
          take(ahead.data(), c2, l2a.data());
        }
        std::fseek(fp, here, SEEK_SET);
        vbar = m > 0 ? sum / static_cast<double>(m) : 0.0;
        if (!w3) l3[static_cast<size_t>(k)] = vbar;
      }
    }
    int n = cnt;
    if (anydel) {
      n = keeprecords(recs.data(), cnt, n1, delmark);
      if (n != cnt && n > 0) colmeans(n, n1, recs.data(), sel.data(), means.data());
    }
    if (n == 0) {
      ++skipped;
      continue;
    }
    if (w1 && w3 && !w2) {
      std::printf("\nUnable to do only level-1 and level-3 weights.\n");
      std::printf("To run the analysis VEQ3 must be able to compute W(i|jk), W(j|k) and W(k).\n");
      std::printf("We cannot compute these three quantities based on the information provided.\n");
      fatalexit(kExitMessage);
    }
    nl2[static_cast<size_t>(k)] += 1;
    unitk.push_back(k);
    nrec.push_back(n);
    double mj = 0.0;
    if (w1) {
      for (int i = 0; i < n; ++i) mj += recs[static_cast<size_t>(i) * n1 + (w1 - 1)];
      mj /= n;
      // A unit whose level-1 weights average 0 cannot be normalised.
      if (mj == 0.0 || !std::isfinite(mj)) notpositive("Level-1 ");
    }
    double raw2 = 1.0;
    if (w2) {
      if (vbar == 0.0 || !std::isfinite(vbar)) notpositive("Level-2 ");
      raw2 = l2v[w2 - 1] / vbar;
      if (w3) raw2 *= l3[static_cast<size_t>(k)];
    } else if (w1) {
      raw2 = mj;
    }
    l2[static_cast<size_t>(kept2)] = raw2;
    for (int i = 0; i < n; ++i) {
      double x = 1.0;
      if (w1) {
        x = recs[static_cast<size_t>(i) * n1 + (w1 - 1)];
        if (!(w2 && !w3)) x /= mj;
      }
      if (static_cast<size_t>(kept1) < l1.size()) l1[static_cast<size_t>(kept1)] = x;
      ++kept1;
    }
    ++kept2;
  }
  // 6. J without the units that lost all their records.
  const long J2 = kept2;
  counts.N2 = static_cast<int>(J - skipped);
  weights.nkept = kept1;
  if (only1) {
    for (long j = 0; j < J2; ++j) l3[static_cast<size_t>(unitk[static_cast<size_t>(j)])] += l2[static_cast<size_t>(j)];
    for (long kk = 0; kk < K; ++kk)
      if (nl2[static_cast<size_t>(kk)] > 0) l3[static_cast<size_t>(kk)] /= static_cast<double>(nl2[static_cast<size_t>(kk)]);
    for (long j = 0; j < J2; ++j) {
      const double m = l3[static_cast<size_t>(unitk[static_cast<size_t>(j)])];
      if (m == 0.0 || !std::isfinite(m)) notpositive("Level-2 ");
      l2[static_cast<size_t>(j)] /= m;
    }
  }
  // 7. W(k).
  divmean(l3.data(), K, "Level-2 ");
  // 8. W(j|k): the level-2 weights of each level-3 unit to mean 1 among themselves, then overall.
  for (long j = 0; j < J2;) {
    const long kk = unitk[static_cast<size_t>(j)];
    const long e = j + nl2[static_cast<size_t>(kk)];
    divmean(l2.data() + j, e - j, "Level-2 ");
    j = e;
  }
  divmean(l2.data(), J2, "Level-2 ");
  // 9. W(j|k) W(k).
  for (long j = 0; j < J2; ++j) l2[static_cast<size_t>(j)] *= l3[static_cast<size_t>(unitk[static_cast<size_t>(j)])];
  divmean(l2.data(), J2, "Level-2 ");
  // 10. W(i|jk): the level-1 weights of each level-3 unit to mean 1 over its records.
  {
    long i0 = 0;
    for (long j = 0; j < J2;) {
      const long kk = unitk[static_cast<size_t>(j)];
      long e = j, nrk = 0;
      while (e < J2 && unitk[static_cast<size_t>(e)] == kk) nrk += nrec[static_cast<size_t>(e++)];
      divmean(l1.data() + i0, nrk, "Level-1 ");
      i0 += nrk;
      j = e;
    }
  }
  divmean(l1.data(), N, "Level-1 ");
  // 11. Each record carries its unit's W(j|k) W(k).
  {
    long i0 = 0;
    for (long j = 0; j < J2; ++j)
      for (long i = 0; i < nrec[static_cast<size_t>(j)]; ++i) l1[static_cast<size_t>(i0++)] *= l2[static_cast<size_t>(j)];
  }
  // 12-13. Positive, mean 1 over the kept records and over the level-2 units.
  for (long i = 0; i < kept1; ++i)
    if (!(l1[static_cast<size_t>(i)] > 0.0)) notpositive("Level-1 ");
  divmean(l1.data(), kept1, "Level-1 ");
  for (long j = 0; j < J2; ++j)
    if (!(l2[static_cast<size_t>(j)] > 0.0)) notpositive("Level-2 ");
  divmean(l2.data(), J2, "Level-2 ");
  // 14.
  std::fseek(fp, mdm.datastart, SEEK_SET);
}

void beginweightedproducts() {
  wp = WeightedProducts{};
  const int F = terms.F;
  wp.A0.assign(static_cast<size_t>(F) * F, 0.0);
  wcov.clear();
}

void addweightedunit(bool newk, const double* Cw0, const double* AR, const double* AW, double w2, double w3) {
  const int P0 = terms.P0, P = terms.P, Q = terms.Q, F = terms.F;
  if (newk) {
    wp.H0.resize(wp.H0.size() + static_cast<size_t>(F) * Q, 0.0);
    wp.D0.resize(wp.D0.size() + static_cast<size_t>(Q) * Q, 0.0);
    wp.w3.push_back(w3);
  }
  double* H0 = wp.H0.data() + wp.H0.size() - static_cast<size_t>(F) * Q;
  double* D0 = wp.D0.data() + wp.D0.size() - static_cast<size_t>(Q) * Q;
  // Cw0 AR and Cw0 AW over all level-1 coefficients, then the random rows of Xw.
  std::vector<double> CwAR(static_cast<size_t>(P0) * Q), CwAW(static_cast<size_t>(P0) * F);
  matmulc(P0, P0, Q, Cw0, AR, CwAR.data());
  matmulc(P0, P0, F, Cw0, AW, CwAW.data());
  matmuladdatbsum(F, P0, F, AW, CwAW.data(), wp.A0.data());
  std::vector<double> t(static_cast<size_t>(F) * Q), d(static_cast<size_t>(Q) * Q);
  matmulatbc(F, P0, Q, AW, CwAR.data(), t.data());
  for (size_t i = 0; i < t.size(); ++i) H0[i] += t[i];
  matmulatbc(Q, P0, Q, AR, CwAR.data(), d.data());
  for (size_t i = 0; i < d.size(); ++i) D0[i] += d[i];
  const size_t base = wp.w2.size();
  wp.w2.push_back(w2);
  wp.Mw.resize((base + 1) * P * P);
  wp.Bw.resize((base + 1) * Q * P);
  wp.Cw.resize((base + 1) * F * P);
  double* Mw = wp.Mw.data() + base * P * P;
  double* Bw = wp.Bw.data() + base * Q * P;
  double* Cw = wp.Cw.data() + base * F * P;
  for (int b = 0; b < P; ++b) {
    const int rb = terms.rand1[static_cast<size_t>(b)];
    for (int a = 0; a < P; ++a)
      Mw[a + b * P] = Cw0[terms.rand1[static_cast<size_t>(a)] + static_cast<size_t>(rb) * P0];
    // (XwA)'Xw: row q, column b = (Cw0 AR)(rb, q).
    for (int q = 0; q < Q; ++q) Bw[q + b * Q] = CwAR[rb + static_cast<size_t>(q) * P0];
    for (int f = 0; f < F; ++f) Cw[f + b * F] = CwAW[rb + static_cast<size_t>(f) * P0];
  }
}

void weightedpass(double sigma2) {
  const int P = terms.P, Q = terms.Q, F = terms.F;
  const long K = static_cast<long>(l3store.J.size());
  const double s4 = sigma2 * sigma2;
  std::vector<double> Tpi(static_cast<size_t>(P) * P), Tbi(static_cast<size_t>(Q) * Q);
  double ld = 0.0;
  wcov.assign(static_cast<size_t>(F) * F, 0.0);
  if (!invsym(P, est.taupi.data(), Tpi.data(), &ld)) fatalexit(kExitNotInvertible, "tau(pi)");
  if (!invsym(Q, est.taubeta.data(), Tbi.data(), &ld)) fatalexit(kExitNotInvertible, "tau(beta)");
  std::vector<double> Sig(static_cast<size_t>(F) * F, 0.0), Y(wp.A0);
  std::vector<double> T(static_cast<size_t>(F) * Q), U(static_cast<size_t>(Q) * Q), m(static_cast<size_t>(F) * F),
      E(static_cast<size_t>(F) * Q), H(static_cast<size_t>(F) * Q), D(static_cast<size_t>(Q) * Q);
  std::vector<double> M(static_cast<size_t>(P) * P), Mj(static_cast<size_t>(P) * P), Cj(static_cast<size_t>(F) * P),
      Bj(static_cast<size_t>(Q) * P), R(static_cast<size_t>(F) * P), RB(static_cast<size_t>(F) * Q),
      Pm(static_cast<size_t>(F) * F), Rw(static_cast<size_t>(F) * P), FF(static_cast<size_t>(F) * F),
      I(static_cast<size_t>(Q) * P), FQ(static_cast<size_t>(F) * Q), V(static_cast<size_t>(Q) * Q),
      IM(static_cast<size_t>(Q) * P), QQ(static_cast<size_t>(Q) * Q), Sp(static_cast<size_t>(F) * P),
      IT(static_cast<size_t>(Q) * P), Dk(static_cast<size_t>(Q) * Q), Dki(static_cast<size_t>(Q) * Q),
      HCA(static_cast<size_t>(P) * Q), Rk(static_cast<size_t>(F) * Q), RT(static_cast<size_t>(F) * Q);
  for (long k = 0; k < K; ++k) {
    checkinterrupt();
    const double w3 = wp.w3[static_cast<size_t>(k)];
    std::fill(T.begin(), T.end(), 0.0);
    std::fill(U.begin(), U.end(), 0.0);
    std::fill(m.begin(), m.end(), 0.0);
    // E = (S_k W_k)', H = Hk0, D = Dk0; D_k = S_k + sigma2 TauBeta^-1 - sum CA' M_j^-1 CA.
    const double* SW = l3store.SW.data() + static_cast<size_t>(k) * Q * F;
    for (int q = 0; q < Q; ++q)
      for (int f = 0; f < F; ++f) E[f + static_cast<size_t>(q) * F] = SW[q + static_cast<size_t>(f) * Q];
    std::copy_n(wp.H0.data() + static_cast<size_t>(k) * F * Q, F * Q, H.begin());
    std::copy_n(wp.D0.data() + static_cast<size_t>(k) * Q * Q, Q * Q, D.begin());
    const double* Sk = l3store.S.data() + static_cast<size_t>(k) * Q * Q;
    for (int i = 0; i < Q * Q; ++i) Dk[i] = Sk[i] + sigma2 * Tbi[i];
    for (int j = l3store.first[k]; j < l3store.first[k] + l3store.J[k]; ++j) {
      const double w2 = wp.w2[static_cast<size_t>(j)];
      const double* C = l2store.c(j);
      for (int i = 0; i < P * P; ++i) M[i] = C[i] + sigma2 * Tpi[i];
      if (!invsym(P, M.data(), Mj.data(), &ld)) fatalexit(kExitCovComp);
      const double* CA = l2store.ca(j);
      const double* CAW = l2store.caw(j);
      matmulc(P, P, Q, Mj.data(), CA, HCA.data());
      matmulsubatbsum(Q, P, Q, CA, HCA.data(), Dk.data());
      for (int p = 0; p < P; ++p) {
        for (int f = 0; f < F; ++f) Cj[f + static_cast<size_t>(p) * F] = CAW[p + static_cast<size_t>(f) * P];
        for (int q = 0; q < Q; ++q) Bj[q + static_cast<size_t>(p) * Q] = CA[p + static_cast<size_t>(q) * P];
      }
      const double* Mw = wp.Mw.data() + static_cast<size_t>(j) * P * P;
      const double* Bw = wp.Bw.data() + static_cast<size_t>(j) * Q * P;
      const double* Cw = wp.Cw.data() + static_cast<size_t>(j) * F * P;
      // 1. R = Cj Mj; E -= R Bj'.
      matmulc(F, P, P, Cj.data(), Mj.data(), R.data());
      mmt(F, P, Q, R.data(), Bj.data(), RB.data());
      for (size_t i = 0; i < E.size(); ++i) E[i] -= RB[i];
      // 2. Y -= (Pm + Pm'), Pm = R Cw'.
      mmt(F, P, F, R.data(), Cw, Pm.data());
      addsym(F, Pm.data(), -1.0, Y.data());
      // 3. Rw = R Mw; Y += Rw R'.
      matmulc(F, P, P, R.data(), Mw, Rw.data());
      mmt(F, P, F, Rw.data(), R.data(), FF.data());
      for (size_t i = 0; i < Y.size(); ++i) Y[i] += FF[i];
      // 4. I = Bj Mj; H += Rw I' - R Bw' - Cw I'.
      matmulc(Q, P, P, Bj.data(), Mj.data(), I.data());
      mmt(F, P, Q, Rw.data(), I.data(), FQ.data());
      for (size_t i = 0; i < H.size(); ++i) H[i] += FQ[i];
      mmt(F, P, Q, R.data(), Bw, FQ.data());
      for (size_t i = 0; i < H.size(); ++i) H[i] -= FQ[i];
      mmt(F, P, Q, Cw, I.data(), FQ.data());
      for (size_t i = 0; i < H.size(); ++i) H[i] -= FQ[i];
      // 5. D -= (V + V'), V = I Bw'; D += (I Mw) I'.
      mmt(Q, P, Q, I.data(), Bw, V.data());
      addsym(Q, V.data(), -1.0, D.data());
      matmulc(Q, P, P, I.data(), Mw, IM.data());
      mmt(Q, P, Q, IM.data(), I.data(), QQ.data());
      for (size_t i = 0; i < D.size(); ++i) D[i] += QQ[i];
      // 6. The level-2 random effects, weighted by a = w2 / w3 (a unit without records has none).
      if (w2 <= 0.0) continue;
      const double a = w2 / w3;
      matmulc(F, P, P, R.data(), Tpi.data(), Sp.data());
      mmt(F, P, F, Sp.data(), R.data(), FF.data());
      for (size_t i = 0; i < m.size(); ++i) m[i] += a * FF[i];
      mmt(F, P, Q, Sp.data(), I.data(), FQ.data());
      for (size_t i = 0; i < T.size(); ++i) T[i] += a * FQ[i];
      matmulc(Q, P, P, I.data(), Tpi.data(), IT.data());
      mmt(Q, P, Q, IT.data(), I.data(), QQ.data());
      for (size_t i = 0; i < U.size(); ++i) U[i] += a * QQ[i];
    }
    if (!invsym(Q, Dk.data(), Dki.data(), &ld)) fatalexit(kExitCovComp);
    const double b = w3 * s4;
    matmulc(F, Q, Q, E.data(), Dki.data(), Rk.data());
    // 7. b (Rk TauBeta^-1 Rk' + m - (T Rk' + Rk T') + Rk U Rk').
    matmulc(F, Q, Q, Rk.data(), Tbi.data(), RT.data());
    mmt(F, Q, F, RT.data(), Rk.data(), FF.data());
    for (size_t i = 0; i < Sig.size(); ++i) Sig[i] += b * (FF[i] + m[i]);
    mmt(F, Q, F, T.data(), Rk.data(), FF.data());
    addsym(F, FF.data(), -b, Sig.data());
    matmulc(F, Q, Q, Rk.data(), U.data(), RT.data());
    mmt(F, Q, F, RT.data(), Rk.data(), FF.data());
    for (size_t i = 0; i < Sig.size(); ++i) Sig[i] += b * FF[i];
    // 8. sigma2 (-(H Rk' + Rk H') + Rk D Rk').
    mmt(F, Q, F, H.data(), Rk.data(), FF.data());
    addsym(F, FF.data(), -sigma2, Sig.data());
    matmulc(F, Q, Q, Rk.data(), D.data(), RT.data());
    mmt(F, Q, F, RT.data(), Rk.data(), FF.data());
    for (size_t i = 0; i < Sig.size(); ++i) Sig[i] += sigma2 * FF[i];
  }
  for (size_t i = 0; i < Sig.size(); ++i) Sig[i] += sigma2 * Y[i];
  // gamcov Sigma gamcov.
  const std::vector<double>& G = est.gamcov;
  matmulc(F, F, F, G.data(), Sig.data(), FF.data());
  matmulc(F, F, F, FF.data(), G.data(), wcov.data());
}

const std::vector<double>& wgamcov() { return wcov; }

}  // namespace veq3
