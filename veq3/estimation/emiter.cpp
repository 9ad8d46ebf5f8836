// The EM iterations of a linear three-level fit, with Fisher-scoring and extrapolation steps,
// and the final results of the phase.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "veq3/model/exitcodes.h"
#include "veq3/model/estimstate.h"
#include "common/linalg/matrix.h"
#include "common/linalg/smallkernels.h"
#include "common/nested/unitpass.h"
#include "veq3/estimation/passes.h"
#include "veq3/estimation/taufix.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using namespace veq;

namespace {

constexpr double kLog2Pi = 1.8378770664093453;  // ln 6.2831853...

// Per level-2 unit M_j^-1 of the last pass, per level-3 unit D_k^-1 (read by the results).
std::vector<double> Hstore, Dstore;

int npack(int n) { return n * (n + 1) / 2; }

// Adds to I(a0 + a, b0 + b) the sum over the mirror positions (p,q) of packed element a and
// (r,s) of packed element b of X[q,r] X[p,s] times w; X is m1 x m2 (rows a's space). M1, M2 fix
// the sizes at compile time (0: m1, m2 at run time).
template <int M1, int M2>
void addkronk(std::vector<double>& I, int R, int a0, int b0, int m1, int m2, const double* X, double w) {
  m1 = veq::small::dim<M1>(m1);
  m2 = veq::small::dim<M2>(m2);
  for (int i = 0, a = 0; i < m1; ++i)
    for (int j = 0; j <= i; ++j, ++a) {
      const int pa[2][2] = {{i, j}, {j, i}};
      const int na = i == j ? 1 : 2;
      for (int r = 0, b = 0; r < m2; ++r)
        for (int s = 0; s <= r; ++s, ++b) {
          const int pb[2][2] = {{r, s}, {s, r}};
          const int nb = r == s ? 1 : 2;
          double sum = 0.0;
          for (int x = 0; x < na; ++x)
            for (int y = 0; y < nb; ++y) sum += X[pa[x][1] + pb[y][0] * m1] * X[pa[x][0] + pb[y][1] * m1];
          I[(a0 + a) + static_cast<size_t>(b0 + b) * R] += w * sum;
        }
    }
}

void addkron(std::vector<double>& I, int R, int a0, int b0, int m1, int m2, const double* X, double w) {
  if (m1 == m2 && m1 >= 1 && m1 <= 3)
    veq::small::withsize(m1, [&]<int S>() { addkronk<S, S>(I, R, a0, b0, m1, m2, X, w); });
  else
    addkronk<0, 0>(I, R, a0, b0, m1, m2, X, w);
}

// Packed image of a symmetric n x n X: element (i,j) gets X_ij + X_ji off the diagonal.
void packmap(int n, const double* X, double* out) {
  for (int i = 0, a = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++a) out[a] = i == j ? X[i + i * n] : X[i + j * n] + X[j + i * n];
}

// One pass over the level-3 units and their level-2 units at the current estimates: the first
// sweep of a level-3 unit absorbs its level-2 units (M_j = C_j + sigma2 TauPi^-1) into D_k and
// the GLS sums; once D_k is inverted, the second sweep gives the posterior means, the EM sums,
// the residual sums and, with infotype, the unit's score and information.
class UnitPass {
 public:
  explicit UnitPass(int infotype);
  UnitPassResult run();

 private:
  // PS, QS, FS: the random coefficients of levels 2 and 3 and the fixed effects when fixed at
  // compile time (0: P, Q, F).
  template <int PS, int QS, int FS>
  bool unit3(long k);
  template <int PS, int QS, int FS>
  bool absorb2(long j);
  template <int QS, int FS>
  bool close3(long k);
  void posterior3(long k);
  template <int PS, int QS, int FS>
  void posterior2(long j);
  template <int PS, int QS>
  void info3(long k);

  const int infotype, P, Q, F;
  const long K, J;
  const double s2;
  const int R;
  std::vector<long> l2first;
  veq::nested::Hierarchy units;
  UnitPassResult out;
  std::vector<double> Tpi, Tbi;
  double ldpi = 0.0, ldb = 0.0;
  double logdetM = 0.0, logdetD = 0.0, qr = 0.0;
  std::vector<double> M, HCA, HCAW, Hb, D, Hk, SWh, sh, DSW, tmpQ, rho, xe, cau, Var, HCAD, tmpF, tmpFF, ze, Cr;
  // Per level-3 unit work of the information.
  std::vector<double> L, LD, Phi, Psi, Om, Ik, sk, Ta, quad, pk;
  std::vector<double> theta;
  // Work of the loops below, every element written before it is read.
  std::vector<double> Su, tr, O, THT, tmpP, TDT, tmpq, tu, OQ;
  int bp = 0, bb = 0, sidx = 0;
  // Heterogeneous phase: tau(pi) of level-3 unit k is TauPi_k.
  bool het = false;
  double tpisum = 0.0;
  // The level-3 unit being visited: its first level-2 unit, u_k, D_k^-1 and its residual sums.
  long j0 = 0;
  const double* u = nullptr;
  const double* Di = nullptr;
  double estar = 0.0, qrk = 0.0;
};

UnitPass::UnitPass(int infotype)
    : infotype(infotype), P(terms.P), Q(terms.Q), F(terms.F), K(static_cast<long>(l3store.J.size())),
      J(static_cast<long>(l2store.n.size())), s2(est.sigma2), R(npack(P) + npack(Q) + 1) {
  l2first.assign(static_cast<size_t>(K) + 1, 0);
  for (long k = 0; k < K; ++k) {
    l2first[static_cast<size_t>(k)] = l3store.first[k];
    l2first[static_cast<size_t>(k) + 1] = l3store.first[k] + l3store.J[k];
  }
  units = veq::nested::Hierarchy(K, {l2first});
}

UnitPassResult UnitPass::run() {
  out.Spi.assign(static_cast<size_t>(P) * P, 0.0);
  out.Srr.assign(static_cast<size_t>(P) * P, 0.0);
  out.SD.assign(static_cast<size_t>(Q) * Q, 0.0);
  out.Suu.assign(static_cast<size_t>(Q) * Q, 0.0);
  out.Gstar.assign(static_cast<size_t>(F) * F, 0.0);
  out.gstar.assign(F, 0.0);
  if (infotype) {
    out.score.assign(R, 0.0);
    out.info.assign(static_cast<size_t>(R) * R, 0.0);
  }
  Tpi.resize(static_cast<size_t>(P) * P);
  Tbi.resize(static_cast<size_t>(Q) * Q);
  if (!invsym(P, est.taupi.data(), Tpi.data(), &ldpi) || !invsym(Q, est.taubeta.data(), Tbi.data(), &ldb)) {
    out.ok = 0;
    return out;
  }
  Hstore.assign(static_cast<size_t>(J) * P * P, 0.0);
  Dstore.assign(static_cast<size_t>(K) * Q * Q, 0.0);
  est.uhat.assign(static_cast<size_t>(K) * Q, 0.0);
  est.rhat.assign(static_cast<size_t>(J) * P, 0.0);
  for (long k = 0; k < K; ++k) {
    for (int i = 0; i < F * F; ++i) out.Gstar[i] += l3store.G[static_cast<size_t>(k) * F * F + i];
    for (int f = 0; f < F; ++f) out.gstar[f] += l3store.g[static_cast<size_t>(k) * F + f];
  }
  const size_t PP = static_cast<size_t>(P) * P, QQ = static_cast<size_t>(Q) * Q;
  M.resize(PP), HCA.resize(static_cast<size_t>(P) * Q), HCAW.resize(static_cast<size_t>(P) * F), Hb.resize(P);
  D.resize(QQ), Hk.resize(QQ), SWh.resize(static_cast<size_t>(Q) * F), sh.resize(Q);
  DSW.resize(static_cast<size_t>(Q) * F), tmpQ.resize(Q), rho.resize(Q), xe.resize(P), cau.resize(P), Var.resize(PP);
  HCAD.resize(static_cast<size_t>(P) * Q), tmpF.resize(F), tmpFF.resize(static_cast<size_t>(F) * F), ze.resize(Q);
  Cr.resize(P);
  Phi.resize(PP), Psi.resize(static_cast<size_t>(P) * Q), Om.resize(QQ), sk.resize(R), Ta.resize(R), quad.resize(R);
  pk.resize(std::max(1, std::max(npack(P), npack(Q))));
  theta.assign(R, 0.0);
  Su.resize(Q), tr.resize(P), O.resize(PP), THT.resize(PP), tmpP.resize(PP), TDT.resize(QQ), tmpq.resize(QQ);
  tu.resize(Q), OQ.resize(QQ);
  for (int i = 0, a = 0; i < P; ++i)
    for (int j = 0; j <= i; ++j, ++a) theta[a] = est.taupi[i + j * P];
  for (int i = 0, a = npack(P); i < Q; ++i)
    for (int j = 0; j <= i; ++j, ++a) theta[a] = est.taubeta[i + j * Q];
  bp = npack(P), bb = npack(Q), sidx = R - 1;
  het = pass.phase == 1 && est.taupik.size() == static_cast<size_t>(K) * P * P;
  tpisum = static_cast<double>(J) * ldpi;
  if (het) {
    tpisum = 0.0;
    out.Spik.assign(static_cast<size_t>(K) * P * P, 0.0);
  }
  const bool done = veq::small::withsizes(P, F, [&]<int PS, int FS>() {
    return veq::small::withsize(Q, [&]<int QS>() {
      return veq::nested::inorder(K, [&](long k) { return unit3<PS, QS, FS>(k); }, [](long) {});
    });
  });
  if (!done) return out;
  const double N = static_cast<double>(nrecords);
  out.loglik = 0.5 * ((static_cast<double>(P) * J + static_cast<double>(Q) * K - N) * std::log(s2) -
                      static_cast<double>(K) * ldb - tpisum - logdetM - logdetD - qr / s2) -
               N * kLog2Pi / 2.0;
  return out;
}

// Level-3 unit k: both sweeps over its level-2 units; false (out.ok set) when a matrix failed.
template <int PS, int QS, int FS>
bool UnitPass::unit3(long k) {
  if (het) {
    if (!invsym(P, est.taupik.data() + static_cast<size_t>(k) * P * P, Tpi.data(), &ldpi)) {
      out.ok = -1;
      return false;
    }
    tpisum += l3store.J[k] * ldpi;
  }
  const std::vector<double> Spi0 = het ? out.Spi : std::vector<double>(), Srr0 = het ? out.Srr : std::vector<double>();
  const double* Sk = l3store.S.data() + static_cast<size_t>(k) * Q * Q;
  const double* skv = l3store.s.data() + static_cast<size_t>(k) * Q;
  const double* SWk = l3store.SW.data() + static_cast<size_t>(k) * Q * F;
  j0 = l3store.first[k];
  for (int i = 0; i < Q * Q; ++i) D[i] = Sk[i] + s2 * Tbi[i];
  std::fill(Hk.begin(), Hk.end(), 0.0);
  std::copy(SWk, SWk + Q * F, SWh.begin());
  std::copy(skv, skv + Q, sh.begin());
  for (long j : units.children(0, k))
    if (!absorb2<PS, QS, FS>(j)) return false;
  if (!close3<QS, FS>(k)) return false;
  posterior3(k);
  for (long j : units.children(0, k)) posterior2<PS, QS, FS>(j);
  out.resid += estar;
  qr += qrk;
  if (het)
    for (int i = 0; i < P * P; ++i)
      out.Spik[static_cast<size_t>(k) * P * P + i] = s2 * (out.Spi[i] - Spi0[i]) + (out.Srr[i] - Srr0[i]);
  if (infotype) info3<PS, QS>(k);
  return true;
}

// Level-2 unit j absorbed into D_k, the level-3 sums and the GLS sums.
template <int PS, int QS, int FS>
bool UnitPass::absorb2(long j) {
  namespace sk = veq::small;
  const int F = sk::dim<FS>(this->F);
  const double* C = l2store.c(j);
  for (int i = 0; i < P * P; ++i) M[i] = C[i] + s2 * Tpi[i];
  double* H = Hstore.data() + static_cast<size_t>(j) * P * P;
  double ld = 0.0;
  if (!invsym(P, M.data(), H, &ld)) {
    out.ok = 0;
    return false;
  }
  logdetM += ld;
  sk::matmulc<PS, PS>(P, P, Q, H, l2store.ca(j), HCA.data());
  sk::matmulatbsum<QS, PS, true>(Q, P, Q, l2store.ca(j), HCA.data(), D.data());
  sk::matmulatbsum<QS, PS, false>(Q, P, Q, l2store.ca(j), HCA.data(), Hk.data());
  sk::matmulc<PS, PS>(P, P, F, H, l2store.caw(j), HCAW.data());
  sk::matmulatbsum<QS, PS, true>(Q, P, F, l2store.ca(j), HCAW.data(), SWh.data());
  sk::mv<PS, PS>(P, P, H, l2store.bv(j), Hb.data());
  sk::mtv<QS, PS>(Q, P, l2store.ca(j), Hb.data(), tmpQ.data());
  for (int q = 0; q < Q; ++q) sh[q] -= tmpQ[q];
  sk::matmulatbsum<FS, PS, true>(F, P, F, l2store.caw(j), HCAW.data(), out.Gstar.data());
  sk::mtv<FS, PS>(F, P, l2store.caw(j), Hb.data(), tmpF.data());
  for (int f = 0; f < F; ++f) out.gstar[f] -= tmpF[f];
  return true;
}

// D_k inverted and taken out of the GLS sums; u_k, the EM sums of level 3 and the unit's
// residual sums before its level-2 units.
template <int QS, int FS>
bool UnitPass::close3(long k) {
  namespace sk = veq::small;
  const int F = sk::dim<FS>(this->F);
  double* Dk = Dstore.data() + static_cast<size_t>(k) * Q * Q;
  double ld = 0.0;
  if (!invsym(Q, D.data(), Dk, &ld)) {
    out.ok = 0;
    return false;
  }
  Di = Dk;
  logdetD += ld;
  sk::matmulc<QS, QS>(Q, Q, F, Di, SWh.data(), DSW.data());
  sk::matmulatbsum<FS, QS, true>(F, Q, F, SWh.data(), DSW.data(), out.Gstar.data());
  sk::mtv<FS, QS>(F, Q, DSW.data(), sh.data(), tmpF.data());
  for (int f = 0; f < F; ++f) out.gstar[f] -= tmpF[f];
  return true;
}

// Posterior mean of u_k at the current gammas; e0 = y - F gamma over the unit, e* = e0 - Z u - X r.
void UnitPass::posterior3(long k) {
  const double* Sk = l3store.S.data() + static_cast<size_t>(k) * Q * Q;
  const double* skv = l3store.s.data() + static_cast<size_t>(k) * Q;
  const double* SWk = l3store.SW.data() + static_cast<size_t>(k) * Q * F;
  const double* Gk = l3store.G.data() + static_cast<size_t>(k) * F * F;
  const double* gk = l3store.g.data() + static_cast<size_t>(k) * F;
  const int Jk = l3store.J[k];
  mv(Q, F, SWh.data(), est.gammas.data(), rho.data());
  for (int q = 0; q < Q; ++q) rho[q] = sh[q] - rho[q];
  double* uk = est.uhat.data() + static_cast<size_t>(k) * Q;
  mv(Q, Q, Di, rho.data(), uk);
  u = uk;
  out.trace += s2 * trprod(Q, Sk, Di) - 2.0 * s2 * trprod(Q, Hk.data(), Di);
  for (int a = 0; a < Q; ++a)
    for (int b = 0; b < Q; ++b) {
      out.SD[a + b * Q] += Di[a + b * Q];
      out.Suu[a + b * Q] += u[a] * u[b];
    }
  mv(F, F, Gk, est.gammas.data(), tmpF.data());
  const double e0e0 = l3store.yy[k] - 2.0 * dot(F, est.gammas.data(), gk) + dot(F, est.gammas.data(), tmpF.data());
  mv(Q, F, SWk, est.gammas.data(), ze.data());
  for (int q = 0; q < Q; ++q) ze[q] = skv[q] - ze[q];
  mv(Q, Q, Sk, u, Su.data());
  estar = e0e0 - 2.0 * dot(Q, ze.data(), u) + dot(Q, u, Su.data());
  qrk = e0e0 - dot(Q, ze.data(), u);
  if (infotype) {
    L.assign(static_cast<size_t>(Jk) * P * Q, 0.0);
    LD.assign(static_cast<size_t>(Jk) * P * Q, 0.0);
    std::fill(Ta.begin(), Ta.end(), 0.0);
    std::fill(quad.begin(), quad.end(), 0.0);
  }
}

// Posterior mean r_j and covariance of level-2 unit j, its EM and residual sums.
template <int PS, int QS, int FS>
void UnitPass::posterior2(long j) {
  namespace sk = veq::small;
  // The sizes, fixed when known.
  const int P = sk::dim<PS>(this->P), Q = sk::dim<QS>(this->Q), F = sk::dim<FS>(this->F);
  const double* H = Hstore.data() + static_cast<size_t>(j) * P * P;
  const double* C = l2store.c(j);
  sk::mv<PS, FS>(P, F, l2store.caw(j), est.gammas.data(), xe.data());
  for (int p = 0; p < P; ++p) xe[p] = l2store.bv(j)[p] - xe[p];
  sk::mv<PS, QS>(P, Q, l2store.ca(j), u, cau.data());
  for (int p = 0; p < P; ++p) cau[p] = xe[p] - cau[p];
  double* r = est.rhat.data() + static_cast<size_t>(j) * P;
  sk::mv<PS, PS>(P, P, H, cau.data(), r);
  sk::matmulc<PS, PS>(P, P, Q, H, l2store.ca(j), HCA.data());
  sk::matmulc<PS, QS>(P, Q, Q, HCA.data(), Di, HCAD.data());
  for (int a = 0; a < P; ++a)
    for (int c = 0; c < P; ++c) {
      double v = H[a + c * P];
      for (int q = 0; q < Q; ++q) v += HCAD[a + q * P] * HCA[c + q * P];
      Var[a + c * P] = v;
    }
  for (int i = 0; i < P * P; ++i) out.Spi[i] += Var[i];
  for (int a = 0; a < P; ++a)
    for (int c = 0; c < P; ++c) out.Srr[a + c * P] += r[a] * r[c];
  out.trace += s2 * sk::trprod<PS>(P, C, Var.data());
  sk::mv<PS, PS>(P, P, C, r, Cr.data());
  sk::mtv<QS, PS>(Q, P, l2store.ca(j), r, tmpQ.data());
  estar += -2.0 * sk::dot<PS>(P, xe.data(), r) + 2.0 * sk::dot<QS>(Q, u, tmpQ.data()) + sk::dot<PS>(P, r, Cr.data());
  qrk -= sk::dot<PS>(P, xe.data(), r);
  if (infotype) {
    const long jj = j - j0;
    double* Lj = L.data() + static_cast<size_t>(jj) * P * Q;
    sk::matmulc<PS, PS>(P, P, Q, Tpi.data(), HCA.data(), Lj);
    double* LDj = LD.data() + static_cast<size_t>(jj) * P * Q;
    sk::matmulc<PS, QS>(P, Q, Q, Lj, Di, LDj);
    for (double* p = LDj; p < LDj + P * Q; ++p) *p *= s2;
    // Quadratic parts of the tau(pi) score: (Tpi^-1 r)(Tpi^-1 r)'.
    sk::mv<PS, PS>(P, P, Tpi.data(), r, tr.data());
    for (int a = 0; a < P; ++a)
      for (int c = 0; c < P; ++c) O[a + c * P] = tr[a] * tr[c];
    packmap(P, O.data(), pk.data());
    for (int a = 0; a < bp; ++a) quad[a] += pk[a];
  }
}

// The score of level-3 unit k and its part of the information (expected, or the outer product
// of the scores).
template <int PS, int QS>
void UnitPass::info3(long k) {
  namespace ks = veq::small;
  const int Pc = ks::dim<PS>(P), Qc = ks::dim<QS>(Q);
  const int Jk = l3store.J[k];
  Ik.assign(static_cast<size_t>(R) * R, 0.0);
  // Phi_jj' = delta (Tpi^-1 - s2 Tpi^-1 H_j Tpi^-1) - LD_j L_j''; Psi_j = LD_j Tb^-1.
  for (int a = 0; a < Jk; ++a) {
    const double* LDa = LD.data() + static_cast<size_t>(a) * P * Q;
    for (int b = 0; b < Jk; ++b) {
      const double* Lb = L.data() + static_cast<size_t>(b) * P * Q;
      for (int x = 0; x < Pc; ++x)
        for (int y = 0; y < Pc; ++y) {
          double v = 0.0;
          for (int q = 0; q < Qc; ++q) v -= LDa[x + q * Pc] * Lb[y + q * Pc];
          Phi[x + y * Pc] = v;
        }
      if (a == b) {
        const double* H = Hstore.data() + static_cast<size_t>(j0 + a) * P * P;
        ks::matmulc<PS, PS>(P, P, P, Tpi.data(), H, tmpP.data());
        ks::matmulc<PS, PS>(P, P, P, tmpP.data(), Tpi.data(), THT.data());
        for (int i = 0; i < P * P; ++i) Phi[i] += Tpi[i] - s2 * THT[i];
        packmap(P, Phi.data(), pk.data());
        for (int i = 0; i < bp; ++i) Ta[i] += pk[i];
      }
      if (infotype == 2) {
        if constexpr (PS > 0)
          addkronk<PS, PS>(Ik, R, 0, 0, P, P, Phi.data(), 0.5);
        else
          addkron(Ik, R, 0, 0, P, P, Phi.data(), 0.5);
      }
    }
    ks::matmulc<PS, QS>(P, Q, Q, LDa, Tbi.data(), Psi.data());
    if (infotype == 2) addkron(Ik, R, 0, bp, P, Q, Psi.data(), 0.5);
  }
  matmulc(Q, Q, Q, Tbi.data(), Di, tmpq.data());
  matmulc(Q, Q, Q, tmpq.data(), Tbi.data(), TDT.data());
  for (int i = 0; i < Q * Q; ++i) Om[i] = Tbi[i] - s2 * TDT[i];
  packmap(Q, Om.data(), pk.data());
  for (int i = 0; i < bb; ++i) Ta[bp + i] += pk[i];
  if (infotype == 2) addkron(Ik, R, bp, bp, Q, Q, Om.data(), 0.5);
  mv(Q, Q, Tbi.data(), u, tu.data());
  for (int a = 0; a < Q; ++a)
    for (int c = 0; c < Q; ++c) OQ[a + c * Q] = tu[a] * tu[c];
  packmap(Q, OQ.data(), pk.data());
  for (int i = 0; i < bb; ++i) quad[bp + i] += pk[i];
  // sigma2: tr(V_k^-1) from V = s2 I + sum theta_a U_a.
  double tv = static_cast<double>(l3store.n[k]);
  for (int a = 0; a < R - 1; ++a) tv -= theta[a] * Ta[a];
  tv /= s2;
  for (int a = 0; a < R - 1; ++a) sk[a] = 0.5 * (quad[a] - Ta[a]);
  sk[sidx] = settings.fixsigma2 == 0.0 ? 0.5 * (estar / (s2 * s2) - tv) : 0.0;
  for (int a = 0; a < R; ++a) out.score[a] += sk[a];
  if (infotype == 2) {
    // The cross block is filled on one side only: mirror it.
    for (int a = 0; a < bp; ++a)
      for (int b = bp; b < R - 1; ++b) Ik[b + static_cast<size_t>(a) * R] = Ik[a + static_cast<size_t>(b) * R];
    for (int b = 0; b < R - 1; ++b) {
      double s = 0.5 * Ta[b];
      for (int a = 0; a < R - 1; ++a) s -= theta[a] * Ik[a + static_cast<size_t>(b) * R];
      Ik[sidx + static_cast<size_t>(b) * R] = Ik[b + static_cast<size_t>(sidx) * R] = s / s2;
    }
    double s = 0.5 * tv;
    for (int a = 0; a < R - 1; ++a) s -= theta[a] * Ik[a + static_cast<size_t>(sidx) * R];
    Ik[sidx + static_cast<size_t>(sidx) * R] = s / s2;
    for (size_t i = 0; i < Ik.size(); ++i) out.info[i] += Ik[i];
  } else {
    for (int a = 0; a < R; ++a)
      for (int b = 0; b < R; ++b) out.info[a + static_cast<size_t>(b) * R] += sk[a] * sk[b];
  }
}

}  // namespace

const std::vector<double>& posteriorl2() { return Hstore; }
const std::vector<double>& posteriorl3() { return Dstore; }

UnitPassResult unitpass(int infotype) { return UnitPass(infotype).run(); }

bool fisherinfo(const UnitPassResult& r) {
  const int F = terms.F;
  std::vector<double> inv(static_cast<size_t>(F) * F);
  double ld = 0.0;
  if (!invsym(F, r.Gstar.data(), inv.data(), &ld)) return false;
  for (int i = 0; i < F; ++i)
    if (inv[i + i * F] < 0.0 || r.Gstar[i + i * F] < 0.0) return false;
  if (badcorr(F, inv.data(), F) || badcorr(F, r.Gstar.data(), F) || !posdefcheck(F, inv.data(), nullptr, F) ||
      !posdefcheck(F, r.Gstar.data(), nullptr, F))
    return false;
  est.gamcov = inv;
  mv(F, F, inv.data(), r.gstar.data(), est.gammas.data());
  return true;
}

}  // namespace veq3
