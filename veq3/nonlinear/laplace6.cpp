#include "veq3/nonlinear/laplace6.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/run/interrupt.h"
#include "common/stats/logitcumulant.h"
#include "common/linalg/matcheck.h"
#include "common/nonlinear/finite.h"

namespace veq3 {

namespace {

constexpr double kTwoPi = 6.283185308;

using veq::invsym;

// Counts the components of xnew that moved by more than tol relative to a non-zero xold.
int moved(int n, const double* xold, const double* xnew, double tol) {
  int c = 0;
  for (int e = 0; e < n; ++e)
    if (xold[e] != 0.0 && std::fabs((xnew[e] - xold[e]) / xold[e]) > tol) ++c;
  return c;
}

using veq::allfinite;

// Modes that are no longer numbers end the search: nothing after them could be evaluated.
int nonfinitemodes() {
  std::printf("\nThe Laplace6 modes are not finite numbers\n");
  return 0;
}

double quadform(int n, const double* A, const double* x) {
  double s = 0.0;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) s += x[a] * A[a + b * n] * x[b];
  return s;
}

// Per level-2 unit work of one pass: eta, the cumulants and the cross-products with the weights.
struct UnitWork {
  std::vector<double> eta, xg;
  std::vector<veq::LogitCumulants> cum;
  std::vector<double> ZpWZp, ZpWZb, ZbWZb;  // P x P, P x Q, Q x Q
};

void unitwork(const NlDims& d, const NlParams& p, const NlLevel2Unit& un, const double* u, const double* r,
              UnitWork& w) {
  const int P = d.P, Q = d.Q, F = d.F, n = un.n;
  w.eta.assign(n, 0.0);
  w.xg.assign(n, 0.0);
  w.cum.resize(n);
  for (int i = 0; i < n; ++i) {
    double xg = 0.0;
    for (int f = 0; f < F; ++f) xg += un.X[static_cast<size_t>(i) * F + f] * p.gamma[f];
    double e = xg;
    for (int b = 0; b < Q; ++b) e += un.Z3[static_cast<size_t>(i) * Q + b] * u[b];
    for (int a = 0; a < P; ++a) e += un.Z2[static_cast<size_t>(i) * P + a] * r[a];
    w.xg[i] = xg;
    w.eta[i] = e;
    w.cum[i] = veq::logitcumulants(e);
  }
  w.ZpWZp.assign(static_cast<size_t>(P) * P, 0.0);
  w.ZpWZb.assign(static_cast<size_t>(P) * Q, 0.0);
  w.ZbWZb.assign(static_cast<size_t>(Q) * Q, 0.0);
  for (int i = 0; i < n; ++i) {
    const double wi = w.cum[i].w;
    const double* zp = un.Z2.data() + static_cast<size_t>(i) * P;
    const double* zb = un.Z3.data() + static_cast<size_t>(i) * Q;
    for (int b = 0; b < P; ++b)
      for (int a = 0; a < P; ++a) w.ZpWZp[a + b * P] += zp[a] * wi * zp[b];
    for (int b = 0; b < Q; ++b)
      for (int a = 0; a < P; ++a) w.ZpWZb[a + b * P] += zp[a] * wi * zb[b];
    for (int b = 0; b < Q; ++b)
      for (int a = 0; a < Q; ++a) w.ZbWZb[a + b * Q] += zb[a] * wi * zb[b];
  }
}

}  // namespace

void laplace6index(int q, double* D, int np) {
  for (int e = 0; e < q * q * np; ++e) D[e] = 0.0;
  for (int a = 0; a < q; ++a)
    for (int b = 0; b <= a; ++b) {
      const int t = packedindex(a, b);
      D[(a * q + b) * np + t] = 1.0;
      D[(b * q + a) * np + t] = 1.0;
    }
}

int l6modesearch(NlUnitSource& src, const NlDims& d, const NlParams& p, const L6Taus& t, double stopmacro, char progress,
                 L6Modes& modes, L6Store& store) {
  const int P = d.P, Q = d.Q;
  const NlCounts cnt = nlcounts(src);
  const std::vector<double>& tpinv = t.tpinv;
  const std::vector<double>& tbinv = t.tbinv;
  store.cinv.assign(static_cast<size_t>(cnt.J) * P * P, 0.0);
  store.v22inv.assign(static_cast<size_t>(cnt.K) * Q * Q, 0.0);
  if (modes.r.size() != static_cast<size_t>(cnt.J) * P) modes.r.assign(static_cast<size_t>(cnt.J) * P, 0.0);
  if (modes.u.size() != static_cast<size_t>(cnt.K) * Q) modes.u.assign(static_cast<size_t>(cnt.K) * Q, 0.0);
  UnitWork w;
  std::vector<double> C(static_cast<size_t>(P) * P), V22(static_cast<size_t>(Q) * Q), sc(Q), rnew(P),
      unew(Q), t1(P), CZb(static_cast<size_t>(P) * Q), lnC(static_cast<size_t>(cnt.J)),
      lnV(static_cast<size_t>(cnt.K));
  bool flag2 = false, flag3 = false;
  int passes = 0;
  std::vector<double> rnext(modes.r.size());
  for (;;) {
    int moved2 = 0, moved3 = 0;
    long k = 0, j = 0;
    src.rewind();
    while (const NlLevel3Unit* unit = src.next()) {
      const double* uk = modes.u.data() + static_cast<size_t>(k) * Q;
      V22 = tbinv;
      std::fill(sc.begin(), sc.end(), 0.0);
      for (const NlLevel2Unit& un : unit->l2) {
        const double* rj = modes.r.data() + static_cast<size_t>(j) * P;
        unitwork(d, p, un, uk, rj, w);
        for (int e = 0; e < P * P; ++e) C[e] = w.ZpWZp[e] + tpinv[e];
        double* Ci = store.cinv.data() + static_cast<size_t>(j) * P * P;
        if (!invsym(P, C.data(), Ci, &lnC[j])) {
          std::printf("Cannot compute Laplace6 inv[C]\n");
          return 0;
        }
        // Zp'W(z - X gamma - Zb u_k), with W(z - eta) = y - mu.
        std::vector<double> zp(P, 0.0);
        for (int i = 0; i < un.n; ++i) {
          double zbu = 0.0;
          for (int b = 0; b < Q; ++b) zbu += un.Z3[static_cast<size_t>(i) * Q + b] * uk[b];
          const double wr = w.cum[i].w * (w.eta[i] - w.xg[i] - zbu) + (un.y[i] - w.cum[i].mu);
          for (int a = 0; a < P; ++a) zp[a] += un.Z2[static_cast<size_t>(i) * P + a] * wr;
        }
        // r_j' = C^-1 Zp'W(z - X gamma - Zb u_k).
        for (int a = 0; a < P; ++a) {
          double s = 0.0;
          for (int b = 0; b < P; ++b) s += Ci[a + b * P] * zp[b];
          rnew[a] = s;
        }
        if (!allfinite(P, rnew.data())) return nonfinitemodes();
        moved2 += moved(P, rj, rnew.data(), stopmacro);
        std::copy(rnew.begin(), rnew.end(), rnext.begin() + static_cast<long>(j) * P);
        // CZb = C^-1 Zp'WZb; V22 += Zb'WZb - Zb'WZp C^-1 Zp'WZb.
        for (int b = 0; b < Q; ++b)
          for (int a = 0; a < P; ++a) {
            double s = 0.0;
            for (int c = 0; c < P; ++c) s += Ci[a + c * P] * w.ZpWZb[c + b * P];
            CZb[a + b * P] = s;
          }
        for (int b = 0; b < Q; ++b)
          for (int a = 0; a < Q; ++a) {
            double s = w.ZbWZb[a + b * Q];
            for (int c = 0; c < P; ++c) s -= w.ZpWZb[c + a * P] * CZb[c + b * P];
            V22[a + b * Q] += s;
          }
        // s += Zb'W(z - X gamma) - Zb'WZp C^-1 Zp'W(z - X gamma).
        std::vector<double> zpf(P, 0.0);
        for (int i = 0; i < un.n; ++i) {
          const double wr = w.cum[i].w * (w.eta[i] - w.xg[i]) + (un.y[i] - w.cum[i].mu);
          for (int a = 0; a < P; ++a) zpf[a] += un.Z2[static_cast<size_t>(i) * P + a] * wr;
          for (int b = 0; b < Q; ++b) sc[b] += un.Z3[static_cast<size_t>(i) * Q + b] * wr;
        }
        for (int b = 0; b < Q; ++b)
          for (int a = 0; a < P; ++a) sc[b] -= CZb[a + b * P] * zpf[a];
        ++j;
      }
      double* Vi = store.v22inv.data() + static_cast<size_t>(k) * Q * Q;
      if (!invsym(Q, V22.data(), Vi, &lnV[k])) {
        std::printf("Cannot compute Laplace6 V22\n");
        return 0;
      }
      for (int a = 0; a < Q; ++a) {
        double s = 0.0;
        for (int b = 0; b < Q; ++b) s += Vi[a + b * Q] * sc[b];
        unew[a] = s;
      }
      if (!allfinite(Q, unew.data())) return nonfinitemodes();
      moved3 += moved(Q, uk, unew.data(), stopmacro);
      std::copy(unew.begin(), unew.end(), modes.u.begin() + static_cast<long>(k) * Q);
      ++k;
    }
    modes.r = rnext;
    if (moved3 == 0) flag3 = true;
    if (moved2 == 0) flag2 = true;
    veq::checkinterrupt();
    if (veq::stopasked) veq::askstopiter();
    if (flag2 && flag3) break;
    std::printf("%c", progress);
    std::fflush(stdout);
    if (++passes >= kL6MaxModePasses) {
      std::printf("\nThe Laplace6 modes did not settle within %d passes\n", kL6MaxModePasses);
      return 0;
    }
  }

  src.rewind();
  return 1;
}

namespace {

// Reduces the derivative with respect to the elements of a q x q matrix (M, treating every
// element as free) to the packed symmetric parameters: M_ab + M_ba off the diagonal, M_aa on it,
// through the duplication matrix.
void topacked(int q, const std::vector<double>& M, double* out) {
  const int np = q * (q + 1) / 2;
  std::vector<double> D(static_cast<size_t>(q) * q * np);
  laplace6index(q, D.data(), np);
  for (int t = 0; t < np; ++t) {
    double s = 0.0;
    for (int a = 0; a < q; ++a)
      for (int b = 0; b < q; ++b) s += D[(a * q + b) * np + t] * M[a + b * q];
    out[t] = s;
  }
}

}  // namespace

namespace {

// What the terms of one level-3 unit share between their steps: the level-2 units' work, the
// posterior covariances of the random effects with every eta of the unit, and the Laplace-6
// correction S with its parts.
struct L6Terms {
  const NlLevel3Unit* unit = nullptr;
  int P = 0, Q = 0, Jk = 0, nk = 0;
  std::vector<UnitWork> w;
  std::vector<double> cinv, V22, Vu;  // C_j^-1 per level-2 unit; V22 and its inverse
  double lndetC = 0.0, lndetV = 0.0, ell = 0.0, quad2 = 0.0;
  std::vector<int> ju, ia;             // record a: its level-2 unit and its record there
  std::vector<double> dv, cv;          // d_a = Cov(u_k, eta_a), c_ga = Cov(r_g, eta_a)
  std::vector<double> K, D, M;         // K_ab = Cov(eta_a, eta_b), D_a = K_aa, M_a
  double S = 0.0;
  const double* zp(int a) const { return unit->l2[ju[a]].Z2.data() + static_cast<size_t>(ia[a]) * P; }
  const double* zb(int a) const { return unit->l2[ju[a]].Z3.data() + static_cast<size_t>(ia[a]) * Q; }
  const veq::LogitCumulants& cum(int a) const { return w[ju[a]].cum[ia[a]]; }
  double k(int a, int b) const { return K[a + static_cast<size_t>(b) * nk]; }
};

// C_j = Zp'WZp + TauPi^-1 inverted for each level-2 unit j, V22 = TauBeta^-1 + sum_j (Zb'WZb -
// P_j' C_j^-1 P_j) and its inverse, the unit's Bernoulli log-likelihood at the modes and sum_j
// r_j' TauPi^-1 r_j. 0 after the console message when C_j or V22 cannot be inverted.
int l6absorb(const NlDims& d, const NlParams& p, const L6Taus& t, const double* r, const double* u, L6Terms& s) {
  const int P = s.P, Q = s.Q, Jk = s.Jk;
  s.w.resize(static_cast<size_t>(Jk));
  s.cinv.assign(static_cast<size_t>(Jk) * P * P, 0.0);
  s.V22 = t.tbinv;
  std::vector<double> C(static_cast<size_t>(P) * P);
  for (int j = 0; j < Jk; ++j) {
    const NlLevel2Unit& un = s.unit->l2[j];
    UnitWork& wj = s.w[j];
    unitwork(d, p, un, u, r + static_cast<size_t>(j) * P, wj);
    for (int e = 0; e < P * P; ++e) C[e] = wj.ZpWZp[e] + t.tpinv[e];
    double* Ci = s.cinv.data() + static_cast<size_t>(j) * P * P;
    double ld = 0.0;
    if (!invsym(P, C.data(), Ci, &ld)) {
      std::printf("Cannot compute Laplace6 inv[C]\n");
      return 0;
    }
    s.lndetC += ld;
    for (int b = 0; b < Q; ++b)
      for (int a = 0; a < Q; ++a) {
        double v = wj.ZbWZb[a + b * Q];
        for (int c = 0; c < P; ++c)
          for (int e = 0; e < P; ++e) v -= wj.ZpWZb[c + a * P] * Ci[c + e * P] * wj.ZpWZb[e + b * P];
        s.V22[a + b * Q] += v;
      }
    for (int i = 0; i < un.n; ++i) s.ell += un.y[i] * wj.eta[i] + std::log(1.0 - wj.cum[i].mu);
    s.quad2 += quadform(P, t.tpinv.data(), r + static_cast<size_t>(j) * P);
    s.nk += un.n;
  }
  s.Vu.assign(static_cast<size_t>(Q) * Q, 0.0);
  if (!invsym(Q, s.V22.data(), s.Vu.data(), &s.lndetV)) {
    std::printf("Cannot compute Laplace6 V22\n");
    return 0;
  }
  return 1;
}

// Per record a of the unit (level-2 unit ju[a], record ia[a]): d_a = Cov(u_k, eta_a) and
// c_ga = Cov(r_g, eta_a) for every level-2 unit g.
void l6covariances(L6Terms& s) {
  const int P = s.P, Q = s.Q, Jk = s.Jk, nk = s.nk;
  s.ju.resize(static_cast<size_t>(nk));
  s.ia.resize(static_cast<size_t>(nk));
  {
    int a = 0;
    for (int j = 0; j < Jk; ++j)
      for (int i = 0; i < s.unit->l2[j].n; ++i, ++a) {
        s.ju[a] = j;
        s.ia[a] = i;
      }
  }
  s.dv.assign(static_cast<size_t>(nk) * Q, 0.0);
  s.cv.assign(static_cast<size_t>(nk) * Jk * P, 0.0);
  std::vector<double> ev(Q), tmp(P);
  for (int a = 0; a < nk; ++a) {
    const int j = s.ju[a];
    const double* Ci = s.cinv.data() + static_cast<size_t>(j) * P * P;
    for (int c = 0; c < P; ++c) {
      double v = 0.0;
      for (int e = 0; e < P; ++e) v += Ci[c + e * P] * s.zp(a)[e];
      tmp[c] = v;
    }
    for (int b = 0; b < Q; ++b) {
      double v = s.zb(a)[b];
      for (int c = 0; c < P; ++c) v -= s.w[j].ZpWZb[c + b * P] * tmp[c];
      ev[b] = v;
    }
    double* da = s.dv.data() + static_cast<size_t>(a) * Q;
    for (int b = 0; b < Q; ++b) {
      double v = 0.0;
      for (int c = 0; c < Q; ++c) v += s.Vu[b + c * Q] * ev[c];
      da[b] = v;
    }
    for (int g = 0; g < Jk; ++g) {
      const double* Cg = s.cinv.data() + static_cast<size_t>(g) * P * P;
      double* cga = s.cv.data() + (static_cast<size_t>(a) * Jk + g) * P;
      // c_ga = [g = j] C_g^-1 zp_a - C_g^-1 P_g d_a.
      std::vector<double> pd(P, 0.0);
      for (int c = 0; c < P; ++c)
        for (int b = 0; b < Q; ++b) pd[c] += s.w[g].ZpWZb[c + b * P] * da[b];
      for (int c = 0; c < P; ++c) {
        double v = g == j ? tmp[c] : 0.0;
        for (int e = 0; e < P; ++e) v -= Cg[c + e * P] * pd[e];
        cga[c] = v;
      }
    }
  }
}

// K_ab = Cov(eta_a, eta_b) over all pairs of the unit, D_a = K_aa, M_a = sum_b [j_b = j_a]
// D_b b3_b K_ab, and the correction S = sum_a b6 D^3/48 + b4 D^2/8 - (5/24) b3 D_a M_a.
void l6correction(L6Terms& s) {
  const int P = s.P, Q = s.Q, Jk = s.Jk, nk = s.nk;
  s.K.assign(static_cast<size_t>(nk) * nk, 0.0);
  s.D.assign(static_cast<size_t>(nk), 0.0);
  s.M.assign(static_cast<size_t>(nk), 0.0);
  for (int a = 0; a < nk; ++a)
    for (int b = 0; b < nk; ++b) {
      const double* cjb = s.cv.data() + (static_cast<size_t>(b) * Jk + s.ju[a]) * P;
      double v = 0.0;
      for (int c = 0; c < P; ++c) v += s.zp(a)[c] * cjb[c];
      for (int c = 0; c < Q; ++c) v += s.zb(a)[c] * s.dv[static_cast<size_t>(b) * Q + c];
      s.K[a + static_cast<size_t>(b) * nk] = v;
    }
  for (int a = 0; a < nk; ++a) s.D[a] = s.k(a, a);
  s.S = 0.0;
  for (int a = 0; a < nk; ++a) {
    for (int b = 0; b < nk; ++b)
      if (s.ju[b] == s.ju[a]) s.M[a] += s.D[b] * s.cum(b).b3 * s.k(a, b);
    const veq::LogitCumulants& c = s.cum(a);
    const double Da = s.D[a];
    s.S += c.b6 * Da * Da * Da / 48.0 + c.b4 * Da * Da / 8.0 - (5.0 / 24.0) * c.b3 * Da * s.M[a];
  }
}

// Reliabilities: level 2 from (Zp'WZp)^-1 + TauPi, level 3 from (V22 - TauBeta^-1)^-1 + TauBeta.
void l6reliabilities(const NlParams& p, const L6Taus& t, const L6Terms& s, L6UnitOut& out) {
  const int P = s.P, Q = s.Q;
  out.rel2.assign(P, 0.0);
  out.rel3.assign(Q, 0.0);
  out.rel2count = 0;
  out.rel3count = 0;
  for (int j = 0; j < s.Jk; ++j) {
    std::vector<double> inv(static_cast<size_t>(P) * P);
    double ld = 0.0;
    if (!invsym(P, s.w[j].ZpWZp.data(), inv.data(), &ld)) continue;
    for (int m = 0; m < P; ++m) out.rel2[m] += p.taupi[m + m * P] / (inv[m + m * P] + p.taupi[m + m * P]);
    ++out.rel2count;
  }
  std::vector<double> V(static_cast<size_t>(Q) * Q), inv(static_cast<size_t>(Q) * Q);
  for (int e = 0; e < Q * Q; ++e) V[e] = s.V22[e] - t.tbinv[e];
  double ld = 0.0;
  bool ok = Q > 0 && invsym(Q, V.data(), inv.data(), &ld);
  for (int m = 0; ok && m < Q; ++m)
    if (inv[m + m * Q] < 0.0) ok = false;
  if (ok && (veq::badcorr(Q, inv.data(), Q) || !veq::posdefcheck(Q, inv.data(), nullptr, Q))) ok = false;
  if (ok) {
    for (int m = 0; m < Q; ++m) out.rel3[m] += p.taubeta[m + m * Q] / (inv[m + m * Q] + p.taubeta[m + m * Q]);
    out.rel3count = 1;
  }
}

// The weights of the derivatives of -S/(1 - S) and of -ln det/2 through the etas: mdD_a = -dS/dD_a
// and wgt_a, the weight of d eta_a / d theta in the score.
struct L6Weights {
  double oneminus = 1.0;
  std::vector<double> wgt, mdD;
  // omega_ab: the weight of d K_ab / d theta in -dS/d theta (pairs of one level-2 unit).
  double omega(const L6Terms& s, int a, int b) const {
    double v = a == b ? mdD[a] : 0.0;
    if (s.ju[a] == s.ju[b]) v += (5.0 / 24.0) * s.cum(a).b3 * s.cum(b).b3 * s.D[a] * s.D[b];
    return v / oneminus;
  }
};

void l6weights(const L6Terms& s, L6Weights& wt) {
  const int nk = s.nk, Jk = s.Jk;
  wt.oneminus = 1.0 - s.S;
  wt.wgt.assign(static_cast<size_t>(nk), 0.0);
  wt.mdD.assign(static_cast<size_t>(nk), 0.0);
  for (int a = 0; a < nk; ++a) {
    const veq::LogitCumulants& c = s.cum(a);
    wt.mdD[a] = (5.0 / 12.0) * s.M[a] * c.b3 - s.D[a] * s.D[a] * c.b6 / 16.0 - s.D[a] * c.b4 / 4.0;  // -dS/dD_a
  }
  for (int a = 0; a < nk; ++a) {
    const veq::LogitCumulants& c = s.cum(a);
    const double Da = s.D[a];
    // -dS/deta_a: through the cumulants of record a, then through every D_b and K_bl.
    double v = -Da * Da * Da * c.b7 / 48.0 - Da * Da * c.b5 / 8.0 + (5.0 / 12.0) * s.M[a] * Da * c.b4;
    for (int b = 0; b < nk; ++b) v += wt.mdD[b] * (-c.b3) * s.k(b, a) * s.k(b, a);
    for (int j = 0; j < Jk; ++j) {
      double m = 0.0;
      for (int b = 0; b < nk; ++b)
        if (s.ju[b] == j) m += s.cum(b).b3 * s.D[b] * s.k(b, a);
      v -= (5.0 / 24.0) * c.b3 * m * m;
    }
    wt.wgt[a] = -0.5 * Da * c.b3 + v / wt.oneminus;
  }
}

// The TauPi part of the score, packed: the explicit derivative at the modes plus the derivatives
// through the etas and the posterior covariances.
void l6scoretaupi(const NlParams& p, const L6Terms& s, const L6Weights& wt, const L6Taus& t, const double* r,
                  double* out) {
  const int P = s.P, Q = s.Q, Jk = s.Jk, nk = s.nk;
  std::vector<double> Mp(static_cast<size_t>(P) * P, 0.0), A(static_cast<size_t>(P) * P, 0.0);
  std::vector<double> psi(static_cast<size_t>(nk) * Jk * P), rho(static_cast<size_t>(Jk) * P);
  for (int j = 0; j < Jk; ++j) {
    const double* rj = r + static_cast<size_t>(j) * P;
    const double* Ci = s.cinv.data() + static_cast<size_t>(j) * P * P;
    const UnitWork& wj = s.w[j];
    // G_j = C^-1 + C^-1 P_j Vu P_j' C^-1.
    std::vector<double> CP(static_cast<size_t>(P) * Q, 0.0);
    for (int b = 0; b < Q; ++b)
      for (int a2 = 0; a2 < P; ++a2)
        for (int c = 0; c < P; ++c) CP[a2 + b * P] += Ci[a2 + c * P] * wj.ZpWZb[c + b * P];
    for (int b = 0; b < P; ++b)
      for (int a2 = 0; a2 < P; ++a2) {
        double g = Ci[a2 + b * P];
        for (int c = 0; c < Q; ++c)
          for (int e = 0; e < Q; ++e) g += CP[a2 + c * P] * s.Vu[c + e * Q] * CP[b + e * P];
        A[a2 + b * P] += rj[a2] * rj[b] + g;
      }
    for (int a2 = 0; a2 < P; ++a2) {
      double v = 0.0;
      for (int c = 0; c < P; ++c) v += t.tpinv[a2 + c * P] * rj[c];
      rho[static_cast<size_t>(j) * P + a2] = v;
    }
  }
  for (int e = 0; e < P * P; ++e) A[e] -= Jk * p.taupi[e];
  for (int b = 0; b < P; ++b)
    for (int a2 = 0; a2 < P; ++a2) {
      double v = 0.0;
      for (int c = 0; c < P; ++c)
        for (int e = 0; e < P; ++e) v += t.tpinv[a2 + c * P] * A[c + e * P] * t.tpinv[e + b * P];
      Mp[a2 + b * P] = 0.5 * v;
    }
  for (int a = 0; a < nk; ++a)
    for (int g = 0; g < Jk; ++g) {
      const double* cga = s.cv.data() + (static_cast<size_t>(a) * Jk + g) * P;
      double* ps = psi.data() + (static_cast<size_t>(a) * Jk + g) * P;
      for (int a2 = 0; a2 < P; ++a2) {
        double v = 0.0;
        for (int c = 0; c < P; ++c) v += t.tpinv[a2 + c * P] * cga[c];
        ps[a2] = v;
      }
    }
  for (int g = 0; g < Jk; ++g)
    for (int a = 0; a < nk; ++a) {
      const double* ps = psi.data() + (static_cast<size_t>(a) * Jk + g) * P;
      for (int b = 0; b < P; ++b)
        for (int a2 = 0; a2 < P; ++a2) Mp[a2 + b * P] += wt.wgt[a] * ps[a2] * rho[static_cast<size_t>(g) * P + b];
      for (int l = 0; l < nk; ++l) {
        if (l != a && s.ju[l] != s.ju[a]) continue;
        const double om = wt.omega(s, a, l);
        const double* pl = psi.data() + (static_cast<size_t>(l) * Jk + g) * P;
        for (int b = 0; b < P; ++b)
          for (int a2 = 0; a2 < P; ++a2) Mp[a2 + b * P] += om * ps[a2] * pl[b];
      }
    }
  topacked(P, Mp, out);
}

// The TauBeta part of the score, packed, the same way.
void l6scoretaubeta(const NlParams& p, const L6Terms& s, const L6Weights& wt, const L6Taus& t, const double* u,
                    double* out) {
  const int Q = s.Q, nk = s.nk;
  std::vector<double> Mb(static_cast<size_t>(Q) * Q, 0.0), A(static_cast<size_t>(Q) * Q), tu(Q),
      td(static_cast<size_t>(nk) * Q);
  for (int b = 0; b < Q; ++b)
    for (int a2 = 0; a2 < Q; ++a2) A[a2 + b * Q] = u[a2] * u[b] + s.Vu[a2 + b * Q] - p.taubeta[a2 + b * Q];
  for (int b = 0; b < Q; ++b)
    for (int a2 = 0; a2 < Q; ++a2) {
      double v = 0.0;
      for (int c = 0; c < Q; ++c)
        for (int e = 0; e < Q; ++e) v += t.tbinv[a2 + c * Q] * A[c + e * Q] * t.tbinv[e + b * Q];
      Mb[a2 + b * Q] = 0.5 * v;
    }
  for (int a2 = 0; a2 < Q; ++a2) {
    double v = 0.0;
    for (int c = 0; c < Q; ++c) v += t.tbinv[a2 + c * Q] * u[c];
    tu[a2] = v;
  }
  for (int a = 0; a < nk; ++a)
    for (int a2 = 0; a2 < Q; ++a2) {
      double v = 0.0;
      for (int c = 0; c < Q; ++c) v += t.tbinv[a2 + c * Q] * s.dv[static_cast<size_t>(a) * Q + c];
      td[static_cast<size_t>(a) * Q + a2] = v;
    }
  for (int a = 0; a < nk; ++a) {
    const double* ta = td.data() + static_cast<size_t>(a) * Q;
    for (int b = 0; b < Q; ++b)
      for (int a2 = 0; a2 < Q; ++a2) Mb[a2 + b * Q] += wt.wgt[a] * ta[a2] * tu[b];
    for (int l = 0; l < nk; ++l) {
      if (l != a && s.ju[l] != s.ju[a]) continue;
      const double om = wt.omega(s, a, l);
      const double* tl = td.data() + static_cast<size_t>(l) * Q;
      for (int b = 0; b < Q; ++b)
        for (int a2 = 0; a2 < Q; ++a2) Mb[a2 + b * Q] += om * ta[a2] * tl[b];
    }
  }
  topacked(Q, Mb, out);
}

// Gammas: sum x_a (y_a - mu_a) + sum xt_a wgt_a, xt_a = x_a - sum_g c_ga' A_g - d_a' B.
void l6scoregammas(const NlDims& d, const L6Terms& s, const L6Weights& wt, double* sg) {
  const int P = s.P, Q = s.Q, F = d.F, Jk = s.Jk, nk = s.nk;
  std::vector<double> Ag(static_cast<size_t>(Jk) * P * F, 0.0), B(static_cast<size_t>(Q) * F, 0.0);
  for (int j = 0; j < Jk; ++j) {
    const NlLevel2Unit& un = s.unit->l2[j];
    for (int i = 0; i < un.n; ++i) {
      const double wi = s.w[j].cum[i].w;
      const double* x = un.X.data() + static_cast<size_t>(i) * F;
      for (int f = 0; f < F; ++f) {
        for (int c = 0; c < P; ++c)
          Ag[(static_cast<size_t>(j) * F + f) * P + c] += un.Z2[static_cast<size_t>(i) * P + c] * wi * x[f];
        for (int c = 0; c < Q; ++c) B[static_cast<size_t>(f) * Q + c] += un.Z3[static_cast<size_t>(i) * Q + c] * wi * x[f];
      }
    }
  }
  for (int a = 0; a < nk; ++a) {
    const NlLevel2Unit& un = s.unit->l2[s.ju[a]];
    const double* x = un.X.data() + static_cast<size_t>(s.ia[a]) * F;
    const double res = un.y[s.ia[a]] - s.cum(a).mu;
    for (int f = 0; f < F; ++f) {
      double xt = x[f];
      for (int g = 0; g < Jk; ++g) {
        const double* cga = s.cv.data() + (static_cast<size_t>(a) * Jk + g) * P;
        for (int c = 0; c < P; ++c) xt -= cga[c] * Ag[(static_cast<size_t>(g) * F + f) * P + c];
      }
      for (int c = 0; c < Q; ++c) xt -= s.dv[static_cast<size_t>(a) * Q + c] * B[static_cast<size_t>(f) * Q + c];
      sg[f] += x[f] * res + xt * wt.wgt[a];
    }
  }
}

}  // namespace

int l6unitterms(const NlDims& d, const NlParams& p, const L6Taus& t, const NlLevel3Unit& unit, const double* r,
                const double* u, bool wantscore, L6UnitOut& out) {
  L6Terms s;
  s.unit = &unit;
  s.P = d.P;
  s.Q = d.Q;
  s.Jk = static_cast<int>(unit.l2.size());
  if (!l6absorb(d, p, t, r, u, s)) return 0;
  l6covariances(s);
  l6correction(s);
  out.lk = s.ell -
           0.5 * (t.lndettb + s.Jk * t.lndettp + s.lndetC + s.lndetV + quadform(s.Q, t.tbinv.data(), u) + s.quad2) +
           std::log(1.0 - s.S) - s.nk / 2.0 * std::log(kTwoPi);
  l6reliabilities(p, t, s, out);
  if (!wantscore) return 1;
  // The score of the unit: explicit derivatives at the modes plus the derivatives through the
  // modes (eta_a moves with theta) and through the posterior covariances.
  L6Weights wt;
  l6weights(s, wt);
  const int pp = s.P * (s.P + 1) / 2, qq = s.Q * (s.Q + 1) / 2;
  out.score.assign(static_cast<size_t>(pp + qq + d.F), 0.0);
  if (s.P > 0) l6scoretaupi(p, s, wt, t, r, out.score.data());
  if (s.Q > 0) l6scoretaubeta(p, s, wt, t, u, out.score.data() + pp);
  l6scoregammas(d, s, wt, out.score.data() + pp + qq);
  return 1;
}

int l6taus(const NlDims& d, const NlParams& p, L6Taus& t) {
  t.tpinv.assign(static_cast<size_t>(d.P) * d.P, 0.0);
  t.tbinv.assign(static_cast<size_t>(d.Q) * d.Q, 0.0);
  return invsym(d.P, p.taupi.data(), t.tpinv.data(), &t.lndettp) &&
         invsym(d.Q, p.taubeta.data(), t.tbinv.data(), &t.lndettb);
}

int laplace6unit(NlUnitSource& src, const NlDims& d, const NlParams& p, double stopmacro, L6Modes& modes,
                 L6Store& store, double* loglik) {
  L6Taus t;
  if (!l6taus(d, p, t)) return 0;
  if (!l6modesearch(src, d, p, t, stopmacro, '.', modes, store)) return 0;
  double total = 0.0;
  long k = 0, j0 = 0;
  L6UnitOut uo;
  src.rewind();
  while (const NlLevel3Unit* unit = src.next()) {
    if (!l6unitterms(d, p, t, *unit, modes.r.data() + static_cast<size_t>(j0) * d.P,
                     modes.u.data() + static_cast<size_t>(k) * d.Q, false, uo))
      return 0;
    total += uo.lk;
    j0 += static_cast<long>(unit->l2.size());
    ++k;
  }
  src.rewind();
  veq::checkinterrupt();
  if (veq::stopasked) veq::askstopiter();
  if (!std::isfinite(total)) {
    std::printf("\nThe Laplace6 likelihood is not a finite number\n");
    return 0;
  }
  *loglik = total;
  return 1;
}

}  // namespace veq3
