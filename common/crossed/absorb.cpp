#include "common/crossed/absorb.h"

#include <algorithm>

#include "common/linalg/matcheck.h"
#include "common/run/interrupt.h"

namespace veq::crossed {

namespace {
size_t sz(long v) { return static_cast<size_t>(v); }
}  // namespace

void UnitEntries::build(long nunits, const Couplings& c) {
  const long n = c.ptr[c.nabs];
  ptr.assign(sz(nunits) + 1, 0);
  owner.assign(sz(n), 0);
  for (long g = 0; g < c.nabs; ++g)
    for (long e = c.ptr[g]; e < c.ptr[g + 1]; ++e) {
      ++ptr[sz(c.unit[e]) + 1];
      owner[sz(e)] = g;
    }
  for (long u = 0; u < nunits; ++u) ptr[sz(u) + 1] += ptr[sz(u)];
  std::vector<long> next(ptr.begin(), ptr.end() - 1);
  entry.assign(sz(n), 0);
  for (long e = 0; e < n; ++e) entry[sz(next[sz(c.unit[e])]++)] = e;
  vent.assign(sz(n), 0);
  vunit.assign(sz(n), 0);
  rising = true;
  for (long g = 0; g < c.nabs; ++g)
    for (long k = 0, first = c.ptr[g]; k < c.ptr[g + 1] - first; ++k) {
      const long ea = first + (c.order ? c.order[first + k] : k);
      vent[sz(first + k)] = ea;
      vunit[sz(first + k)] = c.unit[ea];
      if (k > 0 && vunit[sz(first + k)] < vunit[sz(first + k - 1)]) rising = false;
    }
}

void absorbjoint(JointSystem& js, const Couplings& c, const UnitEntries& at, const double* P) {
  const int qa = c.qa, q = c.q;
  const long blk = static_cast<long>(qa) * q;
  const long nunits = static_cast<long>(at.ptr.size()) - 1;
  // The factorisation reads one triangle: the dense route's lower one, the pattern's upper one.
  // The blocks of the other are skipped unformed.
  const bool lower = js.dense();
  for (long u = 0; u < nunits; ++u) {
    if ((u & 255) == 0) checkinterrupt();
    JointSystem::Block col = js.open(u, q);
    for (long t = at.ptr[sz(u)]; t < at.ptr[sz(u) + 1]; ++t) {
      const long eb = at.entry[sz(t)], g = at.owner[sz(eb)];
      const long first = c.ptr[g], last = c.ptr[g + 1];
      const double* Pb = P + eb * blk;
      const int* vu = at.vunit.data();
      const long* ve = at.vent.data();
      long k0 = first, k1 = last;
      if (at.rising) {
        const int uu = static_cast<int>(u);
        if (lower)
          k0 = std::lower_bound(vu + first, vu + last, uu) - vu;
        else
          k1 = std::upper_bound(vu + first, vu + last, uu) - vu;
      }
      if (qa == 1 && q == 1) {
        const double pb = Pb[0];
        for (long k = k0; k < k1; ++k) {
          const long ua = vu[k];
          if (lower ? ua < u : ua > u) continue;
          double x = 0.0;
          x += c.G[ve[k]] * pb;
          col.sub(ua, 0, x);
        }
        continue;
      }
      for (long k = k0; k < k1; ++k) {
        const long ua = vu[k];
        if (lower ? ua < u : ua > u) continue;
        // G_a' P_b, element by element as matmulatbc forms it.
        const double* Ga = c.G + ve[k] * blk;
        const long row0 = ua * q;
        for (int j = 0; j < q; ++j)
          for (int i = 0; i < q; ++i) {
            double x = 0.0;
            for (int l = 0; l < qa; ++l) x += Ga[l + i * qa] * Pb[l + j * qa];
            col.sub(row0 + i, j, x);
          }
      }
    }
    js.close(u, q);
  }
}

void bandgrams(long u, const double* X, const Couplings& c, const double* B, double* M) {
  const int qa = c.qa, q = c.q;
  const long blk = static_cast<long>(qa) * q;
  constexpr long kBand = 32;
  std::vector<double> Y(sz(kBand * qa));
  for (long k0 = 0; k0 < u; k0 += kBand) {
    checkinterrupt();
    const long k1 = std::min(u, k0 + kBand), kb = k1 - k0;
    for (long g = 0; g < c.nabs; ++g) {
      bool any = false;
      for (long e = c.ptr[g]; e < c.ptr[g + 1]; ++e) {
        const double* Be = B + e * blk;
        for (int i = 0; i < q; ++i) {
          const long col = static_cast<long>(c.unit[e]) * q + i;
          if (col >= k1) continue;
          if (!any) std::fill(Y.begin(), Y.end(), 0.0);
          any = true;
          // X is lower triangular: column col holds nothing above row col.
          const double* xc = X + col * u;
          const long from = std::max(col, k0);
          for (int x = 0; x < qa; ++x) {
            const double f = Be[x + i * qa];
            double* y = Y.data() + x * kBand - k0;
            for (long k = from; k < k1; ++k) y[k] += f * xc[k];
          }
        }
      }
      if (!any) continue;
      double* Mg = M + g * qa * qa;
      for (int j = 0; j < qa; ++j)
        for (int i = 0; i < qa; ++i) {
          const double* yi = Y.data() + i * kBand;
          const double* yj = Y.data() + j * kBand;
          double t = 0.0;
          for (long k = 0; k < kb; ++k) t += yi[k] * yj[k];
          Mg[i + j * qa] += t;
        }
    }
  }
}

bool glsgammas(int p, const double* H, const double* h, std::vector<double>& gammas, std::vector<double>& gammacov) {
  std::vector<double> inv(sz(static_cast<long>(p) * p));
  if (!syminv(p, H, inv.data(), nullptr)) return false;
  for (int i = 0; i < p; ++i)
    if (inv[sz(i + i * p)] < 0.0) return false;
  if (badcorr(p, inv.data(), p) || !posdefcheck(p, inv.data(), nullptr, p)) return false;
  gammacov = inv;
  for (int i = 0; i < p; ++i) {
    double x = 0.0;
    for (int j = 0; j < p; ++j) x += inv[sz(i + j * p)] * h[j];
    gammas[sz(i)] = x;
  }
  return true;
}

void mstepcov(int q, const double* S, const double* V, double s2, long n, bool diagonal, double* out) {
  const double d = static_cast<double>(n);
  for (int k = 0; k < q * q; ++k) out[k] = (V ? S[k] + s2 * V[k] : S[k]) / d;
  if (diagonal)
    for (int j = 0; j < q; ++j)
      for (int i = 0; i < q; ++i)
        if (i != j) out[i + j * q] = 0.0;
}

bool syminv(int n, const double* m, double* inv, double* logdet) {
  if (n == 0) {
    if (logdet) *logdet = 0.0;
    return true;
  }
  std::vector<double> work(sz(std::max(3, n * (n + 1) / 2)));
  if (syminvdet(n, m, inv, work.data(), n, n) != 0) return false;
  if (logdet) *logdet = work[1];
  return true;
}

}  // namespace veq::crossed
