/*
 * Computes least-squares estimates, fitted and empirical-Bayes coefficients and posterior
 * covariances from the products kept per unit. The results feed one another by value: fitted3
 * gives the fixed part, withrandom adds the posterior means to it, and fitted2 carries such
 * level-3 coefficients down to a level-2 unit. No state is kept between calls. Matrix orders are
 * derived from vector lengths, so the vectors of a unit must agree in size.
 */
#include "veq3/results/unitcalc3.h"

#include <algorithm>
#include <cmath>

#include "common/linalg/matcheck.h"
#include "common/run/runinit.h"

namespace veq3 {

namespace {
size_t at(int i, int j, int ld) { return static_cast<size_t>(i) + static_cast<size_t>(j) * ld; }
}  // namespace

std::vector<double> fitted3(const Level3UnitData& k, const std::vector<double>& gamma) {
  int n = static_cast<int>(gamma.size());
  int X = n ? static_cast<int>(k.W.size()) / n : 0;
  std::vector<double> fv(X, 0.0);
  for (int r = 0; r < X; ++r)
    for (int g = 0; g < n; ++g) fv[r] += k.W[at(r, g, X)] * gamma[g];
  return fv;
}

// eb is packed: it holds values for the random positions only, so e advances only where the flag
// is 0. With fv {1, 2, 3}, flags {0, 1, 0} and eb {0.1, 0.2} the result is {1.1, 2, 3.2}.
// Positions beyond the flags or the supplied effects keep their fixed part.
std::vector<double> withrandom(const std::vector<double>& fv, const std::vector<double>& eb,
                               const std::vector<int>& fixedflags) {
  std::vector<double> ec = fv;
  size_t e = 0;
  for (size_t r = 0; r < ec.size() && r < fixedflags.size(); ++r)
    if (fixedflags[r] == 0 && e < eb.size()) ec[r] += eb[e++];
  return ec;
}

std::vector<double> leastsquares3(const Level3UnitData& k, const std::vector<double>& gamma) {
  int q = static_cast<int>(k.c.size());
  int n = static_cast<int>(gamma.size());
  std::vector<double> out(q, -99.0);
  if (q == 0) return out;
  for (int i = 0; i < q; ++i)
    if (k.A[at(i, i, q)] < 0.0) return out;
  std::vector<double> Ai(static_cast<size_t>(q) * q), work(std::max(3, q * (q + 1) / 2));
  // The tests short-circuit, so the inversion runs only on a matrix that passed the first two. A
  // nonzero return from it leaves out at -99.
  if (veq::badcorr(q, k.A.data(), q) || !veq::posdefcheck(q, k.A.data(), nullptr, q) ||
      veq::syminvdet(q, k.A.data(), Ai.data(), work.data(), q, q) != 0)
    return out;
  std::vector<double> r(q);
  for (int i = 0; i < q; ++i) {
    r[i] = k.c[i];
    for (int g = 0; g < n; ++g) r[i] -= k.B[at(i, g, q)] * gamma[g];
  }
  for (int i = 0; i < q; ++i) {
    out[i] = 0.0;
    for (int l = 0; l < q; ++l) out[i] += Ai[at(i, l, q)] * r[l];
  }
  return out;
}

std::vector<double> leastsquares2(const Level2UnitData& j, const std::vector<double>& gamma,
                                  const std::vector<double>& uhat3) {
  int q = static_cast<int>(j.c.size());
  int n = static_cast<int>(gamma.size());
  int q2 = static_cast<int>(uhat3.size());
  std::vector<double> out(q, -99.0);
  // A first element below -1e34 marks M as absent, so it must be tested before M is multiplied.
  if (q == 0 || j.M.empty() || j.M[0] < -1e34) return out;
  std::vector<double> r(q);
  for (int i = 0; i < q; ++i) {
    r[i] = j.c[i];
    // F and G have the level-1 effect as their column, unlike B in leastsquares3, hence the
    // swapped indices.
    for (int g = 0; g < n; ++g) r[i] -= j.F[at(g, i, n)] * gamma[g];
    for (int b = 0; b < q2; ++b) r[i] -= j.G[at(b, i, q2)] * uhat3[b];
  }
  for (int i = 0; i < q; ++i) {
    out[i] = 0.0;
    for (int l = 0; l < q; ++l) out[i] += j.M[at(i, l, q)] * r[l];
  }
  return out;
}

std::vector<double> fitted2(const Level2UnitData& j, const std::vector<double>& ec3) {
  int X = static_cast<int>(ec3.size());
  int L = X ? static_cast<int>(j.D.size()) / X : 0;
  std::vector<double> fv(L, 0.0);
  for (int r = 0; r < L; ++r)
    for (int b = 0; b < X; ++b) fv[r] += j.D[at(r, b, L)] * ec3[b];
  return fv;
}

// P and V3 both come divided by sigma2, so s2 multiplies once, at the end. With q = q2 = 1, P =
// 0.5, G = 2, V3 = 0.1 and s2 = 4: GP = 1, VGP = 0.1, the sum is 0.6 and the result 2.4.
std::vector<double> postcov2(const Level2UnitData& j, const std::vector<double>& V3, double s2) {
  int q = static_cast<int>(j.rhat.size());
  int q2 = q ? static_cast<int>(j.G.size()) / q : 0;
  // GP = G P (q2 x q), then P G' V3 G P = (GP)' V3 (GP).
  std::vector<double> GP(static_cast<size_t>(q2) * q, 0.0), VGP(static_cast<size_t>(q2) * q, 0.0);
  for (int b = 0; b < q2; ++b)
    for (int i = 0; i < q; ++i)
      for (int l = 0; l < q; ++l) GP[at(b, i, q2)] += j.G[at(b, l, q2)] * j.P[at(l, i, q)];
  for (int a = 0; a < q2; ++a)
    for (int i = 0; i < q; ++i)
      for (int b = 0; b < q2; ++b) VGP[at(a, i, q2)] += V3[at(a, b, q2)] * GP[at(b, i, q2)];
  std::vector<double> S(static_cast<size_t>(q) * q);
  for (int i = 0; i < q; ++i)
    for (int l = 0; l < q; ++l) {
      double s = j.P[at(i, l, q)];
      for (int a = 0; a < q2; ++a) s += GP[at(a, i, q2)] * VGP[at(a, l, q2)];
      S[at(i, l, q)] = s2 * s;
    }
  return S;
}

// For n = 2 the order is S(0,0), S(1,0), S(1,1).
std::vector<double> packlower(const std::vector<double>& S, int n) {
  std::vector<double> p;
  p.reserve(static_cast<size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) p.push_back(S[at(i, j, n)]);
  return p;
}

}  // namespace veq3
