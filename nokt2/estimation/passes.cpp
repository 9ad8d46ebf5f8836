// The pass over the groups: for group k with persons j, V_j = A_j Delta A_j',
// C_k = tau(beta)^-1 + sum Z_j' V_j^-1 Z_j, u_k = C_k^-1 sum Z_j' V_j^-1 r_j, and from them the
// log-likelihood, the EM updates, the GLS gammas, the information and the score. The persons'
// data are in memory; each group is visited once per pass.
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/multivariate/fitsettings.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "nokt2/estimation/engine.h"
#include "nokt2/model/estimstate.h"
#include "nokt2/model/exitcodes.h"

namespace nokt2 {

using Vec = std::vector<double>;

void covbasis(int n, double* B, int K, int first) {
  int k = first;
  for (int i = 0; i < n; ++i)
    for (int ip = i; ip < n; ++ip, ++k) {
      B[(ip * n + i) * K + k] = 1.0;
      B[(i * n + ip) * K + k] = 1.0;
    }
}

void covbasisindex(int n, int k, int* row, int* col) {
  int i = 0;
  while (k >= n - i) {
    k -= n - i;
    ++i;
  }
  *col = i;
  *row = i + k;
}

bool acceptablecov(int n, const double* m) {
  for (int k = 0; k < n * n; ++k)
    if (!std::isfinite(m[k])) return false;
  Vec inv(static_cast<size_t>(n) * n);
  if (!veq::invsym(n, m, inv.data(), nullptr)) return false;
  return !veq::badcovmat(n, m, nullptr, n);
}

namespace {

// Symmetric inverse with its log-determinant; false when not positive.
bool inverse(int n, const double* A, double* Ainv, double* logdet) {
  for (int k = 0; k < n * n; ++k)
    if (!std::isfinite(A[k])) return false;
  return veq::invsym(n, A, Ainv, logdet);
}

// Q (rows ra, columns ca of blocks) += X (x) Y in the convention of the information sums:
// Q((a,d),(b,c)) += s * X(a,b) * Y(d,c), rows a*ny + d, columns b*my + c; X nx x mx, Y ny x my,
// both column-major; Q column-major with leading dimension ld.
void kronadd(double* Q, int ld, const double* X, int nx, int mx, const double* Y, int ny, int my, double s) {
  for (int b = 0; b < mx; ++b)
    for (int c = 0; c < my; ++c) {
      double* col = Q + static_cast<size_t>(b * my + c) * ld;
      for (int a = 0; a < nx; ++a) {
        const double xab = s * X[a + b * nx];
        if (xab == 0.0) continue;
        double* q = col + a * ny;
        for (int d = 0; d < ny; ++d) q[d] += xab * Y[d + c * ny];
      }
    }
}

// info (K x K) += 0.5 * (Da' Q Db) with Da (ra x K) and Db (cb x K) stored row by row, Q ra x cb.
void infoadd(double* info, int K, const double* Da, int ra, const double* Q, const double* Db, int cb, bool both) {
  Vec QD(static_cast<size_t>(ra) * K, 0.0);  // Q * Db, ra x K column-major
  for (int p = 0; p < cb; ++p)
    for (int l = 0; l < K; ++l) {
      const double d = Db[p * K + l];
      if (d == 0.0) continue;
      const double* qc = Q + static_cast<size_t>(p) * ra;
      double* out = &QD[static_cast<size_t>(l) * ra];
      for (int r = 0; r < ra; ++r) out[r] += qc[r] * d;
    }
  for (int l = 0; l < K; ++l)
    for (int k = 0; k < K; ++k) {
      double s = 0.0;
      for (int r = 0; r < ra; ++r) s += Da[r * K + k] * QD[static_cast<size_t>(r + l * ra)];
      info[k + l * K] += 0.5 * s;
      if (both) info[l + k * K] += 0.5 * s;
    }
}

// The listing's record of a V_j that could not be inverted: Delta, as values and correlations.
void listfailedv(const FitModel& model, const double* D) {
  observer().newtau(model, false, false, D);
  observer().taucorr(model, est.ntime, D, veq::htmlmode ? "<b>&Delta;</b>" : "D", 1);
}

}  // namespace

namespace {

// What one pass asks for, its sizes and the parameters it is at.
struct PassInput {
  const FitModel& model;
  const UnitStore& u;
  bool em, info, score, outer, resid;
  int T, F, q, K, T2, q2;
  const double* D;    // Delta
  const double* Tb;   // tau(beta)
  const double* gam;  // gamma
  Vec Tbinv;          // tau(beta)^-1
};

// The sums of a pass over all groups. Each is added to group after group, and inside a group
// person after person, in the order of the groups and of their persons.
struct PassSums {
  double L1 = 0.0, L2 = 0.0, L4 = 0.0;
  Vec G, g, Dsum, Tsum, Qtt, Qdt, Qdd, oinfo, oscore;
};

// What a pass writes per group and per person: slots of their own, no sums.
struct PassSlots {
  Vec ebbeta, ebcov, resid;
};

// One person's addends to the pass sums, in the order they are added.
struct PersonTerms {
  int n = 0;
  double ldV = 0.0;  // to L1
  Vec Gadd, gadd;    // X' V^-1 X and X' V^-1 y, to G and g
  Vec L2add;         // (V^-1 r)_a (r - Z u_k)_a for each record a, to L2
  Vec Dadd;          // Delta - Delta P Delta + e e', to Dsum
  Vec M, N, MmN, Mt; // the factors of the person's Kronecker terms of Qdd and Qdt
};

// A group's part of a pass: computed from its persons alone, so that groups may be worked on
// apart; reducegroup adds it to the sums in its place in the order of the groups.
struct GroupPart {
  enum Fault { kNone, kVFailed, kCFailed } fault = kNone;
  std::vector<PersonTerms> persons;  // the first npersons are the group's (kept for reuse)
  size_t npersons = 0;
  double ldC = 0.0;         // to L4 (subtracted)
  Vec Gsub, gsub;           // H' C^-1 H and H' C^-1 h, subtracted from G and g
  Vec Tadd;                 // C^-1 + u u', to Tsum
  Vec S;                    // tau^-1 - tau^-1 C^-1 tau^-1: S (x) S to Qtt
  Vec Wadd;                 // W' (C^-1 (x) C^-1) W, to Qdd
  Vec sk;                   // the group's score contribution (outer)
  // Work of the group's steps.
  Vec C, Ci, d, uk, H, h, HC, gt, gd, W, CC;
};

// Per-person work arrays of the group steps.
struct PersonWork {
  Vec V, vi, r, rz, vr, w, e, ZV, XV, R, CiR, P, PD;
};

PassInput passinput(const FitModel& model, const UnitStore& u, int what) {
  PassInput in{model, u, (what & kPassEm) != 0, (what & kPassInfo) != 0, (what & kPassScore) != 0,
               (what & kPassOuter) != 0, (what & kPassResid) != 0, est.ntime, est.ngamma, est.q, est.K, 0, 0,
               est.OccasionCov.data(), est.TauBeta.data(), est.Gammas.data(), {}};
  in.T2 = in.T * in.T;
  in.q2 = in.q * in.q;
  in.Tbinv.resize(static_cast<size_t>(in.q2));
  return in;
}

PassSums passsums(const PassInput& in) {
  PassSums s;
  s.G.assign(static_cast<size_t>(in.F) * in.F, 0.0);
  s.g.assign(static_cast<size_t>(in.F), 0.0);
  if (in.em || in.score) {
    s.Dsum.assign(static_cast<size_t>(in.T2), 0.0);
    s.Tsum.assign(static_cast<size_t>(in.q2), 0.0);
  }
  if (in.info) {
    s.Qtt.assign(static_cast<size_t>(in.q2) * in.q2, 0.0);
    s.Qdt.assign(static_cast<size_t>(in.T2) * in.q2, 0.0);
    s.Qdd.assign(static_cast<size_t>(in.T2) * in.T2, 0.0);
  }
  if (in.outer) {
    s.oinfo.assign(static_cast<size_t>(in.K) * in.K, 0.0);
    s.oscore.assign(static_cast<size_t>(in.K), 0.0);
  }
  return s;
}

void sizework(const PassInput& in, GroupPart& gp, PersonWork& pw) {
  const size_t T = static_cast<size_t>(in.T), q = static_cast<size_t>(in.q), F = static_cast<size_t>(in.F);
  const size_t T2 = static_cast<size_t>(in.T2), q2 = static_cast<size_t>(in.q2);
  pw.V.resize(T2);
  pw.vi.resize(T2);
  pw.r.resize(T);
  pw.rz.resize(T);
  pw.vr.resize(T);
  pw.w.resize(T);
  pw.e.resize(T);
  pw.ZV.resize(q * T);
  pw.XV.resize(F * T);
  pw.R.resize(q * T);
  pw.CiR.resize(q * T);
  pw.P.resize(T2);
  pw.PD.resize(T2);
  gp.C.resize(q2);
  gp.Ci.resize(q2);
  gp.d.resize(q);
  gp.uk.resize(q);
  gp.H.resize(q * F);
  gp.h.resize(q);
  gp.HC.resize(q * F);
  gp.gt.resize(q2);
  gp.gd.resize(T2);
  gp.Gsub.resize(F * F);
  gp.gsub.resize(F);
  gp.Tadd.resize(q2);
  gp.S.resize(q2);
  gp.sk.resize(static_cast<size_t>(in.K));
  if (in.info) {
    gp.W.assign(q2 * T2, 0.0);
    gp.CC.assign(q2 * q2, 0.0);
    gp.Wadd.resize(T2 * T2);
  }
}

// First step for person j of the group: V_j = A_j Delta A_j' and its inverse (into vinvstore),
// the person's addends to L1, G and g, and its parts of the group's C_k, d_k, H_k and h_k.
bool personsolve(const PassInput& in, long j, GroupPart& gp, PersonTerms& pt, PersonWork& pw) {
  const int T = in.T, F = in.F, q = in.q, T2 = in.T2;
  const double* D = in.D;
  const int n = in.u.nrec[static_cast<size_t>(j)];
  const double* A = &in.u.indicators[static_cast<size_t>(j) * T2];
  const double* X = &in.u.design[static_cast<size_t>(j) * F * T];
  const double* Z = &in.u.zdesign[static_cast<size_t>(j) * q * T];
  const double* y = &in.u.outcome[static_cast<size_t>(j) * T];
  double* Vinv = &est.vinvstore[static_cast<size_t>(j) * T2];
  Vec &V = pw.V, &r = pw.r, &ZV = pw.ZV, &XV = pw.XV;
  pt.n = n;
  // V_j = A_j Delta A_j' (n x n, leading dimension n).
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) {
      double s = 0.0;
      for (int t = 0; t < T; ++t) {
        const double at = A[t + a * T];
        if (at == 0.0) continue;
        for (int tp = 0; tp < T; ++tp) s += at * D[t + tp * T] * A[tp + b * T];
      }
      V[static_cast<size_t>(a + b * n)] = s;
    }
  // By Cholesky factors: Gauss-Jordan elimination loses the small eigenvalues of a nearly
  // singular V_j, and with them the likelihood and the EM step (which then can lower it).
  if (!veq::spdinverse(n, V.data(), pw.vi.data(), &pt.ldV) && !inverse(n, V.data(), pw.vi.data(), &pt.ldV))
    return false;
  for (int b = 0; b < T; ++b)
    for (int a = 0; a < T; ++a) Vinv[a + b * T] = a < n && b < n ? pw.vi[static_cast<size_t>(a + b * n)] : 0.0;
  for (int a = 0; a < n; ++a) {
    double s = y[a];
    for (int f = 0; f < F; ++f) s -= X[f + a * F] * in.gam[f];
    r[static_cast<size_t>(a)] = s;
  }
  // ZV = Z_j' V_j^-1 (q x n), XV = X_j' V_j^-1 (F x n).
  for (int b = 0; b < n; ++b) {
    for (int s = 0; s < q; ++s) {
      double v = 0.0;
      for (int a = 0; a < n; ++a) v += Z[s + a * q] * Vinv[a + b * T];
      ZV[static_cast<size_t>(s + b * q)] = v;
    }
    for (int f = 0; f < F; ++f) {
      double v = 0.0;
      for (int a = 0; a < n; ++a) v += X[f + a * F] * Vinv[a + b * T];
      XV[static_cast<size_t>(f + b * F)] = v;
    }
  }
  for (int s2 = 0; s2 < q; ++s2)
    for (int s = 0; s < q; ++s) {
      double v = 0.0;
      for (int a = 0; a < n; ++a) v += ZV[static_cast<size_t>(s + a * q)] * Z[s2 + a * q];
      gp.C[static_cast<size_t>(s + s2 * q)] += v;
    }
  for (int s = 0; s < q; ++s) {
    double v = 0.0, vy = 0.0;
    for (int a = 0; a < n; ++a) {
      v += ZV[static_cast<size_t>(s + a * q)] * r[static_cast<size_t>(a)];
      vy += ZV[static_cast<size_t>(s + a * q)] * y[a];
    }
    gp.d[static_cast<size_t>(s)] += v;
    gp.h[static_cast<size_t>(s)] += vy;
    for (int f = 0; f < F; ++f) {
      double x = 0.0;
      for (int a = 0; a < n; ++a) x += ZV[static_cast<size_t>(s + a * q)] * X[f + a * F];
      gp.H[static_cast<size_t>(s + f * q)] += x;
    }
  }
  pt.Gadd.resize(static_cast<size_t>(F) * F);
  pt.gadd.resize(static_cast<size_t>(F));
  for (int f2 = 0; f2 < F; ++f2) {
    for (int f = 0; f < F; ++f) {
      double x = 0.0;
      for (int a = 0; a < n; ++a) x += XV[static_cast<size_t>(f + a * F)] * X[f2 + a * F];
      pt.Gadd[static_cast<size_t>(f + f2 * F)] = x;
    }
    double x = 0.0;
    for (int a = 0; a < n; ++a) x += XV[static_cast<size_t>(f2 + a * F)] * y[a];
    pt.gadd[static_cast<size_t>(f2)] = x;
  }
  return true;
}

// The group's posterior: C_k = tau(beta)^-1 + sum Z_j' V_j^-1 Z_j inverted, u_k = C_k^-1 d_k
// (into the group's slots), the GLS corrections H' C^-1 H and H' C^-1 h, the tau(beta) part
// C^-1 + u u' and, as asked, its score part and the S of the information.
bool groupsolve(const PassInput& in, long k, GroupPart& gp, PassSlots& slots) {
  const int F = in.F, q = in.q, q2 = in.q2;
  const double* Tbinv = in.Tbinv.data();
  Vec &C = gp.C, &Ci = gp.Ci, &uk = gp.uk, &gt = gp.gt;
  for (int s = 0; s < q2; ++s) C[static_cast<size_t>(s)] += Tbinv[s];
  if (!inverse(q, C.data(), Ci.data(), &gp.ldC)) return false;
  for (int s = 0; s < q; ++s) {
    double v = 0.0;
    for (int s2 = 0; s2 < q; ++s2) v += Ci[static_cast<size_t>(s + s2 * q)] * gp.d[static_cast<size_t>(s2)];
    uk[static_cast<size_t>(s)] = v;
  }
  std::copy(Ci.begin(), Ci.end(), slots.ebcov.begin() + k * q2);
  std::copy(uk.begin(), uk.end(), slots.ebbeta.begin() + k * q);
  // H' C^-1 H and H' C^-1 h.
  for (int f = 0; f < F; ++f)
    for (int s = 0; s < q; ++s) {
      double v = 0.0;
      for (int s2 = 0; s2 < q; ++s2) v += Ci[static_cast<size_t>(s + s2 * q)] * gp.H[static_cast<size_t>(s2 + f * q)];
      gp.HC[static_cast<size_t>(s + f * q)] = v;
    }
  for (int f2 = 0; f2 < F; ++f2) {
    for (int f = 0; f < F; ++f) {
      double v = 0.0;
      for (int s = 0; s < q; ++s) v += gp.H[static_cast<size_t>(s + f * q)] * gp.HC[static_cast<size_t>(s + f2 * q)];
      gp.Gsub[static_cast<size_t>(f + f2 * F)] = v;
    }
    double v = 0.0;
    for (int s = 0; s < q; ++s) v += gp.HC[static_cast<size_t>(s + f2 * q)] * gp.h[static_cast<size_t>(s)];
    gp.gsub[static_cast<size_t>(f2)] = v;
  }
  // The group's tau(beta) part: C^-1 + u u'; its score part tau^-1 (C^-1 + u u' - tau) tau^-1.
  if (in.em || in.score || in.outer)
    for (int s2 = 0; s2 < q; ++s2)
      for (int s = 0; s < q; ++s) {
        const double v = Ci[static_cast<size_t>(s + s2 * q)] + uk[static_cast<size_t>(s)] * uk[static_cast<size_t>(s2)];
        gp.Tadd[static_cast<size_t>(s + s2 * q)] = v;
        gt[static_cast<size_t>(s + s2 * q)] = v - in.Tb[s + s2 * q];
      }
  if (in.outer) {
    Vec tmp(static_cast<size_t>(q2), 0.0), gtk(static_cast<size_t>(q2), 0.0);
    for (int b = 0; b < q; ++b)
      for (int a = 0; a < q; ++a) {
        double v = 0.0;
        for (int c = 0; c < q; ++c) v += gt[static_cast<size_t>(a + c * q)] * Tbinv[c + b * q];
        tmp[static_cast<size_t>(a + b * q)] = v;
      }
    for (int b = 0; b < q; ++b)
      for (int a = 0; a < q; ++a) {
        double v = 0.0;
        for (int c = 0; c < q; ++c) v += Tbinv[a + c * q] * tmp[static_cast<size_t>(c + b * q)];
        gtk[static_cast<size_t>(a + b * q)] = v;
      }
    gt = gtk;
    std::fill(gp.gd.begin(), gp.gd.end(), 0.0);
  }
  if (in.info) {
    // S = Z_k' V_k^-1 Z_k = tau^-1 - tau^-1 C^-1 tau^-1.
    Vec CiTi(static_cast<size_t>(q2));
    for (int b = 0; b < q; ++b)
      for (int a = 0; a < q; ++a) {
        double v = 0.0;
        for (int c = 0; c < q; ++c) v += Ci[static_cast<size_t>(a + c * q)] * Tbinv[c + b * q];
        CiTi[static_cast<size_t>(a + b * q)] = v;
      }
    for (int b = 0; b < q; ++b)
      for (int a = 0; a < q; ++a) {
        double v = 0.0;
        for (int c = 0; c < q; ++c) v += Tbinv[a + c * q] * CiTi[static_cast<size_t>(c + b * q)];
        gp.S[static_cast<size_t>(a + b * q)] = Tbinv[a + b * q] - v;
      }
    std::fill(gp.W.begin(), gp.W.end(), 0.0);
  }
  return true;
}

// The person's addend Delta - Delta P_j Delta + e_j e_j' to the new Delta, by solves with the
// Cholesky factor of V_j: with B = A_j Delta (n x T) and W = V_j^-1 B, Delta A' V^-1 A Delta = B'W,
// Z' V^-1 A Delta = Z'W and e = W'(r - Z u_k). Their rounding stays at the size of Delta's
// elements. Through the explicit inverse of V_j it grows with V_j's condition number, and for a
// nearly singular Delta it outweighs the smallest eigenvalues, so that the new Delta leaves the
// set where the EM step raises the likelihood. False when V_j has no Cholesky factor.
bool stabledadd(const PassInput& in, int n, const double* A, const double* Z, const Vec& Ci, const Vec& rz, Vec& Dadd) {
  const int T = in.T, q = in.q;
  const double* D = in.D;
  const size_t nT = static_cast<size_t>(n) * T;
  Vec B(nT, 0.0), V(static_cast<size_t>(n) * n, 0.0), L(static_cast<size_t>(n) * n), W(nT);
  for (int t = 0; t < T; ++t)
    for (int a = 0; a < n; ++a) {
      double v = 0.0;
      for (int c = 0; c < T; ++c) v += A[c + a * T] * D[c + t * T];
      B[static_cast<size_t>(a + t * n)] = v;
    }
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) {
      double v = 0.0;
      for (int t = 0; t < T; ++t) v += B[static_cast<size_t>(a + t * n)] * A[t + b * T];
      V[static_cast<size_t>(a + b * n)] = v;
    }
  if (!veq::cholfactor(n, V.data(), L.data())) return false;
  const auto l = [&](int i, int j) { return L[static_cast<size_t>(i + j * n)]; };
  for (int t = 0; t < T; ++t) {
    double* w = &W[static_cast<size_t>(t) * n];
    const double* bcol = &B[static_cast<size_t>(t) * n];
    for (int i = 0; i < n; ++i) {
      double v = bcol[i];
      for (int k = 0; k < i; ++k) v -= l(i, k) * w[k];
      w[i] = v / l(i, i);
    }
    for (int i = n - 1; i >= 0; --i) {
      double v = w[i];
      for (int k = i + 1; k < n; ++k) v -= l(k, i) * w[k];
      w[i] = v / l(i, i);
    }
  }
  Vec G(static_cast<size_t>(q) * T, 0.0), CG(static_cast<size_t>(q) * T, 0.0), ew(static_cast<size_t>(T), 0.0);
  for (int t = 0; t < T; ++t) {
    for (int s2 = 0; s2 < q; ++s2) {
      double v = 0.0;
      for (int a = 0; a < n; ++a) v += Z[s2 + a * q] * W[static_cast<size_t>(a + t * n)];
      G[static_cast<size_t>(s2 + t * q)] = v;
    }
    double v = 0.0;
    for (int a = 0; a < n; ++a) v += W[static_cast<size_t>(a + t * n)] * rz[static_cast<size_t>(a)];
    ew[static_cast<size_t>(t)] = v;
  }
  for (int t = 0; t < T; ++t)
    for (int s2 = 0; s2 < q; ++s2) {
      double v = 0.0;
      for (int c = 0; c < q; ++c) v += Ci[static_cast<size_t>(s2 + c * q)] * G[static_cast<size_t>(c + t * q)];
      CG[static_cast<size_t>(s2 + t * q)] = v;
    }
  Dadd.resize(static_cast<size_t>(T) * T);
  for (int tp = 0; tp < T; ++tp)
    for (int t = 0; t < T; ++t) {
      double v = D[t + tp * T];
      for (int a = 0; a < n; ++a) v -= B[static_cast<size_t>(a + t * n)] * W[static_cast<size_t>(a + tp * n)];
      for (int s2 = 0; s2 < q; ++s2) v += G[static_cast<size_t>(s2 + t * q)] * CG[static_cast<size_t>(s2 + tp * q)];
      Dadd[static_cast<size_t>(t + tp * T)] = v + ew[static_cast<size_t>(t)] * ew[static_cast<size_t>(tp)];
    }
  return true;
}

// Second step for person j, with u_k and C_k^-1: r - Z u_k and the person's L2 addends;
// w = A' V^-1 (r - Z u_k) and the residual vector e = Delta w (into its slot); as asked the
// Dsum addend, the group's score part of Delta, and the factors of the information terms.
void personupdate(const PassInput& in, long j, GroupPart& gp, PersonTerms& pt, PersonWork& pw, PassSlots& slots) {
  const int T = in.T, F = in.F, q = in.q, T2 = in.T2;
  const double* D = in.D;
  const int n = pt.n;
  const double* A = &in.u.indicators[static_cast<size_t>(j) * T2];
  const double* X = &in.u.design[static_cast<size_t>(j) * F * T];
  const double* Z = &in.u.zdesign[static_cast<size_t>(j) * q * T];
  const double* y = &in.u.outcome[static_cast<size_t>(j) * T];
  const double* Vinv = &est.vinvstore[static_cast<size_t>(j) * T2];
  Vec &r = pw.r, &rz = pw.rz, &w = pw.w, &e = pw.e, &ZV = pw.ZV, &R = pw.R, &CiR = pw.CiR, &P = pw.P;
  const Vec &Ci = gp.Ci, &uk = gp.uk;
  // r - Z u_k, and L2 += (V^-1 r)'(r - Z u_k); w = A' V^-1 (r - Z u_k); e = Delta w.
  for (int a = 0; a < n; ++a) {
    double s = y[a];
    for (int f = 0; f < F; ++f) s -= X[f + a * F] * in.gam[f];
    r[static_cast<size_t>(a)] = s;
  }
  for (int a = 0; a < n; ++a) {
    double s = r[static_cast<size_t>(a)];
    for (int c = 0; c < q; ++c) s -= Z[c + a * q] * uk[static_cast<size_t>(c)];
    rz[static_cast<size_t>(a)] = s;
  }
  pt.L2add.resize(static_cast<size_t>(n));
  for (int a = 0; a < n; ++a) {
    double s = 0.0, s2 = 0.0;
    for (int b = 0; b < n; ++b) {
      s += Vinv[a + b * T] * r[static_cast<size_t>(b)];
      s2 += Vinv[a + b * T] * rz[static_cast<size_t>(b)];
    }
    pt.L2add[static_cast<size_t>(a)] = s * rz[static_cast<size_t>(a)];
    pw.vr[static_cast<size_t>(a)] = s2;
  }
  for (int t = 0; t < T; ++t) {
    double s = 0.0;
    for (int a = 0; a < n; ++a) s += A[t + a * T] * pw.vr[static_cast<size_t>(a)];
    w[static_cast<size_t>(t)] = s;
  }
  for (int t = 0; t < T; ++t) {
    double s = 0.0;
    for (int tp = 0; tp < T; ++tp) s += D[t + tp * T] * w[static_cast<size_t>(tp)];
    e[static_cast<size_t>(t)] = s;
  }
  if (in.resid) std::copy(e.begin(), e.end(), slots.resid.begin() + j * T);
  if (!(in.em || in.score || in.outer || in.info)) return;
  // ZV = Z' V^-1 (q x n); R = Z' V^-1 A (q x T); M = A' V^-1 A (T x T).
  Vec& M = pt.M;
  Vec& N = pt.N;
  M.resize(static_cast<size_t>(T2));
  N.resize(static_cast<size_t>(T2));
  for (int b = 0; b < n; ++b)
    for (int s = 0; s < q; ++s) {
      double v = 0.0;
      for (int a = 0; a < n; ++a) v += Z[s + a * q] * Vinv[a + b * T];
      ZV[static_cast<size_t>(s + b * q)] = v;
    }
  for (int t = 0; t < T; ++t)
    for (int s = 0; s < q; ++s) {
      double v = 0.0;
      for (int a = 0; a < n; ++a) v += ZV[static_cast<size_t>(s + a * q)] * A[t + a * T];
      R[static_cast<size_t>(s + t * q)] = v;
    }
  for (int tp = 0; tp < T; ++tp)
    for (int t = 0; t < T; ++t) {
      double v = 0.0;
      for (int a = 0; a < n; ++a) {
        const double at = A[t + a * T];
        if (at == 0.0) continue;
        for (int b = 0; b < n; ++b) v += at * Vinv[a + b * T] * A[tp + b * T];
      }
      M[static_cast<size_t>(t + tp * T)] = v;
    }
  for (int t = 0; t < T; ++t)
    for (int s = 0; s < q; ++s) {
      double v = 0.0;
      for (int c = 0; c < q; ++c) v += Ci[static_cast<size_t>(s + c * q)] * R[static_cast<size_t>(c + t * q)];
      CiR[static_cast<size_t>(s + t * q)] = v;
    }
  for (int tp = 0; tp < T; ++tp)
    for (int t = 0; t < T; ++t) {
      double v = 0.0;
      for (int s = 0; s < q; ++s) v += R[static_cast<size_t>(s + t * q)] * CiR[static_cast<size_t>(s + tp * q)];
      N[static_cast<size_t>(t + tp * T)] = v;
      P[static_cast<size_t>(t + tp * T)] = M[static_cast<size_t>(t + tp * T)] - v;
    }
  if ((in.em || in.score) && !stabledadd(in, n, A, Z, Ci, rz, pt.Dadd)) {
    // Delta - Delta P Delta + e e'.
    pt.Dadd.resize(static_cast<size_t>(T2));
    for (int tp = 0; tp < T; ++tp)
      for (int t = 0; t < T; ++t) {
        double v = 0.0;
        for (int c = 0; c < T; ++c) v += P[static_cast<size_t>(t + c * T)] * D[c + tp * T];
        pw.PD[static_cast<size_t>(t + tp * T)] = v;
      }
    for (int tp = 0; tp < T; ++tp)
      for (int t = 0; t < T; ++t) {
        double v = 0.0;
        for (int c = 0; c < T; ++c) v += D[t + c * T] * pw.PD[static_cast<size_t>(c + tp * T)];
        pt.Dadd[static_cast<size_t>(t + tp * T)] = D[t + tp * T] - v + e[static_cast<size_t>(t)] * e[static_cast<size_t>(tp)];
      }
  }
  if (in.outer)
    for (int tp = 0; tp < T; ++tp)
      for (int t = 0; t < T; ++t)
        gp.gd[static_cast<size_t>(t + tp * T)] += w[static_cast<size_t>(t)] * w[static_cast<size_t>(tp)] - P[static_cast<size_t>(t + tp * T)];
  if (in.info) {
    // Mt = R' C^-1 tau^-1 (T x q), for Qdt += Mt (x) Mt.
    pt.Mt.resize(static_cast<size_t>(T) * q);
    for (int s = 0; s < q; ++s)
      for (int t = 0; t < T; ++t) {
        double v = 0.0;
        for (int c = 0; c < q; ++c) v += CiR[static_cast<size_t>(c + t * q)] * in.Tbinv[static_cast<size_t>(c + s * q)];
        pt.Mt[static_cast<size_t>(t + s * T)] = v;
      }
    // M - N, for Qdd += M (x) (M - N) - N (x) M; the pairs' R' C^-1 R (x) R' C^-1 R come through W.
    pt.MmN.resize(static_cast<size_t>(T2));
    for (int k2 = 0; k2 < T2; ++k2) pt.MmN[static_cast<size_t>(k2)] = M[static_cast<size_t>(k2)] - N[static_cast<size_t>(k2)];
    kronadd(gp.W.data(), in.q2, R.data(), q, T, R.data(), q, T, 1.0);
  }
}

// The group's last terms: W' (C^-1 (x) C^-1) W of the information, and its score contribution
// s_k = 0.5 (derivmat' vec G_Delta + tauderiv' vec G_tau).
void groupfinish(const PassInput& in, GroupPart& gp) {
  const int T = in.T, q = in.q, K = in.K, T2 = in.T2, q2 = in.q2;
  if (in.info) {
    std::fill(gp.CC.begin(), gp.CC.end(), 0.0);
    kronadd(gp.CC.data(), q2, gp.Ci.data(), q, q, gp.Ci.data(), q, q, 1.0);
    Vec CW(static_cast<size_t>(q2) * T2, 0.0);
    for (int c = 0; c < T2; ++c)
      for (int b = 0; b < q2; ++b) {
        const double wv = gp.W[static_cast<size_t>(b + c * q2)];
        if (wv == 0.0) continue;
        for (int a = 0; a < q2; ++a) CW[static_cast<size_t>(a + c * q2)] += gp.CC[static_cast<size_t>(a + b * q2)] * wv;
      }
    for (int c = 0; c < T2; ++c)
      for (int a = 0; a < T2; ++a) {
        double v = 0.0;
        for (int b = 0; b < q2; ++b) v += gp.W[static_cast<size_t>(b + a * q2)] * CW[static_cast<size_t>(b + c * q2)];
        gp.Wadd[static_cast<size_t>(a + c * T2)] = v;
      }
  }
  if (in.outer)
    for (int kk = 0; kk < K; ++kk) {
      double v = 0.0;
      for (int x = 0; x < T2; ++x) v += est.derivmat[static_cast<size_t>(x) * K + kk] * gp.gd[static_cast<size_t>((x % T) * T + x / T)];
      for (int x = 0; x < q2; ++x) v += est.tauderiv[static_cast<size_t>(x) * K + kk] * gp.gt[static_cast<size_t>((x % q) * q + x / q)];
      gp.sk[static_cast<size_t>(kk)] = 0.5 * v;
    }
}

// Works out group k's part; kNone when every matrix inverted.
void grouppart(const PassInput& in, long k, GroupPart& gp, PersonWork& pw, PassSlots& slots) {
  const UnitStore& u = in.u;
  const long p0 = u.groupstart[static_cast<size_t>(k)], p1 = u.groupstart[static_cast<size_t>(k) + 1];
  gp.fault = GroupPart::kNone;
  gp.npersons = static_cast<size_t>(p1 - p0);
  if (gp.persons.size() < gp.npersons) gp.persons.resize(gp.npersons);
  std::fill(gp.C.begin(), gp.C.end(), 0.0);
  std::fill(gp.d.begin(), gp.d.end(), 0.0);
  std::fill(gp.H.begin(), gp.H.end(), 0.0);
  std::fill(gp.h.begin(), gp.h.end(), 0.0);
  for (long pp = p0; pp < p1; ++pp)
    if (!personsolve(in, u.order[static_cast<size_t>(pp)], gp, gp.persons[static_cast<size_t>(pp - p0)], pw)) {
      gp.npersons = static_cast<size_t>(pp - p0);
      gp.fault = GroupPart::kVFailed;
      return;
    }
  if (!groupsolve(in, k, gp, slots)) {
    gp.fault = GroupPart::kCFailed;
    return;
  }
  for (long pp = p0; pp < p1; ++pp)
    personupdate(in, u.order[static_cast<size_t>(pp)], gp, gp.persons[static_cast<size_t>(pp - p0)], pw, slots);
  groupfinish(in, gp);
}

// Adds group part gp to the sums, in the order in which the terms arise: persons' first-step
// terms, the group's, persons' second-step terms, the group's last.
void reducegroup(const PassInput& in, const GroupPart& gp, PassSums& sum) {
  const int T = in.T, F = in.F, q = in.q, K = in.K, T2 = in.T2, q2 = in.q2;
  for (size_t i = 0; i < gp.npersons; ++i) {
    const PersonTerms& pt = gp.persons[i];
    sum.L1 += pt.ldV;
    for (int x = 0; x < F * F; ++x) sum.G[static_cast<size_t>(x)] += pt.Gadd[static_cast<size_t>(x)];
    for (int f = 0; f < F; ++f) sum.g[static_cast<size_t>(f)] += pt.gadd[static_cast<size_t>(f)];
  }
  if (gp.fault != GroupPart::kNone) return;
  sum.L4 -= gp.ldC;
  for (int x = 0; x < F * F; ++x) sum.G[static_cast<size_t>(x)] -= gp.Gsub[static_cast<size_t>(x)];
  for (int f = 0; f < F; ++f) sum.g[static_cast<size_t>(f)] -= gp.gsub[static_cast<size_t>(f)];
  if (!sum.Tsum.empty())
    for (int x = 0; x < q2; ++x) sum.Tsum[static_cast<size_t>(x)] += gp.Tadd[static_cast<size_t>(x)];
  if (in.info) kronadd(sum.Qtt.data(), q2, gp.S.data(), q, q, gp.S.data(), q, q, 1.0);
  for (size_t i = 0; i < gp.npersons; ++i) {
    const PersonTerms& pt = gp.persons[i];
    for (int a = 0; a < pt.n; ++a) sum.L2 += pt.L2add[static_cast<size_t>(a)];
    if (in.em || in.score)
      for (int x = 0; x < T2; ++x) sum.Dsum[static_cast<size_t>(x)] += pt.Dadd[static_cast<size_t>(x)];
    if (in.info) {
      kronadd(sum.Qdt.data(), T2, pt.Mt.data(), T, q, pt.Mt.data(), T, q, 1.0);
      kronadd(sum.Qdd.data(), T2, pt.M.data(), T, T, pt.MmN.data(), T, T, 1.0);
      kronadd(sum.Qdd.data(), T2, pt.N.data(), T, T, pt.M.data(), T, T, -1.0);
    }
  }
  if (in.info)
    for (int x = 0; x < T2 * T2; ++x) sum.Qdd[static_cast<size_t>(x)] += gp.Wadd[static_cast<size_t>(x)];
  if (in.outer)
    for (int b = 0; b < K; ++b) {
      sum.oscore[static_cast<size_t>(b)] += gp.sk[static_cast<size_t>(b)];
      for (int a = 0; a < K; ++a) sum.oinfo[static_cast<size_t>(a + b * K)] += gp.sk[static_cast<size_t>(a)] * gp.sk[static_cast<size_t>(b)];
    }
}

// The information (outer products, or the expected information from the Q sums) and its inverse
// into est; false when it does not invert or is no covariance matrix.
bool passinformation(const PassInput& in, const PassSums& sum) {
  const int K = in.K, T2 = in.T2, q2 = in.q2;
  Vec inf(static_cast<size_t>(K) * K, 0.0);
  if (in.outer) {
    inf = sum.oinfo;
  } else {
    infoadd(inf.data(), K, est.tauderiv.data(), q2, sum.Qtt.data(), est.tauderiv.data(), q2, false);
    infoadd(inf.data(), K, est.derivmat.data(), T2, sum.Qdt.data(), est.tauderiv.data(), q2, true);
    infoadd(inf.data(), K, est.derivmat.data(), T2, sum.Qdd.data(), est.derivmat.data(), T2, false);
  }
  Vec inv(static_cast<size_t>(K) * K);
  if (!inverse(K, inf.data(), inv.data(), nullptr) || veq::badcovmat(K, inf.data(), nullptr, K))
    if (est.dropinfo.empty() || !veq::multivar::reducedinverse(K, inf, est.dropinfo, inv)) return false;
  est.infomat = inf;
  est.infoinv = inv;
  return true;
}

// B^-1 E B^-1 of symmetric n x n matrices (B^-1 given).
Vec sandwich(int n, const double* Ai, const double* E) {
  Vec tmp(static_cast<size_t>(n) * n), out(static_cast<size_t>(n) * n);
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) {
      double v = 0.0;
      for (int c = 0; c < n; ++c) v += E[a + c * n] * Ai[c + b * n];
      tmp[static_cast<size_t>(a + b * n)] = v;
    }
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) {
      double v = 0.0;
      for (int c = 0; c < n; ++c) v += Ai[a + c * n] * tmp[static_cast<size_t>(c + b * n)];
      out[static_cast<size_t>(a + b * n)] = v;
    }
  return out;
}

// The score 0.5 (derivmat' vec H_Delta + tauderiv' vec H_tau) into est.scorevec, with
// H_Delta = Delta^-1 (Dsum - N2 Delta) Delta^-1 and H_tau = tau^-1 (Tsum - N3 tau) tau^-1.
bool passscore(const PassInput& in, const PassSums& sum) {
  const int T = in.T, q = in.q, K = in.K, T2 = in.T2, q2 = in.q2;
  Vec Dinv(static_cast<size_t>(T2));
  if (!inverse(T, in.D, Dinv.data(), nullptr)) return false;
  Vec Ed(static_cast<size_t>(T2)), Et(static_cast<size_t>(q2));
  for (int x = 0; x < T2; ++x) Ed[static_cast<size_t>(x)] = sum.Dsum[static_cast<size_t>(x)] - static_cast<double>(est.N2) * in.D[x];
  for (int x = 0; x < q2; ++x) Et[static_cast<size_t>(x)] = sum.Tsum[static_cast<size_t>(x)] - static_cast<double>(est.N3) * in.Tb[x];
  const Vec Hd = sandwich(T, Dinv.data(), Ed.data()), Ht = sandwich(q, in.Tbinv.data(), Et.data());
  est.scorevec.assign(static_cast<size_t>(K), 0.0);
  for (int kk = 0; kk < K; ++kk) {
    double v = 0.0;
    for (int t = 0; t < T; ++t)
      for (int tp = 0; tp < T; ++tp) v += Hd[static_cast<size_t>(t + tp * T)] * est.derivmat[static_cast<size_t>(t * T + tp) * K + kk];
    for (int s = 0; s < q; ++s)
      for (int s2 = 0; s2 < q; ++s2) v += Ht[static_cast<size_t>(s + s2 * q)] * est.tauderiv[static_cast<size_t>(s * q + s2) * K + kk];
    est.scorevec[static_cast<size_t>(kk)] = 0.5 * v;
  }
  return true;
}

// The EM update Delta = Dsum / N2, tau(beta) = Tsum / N3 into newD and newT, after its checks
// (an unacceptable matrix ends the run).
void emupdate(const PassInput& in, const PassSums& sum, Vec& newD, Vec& newT) {
  const int T = in.T, q = in.q, T2 = in.T2, q2 = in.q2;
  newD.resize(static_cast<size_t>(T2));
  newT.resize(static_cast<size_t>(q2));
  for (int x = 0; x < T2; ++x) newD[static_cast<size_t>(x)] = sum.Dsum[static_cast<size_t>(x)] / static_cast<double>(est.N2);
  for (int x = 0; x < q2; ++x) newT[static_cast<size_t>(x)] = sum.Tsum[static_cast<size_t>(x)] / static_cast<double>(est.N3);
  if (veq::badcovmat(q, newT.data(), nullptr, q)) {
    if (veq::badcorr(q, newT.data(), q))
      observer().taucorr(in.model, q, newT.data(), veq::htmlmode ? "&tau;<sub><small>&beta;</small></sub>" : "tau(beta)", 2);
    veq::fatalexit(kExitCovComp);
  }
  Vec inv(static_cast<size_t>(T2));
  if (!inverse(T, newD.data(), inv.data(), nullptr)) veq::fatalexit(kExitNotInvertible, "Tau(pi)");
  if (veq::badcovmat(T, newD.data(), nullptr, T)) {
    if (veq::badcorr(T, newD.data(), T))
      observer().taucorr(in.model, T, newD.data(), veq::htmlmode ? "<b>&Delta;</b>" : "D", 1);
    veq::fatalexit(kExitCovComp);
  }
}

// The generalised-least-squares gammas G^-1 g and their covariance G^-1; false when G does not
// invert or a gamma is not finite.
bool glsgammas(const PassInput& in, const PassSums& sum, Vec& gcov, Vec& gnew) {
  const int F = in.F;
  gcov.resize(static_cast<size_t>(F) * F);
  gnew.assign(static_cast<size_t>(F), 0.0);
  if (!inverse(F, sum.G.data(), gcov.data(), nullptr) || veq::badcovmat(F, gcov.data(), nullptr, F)) return false;
  for (int f = 0; f < F; ++f) {
    double v = 0.0;
    for (int f2 = 0; f2 < F; ++f2) v += gcov[static_cast<size_t>(f + f2 * F)] * sum.g[static_cast<size_t>(f2)];
    gnew[static_cast<size_t>(f)] = v;
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

int grouppass(const FitModel& model, const UnitStore& u, int what) {
  PassInput in = passinput(model, u, what);
  double ldTb = 0.0;
  if (!inverse(in.q, in.Tb, in.Tbinv.data(), &ldTb)) {
    if (in.em) veq::fatalexit(kExitNotInvertible, "Tau(beta)");
    return 0;
  }
  const double L3 = static_cast<double>(est.N3) * ldTb;
  PassSums sum = passsums(in);
  PassSlots slots;
  slots.ebbeta.resize(static_cast<size_t>(est.N3) * in.q);
  slots.ebcov.resize(static_cast<size_t>(est.N3) * in.q2);
  if (in.resid) slots.resid = est.residuals;
  GroupPart gp;
  PersonWork pw;
  sizework(in, gp, pw);

  // The groups one by one, each added to the sums in its turn.
  for (long k = 0; k < est.N3; ++k) {
    veq::checkinterrupt();
    grouppart(in, k, gp, pw, slots);
    reducegroup(in, gp, sum);
    if (gp.fault == GroupPart::kVFailed) {
      if (in.em) {
        listfailedv(model, in.D);
        veq::fatalexit(kExitCovComp);
      }
      return 0;
    }
    if (gp.fault == GroupPart::kCFailed) {
      if (!in.em) return 0;
      std::printf("bad v22 ");
      veq::fatalexit(kExitCovComp);
    }
  }

  if ((in.info || in.outer) && !passinformation(in, sum)) return 0;
  if (what == kPassInfo) return 1;
  if (in.score) {
    if (!passscore(in, sum)) return 0;
  } else if (in.outer) {
    est.scorevec = sum.oscore;
  }
  for (double v : est.scorevec)
    if ((in.score || in.outer) && !std::isfinite(v)) return 0;

  const double L = -0.5 * (est.loglik2pi + sum.L1 + L3 - sum.L4 + sum.L2);
  if (!std::isfinite(L)) {
    if (in.em) veq::fatalexit(kExitCovComp);
    return 0;
  }
  Vec newD, newT;
  if (in.em) emupdate(in, sum, newD, newT);
  Vec gcov, gnew;
  if (!glsgammas(in, sum, gcov, gnew)) {
    if (in.em) veq::fatalexit(kExitFixedSingular);
    return 0;
  }
  est.gammacov = gcov;
  est.Gammas = gnew;
  est.ebbeta = slots.ebbeta;
  est.ebbetacov = slots.ebcov;
  if (in.resid) est.residuals = slots.resid;
  est.prevloglik = est.loglik;
  est.loglik = L;
  if (in.em) {
    est.OccasionCov = newD;
    est.TauBeta = newT;
  }
  return 1;
}

int fisherscore2(const FitModel& model, const UnitStore& units, int mode) {
  if (mode == 0) return grouppass(model, units, kPassInfo);
  return grouppass(model, units, kPassInfo | kPassScore | (mode == 2 ? kPassResid : 0));
}

int fisherscore(const FitModel& model, const UnitStore& units) {
  return grouppass(model, units, kPassOuter | kPassResid);
}

double loglikat(const UnitStore& units) {
  const EstimState saved = est;
  const FitModel none;
  const int ok = grouppass(none, units, 0);
  const double L = ok ? est.loglik : -1e36;
  est = saved;
  return L;
}

}  // namespace nokt2
