// The pass over the groups: for group k with persons j, V_j = A_j Delta A_j',
// C_k = tau(beta)^-1 + sum Z_j' V_j^-1 Z_j, u_k = C_k^-1 sum Z_j' V_j^-1 r_j, and from them the
// log-likelihood, the EM updates, the GLS gammas, the information and the score. The persons'
// data are in memory; each group is visited once per pass.
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "nokt2/estimation/engine.h"
#include "nokt2/estimation/fitreports.h"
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
  if (fitreports.printnewtau) fitreports.printnewtau(model, false, false, D);
  if (fitreports.printtaucorr) fitreports.printtaucorr(model, est.ntime, D, veq::htmlmode ? "<b>&Delta;</b>" : "D", 1);
}

}  // namespace

int grouppass(const FitModel& model, const UnitStore& u, int what) {
  const int T = est.ntime, F = est.ngamma, q = est.q, K = est.K;
  const int T2 = T * T, q2 = q * q;
  const bool em = (what & kPassEm) != 0, info = (what & kPassInfo) != 0, score = (what & kPassScore) != 0;
  const bool outer = (what & kPassOuter) != 0, resid = (what & kPassResid) != 0;
  const double* D = est.OccasionCov.data();
  const double* Tb = est.TauBeta.data();
  const double* gam = est.Gammas.data();
  Vec Tbinv(static_cast<size_t>(q2));
  double ldTb = 0.0;
  if (!inverse(q, Tb, Tbinv.data(), &ldTb)) {
    if (em) veq::fatalexit(kExitNotInvertible, "Tau(beta)");
    return 0;
  }
  const double L3 = static_cast<double>(est.N3) * ldTb;
  double L1 = 0.0, L2 = 0.0, L4 = 0.0;
  Vec G(static_cast<size_t>(F) * F, 0.0), g(static_cast<size_t>(F), 0.0);
  Vec Dsum, Tsum, Qtt, Qdt, Qdd, Dinv;
  if (em || score) {
    Dsum.assign(static_cast<size_t>(T2), 0.0);
    Tsum.assign(static_cast<size_t>(q2), 0.0);
  }
  if (info) {
    Qtt.assign(static_cast<size_t>(q2) * q2, 0.0);
    Qdt.assign(static_cast<size_t>(T2) * q2, 0.0);
    Qdd.assign(static_cast<size_t>(T2) * T2, 0.0);
  }
  Vec oinfo, oscore, sk;
  if (outer) {
    oinfo.assign(static_cast<size_t>(K) * K, 0.0);
    oscore.assign(static_cast<size_t>(K), 0.0);
    sk.resize(static_cast<size_t>(K));
  }
  Vec newebbeta(static_cast<size_t>(est.N3) * q), newebcov(static_cast<size_t>(est.N3) * q2);
  Vec newresid;
  if (resid) newresid = est.residuals;
  Vec V(static_cast<size_t>(T2)), ZV(static_cast<size_t>(q) * T), r(static_cast<size_t>(T)), XV(static_cast<size_t>(F) * T);
  Vec C(static_cast<size_t>(q2)), Ci(static_cast<size_t>(q2)), d(static_cast<size_t>(q)), uk(static_cast<size_t>(q));
  Vec H(static_cast<size_t>(q) * F), h(static_cast<size_t>(q)), HC(static_cast<size_t>(q) * F);
  Vec R(static_cast<size_t>(q) * T), M(static_cast<size_t>(T2)), CiR(static_cast<size_t>(q) * T), N(static_cast<size_t>(T2));
  Vec P(static_cast<size_t>(T2)), PD(static_cast<size_t>(T2)), w(static_cast<size_t>(T)), e(static_cast<size_t>(T));
  Vec vi(static_cast<size_t>(T2)), rz(static_cast<size_t>(T)), vr(static_cast<size_t>(T));
  Vec Mt(static_cast<size_t>(T) * q), MmN(static_cast<size_t>(T2)), W, CC, gd(static_cast<size_t>(T2)), gt(static_cast<size_t>(q2));
  if (info) {
    W.assign(static_cast<size_t>(q2) * T2, 0.0);
    CC.assign(static_cast<size_t>(q2) * q2, 0.0);
  }

  for (long k = 0; k < est.N3; ++k) {
    veq::checkinterrupt();
    const long p0 = u.groupstart[static_cast<size_t>(k)], p1 = u.groupstart[static_cast<size_t>(k) + 1];
    std::fill(C.begin(), C.end(), 0.0);
    std::fill(d.begin(), d.end(), 0.0);
    std::fill(H.begin(), H.end(), 0.0);
    std::fill(h.begin(), h.end(), 0.0);
    // First loop: V_j^-1, C_k, d_k and the GLS sums.
    for (long pp = p0; pp < p1; ++pp) {
      const long j = u.order[static_cast<size_t>(pp)];
      const int n = u.nrec[static_cast<size_t>(j)];
      const double* A = &u.indicators[static_cast<size_t>(j) * T2];
      const double* X = &u.design[static_cast<size_t>(j) * F * T];
      const double* Z = &u.zdesign[static_cast<size_t>(j) * q * T];
      const double* y = &u.outcome[static_cast<size_t>(j) * T];
      double* Vinv = &est.vinvstore[static_cast<size_t>(j) * T2];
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
      double ldV = 0.0;
      if (!inverse(n, V.data(), vi.data(), &ldV)) {
        if (em) {
          listfailedv(model, D);
          veq::fatalexit(kExitCovComp);
        }
        return 0;
      }
      for (int b = 0; b < T; ++b)
        for (int a = 0; a < T; ++a) Vinv[a + b * T] = a < n && b < n ? vi[static_cast<size_t>(a + b * n)] : 0.0;
      L1 += ldV;
      for (int a = 0; a < n; ++a) {
        double s = y[a];
        for (int f = 0; f < F; ++f) s -= X[f + a * F] * gam[f];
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
          C[static_cast<size_t>(s + s2 * q)] += v;
        }
      for (int s = 0; s < q; ++s) {
        double v = 0.0, vy = 0.0;
        for (int a = 0; a < n; ++a) {
          v += ZV[static_cast<size_t>(s + a * q)] * r[static_cast<size_t>(a)];
          vy += ZV[static_cast<size_t>(s + a * q)] * y[a];
        }
        d[static_cast<size_t>(s)] += v;
        h[static_cast<size_t>(s)] += vy;
        for (int f = 0; f < F; ++f) {
          double x = 0.0;
          for (int a = 0; a < n; ++a) x += ZV[static_cast<size_t>(s + a * q)] * X[f + a * F];
          H[static_cast<size_t>(s + f * q)] += x;
        }
      }
      for (int f2 = 0; f2 < F; ++f2) {
        for (int f = 0; f < F; ++f) {
          double x = 0.0;
          for (int a = 0; a < n; ++a) x += XV[static_cast<size_t>(f + a * F)] * X[f2 + a * F];
          G[static_cast<size_t>(f + f2 * F)] += x;
        }
        double x = 0.0;
        for (int a = 0; a < n; ++a) x += XV[static_cast<size_t>(f2 + a * F)] * y[a];
        g[static_cast<size_t>(f2)] += x;
      }
    }
    for (int s = 0; s < q2; ++s) C[static_cast<size_t>(s)] += Tbinv[static_cast<size_t>(s)];
    double ldC = 0.0;
    if (!inverse(q, C.data(), Ci.data(), &ldC)) {
      if (!em) return 0;
      std::printf("bad v22 ");
      veq::fatalexit(kExitCovComp);
    }
    L4 -= ldC;
    for (int s = 0; s < q; ++s) {
      double v = 0.0;
      for (int s2 = 0; s2 < q; ++s2) v += Ci[static_cast<size_t>(s + s2 * q)] * d[static_cast<size_t>(s2)];
      uk[static_cast<size_t>(s)] = v;
    }
    std::copy(Ci.begin(), Ci.end(), newebcov.begin() + static_cast<long>(k) * q2);
    std::copy(uk.begin(), uk.end(), newebbeta.begin() + static_cast<long>(k) * q);
    // G -= H' C^-1 H, g -= H' C^-1 h.
    for (int f = 0; f < F; ++f)
      for (int s = 0; s < q; ++s) {
        double v = 0.0;
        for (int s2 = 0; s2 < q; ++s2) v += Ci[static_cast<size_t>(s + s2 * q)] * H[static_cast<size_t>(s2 + f * q)];
        HC[static_cast<size_t>(s + f * q)] = v;
      }
    for (int f2 = 0; f2 < F; ++f2) {
      for (int f = 0; f < F; ++f) {
        double v = 0.0;
        for (int s = 0; s < q; ++s) v += H[static_cast<size_t>(s + f * q)] * HC[static_cast<size_t>(s + f2 * q)];
        G[static_cast<size_t>(f + f2 * F)] -= v;
      }
      double v = 0.0;
      for (int s = 0; s < q; ++s) v += HC[static_cast<size_t>(s + f2 * q)] * h[static_cast<size_t>(s)];
      g[static_cast<size_t>(f2)] -= v;
    }
    // The group's tau(beta) part: C^-1 + u u'; its score part tau^-1 (C^-1 + u u' - tau) tau^-1.
    if (em || score || outer)
      for (int s2 = 0; s2 < q; ++s2)
        for (int s = 0; s < q; ++s) {
          const double v = Ci[static_cast<size_t>(s + s2 * q)] + uk[static_cast<size_t>(s)] * uk[static_cast<size_t>(s2)];
          if (!Tsum.empty()) Tsum[static_cast<size_t>(s + s2 * q)] += v;
          gt[static_cast<size_t>(s + s2 * q)] = v - Tb[s + s2 * q];
        }
    if (outer) {
      Vec tmp(static_cast<size_t>(q2), 0.0), gtk(static_cast<size_t>(q2), 0.0);
      for (int b = 0; b < q; ++b)
        for (int a = 0; a < q; ++a) {
          double v = 0.0;
          for (int c = 0; c < q; ++c) v += gt[static_cast<size_t>(a + c * q)] * Tbinv[static_cast<size_t>(c + b * q)];
          tmp[static_cast<size_t>(a + b * q)] = v;
        }
      for (int b = 0; b < q; ++b)
        for (int a = 0; a < q; ++a) {
          double v = 0.0;
          for (int c = 0; c < q; ++c) v += Tbinv[static_cast<size_t>(a + c * q)] * tmp[static_cast<size_t>(c + b * q)];
          gtk[static_cast<size_t>(a + b * q)] = v;
        }
      gt = gtk;
      std::fill(gd.begin(), gd.end(), 0.0);
    }
    if (info) {
      // Qtt += S (x) S with S = Z_k' V_k^-1 Z_k = tau^-1 - tau^-1 C^-1 tau^-1.
      Vec CiTi(static_cast<size_t>(q2)), S(static_cast<size_t>(q2));
      for (int b = 0; b < q; ++b)
        for (int a = 0; a < q; ++a) {
          double v = 0.0;
          for (int c = 0; c < q; ++c) v += Ci[static_cast<size_t>(a + c * q)] * Tbinv[static_cast<size_t>(c + b * q)];
          CiTi[static_cast<size_t>(a + b * q)] = v;
        }
      for (int b = 0; b < q; ++b)
        for (int a = 0; a < q; ++a) {
          double v = 0.0;
          for (int c = 0; c < q; ++c) v += Tbinv[static_cast<size_t>(a + c * q)] * CiTi[static_cast<size_t>(c + b * q)];
          S[static_cast<size_t>(a + b * q)] = Tbinv[static_cast<size_t>(a + b * q)] - v;
        }
      kronadd(Qtt.data(), q2, S.data(), q, q, S.data(), q, q, 1.0);
      std::fill(W.begin(), W.end(), 0.0);
    }
    // Second loop: the persons' parts that need u_k and C_k^-1 (L2 among them).
    {
      for (long pp = p0; pp < p1; ++pp) {
        const long j = u.order[static_cast<size_t>(pp)];
        const int n = u.nrec[static_cast<size_t>(j)];
        const double* A = &u.indicators[static_cast<size_t>(j) * T2];
        const double* X = &u.design[static_cast<size_t>(j) * F * T];
        const double* Z = &u.zdesign[static_cast<size_t>(j) * q * T];
        const double* y = &u.outcome[static_cast<size_t>(j) * T];
        const double* Vinv = &est.vinvstore[static_cast<size_t>(j) * T2];
        // r - Z u_k, and L2 += (V^-1 r)'(r - Z u_k); w = A' V^-1 (r - Z u_k); e = Delta w.
        for (int a = 0; a < n; ++a) {
          double s = y[a];
          for (int f = 0; f < F; ++f) s -= X[f + a * F] * gam[f];
          r[static_cast<size_t>(a)] = s;
        }
        for (int a = 0; a < n; ++a) {
          double s = r[static_cast<size_t>(a)];
          for (int c = 0; c < q; ++c) s -= Z[c + a * q] * uk[static_cast<size_t>(c)];
          rz[static_cast<size_t>(a)] = s;
        }
        for (int a = 0; a < n; ++a) {
          double s = 0.0, s2 = 0.0;
          for (int b = 0; b < n; ++b) {
            s += Vinv[a + b * T] * r[static_cast<size_t>(b)];
            s2 += Vinv[a + b * T] * rz[static_cast<size_t>(b)];
          }
          L2 += s * rz[static_cast<size_t>(a)];
          vr[static_cast<size_t>(a)] = s2;
        }
        for (int t = 0; t < T; ++t) {
          double s = 0.0;
          for (int a = 0; a < n; ++a) s += A[t + a * T] * vr[static_cast<size_t>(a)];
          w[static_cast<size_t>(t)] = s;
        }
        for (int t = 0; t < T; ++t) {
          double s = 0.0;
          for (int tp = 0; tp < T; ++tp) s += D[t + tp * T] * w[static_cast<size_t>(tp)];
          e[static_cast<size_t>(t)] = s;
        }
        if (resid) std::copy(e.begin(), e.end(), newresid.begin() + static_cast<long>(j) * T);
        if (!(em || score || outer || info)) continue;
        // ZV = Z' V^-1 (q x n); R = Z' V^-1 A (q x T); M = A' V^-1 A (T x T).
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
        if (em || score) {
          // Dsum += Delta - Delta P Delta + e e'.
          for (int tp = 0; tp < T; ++tp)
            for (int t = 0; t < T; ++t) {
              double v = 0.0;
              for (int c = 0; c < T; ++c) v += P[static_cast<size_t>(t + c * T)] * D[c + tp * T];
              PD[static_cast<size_t>(t + tp * T)] = v;
            }
          for (int tp = 0; tp < T; ++tp)
            for (int t = 0; t < T; ++t) {
              double v = 0.0;
              for (int c = 0; c < T; ++c) v += D[t + c * T] * PD[static_cast<size_t>(c + tp * T)];
              Dsum[static_cast<size_t>(t + tp * T)] += D[t + tp * T] - v + e[static_cast<size_t>(t)] * e[static_cast<size_t>(tp)];
            }
        }
        if (outer)
          for (int tp = 0; tp < T; ++tp)
            for (int t = 0; t < T; ++t)
              gd[static_cast<size_t>(t + tp * T)] += w[static_cast<size_t>(t)] * w[static_cast<size_t>(tp)] - P[static_cast<size_t>(t + tp * T)];
        if (info) {
          // Mt = R' C^-1 tau^-1 (T x q): Qdt += Mt (x) Mt.
          for (int s = 0; s < q; ++s)
            for (int t = 0; t < T; ++t) {
              double v = 0.0;
              for (int c = 0; c < q; ++c) v += CiR[static_cast<size_t>(c + t * q)] * Tbinv[static_cast<size_t>(c + s * q)];
              Mt[static_cast<size_t>(t + s * T)] = v;
            }
          kronadd(Qdt.data(), T2, Mt.data(), T, q, Mt.data(), T, q, 1.0);
          // Qdd += M (x) (M - N) - N (x) M; the pairs' R' C^-1 R (x) R' C^-1 R come through W.
          for (int k2 = 0; k2 < T2; ++k2) MmN[static_cast<size_t>(k2)] = M[static_cast<size_t>(k2)] - N[static_cast<size_t>(k2)];
          kronadd(Qdd.data(), T2, M.data(), T, T, MmN.data(), T, T, 1.0);
          kronadd(Qdd.data(), T2, N.data(), T, T, M.data(), T, T, -1.0);
          kronadd(W.data(), q2, R.data(), q, T, R.data(), q, T, 1.0);
        }
      }
    }
    if (info) {
      // Qdd += W' (C^-1 (x) C^-1) W.
      std::fill(CC.begin(), CC.end(), 0.0);
      kronadd(CC.data(), q2, Ci.data(), q, q, Ci.data(), q, q, 1.0);
      Vec CW(static_cast<size_t>(q2) * T2, 0.0);
      for (int c = 0; c < T2; ++c)
        for (int b = 0; b < q2; ++b) {
          const double wv = W[static_cast<size_t>(b + c * q2)];
          if (wv == 0.0) continue;
          for (int a = 0; a < q2; ++a) CW[static_cast<size_t>(a + c * q2)] += CC[static_cast<size_t>(a + b * q2)] * wv;
        }
      for (int c = 0; c < T2; ++c)
        for (int a = 0; a < T2; ++a) {
          double v = 0.0;
          for (int b = 0; b < q2; ++b) v += W[static_cast<size_t>(b + a * q2)] * CW[static_cast<size_t>(b + c * q2)];
          Qdd[static_cast<size_t>(a + c * T2)] += v;
        }
    }
    if (outer) {
      // s_k = 0.5 (derivmat' vec G_Delta + tauderiv' vec G_tau); info += s_k s_k'.
      for (int kk = 0; kk < K; ++kk) {
        double v = 0.0;
        for (int x = 0; x < T2; ++x) v += est.derivmat[static_cast<size_t>(x) * K + kk] * gd[static_cast<size_t>((x % T) * T + x / T)];
        for (int x = 0; x < q2; ++x) v += est.tauderiv[static_cast<size_t>(x) * K + kk] * gt[static_cast<size_t>((x % q) * q + x / q)];
        sk[static_cast<size_t>(kk)] = 0.5 * v;
      }
      for (int b = 0; b < K; ++b) {
        oscore[static_cast<size_t>(b)] += sk[static_cast<size_t>(b)];
        for (int a = 0; a < K; ++a) oinfo[static_cast<size_t>(a + b * K)] += sk[static_cast<size_t>(a)] * sk[static_cast<size_t>(b)];
      }
    }
  }

  // The information and its inverse.
  if (info || outer) {
    Vec inf(static_cast<size_t>(K) * K, 0.0);
    if (outer) {
      inf = oinfo;
    } else {
      infoadd(inf.data(), K, est.tauderiv.data(), q2, Qtt.data(), est.tauderiv.data(), q2, false);
      infoadd(inf.data(), K, est.derivmat.data(), T2, Qdt.data(), est.tauderiv.data(), q2, true);
      infoadd(inf.data(), K, est.derivmat.data(), T2, Qdd.data(), est.derivmat.data(), T2, false);
    }
    Vec inv(static_cast<size_t>(K) * K);
    if (!inverse(K, inf.data(), inv.data(), nullptr) || veq::badcovmat(K, inf.data(), nullptr, K)) return 0;
    est.infomat = inf;
    est.infoinv = inv;
  }
  if (what == kPassInfo) return 1;

  // The score: 0.5 (derivmat' vec H_Delta + tauderiv' vec H_tau) with
  // H_Delta = Delta^-1 (Dsum - N2 Delta) Delta^-1 and H_tau = tau^-1 (Tsum - N3 tau) tau^-1.
  if (score) {
    Dinv.resize(static_cast<size_t>(T2));
    if (!inverse(T, D, Dinv.data(), nullptr)) return 0;
    auto sandwich = [](int n, const double* Ai, const double* E) {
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
    };
    Vec Ed(static_cast<size_t>(T2)), Et(static_cast<size_t>(q2));
    for (int x = 0; x < T2; ++x) Ed[static_cast<size_t>(x)] = Dsum[static_cast<size_t>(x)] - static_cast<double>(est.N2) * D[x];
    for (int x = 0; x < q2; ++x) Et[static_cast<size_t>(x)] = Tsum[static_cast<size_t>(x)] - static_cast<double>(est.N3) * Tb[x];
    const Vec Hd = sandwich(T, Dinv.data(), Ed.data()), Ht = sandwich(q, Tbinv.data(), Et.data());
    est.scorevec.assign(static_cast<size_t>(K), 0.0);
    for (int kk = 0; kk < K; ++kk) {
      double v = 0.0;
      for (int t = 0; t < T; ++t)
        for (int tp = 0; tp < T; ++tp) v += Hd[static_cast<size_t>(t + tp * T)] * est.derivmat[static_cast<size_t>(t * T + tp) * K + kk];
      for (int s = 0; s < q; ++s)
        for (int s2 = 0; s2 < q; ++s2) v += Ht[static_cast<size_t>(s + s2 * q)] * est.tauderiv[static_cast<size_t>(s * q + s2) * K + kk];
      est.scorevec[static_cast<size_t>(kk)] = 0.5 * v;
    }
  } else if (outer) {
    est.scorevec = oscore;
  }
  for (double v : est.scorevec)
    if ((score || outer) && !std::isfinite(v)) return 0;

  const double L = -0.5 * (est.loglik2pi + L1 + L3 - L4 + L2);
  if (!std::isfinite(L)) {
    if (em) veq::fatalexit(kExitCovComp);
    return 0;
  }

  // The EM update and its checks.
  Vec newD, newT;
  if (em) {
    newD.resize(static_cast<size_t>(T2));
    newT.resize(static_cast<size_t>(q2));
    for (int x = 0; x < T2; ++x) newD[static_cast<size_t>(x)] = Dsum[static_cast<size_t>(x)] / static_cast<double>(est.N2);
    for (int x = 0; x < q2; ++x) newT[static_cast<size_t>(x)] = Tsum[static_cast<size_t>(x)] / static_cast<double>(est.N3);
    if (veq::badcovmat(q, newT.data(), nullptr, q)) {
      if (veq::badcorr(q, newT.data(), q) && fitreports.printtaucorr)
        fitreports.printtaucorr(model, q, newT.data(), veq::htmlmode ? "&tau;<sub><small>&beta;</small></sub>" : "tau(beta)", 2);
      veq::fatalexit(kExitCovComp);
    }
    Vec inv(static_cast<size_t>(T2));
    if (!inverse(T, newD.data(), inv.data(), nullptr)) veq::fatalexit(kExitNotInvertible, "Tau(pi)");
    if (veq::badcovmat(T, newD.data(), nullptr, T)) {
      if (veq::badcorr(T, newD.data(), T) && fitreports.printtaucorr)
        fitreports.printtaucorr(model, T, newD.data(), veq::htmlmode ? "<b>&Delta;</b>" : "D", 1);
      veq::fatalexit(kExitCovComp);
    }
  }

  // The generalised-least-squares gammas.
  Vec gcov(static_cast<size_t>(F) * F), gnew(static_cast<size_t>(F), 0.0);
  if (!inverse(F, G.data(), gcov.data(), nullptr) || veq::badcovmat(F, gcov.data(), nullptr, F)) {
    if (em) veq::fatalexit(kExitFixedSingular);
    return 0;
  }
  for (int f = 0; f < F; ++f) {
    double v = 0.0;
    for (int f2 = 0; f2 < F; ++f2) v += gcov[static_cast<size_t>(f + f2 * F)] * g[static_cast<size_t>(f2)];
    gnew[static_cast<size_t>(f)] = v;
    if (!std::isfinite(v)) {
      if (em) veq::fatalexit(kExitFixedSingular);
      return 0;
    }
  }
  est.gammacov = gcov;
  est.Gammas = gnew;
  est.ebbeta = newebbeta;
  est.ebbetacov = newebcov;
  if (resid) est.residuals = newresid;
  est.prevloglik = est.loglik;
  est.loglik = L;
  if (em) {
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
