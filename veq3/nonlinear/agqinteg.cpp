/*
 * Integrates the random effects of a three-level Poisson or logistic model out of its likelihood
 * by adaptive quadrature: an integral over r_j for the level-2 units, nested in one over u for
 * their level-3 unit. agqtauterms and agqrules supply the tau inverses and the rules; a pass over
 * the source then factors a unit's covariance, has Engine::prepare place its level-2 rules and
 * calls Engine::tpi at the level-3 points. agqtbeta keeps the log-likelihood alone, while
 * agqevalpass also forms the score, an information matrix and the posterior moments that become
 * the next centres. Matrices are column-major, the design rows X, Z2 and Z3 row-major.
 */
#include "veq3/nonlinear/agqinteg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/nonlinear/agqrule.h"
#include "common/stats/distrib.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/linalg/matrix.h"
#include "common/nonlinear/agqplace.h"
#include "common/nonlinear/agqsums.h"
#include "common/report/output.h"

namespace veq3 {

namespace {

// Linear predictors are cut to [-700, 700] before exp: exp(700) is about 1e304, still finite in a
// double, while exp(710) overflows to infinity and would spoil the sums of its unit.
constexpr double kEtaClamp = 700.0;
// Lower limit of a success or failure probability before its logarithm is taken, so that a badly
// fitted trial costs ln(1e-14), about -32.2, and not minus infinity.
constexpr double kProbFloor = 1e-14;

// A failed factor of a centring covariance: the console line and the listing line.
void centrefail(const char* what) {
  std::printf("Unable to compute AGQ T(hat)(%s)\n", what);
  if (veq::outfile) {
    std::fprintf(veq::outfile, "Unable to compute AGQ T(hat)(%s)", what);
    veq::outnewline(veq::outfile);
  }
}

// vech(T^-1 x x' T^-1 - T^-1) of an n-vector x (the complete-data score of a packed tau, no
// packing weights); t is work of n doubles.
void taupiece(int n, const double* Tinv, const double* x, double* t, double* out) {
  // t = T^-1 x comes first, so that t t' gives T^-1 x x' T^-1 without a matrix product. With n =
  // 1, T^-1 = 2 and x = 3, t is 6 and the result 36 - 2 = 34. The derivative of the log density is
  // half of that, 17; the half comes later, from the weights wpi and wbeta.
  for (int a = 0; a < n; ++a) {
    double s = 0.0;
    for (int b = 0; b < n; ++b) s += Tinv[a + b * n] * x[b];
    t[a] = s;
  }
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b) out[packedindex(a, b)] = t[a] * t[b] - Tinv[a + b * n];
}

// x'Ax with both triangles of A read, so A must be stored in full. n = 0 gives 0, and a model
// without level-3 effects gets no prior term in u.
double quadform(int n, const double* A, const double* x) {
  double s = 0.0;
  for (int a = 0; a < n; ++a) {
    double r = 0.0;
    for (int b = 0; b < n; ++b) r += A[a + b * n] * x[b];
    s += x[a] * r;
  }
  return s;
}

using veq::ScaledSums;

// The level-2 quantities that do not depend on the level-3 point: fixed part, ln y!, the rule
// placed on the unit's centre, and per point r, Z2 r, -r'T^-1 r / 2 and the tau score.
struct L2Prep {
  // xg and lfact have one entry per record; per rule point r has P entries, zr n, quad one and sv
  // pp, the point index running slowest. They serve the whole sweep over u. Where slope is set,
  // tpi adds the shift to r and works out the quadratic form and the tau score again.
  std::vector<double> xg, lfact, r, zr, quad, sv;
  double lnkappa = 0.0;
  // slope and uhat point into the vectors of the caller's centres and own nothing: those vectors
  // must stay alive and unresized until the last tpi call for the unit.
  const double* slope = nullptr;  // B_j (P x Q), null when the rule does not move with u
  const double* uhat = nullptr;   // the level-3 centre at which the rule sits on r
};

// Per level-2 unit sums of one level-3 point; offsets into ScaledSums::s.
struct L2Layout {
  size_t r, rr, s, sv, ss, svsv, ssv, w, total;
  // Blocks above the requested level get length 0, so their offsets collapse onto the next one and
  // must not be written. With P = 2, F = 3, pp = 3 and n = 4, s is at 7, sv at 10 and ss at 13;
  // the total is 13 at level 1 and 44 at level 2. Slot 0 holds the integral itself.
  L2Layout(int P, int F, int pp, int n, int level) {
    r = 1;
    rr = r + P;
    s = rr + static_cast<size_t>(P) * P;
    sv = s + (level >= 1 ? F : 0);
    ss = sv + (level >= 1 ? pp : 0);
    svsv = ss + (level >= 2 ? static_cast<size_t>(F) * F : 0);
    ssv = svsv + (level >= 2 ? static_cast<size_t>(pp) * pp : 0);
    w = ssv + (level >= 2 ? static_cast<size_t>(F) * pp : 0);
    total = w + (level >= 2 ? n : 0);
  }
};

// What the level-2 integrals of one level-3 unit give at one point u (sums over its level-2
// units): ln prod_j I_j(u), the posterior moments of every r_j, the fixed-effect and TauPi score
// pieces and, at level 2, the Louis pieces I_gg, A_pp and A_gp.
struct TpiOut {
  // tpi resets what its level covers and leaves the rest as an earlier call left it, so after a
  // level 0 call lnsum alone is current.
  double lnsum = 0.0;
  std::vector<double> Er, Err, sg, S, Igg, App, Agp;
};

// Does the level-2 work of a pass: prepare once per level-3 unit, then tpi once per level-3 point
// of that unit. It keeps references to the dimensions, parameters, tau terms and rules, which must
// outlive it. The work vectors are shared by successive calls, so one Engine cannot serve two
// threads at once.
class Engine {
 public:
  Engine(const NlDims& d, const NlParams& p, const AgqTauTerms& t, const AgqRules& rules)
      : d_(d), p_(p), t_(t), rules_(rules) {
    pp_ = d.P * (d.P + 1) / 2;
    qq_ = d.Q * (d.Q + 1) / 2;
  }

  // Prepares the level-2 units of unit k (centre uhat) whose centres start at level-2 index j0.
  // 0 when some 2V_j cannot be factored.
  int prepare(const NlLevel3Unit& k, long j0, const AgqCentres& c, const double* uhat) {
    const int P = d_.P, F = d_.F;
    const long np = rules_.r2.npts;
    const size_t Jk = k.l2.size();
    // prep_ grows and does not shrink, to reuse its storage from unit to unit. Entries past Jk may
    // belong to an earlier unit, which is why the loops run to the size of k.l2 and not to that of
    // prep_.
    if (prep_.size() < Jk) prep_.resize(Jk);
    std::vector<double> L(static_cast<size_t>(P) * P), tw(P);
    for (size_t j = 0; j < Jk; ++j) {
      const NlLevel2Unit& u = k.l2[j];
      L2Prep& pr = prep_[j];
      const int n = u.n;
      pr.xg.assign(static_cast<size_t>(n), 0.0);
      for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int f = 0; f < F; ++f) s += u.X[static_cast<size_t>(i) * F + f] * p_.gamma[f];
        pr.xg[i] = s;
      }
      pr.lfact.assign(static_cast<size_t>(n), 0.0);
      if (d_.kind == 2)
        for (int i = 0; i < n; ++i) pr.lfact[i] = veq::logfactorial(u.y[i]);
      // The centres of the level-2 units lie in one run across the level-3 units, so unit j of
      // this one is at j0 + j. The caller must advance j0 by the number of level-2 units after
      // each level-3 unit.
      const double* rhat = c.rmean.data() + static_cast<size_t>(j0 + static_cast<long>(j)) * P;
      const double* V = c.rcov.data() + static_cast<size_t>(j0 + static_cast<long>(j)) * P * P;
      pr.slope = c.rslope.empty() || d_.Q == 0
                     ? nullptr
                     : c.rslope.data() + static_cast<size_t>(j0 + static_cast<long>(j)) * P * d_.Q;
      pr.uhat = uhat;
      // Starts from the log constant of the normal density, so that tpi has a single number to add
      // per unit. A rule that moves with u is only translated, which leaves its volume element
      // alone, and the same lnkappa holds at each u.
      pr.lnkappa = t_.lncpi;
      if (!veq::agqscale(P, V, L.data(), &pr.lnkappa)) {
        centrefail("pi");
        return 0;
      }
      pr.r.assign(static_cast<size_t>(np) * P, 0.0);
      pr.zr.assign(static_cast<size_t>(np) * n, 0.0);
      pr.quad.assign(static_cast<size_t>(np), 0.0);
      pr.sv.assign(static_cast<size_t>(np) * pp_, 0.0);
      for (long q = 0; q < np; ++q) {
        double* r = pr.r.data() + static_cast<size_t>(q) * P;
        veq::agqplace(P, rhat, L.data(), rules_.r2.z.data() + static_cast<size_t>(q) * P, r);
        for (int i = 0; i < n; ++i) {
          double s = 0.0;
          for (int a = 0; a < P; ++a) s += u.Z2[static_cast<size_t>(i) * P + a] * r[a];
          pr.zr[static_cast<size_t>(q) * n + i] = s;
        }
        pr.quad[q] = -0.5 * quadform(P, t_.tpinv.data(), r);
        taupiece(P, t_.tpinv.data(), r, tw.data(), pr.sv.data() + static_cast<size_t>(q) * pp_);
      }
    }
    return 1;
  }

  // The level-2 integrals of unit k at the level-3 point u; level 0 the log-integral only,
  // 1 with moments and scores, 2 also the Louis pieces.
  void tpi(const NlLevel3Unit& k, const double* u, int level, TpiOut& out) {
    // prepare must have run for this same unit, since prep_ is matched to k.l2 by position alone.
    const int P = d_.P, F = d_.F, Q = d_.Q, pp = pp_;
    const long np = rules_.r2.npts;
    const size_t Jk = k.l2.size();
    out.lnsum = 0.0;
    if (level >= 1) {
      out.Er.assign(Jk * P, 0.0);
      out.Err.assign(Jk * P * P, 0.0);
      out.sg.assign(F, 0.0);
      out.S.assign(pp, 0.0);
    }
    if (level >= 2) {
      out.Igg.assign(static_cast<size_t>(F) * F, 0.0);
      out.App.assign(static_cast<size_t>(pp) * pp, 0.0);
      out.Agp.assign(static_cast<size_t>(F) * pp, 0.0);
    }
    for (size_t j = 0; j < Jk; ++j) {
      const NlLevel2Unit& un = k.l2[j];
      const L2Prep& pr = prep_[j];
      const int n = un.n;
      off_.resize(n);
      eta_.resize(n);
      mu_.resize(n);
      w_.resize(n);
      sc_.resize(F);
      // The rule of unit j moves with u: every point by shift_ = B_j (u - uhat_k).
      const bool moved = pr.slope != nullptr;
      if (moved) {
        shift_.assign(P, 0.0);
        for (int b = 0; b < Q; ++b) {
          // With a slope of 0.5 and u 0.4 above uhat, every point r of the rule moves up by 0.2.
          // The shift enters the linear predictor once through off_, and again through rq_ in the
          // prior and the moments; the two must agree, or the integrand would be taken at two
          // different points.
          const double du = u[b] - pr.uhat[b];
          for (int a = 0; a < P; ++a) shift_[a] += pr.slope[a + static_cast<size_t>(b) * P] * du;
        }
        rq_.resize(P);
        svq_.resize(pp);
        tw_.resize(P);
      }
      for (int i = 0; i < n; ++i) {
        double s = pr.xg[i];
        for (int b = 0; b < Q; ++b) s += un.Z3[static_cast<size_t>(i) * Q + b] * u[b];
        if (moved)
          for (int a = 0; a < P; ++a) s += un.Z2[static_cast<size_t>(i) * P + a] * shift_[a];
        off_[i] = s;
      }
      L2Layout lay(P, F, pp, n, level);
      sums_.reset(level == 0 ? 1 : lay.total);
      double* S = nullptr;
      for (long q = 0; q < np; ++q) {
        const double* zr = pr.zr.data() + static_cast<size_t>(q) * n;
        for (int i = 0; i < n; ++i) eta_[i] = off_[i] + zr[i];
        const double lf = agqloglik1(d_.kind, un, eta_.data(), pr.lfact.data(),
                                     level >= 1 ? mu_.data() : nullptr, level >= 2 ? w_.data() : nullptr);
        const double* r = pr.r.data() + static_cast<size_t>(q) * P;
        double quadq = pr.quad[q];
        if (moved) {
          for (int a = 0; a < P; ++a) rq_[a] = r[a] + shift_[a];
          r = rq_.data();
          quadq = -0.5 * quadform(P, t_.tpinv.data(), r);
        }
        const double a = lf + quadq;
        // v is the unnormalised posterior weight of the point: likelihood times prior times rule
        // weight, on the running scale of sums_. The sums below are all weighted with it, so their
        // ratios to S[0] are posterior means.
        const double v = sums_.factor(a) * rules_.r2.weight[q];
        S = sums_.s.data();
        S[0] += v;
        if (level == 0) continue;
        for (int e = 0; e < P; ++e) S[lay.r + e] += v * r[e];
        for (int b = 0; b < P; ++b)
          for (int a2 = 0; a2 < P; ++a2) S[lay.rr + a2 + b * P] += v * r[a2] * r[b];
        for (int f = 0; f < F; ++f) sc_[f] = 0.0;
        for (int i = 0; i < n; ++i) {
          // The log link with counts and the logit link are both canonical, so the score in gamma
          // is x (y - mu) with no further weight.
          const double res = un.y[i] - mu_[i];
          const double* x = un.X.data() + static_cast<size_t>(i) * F;
          for (int f = 0; f < F; ++f) sc_[f] += x[f] * res;
        }
        const double* sv = pr.sv.data() + static_cast<size_t>(q) * pp;
        if (moved) {
          taupiece(P, t_.tpinv.data(), r, tw_.data(), svq_.data());
          sv = svq_.data();
        }
        for (int f = 0; f < F; ++f) S[lay.s + f] += v * sc_[f];
        for (int e = 0; e < pp; ++e) S[lay.sv + e] += v * sv[e];
        if (level < 2) continue;
        for (int b = 0; b < F; ++b) {
          const double vb = v * sc_[b];
          // Only the lower triangle (a2 >= b) of this block is filled; the step that forms Igg
          // reads that half and mirrors the result.
          for (int a2 = b; a2 < F; ++a2) S[lay.ss + a2 + static_cast<size_t>(b) * F] += vb * sc_[a2];
        }
        for (int b = 0; b < pp; ++b) {
          const double vb = v * sv[b];
          for (int a2 = 0; a2 < pp; ++a2) S[lay.svsv + a2 + static_cast<size_t>(b) * pp] += vb * sv[a2];
        }
        for (int b = 0; b < pp; ++b) {
          const double vb = v * sv[b];
          for (int f = 0; f < F; ++f) S[lay.ssv + f + static_cast<size_t>(b) * F] += vb * sc_[f];
        }
        for (int i = 0; i < n; ++i) S[lay.w + i] += v * w_[i];
      }
      S = sums_.s.data();
      const double I = S[0];
      // amax is the log of the scale taken out of the sums. With amax = -850 and I = 1.7 the
      // log-integral is -850 + 0.53 = -849.47 before lnkappa, although exp(-850) itself is 0 in a
      // double.
      out.lnsum += sums_.amax + std::log(I) + pr.lnkappa;
      if (level == 0) continue;
      const double inv = 1.0 / I;
      // Turns the sums into posterior means given u. S[0] is left out because it is the divisor,
      // and the scale cancels.
      for (size_t e = 1; e < lay.total; ++e) S[e] *= inv;
      for (int e = 0; e < P; ++e) out.Er[j * P + e] = S[lay.r + e];
      for (int e = 0; e < P * P; ++e) out.Err[j * P * P + e] = S[lay.rr + e];
      for (int f = 0; f < F; ++f) out.sg[f] += S[lay.s + f];
      for (int e = 0; e < pp; ++e) out.S[e] += S[lay.sv + e];
      if (level < 2) continue;
      const double* Es = S + lay.s;
      const double* Esv = S + lay.sv;
      for (int b = 0; b < F; ++b)
        for (int a2 = b; a2 < F; ++a2) {
          double xwx = 0.0;
          for (int i = 0; i < n; ++i)
            xwx += un.X[static_cast<size_t>(i) * F + a2] * S[lay.w + i] * un.X[static_cast<size_t>(i) * F + b];
          // Louis' identity for one unit: the mean complete-data information X'WX less the
          // posterior variance of the score, E ss' - Es Es'.
          const double val = Es[a2] * Es[b] - S[lay.ss + a2 + static_cast<size_t>(b) * F] + xwx;
          out.Igg[a2 + static_cast<size_t>(b) * F] += val;
          if (a2 != b) out.Igg[b + static_cast<size_t>(a2) * F] += val;
        }
      for (int b = 0; b < pp; ++b)
        for (int a2 = 0; a2 < pp; ++a2)
          out.App[a2 + static_cast<size_t>(b) * pp] +=
              Esv[a2] * Esv[b] - S[lay.svsv + a2 + static_cast<size_t>(b) * pp];
      for (int b = 0; b < pp; ++b)
        for (int f = 0; f < F; ++f)
          out.Agp[f + static_cast<size_t>(b) * F] += Es[f] * Esv[b] - S[lay.ssv + f + static_cast<size_t>(b) * F];
    }
  }

  int pp() const { return pp_; }
  int qq() const { return qq_; }

 private:
  const NlDims& d_;
  const NlParams& p_;
  const AgqTauTerms& t_;
  const AgqRules& rules_;
  int pp_ = 0, qq_ = 0;
  std::vector<L2Prep> prep_;
  std::vector<double> off_, eta_, mu_, w_, sc_, shift_, rq_, svq_, tw_;
  ScaledSums sums_;
};

// Lower Cholesky factor of 2V_k of level-3 unit k and ln kappa_k; 0 (with the message) when it
// cannot be formed.
int level3factor(int Q, const double* Vk, double lncbeta, std::vector<double>& L, double& lnkappa) {
  L.assign(static_cast<size_t>(Q) * Q, 0.0);
  lnkappa = lncbeta;
  if (!veq::agqscale(Q, Vk, L.data(), &lnkappa)) {
    centrefail("beta");
    return 0;
  }
  return 1;
}

// The next centres of the Jk level-2 units of a level-3 unit from their posterior moments over
// it: E r_j (Er), E r_j r_j' (Err) and E r_j u' (Eru), with u's new mean um and covariance uc.
// C_j = Cov(r_j, u), B_j = C_j uc^-1 and the covariance of r_j about its moving centre
// Var r_j - B_j C_j'; without an invertible uc, or when that covariance cannot be factored, the
// rule stays on r_j's marginal spread (B_j = 0, Var r_j).
void nextlevel2(int P, int Q, size_t Jk, long j0, const double* um, const double* uc, const double* Er,
                const double* Err, const double* Eru, AgqCentres& next) {
  // At least 3 doubles of work, though the packed size is 1 for Q = 1.
  std::vector<double> ucinv(static_cast<size_t>(Q) * Q), work(static_cast<size_t>(std::max(3, Q * (Q + 1) / 2)));
  const bool slopes = Q > 0 && veq::syminvdet(Q, uc, ucinv.data(), work.data(), Q, Q) == 0;
  std::vector<double> C(static_cast<size_t>(P) * Q), cc(static_cast<size_t>(P) * P), L(cc.size());
  for (size_t j = 0; j < Jk; ++j) {
    const size_t jj = static_cast<size_t>(j0) + j;
    double* rm = next.rmean.data() + jj * P;
    double* rc = next.rcov.data() + jj * P * P;
    double* B = next.rslope.data() + jj * P * Q;
    for (int e = 0; e < P; ++e) rm[e] = Er[j * P + e];
    for (int b = 0; b < P; ++b)
      for (int a = 0; a < P; ++a) rc[a + b * P] = Err[j * P * P + a + b * P] - rm[a] * rm[b];
    // B stays as the caller set it, which agqevalpass makes zero beforehand, and rc keeps the
    // marginal variance.
    if (!slopes) continue;
    for (int b = 0; b < Q; ++b)
      for (int a = 0; a < P; ++a) C[a + static_cast<size_t>(b) * P] = Eru[(j * Q + b) * P + a] - rm[a] * um[b];
    veq::matmulc(P, Q, Q, C.data(), ucinv.data(), B);
    for (int b = 0; b < P; ++b)
      for (int a = 0; a < P; ++a) {
        double x = 0.0;
        for (int e = 0; e < Q; ++e) x += B[a + static_cast<size_t>(e) * P] * C[b + static_cast<size_t>(e) * P];
        // What is left of Var r_j once its linear dependence on u is removed. With Var r_j = 1, C
        // = 0.6 and uc = 0.5, B is 1.2 and the rest 1 - 1.2 * 0.6 = 0.28, so a rule that follows u
        // can be much narrower.
        cc[a + b * P] = rc[a + b * P] - x;
      }
    // r_j all but fixed by u_k: rounding can leave the difference without a factor, and the rule
    // then stays where it was, on r_j's marginal spread.
    if (veq::cholfactor(P, cc.data(), L.data()))
      std::copy(cc.begin(), cc.end(), rc);
    else
      std::fill(B, B + static_cast<size_t>(P) * Q, 0.0);
  }
}

}  // namespace

void agqlevel2centre(int P, int Q, const double* Minv, const double* CA, double* Vj, double* Bj) {
  // Vj is Minv itself and Bj is -Minv CA, P x Q. With P = Q = 1, Minv = 0.5 and CA = 0.8 the slope
  // is -0.4: the centre of r_j falls by 0.4 when u rises by 1.
  std::copy(Minv, Minv + static_cast<size_t>(P) * P, Vj);
  std::fill(Bj, Bj + static_cast<size_t>(P) * Q, 0.0);
  veq::matmulc(P, P, Q, Minv, CA, Bj);
  for (size_t e = 0; e < static_cast<size_t>(P) * Q; ++e) Bj[e] = -Bj[e];
}

int agqtauterms(const NlDims& d, const NlParams& p, AgqTauTerms& t) {
  auto one = [](int n, const std::vector<double>& T, std::vector<double>& Tinv, double& lnc) {
    Tinv.assign(static_cast<size_t>(n) * n, 0.0);
    lnc = 0.0;
    // A level without random effects succeeds with an empty inverse and a log constant of 0, a
    // factor of 1 in the likelihood.
    if (n == 0) return 1;
    // work[1] is read below, and n (n + 1) / 2 would be 1 for n = 1, hence the minimum of 3.
    std::vector<double> work(static_cast<size_t>(std::max(3, n * (n + 1) / 2)));
    if (veq::syminvdet(n, T.data(), Tinv.data(), work.data(), n, n) != 0) return 0;
    // The log constant of an n-variate normal density, work[1] being ln det T after the inversion.
    // For n = 1 and T = 1 it is -0.919.
    lnc = -0.5 * n * std::log(kAgqTwoPi) - 0.5 * work[1];
    return 1;
  };
  return one(d.P, p.taupi, t.tpinv, t.lncpi) && one(d.Q, p.taubeta, t.tbinv, t.lncbeta);
}

// Log-likelihood of the unit's records at the predictors eta: Poisson for kind 2, binomial or
// Bernoulli otherwise. mu and w, when not null, receive the means and the variances, which are
// also the score and information weights under the canonical links. The binomial coefficient is
// left out; it does not depend on the parameters, so steps and comparisons are unaffected.
double agqloglik1(int kind, const NlLevel2Unit& u, const double* eta, const double* lfact, double* mu,
                  double* w) {
  double lf = 0.0;
  const bool counts = !u.m.empty();
  for (int i = 0; i < u.n; ++i) {
    const double e = std::clamp(eta[i], -kEtaClamp, kEtaClamp);
    const double y = u.y[i];
    if (kind == 2) {
      // For counts u.m is an exposure that multiplies the mean and must be positive for its
      // logarithm; in the other branch it is the number of trials.
      const double lnmu = counts ? std::log(u.m[i]) + e : e;
      const double m = std::exp(lnmu);
      lf += y * lnmu - m - (lfact ? lfact[i] : veq::logfactorial(y));
      if (mu) mu[i] = m;
      if (w) w[i] = m;
    } else {
      double p = 1.0 / (1.0 + std::exp(-e));
      if (p < kProbFloor) p = kProbFloor;
      const double q = std::max(1.0 - p, kProbFloor);
      const double m = counts ? u.m[i] : 1.0;
      // Only the logarithms that carry weight: a Bernoulli record needs one of the two.
      if (y != 0.0) lf += y * std::log(p);
      if (m - y != 0.0) lf += (m - y) * std::log(q);
      if (mu) mu[i] = m * p;
      if (w) w[i] = m * p * (1.0 - p);
    }
  }
  return lf;
}

int agqrules(int npoints, const NlDims& d, AgqRules& rules) {
  veq::AgqRule rule;
  if (!veq::listedagqrule(npoints, rule)) return 0;
  // A product rule takes the one-dimensional points in each direction, so its size is a power of
  // npoints: with 7 points, P = 2 and Q = 1, r2 has 49 points and r3 has 7, and a record is
  // evaluated 343 times per pass.
  veq::productrule(rule, d.P, rules.r2);
  veq::productrule(rule, d.Q, rules.r3);
  return 1;
}

// The log-likelihood at p with the rules on the centres c, through tpi at level 0 and without new
// centres. Returns 0 when a tau matrix cannot be inverted or a centring covariance cannot be
// factored, and then leaves *loglik as it was.
int agqtbeta(NlUnitSource& src, const NlDims& d, const NlParams& p, const AgqCentres& c,
             const AgqRules& rules, double* loglik) {
  AgqTauTerms t;
  if (!agqtauterms(d, p, t)) return 0;
  Engine eng(d, p, t, rules);
  const int Q = d.Q;
  const long np3 = rules.r3.npts;
  std::vector<double> L, u(static_cast<size_t>(Q));
  TpiOut tp;
  ScaledSums sums;
  double total = 0.0;
  long k = 0, j0 = 0;
  // An earlier pass that returned 0 stops part way through the source, so each pass rewinds before
  // it reads.
  src.rewind();
  while (const NlLevel3Unit* unit = src.next()) {
    double lnkappa = 0.0;
    if (!level3factor(Q, c.ucov.data() + static_cast<size_t>(k) * Q * Q, t.lncbeta, L, lnkappa)) return 0;
    if (!eng.prepare(*unit, j0, c, c.umean.data() + static_cast<size_t>(k) * Q)) return 0;
    sums.reset(1);
    for (long q = 0; q < np3; ++q) {
      veq::checkinterrupt();
      veq::agqplace(Q, c.umean.data() + static_cast<size_t>(k) * Q, L.data(),
                    rules.r3.z.data() + static_cast<size_t>(q) * Q, u.data());
      eng.tpi(*unit, u.data(), 0, tp);
      // The log of the integrand at u: the log-integrals of the level-2 units, independent given u
      // and therefore summed, plus the normal exponent of u. Its constant is in lnkappa.
      const double a = tp.lnsum - 0.5 * quadform(Q, t.tbinv.data(), u.data());
      const double v = sums.factor(a) * rules.r3.weight[q];
      sums.s[0] += v;
    }
    total += sums.amax + std::log(sums.s[0]) + lnkappa;
    j0 += static_cast<long>(unit->l2.size());
    ++k;
  }
  src.rewind();
  *loglik = total;
  return 1;
}

// One pass that gives the log-likelihood, the score g of 2 ln L, the matrix H and the next
// centres, with parameters ordered packed TauPi, packed TauBeta, gamma. Mode 2 builds H from
// Louis' identity; any other mode uses the cheaper outer products of the level-3 units' scores. A
// return of 0 from inside the loop leaves partial sums in out.
int agqevalpass(NlUnitSource& src, const NlDims& d, const NlParams& p, const AgqCentres& c,
                const AgqRules& rules, int mode, AgqEvalOut& out) {
  AgqTauTerms t;
  if (!agqtauterms(d, p, t)) return 0;
  Engine eng(d, p, t, rules);
  const int P = d.P, Q = d.Q, F = d.F, pp = eng.pp(), qq = eng.qq();
  const int m = pp + qq + F;
  const int level = mode == 2 ? 2 : 1;
  const long np3 = rules.r3.npts;
  out.g.assign(static_cast<size_t>(m), 0.0);
  out.H.assign(static_cast<size_t>(m) * m, 0.0);
  out.loglik = 0.0;
  out.next = c;
  // Sized from rmean, since c.rslope may be empty, and zero as nextlevel2 expects. c must not be
  // out.next itself: its slopes would be wiped here before prepare reads them.
  out.next.rslope.assign(c.rmean.size() * static_cast<size_t>(Q), 0.0);
  std::vector<double> Gpi(pp, 0.0), Gbeta(qq, 0.0);
  std::vector<double> Cgg(static_cast<size_t>(F) * F, 0.0), Cpp(static_cast<size_t>(pp) * pp, 0.0),
      Cbb(static_cast<size_t>(qq) * qq, 0.0), Cgp(static_cast<size_t>(F) * pp, 0.0),
      Cgb(static_cast<size_t>(F) * qq, 0.0), Cpb(static_cast<size_t>(pp) * qq, 0.0);
  std::vector<double> wpi(pp), wbeta(qq);
  // An off-diagonal element of tau stands in two places of the symmetric matrix but once in the
  // packed vector, so its derivative is twice the half that a diagonal element gets: weight 1
  // against 0.5.
  for (int a = 0; a < P; ++a)
    for (int b = 0; b <= a; ++b) wpi[packedindex(a, b)] = a == b ? 0.5 : 1.0;
  for (int a = 0; a < Q; ++a)
    for (int b = 0; b <= a; ++b) wbeta[packedindex(a, b)] = a == b ? 0.5 : 1.0;

  std::vector<double> L, u(static_cast<size_t>(Q)), Sb(qq), tw(Q), dk(m);
  TpiOut tp;
  ScaledSums sums;
  long k = 0, j0 = 0;
  src.rewind();
  while (const NlLevel3Unit* unit = src.next()) {
    const size_t Jk = unit->l2.size();
    double lnkappa = 0.0;
    const double* uhat = c.umean.data() + static_cast<size_t>(k) * Q;
    if (!level3factor(Q, c.ucov.data() + static_cast<size_t>(k) * Q * Q, t.lncbeta, L, lnkappa)) return 0;
    if (!eng.prepare(*unit, j0, c, uhat)) return 0;
    // Layout of the level-3 sums.
    const size_t oU = 1, oUU = oU + Q, oEg = oUU + static_cast<size_t>(Q) * Q, oEp = oEg + F, oEb = oEp + pp;
    const size_t oBgg = oEb + qq;
    // The six B blocks have length 0 unless level is 2. Er, Err and Eru follow at either level
    // because the next centres need them; they grow with Jk, so the layout is worked out again for
    // each level-3 unit.
    const size_t oBpp = oBgg + (level == 2 ? static_cast<size_t>(F) * F : 0);
    const size_t oBbb = oBpp + (level == 2 ? static_cast<size_t>(pp) * pp : 0);
    const size_t oBgp = oBbb + (level == 2 ? static_cast<size_t>(qq) * qq : 0);
    const size_t oBgb = oBgp + (level == 2 ? static_cast<size_t>(F) * pp : 0);
    const size_t oBpb = oBgb + (level == 2 ? static_cast<size_t>(F) * qq : 0);
    const size_t oEr = oBpb + (level == 2 ? static_cast<size_t>(pp) * qq : 0);
    const size_t oErr = oEr + Jk * P;
    const size_t oEru = oErr + Jk * P * P;
    const size_t total = oEru + Jk * P * Q;
    sums.reset(total);
    for (long q = 0; q < np3; ++q) {
      // Checked per level-3 point, as each one costs a full sweep over the unit's level-2
      // integrals.
      veq::checkinterrupt();
      veq::agqplace(Q, uhat, L.data(), rules.r3.z.data() + static_cast<size_t>(q) * Q, u.data());
      eng.tpi(*unit, u.data(), level, tp);
      const double a = tp.lnsum - 0.5 * quadform(Q, t.tbinv.data(), u.data());
      const double v = sums.factor(a) * rules.r3.weight[q];
      taupiece(Q, t.tbinv.data(), u.data(), tw.data(), Sb.data());
      double* S = sums.s.data();
      S[0] += v;
      for (int e = 0; e < Q; ++e) S[oU + e] += v * u[e];
      for (int b = 0; b < Q; ++b)
        for (int a2 = 0; a2 < Q; ++a2) S[oUU + a2 + static_cast<size_t>(b) * Q] += v * u[a2] * u[b];
      for (int f = 0; f < F; ++f) S[oEg + f] += v * tp.sg[f];
      for (int e = 0; e < pp; ++e) S[oEp + e] += v * tp.S[e];
      for (int e = 0; e < qq; ++e) S[oEb + e] += v * Sb[e];
      if (level == 2) {
        // At fixed u, sg sg' - Igg is the second derivative of the level-2 integral divided by the
        // integral, a quantity that can be averaged over u. The level-2 pieces must therefore be
        // combined here, point by point, and not after the sum.
        for (int b = 0; b < F; ++b)
          for (int a2 = 0; a2 < F; ++a2)
            S[oBgg + a2 + static_cast<size_t>(b) * F] +=
                v * (tp.sg[a2] * tp.sg[b] - tp.Igg[a2 + static_cast<size_t>(b) * F]);
        for (int b = 0; b < pp; ++b)
          for (int a2 = 0; a2 < pp; ++a2)
            S[oBpp + a2 + static_cast<size_t>(b) * pp] +=
                v * (tp.S[a2] * tp.S[b] - tp.App[a2 + static_cast<size_t>(b) * pp]);
        // Sb depends on u alone and has no spread at fixed u, so the blocks with TauBeta need just
        // the products and no level-2 correction.
        for (int b = 0; b < qq; ++b)
          for (int a2 = 0; a2 < qq; ++a2) S[oBbb + a2 + static_cast<size_t>(b) * qq] += v * Sb[a2] * Sb[b];
        for (int b = 0; b < pp; ++b)
          for (int f = 0; f < F; ++f)
            S[oBgp + f + static_cast<size_t>(b) * F] +=
                v * (tp.sg[f] * tp.S[b] - tp.Agp[f + static_cast<size_t>(b) * F]);
        for (int b = 0; b < qq; ++b)
          for (int f = 0; f < F; ++f) S[oBgb + f + static_cast<size_t>(b) * F] += v * tp.sg[f] * Sb[b];
        for (int b = 0; b < qq; ++b)
          for (int e = 0; e < pp; ++e) S[oBpb + e + static_cast<size_t>(b) * pp] += v * tp.S[e] * Sb[b];
      }
      for (size_t e = 0; e < Jk * P; ++e) S[oEr + e] += v * tp.Er[e];
      for (size_t e = 0; e < Jk * P * P; ++e) S[oErr + e] += v * tp.Err[e];
      for (size_t j = 0; j < Jk; ++j)
        for (int b = 0; b < Q; ++b)
          for (int a2 = 0; a2 < P; ++a2) S[oEru + (j * Q + b) * P + a2] += v * tp.Er[j * P + a2] * u[b];
    }
    double* S = sums.s.data();
    const double Lk = S[0];
    out.loglik += sums.amax + std::log(Lk) + lnkappa;
    // From here S holds posterior means over the unit; Lk was taken out first because the
    // log-likelihood needs it.
    for (size_t e = 1; e < total; ++e) S[e] /= Lk;
    // The next centres of unit k and of its level-2 units.
    double* um = out.next.umean.data() + static_cast<size_t>(k) * Q;
    double* uc = out.next.ucov.data() + static_cast<size_t>(k) * Q * Q;
    for (int e = 0; e < Q; ++e) um[e] = S[oU + e];
    for (int b = 0; b < Q; ++b)
      for (int a2 = 0; a2 < Q; ++a2) uc[a2 + b * Q] = S[oUU + a2 + static_cast<size_t>(b) * Q] - um[a2] * um[b];
    nextlevel2(P, Q, Jk, j0, um, uc, S + oEr, S + oErr, S + oEru, out.next);
    const double* Eg = S + oEg;
    const double* Ep = S + oEp;
    const double* Eb = S + oEb;
    for (int e = 0; e < pp; ++e) Gpi[e] += Ep[e];
    for (int e = 0; e < qq; ++e) Gbeta[e] += Eb[e];
    if (level == 2) {
      for (int f = 0; f < F; ++f) out.g[pp + qq + f] += 2.0 * Eg[f];
      // Mean information less the variance of the score over u. If sg is 1 or 3 with equal weight
      // and Igg is 5, the mean of sg sg' - Igg is (-4 + 4) / 2 = 0, Eg is 2 and the result 4,
      // which is 5 less the variance 1.
      for (int b = 0; b < F; ++b)
        for (int a2 = 0; a2 < F; ++a2)
          Cgg[a2 + static_cast<size_t>(b) * F] += Eg[a2] * Eg[b] - S[oBgg + a2 + static_cast<size_t>(b) * F];
      for (int b = 0; b < pp; ++b)
        for (int a2 = 0; a2 < pp; ++a2)
          Cpp[a2 + static_cast<size_t>(b) * pp] += Ep[a2] * Ep[b] - S[oBpp + a2 + static_cast<size_t>(b) * pp];
      for (int b = 0; b < qq; ++b)
        for (int a2 = 0; a2 < qq; ++a2)
          Cbb[a2 + static_cast<size_t>(b) * qq] += Eb[a2] * Eb[b] - S[oBbb + a2 + static_cast<size_t>(b) * qq];
      for (int b = 0; b < pp; ++b)
        for (int f = 0; f < F; ++f)
          Cgp[f + static_cast<size_t>(b) * F] += Eg[f] * Ep[b] - S[oBgp + f + static_cast<size_t>(b) * F];
      for (int b = 0; b < qq; ++b)
        for (int f = 0; f < F; ++f)
          Cgb[f + static_cast<size_t>(b) * F] += Eg[f] * Eb[b] - S[oBgb + f + static_cast<size_t>(b) * F];
      for (int b = 0; b < qq; ++b)
        for (int e = 0; e < pp; ++e)
          Cpb[e + static_cast<size_t>(b) * pp] += Ep[e] * Eb[b] - S[oBpb + e + static_cast<size_t>(b) * pp];
    } else {
      // dk is the unit's own score of 2 ln L, needed whole before its outer product is taken; mode
      // 2 can add up the tau parts unweighted and weight them after the loop.
      for (int e = 0; e < pp; ++e) dk[e] = 2.0 * wpi[e] * Ep[e];
      for (int e = 0; e < qq; ++e) dk[pp + e] = 2.0 * wbeta[e] * Eb[e];
      for (int f = 0; f < F; ++f) dk[pp + qq + f] = 2.0 * Eg[f];
      for (int b = 0; b < m; ++b) {
        out.g[b] += dk[b];
        for (int a2 = 0; a2 < m; ++a2) out.H[a2 + static_cast<size_t>(b) * m] += dk[a2] * dk[b];
      }
    }
    j0 += static_cast<long>(Jk);
    ++k;
  }
  src.rewind();
  if (level == 1) {
    // dk carries a factor 2, its outer product 4, and the information of 2 ln L needs 2. A score
    // of 3 in ln L gives dk = 6, then 36 and here 18 = 2 * 9.
    for (double& h : out.H) h *= 0.5;
    return 1;
  }
  // Mode 2: the tau parts of g, then H from the Fisher information of the normal densities and
  // the Louis corrections.
  const long J = j0, K = k;
  for (int e = 0; e < pp; ++e) out.g[e] = 2.0 * wpi[e] * Gpi[e];
  for (int e = 0; e < qq; ++e) out.g[pp + e] = 2.0 * wbeta[e] * Gbeta[e];
  auto H = [&](int r, int s) -> double& { return out.H[static_cast<size_t>(r) + static_cast<size_t>(s) * m]; };
  // Products of T^-1 for the elements (a,b) and (c2,d2). For n = 1 and T = 0.5 it gives 2 * 2 + 2
  // * 2 = 8, and with the factor 2 and two weights of 0.5 a unit adds 4 = 1 / T^2 to H.
  auto normalinfo = [](int n, const double* Ti, int a, int b, int c2, int d2) {
    return Ti[a + c2 * n] * Ti[b + d2 * n] + Ti[a + d2 * n] * Ti[b + c2 * n];
  };
  for (int a = 0; a < P; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c2 = 0; c2 < P; ++c2)
        for (int d2 = 0; d2 <= c2; ++d2) {
          const int e1 = packedindex(a, b), e2 = packedindex(c2, d2);
          // J normal densities, one per level-2 unit, less the information lost because the r_j
          // are not observed (Cpp carries the minus sign). Away from a maximum the difference need
          // not be positive definite.
          H(e1, e2) = 2.0 * wpi[e1] * wpi[e2] *
                      (static_cast<double>(J) * normalinfo(P, t.tpinv.data(), a, b, c2, d2) +
                       Cpp[e1 + static_cast<size_t>(e2) * pp]);
        }
  for (int a = 0; a < Q; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c2 = 0; c2 < Q; ++c2)
        for (int d2 = 0; d2 <= c2; ++d2) {
          const int e1 = packedindex(a, b), e2 = packedindex(c2, d2);
          // The same for TauBeta, with K level-3 units as the number of densities.
          H(pp + e1, pp + e2) = 2.0 * wbeta[e1] * wbeta[e2] *
                                (static_cast<double>(K) * normalinfo(Q, t.tbinv.data(), a, b, c2, d2) +
                                 Cbb[e1 + static_cast<size_t>(e2) * qq]);
        }
  for (int b = 0; b < F; ++b)
    for (int a2 = 0; a2 < F; ++a2) H(pp + qq + a2, pp + qq + b) = 2.0 * Cgg[a2 + static_cast<size_t>(b) * F];
  for (int e = 0; e < pp; ++e)
    for (int e2 = 0; e2 < qq; ++e2) {
      // The cross blocks get no normal-density term, since a density involves one tau matrix and
      // neither involves gamma. Both triangles are written because H is kept in full.
      const double v = 2.0 * wpi[e] * wbeta[e2] * Cpb[e + static_cast<size_t>(e2) * pp];
      H(e, pp + e2) = v;
      H(pp + e2, e) = v;
    }
  for (int e = 0; e < pp; ++e)
    for (int f = 0; f < F; ++f) {
      const double v = 2.0 * wpi[e] * Cgp[f + static_cast<size_t>(e) * F];
      H(e, pp + qq + f) = v;
      H(pp + qq + f, e) = v;
    }
  for (int e = 0; e < qq; ++e)
    for (int f = 0; f < F; ++f) {
      const double v = 2.0 * wbeta[e] * Cgb[f + static_cast<size_t>(e) * F];
      H(pp + e, pp + qq + f) = v;
      H(pp + qq + f, pp + e) = v;
    }
  return 1;
}

}  // namespace veq3
