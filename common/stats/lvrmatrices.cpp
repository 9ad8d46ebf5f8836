/*
 * Regresses latent outcomes on latent predictors and carries the uncertainty of T and of the
 * gammas into standard errors. lvrsolve splits the role coefficients into outcomes and predictors,
 * inverts the predictor block, forms the coefficients and adjusted gammas, then differentiates
 * them by each distinct element of T. Each variance is a quadratic form of a Jacobian row, with a
 * second form over the gammas for the adjusted gammas and their difference. estimatedgamma stands
 * apart and translates gamma numbers when constraints have shortened the list.
 */
#include "common/stats/lvrmatrices.h"

#include <cmath>

#include "common/linalg/colmajor.h"
#include "common/linalg/matcheck.h"
#include "common/base/constants.h"

namespace veq {

namespace {

using Mat = std::vector<double>;

// v' S v for the column v of a Jacobian (n) and S (n x n).
double quad(int n, const double* a, const double* b, const Mat& S) {
  // Computes a' S b: r is entry c of a'S, weighted by b[c]. The calls below pass the same vector
  // twice, which makes the result a variance.
  const ColMajorConst Sv{S.data(), n};
  double s = 0.0;
  for (int c = 0; c < n; ++c) {
    double r = 0.0;
    for (int i = 0; i < n; ++i) r += a[i] * Sv(i, c);
    s += r * b[c];
  }
  return s;
}

// A variance that is negative or NaN gives a standard error of 0 instead of NaN.
double root(double v) { return v > 0.0 ? std::sqrt(v) : 0.0; }

}  // namespace

// role, T and Sigma must already hold m, m x m and H x H values, H = m(m + 1)/2; the checks below
// cover only gidx, gamma and Vgamma. On an early return ok is 0 and the matrices are empty, though
// t, u and K are set.
LvrResult lvrsolve(const LvrInput& in) {
  LvrResult r;
  int m = in.m, K = in.K, F = in.F;
  std::vector<int> O, P;
  // O and P list positions in T, in their original order; any role other than 1 counts as a
  // predictor.
  for (int i = 0; i < m; ++i) (in.role[i] == 1 ? O : P).push_back(i);
  int t = static_cast<int>(O.size()), u = static_cast<int>(P.size());
  r.t = t;
  r.u = u;
  r.K = K;
  if (in.gidx.size() < static_cast<size_t>(m) * K || in.gamma.size() < static_cast<size_t>(F) ||
      in.Vgamma.size() < static_cast<size_t>(F) * F)
    return r;
  for (size_t e = 0; e < static_cast<size_t>(m) * K; ++e)
    if (in.gidx[e] < -1 || in.gidx[e] >= F) return r;
  const ColMajorConst Tel{in.T.data(), m};
  // T_PP^-1.
  Mat Tpp(static_cast<size_t>(u) * u), Pinv(static_cast<size_t>(u) * u), work(std::max(3, u * (u + 1) / 2));
  for (int a = 0; a < u; ++a)
    for (int b = 0; b < u; ++b) ColMajor{Tpp.data(), u}(a, b) = Tel(P[a], P[b]);
  // Without a predictor there is nothing to regress on, so u = 0 ends here too. Past this point
  // nothing fails, which is why ok is set next.
  if (u == 0 || veq::syminvdet(u, Tpp.data(), Pinv.data(), work.data(), u, u) != 0) return r;
  r.ok = 1;
  // B = T_OP T_PP^-1.
  r.B.assign(static_cast<size_t>(t) * u, 0.0);
  const ColMajorConst Pi{Pinv.data(), u};
  const ColMajor B{r.B.data(), t};
  for (int o = 0; o < t; ++o)
    for (int p = 0; p < u; ++p) {
      double s = 0.0;
      for (int l = 0; l < u; ++l) s += Tel(O[o], P[l]) * Pi(l, p);
      B(o, p) = s;
    }
  auto gidx = [&](int rr, int k) { return in.gidx[rr + static_cast<size_t>(k) * m]; };
  // An absent gamma counts as a fixed 0: it adds nothing here and gets no entry in m1 or m2 below.
  auto gam = [&](int rr, int k) {
    int g = gidx(rr, k);
    return g >= 0 ? in.gamma[g] : 0.0;
  };
  // Gamma_O, B Gamma_P and Gamma*.
  r.gammaO.assign(static_cast<size_t>(t) * K, 0.0);
  r.diff.assign(static_cast<size_t>(t) * K, 0.0);
  r.adj.assign(static_cast<size_t>(t) * K, 0.0);
  for (int o = 0; o < t; ++o)
    for (int k = 0; k < K; ++k) {
      size_t e = o + static_cast<size_t>(k) * t;
      double d = 0.0;
      for (int p = 0; p < u; ++p) d += B(o, p) * gam(P[p], k);
      r.gammaO[e] = gam(O[o], k);
      r.diff[e] = d;
      r.adj[e] = r.gammaO[e] - d;
    }
  // Var(u*) = T_OO - B T_PO.
  r.varu.assign(static_cast<size_t>(t) * t, 0.0);
  const ColMajor varu{r.varu.data(), t};
  for (int a = 0; a < t; ++a)
    for (int b = 0; b < t; ++b) {
      double s = Tel(O[a], O[b]);
      for (int p = 0; p < u; ++p) s -= B(a, p) * Tel(P[p], O[b]);
      varu(a, b) = s;
    }
  // Jacobians with respect to theta: column e for the element (i, j), i >= j, of T.
  int H = m * (m + 1) / 2;
  int nb = t * u, ng = t * K;
  Mat JB(static_cast<size_t>(nb) * H, 0.0), JG(static_cast<size_t>(ng) * H, 0.0);
  // e must walk the pairs as (0,0), (1,0), (1,1), (2,0), ... to agree with the order of Sigma; for
  // m = 3 the pair (2,1) is column 4 of 6.
  int e = 0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j, ++e) {
      // dT = E_ij + E_ji (E_ii on the diagonal).
      auto dT = [&](int a, int b) { return ((a == i && b == j) || (a == j && b == i)) ? 1.0 : 0.0; };
      // X is dT_OP - B dT_PP, and dB is X times T_PP^-1. With one outcome, one predictor, T_OP = 2
      // and T_PP = 4, B is 0.5; the element T_OP gives X = 1 and dB = 0.25, the element T_PP gives
      // X = -0.5 and dB = -0.125.
      Mat dBm(static_cast<size_t>(t) * u, 0.0), Xm(static_cast<size_t>(t) * u, 0.0);
      const ColMajor dB{dBm.data(), t}, X{Xm.data(), t};
      // Column e of each Jacobian holds dB (t x u) and dGamma* (t x K) column-major.
      const ColMajor JBe{JB.data() + static_cast<size_t>(e) * nb, t}, JGe{JG.data() + static_cast<size_t>(e) * ng, t};
      for (int o = 0; o < t; ++o)
        for (int l = 0; l < u; ++l) {
          double s = dT(O[o], P[l]);
          for (int p = 0; p < u; ++p) s -= B(o, p) * dT(P[p], P[l]);
          X(o, l) = s;
        }
      for (int o = 0; o < t; ++o)
        for (int p = 0; p < u; ++p) {
          double s = 0.0;
          for (int l = 0; l < u; ++l) s += X(o, l) * Pi(l, p);
          dB(o, p) = s;
          JBe(o, p) = s;
        }
      for (int o = 0; o < t; ++o)
        for (int k = 0; k < K; ++k) {
          double s = 0.0;
          for (int p = 0; p < u; ++p) s += dB(o, p) * gam(P[p], k);
          // This is the derivative of B Gamma_P; that of Gamma* has the opposite sign. The sign
          // cancels in the quadratic form, so one Jacobian serves both standard errors.
          JGe(o, k) = s;
        }
    }
  // Row vectors over theta and over gamma of each reported quantity.
  auto thetavar = [&](const Mat& Jac, int n, int row) {
    std::vector<double> v(H);
    const ColMajorConst J{Jac.data(), n};
    for (int c = 0; c < H; ++c) v[c] = J(row, c);
    return quad(H, v.data(), v.data(), in.Sigma);
  };
  r.seB.assign(static_cast<size_t>(nb), 0.0);
  for (int a = 0; a < nb; ++a) r.seB[a] = root(thetavar(JB, nb, a));
  r.seadj.assign(static_cast<size_t>(ng), 0.0);
  r.sediff.assign(static_cast<size_t>(ng), 0.0);
  for (int o = 0; o < t; ++o)
    for (int k = 0; k < K; ++k) {
      size_t row = o + static_cast<size_t>(k) * t;
      double vt = thetavar(JG, ng, static_cast<int>(row));
      // M1: +1 at gamma_(o,k), -b_op at gamma_(p,k); M2: +b_op at gamma_(p,k).
      std::vector<double> m1(F, 0.0), m2(F, 0.0);
      int go = gidx(O[o], k);
      // Entries accumulate because one gamma index may occur in more than one role row. If outcome
      // and predictor share it and b = 0.5, m1 holds 1 - 0.5 = 0.5.
      if (go >= 0) m1[go] += 1.0;
      for (int p = 0; p < u; ++p) {
        int gp = gidx(P[p], k);
        if (gp < 0) continue;
        double b = B(o, p);
        m1[gp] -= b;
        m2[gp] += b;
      }
      // Adding the two parts treats the estimates of T and of the gammas as uncorrelated; no cross
      // term is formed.
      r.seadj[row] = root(vt + quad(F, m1.data(), m1.data(), in.Vgamma));
      r.sediff[row] = root(vt + quad(F, m2.data(), m2.data(), in.Vgamma));
    }
  return r;
}

// With D = 0 the index comes back unchecked. Otherwise a g outside the F + D columns, or a cm too
// small for them, gives -1.
int estimatedgamma(const std::vector<double>& cm, int F, int D, int g) {
  if (D <= 0) return g;
  const size_t ld = static_cast<size_t>(F) + D;
  if (g < 0 || static_cast<size_t>(g) >= ld || cm.size() < ld * ld) return -1;
  // The search stops at the first nonzero entry, so a gamma held by several rows maps to the
  // lowest one; rows from F on are not searched.
  for (int r = 0; r < F; ++r)
    if (cm[r + static_cast<size_t>(g) * ld] != 0.0) return r;
  return -1;
}

}  // namespace veq
