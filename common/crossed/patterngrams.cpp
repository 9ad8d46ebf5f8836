#include "common/crossed/patterngrams.h"

#include <algorithm>
#include <new>

#include "common/run/interrupt.h"

namespace veq::crossed {

namespace {
size_t sz(long v) { return static_cast<size_t>(v); }
}  // namespace

bool PatternGrams::build(const JointSystem& js, const Couplings& c, const double* B, long maxplaces) {
  qa = c.qa;
  const int q = c.q;
  try {
    uptr.assign(sz(c.nabs) + 1, 0);
    idx.clear();
    F.clear();
    used.clear();
    compact.clear();
    std::vector<int> slot(sz(js.size()), -1);
    double places = 0.0;
    for (long g = 0; g < c.nabs; ++g) {
      const long b = idx.size();
      // The unknowns in the order of the entries, each once.
      for (long e = c.ptr[g]; e < c.ptr[g + 1]; ++e)
        for (int a = 0; a < q; ++a) {
          const long k = static_cast<long>(c.unit[e]) * q + a;
          if (slot[sz(k)] >= 0) continue;
          slot[sz(k)] = static_cast<int>(idx.size() - b);
          idx.push_back(k);
        }
      const long ns = static_cast<long>(idx.size()) - b;
      F.resize(F.size() + sz(ns * qa), 0.0);
      double* f = F.data() + b * qa;
      for (long e = c.ptr[g]; B && e < c.ptr[g + 1]; ++e)
        for (int a = 0; a < q; ++a) {
          const int t = slot[sz(static_cast<long>(c.unit[e]) * q + a)];
          for (int l = 0; l < qa; ++l) f[t + l * ns] += B[e * qa * q + l + a * qa];
        }
      for (long k = b; k < b + ns; ++k) slot[sz(idx[sz(k)])] = -1;
      uptr[sz(g) + 1] = static_cast<long>(idx.size());
      places += static_cast<double>(ns) * static_cast<double>(ns);
    }
    zptr.clear();
    place.clear();
    if (places > static_cast<double>(maxplaces)) return true;
    zptr.assign(sz(c.nabs) + 1, 0);
    place.resize(sz(static_cast<long>(places)));
    for (long g = 0; g < c.nabs; ++g) {
      if ((g & 1023) == 0) checkinterrupt();
      const long b = uptr[sz(g)], ns = uptr[sz(g) + 1] - b;
      int* p = place.data() + zptr[sz(g)];
      if (ns > 2147483647L || !js.inverseindices(static_cast<int>(ns), idx.data() + b, p)) return false;
      zptr[sz(g) + 1] = zptr[sz(g)] + ns * ns;
    }
    // For gram(): the places become indices among the distinct places read, kept in the order of
    // the inverse's layout so that refresh() copies them in one forward pass.
    used.clear();
    compact.clear();
    if (B && !place.empty()) {
      const int top = *std::max_element(place.begin(), place.end());
      std::vector<int> slotof(sz(top) + 1, -1);
      for (int k : place) slotof[sz(k)] = 0;
      for (int k = 0; k <= top; ++k)
        if (slotof[sz(k)] == 0) {
          slotof[sz(k)] = static_cast<int>(used.size());
          used.push_back(k);
        }
      for (int& k : place) k = slotof[sz(k)];
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool PatternGrams::block(const JointSystem& js, long g, double* Zg) const {
  const long b = uptr[sz(g)], ns = uptr[sz(g) + 1] - b;
  if (zptr.empty()) return js.inverseblock(static_cast<int>(ns), idx.data() + b, Zg);
  const double* inv = js.inverse();
  const int* p = place.data() + zptr[sz(g)];
  if (!used.empty())
    for (long k = 0; k < ns * ns; ++k) Zg[k] = inv[used[sz(p[k])]];
  else
    for (long k = 0; k < ns * ns; ++k) Zg[k] = inv[p[k]];
  return true;
}

void PatternGrams::refresh(const JointSystem& js) {
  if (used.empty()) return;
  compact.resize(used.size());
  const double* inv = js.inverse();
  for (size_t k = 0; k < used.size(); ++k) compact[k] = inv[used[k]];
}

namespace {

// t[i] += inv[p[0][i]] * x[0], then the same for columns 1, 2 and 3, over i < n: each element
// takes its four terms in the order of the columns, as four passes would add them. Also built for
// AVX2 (without fused multiply-adds, so that every operation rounds as in the baseline build).
[[gnu::target_clones("avx2", "default")]] void gathercols4(int n, const double* __restrict inv,
                                                           const int* const* p, const double* x,
                                                           double* __restrict t) {
  const int *__restrict p0 = p[0], *__restrict p1 = p[1], *__restrict p2 = p[2], *__restrict p3 = p[3];
  const double x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  for (int i = 0; i < n; ++i) {
    double v = t[i];
    v += inv[p0[i]] * x0;
    v += inv[p1[i]] * x1;
    v += inv[p2[i]] * x2;
    v += inv[p3[i]] * x3;
    t[i] = v;
  }
}

}  // namespace

bool PatternGrams::gram(const JointSystem& js, long g, double* M) const {
  const long b = uptr[sz(g)];
  const int ns = static_cast<int>(uptr[sz(g) + 1] - b);
  const double* f = F.data() + b * qa;
  // Z's columns read in place where their places are kept (from the short copy, once
  // refreshed), else the block gathered first.
  const bool near = !used.empty() && compact.size() == used.size();
  const double* inv = near ? compact.data() : js.inverse();
  const int* p = zptr.empty() || (!used.empty() && !near) ? nullptr : place.data() + zptr[sz(g)];
  if (!p) {
    Z.resize(sz(ns) * sz(ns));
    if (!block(js, g, Z.data())) return false;
  }
  // T = Z F column by column, then M = F' T.
  T.assign(sz(ns * qa), 0.0);
  for (int l = 0; l < qa; ++l) {
    if (p) {
      // Four columns of Z per pass over T, each element still taking its terms column by column.
      double* t = T.data() + sz(l * ns);
      const int* pj[4];
      double xs[4];
      int nj = 0;
      for (int j = 0; j < ns; ++j) {
        const double x = f[j + l * ns];
        if (x == 0.0) continue;
        pj[nj] = p + sz(j) * sz(ns);
        xs[nj] = x;
        if (++nj == 4) {
          gathercols4(ns, inv, pj, xs, t);
          nj = 0;
        }
      }
      for (int k = 0; k < nj; ++k)
        for (int i = 0; i < ns; ++i) t[i] += inv[pj[k][i]] * xs[k];
      continue;
    }
    for (int j = 0; j < ns; ++j) {
      const double x = f[j + l * ns];
      if (x == 0.0) continue;
      double* t = T.data() + sz(l * ns);
      {
        const double* z = Z.data() + sz(j) * sz(ns);
        for (int i = 0; i < ns; ++i) t[i] += z[i] * x;
      }
    }
  }
  for (int j = 0; j < qa; ++j)
    for (int i = 0; i < qa; ++i) {
      double x = 0.0;
      for (int k = 0; k < ns; ++k) x += f[k + i * ns] * T[sz(k + j * ns)];
      M[i + j * qa] = x;
    }
  return true;
}

}  // namespace veq::crossed
