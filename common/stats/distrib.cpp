#include "common/stats/distrib.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/base/cancel.h"
#include "common/base/strfmt.h"
#include "common/base/constants.h"

namespace veq {

// p = P(|T_df| > |t|) by the closed-form angle series of the t distribution.
double tprob(int df, double t) {
  double x = std::fabs(t);
  if (df == 1) return 2.0 * (1.0 - (std::atan(x) / 3.1415926535 + 0.5));
  if (df == 2) return 2.0 * (1.0 - (x / std::sqrt(x * x + 2.0) + 1.0) * 0.5);
  double theta = std::atan(x / std::sqrt(static_cast<double>(df)));
  double s = std::sin(theta);
  double c = std::cos(theta);
  if (df % 2 != 0)
    return std::fabs(1.0 - (tseries(c * c, 2, df - 3, -1) * s * c + theta) / 1.57079632675);
  return std::fabs(1.0 - tseries(c * c, 1, df - 3, -1) * s);
}

// 1 + (a/(a-b)) c2 + (a(a+2)/((a-b)(a-b+2))) c2^2 + ... while the factor a stays <= last.
// With 0 <= c2 <= 1, a >= 1 and b <= 0 every factor c2 a/d is at most 1, so the terms never grow
// (rounding is monotone): once adding a term leaves the sum unchanged, no later term changes it
// and the loop ends there with the same sum to the bit. At a million degrees of freedom and a
// large t that saves almost all of the half million steps.
double tseries(double c2, int a, int last, int b) {
  double term = 1.0;
  double sum = 1.0;
  int d = a - b;
  const bool shrinking = c2 >= 0.0 && c2 <= 1.0 && a >= 1 && b <= 0;
  while (last >= a) {
    term = term * c2 * a / d;
    const double next = sum + term;
    if (shrinking && next == sum) break;
    sum = next;
    a += 2;
    d += 2;
  }
  return sum;
}

// t with tprob(df, t) = 0.05: tabled for df <= 5, 1.96 beyond 2500, else the nearest point of the
// grid 1.960, 1.961, ..., 2.499.
double tcrit05(int df) {
  static constexpr double kSmall[5] = {12.7062, 4.303, 3.182, 2.776, 2.571};
  if (df > 2500) return 1.96;
  if (df >= 1 && df <= 5) return kSmall[df - 1];
  // The grid search costs 540 t probabilities; a report asks for the same df again and again
  // (every odds-ratio interval of a table), so the last few results are kept.
  static int cachedf[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  static double cachecrit[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  static int cachenext = 0;
  for (int k = 0; k < 8; ++k)
    if (cachedf[k] == df && df != 0) return cachecrit[k];
  double crit = 1.96;
  if (df > 5) {
    // p(i) = tprob(df, i / 1000) falls with i, by more than 3.5e-5 a step on this grid, far beyond
    // its rounding: |p(i) - 0.05| falls up to where p crosses 0.05 and rises after it, so the
    // nearest point (the first of equals) is one of the two around the crossing, found by
    // bisection in a dozen p-values instead of 540.
    auto p = [df](int i) { return tprob(df, i / 1000.0); };
    int lo = 1960, hi = 2499;
    if (!(p(lo) > 0.05)) {
      hi = lo;
    } else if (p(hi) > 0.05) {
      lo = hi;
    } else {
      // p(lo) > 0.05 >= p(hi)
      while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (p(mid) > 0.05) lo = mid;
        else hi = mid;
      }
    }
    const int i = std::fabs(p(lo) - 0.05) <= std::fabs(p(hi) - 0.05) ? lo : hi;
    crit = i / 1000.0;
  } else {
    double best = bigval;
    for (int i = 1960; i <= 2499; ++i) {
      double x = i / 1000.0;
      double dist = std::fabs(tprob(df, x) - 0.05);
      if (dist < best) {
        best = dist;
        crit = x;
      }
    }
  }
  if (df != 0) {
    cachedf[cachenext] = df;
    cachecrit[cachenext] = crit;
    cachenext = (cachenext + 1) % 8;
  }
  return crit;
}

// Upper normal tail q(z) by Abramowitz-Stegun 26.2.19; type 1 takes z from the Wilson-Hilferty
// cube-root transform of a chi-square x on df degrees of freedom and returns q, else 2q.
double normprob(int type, int df, double x) {
  double z = x;
  if (type == 1) {
    double d = static_cast<double>(df);
    z = std::sqrt(9.0 * d / 2.0) * (std::pow(x / d, 0.3333) - 1.0 + 2.0 / (9.0 * d));
  }
  z = std::fabs(z);
  double poly = 1.0 + 0.196854 * z + 0.115194 * z * z + 0.000344 * z * z * z +
                0.019527 * z * z * z * z;
  double q = 0.5 * std::pow(poly, -4.0);
  return type == 1 ? q : 2.0 * q;
}

// 1*2*...*n; the loop stops once the product has overflowed, so a huge x cannot spin.
long double factorial(double x) {
  long double f = 1.0L;
  double n = std::trunc(x);
  for (double i = 2.0; i <= n; i += 1.0) {
    f *= static_cast<long double>(i);
    if (std::isinf(f)) break;
  }
  return f;
}

// ln(x!): the product below 65, above it ln Gamma(x + 1) by the six-term Lanczos series.
double logfactorial(double x) {
  if (x < 65.0) return static_cast<double>(std::log(factorial(x)));
  static constexpr double kCof[6] = {76.18009172947146,     -86.50532032941678,
                                     24.01409824083091,     -1.231739572450155,
                                     0.1208650973866179e-2, -0.5395239384953e-5};
  double y = x + 1.0;
  double tmp = y + 5.5;
  tmp -= (y + 0.5) * std::log(tmp);
  double ser = 1.000000000190015;
  double yy = y;
  for (int j = 0; j < 6; ++j) ser += kCof[j] / ++yy;
  return -tmp + std::log(2.5066282746310007 * ser / y);
}

// ln Gamma(x): shift x up to at least 7 by the recurrence, then the Stirling series.
double lngamma(double x) {
  double correction = 0.0;
  if (x < 7.0) {
    double f = 1.0;
    double z = x;
    while (z < 7.0) {
      f *= z;
      z += 1.0;
    }
    x = z;
    correction = -std::log(f);
  }
  double w = 1.0 / (x * x);
  return correction + (x - 0.5) * std::log(x) - x + 0.918938533204673 +
         (((-0.000595238095238 * w + 0.000793650793651) * w - 0.002777777777778) * w +
          0.083333333333333) /
             x;
}

// z with Phi(z) = p by the rational approximation of AS 70.
double normpct(double p, int* err) {
  static constexpr double p0 = -0.322232431088, p1 = -1.0, p2 = -0.342242088547,
                          p3 = -0.0204231210245, p4 = -0.0000453642210148;
  static constexpr double q0 = 0.099348462606, q1 = 0.588581570495, q2 = 0.531103462366,
                          q3 = 0.10353775285, q4 = 0.0038560700634;
  double q = std::min(p, 1.0 - p);
  if (q < 1e-20) {
    *err = 1;
    return 0.0;
  }
  *err = 0;
  if (q == 0.5) return 0.0;
  double y = std::sqrt(std::log(1.0 / (q * q)));
  double x = y + ((((y * p4 + p3) * y + p2) * y + p1) * y + p0) /
                     ((((y * q4 + q3) * y + q2) * y + q1) * y + q0);
  return p < 0.5 ? -x : x;
}

// The starting approximation of AS 91 for the chi-square quantile (no refinement steps).
double chisqpct(double p, double v, double g, int* err) {
  if (p < 2e-6 || p > 0.999998) {
    *err = 1;
    return -1.0;
  }
  *err = 0;
  double h = v / 2.0;
  if (v < -1.24 * std::log(p)) return std::pow(p * h * std::exp(g + h * 0.6931471805), 1.0 / h);
  int zerr = 0;
  double z = normpct(p, &zerr);
  double c = 0.222222 / v;
  double ch = v * std::pow(z * std::sqrt(c) + 1.0 - c, 3.0);
  if (ch > 2.2 * v + 6.0) ch = -2.0 * (std::log(1.0 - p) - (h - 1.0) * std::log(0.5 * ch) + g);
  return ch;
}

extern "C" void dstev_(const char* jobz, const int* n, double* d, double* e, double* z, const int* ldz, double* work,
                       int* info, size_t jobzlen);

namespace {

// No rule: the reason for the caller to report.
int gauherfail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return 0;
}

}  // namespace

// Roots of H_n by Newton's method on the orthonormal Hermite recurrence; w = 2 / pp^2. Each
// Newton search starts from the eigenvalue of the symmetric tridiagonal Jacobi matrix of the
// Hermite polynomials (diagonal 0, off-diagonal sqrt(k/2)), which lies next to its own root for
// every n, so that no two searches can end on the same root.
int gauher(int n, double* x, double* w, std::string* why) {
  if (n < 1 || n > kMaxGauherPoints)
    return gauherfail(why, strfmt("\nGauss-Hermite quadrature takes from 1 to %d points, not %d.\n", kMaxGauherPoints, n));
  const double pim4 = 0.7511255444649425;  // pi^(-1/4)
  const long maxit = static_cast<long>(n) * n > 10 ? static_cast<long>(n) * n : 10;
  const int m = (n + 1) / 2;
  std::vector<double> eig(static_cast<size_t>(n), 0.0), off(static_cast<size_t>(n), 0.0);
  for (int k = 1; k < n; ++k) off[static_cast<size_t>(k - 1)] = std::sqrt(k / 2.0);
  int info = 0, one = 1;
  double dummy = 0.0;
  dstev_("N", &n, eig.data(), off.data(), &dummy, &one, &dummy, &info, 1);
  if (info != 0) return gauherfail(why, "\nToo many iterations in gauher!\n");
  for (int i = 1; i <= m; ++i) {
    // Eigenvalues come ascending: the i-th largest root is the (n - i)-th.
    double z = eig[static_cast<size_t>(n - i)];
    if (2 * i - 1 == n) z = 0.0;  // the middle root of an odd rule
    double pp = 0.0;
    bool converged = false;
    for (long its = 1; its <= maxit; ++its) {
      pollcancel();
      double p1 = pim4;
      double p2 = 0.0;
      for (int j = 1; j <= n; ++j) {
        double p3 = p2;
        p2 = p1;
        p1 = z * std::sqrt(2.0 / j) * p2 - std::sqrt(static_cast<double>(j - 1) / j) * p3;
      }
      pp = std::sqrt(2.0 * n) * p2;
      double z1 = z;
      z = z1 - p1 / pp;
      if (std::fabs(z - z1) <= 3e-14) {
        converged = true;
        break;
      }
    }
    if (!converged) return gauherfail(why, "\nToo many iterations in gauher!\n");
    x[i - 1] = z;
    x[n - i] = -z;
    w[i - 1] = 2.0 / (pp * pp);
    w[n - i] = w[i - 1];
  }
  return 1;
}

// Moves the elements below pivot to the front by exchanges from both ends; returns their count.
int dpartition(double* v, int n, double pivot) {
  int left = 0;
  int right = n - 1;
  for (;;) {
    while (left < n && v[left] < pivot) ++left;
    while (right >= 0 && !(v[right] < pivot)) --right;
    if (left < right) {
      std::swap(v[left], v[right]);
      ++left;
      --right;
    } else {
      return left;
    }
  }
}

// Quicksort with the larger of the first two different values as pivot. The smaller part is
// sorted by recursion and the larger by the loop, so the depth stays logarithmic even on
// reversed input (each part is sorted on its own, so the result does not depend on the order).
void dsort(double* v, int n) {
  while (n > 1) {
    int i = 1;
    while (i < n && v[i] == v[0]) ++i;
    if (i == n) return;
    double pivot = std::max(v[0], v[i]);
    int k = dpartition(v, n, pivot);
    // Only unordered values (NaN) can leave a part empty; stop rather than loop for ever.
    if (k <= 0 || k >= n) return;
    if (k <= n - k) {
      dsort(v, k);
      v += k;
      n -= k;
    } else {
      dsort(v + k, n - k);
      n = k;
    }
  }
}

namespace {

// Fenwick tree of counts over 0..size-1.
struct Counts {
  std::vector<int> t;
  explicit Counts(int size) : t(static_cast<size_t>(size) + 1, 0) {}
  void add(int i, int d) {
    for (++i; i < static_cast<int>(t.size()); i += i & -i) t[static_cast<size_t>(i)] += d;
  }
  // Sum over 0..i-1.
  int prefix(int i) const {
    int s = 0;
    for (; i > 0; i -= i & -i) s += t[static_cast<size_t>(i)];
    return s;
  }
  // The slot holding the (k+1)-th counted element (k from 0).
  int kth(int k) const {
    int pos = 0;
    int step = 1;
    while (step * 2 < static_cast<int>(t.size())) step *= 2;
    for (; step > 0; step /= 2) {
      int nxt = pos + step;
      if (nxt < static_cast<int>(t.size()) && t[static_cast<size_t>(nxt)] <= k) {
        pos = nxt;
        k -= t[static_cast<size_t>(nxt)];
      }
    }
    return pos;
  }
};

// The exchange sort itself, kept for values that are not ordered (NaN).
void exchangesort(int n, const double* v, int* idx) {
  for (int i = 0; i < n - 1; ++i)
    for (int j = i + 1; j < n; ++j)
      if (v[idx[j]] < v[idx[i]]) std::swap(idx[i], idx[j]);
}

}  // namespace

// The pairwise exchange sort (for i < j: exchange when v[idx[j]] < v[idx[i]]) is not stable,
// and its O(n^2) passes are too slow for hundreds of thousands of units; its order is built
// here in O(n log n). For a value t, only the elements <= t decide how the elements equal to t
// end up: reading them in their first order, each smaller element turns the list of the t's met
// so far by one place (front to back), and the t's are placed in the order of that list. The
// turning is undone from the last t back to the first to find each t's final place.
void sortindex(int n, const double* v, int* idx) {
  if (n < 2) return;
  for (int i = 0; i < n; ++i)
    if (std::isnan(v[idx[i]])) {
      exchangesort(n, v, idx);
      return;
    }
  std::vector<int> pos(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) pos[static_cast<size_t>(i)] = i;
  std::sort(pos.begin(), pos.end(), [&](int a, int b) {
    double va = v[idx[a]], vb = v[idx[b]];
    return va < vb || (!(vb < va) && a < b);
  });
  std::vector<int> out(static_cast<size_t>(n));
  Counts smaller(n);
  std::vector<long> gap;
  std::vector<int> slotof;
  int g = 0;
  while (g < n) {
    int e = g + 1;
    while (e < n && !(v[idx[pos[static_cast<size_t>(g)]]] < v[idx[pos[static_cast<size_t>(e)]]]))
      ++e;
    const int c = e - g;
    const int* q = &pos[static_cast<size_t>(g)];  // positions of the equal values, ascending
    if (c == 1) {
      out[static_cast<size_t>(g)] = idx[q[0]];
    } else {
      // gap[l]: smaller elements after the l-th equal one, up to the next (or the end).
      gap.assign(static_cast<size_t>(c), 0);
      for (int l = 0; l < c; ++l) {
        int upto = l + 1 < c ? q[l + 1] : n;
        gap[static_cast<size_t>(l)] = smaller.prefix(upto) - smaller.prefix(q[l] + 1);
      }
      Counts freeslots(c);
      for (int s = 0; s < c; ++s) freeslots.add(s, 1);
      slotof.assign(static_cast<size_t>(c), 0);
      long start = 0;
      for (int l = c; l >= 1; --l) {
        long inlist = ((l - 1) - gap[static_cast<size_t>(l - 1)] % l + l) % l;
        long rank = (start + inlist) % l;
        int slot = freeslots.kth(static_cast<int>(rank));
        freeslots.add(slot, -1);
        slotof[static_cast<size_t>(l - 1)] = slot;
        if (l > 1) start = rank % (l - 1);
      }
      for (int l = 0; l < c; ++l)
        out[static_cast<size_t>(g + slotof[static_cast<size_t>(l)])] = idx[q[l]];
    }
    for (int l = 0; l < c; ++l) smaller.add(q[l], 1);
    g = e;
  }
  std::copy(out.begin(), out.end(), idx);
}

}  // namespace veq
