/*
 * Computes and applies Newton steps in the Cholesky factors of the two tau matrices and in gamma,
 * for use near a singular tau. AgqFactorSystem::compute reads the level-3 units in order and sums
 * their scores and information, each integrated over level-2 rules nested in a level-3 rule. The
 * system it solves stays in the object, so dispersion and agqfactorascent need a successful
 * compute first. agqfactorascent then shortens the step until the likelihood rises, moving
 * estimates and centres together. One parameter order holds throughout: packed TauPi factor,
 * packed TauBeta factor, gamma.
 */
#include "veq3/nonlinear/agqfactor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/linalg/matcheck.h"
#include "common/nonlinear/agqfactor.h"
#include "common/nonlinear/agqplace.h"
#include "common/nonlinear/agqsums.h"
#include "common/nonlinear/finite.h"
#include "common/run/interrupt.h"
#include "veq3/model/modelspec.h"

namespace veq3 {

namespace {

// The lower Cholesky factor of the n x n T (true for n = 0).
bool factorof(int n, const std::vector<double>& T, std::vector<double>& L) {
  L.assign(static_cast<size_t>(n) * n, 0.0);
  return n == 0 || veq::cholfactor(n, T.data(), L.data()) != 0;
}

// The centres carried from the factors (Lp0, Lb0) to (Lp1, Lb1): u -> Mb u, its covariance
// Mb V Mb', r -> Mp r, Mp V Mp', and the slope of r on u Mp B Mb^-1, so that each unit's rule
// stays where it was in the coordinates that the factors make standard (a rule scaled for one tau
// would miss the thin posterior of a nearly singular other).
void carrycentres(const NlDims& d, const std::vector<double>& Lp0, const std::vector<double>& Lp1,
                  const std::vector<double>& Lb0, const std::vector<double>& Lb1, AgqCentres& c) {
  const int P = d.P, Q = d.Q;
  // Each carrier is the new factor times the inverse of the old one, so swapping the arguments
  // gives the inverse carrier. With a 1 x 1 factor going from 2 to 1 the carrier is 0.5: a mean of
  // 3 becomes 1.5 and stays at 1.5 in standard coordinates, and a variance of 0.4 becomes 0.1.
  const std::vector<double> Mp = veq::agqcarrier(P, Lp0, Lp1), Mb = veq::agqcarrier(Q, Lb0, Lb1), Mbi = veq::agqcarrier(Q, Lb1, Lb0);
  // The unit counts come from the lengths of the mean vectors; a level without random effects has
  // nothing to carry, and the test avoids dividing by zero.
  const size_t K = Q > 0 ? c.umean.size() / Q : 0, J = P > 0 ? c.rmean.size() / P : 0;
  for (size_t k = 0; k < K; ++k) {
    veq::agqapply(Q, Mb, c.umean.data() + k * Q, c.umean.data() + k * Q);
    veq::agqsandwich(Q, Q, Mb, Mb, c.ucov.data() + k * Q * Q);
  }
  // agqsandwich transposes its right-hand matrix, as Mb V Mb' shows, so Mb^-1 has to be passed
  // transposed to give Mp B Mb^-1.
  std::vector<double> MbiT(static_cast<size_t>(Q) * Q);
  for (int a = 0; a < Q; ++a)
    for (int b = 0; b < Q; ++b) MbiT[a + b * Q] = Mbi[b + a * Q];
  for (size_t j = 0; j < J; ++j) {
    veq::agqapply(P, Mp, c.rmean.data() + j * P, c.rmean.data() + j * P);
    veq::agqsandwich(P, P, Mp, Mp, c.rcov.data() + j * P * P);
    if (!c.rslope.empty() && Q > 0) veq::agqsandwich(P, Q, Mp, MbiT, c.rslope.data() + j * P * Q);
  }
}

// The posterior moments of one level-2 unit's factor score at a level-3 point: with the sums of
// acc over the rule's points, *lnI the log of its integral (up to a constant of the unit), m the
// mean of s = sum_i c_i (y_i - mu_i) and M2 (lower triangle) the mean of s s' - sum_i w_i c_i c_i'.
struct Level2Score {
  // Work space reused from unit to unit; integrate overwrites each entry before reading it, so no
  // values carry over.
  std::vector<double> fix, eta, mu, w, c, sc, r, v, shift;
  veq::ScaledSums acc;
  bool integrate(const NlDims& d, const NlLevel2Unit& un, const veq::ProductRule& rule, const double* rhat,
                 const double* L2, const double* slope, const double* du, const double* u, const double* wv,
                 const std::vector<double>& gamma, const std::vector<double>& Lpi, double* lnI, double* m,
                 double* M2) {
    // Offsets into the K parameters: with P = 2, Q = 1 and F = 3, the TauPi factor has slots 0 to
    // 2, the TauBeta factor slot 3 and gamma slots 4 to 6.
    const int P = d.P, Q = d.Q, F = d.F, pp = P * (P + 1) / 2, qq = Q * (Q + 1) / 2, K = pp + qq + F, n = un.n;
    fix.assign(n, 0.0);
    eta.resize(n);
    mu.resize(n);
    w.resize(n);
    c.resize(static_cast<size_t>(n) * K);
    sc.resize(K);
    r.resize(P);
    v.resize(P);
    shift.assign(P, 0.0);
    if (slope)
      for (int b = 0; b < Q; ++b)
        for (int a = 0; a < P; ++a) shift[a] += slope[a + static_cast<size_t>(b) * P] * du[b];
    // The part of the predictor and of its derivatives that is the same at all level-2 points is
    // formed once here.
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int f = 0; f < F; ++f) s += un.X[static_cast<size_t>(i) * F + f] * gamma[f];
      for (int b = 0; b < Q; ++b) s += un.Z3[static_cast<size_t>(i) * Q + b] * u[b];
      fix[i] = s;
      double* ci = c.data() + static_cast<size_t>(i) * K;
      // Since u = Lbeta w, the derivative of the predictor by element (a, b) of Lbeta is Z3[a]
      // w[b]. With Z3 = (1, 2) and w = (0.5, -1) the three slots get 0.5, 1 and -2.
      for (int a = 0; a < Q; ++a)
        for (int b = 0; b <= a; ++b) ci[pp + packedindex(a, b)] = un.Z3[static_cast<size_t>(i) * Q + a] * wv[b];
      for (int f = 0; f < F; ++f) ci[pp + qq + f] = un.X[static_cast<size_t>(i) * F + f];
    }
    acc.reset(1 + K + static_cast<size_t>(K) * K);
    for (long q = 0; q < rule.npts; ++q) {
      veq::agqplace(P, rhat, L2, rule.z.data() + static_cast<size_t>(q) * P, r.data());
      double a2 = 0.0;
      for (int a = 0; a < P; ++a) r[a] += shift[a];
      // v = Lpi r is the standardized effect, and -v'v/2 its log density without the constants,
      // which cancel when the sums are divided by S[0]. The shift must already be in r.
      for (int a = 0; a < P; ++a) {
        double t = 0.0;
        for (int b = 0; b <= a; ++b) t += Lpi[a + b * P] * r[b];
        v[a] = t;
        a2 -= 0.5 * t * t;
      }
      for (int i = 0; i < n; ++i) {
        double s = fix[i];
        for (int a = 0; a < P; ++a) s += un.Z2[static_cast<size_t>(i) * P + a] * r[a];
        eta[i] = s;
      }
      a2 += agqloglik1(d.kind, un, eta.data(), nullptr, mu.data(), w.data());
      // Written as a negation so that a NaN is skipped as well as minus infinity; such a point
      // adds nothing to the sums.
      if (!(a2 > -std::numeric_limits<double>::infinity())) continue;
      const double phi = acc.factor(a2) * rule.weight[q];
      std::fill(sc.begin(), sc.end(), 0.0);
      // These slots depend on v, so they are refilled at each point, and a row must be complete
      // before its residual enters the score.
      for (int i = 0; i < n; ++i) {
        double* ci = c.data() + static_cast<size_t>(i) * K;
        for (int a = 0; a < P; ++a)
          for (int b = 0; b <= a; ++b) ci[packedindex(a, b)] = un.Z2[static_cast<size_t>(i) * P + a] * v[b];
        const double e = un.y[i] - mu[i];
        for (int k = 0; k < K; ++k) sc[k] += ci[k] * e;
      }
      double* S = acc.s.data();
      S[0] += phi;
      for (int k = 0; k < K; ++k) {
        S[1 + k] += phi * sc[k];
        for (int k2 = 0; k2 <= k; ++k2) {
          double wcc = 0.0;
          for (int i = 0; i < n; ++i)
            wcc += w[i] * c[static_cast<size_t>(i) * K + k] * c[static_cast<size_t>(i) * K + k2];
          S[1 + K + k + static_cast<size_t>(k2) * K] += phi * (sc[k] * sc[k2] - wcc);
        }
      }
    }
    const double* S = acc.s.data();
    // The sums are relative to exp(amax), which keeps very small likelihoods from vanishing. A
    // zero or NaN total means there is no usable mass, and the failure passes up through
    // unitfactorscore to compute.
    if (!(S[0] > 0.0)) return false;
    *lnI = acc.amax + std::log(S[0]);
    for (int k = 0; k < K; ++k) m[k] = S[1 + k] / S[0];
    for (int k = 0; k < K; ++k)
      for (int k2 = 0; k2 <= k; ++k2) M2[k + static_cast<size_t>(k2) * K] = S[1 + K + k + static_cast<size_t>(k2) * K] / S[0];
    return true;
  }
};

// One level-3 unit's factor score es and information info (K x K) of ln L_k: with u = Lbeta w,
// es = E[S] and info = E[S] E[S]' - E[A] over w's posterior, S = sum_j E[s_j | w] and A =
// S S' + sum_j (E[s_j s_j' - sum_i w_i c_i c_i' | w] - E[s_j | w] E[s_j | w]').
bool unitfactorscore(const NlDims& d, const NlLevel3Unit& unit, long k, long j0, const AgqCentres& c,
                     const AgqRules& rules, const NlParams& p, const std::vector<double>& Lpi,
                     const std::vector<double>& Lbi, Level2Score& l2, std::vector<double>& es,
                     std::vector<double>& info) {
  const int P = d.P, Q = d.Q, K = P * (P + 1) / 2 + Q * (Q + 1) / 2 + d.F;
  const size_t Jk = unit.l2.size(), KK = static_cast<size_t>(K) * K;
  std::vector<double> L3(static_cast<size_t>(Q) * Q), L2(Jk * P * P), u(Q), wv(Q), du(Q), S(K), A(KK), m(K), M2(KK);
  double lnk = 0.0;
  const double* uhat = c.umean.data() + static_cast<size_t>(k) * Q;
  if (Q > 0 && !veq::agqscale(Q, c.ucov.data() + static_cast<size_t>(k) * Q * Q, L3.data(), &lnk)) return false;
  for (size_t j = 0; j < Jk; ++j)
    if (!veq::agqscale(P, c.rcov.data() + (static_cast<size_t>(j0) + j) * P * P, L2.data() + j * P * P, &lnk))
      return false;
  veq::ScaledSums acc;
  acc.reset(1 + K + KK);
  for (long q = 0; q < rules.r3.npts; ++q) {
    veq::checkinterrupt();
    veq::agqplace(Q, uhat, L3.data(), rules.r3.z.data() + static_cast<size_t>(q) * Q, u.data());
    double a3 = 0.0;
    for (int a = 0; a < Q; ++a) {
      double t = 0.0;
      for (int b = 0; b <= a; ++b) t += Lbi[a + b * Q] * u[b];
      wv[a] = t;
      a3 -= 0.5 * t * t;
      du[a] = u[a] - uhat[a];
    }
    std::fill(S.begin(), S.end(), 0.0);
    std::fill(A.begin(), A.end(), 0.0);
    for (size_t j = 0; j < Jk; ++j) {
      // The centre arrays run over the level-2 units of all level-3 units in turn: with j0 = 5,
      // the unit j = 2 uses entry 7.
      const size_t jj = static_cast<size_t>(j0) + j;
      const double* slope = c.rslope.empty() || Q == 0 ? nullptr : c.rslope.data() + jj * P * Q;
      double lnI = 0.0;
      // A level-2 unit that fails at a single level-3 point fails the whole level-3 unit; it is
      // not skipped, since the product over units would then lack a factor.
      if (!l2.integrate(d, unit.l2[j], rules.r2, c.rmean.data() + jj * P, L2.data() + j * P * P, slope, du.data(),
                        u.data(), wv.data(), p.gamma, Lpi, &lnI, m.data(), M2.data()))
        return false;
      a3 += lnI;
      for (int i = 0; i < K; ++i) {
        S[i] += m[i];
        // Given w the level-2 units are independent, so only their own covariances are added and
        // cross terms are left out. The S S' term waits until S is summed over all units.
        for (int i2 = 0; i2 <= i; ++i2) A[i + static_cast<size_t>(i2) * K] += M2[i + static_cast<size_t>(i2) * K] - m[i] * m[i2];
      }
    }
    if (!(a3 > -std::numeric_limits<double>::infinity())) continue;
    const double phi = acc.factor(a3) * rules.r3.weight[q];
    double* T = acc.s.data();
    T[0] += phi;
    for (int i = 0; i < K; ++i) {
      T[1 + i] += phi * S[i];
      for (int i2 = 0; i2 <= i; ++i2)
        T[1 + K + i + static_cast<size_t>(i2) * K] += phi * (A[i + static_cast<size_t>(i2) * K] + S[i] * S[i2]);
    }
  }
  const double* T = acc.s.data();
  if (!(T[0] > 0.0)) return false;
  es.assign(K, 0.0);
  info.assign(KK, 0.0);
  for (int i = 0; i < K; ++i) es[i] = T[1 + i] / T[0];
  // Minus the second derivative of ln L_k, mirrored from the lower triangle. For one parameter
  // with es = 0.5 and a mean A of -3 it is 0.25 + 3 = 3.25.
  for (int i = 0; i < K; ++i)
    for (int i2 = 0; i2 <= i; ++i2)
      info[i + static_cast<size_t>(i2) * K] = info[i2 + static_cast<size_t>(i) * K] =
          es[i] * es[i2] - T[1 + K + i + static_cast<size_t>(i2) * K] / T[0];
  return true;
}

}  // namespace

// The offsets must match the order of lambda in compute: with P = 2 the TauBeta block starts at 3.
// Gamma has no block because it is not a factor.
std::vector<veq::em::CovBlock> agqfactorblocks(const NlDims& d) {
  std::vector<veq::em::CovBlock> b;
  if (d.P > 0) b.push_back({d.P, 0});
  if (d.Q > 0) b.push_back({d.Q, d.P * (d.P + 1) / 2});
  return b;
}

bool agqnearsingulartau(const NlDims& d, const NlParams& p) {
  return veq::agqnearsingular(d.P, p.taupi) || veq::agqnearsingular(d.Q, p.taubeta);
}

// After a false return the members may be partly overwritten and must not be used.
bool AgqFactorSystem::compute(NlUnitSource& src, const NlDims& d, const NlParams& p, const AgqCentres& c,
                              const AgqRules& rules) {
  const int P = d.P, Q = d.Q, pp = P * (P + 1) / 2, qq = Q * (Q + 1) / 2, K = pp + qq + d.F;
  std::vector<double> Lp, Lb, Lpi, Lbi, es, info;
  if (!factorof(P, p.taupi, Lp) || !factorof(Q, p.taubeta, Lb)) return false;
  veq::lowerinverse(P, Lp, Lpi);
  veq::lowerinverse(Q, Lb, Lbi);
  lambda.assign(K, 0.0);
  for (int a = 0; a < P; ++a)
    for (int b = 0; b <= a; ++b) lambda[packedindex(a, b)] = Lp[a + b * P];
  for (int a = 0; a < Q; ++a)
    for (int b = 0; b <= a; ++b) lambda[pp + packedindex(a, b)] = Lb[a + b * Q];
  for (int f = 0; f < d.F; ++f) lambda[pp + qq + f] = p.gamma[f];
  g.assign(K, 0.0);
  R.assign(static_cast<size_t>(K) * K, 0.0);
  Level2Score l2;
  bool ok = true;
  long k = 0, j0 = 0;
  // k and j0 locate the centres by position, so the source has to start at its first unit and keep
  // the order in which the centres were stored.
  src.rewind();
  while (const NlLevel3Unit* unit = src.next()) {
    ok = unitfactorscore(d, *unit, k, j0, c, rules, p, Lpi, Lbi, l2, es, info);
    if (!ok) break;
    // The factor 2 gives the deviance scale, on which agq compares the gain with the fall it
    // achieved.
    for (int i = 0; i < K; ++i) {
      g[i] += 2.0 * es[i];
      for (int i2 = 0; i2 < K; ++i2) R[i2 + static_cast<size_t>(i) * K] += 2.0 * info[i2 + static_cast<size_t>(i) * K];
    }
    j0 += static_cast<long>(unit->l2.size());
    ++k;
  }
  // Done before the failure test, so the source is back at its start even after an early break.
  src.rewind();
  if (!ok || !veq::allfinite(g) || !veq::allfinite(R)) return false;
  // Has to precede the Newton solve, so that the elements held at 0 by the diagonal settings do
  // not shape the step.
  if (settings.diagtaupi) veq::agqfactorfixoffdiagonal(P, 0, g, R);
  if (settings.diagtaubeta) veq::agqfactorfixoffdiagonal(Q, pp, g, R);
  return veq::agqfactornewton(g, R, step, gain, inv);
}

bool AgqFactorSystem::dispersion(const NlDims& d, std::vector<double>& Hinv) const {
  veq::agqfactordispersion(agqfactorblocks(d), lambda, inv, Hinv);
  // An infinite gain tells agq that the diagonal was raised, and it then reports no standard
  // errors. Hinv is filled either way.
  return std::isinf(gain);
}

bool agqfactorascent(NlUnitSource& src, const NlDims& d, const AgqRules& rules, const AgqFactorSystem& s,
                     double& ll, NlParams& p, AgqCentres& next) {
  const int P = d.P, Q = d.Q, pp = P * (P + 1) / 2, qq = Q * (Q + 1) / 2;
  std::vector<double> Lp0, Lb0, Lp1, Lb1, theta;
  if (!factorof(P, p.taupi, Lp0) || !factorof(Q, p.taubeta, Lb0)) return false;
  // Each try starts again from p, next and the old factors, so nothing accumulates; the arguments
  // change only on success. The lengths are 1, 0.5, 0.25 and so on: a 1 x 1 factor of 0.3 with
  // step -0.2 gives tau 0.01 at full length and 0.04 at half.
  for (int h = 0; h <= veq::kAgqFactorHalvings; ++h) {
    veq::em::fromfactors(agqfactorblocks(d), s.lambda, s.step, std::ldexp(1.0, -h), theta);
    NlParams pn = p;
    for (int a = 0; a < P; ++a)
      for (int b = 0; b <= a; ++b)
        pn.taupi[a + b * P] = pn.taupi[b + a * P] = a != b && settings.diagtaupi ? 0.0 : theta[packedindex(a, b)];
    for (int a = 0; a < Q; ++a)
      for (int b = 0; b <= a; ++b)
        pn.taubeta[a + b * Q] = pn.taubeta[b + a * Q] =
            a != b && settings.diagtaubeta ? 0.0 : theta[pp + packedindex(a, b)];
    for (int f = 0; f < d.F; ++f) pn.gamma[f] = theta[pp + qq + f];
    if (!tauacceptable(P, pn.taupi) || !tauacceptable(Q, pn.taubeta)) continue;
    // The factors are taken afresh from the tau matrices, since a step may turn a diagonal element
    // negative and the diagonal settings may have cleared elements.
    if (!factorof(P, pn.taupi, Lp1) || !factorof(Q, pn.taubeta, Lb1)) continue;
    AgqCentres cn = next;
    carrycentres(d, Lp0, Lp1, Lb0, Lb1, cn);
    double ln = 0.0;
    // ll must be the value at p on the centres in next, without the constant that agq subtracts.
    // Only a strict rise is accepted; an equal value leads to a shorter step.
    if (!agqtbeta(src, d, pn, cn, rules, &ln) || !std::isfinite(ln) || !(ln > ll)) continue;
    p = pn;
    next = cn;
    ll = ln;
    return true;
  }
  return false;
}

}  // namespace veq3
