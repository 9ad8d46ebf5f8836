/*
 * Sizes the data of a unit source, tests tau matrices and adds a step to the parameters. The
 * functions share no state. addtheta tests nothing, so whether the new taus are acceptable is left
 * to a separate tauacceptable call.
 */
#include "veq3/nonlinear/nldata.h"

#include <algorithm>

#include "common/linalg/matcheck.h"

namespace veq3 {

NlCounts nlcounts(NlUnitSource& src) {
  NlCounts c;
  src.rewind();
  while (const NlLevel3Unit* u = src.next()) {
    ++c.K;
    c.J += static_cast<long>(u->l2.size());
    c.maxJk = std::max(c.maxJk, static_cast<int>(u->l2.size()));
    for (const auto& j : u->l2) {
      c.N += j.n;
      c.maxn = std::max(c.maxn, j.n);
    }
  }
  src.rewind();
  return c;
}

int tauacceptable(int n, const std::vector<double>& T) {
  if (n == 0) return 1;
  std::vector<double> inv(static_cast<size_t>(n) * n), work(static_cast<size_t>(std::max(3, n * (n + 1) / 2)));
  if (veq::syminvdet(n, T.data(), inv.data(), work.data(), n, n) != 0) return 0;
  for (int a = 0; a < n; ++a)
    if (T[a + a * n] < 0.0) return 0;
  if (veq::badcorr(n, T.data(), n)) return 0;
  return veq::posdefcheck(n, T.data(), nullptr, n) ? 1 : 0;
}

void addtheta(const NlDims& d, NlParams& p, const std::vector<double>& delta) {
  const int pp = d.P * (d.P + 1) / 2, qq = d.Q * (d.Q + 1) / 2;
  for (int a = 0; a < d.P; ++a)
    for (int b = 0; b <= a; ++b) {
      const double x = delta[packedindex(a, b)];
      p.taupi[a + b * d.P] += x;
      // A diagonal element has a single position; without the test it would get x twice.
      if (a != b) p.taupi[b + a * d.P] += x;
    }
  for (int a = 0; a < d.Q; ++a)
    for (int b = 0; b <= a; ++b) {
      // With P = 2, pp is 3, so the TauBeta increments start at delta[3]; with Q = 1 the gammas
      // then start at delta[4].
      const double x = delta[pp + packedindex(a, b)];
      p.taubeta[a + b * d.Q] += x;
      if (a != b) p.taubeta[b + a * d.Q] += x;
    }
  for (int f = 0; f < d.F; ++f) p.gamma[f] += delta[pp + qq + f];
}

}  // namespace veq3
