// The estimation driver of a linear three-level run and its EM steps: Fisher-scoring and
// extrapolation steps, the convergence test and its confirmation, and the state of the final
// results (listed through the fit's observer).
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "common/cmdfile/cmdkeys.h"
#include "common/report/strfmt.h"
#include "common/em/cholstep.h"
#include "common/em/emdriver.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/io/names.h"
#include "common/report/output.h"
#include "common/io/outfiles.h"
#include "common/run/prompt.h"
#include "common/report/report.h"
#include "veq3/model/exitcodes.h"
#include "veq3/estimation/design.h"
#include "veq3/estimation/fitobserver.h"
#include "veq3/model/estimstate.h"
#include "common/linalg/matrix.h"
#include "veq3/estimation/passes.h"
#include "veq3/estimation/pql.h"
#include "veq3/estimation/svfile.h"
#include "veq3/estimation/taufix.h"
#include "veq3/estimation/weights.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/model/family.h"

namespace veq3 {

using namespace veq;

namespace {

int npack(int n) { return n * (n + 1) / 2; }
void nl() { outnewline(outfile); }

}  // namespace

namespace {

// A likelihood-change stop is confirmed by Fisher-scoring steps until no variance parameter
// moves by more than kConfirmTol relative (a tau element relative to sqrt(t_ii t_jj)).
constexpr double kConfirmTol = 1.0e-6;
constexpr int kConfirmMax = 50;
// Steps in the factors of a linear fit keep each variance above this many standard errors
// (factormove) and the diagonal of each factor at kGuardedFactorFloor of its largest element.
constexpr double kVarianceFloor = 1.0e-6;
// The diagonal of a factor is kept at 1e-3 of its largest element (the smallest eigenvalue of
// a tau at 1e-6 of its largest): nearer to singular its factor and score lose their digits.
constexpr double kGuardedFactorFloor = 1.0e-3;
using veq::em::kGainTol;

// infoinv = I^-1 (its leading R-1 block when sigma2 is fixed); false when I is unacceptable.
// The checks and the inversion work on I scaled to a unit diagonal: the elements of I go with
// the inverse squares of the variances, so that an outcome of a large scale (variances of 1e7)
// would otherwise read as singular.
bool invertinfo(const std::vector<double>& I, std::vector<double>& inv) {
  const int R = npack(terms.P) + npack(terms.Q) + 1;
  const int m = settings.fixsigma2 == 0.0 ? R : R - 1;
  std::vector<double> A(static_cast<size_t>(m) * m), Ai(static_cast<size_t>(m) * m), sc(m);
  for (int a = 0; a < m; ++a) {
    const double d = I[a + static_cast<size_t>(a) * R];
    if (!(d > 0.0)) return false;
    sc[a] = 1.0 / std::sqrt(d);
  }
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) A[a + static_cast<size_t>(b) * m] = I[a + static_cast<size_t>(b) * R] * sc[a] * sc[b];
  double ld = 0.0;
  if (!invsym(m, A.data(), Ai.data(), &ld)) return false;
  if (badcorr(m, A.data(), m) || !posdefcheck(m, A.data(), nullptr, m)) return false;
  inv.assign(static_cast<size_t>(R) * R, 0.0);
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) inv[a + static_cast<size_t>(b) * R] = Ai[a + static_cast<size_t>(b) * m] * sc[a] * sc[b];
  return true;
}

void settau(int n, std::vector<double>& tau, const double* d, double scale) {
  for (int i = 0, a = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++a) {
      tau[i + j * n] += scale * d[a];
      tau[j + i * n] = tau[i + j * n];
    }
}

bool acceptable(int n, const std::vector<double>& tau) {
  std::vector<double> inv(static_cast<size_t>(n) * n);
  double ld = 0.0;
  return invsym(n, tau.data(), inv.data(), &ld) && !badcovmat(n, tau.data(), nullptr, n);
}

// Applies delta to (TauPi, TauBeta, sigma2) from the saved values, halving the parts whose
// matrix does not invert, at most tries times. 1 when an acceptable point was reached.
int applystep(const std::vector<double>& delta, const std::vector<double>& tp0, const std::vector<double>& tb0,
              double s20, int tries, int* halvings = nullptr) {
  const int P = terms.P, Q = terms.Q, bp = npack(P);
  const int R = bp + npack(Q) + 1;
  double fp = 1.0, fb = 1.0, fs = 1.0;
  for (int t = 0; t < tries; ++t) {
    est.taupi = tp0;
    est.taubeta = tb0;
    est.sigma2 = s20;
    if (settings.fixsigma2 == 0.0) est.sigma2 += fs * delta[R - 1];
    settau(P, est.taupi, delta.data(), fp);
    maskedcopy(P, est.taupi.data(), settings.esttaupi);
    packlower(P, est.taupi.data(), settings.contaupi);
    settau(Q, est.taubeta, delta.data() + bp, fb);
    maskedcopy(Q, est.taubeta.data(), settings.esttaubeta);
    packlower(Q, est.taubeta.data(), settings.contaubeta);
    std::vector<double> ip(static_cast<size_t>(P) * P), ib(static_cast<size_t>(Q) * Q);
    double ld;
    const bool invp = invsym(P, est.taupi.data(), ip.data(), &ld);
    const bool invb = invsym(Q, est.taubeta.data(), ib.data(), &ld);
    if (invp && invb && !badcovmat(P, est.taupi.data(), nullptr, P) &&
        !badcovmat(Q, est.taubeta.data(), nullptr, Q) && est.sigma2 > 0.0) {
      if (halvings) *halvings = t;
      return 1;
    }
    if (!invp) fp *= 0.5;
    if (!invb) fb *= 0.5;
    if (est.sigma2 <= 0.0) fs *= 0.5;
    if (invp && invb && est.sigma2 > 0.0) {
      // Only the covariance check failed: a smaller step of the whole.
      fp *= 0.5;
      fb *= 0.5;
      fs *= 0.5;
    }
  }
  est.taupi = tp0;
  est.taubeta = tb0;
  est.sigma2 = s20;
  return 0;
}

bool stepsmall(const std::vector<double>& d) {
  const int P = terms.P, Q = terms.Q, bp = npack(P);
  auto check = [&](int n, const std::vector<double>& tau, const double* dd) {
    for (int i = 0, a = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j, ++a)
        if (!(std::fabs(dd[a]) <= kConfirmTol * std::sqrt(std::fabs(tau[i + i * n] * tau[j + j * n])))) return false;
    return true;
  };
  if (!check(P, est.taupi, d.data()) || !check(Q, est.taubeta, d.data() + bp)) return false;
  return settings.fixsigma2 != 0.0 || std::fabs(d.back()) <= kConfirmTol * std::fabs(est.sigma2);
}

// No element of tau(pi) or tau(beta) is fixed, tied to another or kept at 0 off the diagonal.
bool freetaus() {
  auto fixed = [](const std::vector<double>& est) {
    return std::any_of(est.begin(), est.end(), [](double x) { return x != missingval; });
  };
  auto tied = [](const std::vector<int>& con) { return std::any_of(con.begin(), con.end(), [](int v) { return v > 0; }); };
  return !settings.diagtaupi && !settings.diagtaubeta && !fixed(settings.esttaupi) && !fixed(settings.esttaubeta) &&
         !tied(settings.contaupi) && !tied(settings.contaubeta);
}

// A linear fit: neither penalized quasi-likelihood nor categories.
bool linearfit() { return !runflags.pqlrun && !runflags.catrun; }

// One step in the Cholesky factors of tau(pi) and tau(beta) (and in sigma2) from the current
// estimates, with r the unit pass there (score and expected information), halved while it lowers
// the likelihood. What came of it, with the promised rise in *gain and, when it moved, the rise
// it gave in *rise and the change in the elements of the taus and sigma2 in d (h the halvings).
enum class FactorMove {
  moved,      // the estimates moved up
  atmaximum,  // the losses of the halved steps fell as the square of the step: no ascent left
  blocked,    // no halved step rose (the estimates are as they were); *admissible: some kept the taus acceptable
  failed      // no step could be made
};

FactorMove factormove(const UnitPassResult& r, double* gain, double* rise, std::vector<double>& d, int* h,
                      bool* admissible, bool guarded) {
  const int P = terms.P, Q = terms.Q, bp = npack(P);
  const int R = bp + npack(Q) + 1;
  const int m = settings.fixsigma2 == 0.0 ? R : R - 1;
  const std::vector<veq::em::CovBlock> blocks = {{P, 0}, {Q, bp}};
  std::vector<double> theta(m), score(m), info(static_cast<size_t>(m) * m), lambda, step, next;
  for (int i = 0, a = 0; i < P; ++i)
    for (int j = 0; j <= i; ++j, ++a) theta[a] = est.taupi[i + j * P];
  for (int i = 0, a = bp; i < Q; ++i)
    for (int j = 0; j <= i; ++j, ++a) theta[a] = est.taubeta[i + j * Q];
  if (m == R) theta[R - 1] = est.sigma2;
  for (int a = 0; a < m; ++a) {
    score[a] = r.score[a];
    for (int b = 0; b < m; ++b) info[a + static_cast<size_t>(b) * m] = r.info[a + static_cast<size_t>(b) * R];
  }
  *gain = 0.0;
  if (!veq::em::tofactors(blocks, theta, lambda) || !veq::em::factorstep(blocks, lambda, score, info, step, gain))
    return FactorMove::failed;
  const std::vector<double> tp0 = est.taupi, tb0 = est.taubeta, g0 = est.gammas, c0 = est.gamcov;
  const double s20 = est.sigma2;
  const auto restore = [&]() {
    est.taupi = tp0;
    est.taubeta = tb0;
    est.sigma2 = s20;
    est.gammas = g0;
    est.gamcov = c0;
  };
  double lastdrop = 0.0;
  *admissible = false;
  // guarded (a linear fit): a variance that a step would take below kVarianceFloor standard
  // errors (at the current estimates) stays there: smaller ones change the likelihood by nothing
  // that counts, and the unit pass loses the digits of its score to the inverse of such a tau.
  std::vector<int> diag;
  for (int i = 0; guarded && i < P; ++i) diag.push_back(i * (i + 3) / 2);
  for (int i = 0; guarded && i < Q; ++i) diag.push_back(bp + i * (i + 3) / 2);
  std::vector<double> floor;
  for (int a : diag) {
    const double x = info[a + static_cast<size_t>(a) * m];
    floor.push_back(x > 0.0 ? kVarianceFloor / std::sqrt(x) : 0.0);
  }
  // And the search starts at the step's reach.
  const double reach = guarded ? veq::em::factorreach(blocks, lambda, step) : 1.0;
  for (*h = 0; *h <= 10; ++*h) {
    veq::em::fromfactors(blocks, lambda, step, reach * std::ldexp(1.0, -*h), next,
                         guarded ? kGuardedFactorFloor : veq::em::kFactorFloor);
    // (A larger diagonal keeps the matrix positive definite.)
    for (size_t k = 0; k < diag.size(); ++k) next[diag[k]] = std::max(next[diag[k]], floor[k]);
    for (int i = 0, a = 0; i < P; ++i)
      for (int j = 0; j <= i; ++j, ++a) est.taupi[i + j * P] = est.taupi[j + i * P] = next[a];
    for (int i = 0, a = bp; i < Q; ++i)
      for (int j = 0; j <= i; ++j, ++a) est.taubeta[i + j * Q] = est.taubeta[j + i * Q] = next[a];
    if (m == R) est.sigma2 = next[R - 1];
    UnitPassResult r2;
    r2.ok = 0;
    if (est.sigma2 > 0.0 && acceptable(P, est.taupi) && acceptable(Q, est.taubeta)) {
      *admissible = true;
      r2 = unitpass(0);
    }
    if (r2.ok == 1 && r2.loglik >= r.loglik) {
      *rise = r2.loglik - r.loglik;
      fisherinfo(r2);
      d.assign(R, 0.0);
      for (int a = 0; a < m; ++a) d[a] = next[a] - theta[a];
      return FactorMove::moved;
    }
    if (r2.ok == 1) {
      const double drop = r.loglik - r2.loglik;
      if (*h == 10 && lastdrop > 3.0 * drop) {
        restore();
        return FactorMove::atmaximum;
      }
      lastdrop = drop;
    }
  }
  restore();
  return FactorMove::blocked;
}

// In place of a Fisher-scoring step from the estimates tp0, tb0, s20 (with their gammas g0 and
// covariance c0): a step in the factors, halved while it lowers the likelihood. True when the
// estimates moved up; false with the estimates as they were.
bool factorascent(const std::vector<double>& tp0, const std::vector<double>& tb0, double s20, const std::vector<double>& g0,
                  const std::vector<double>& c0) {
  est.taupi = tp0;
  est.taubeta = tb0;
  est.sigma2 = s20;
  est.gammas = g0;
  est.gamcov = c0;
  const UnitPassResult r = unitpass(2);
  const int R = npack(terms.P) + npack(terms.Q) + 1;
  bool moved = false;
  if (r.ok == 1 && r.score.size() == static_cast<size_t>(R) && r.info.size() == static_cast<size_t>(R) * R) {
    double gain = 0.0, rise = 0.0;
    std::vector<double> d;
    int h = 0;
    bool admissible = false;
    moved = factormove(r, &gain, &rise, d, &h, &admissible, true) == FactorMove::moved;
  }
  if (!moved) {
    est.taupi = tp0;
    est.taubeta = tb0;
    est.sigma2 = s20;
    est.gammas = g0;
    est.gamcov = c0;
  }
  return moved;
}

// Steps in the factors (factormove) from the current estimates until they settle: they reach a
// maximum where a tau is singular too. True when the estimates settled, when a step promises less
// than kGainTol, when no direction of ascent is left, or when no halved step keeps the taus
// acceptable.
bool factorconfirm() {
  const int P = terms.P, Q = terms.Q, bp = npack(P);
  const int R = bp + npack(Q) + 1;
  double lastrise = 0.0;
  for (int t = 0; t < kConfirmMax; ++t) {
    checkinterrupt();
    UnitPassResult r = unitpass(2);
    if (!r.ok) return false;
    if (r.score.size() != static_cast<size_t>(R) || r.info.size() != static_cast<size_t>(R) * R ||
        est.taupi.size() != static_cast<size_t>(P) * P || est.taubeta.size() != static_cast<size_t>(Q) * Q)
      return true;
    double gain = 0.0, rise = 0.0;
    std::vector<double> d;
    int h = 0;
    bool admissible = false;
    const FactorMove mv = factormove(r, &gain, &rise, d, &h, &admissible, linearfit());
    switch (mv) {
      case FactorMove::failed:
        return false;
      case FactorMove::atmaximum:
        return true;
      case FactorMove::blocked:
        // No step, however short, keeps the taus acceptable covariance matrices: the estimates
        // lie on the edge of what a fit can hold, next to a maximum on the boundary.
        return gain <= kGainTol || !admissible;
      case FactorMove::moved:
        break;
    }
    // Settled, or nothing left to gain (as where a tau shrinks towards 0 by a factor every step).
    // Where the likelihood is flat to second order in a factor going to 0, the steps fall short
    // by a constant fraction: in a linear fit, what the last two rises, going on at their rate,
    // still leave must be small too.
    const double rate = lastrise > 0.0 ? rise / lastrise : (rise > 0.0 ? 1.0 : 0.0);
    const bool nothingleft = !linearfit() || (rate < 1.0 && rise * rate / (1.0 - rate) <= kGainTol);
    lastrise = rise;
    if ((h == 0 && stepsmall(d)) || (gain <= kGainTol && rise <= kGainTol && nothingleft)) return true;
  }
  return false;
}

// Fisher-scoring steps (expected information) from the current estimates until they settle. A
// step that leaves the covariance matrices, or lowers the likelihood, hands over to the steps of
// the factors when no tau is constrained. True unless those could not show the maximum reached.
bool confirmmaximum() {
  if (pass.macrostop) return true;
  const bool factors = freetaus();
  for (int t = 0; t < kConfirmMax; ++t) {
    checkinterrupt();
    UnitPassResult r = unitpass(2);
    if (!r.ok) return true;
    std::vector<double> inv;
    if (!invertinfo(r.info, inv)) return factors ? factorconfirm() : true;
    const int R = static_cast<int>(r.score.size());
    std::vector<double> d(R, 0.0);
    for (int a = 0; a < R; ++a)
      for (int b = 0; b < R; ++b) d[a] += inv[a + static_cast<size_t>(b) * R] * r.score[b];
    const std::vector<double> tp0 = est.taupi, tb0 = est.taubeta, g0 = est.gammas, c0 = est.gamcov;
    const double s20 = est.sigma2;
    fisherinfo(r);
    const bool small = stepsmall(d);
    int halved = 0;
    if (!applystep(d, tp0, tb0, s20, 30, &halved)) return factors ? factorconfirm() : true;
    if (halved > 0 && factors) {
      est.taupi = tp0;
      est.taubeta = tb0;
      est.sigma2 = s20;
      return factorconfirm();
    }
    UnitPassResult r2 = unitpass(0);
    if (!r2.ok || r2.loglik < r.loglik - 1e-10 * std::fabs(r.loglik)) {
      est.taupi = tp0;
      est.taubeta = tb0;
      est.sigma2 = s20;
      est.gammas = g0;
      est.gamcov = c0;
      return factors ? factorconfirm() : true;
    }
    fisherinfo(r2);
    if (small) return true;
  }
  return true;
}

void tauinvertible(int n, const std::vector<double>& tau, const char* name, int level) {
  std::vector<double> inv(static_cast<size_t>(n) * n);
  std::vector<double> work(std::max(3, n * (n + 1) / 2));
  if (syminvdet(n, tau.data(), inv.data(), work.data(), n, n) != 0) fatalexit(kExitNotInvertible, name);
  if (badcovmat(n, tau.data(), nullptr, n)) {
    if (badcorr(n, tau.data(), n) && outfile) fitobserver().printtaucorr(level, n, tau.data());
    fatalexit(kExitCovComp);
  }
}

}  // namespace

// The state of the homogeneous phase at iteration n from which its results are listed: GLS
// gammas at the final variance components, the information there, the reliabilities and the
// chi-square sums of the variance-component tests.
PhaseResults finalstate(int n, int itlimit) {
  const int P = terms.P, Q = terms.Q, F = terms.F;
  const long K = static_cast<long>(l3store.J.size()), J = static_cast<long>(l2store.n.size());
  // The estimates at which everything below is reported: GLS gammas at the final variance
  // components, the posterior means and the information there.
  UnitPassResult r1 = unitpass(0);
  if (!r1.ok) fatalexit(kExitCovComp);
  if (!fisherinfo(r1)) {
    if (outfile) std::fputs("V11(GLS) is not positive-definite", outfile);
    fatalexit(kExitFixedSingular);
  }
  int infotype = settings.fishertype == 0 ? 0 : (settings.fishertype == 2 ? 2 : 1);
  // The outer-product information has no weighted form: no standard errors of the variances.
  if (infotype == 1 && weightedrun()) infotype = 0;
  UnitPassResult r = unitpass(infotype);
  if (!r.ok) fatalexit(kExitCovComp);
  est.loglik = r.loglik;
  est.hasinfo = infotype != 0 && invertinfo(r.info, est.infoinv);
  if (!est.hasinfo) est.infoinv.clear();
  const int R = npack(P) + npack(Q) + 1;
  PhaseResults res;
  res.phase = 2;
  res.n = n;
  res.itlimit = itlimit;
  std::vector<double>& sepi = res.sepi;
  std::vector<double>& seb = res.seb;
  sepi.assign(static_cast<size_t>(P) * P, 0.0);
  seb.assign(static_cast<size_t>(Q) * Q, 0.0);
  if (est.hasinfo) {
    auto se = [&](int a) {
      const double v = est.infoinv[a + static_cast<size_t>(a) * R];
      return v > 0.0 ? std::sqrt(v) : missingval;
    };
    for (int i = 0, a = 0; i < P; ++i)
      for (int j = 0; j <= i; ++j, ++a) sepi[i + j * P] = sepi[j + i * P] = se(a);
    for (int i = 0, a = npack(P); i < Q; ++i)
      for (int j = 0; j <= i; ++j, ++a) seb[i + j * Q] = seb[j + i * Q] = se(a);
    res.ses2 = std::sqrt(std::fabs(est.infoinv[(R - 1) + static_cast<size_t>(R - 1) * R]));
  }
  // Reliabilities.
  est.reliab1.assign(P, 0.0);
  est.relunits2 = 0;
  for (long j = 0; j < J; ++j) {
    const double* Ci = l2store.cinv(j);
    if (Ci[0] == missingval) continue;
    ++est.relunits2;
    for (int i = 0; i < P; ++i) {
      const double t = est.taupi[i + i * P];
      est.reliab1[i] += t / (est.sigma2 * Ci[i + i * P] + t);
    }
  }
  for (double& v : est.reliab1) v /= std::max(1, est.relunits2);
  // B_k = S_k - sum_j CA' M_j^-1 CA, its inverse and the level-3 right side.
  std::vector<double> Bi(static_cast<size_t>(K) * Q * Q, 0.0), rho(static_cast<size_t>(K) * Q, 0.0);
  std::vector<char> bok(K, 0);
  {
    std::vector<double> B(static_cast<size_t>(Q) * Q), Tpi(static_cast<size_t>(P) * P), M(static_cast<size_t>(P) * P),
        H(static_cast<size_t>(P) * P), HCA(static_cast<size_t>(P) * Q), Hb(P), tmpQ(Q), HCAW(static_cast<size_t>(P) * F),
        SWh(static_cast<size_t>(Q) * F), sh(Q);
    double ld = 0.0;
    invsym(P, est.taupi.data(), Tpi.data(), &ld);
    for (long k = 0; k < K; ++k) {
      const double* Sk = l3store.S.data() + static_cast<size_t>(k) * Q * Q;
      std::copy(Sk, Sk + Q * Q, B.begin());
      std::copy(l3store.SW.begin() + static_cast<long>(k) * Q * F, l3store.SW.begin() + static_cast<long>(k + 1) * Q * F,
                SWh.begin());
      std::copy(l3store.s.begin() + static_cast<long>(k) * Q, l3store.s.begin() + static_cast<long>(k + 1) * Q, sh.begin());
      for (int j = l3store.first[k]; j < l3store.first[k] + l3store.J[k]; ++j) {
        for (int i = 0; i < P * P; ++i) M[i] = l2store.c(j)[i] + est.sigma2 * Tpi[i];
        if (!invsym(P, M.data(), H.data(), &ld)) continue;
        matmulc(P, P, Q, H.data(), l2store.ca(j), HCA.data());
        matmulsubatbsum(Q, P, Q, l2store.ca(j), HCA.data(), B.data());
        matmulc(P, P, F, H.data(), l2store.caw(j), HCAW.data());
        matmulsubatbsum(Q, P, F, l2store.ca(j), HCAW.data(), SWh.data());
        mv(P, P, H.data(), l2store.bv(j), Hb.data());
        mtv(Q, P, l2store.ca(j), Hb.data(), tmpQ.data());
        for (int q = 0; q < Q; ++q) sh[q] -= tmpQ[q];
      }
      double* bi = Bi.data() + static_cast<size_t>(k) * Q * Q;
      if (invsym(Q, B.data(), bi, &ld) && !badcovmat(Q, B.data(), nullptr, Q)) {
        bok[k] = 1;
        double* rk = rho.data() + static_cast<size_t>(k) * Q;
        mv(Q, F, SWh.data(), est.gammas.data(), tmpQ.data());
        for (int q = 0; q < Q; ++q) rk[q] = sh[q] - tmpQ[q];
      } else {
        rho[static_cast<size_t>(k) * Q] = missingval;
      }
    }
  }
  est.reliab2.assign(Q, 0.0);
  est.relunits3 = 0;
  for (long k = 0; k < K; ++k) {
    if (!bok[k]) continue;
    ++est.relunits3;
    const double* bi = Bi.data() + static_cast<size_t>(k) * Q * Q;
    for (int i = 0; i < Q; ++i) {
      const double t = est.taubeta[i + i * Q];
      est.reliab2[i] += t / (est.sigma2 * bi[i + i * Q] + t);
    }
  }
  for (double& v : est.reliab2) v /= std::max(1, est.relunits3);
  // Chi-square sums of the variance-component tests.
  est.chisq1.assign(P, 0.0);
  est.chisq2.assign(Q, 0.0);
  est.chiunits2 = est.chiunits3 = 0;
  {
    std::vector<double> uk(Q), x(P), d(P), cau(P);
    for (long k = 0; k < K; ++k) {
      if (!bok[k]) continue;
      ++est.chiunits3;
      const double* bi = Bi.data() + static_cast<size_t>(k) * Q * Q;
      mv(Q, Q, bi, rho.data() + static_cast<size_t>(k) * Q, uk.data());
      for (int i = 0; i < Q; ++i) est.chisq2[i] += uk[i] * uk[i] / (est.sigma2 * bi[i + i * Q]);
      for (int j = l3store.first[k]; j < l3store.first[k] + l3store.J[k]; ++j) {
        const double* Ci = l2store.cinv(j);
        if (Ci[0] == missingval) continue;
        ++est.chiunits2;
        mv(P, F, l2store.caw(j), est.gammas.data(), x.data());
        mv(P, Q, l2store.ca(j), uk.data(), cau.data());
        for (int p = 0; p < P; ++p) x[p] = l2store.bv(j)[p] - x[p] - cau[p];
        mv(P, P, Ci, x.data(), d.data());
        for (int i = 0; i < P; ++i) est.chisq1[i] += d[i] * d[i] / (est.sigma2 * Ci[i + i * P]);
      }
    }
  }
  est.robcov.clear();
  if (weightedrun()) weightedpass(est.sigma2);
  if (!settings.startvalsname.empty()) writestartvals(est.sigma2);
  return res;
}

// The state of the heterogeneous phase: tau(pi) becomes the J_k-weighted average of the TauPi_k
// before anything is computed or listed from it, hettau.dat holds the TauPi_k.
PhaseResults hetstate(int n, int itlimit) {
  const int P = terms.P;
  const long K = static_cast<long>(l3store.J.size()), J = static_cast<long>(l2store.n.size());
  PhaseResults res;
  res.phase = 1;
  res.n = n;
  res.itlimit = itlimit;
  std::vector<double>& avg = res.avg;
  std::vector<double>& wavg = res.wavg;
  avg.assign(static_cast<size_t>(P) * P, 0.0);
  wavg.assign(static_cast<size_t>(P) * P, 0.0);
  for (long k = 0; k < K; ++k)
    for (int i = 0; i < P * P; ++i) {
      const double t = est.taupik[static_cast<size_t>(k) * P * P + i];
      avg[i] += t / static_cast<double>(K);
      wavg[i] += l3store.J[k] * t / static_cast<double>(J);
    }
  est.taupi = wavg;
  UnitPassResult r = unitpass(0);
  if (r.ok == -1) fatalexit(kExitNotInvertible, "tau(pi)");
  if (!r.ok) fatalexit(kExitCovComp);
  fisherinfo(r);
  {
    FILE* h = openoutput("hettau.dat", "w");
    std::vector<double> packed(npack(P));
    for (long k = 0; k < K; ++k) {
      if (mdm.numericids) std::fprintf(h, "%12.0lf", l3store.idnum[k]);
      else std::fprintf(h, "%12.12s", l3store.idtext[k].c_str());
      const double* t = est.taupik.data() + static_cast<size_t>(k) * P * P;
      for (int i = 0, a = 0; i < P; ++i)
        for (int j = 0; j <= i; ++j, ++a) packed[a] = t[i + j * P];
      writevalues(h, 0, 0, npack(P), 60, packed.data(), "%15.7lf");
    }
    closeoutput(h);
  }
  return res;
}

namespace {

// Answer 0 of the Ctrl-C dialogue: the iterations stop and the estimates are reported.
void kbstopped() {
  pass.itstop = 1;
  pass.macrostop = 1;
  settings.laplaceit = 0;
  settings.agqit = 0;
}

}  // namespace

void hetratiocheck() {
  if (settings.hetit <= 0) return;
  FILE* o = outfile;
  const long Q = terms.Q;
  if ((Q + 1) * static_cast<long>(l3store.J.size()) * Q / 2 >= est.usable2 - est.usable3) {
    if (o) {
      std::fputs("***Unable to perform heterogeneous iterations.", o);
      nl();
      std::fputs("The level-2/level-3 ratio is too small for the number of random effects", o);
      nl();
    }
    settings.hetit = 0;
    veq::listedexit(
        "***Unable to perform heterogeneous iterations.\nThe level-2/level-3 ratio is too small for the number of random "
        "effects");
  }
}

void beginiterations() {
  if (outfile) std::fflush(outfile);
  if (!listingisconsole()) {
    std::printf("Starting values computed.  Iterations begun.\n");
    std::printf("Should you wish to terminate the iterations prior to convergence, enter cntl-c\n");
  }
  veq::onkbstop = kbstopped;
  veq::stopasked = 0;
  veq::installiterbreak();
}

namespace {

// The EM iterations of one pass: the estimates live in est and pass, the work of the iterations
// here. The heterogeneous phase iterates with one TauPi_k per level-3 unit, starting at TauPi.
class PassEm {
 public:
  PassEm();
  veq::em::Program program();
  // Runs the phases of the pass; why the last one ended.
  veq::em::Stop run();

 private:
  // The iteration up to its log-likelihood: a Fisher-scoring or extrapolation step every ACCEL-th
  // iteration, else the E-step and the EM update of the taus; false when a step that lowered
  // the likelihood or could not be taken was undone and the iteration has to start again.
  bool attempt(int n);
  double iterate(veq::em::Loop& loop);
  // Convergence on the percentage change of the log-likelihood.
  void converge(veq::em::Loop& loop);
  void askstop(veq::em::Loop& loop);
  // The iteration limit of a linear run: continue up to 10000 iterations or stop.
  void atlimit(veq::em::Loop& loop);
  // sigma2; a likelihood-change stop is confirmed by Fisher-scoring steps.
  void update(veq::em::Loop& loop);
  void results(veq::em::Loop& loop);

  const int P = terms.P, Q = terms.Q;
  const int R = npack(P) + npack(Q) + 1;
  const bool s2est = settings.fixsigma2 == 0.0;
  const int accel = settings.accel > 0 ? settings.accel : 5;
  int itlimit = settings.numit;
  const long K = static_cast<long>(l3store.J.size());
  const int firstphase = settings.hetit > 0 && (!runflags.pqlrun || pql.firstpass) ? 1 : 2;
  // The population-average pass keeps the unit-specific taus and tries no faster step.
  const bool fixedtaus = runflags.pqlrun && pql.popavg;
  int phase = 2;
  std::vector<double> pi1, pi0, b1, b0;
  double s21 = 0.0, s22 = 0.0;
  double L = missingval, Lold = missingval;
  // The iteration in progress.
  bool repeat = false, fisherdone = false, checkafter = false, fired = false;
  std::vector<double> tpS, tbS, gS, cS;
  double s2S = 0.0, Lnew = 0.0;
  UnitPassResult r;
};

PassEm::PassEm() {
  if (!s2est) est.sigma2 = settings.fixsigma2;
  if (firstphase == 1) {
    est.taupik.clear();
    for (long k = 0; k < K; ++k) est.taupik.insert(est.taupik.end(), est.taupi.begin(), est.taupi.end());
  }
  pi1 = est.taupi;
  pi0 = est.taupi;
  b1 = est.taubeta;
  b0 = est.taubeta;
  s21 = est.sigma2;
  s22 = est.sigma2;
  pass.itstop = 0;
  pass.unconfirmed = 0;
  pass.macrostop = 0;
}

veq::em::Program PassEm::program() {
  veq::em::Program p;
  p.iterate = [this](veq::em::Loop& l) { return iterate(l); };
  p.converge = [this](veq::em::Loop& l) { converge(l); };
  p.askstop = [this](veq::em::Loop& l) { askstop(l); };
  p.atlimit = [this](veq::em::Loop& l) { atlimit(l); };
  p.update = [this](veq::em::Loop& l) { update(l); };
  p.results = [this](veq::em::Loop& l) { results(l); };
  p.macro = runflags.pqlrun != 0;
  p.macroiter = pass.macroiter;
  p.debug = settings.debug != 0;
  p.fulloutput = settings.fulloutput != 0;
  p.limitstops = true;
  return p;
}

bool PassEm::attempt(int n) {
  fisherdone = false;
  checkafter = false;
  if (n % accel == 0 && !repeat && phase == 2 && !fixedtaus) {
    tpS = est.taupi;
    tbS = est.taubeta;
    gS = est.gammas;
    cS = est.gamcov;
    s2S = est.sigma2;
    if (settings.fishertype != 0 && pass.failcount < 4) {
      // The outer-product scoring refuses a weighted run: a failed Fisher step.
      const bool refused = settings.fishertype != 2 && weightedrun();
      if (!refused) r = unitpass(settings.fishertype == 2 ? 2 : 1);
      std::vector<double> inv;
      const bool ok = !refused && r.ok && invertinfo(r.info, inv);
      if (ok) fisherinfo(r);
      if (!ok) {
        pass.failcount += 1;
      } else {
        std::vector<double> d(R, 0.0);
        for (int a = 0; a < R; ++a)
          for (int b = 0; b < R; ++b) d[a] += inv[a + static_cast<size_t>(b) * R] * r.score[b];
        int halved = 0;
        bool applied = applystep(d, tpS, tbS, s2S, 6, &halved);
        // In a linear fit, a step that leaves the covariance matrices (a maximum on the boundary
        // is near) is taken in the Cholesky factors of the taus instead, which reach it.
        if ((!applied || halved > 0) && linearfit() && freetaus()) {
          if (factorascent(tpS, tbS, s2S, gS, cS)) {
            fisherdone = true;
            Lold = L;
            L = Lnew = r.loglik;
            return true;
          }
          applied = applystep(d, tpS, tbS, s2S, 6);
        }
        if (applied) {
          fisherdone = true;
          Lold = L;
          Lnew = r.loglik;
          if (Lold != missingval && Lold > Lnew) {
            est.taupi = tpS;
            est.taubeta = tbS;
            est.sigma2 = s2S;
            est.gammas = gS;
            est.gamcov = cS;
            pass.failcount += 1;
            return false;
          }
          L = Lnew;
        } else {
          pass.failcount += 1;
          est.gammas = gS;
          est.gamcov = cS;
          return false;
        }
      }
    } else {
      double ratio = 0.0;
      if (s2est && s21 != s22) ratio = (est.sigma2 - s21) / (s21 - s22);
      if (accelstep(&ratio, P, est.taupi.data(), pi1.data(), pi0.data(), Q, est.taubeta.data(), b1.data(),
                    b0.data())) {
        if (s2est) est.sigma2 = s21 + (est.sigma2 - s21) / (1.0 - ratio);
        maskedcopy(P, est.taupi.data(), settings.esttaupi);
        packlower(P, est.taupi.data(), settings.contaupi);
        maskedcopy(Q, est.taubeta.data(), settings.esttaubeta);
        packlower(Q, est.taubeta.data(), settings.contaubeta);
        if (!acceptable(P, est.taupi) || !acceptable(Q, est.taubeta) || est.sigma2 <= 0.0) {
          est.taupi = tpS;
          est.taubeta = tbS;
          est.sigma2 = s2S;
        } else {
          checkafter = true;
        }
      }
    }
  } else {
    pi0 = pi1;
    pi1 = est.taupi;
    b0 = b1;
    b1 = est.taubeta;
  }
  if (!fisherdone) {
    // E-step at the current estimates.
    tauinvertible(Q, est.taubeta, "tau(beta)", 2);
    if (est.sigma2 < 0.0) fatalexit(kExitCovComp);
    tauinvertible(P, est.taupi, "tau(pi)", 1);
    r = unitpass(0);
    if (r.ok == -1) fatalexit(kExitNotInvertible, "tau(pi)");
    if (!r.ok) fatalexit(kExitCovComp);
    if (!fisherinfo(r)) {
      if (outfile) std::fputs("V11(GLS) is not positive-definite", outfile);
      fatalexit(kExitFixedSingular);
    }
    const double J = static_cast<double>(l2store.n.size()), Kd = static_cast<double>(K);
    // The population-average pass keeps its taus.
    if (!fixedtaus) {
      if (phase == 1) {
        for (long k = 0; k < K; ++k) {
          double* tk = est.taupik.data() + static_cast<size_t>(k) * P * P;
          for (int i = 0; i < P * P; ++i) tk[i] = r.Spik[static_cast<size_t>(k) * P * P + i] / l3store.J[k];
          maskedcopy(P, tk, settings.esttaupi);
          packlower(P, tk, settings.contaupi);
        }
      } else {
        for (int i = 0; i < P * P; ++i) est.taupi[i] = (est.sigma2 * r.Spi[i] + r.Srr[i]) / J;
        maskedcopy(P, est.taupi.data(), settings.esttaupi);
        packlower(P, est.taupi.data(), settings.contaupi);
        if (settings.diagtaupi)
          for (int i = 0; i < P; ++i)
            for (int j = 0; j < P; ++j)
              if (i != j) est.taupi[i + j * P] = 0.0;
      }
    }
    if (!fixedtaus)
      for (int i = 0; i < Q * Q; ++i) est.taubeta[i] = (est.sigma2 * r.SD[i] + r.Suu[i]) / Kd;
    maskedcopy(Q, est.taubeta.data(), settings.esttaubeta);
    packlower(Q, est.taubeta.data(), settings.contaubeta);
    if (settings.diagtaubeta)
      for (int i = 0; i < Q; ++i)
        for (int j = 0; j < Q; ++j)
          if (i != j) est.taubeta[i + j * Q] = 0.0;
    Lold = L;
    L = r.loglik;
    if (checkafter && Lold != missingval && Lold > L) {
      est.taupi = tpS;
      est.taubeta = tbS;
      est.sigma2 = s2S;
      est.gammas = gS;
      est.gamcov = cS;
      L = Lold;
      pass.failcount += 1;
      return false;
    }
  }
  return true;
}

double PassEm::iterate(veq::em::Loop& loop) {
  repeat = false;
  fired = false;
  r = UnitPassResult{};
  while (!attempt(loop.t)) repeat = true;
  return L;
}

void PassEm::converge(veq::em::Loop& loop) {
  if (Lold == missingval) return;
  const double pct = veq::em::pctchange(L, Lold);
  if (L < Lold) pass.failcount = 100000;
  if (veq::em::settled(pct, settings.stopmicro) && loop.t != itlimit) {
    pass.itstop = 1;
    fired = true;
    loop.why = veq::em::Stop::converged;
  }
}

void PassEm::askstop(veq::em::Loop& loop) {
  try {
    veq::askstopiter();
  } catch (const FatalExit& e) {
    // Ending now leaves an imputation series without this run's record: a failed run there.
    if (e.code == kExitOk && cmdopts.mirun) fatalexit(kExitMessage);
    throw;
  }
  if (pass.macrostop) loop.why = veq::em::Stop::keyboard;
  veq::installiterbreak();
}

void PassEm::atlimit(veq::em::Loop& loop) {
  if (phase == 2 && !pass.itstop && !pass.macrostop && loop.t == settings.numit && !runflags.pqlrun &&
      veq::em::wantmore(settings.itpolicy)) {
    pass.itstop = 0;
    itlimit = veq::em::raiselimit();
  }
}

void PassEm::update(veq::em::Loop& loop) {
  s22 = s21;
  s21 = est.sigma2;
  if (s2est && !fisherdone) est.sigma2 = (r.trace + r.resid) / static_cast<double>(nrecords);
  if (fired && phase == 2 && !fixedtaus) pass.unconfirmed = !confirmmaximum();
  est.iterations = loop.t;
}

void PassEm::results(veq::em::Loop& loop) {
  const PhaseResults res = phase == 1 ? hetstate(loop.t, itlimit) : finalstate(loop.t, itlimit);
  fitobserver().phaseresults(res);
}

veq::em::Stop PassEm::run() {
  veq::em::Program prog = program();
  veq::em::Loop loop(pass.itstop, itlimit);
  veq::em::Stop why = veq::em::Stop::limit;
  for (phase = firstphase; phase <= 2; ++phase) {
    pass.phase = phase;
    itlimit = phase == 1 ? settings.hetit : settings.numit;
    if (phase == 2 && firstphase == 1) {
      Lold = L;
      pass.itstop = 0;
      if (settings.numit == 0) break;
    }
    why = veq::em::iterate(prog, loop);
  }
  return why;
}

}  // namespace

veq::em::Stop emiterations() {
  PassEm em;
  return em.run();
}

// The first stage of a pass: data pass, least squares and starting values, the heterogeneous
// check, the iterations.
void fitpass() {
  FILE* o = outfile;
  datapass();
  leastsquares();
  if (runflags.pqlrun) {
    if (pql.firstpass) {
      if (o) {
        std::fflush(o);
        pass.listingmark = std::ftell(o);
      }
      // The linear pass runs with sigma2 = v(m) of the grand mean m of the outcome.
      pql.fixsigma2 = settings.fixsigma2;
      const double m = pql.nsum > 0.0 ? pql.ysum / pql.nsum : 0.0;
      const veq::OutcomeFamily fam = outcomefamily();
      if (fam.logit() && !(m > 0.0 && m < 1.0)) {
        if (o) std::fputs("\nThe outcome variable must take on values between 0 and 1.\n", o);
        veq::listedexit("The outcome variable must take on values between 0 and 1.");
      }
      settings.fixsigma2 = fam.variance(m);
    }
    pqlstartgammas();
  }
  startingvaluesblock();
  if (runflags.pqlrun) pqlstarttaus();
  hetratiocheck();
  beginiterations();
  emiterations();
}

// A model needs a random coefficient at both levels: the listing says which level has none.
void needrandomterms() {
  FILE* o = outfile;
  if (terms.Q == 0 || terms.P == 0) {
    if (o) {
      if (terms.Q == 0) {
        std::fputs("Nothing left at beta level.", o);
        nl();
        if (terms.P != 0) {
          std::fputs("Some variables must be specified as random.", o);
          nl();
        }
      }
      if (terms.P == 0) {
        std::fputs("Nothing left at pi level.", o);
        nl();
        std::fputs("Some variables must be specified as random.", o);
        nl();
      }
    }
    listedexit(std::string(terms.Q == 0 ? "Nothing left at beta level." : "Nothing left at pi level.") +
               "\nSome variables must be specified as random.");
  }
}

void beginfit() {
  if (runflags.catrun || outcomefamily().categorical())
    fatalexit(kExitMessage, "Non-linear models are not available in this version of VEQ3.");
  if ((settings.macroit != 0 || !outcomefamily().linear()) && !runflags.pqlrun)
    fatalexit(kExitMessage, "Non-linear models are not available in this version of VEQ3.");
  // A PQL pass after the first weighs each record by its working weight alone, so the known
  // variances would shape only the starting values.
  if (settings.precvar && runflags.pqlrun)
    fatalexit(kExitMessage, std::string(veq::cmdword(veq::ProgramId::veq3, veq::CmdKey::varianceknown)) +
                                " with a non-linear outcome is not available in this version of VEQ3.");
  // Laplace-6 and the quadrature integrate the unweighted likelihood: a weighted run would report
  // unweighted estimates under weighted headings.
  if (runflags.pqlrun && (settings.l1weight || settings.l2weight || settings.l3weight) &&
      (settings.uselaplace || settings.agqpoints))
    fatalexit(kExitMessage, veq::strfmt("Sampling weights with %s or %s are not available in this version of VEQ3.",
                                        veq::cmdword(veq::ProgramId::veq3, veq::CmdKey::laplace),
                                        veq::cmdword(veq::ProgramId::veq3, veq::CmdKey::agq)));
  deriveterms();
  pass = PassControl{};
  resetpql();
  pql.firstpass = runflags.pqlrun;
  setreportflags();
  needrandomterms();
  if (terms.F == 0) fatalexit(kExitNoFixed);
}

}  // namespace veq3
