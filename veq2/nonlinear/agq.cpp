#include "veq2/nonlinear/agq.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "common/nonlinear/agqrule.h"
#include "common/stats/distrib.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/em/cholstep.h"
#include "common/nonlinear/agqfactor.h"
#include "common/nonlinear/agqplace.h"
#include "common/nonlinear/agqsums.h"
#include "common/io/outfiles.h"
#include "common/nonlinear/finite.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "veq2/model/modelspec.h"
#include "veq2/estimation/emiter.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/nonlinear/workdata.h"
#include "veq2/model/family.h"
#include "veq2/estimation/fitobserver.h"

namespace veq2 {

using veq::htmlmode;

namespace {

constexpr double kTwoPi = 6.283185308;

// Packed index of element (a, b), a >= b, of a symmetric matrix: its lower triangle row by row.
inline int packed(int a, int b) { return a * (a + 1) / 2 + b; }

// A message of a failed stage, on the console and (after a newline) in the listing; the
// listing position becomes the rewrite position of the stages that follow.
void stagefail(const char* msg) {
  std::printf("%s\n", msg);
  if (veq::outfile) std::fprintf(veq::outfile, "\n%s\n", msg);
  resultspos = veq::listingpos();
}

// Why the iterations ended early, on the console and in the listing before the report.
void stagenote(const char* msg) {
  std::printf("%s.\n", msg);
  if (veq::outfile) std::fprintf(veq::outfile, "\n%s.\n", msg);
}

using veq::allfinite;

// Per-record scratch of agqunit (fixed part, mean, variance), grown as units need.
struct UnitScratch {
  std::vector<double> fix, m, v;
};
UnitScratch scratch;

// Running weighted sums of one unit over the grid, one scaled vector (no unit's sum underflows
// to 0 however far its likelihood is from 1): S at 0, then the offsets of M1 (r), M2 (r x r) and,
// by derivative level, Gs (f), gs (F), GG (f x f), gG (F x f), gg (F x F).
struct GridSums {
  veq::ScaledSums acc;
  size_t M1 = 1, M2 = 0, Gs = 0, gs = 0, GG = 0, gG = 0, gg = 0;
  void reset(int r, int F, int level) {
    const size_t f = static_cast<size_t>(r) * (r + 1) / 2;
    M2 = M1 + r;
    Gs = M2 + static_cast<size_t>(r) * r;
    gs = Gs + (level >= 1 ? f : 0);
    GG = gs + (level >= 1 ? F : 0);
    gG = GG + (level == 2 ? f * f : 0);
    gg = gG + (level == 2 ? static_cast<size_t>(F) * f : 0);
    acc.reset(gg + (level == 2 ? static_cast<size_t>(F) * F : 0));
  }
};
GridSums sums;

// Results of the last agq call that the driver writes to the variance-covariance files: the
// dispersion of gamma (F x F) and of the packed tau (f x f).
struct AgqResults {
  std::vector<double> Vgam, Vtau;
};
AgqResults agqres;

// The Newton system of the second-derivative quadrature (packed T first, then gamma): the score
// g and the information R from the unit sums of the T and gamma derivatives and of their
// products.
void newtonsystem(int r, int F, long J, const std::vector<double>& wp, const std::vector<double>& Tinv,
                  const std::vector<double>& gt, const std::vector<double>& gga, const std::vector<double>& Rtt,
                  const std::vector<double>& Rtg, const std::vector<double>& Rgg, std::vector<double>& g,
                  std::vector<double>& R) {
  const int f = r * (r + 1) / 2, K = f + F;
  for (int p = 0; p < f; ++p) g[p] = 2.0 * wp[p] * gt[p];
  for (int c = 0; c < F; ++c) g[f + c] = 2.0 * gga[c];
  for (int a = 0; a < r; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c < r; ++c)
        for (int e = 0; e <= c; ++e) {
          const int p = packed(a, b), p2 = packed(c, e);
          const double qq = Tinv[a + c * r] * Tinv[b + e * r] + Tinv[a + e * r] * Tinv[b + c * r];
          R[p + static_cast<size_t>(p2) * K] = 2.0 * wp[p] * wp[p2] * (J * qq + Rtt[p + p2 * f]);
        }
  for (int c = 0; c < F; ++c)
    for (int p = 0; p < f; ++p) {
      const double v = 2.0 * wp[p] * Rtg[p + c * f];
      R[p + static_cast<size_t>(f + c) * K] = v;
      R[(f + c) + static_cast<size_t>(p) * K] = v;
    }
  for (int c2 = 0; c2 < F; ++c2)
    for (int c1 = 0; c1 < F; ++c1) R[(f + c1) + static_cast<size_t>(f + c2) * K] = 2.0 * Rgg[c1 + c2 * F];
}

// The off-diagonal elements of T are fixed at 0: they leave the Newton system (g, R of K
// parameters), so that the steps of the others are not bent by them and the gradient can vanish.
void fixoffdiagonal(int r, std::vector<double>& g, std::vector<double>& R) {
  const int K = static_cast<int>(g.size());
  for (int a = 0; a < r; ++a)
    for (int b = 0; b < a; ++b) {
      const int p = packed(a, b);
      g[p] = 0.0;
      for (int k = 0; k < K; ++k) R[p + static_cast<size_t>(k) * K] = R[k + static_cast<size_t>(p) * K] = 0.0;
      R[p + static_cast<size_t>(p) * K] = 1.0;
    }
}


// A covariance matrix that the steps may reach: invertible, no negative variance, no
// correlation of 1 or more, positive definite.
bool admissible(int r, const std::vector<double>& T) {
  std::vector<double> Ti(static_cast<size_t>(r) * r), work(std::max(3, r * (r + 1) / 2));
  bool ok = veq::syminvdet(r, T.data(), Ti.data(), work.data(), r, r) == 0;
  for (int a = 0; a < r && ok; ++a)
    if (T[a + a * r] < 0.0) ok = false;
  if (ok && veq::badcorr(r, T.data(), r)) ok = false;
  if (ok && !veq::posdefcheck(r, T.data(), nullptr, r)) ok = false;
  return ok;
}

// With DIAGONALIZETAU:Y the off-diagonal elements of T stay 0.
void keepdiagonal(int r, std::vector<double>& T) {
  if (!settings.diagtau) return;
  for (int a = 0; a < r; ++a)
    for (int b = 0; b < r; ++b)
      if (a != b) T[a + b * r] = 0.0;
}

// The Newton step R^-1 g (packed T, then gamma) from T and gamma, halved until T is a covariance
// matrix: 0 taken; 1 the step is not a number; 2 eight halvings left no covariance matrix (T and
// gamma as they were).
int newtonstep(int r, const std::vector<double>& Rinv, const std::vector<double>& g, std::vector<double>& T,
               std::vector<double>& gamma) {
  const int f = r * (r + 1) / 2, F = static_cast<int>(gamma.size()), K = f + F;
  std::vector<double> delta(K);
  for (int i = 0; i < K; ++i) {
    double v = 0.0;
    for (int k = 0; k < K; ++k) v += Rinv[i + static_cast<size_t>(k) * K] * g[k];
    delta[i] = v;
  }
  if (!allfinite(delta)) return 1;
  const std::vector<double> Tkeep = T, gkeep = gamma;
  for (int attempt = 0; attempt < 8; ++attempt) {
    for (int a = 0; a < r; ++a)
      for (int b = 0; b <= a; ++b) {
        T[a + b * r] += delta[packed(a, b)];
        if (a != b) T[b + a * r] += delta[packed(a, b)];
      }
    keepdiagonal(r, T);
    for (int c = 0; c < F; ++c) gamma[c] += delta[f + c];
    if (admissible(r, T)) return 0;
    T = Tkeep;
    gamma = gkeep;
    for (double& x : delta) x *= 0.5;
  }
  return 2;
}

// Steps in the Cholesky factor of T (T = L L'), for a maximum on the boundary of the covariance
// matrices (a correlation of 1, a variance of 0). Near a singular T the curvature of the
// likelihood in the elements of T grows without bound, so that their Newton steps shrink to
// nothing short of the boundary; in the factor the boundary is a diagonal element of L at 0,
// which a step reaches. The parameters are those of the Newton system with T's packed elements
// replaced by L's.
std::vector<veq::em::CovBlock> factorblocks(int r) { return {{r, 0}}; }

// One unit's score and observed information of ln L_j in (factor L of T, gamma), on the grid of
// agqunit: with u = L v and v standard normal, the prior holds no parameter and the record's
// linear predictor moves by c_k = (z_kp v_q for the packed (p, q), a_k), so that the score is the
// posterior mean of s = sum_k c_k (y_k - m_k) and the information E[s] E[s]' - E[s s' - sum_k
// w_k c_k c_k'] (w_k the record's variance). Nothing of it grows as T nears singularity. Linv is
// L^-1; es (K) and info (K x K) receive the results. 0 when 2 disp is not positive definite or
// the unit's integral is 0.
int agqfactorunit(const AgqData& d, long j, const veq::AgqRule& nodes, const double* centre, const double* disp,
                  const double* gamma, const double* Linv, std::vector<double>& es,
                  std::vector<double>& info) {
  const int r = d.r, F = d.F, f = r * (r + 1) / 2, K = f + F, P = nodes.npoints;
  std::vector<double> Ld(static_cast<size_t>(r) * r);
  double lndetL = 0.0;
  if (!veq::agqscale(r, disp, Ld.data(), &lndetL)) return 0;
  const long k0 = d.first[j];
  const int n = static_cast<int>(d.first[j + 1] - k0);
  std::vector<double> fix(n), c(static_cast<size_t>(n) * K), w(n), e(n), x(r), u(r), v(r), sc(K);
  for (int k = 0; k < n; ++k) {
    const double* a = d.a.data() + static_cast<size_t>(k0 + k) * F;
    double t = 0.0;
    for (int q = 0; q < F; ++q) t += a[q] * gamma[q];
    fix[k] = t;
  }
  veq::ScaledSums acc;
  acc.reset(1 + K + static_cast<size_t>(K) * K);
  double* sum = acc.s.data();
  std::vector<int> idx(r, 0);
  const long npts = P == 1 ? 1 : static_cast<long>(std::pow(static_cast<double>(P), r) + 0.5);
  for (long q = 0; q < npts; ++q) {
    double omega = 1.0;
    for (int a = 0; a < r; ++a) {
      x[a] = P == 1 ? 0.0 : nodes.x[idx[a]];
      if (P != 1) omega *= nodes.wstar[idx[a]];
    }
    veq::agqplace(r, centre, Ld.data(), x.data(), u.data());
    for (int a = r - 1; a >= 0; --a) {
      if (++idx[a] < P) break;
      idx[a] = 0;
    }
    // The prior's exponent u' T^-1 u = v'v.
    double l = 0.0;
    for (int a = 0; a < r; ++a) {
      double tv = 0.0;
      for (int b = 0; b <= a; ++b) tv += Linv[a + b * r] * u[b];
      v[a] = tv;
      l -= 0.5 * tv * tv;
    }
    for (int k = 0; k < n; ++k) {
      const size_t rec = static_cast<size_t>(k0 + k);
      const double* z = d.z.data() + rec * r;
      double eta = fix[k];
      for (int a = 0; a < r; ++a) eta += z[a] * u[a];
      const double y = d.y[rec], ft = d.ft[rec];
      double m = 0.0;
      if (d.kind == 1) {
        const double mu = std::max(1.0 / (1.0 + std::exp(-eta)), 1.0e-14);
        if (y != 0.0) l += y * std::log(mu);
        if (ft - y != 0.0) l += (ft - y) * std::log(std::max(1.0 - mu, 1.0e-14));
        m = ft * mu;
        w[k] = ft * mu * (1.0 - mu);
      } else {
        const double lnm = eta + d.lnft[rec];
        m = std::exp(lnm);
        l += y * lnm - m - d.lfact[rec];
        w[k] = m;
      }
      e[k] = y - m;
      double* ck = c.data() + static_cast<size_t>(k) * K;
      for (int a = 0; a < r; ++a)
        for (int b = 0; b <= a; ++b) ck[packed(a, b)] = z[a] * v[b];
      for (int t = 0; t < F; ++t) ck[f + t] = d.a[rec * F + t];
    }
    if (!(l > -std::numeric_limits<double>::infinity())) continue;
    const double phi = acc.factor(l) * omega;
    std::fill(sc.begin(), sc.end(), 0.0);
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < K; ++i) sc[i] += c[static_cast<size_t>(k) * K + i] * e[k];
    sum[0] += phi;
    for (int i = 0; i < K; ++i) {
      sum[1 + i] += phi * sc[i];
      for (int i2 = 0; i2 <= i; ++i2) {
        double wcc = 0.0;
        for (int k = 0; k < n; ++k) wcc += w[k] * c[static_cast<size_t>(k) * K + i] * c[static_cast<size_t>(k) * K + i2];
        sum[1 + K + i + static_cast<size_t>(i2) * K] += phi * (sc[i] * sc[i2] - wcc);
      }
    }
  }
  if (!(sum[0] > 0.0)) return 0;
  es.assign(K, 0.0);
  info.assign(static_cast<size_t>(K) * K, 0.0);
  for (int i = 0; i < K; ++i) es[i] = sum[1 + i] / sum[0];
  for (int i = 0; i < K; ++i)
    for (int i2 = 0; i2 <= i; ++i2) {
      const double v2 = es[i] * es[i2] - sum[1 + K + i + static_cast<size_t>(i2) * K] / sum[0];
      info[i + static_cast<size_t>(i2) * K] = info[i2 + static_cast<size_t>(i) * K] = v2;
    }
  return 1;
}

// The score g and information R of 2 ln L in (factor of T, gamma), summed over the units of a
// pass at (T, gamma) with the units' grids centred at u and scaled by D.
struct FactorSystem {
  bool ok = false;
  // The last step's inverse is that of a raised diagonal: a dispersion taken from it understates
  // the standard errors.
  bool stepraised = false;
  std::vector<double> L, g, R, inv;
  bool pass(const veq::AgqRule& nodes, const AgqData& d, const std::vector<double>& T, const std::vector<double>& gamma,
            const std::vector<double>& u, const std::vector<double>& D) {
    const int r = d.r, K = r * (r + 1) / 2 + d.F;
    L.assign(static_cast<size_t>(r) * r, 0.0);
    g.assign(K, 0.0);
    R.assign(static_cast<size_t>(K) * K, 0.0);
    std::vector<double> Linv, es, info;
    ok = veq::cholfactor(r, T.data(), L.data()) != 0;
    if (!ok) return false;
    veq::lowerinverse(r, L, Linv);
    for (long j = 0; j < d.J && ok; ++j) {
      veq::checkinterrupt();
      ok = agqfactorunit(d, j, nodes, u.data() + static_cast<size_t>(j) * r, D.data() + static_cast<size_t>(j) * r * r,
                         gamma.data(), Linv.data(), es, info) != 0;
      for (int i = 0; ok && i < K; ++i) {
        g[i] += 2.0 * es[i];
        for (int k = 0; k < K; ++k) R[k + static_cast<size_t>(i) * K] += 2.0 * info[k + static_cast<size_t>(i) * K];
      }
    }
    return ok = ok && allfinite(g) && allfinite(R);
  }
  // The factor (packed, then gamma) in lambda, the Newton step in st and the fall of the
  // deviance it promises in gain; where R is not positive definite its diagonal is raised by
  // doubling multiples of itself and the gain is infinite (the quadratic model has no
  // maximum). false when no step can be computed.
  bool step(int r, const std::vector<double>& gamma, std::vector<double>& lambda, std::vector<double>& st,
            double& gain) {
    stepraised = false;
    if (!ok) return false;
    const int K = static_cast<int>(g.size()), f = r * (r + 1) / 2;
    if (settings.diagtau) fixoffdiagonal(r, g, R);
    if (!veq::agqfactornewton(g, R, st, gain, inv)) return false;
    // Only a raised diagonal promises no bounded gain: that step's inverse gives no standard errors.
    stepraised = std::isinf(gain);
    lambda.assign(K, 0.0);
    for (int a = 0; a < r; ++a)
      for (int b = 0; b <= a; ++b) lambda[packed(a, b)] = L[a + b * r];
    for (int c = f; c < K; ++c) lambda[c] = gamma[c - f];
    return true;
  }
  // The inverse of the information in (packed T, gamma) that the last step's inverse implies:
  // Rinv = Jac inv Jac', Jac = d (T, gamma) / d (L, gamma) with d T_ij / d L_pq = delta_ip L_jq +
  // delta_jp L_iq. true when that step raised the diagonal: the results then show no standard
  // errors.
  bool dispersion(int r, std::vector<double>& Rinv) const {
    std::vector<double> lambda(g.size(), 0.0);
    for (int a = 0; a < r; ++a)
      for (int b = 0; b <= a; ++b) lambda[packed(a, b)] = L[a + b * r];
    veq::agqfactordispersion(factorblocks(r), lambda, inv, Rinv);
    return stepraised;
  }
};

// The units' posterior moments carried from the factor L0 of T to the factor L1 of the new T:
// u -> M u, D -> M D M' with M = L1 L0^-1, so that each unit's grid stays where it was in the
// coordinates that the factor makes standard (a grid scaled for one T would miss the thin
// posterior of a nearly singular other).
void carrymoments(int r, long J, const std::vector<double>& L0, const std::vector<double>& L1, std::vector<double>& u,
                  std::vector<double>& D) {
  const std::vector<double> M = veq::agqcarrier(r, L0, L1);
  for (long j = 0; j < J; ++j) {
    veq::agqapply(r, M, u.data() + static_cast<size_t>(j) * r, u.data() + static_cast<size_t>(j) * r);
    veq::agqsandwich(r, r, M, M, D.data() + static_cast<size_t>(j) * r * r);
  }
}

// The factor step from lambda, halved until the likelihood rises above l (that of T and gamma
// with the units' moments mbar, Vbar): T, gamma, l and the moments become those of the new
// point. false when no halving raised it (everything left as it was).
bool factorascent(const veq::AgqRule& nodes, const AgqData& d, const std::vector<double>& lambda,
                  const std::vector<double>& step, double& l, std::vector<double>& T, std::vector<double>& gamma,
                  std::vector<double>& mbar, std::vector<double>& Vbar) {
  const int r = d.r, f = r * (r + 1) / 2;
  std::vector<double> L0(static_cast<size_t>(r) * r, 0.0), L1(L0.size()), theta, Tn(L0.size()), gn(gamma.size());
  for (int a = 0; a < r; ++a)
    for (int b = 0; b <= a; ++b) L0[a + b * r] = lambda[packed(a, b)];
  for (int h = 0; h <= veq::kAgqFactorHalvings; ++h) {
    veq::em::fromfactors(factorblocks(r), lambda, step, std::ldexp(1.0, -h), theta);
    for (int a = 0; a < r; ++a)
      for (int b = 0; b <= a; ++b) Tn[a + b * r] = Tn[b + a * r] = theta[packed(a, b)];
    keepdiagonal(r, Tn);
    for (size_t c = 0; c < gn.size(); ++c) gn[c] = theta[f + c];
    if (!admissible(r, Tn) || !veq::cholfactor(r, Tn.data(), L1.data())) continue;
    std::vector<double> mb = mbar, Vb = Vbar;
    carrymoments(r, d.J, L0, L1, mb, Vb);
    int ok = 1;
    const double ln = static_cast<double>(agqlike(nodes, d, gn.data(), Tn.data(), mb, Vb, ok)) - est.c0;
    if (!ok || !std::isfinite(ln) || !(ln > l)) continue;
    T = Tn;
    gamma = gn;
    l = ln;
    mbar = mb;
    Vbar = Vb;
    return true;
  }
  return false;
}
}  // namespace

AgqStageResults agqlast;

void resetagq() {
  agqlast = AgqStageResults{};
  agqlast.gamma.assign(1, veq::missingval);
}

int agqunit(const AgqData& d, long j, const veq::AgqRule& nodes, const double* centre, const double* disp,
            const double* gamma, const double* Tinv, double lndetT, int level, AgqUnit& out) {
  const int r = d.r, F = d.F, f = r * (r + 1) / 2, P = nodes.npoints;
  std::vector<double> L(static_cast<size_t>(r) * r);
  double lndetL = 0.0;
  if (!veq::agqscale(r, disp, L.data(), &lndetL)) return 0;
  const long k0 = d.first[j];
  const int n = static_cast<int>(d.first[j + 1] - k0);
  const bool bern = d.kind == 1;
  scratch.fix.resize(n);
  scratch.m.resize(n);
  scratch.v.resize(n);
  double* fix = scratch.fix.data();
  double* mk = scratch.m.data();
  double* vk = scratch.v.data();
  for (int k = 0; k < n; ++k) {
    const double* a = d.a.data() + static_cast<size_t>(k0 + k) * F;
    double s = 0.0;
    for (int c = 0; c < F; ++c) s += a[c] * gamma[c];
    fix[k] = s;
  }
  sums.reset(r, F, level);
  double* sum = sums.acc.s.data();
  std::vector<int> idx(r, 0);
  std::vector<double> x(r), u(r), w(r), Gp(f), sc(F), info(level == 2 ? static_cast<size_t>(F) * F : 0);
  const long npts = P == 1 ? 1 : static_cast<long>(std::pow(static_cast<double>(P), r) + 0.5);
  for (long q = 0; q < npts; ++q) {
    // Grid point: dimension 0 outermost; a single point is the centre with weight 1.
    double omega = 1.0;
    for (int a = 0; a < r; ++a) {
      x[a] = P == 1 ? 0.0 : nodes.x[idx[a]];
      if (P != 1) omega *= nodes.wstar[idx[a]];
    }
    veq::agqplace(r, centre, L.data(), x.data(), u.data());
    for (int a = r - 1; a >= 0; --a) {
      if (++idx[a] < P) break;
      idx[a] = 0;
    }
    double quad = 0.0;
    for (int a = 0; a < r; ++a) {
      double s = 0.0;
      for (int b = 0; b < r; ++b) s += Tinv[a + b * r] * u[b];
      w[a] = s;
      quad += u[a] * s;
    }
    double l = -0.5 * quad;
    for (int k = 0; k < n; ++k) {
      const size_t rec = static_cast<size_t>(k0 + k);
      const double* z = d.z.data() + rec * r;
      double eta = fix[k];
      for (int a = 0; a < r; ++a) eta += z[a] * u[a];
      const double y = d.y[rec], ft = d.ft[rec];
      if (bern) {
        double mu = 1.0 / (1.0 + std::exp(-eta));
        if (mu < 1.0e-14) mu = 1.0e-14;
        // Only the logarithms that carry weight: a Bernoulli record needs one of the two (a
        // zero factor times a finite logarithm adds nothing to l).
        const double ny = ft - y;
        if (y != 0.0 && ny != 0.0) l += y * std::log(mu) + ny * std::log(std::max(1.0 - mu, 1.0e-14));
        else if (y != 0.0) l += y * std::log(mu);
        else if (ny != 0.0) l += ny * std::log(std::max(1.0 - mu, 1.0e-14));
        mk[k] = ft * mu;
        vk[k] = ft * mu * (1.0 - mu);
      } else {
        double lnm = eta + d.lnft[rec];
        double m = std::exp(lnm);
        l += y * lnm - m - d.lfact[rec];
        mk[k] = m;
        vk[k] = m;
      }
    }
    if (!(l > -std::numeric_limits<double>::infinity())) continue;  // exp(l) is 0 here
    const double phi = sums.acc.factor(l) * omega;
    sum[0] += phi;
    for (int a = 0; a < r; ++a) {
      sum[sums.M1 + a] += phi * u[a];
      for (int b = 0; b < r; ++b) sum[sums.M2 + a + b * r] += phi * u[a] * u[b];
    }
    if (level == 0) continue;
    // G(u) = T^-1 u u' T^-1 - T^-1, packed; the point's score sum_k a_k (y_k - m_k).
    for (int a = 0; a < r; ++a)
      for (int b = 0; b <= a; ++b) Gp[packed(a, b)] = w[a] * w[b] - Tinv[a + b * r];
    std::fill(sc.begin(), sc.end(), 0.0);
    for (int k = 0; k < n; ++k) {
      const size_t rec = static_cast<size_t>(k0 + k);
      const double* a = d.a.data() + rec * F;
      const double e = d.y[rec] - mk[k];
      for (int c = 0; c < F; ++c) sc[c] += a[c] * e;
    }
    for (int p = 0; p < f; ++p) sum[sums.Gs + p] += phi * Gp[p];
    for (int c = 0; c < F; ++c) sum[sums.gs + c] += phi * sc[c];
    if (level != 2) continue;
    std::fill(info.begin(), info.end(), 0.0);
    for (int k = 0; k < n; ++k) {
      const size_t rec = static_cast<size_t>(k0 + k);
      const double* a = d.a.data() + rec * F;
      for (int c2 = 0; c2 < F; ++c2) {
        const double va = vk[k] * a[c2];
        for (int c1 = 0; c1 < F; ++c1) info[c1 + c2 * F] += va * a[c1];
      }
    }
    for (int p2 = 0; p2 < f; ++p2)
      for (int p1 = 0; p1 < f; ++p1) sum[sums.GG + p1 + p2 * f] += phi * Gp[p1] * Gp[p2];
    for (int p = 0; p < f; ++p)
      for (int c = 0; c < F; ++c) sum[sums.gG + c + p * F] += phi * sc[c] * Gp[p];
    for (int c2 = 0; c2 < F; ++c2)
      for (int c1 = 0; c1 < F; ++c1) sum[sums.gg + c1 + c2 * F] += phi * (sc[c1] * sc[c2] - info[c1 + c2 * F]);
  }
  if (!(sum[0] > 0.0)) return 0;
  const double S = sum[0];
  out.lnL = sums.acc.amax + std::log(S) + lndetL - 0.5 * lndetT - 0.5 * r * std::log(kTwoPi);
  out.mbar.resize(r);
  out.Vbar.resize(static_cast<size_t>(r) * r);
  for (int a = 0; a < r; ++a) out.mbar[a] = sum[sums.M1 + a] / S;
  for (int b = 0; b < r; ++b)
    for (int a = 0; a < r; ++a) out.Vbar[a + b * r] = sum[sums.M2 + a + b * r] / S - out.mbar[a] * out.mbar[b];
  auto div = [S, sum](size_t from, size_t to, std::vector<double>& o) {
    o.resize(to - from);
    for (size_t i = from; i < to; ++i) o[i - from] = sum[i] / S;
  };
  div(sums.Gs, sums.gs, out.Gbar);
  div(sums.gs, sums.GG, out.gbar);
  div(sums.GG, sums.gG, out.EGG);
  div(sums.gG, sums.gg, out.EgG);
  div(sums.gg, sums.acc.s.size(), out.Egg);
  return 1;
}

long double agqlike(const veq::AgqRule& nodes, const AgqData& d, const double* gamma, const double* T,
                    std::vector<double>& mbar, std::vector<double>& Vbar, int& ok) {
  const int r = d.r;
  std::vector<double> Tinv(static_cast<size_t>(r) * r), work(std::max(3, r * (r + 1) / 2));
  veq::syminvdet(r, T, Tinv.data(), work.data(), r, r);
  const double lndetT = work[1];
  long double sum = 0.0L;
  AgqUnit U;
  ok = 1;
  for (long j = 0; j < d.J; ++j) {
    veq::checkinterrupt();
    double* m = mbar.data() + static_cast<size_t>(j) * r;
    double* V = Vbar.data() + static_cast<size_t>(j) * r * r;
    if (!agqunit(d, j, nodes, m, V, gamma, Tinv.data(), lndetT, 0, U)) {
      ok = 0;
      return sum;
    }
    sum += U.lnL;
    std::copy(U.mbar.begin(), U.mbar.end(), m);
    std::copy(U.Vbar.begin(), U.Vbar.end(), V);
  }
  return sum;
}

void agqloaddata(AgqData& d) {
  const int Q = est.Q, F = est.F, r = est.f;
  d.kind = outcomefamily().count() ? 2 : 1;
  d.r = r;
  d.F = F;
  d.J = est.J;
  d.first.assign(1, 0);
  d.a.clear();
  d.z.clear();
  d.y.clear();
  d.ft.clear();
  d.lnft.clear();
  d.lfact.clear();
  const bool intercept = !mia.l1sel.empty() && mia.l1sel[0] > 0;
  const int n1 = pqlwork.ncols;
  std::vector<double> W(static_cast<size_t>(Q) * F), full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)), x(Q);
  size_t recno = 0;
  for (long j = 0; j < d.J; ++j) {
    const std::vector<double>& in = pqlwork.recs[static_cast<size_t>(j)];
    const int n = static_cast<int>(in.size() / static_cast<size_t>(n1));
    designrow(F, Q, j, full.data(), W.data());
    for (int i = 0; i < n; ++i, ++recno) {
      // The working layout: NONLINWT, outcome, Z, then the model's predictors.
      const double* rec = in.data() + static_cast<size_t>(i) * n1;
      for (int q = 0; q < Q; ++q) x[q] = intercept ? (q == 0 ? 1.0 : rec[2 + q]) : rec[3 + q];
      for (int c = 0; c < F; ++c) {
        double s = 0.0;
        for (int q = 0; q < Q; ++q) s += W[c + static_cast<size_t>(q) * F] * x[q];
        d.a.push_back(s);
      }
      for (int a = 0; a < r; ++a) d.z.push_back(x[est.randcoef[a]]);
      // The linear pass divided the count by the trials or exposure and the working data
      // multiplied it back: a count that came back a rounding error below its value would lose
      // a whole unit in ln y!, so it is put back on the whole number it was read as.
      double y = rec[1];
      const double yr = std::round(y);
      if (std::fabs(y - yr) <= 1.0e-9 * std::max(1.0, std::fabs(yr))) y = yr;
      const double ft = outcomefamily().multiplier() && recno < pqlwork.trials.size() ? pqlwork.trials[recno] : 1.0;
      d.y.push_back(y);
      d.ft.push_back(ft);
      d.lnft.push_back(d.kind == 2 && ft > 0.0 ? std::log(ft) : 0.0);
      d.lfact.push_back(d.kind == 2 ? veq::logfactorial(y) : 0.0);
    }
    d.first.push_back(static_cast<long>(d.y.size()));
  }
}

void agqreport(int counter, int converged, int improper, const double* Rinv, const int* df) {
  const int r = est.f, F = est.F, f = r * (r + 1) / 2, K = f + F;
  const std::vector<double>& T = est.T;
  const std::vector<double>& gamma = est.gamma;
  FILE* o = veq::outfile;
  agqres.Vgam.assign(static_cast<size_t>(F) * F, 0.0);
  agqres.Vtau.assign(static_cast<size_t>(f) * f, 0.0);
  for (int c2 = 0; c2 < F; ++c2)
    for (int c1 = 0; c1 < F; ++c1)
      agqres.Vgam[c1 + static_cast<size_t>(c2) * F] = 2.0 * Rinv[(f + c1) + static_cast<size_t>(f + c2) * K];
  if (improper)
    for (int c = 0; c < F; ++c) agqres.Vgam[c + static_cast<size_t>(c) * F] = 0.0;
  for (int p2 = 0; p2 < f; ++p2)
    for (int p1 = 0; p1 < f; ++p1) agqres.Vtau[p1 + p2 * f] = 2.0 * Rinv[p1 + static_cast<size_t>(p2) * K];
  // Under DIAGONALIZETAU:Y the off-diagonal elements are fixed, not estimated.
  auto fixedelem = [](int a, int b) { return settings.diagtau && a != b; };
  if (settings.diagtau)
    for (int a = 0; a < r; ++a)
      for (int b = 0; b < a; ++b) {
        const int p = packed(a, b);
        for (int k = 0; k < f; ++k) agqres.Vtau[p + k * f] = agqres.Vtau[k + p * f] = 0.0;
      }
  if (o) {
    auto line = [o](const char* t) {
      std::fputs(t, o);
      veq::outnewline(o);
    };
    if (htmlmode)
      std::fprintf(o, "<h2>Results For Unit-Specific Model, Adaptive Gaussian Quadrature<br><small>iteration %d</small></h2>",
                   counter);
    else
      std::fprintf(o, "\fRESULTS FOR UNIT-SPECIFIC MODEL, ADAPTIVE GAUSSIAN QUADRATURE\n    Iteration %d\n\n", counter);
    // The results below are the last iteration's, not converged ones.
    if (!converged) veq::stoppedwarning(o, "AGQ");
    if (improper) {
      line("AGQ is unable to produce a proper information matrix. All of the below results");
      line("are only approximate results.  This is probably due to one or more of the");
      line("random effects having a zero variance.");
    }
    fitobserver().printnewtau(r, 0, 0, 1, 0, T.data());
    std::vector<double> se(static_cast<size_t>(r) * r, 0.0);
    bool missing = false;
    for (int a = 0; a < r; ++a)
      for (int b = 0; b <= a; ++b) {
        if (fixedelem(a, b)) continue;
        const int p = packed(a, b);
        const double v = Rinv[p + static_cast<size_t>(p) * K];
        if (v <= 0.0) {
          missing = true;
          continue;
        }
        se[a + b * r] = se[b + a * r] = std::sqrt(2.0 * v);
      }
    if (missing || improper) {
      veq::outnewline(o);
      line("The standard errors of Tau cannot be computed.  This is");
      line("probably due to one or more of the random effects having a zero variance.");
    } else {
      fitobserver().printnewtau(r, 0, 0, 1, 1, se.data());
    }
    fitobserver().printtaucorr(r, T.data());
    if (!htmlmode) std::fputs("\n", o);
    const std::string name = veq::leftnamestr(mia.outcomename);
    fitobserver().printoutcome(agqres.Vgam.data(), gamma.data(), F, df, 17, name, F);
    fitobserver().printfixedeffects(agqres.Vgam.data(), gamma.data(), F, df, 17);
  }
}

int agqinvert(int K, double* R, double* Rinv, double& rho, bool finalphase, int* zerodet) {
  std::vector<double> work(std::max(3, K * (K + 1) / 2));
  for (;;) {
    if (!finalphase && rho != -1.0) {
      double dmax = R[0];
      for (int i = 1; i < K; ++i) dmax = std::max(dmax, R[i + static_cast<size_t>(i) * K]);
      if (rho / dmax > 10000.0 || rho > 1.0e20) return 1;
      for (int i = 0; i < K; ++i) R[i + static_cast<size_t>(i) * K] += rho;
    }
    int code = veq::syminvdet(K, R, Rinv, work.data(), K, K);
    if (code == 0) break;
    if (finalphase) {
      if (zerodet) *zerodet = code == 1;
      return 2;
    }
    std::printf("*");
    std::fflush(stdout);
    rho = 10.0 * (rho < 0.0 ? 0.1 : rho);
  }
  if (rho != -1.0 && rho > 1.0) {
    std::printf("/");
    std::fflush(stdout);
    rho /= 10.0;
  }
  return 0;
}

int agq(const int* df, double* out) {
  const int r = est.f, F = est.F, f = r * (r + 1) / 2, K = f + F;
  FILE* lis = veq::outfile;
  if (r > 10) {
    const char* msg = "There are too many random effects for AGQ!\n";
    std::printf("%s", msg);
    if (lis) std::fprintf(lis, "%s", msg);
    return 0;
  }
  veq::AgqRule nodes;
  if (!veq::listedagqrule(settings.agqpoints, nodes)) return 0;
  if (!pqlwork.working || static_cast<long>(pqlwork.recs.size()) < est.J) {
    std::printf("Unable to open %s for reading\n", "the level-1 working data");
    veq::fatalexit(veq::kExitMessage);
  }
  AgqData d;
  agqloaddata(d);
  const long J = d.J;
  const int level = settings.agqderivlevel == 2 ? 2 : 1;
  std::vector<double>& T = est.T;
  std::vector<double>& gamma = est.gamma;
  std::vector<double> mbar(static_cast<size_t>(J) * r), Vbar(static_cast<size_t>(J) * r * r);
  std::vector<double> R(static_cast<size_t>(K) * K), R0, Rinv(static_cast<size_t>(K) * K), g(K);
  std::vector<double> Tinv(static_cast<size_t>(r) * r), twork(std::max(3, f)), Tkeep, gkeep;
  std::vector<double> wp(f);
  for (int a = 0; a < r; ++a)
    for (int b = 0; b <= a; ++b) wp[packed(a, b)] = a == b ? 0.5 : 1.0;
  double rho = -1.0, l = 0.0;
  int counter = 0, converged = 0, improper = 0, result = 0;
  bool finalphase = false, factormode = false, rawdispersion = false;
  AgqUnit U;
  FactorSystem fsys;
  std::vector<double> gt(f), gga(F), Rtt(static_cast<size_t>(f) * f), Rtg(static_cast<size_t>(f) * F),
      Rgg(static_cast<size_t>(F) * F), s(K);

  auto fail = [&](const char* msg) {
    stagefail(msg);
    veq::installhandlers();
    return 0;
  };
  auto invert = [&]() -> int {
    int zero = 0;
    int code = agqinvert(K, R.data(), Rinv.data(), rho, finalphase, &zero);
    if (code == 2 && zero) {
      improper = 1;
      result = 0;
    }
    return code;
  };

  for (;;) {
    veq::installiterbreak();
    // The quadrature pass at the current estimates, centred at u_j and scaled by D_j.
    veq::syminvdet(r, T.data(), Tinv.data(), twork.data(), r, r);
    const double lndetT = twork[1];
    for (std::vector<double>* v : {&g, &R, &gt, &gga, &Rtt, &Rtg, &Rgg}) std::fill(v->begin(), v->end(), 0.0);
    long double sumlnL = 0.0L;
    for (long j = 0; j < J; ++j) {
      veq::checkinterrupt();
      const double* uj = est.u.data() + static_cast<size_t>(j) * r;
      const double* Dj = est.D.data() + static_cast<size_t>(j) * r * r;
      if (!agqunit(d, j, nodes, uj, Dj, gamma.data(), Tinv.data(), lndetT, level, U))
        return fail("Unable to compute AGQ T(hat)");
      sumlnL += U.lnL;
      std::copy(U.mbar.begin(), U.mbar.end(), mbar.begin() + static_cast<long>(j) * r);
      std::copy(U.Vbar.begin(), U.Vbar.end(), Vbar.begin() + static_cast<long>(j) * r * r);
      if (level == 2) {
        for (int p = 0; p < f; ++p) gt[p] += U.Gbar[p];
        for (int c = 0; c < F; ++c) gga[c] += U.gbar[c];
        for (int p2 = 0; p2 < f; ++p2)
          for (int p1 = 0; p1 < f; ++p1) Rtt[p1 + p2 * f] += U.Gbar[p1] * U.Gbar[p2] - U.EGG[p1 + p2 * f];
        for (int c = 0; c < F; ++c)
          for (int p = 0; p < f; ++p) Rtg[p + c * f] += U.gbar[c] * U.Gbar[p] - U.EgG[c + p * F];
        for (int c2 = 0; c2 < F; ++c2)
          for (int c1 = 0; c1 < F; ++c1) Rgg[c1 + c2 * F] += U.gbar[c1] * U.gbar[c2] - U.Egg[c1 + c2 * F];
      }
      // The unit's score s_j = (w_p Gbar_j, gbar_j); at derivative level 1 g = 2 sum s_j and
      // R = 2 sum s_j s_j'.
      for (int p = 0; p < f; ++p) s[p] = wp[p] * U.Gbar[p];
      for (int c = 0; c < F; ++c) s[f + c] = U.gbar[c];
      if (level != 2)
        for (int i = 0; i < K; ++i) {
          g[i] += 2.0 * s[i];
          for (int k = 0; k < K; ++k) R[k + static_cast<size_t>(i) * K] += 2.0 * s[k] * s[i];
        }
    }
    // The Newton system (packed T first, then gamma).
    if (level == 2) newtonsystem(r, F, J, wp, Tinv, gt, gga, Rtt, Rtg, Rgg, g, R);
    if (settings.diagtau) fixoffdiagonal(r, g, R);
    // A likelihood, score or information that is not a number: the last accepted estimates and
    // the inverse of their information stand (none before the first step: the stage fails).
    if (!std::isfinite(static_cast<double>(sumlnL)) || !allfinite(g) || !allfinite(R)) {
      if (counter == 0) return fail("The AGQ log-likelihood, score or information is not a finite number");
      stagenote("The AGQ log-likelihood, score or information is not a finite number; the results are those of the last iteration");
      break;
    }
    l = static_cast<double>(sumlnL) - est.c0;
    const double lpass = l;
    R0 = R;
    // The factor steps take the inverse of the information from the factor: that in the elements
    // of T is of no use near the boundary, where they go on.
    const int inv = factormode ? 0 : invert();
    if (inv == 1) return fail("Unable to compute adaptive Gaussian Hessian");
    if (inv == 2) break;
    Tkeep = T;
    gkeep = gamma;
    double gain = 0.0;
    bool moved = true;
    if (!factormode) {
      const int step = newtonstep(r, Rinv, g, T, gamma);
      if (step == 1) {
        if (counter == 0) return fail("The AGQ step is not a finite number");
        stagenote("The AGQ step is not a finite number; the results are those of the last iteration");
        break;
      }
      if (step == 2) return fail("Unable to compute adaptive Gaussian Tau");
    } else {
      // The step in the factor of T, taken only as far as it raises the likelihood.
      std::vector<double> lambda, fstep;
      if (!fsys.pass(nodes, d, Tkeep, gkeep, est.u, est.D) || !fsys.step(r, gkeep, lambda, fstep, gain)) {
        stagenote("The AGQ step in the factor of Tau cannot be computed; the results are those of the last iteration");
        break;
      }
      rawdispersion = fsys.dispersion(r, Rinv);
      moved = factorascent(nodes, d, lambda, fstep, l, T, gamma, mbar, Vbar);
    }
    // The likelihood at the new estimates renews the centres and scales (the factor step has
    // evaluated its own).
    int ok = 1;
    long double like = moved && !factormode ? agqlike(nodes, d, gamma.data(), T.data(), mbar, Vbar, ok) : l + est.c0;
    if (ok && !std::isfinite(static_cast<double>(like))) {
      T = Tkeep;
      gamma = gkeep;
      if (counter == 0) return fail("The AGQ log-likelihood is not a finite number at the new estimates");
      stagenote("The AGQ log-likelihood is not a finite number at the new estimates; the results are those of the last iteration");
      break;
    }
    if (!ok) {
      // A unit whose posterior dispersion is no longer usable leaves no likelihood to judge the
      // step by: the stage fails and the driver goes back to the PQL estimates.
      return fail("Unable to compute AGQ T(hat) for likelihood");
    }
    if (moved) {
      l = static_cast<double>(like) - est.c0;
      prevgamma = gamma;
      prevT = T;
      est.u = mbar;
      est.D = Vbar;
      ++counter;
      std::printf("The AGQ value of the log-likelihood function at iteration %d = %lE\n", counter, l);
    }
    if (!factormode) {
      converged = veq::gradcheck(K, l, R0.data(), g.data()) == 0;
      // A stop of the steps in T, and a step near a singular T that a ridge damped to a rise of
      // the likelihood of next to nothing, are judged in its factor: there the gradient test,
      // scaled by a curvature that grows without bound, passes far from a maximum on the
      // boundary, and the steps shrink to nothing where that curvature can no longer be
      // inverted. When the factor promises more, its steps go on from here.
      const bool stalled = rho != -1.0 && !(l - lpass >= veq::em::kGainTol) && veq::agqnearsingular(r, T);
      std::vector<double> lambda, fstep;
      if ((converged || stalled) && fsys.pass(nodes, d, T, gamma, est.u, est.D) &&
          fsys.step(r, gamma, lambda, fstep, gain) && gain > veq::kAgqFactorGain) {
        converged = 0;
        factormode = true;
        rawdispersion = fsys.dispersion(r, Rinv);
      }
    } else {
      converged = gain <= veq::kAgqFactorGain;
      if (!moved && !converged)
        stagenote("No AGQ step in the factor of Tau raises the likelihood further; the results are those of the last iteration");
    }
    const bool last = converged || !moved;
    result = 1;
    // A Ctrl-C during the iteration.
    veq::checkinterrupt();
    if (veq::stopasked) veq::askstopiter();
    // With a ridge in use, the standard errors come from one more inversion without it.
    if (!factormode && !((!last && settings.agqmaxit != 1) || rho == -1.0)) {
      R = R0;
      rho = -1.0;
      finalphase = true;
      if (invert() == 2) break;
    }
    const int before = settings.agqmaxit;
    settings.agqmaxit -= 1;
    if (before < 2 || last) break;
  }
  veq::installhandlers();

  if (rawdispersion) improper = 1;
  agqreport(counter, converged, improper, Rinv.data(), df);
  *out = l;
  agqlast.iterations = counter;
  agqlast.converged = converged;
  // Approximate results stay in the listing: the stages after this one write below them.
  if (improper) resultspos = veq::listingpos();
  return result;
}

namespace {

// "tauvcagq.dat": T, then the dispersion of its packed elements; "gamagq.dat": gamma, then its
// dispersion.
void writeagqvcv(const char* mode) {
  const int f = est.f, F = est.F, H = f * (f + 1) / 2;
  FILE* fp = veq::openoutput("tauvcagq.dat", mode);
  std::vector<double> row(std::max(f, std::max(H, F)));
  for (int a = 0; a < f; ++a) {
    for (int b = 0; b < f; ++b) row[b] = est.T[a + b * f];
    veq::writevalues(fp, 0, 0, f, 60, row.data(), "%15.7lf ");
  }
  for (int p1 = 0; p1 < H; ++p1) {
    for (int p2 = 0; p2 < H; ++p2) row[p2] = agqres.Vtau[p1 + static_cast<size_t>(p2) * H];
    veq::writevalues(fp, 0, 0, H, 60, row.data(), "%15.7lf ");
  }
  veq::closeoutput(fp);
  fp = veq::openoutput("gamagq.dat", mode);
  veq::writevalues(fp, 0, 0, F, 60, est.gamma.data(), "%15.7lf ");
  for (int c1 = 0; c1 < F; ++c1) {
    for (int c2 = 0; c2 < F; ++c2) row[c2] = agqres.Vgam[c1 + static_cast<size_t>(c2) * F];
    veq::writevalues(fp, 0, 0, F, 60, row.data(), "%15.7lE ");
  }
  veq::closeoutput(fp);
}

}  // namespace

StageEnd agqstage() {
  StageEnd end;
  end.ran = true;
  end.residfiles = settings.resfil1 || settings.resfil2;
  std::printf("\n");
  const std::vector<double> T0 = est.T, g0 = est.gamma, u0 = est.u, D0 = est.D;
  double l = 0.0;
  resetagq();
  // The iterations stopped in the linear pass: there are no working data to integrate over.
  if (!pqlwork.working) return end;
  agqlast.result = agq(est.gdf.data(), &l);
  if (agqlast.result) {
    agqlast.loglik = l;
    agqlast.gamma = est.gamma;
    agqlast.T = est.T;
    agqlast.Vgam = agqres.Vgam;
    agqlast.Vtau = agqres.Vtau;
    if (veq::outfile) fitobserver().printmodelfit(l, 0);
    end.fitted = true;
    end.markresults = true;
    return end;
  }
  // The PQL estimates stand, the units' posterior moments with them; the residual files that
  // were held back for this stage are written from them.
  est.T = T0;
  est.gamma = g0;
  est.u = u0;
  est.D = D0;
  return end;
}

void agqclose(const StageEnd& end) {
  if (!end.fitted) return;
  if (settings.printvc) writeagqvcv(settings.printvc == 2 ? "a+" : "w");
  if (fitobserver().havecontrasts() && veq::outfile) fitobserver().glht(est.F, est.gamma.data(), agqres.Vgam.data(), est.F);
  if (end.markresults) resultspos = veq::listingpos();
}

}  // namespace veq2
