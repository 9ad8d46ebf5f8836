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
  inorder = true;
  std::vector<long> visitedat(sz(n), 0);  // per entry its place in the visiting order
  for (long g = 0; g < c.nabs; ++g)
    for (long k = 0, first = c.ptr[g]; k < c.ptr[g + 1] - first; ++k) {
      const long ea = first + (c.order ? c.order[first + k] : k);
      vent[sz(first + k)] = ea;
      visitedat[sz(ea)] = first + k;
      if (ea != first + k) inorder = false;
      vunit[sz(first + k)] = c.unit[ea];
      if (k > 0 && vunit[sz(first + k)] < vunit[sz(first + k - 1)]) rising = false;
    }
  first.assign(sz(n), 0);
  last.assign(sz(n), 0);
  from.assign(sz(n), 0);
  to.assign(sz(n), 0);
  const int* vu = vunit.data();
  for (long u = 0; u < nunits; ++u)
    for (long t = ptr[sz(u)]; t < ptr[sz(u) + 1]; ++t) {
      const long g = owner[sz(entry[sz(t)])];
      const long b = c.ptr[g], e = c.ptr[g + 1];
      first[sz(t)] = from[sz(t)] = b;
      last[sz(t)] = to[sz(t)] = e;
      if (rising) {
        // Where the entry itself is the only one of its absorbed unit meeting u, the range is its
        // own place; else found by bisection.
        const int uu = static_cast<int>(u);
        const long at = visitedat[sz(entry[sz(t)])];
        if ((at == b || vu[at - 1] < uu) && (at + 1 == e || vu[at + 1] > uu)) {
          from[sz(t)] = at;
          to[sz(t)] = at + 1;
        } else {
          from[sz(t)] = std::lower_bound(vu + b, vu + e, uu) - vu;
          to[sz(t)] = std::upper_bound(vu + b, vu + e, uu) - vu;
        }
      }
    }
}

namespace {
// How many entries ahead absorbjoint() asks for the data an entry reads.
constexpr long kAhead = 4;
}  // namespace

void absorbjoint(JointSystem& js, const Couplings& c, const UnitEntries& at, const double* P) {
  const int qa = c.qa, q = c.q;
  const long blk = static_cast<long>(qa) * q;
  const long nunits = static_cast<long>(at.ptr.size()) - 1;
  // The factorisation reads one triangle: the dense route's lower one, the pattern's upper one.
  // The blocks of the other are skipped unformed.
  const bool lower = js.dense();
  // The entries' blocks in the visiting order, so that each range below is read in one run (the
  // blocks themselves where that is their own order).
  const long nent = static_cast<long>(at.vent.size());
  // Kept from call to call (every iteration of a fit asks for the same size again), and held
  // until the thread ends, as the scratch column below.
  thread_local std::vector<double> copy;
  if (!at.inorder) {
    copy.resize(sz(nent * blk));
    double* to = copy.data();
    const long* from = at.vent.data();
    if (blk == 1)
      for (long k = 0; k < nent; ++k) to[k] = c.G[from[k]];
    else
      for (long k = 0; k < nent; ++k) std::copy_n(c.G + from[k] * blk, blk, to + k * blk);
  }
  const double* Gv = at.inorder ? c.G : copy.data();
  // One joint effect on the sparse route: each column's values spread over a dense column
  // while its entries are taken out (no look-up of a place per term).
  const bool spreadcol = qa == 1 && q == 1 && at.rising && !lower;
  thread_local std::vector<double> scratch;
  if (spreadcol) scratch.resize(sz(js.size()));
  double* spread = scratch.data();
  for (long u = 0; u < nunits; ++u) {
    if ((u & 255) == 0) checkinterrupt();
    JointSystem::Block col = js.open(u, q, !spreadcol);
    if (spreadcol) {
      const int* rows = col.rows();
      const double* v = col.first();
      for (int p = 0; p < col.count(); ++p) spread[rows[p]] = v[p];
    }
    const long tend = at.ptr[sz(u) + 1];
    for (long t = at.ptr[sz(u)]; t < tend; ++t) {
      // The entries of a joint unit belong to absorbed units far apart: what the entries a few
      // ahead read is asked for early, so that its misses overlap this entry's work.
      if (t + kAhead < tend) {
        const long ta = t + kAhead;
        __builtin_prefetch(P + at.entry[sz(ta)] * blk);
        __builtin_prefetch(Gv + (lower ? at.from[sz(ta)] : at.first[sz(ta)]) * blk);
        __builtin_prefetch(at.vunit.data() + (lower ? at.from[sz(ta)] : at.first[sz(ta)]));
      }
      const long eb = at.entry[sz(t)];
      const double* Pb = P + eb * blk;
      const int* vu = at.vunit.data();
      const long k0 = lower ? at.from[sz(t)] : at.first[sz(t)];
      const long k1 = lower ? at.last[sz(t)] : at.to[sz(t)];
      if (qa == 1 && q == 1) {
        const double pb = Pb[0];
        if (at.rising) {
          // The range holds only the joint units of the triangle read: the same terms, the
          // route's target found once.
          if (double* d = col.dense()) {
            for (long k = k0; k < k1; ++k) {
              double x = 0.0;
              x += Gv[k] * pb;
              d[vu[k]] -= x;
            }
          } else {
            // The column's values spread over its rows in a dense scratch column, taken back
            // when the joint unit is done: each value receives the same terms in the same
            // order; a term off the pattern falls on a row that is not taken back.
            for (long k = k0; k < k1; ++k) {
              double x = 0.0;
              x += Gv[k] * pb;
              spread[vu[k]] -= x;
            }
          }
          continue;
        }
        for (long k = k0; k < k1; ++k) {
          const long ua = vu[k];
          if (lower ? ua < u : ua > u) continue;
          double x = 0.0;
          x += Gv[k] * pb;
          col.sub(ua, 0, x);
        }
        continue;
      }
      for (long k = k0; k < k1; ++k) {
        const long ua = vu[k];
        if (lower ? ua < u : ua > u) continue;
        // G_a' P_b, element by element as matmulatbc forms it.
        const double* Ga = Gv + k * blk;
        const long row0 = ua * q;
        for (int j = 0; j < q; ++j)
          for (int i = 0; i < q; ++i) {
            double x = 0.0;
            for (int l = 0; l < qa; ++l) x += Ga[l + i * qa] * Pb[l + j * qa];
            col.sub(row0 + i, j, x);
          }
      }
    }
    if (spreadcol) {
      const int* rows = col.rows();
      double* v = col.first();
      for (int p = 0; p < col.count(); ++p) v[p] = spread[rows[p]];
    }
    js.close(u, q);
  }
}

namespace {

constexpr long kBand = 32;
// Absorbed units whose products with a band are formed side by side, so that their Gram sums
// (each a chain of additions in row order) run interleaved.
constexpr int kSide = 4;

// y[k] += f * x[k] over a whole band: the same operations, element by element, as the loop over
// a partial band, with a count the compiler can unroll.
[[gnu::always_inline]] inline void bandaxpy(double* __restrict y, double f, const double* __restrict x) {
  for (long k = 0; k < kBand; ++k) y[k] += f * x[k];
}

// The same for two columns of Y (kBand apart) at once, x read once.
[[gnu::always_inline]] inline void bandaxpy2(double* __restrict y, double f0, double f1, const double* __restrict x) {
  for (long k = 0; k < kBand; ++k) {
    y[k] += f0 * x[k];
    y[k + kBand] += f1 * x[k];
  }
}

// Y (kBand x qa, band-major) of absorbed unit g for the rows k0 .. k1 of X, whose band Xb holds
// packed (column col's rows at Xb + col*kBand): false when no entry of g reaches the band. The
// entries of g are visited in the order vis gives (their own order when null), in which their
// joint units rise.
[[gnu::always_inline]] inline bool bandproduct(const double* Xb, const Couplings& c, const double* B,
                                               const long* vis, long g, long k0, long k1, double* Y) {
  const int qa = c.qa, q = c.q;
  const long blk = static_cast<long>(qa) * q;
  const bool whole = k1 - k0 == kBand;
  bool any = false;
  for (long t = c.ptr[g]; t < c.ptr[g + 1]; ++t) {
    const long e = vis ? vis[t] : t;
    const double* Be = B + e * blk;
    const long col0 = static_cast<long>(c.unit[e]) * q;
    // The entries are visited with their unknowns rising: the first past the band ends the unit.
    if (col0 >= k1) break;
    for (int i = 0; i < q; ++i) {
      const long col = col0 + i;
      if (col >= k1) continue;
      if (!any) std::fill(Y, Y + kBand * qa, 0.0);
      any = true;
      // X is lower triangular: column col holds nothing above row col.
      const double* xc = Xb + col * kBand - k0;
      if (whole && col <= k0) {
        if (qa == 2) {
          bandaxpy2(Y, Be[i * 2], Be[1 + i * 2], xc + k0);
          continue;
        }
        for (int x = 0; x < qa; ++x) bandaxpy(Y + x * kBand, Be[x + i * qa], xc + k0);
        continue;
      }
      const long from = std::max(col, k0);
      for (int x = 0; x < qa; ++x) {
        const double f = Be[x + i * qa];
        double* y = Y + x * kBand - k0;
        for (long k = from; k < k1; ++k) y[k] += f * xc[k];
      }
    }
  }
  return any;
}

}  // namespace

// Also built for AVX2 (without fused multiply-adds, so that every operation rounds as in the
// baseline build), chosen at load time where the processor has it.
[[gnu::target_clones("avx2", "default")]] void bandgrams(long u, const double* X, const Couplings& c, const double* B,
                                                         double* M) {
  const int qa = c.qa;
  // The entries are visited in the caller's order (c.order) or their own, sorted by their joint
  // units (ties in that order) where those do not rise in it, so that every band passes over only
  // the entries that reach it.
  auto entryat = [&](long g, long t) { return c.order ? c.ptr[g] + c.order[t] : t; };
  bool rising = true;
  for (long g = 0; g < c.nabs && rising; ++g)
    for (long t = c.ptr[g] + 1; t < c.ptr[g + 1]; ++t)
      if (c.unit[entryat(g, t)] < c.unit[entryat(g, t - 1)]) {
        rising = false;
        break;
      }
  std::vector<long> vis;
  if (c.order || !rising) {
    vis.resize(sz(c.ptr[c.nabs]));
    for (long g = 0; g < c.nabs; ++g)
      for (long t = c.ptr[g]; t < c.ptr[g + 1]; ++t) vis[sz(t)] = entryat(g, t);
    if (!rising)
      for (long g = 0; g < c.nabs; ++g)
        std::stable_sort(vis.begin() + c.ptr[g], vis.begin() + c.ptr[g + 1],
                         [&](long a, long b) { return c.unit[a] < c.unit[b]; });
  }
  const long* vp = vis.empty() ? nullptr : vis.data();
  std::vector<double> Y(sz(kSide * kBand * qa));
  // The band of X packed: its columns' pieces contiguous, so that the band's pages stay few.
  std::vector<double> Xb;
  for (long k0 = 0; k0 < u; k0 += kBand) {
    checkinterrupt();
    const long k1 = std::min(u, k0 + kBand), kb = k1 - k0;
    Xb.resize(sz(k1 * kBand));
    for (long col = 0; col < k1; ++col) {
      const long from = std::max(col, k0);
      std::copy(X + col * u + from, X + col * u + k1, Xb.data() + col * kBand + (from - k0));
    }
    for (long g0 = 0; g0 < c.nabs; g0 += kSide) {
      const int side = static_cast<int>(std::min<long>(kSide, c.nabs - g0));
      bool any[kSide] = {};
      for (int s = 0; s < side; ++s)
        any[s] = bandproduct(Xb.data(), c, B, vp, g0 + s, k0, k1, Y.data() + s * kBand * qa);
      if (qa == 1 && side == kSide && any[0] && any[1] && any[2] && any[3]) {
        // Four chains of additions at once, each in row order as below.
        const double *y0 = Y.data(), *y1 = y0 + kBand, *y2 = y1 + kBand, *y3 = y2 + kBand;
        double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
        for (long k = 0; k < kb; ++k) {
          t0 += y0[k] * y0[k];
          t1 += y1[k] * y1[k];
          t2 += y2[k] * y2[k];
          t3 += y3[k] * y3[k];
        }
        M[g0] += t0;
        M[g0 + 1] += t1;
        M[g0 + 2] += t2;
        M[g0 + 3] += t3;
        continue;
      }
      for (int s = 0; s < side; ++s) {
        if (!any[s]) continue;
        const double* Ys = Y.data() + s * kBand * qa;
        double* Mg = M + (g0 + s) * qa * qa;
        if (qa == 2) {
          // The three distinct sums side by side, each in row order (y0 y1 and y1 y0 are the
          // same products).
          const double *y0 = Ys, *y1 = Ys + kBand;
          double t00 = 0.0, t10 = 0.0, t11 = 0.0;
          for (long k = 0; k < kb; ++k) {
            t00 += y0[k] * y0[k];
            t10 += y1[k] * y0[k];
            t11 += y1[k] * y1[k];
          }
          Mg[0] += t00;
          Mg[1] += t10;
          Mg[2] += t10;
          Mg[3] += t11;
          continue;
        }
        for (int j = 0; j < qa; ++j)
          for (int i = 0; i < qa; ++i) {
            const double* yi = Ys + i * kBand;
            const double* yj = Ys + j * kBand;
            double t = 0.0;
            for (long k = 0; k < kb; ++k) t += yi[k] * yj[k];
            Mg[i + j * qa] += t;
          }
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

bool syminv(int n, const double* m, double* inv, double* logdet) { return invsym(n, m, inv, logdet); }

}  // namespace veq::crossed
