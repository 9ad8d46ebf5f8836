// The units' modes, the sixth- and eighth-order Laplace log-likelihoods and their unit scores,
// shared by the Laplace-6 and Laplace-8 stages. The derivation of the unit score (the
// Laplace-8 correction terms in particular) is written out in laplace8-score.md beside this file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/stats/distrib.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/io/outfiles.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "veq2/model/family.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/nonlinear/laplace.h"
#include "veq2/nonlinear/workdata.h"

namespace veq2 {

int lapiter = 1;
int lap8iter = 1;
double lapdamp = -1.0;
int lapdamplimit = 0;
LapResults lap6res, lap8res;

void resetlaplace() {
  lapiter = 1;
  lap8iter = 1;
  lapdamp = -1.0;
  lapdamplimit = 0;
  lap6res = LapResults{};
  lap8res = LapResults{};
  resetlaplace8start();
}

RecWeights recweights(double eta, int kind, double ft) {
  RecWeights k;
  if (kind == 2) {
    double m = ft * std::exp(eta);
    k = RecWeights{m, m, m, m, m, m, m, m, m};
    return k;
  }
  k.p = 1.0 / (1.0 + std::exp(-eta));
  k.w = k.p * (1.0 - k.p);
  double v = 1.0 - 12.0 * k.w;
  k.w3 = k.w * (1.0 - 2.0 * k.p);
  k.w4 = k.w * (1.0 - 6.0 * k.w);
  k.w5 = k.w3 * v;
  k.w6 = v * k.w4 - 12.0 * k.w3 * k.w3;
  k.w7 = v * k.w5 - 36.0 * k.w3 * k.w4;
  k.w8 = v * k.w6 - 48.0 * k.w3 * k.w5 - 36.0 * k.w4 * k.w4;
  k.w9 = v * k.w7 - 60.0 * k.w3 * k.w6 - 120.0 * k.w4 * k.w5;
  if (ft != 1.0)
    for (double* x : {&k.p, &k.w, &k.w3, &k.w4, &k.w5, &k.w6, &k.w7, &k.w8, &k.w9}) *x *= ft;
  return k;
}

namespace {

// ln(1 - p) = -ln(1 + e^eta), without overflow for large eta.
double log1mp(double eta) { return -(std::max(eta, 0.0) + std::log1p(std::exp(-std::fabs(eta)))); }

// Position of T(m, l), m >= l, in vech order.
inline int vechpos(int m, int l) { return m * (m + 1) / 2 + l; }

// What one unit adds to the sums of an evaluation.
struct UnitOut {
  double ly = 0.0;      // sum over records of y eta + ln(1 - p)
  double ldcinv = 0.0;  // ln det C^-1
  double uTu = 0.0;     // u' T^-1 u at the mode
  double K = 1.0;       // the Laplace correction factor
  bool changed = false;
};

// Dimensions and buffers of an evaluation at fixed gamma and T.
struct Ctx {
  int order = 6, F = 0, Q = 0, f = 0, G = 0;
  int kind = 1;                   // 1 Bernoulli, 2 Poisson
  std::vector<long> recstart;     // first record of each unit (trials or exposure per record)
  bool intercept = true;
  std::vector<double> Tinv;
  double lndetT = 0.0;
  std::vector<double> W, full;
  // Per-record buffers of one unit.
  std::vector<double> XW, Z, eta, y, CZ, V;
  std::vector<RecWeights> wt;
};

// One unit at its current mode: the record weights, C = (T^-1 + Z'WZ)^-1, the Newton step of
// the mode u = C Z'W(z* - XW gamma) (stored when move), and with lik the likelihood terms, with
// s the unit score of (gamma, vech T). Returns 1 when C cannot be computed.
// The T part of the unit score (after the F gamma elements of s).
void tauscore(const Ctx& c, int n, const std::vector<double>& C, const std::vector<double>& Cb,
              const std::vector<double>& Ce, const std::vector<double>& Tu, const std::vector<double>& t,
              const std::vector<double>& e, const std::vector<double>& rj, double K, bool eight, double* s) {
  const int F = c.F, f = c.f;
  // T part: D' vec of
  //   T^-1 (u u' + C - T) T^-1 / 2 + [(5/24) m_b m_b' (+ (7/48) m_e m_b') + sum t_i v_i v_i'] / K
  //   + sum e_i v_i r_j'
  // with v_i = T^-1 C z_i, m_b = T^-1 C b, m_e = T^-1 C e, r_j = sum z_i (y_i - p_i).
  const std::vector<double>& Ti = c.Tinv;
  auto tinvx = [&](const double* x, double* out) {
    for (int p = 0; p < f; ++p) {
      double v = 0.0;
      for (int l = 0; l < f; ++l) v += Ti[p + static_cast<size_t>(l) * f] * x[l];
      out[p] = v;
    }
  };
  std::vector<double> TCT(static_cast<size_t>(f) * f, 0.0), TC(static_cast<size_t>(f) * f, 0.0);
  for (int p = 0; p < f; ++p)
    for (int l = 0; l < f; ++l) {
      double v = 0.0;
      for (int m = 0; m < f; ++m) v += Ti[p + static_cast<size_t>(m) * f] * C[m + static_cast<size_t>(l) * f];
      TC[p + static_cast<size_t>(l) * f] = v;
    }
  for (int p = 0; p < f; ++p)
    for (int l = 0; l < f; ++l) {
      double v = 0.0;
      for (int m = 0; m < f; ++m) v += TC[p + static_cast<size_t>(m) * f] * Ti[m + static_cast<size_t>(l) * f];
      TCT[p + static_cast<size_t>(l) * f] = v;
    }
  std::vector<double> mb(f), me(f), vi(f), S(static_cast<size_t>(f) * f, 0.0), Sk(static_cast<size_t>(f) * f, 0.0);
  tinvx(Cb.data(), mb.data());
  tinvx(Ce.data(), me.data());
  for (int p = 0; p < f; ++p)
    for (int l = 0; l < f; ++l) {
      size_t pl = p + static_cast<size_t>(l) * f;
      S[pl] = 0.5 * (Tu[p] * Tu[l] + TCT[pl] - Ti[pl]);
      Sk[pl] = (5.0 / 24.0) * mb[p] * mb[l];
      if (eight) Sk[pl] += (7.0 / 48.0) * me[p] * mb[l];
    }
  for (int i = 0; i < n; ++i) {
    tinvx(c.CZ.data() + static_cast<size_t>(i) * f, vi.data());
    for (int p = 0; p < f; ++p)
      for (int l = 0; l < f; ++l) {
        size_t pl = p + static_cast<size_t>(l) * f;
        Sk[pl] += t[i] * vi[p] * vi[l];
        S[pl] += e[i] * vi[p] * rj[l];
      }
  }
  for (int p = 0; p < f; ++p)
    for (int l = 0; l <= p; ++l) {
      size_t pl = p + static_cast<size_t>(l) * f, lp = l + static_cast<size_t>(p) * f;
      double v = S[pl] + Sk[pl] / K;
      if (p > l) v += S[lp] + Sk[lp] / K;
      s[F + vechpos(p, l)] = v;
    }
}

int unitpass(Ctx& c, long j, bool move, bool lik, double* s, UnitOut& o) {
  const int F = c.F, Q = c.Q, f = c.f;
  const std::vector<double>& rec = pqlwork.recs[static_cast<size_t>(j)];
  const int nc = pqlwork.ncols;
  const int n = static_cast<int>(rec.size() / static_cast<size_t>(nc));
  designrow(F, Q, j, c.full.data(), c.W.data());
  double* u = est.u.data() + static_cast<size_t>(j) * f;
  std::vector<double> beta(Q, 0.0), x(Q);
  for (int q = 0; q < Q; ++q) {
    double b = 0.0;
    for (int k = 0; k < F; ++k) b += c.W[k + static_cast<size_t>(q) * F] * est.gamma[k];
    beta[q] = b;
  }
  for (int a = 0; a < f; ++a) beta[est.randcoef[a]] += u[a];
  c.XW.assign(static_cast<size_t>(n) * F, 0.0);
  c.Z.assign(static_cast<size_t>(n) * f, 0.0);
  c.eta.assign(n, 0.0);
  c.y.assign(n, 0.0);
  c.wt.resize(n);
  std::vector<double> Cinv(c.Tinv);
  for (int i = 0; i < n; ++i) {
    const double* r = rec.data() + static_cast<size_t>(i) * nc;
    for (int q = 0; q < Q; ++q) x[q] = c.intercept ? (q == 0 ? 1.0 : r[2 + q]) : r[3 + q];
    double* xw = c.XW.data() + static_cast<size_t>(i) * F;
    for (int q = 0; q < Q; ++q)
      for (int k = 0; k < F; ++k) xw[k] += x[q] * c.W[k + static_cast<size_t>(q) * F];
    double* z = c.Z.data() + static_cast<size_t>(i) * f;
    for (int a = 0; a < f; ++a) z[a] = x[est.randcoef[a]];
    double e = 0.0;
    for (int q = 0; q < Q; ++q) e += x[q] * beta[q];
    c.eta[i] = e;
    c.y[i] = r[1];
    const size_t recno = static_cast<size_t>(c.recstart[static_cast<size_t>(j)] + i);
    const double ft = outcomefamily().multiplier() && recno < pqlwork.trials.size() ? pqlwork.trials[recno] : 1.0;
    c.wt[i] = recweights(e, c.kind, ft);
    double w = c.wt[i].w;
    for (int a = 0; a < f; ++a)
      for (int b = 0; b < f; ++b) Cinv[a + static_cast<size_t>(b) * f] += w * z[a] * z[b];
  }
  std::vector<double> C(static_cast<size_t>(f) * f), work(std::max(3, f * (f + 1) / 2));
  if (veq::syminvdet(f, Cinv.data(), C.data(), work.data(), f, f) != 0) return 1;
  o.ldcinv = work[1];
  // Newton step: w (z* - XW gamma) = w z'u + (y - p).
  std::vector<double> rhs(f, 0.0), unew(f, 0.0), rj(f, 0.0);
  for (int i = 0; i < n; ++i) {
    const double* z = c.Z.data() + static_cast<size_t>(i) * f;
    double zu = 0.0;
    for (int a = 0; a < f; ++a) zu += z[a] * u[a];
    double res = c.y[i] - c.wt[i].p;
    double t = c.wt[i].w * zu + res;
    for (int a = 0; a < f; ++a) {
      rhs[a] += z[a] * t;
      rj[a] += z[a] * res;
    }
  }
  for (int a = 0; a < f; ++a)
    for (int b = 0; b < f; ++b) unew[a] += C[a + static_cast<size_t>(b) * f] * rhs[b];
  o.changed = false;
  for (int a = 0; a < f; ++a)
    if (u[a] != 0.0 && std::fabs((unew[a] - u[a]) / u[a]) > settings.stopmacro) o.changed = true;
  if (move)
    for (int a = 0; a < f; ++a) u[a] = unew[a];
  if (!lik && !s) return 0;
  // The mode from here on: the stored one.
  std::vector<double> Tu(f, 0.0);
  for (int a = 0; a < f; ++a)
    for (int b = 0; b < f; ++b) Tu[a] += c.Tinv[a + static_cast<size_t>(b) * f] * u[b];
  o.uTu = 0.0;
  for (int a = 0; a < f; ++a) o.uTu += u[a] * Tu[a];
  o.ly = 0.0;
  for (int i = 0; i < n; ++i)
    o.ly += c.kind == 2 ? c.y[i] * c.eta[i] - c.wt[i].p - veq::logfactorial(c.y[i])
                        : c.y[i] * c.eta[i] + log1mp(c.eta[i]);
  // C z_i, a_i = z_i'C z_i, b = sum w3 a z, g_i = b'C z_i; for order 8 also A = sum a^2 w4,
  // e = sum w5 a^2 z and h_i = e'C z_i.
  c.CZ.assign(static_cast<size_t>(n) * f, 0.0);
  std::vector<double> a(n), g(n, 0.0), h(n, 0.0), b(f, 0.0), ev(f, 0.0), Cb(f, 0.0), Ce(f, 0.0);
  double A = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* z = c.Z.data() + static_cast<size_t>(i) * f;
    double* cz = c.CZ.data() + static_cast<size_t>(i) * f;
    for (int p = 0; p < f; ++p)
      for (int l = 0; l < f; ++l) cz[p] += C[p + static_cast<size_t>(l) * f] * z[l];
    double ai = 0.0;
    for (int p = 0; p < f; ++p) ai += z[p] * cz[p];
    a[i] = ai;
    const RecWeights& k = c.wt[i];
    for (int p = 0; p < f; ++p) {
      b[p] += k.w3 * ai * z[p];
      ev[p] += k.w5 * ai * ai * z[p];
    }
    A += ai * ai * k.w4;
  }
  for (int p = 0; p < f; ++p)
    for (int l = 0; l < f; ++l) {
      Cb[p] += C[p + static_cast<size_t>(l) * f] * b[l];
      Ce[p] += C[p + static_cast<size_t>(l) * f] * ev[l];
    }
  double bCb = 0.0, eCb = 0.0;
  for (int p = 0; p < f; ++p) {
    bCb += b[p] * Cb[p];
    eCb += ev[p] * Cb[p];
  }
  double sum6 = 0.0, sum8 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* z = c.Z.data() + static_cast<size_t>(i) * f;
    for (int p = 0; p < f; ++p) {
      g[i] += Cb[p] * z[p];
      h[i] += Ce[p] * z[p];
    }
    const RecWeights& k = c.wt[i];
    double ai = a[i];
    sum6 += ai * ai * k.w4 / 8.0 + ai * ai * ai * k.w6 / 48.0;
    sum8 += ai * ai * ai * ai * k.w8 / 384.0;
  }
  const bool eight = c.order == 8;
  double K = 1.0 + (5.0 / 24.0) * bCb - sum6;
  if (eight) K += (35.0 / 384.0) * A * A + (7.0 / 48.0) * eCb - sum8;
  o.K = K;
  if (!s) return 0;

  // Unit score. Quadratic forms z_i' A_m z_i with A_m = sum_k c_k C z_k z_k' C.
  auto quadsums = [&](auto coef) {
    std::vector<double> M(static_cast<size_t>(f) * f, 0.0);
    for (int k = 0; k < n; ++k) {
      double ck = coef(k);
      const double* cz = c.CZ.data() + static_cast<size_t>(k) * f;
      for (int p = 0; p < f; ++p)
        for (int l = 0; l < f; ++l) M[p + static_cast<size_t>(l) * f] += ck * cz[p] * cz[l];
    }
    std::vector<double> out(n, 0.0);
    for (int i = 0; i < n; ++i) {
      const double* z = c.Z.data() + static_cast<size_t>(i) * f;
      double t = 0.0;
      for (int p = 0; p < f; ++p)
        for (int l = 0; l < f; ++l) t += z[p] * M[p + static_cast<size_t>(l) * f] * z[l];
      out[i] = t;
    }
    return out;
  };
  std::vector<double> q3 = quadsums([&](int k) { return a[k] * c.wt[k].w4; });
  std::vector<double> q4 = quadsums([&](int k) { return c.wt[k].w3 * g[k]; });
  std::vector<double> q6 = quadsums([&](int k) { return a[k] * a[k] * c.wt[k].w6; });
  std::vector<double> q5, q7, q8;
  if (eight) {
    q5 = quadsums([&](int k) { return c.wt[k].w5 * a[k] * g[k]; });
    q7 = quadsums([&](int k) { return c.wt[k].w3 * h[k]; });
    q8 = quadsums([&](int k) { return a[k] * a[k] * a[k] * c.wt[k].w8; });
  }
  // e_i = (dK/deta_i) / K - w3_i a_i / 2 (the change of ln K - ln det C^-1 / 2 with eta_i);
  // t_i the coefficient of d a_i in dK when C moves with T.
  std::vector<double> e(n), t(n);
  for (int i = 0; i < n; ++i) {
    const RecWeights& k = c.wt[i];
    double ai = a[i], gi = g[i];
    double ci = 0.25 * k.w3 * q3[i] - 0.125 * k.w5 * ai * ai - k.w7 * ai * ai * ai / 48.0 + k.w3 * q6[i] / 16.0 +
                (5.0 / 12.0) * k.w4 * ai * gi - (5.0 / 24.0) * k.w3 * gi * gi - (5.0 / 12.0) * k.w3 * q4[i];
    double ti = (5.0 / 12.0) * k.w3 * gi - k.w6 * ai * ai / 16.0 - 0.25 * k.w4 * ai;
    if (eight) {
      double hi = h[i];
      double dA = -2.0 * k.w3 * q3[i] + k.w5 * ai * ai;
      double deCb = k.w6 * ai * ai * gi + k.w4 * ai * hi - k.w3 * gi * hi - 2.0 * k.w3 * q5[i] - k.w3 * q7[i];
      ci += (35.0 / 192.0) * A * dA + (7.0 / 48.0) * deCb - ai * ai * ai * ai * k.w9 / 384.0 + k.w3 * q8[i] / 96.0;
      ti += (35.0 / 96.0) * A * ai * k.w4 + (7.0 / 48.0) * (2.0 * k.w5 * ai * gi + k.w3 * hi) -
            ai * ai * ai * k.w8 / 96.0;
    }
    e[i] = ci / K - 0.5 * k.w3 * ai;
    t[i] = ti;
  }
  // gamma part: sum XW_i (y_i - p_i) + sum e_i G_i, G_i = XW_i - (C Z'W XW)' z_i.
  std::vector<double> M(static_cast<size_t>(f) * F, 0.0), ZWX(static_cast<size_t>(f) * F, 0.0);
  for (int i = 0; i < n; ++i) {
    const double* z = c.Z.data() + static_cast<size_t>(i) * f;
    const double* xw = c.XW.data() + static_cast<size_t>(i) * F;
    double w = c.wt[i].w;
    for (int a2 = 0; a2 < f; ++a2)
      for (int k = 0; k < F; ++k) ZWX[a2 + static_cast<size_t>(k) * f] += w * z[a2] * xw[k];
  }
  for (int p = 0; p < f; ++p)
    for (int k = 0; k < F; ++k) {
      double v = 0.0;
      for (int l = 0; l < f; ++l) v += C[p + static_cast<size_t>(l) * f] * ZWX[l + static_cast<size_t>(k) * f];
      M[p + static_cast<size_t>(k) * f] = v;
    }
  for (int k = 0; k < c.G; ++k) s[k] = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* z = c.Z.data() + static_cast<size_t>(i) * f;
    const double* xw = c.XW.data() + static_cast<size_t>(i) * F;
    double res = c.y[i] - c.wt[i].p;
    for (int k = 0; k < F; ++k) {
      double Mz = 0.0;
      for (int p = 0; p < f; ++p) Mz += M[p + static_cast<size_t>(k) * f] * z[p];
      s[k] += xw[k] * res + e[i] * (xw[k] - Mz);
    }
  }
  tauscore(c, n, C, Cb, Ce, Tu, t, e, rj, K, eight, s);
  return 0;
}

}  // namespace

int lapevaluate(int order, bool score, char mark, LapEval& out) {
  Ctx c;
  c.order = order;
  c.Q = est.Q;
  c.F = est.F;
  c.f = est.f;
  const int f = c.f;
  c.G = c.F + f * (f + 1) / 2;
  c.intercept = !mia.l1sel.empty() && mia.l1sel[0] > 0;
  c.kind = outcomefamily().count() ? 2 : 1;
  c.recstart.assign(1, 0);
  for (const std::vector<double>& r : pqlwork.recs)
    c.recstart.push_back(c.recstart.back() + static_cast<long>(r.size() / static_cast<size_t>(pqlwork.ncols)));
  c.W.assign(static_cast<size_t>(c.Q) * c.F, 0.0);
  c.full.assign(static_cast<size_t>(c.Q) * (c.F + cons.ndropped + 1), 0.0);
  c.Tinv.assign(static_cast<size_t>(f) * f, 0.0);
  std::vector<double> work(std::max(3, f * (f + 1) / 2));
  if (veq::syminvdet(f, est.T.data(), c.Tinv.data(), work.data(), f, f) != 0) {
    std::printf("Cannot compute Laplace6 inv[C]\n");
    return kLapNoC;
  }
  c.lndetT = work[1];
  const long J = static_cast<long>(pqlwork.recs.size());
  const size_t G = static_cast<size_t>(c.G);
  std::vector<double> s(G);
  out.sweeps = 0;
  // Order 8 evaluates in one more sweep after the modes have settled; order 6 in the first
  // sweep in which no mode moved.
  const bool extra = order == 8;
  bool settled = false;
  for (;;) {
    const bool last = settled;  // the extra sweep of order 8
    double Sy = 0.0, Sd = static_cast<double>(J) * c.lndetT, Sq = 0.0, Sk = 0.0;
    if (score) {
      out.q.assign(G, 0.0);
      out.H.assign(G * G, 0.0);
    }
    bool changed = false;
    for (long j = 0; j < J; ++j) {
      veq::checkinterrupt();
      UnitOut o;
      bool want = extra ? last : !changed;
      if (unitpass(c, j, !last, want, want && score ? s.data() : nullptr, o) != 0) {
        std::printf("Cannot compute Laplace6 inv[C]\n");
        return kLapNoC;
      }
      if (!last && o.changed) changed = true;
      if (!want) continue;
      Sy += o.ly;
      Sd += o.ldcinv;
      Sq += o.uTu;
      Sk += std::log(o.K);
      if (score) {
        for (size_t k = 0; k < G; ++k) out.q[k] += s[k];
        for (size_t k = 0; k < G; ++k)
          for (size_t l = 0; l < G; ++l) out.H[k + l * G] += s[k] * s[l];
      }
    }
    ++out.sweeps;
    out.loglik = Sy - Sd / 2.0 - Sq / 2.0 + Sk - est.c0;
    if (changed) {
      std::printf("%c", mark);
      std::fflush(stdout);
      if (out.sweeps >= kMaxModeSweeps) {
        std::printf("\nThe modes of the units did not settle within %d sweeps\n", kMaxModeSweeps);
        return kLapNoSettle;
      }
      continue;
    }
    if (extra && !last) {
      settled = true;
      continue;
    }
    return kLapOk;
  }
}

void writelapvcv(const LapResults& r, const char* taufile, const char* gamfile, const char* mode) {
  int f = est.f, F = est.F, H = f * (f + 1) / 2;
  FILE* fp = veq::openoutput(taufile, mode);
  std::vector<double> row(static_cast<size_t>(std::max(std::max(f, H), F)));
  for (int i = 0; i < f; ++i) {
    for (int k = 0; k < f; ++k) row[k] = r.T[i + static_cast<size_t>(k) * f];
    veq::writevalues(fp, 0, 0, f, 60, row.data(), "%15.7lf ");
  }
  for (int i = 0; i < H; ++i) {
    for (int k = 0; k < H; ++k) row[k] = r.vtau[i + static_cast<size_t>(k) * H];
    veq::writevalues(fp, 0, 0, H, 60, row.data(), "%15.7lf ");
  }
  veq::closeoutput(fp);
  fp = veq::openoutput(gamfile, mode);
  veq::writevalues(fp, 0, 0, F, 60, r.gamma.data(), "%15.7lf ");
  for (int i = 0; i < F; ++i) {
    for (int k = 0; k < F; ++k) row[k] = r.vgamma[i + static_cast<size_t>(k) * F] * est.sigma2;
    veq::writevalues(fp, 0, 0, F, 60, row.data(), "%15.7lE ");
  }
  veq::closeoutput(fp);
}

}  // namespace veq2
