// Matrix checks and inverses used by every engine's accept/reject decisions on tau and sigma2.
#include "common/linalg/matcheck.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "common/linalg/colmajor.h"
#include "common/base/cancel.h"
#include "common/base/constants.h"
#include "common/linalg/heapblock.h"
#include "common/linalg/smallkernels.h"

namespace veq {

namespace {

using idx = std::size_t;

inline idx at(int i, int j, int ld) {
  return static_cast<idx>(i) + static_cast<idx>(j) * static_cast<idx>(ld);
}

using HeapDoubles = HeapBlock<double>;

// Index of element (i, j), i >= j, of a lower triangle packed row after row.
inline idx packed(int i, int j) { return static_cast<idx>(i) * (i + 1) / 2 + j; }

// Reduces the symmetric compact n x n W to tridiagonal form by Householder reflections applied
// as H*A*H to the trailing block of each column; H and T are n x n scratch, v n scratch. N > 0
// fixes n at compile time (the same operations, the loops' bounds constants).
template <int N>
void householder(int n, double* W, double* H, double* T, double* v) {
  if constexpr (N > 0) n = N;
  for (int j = 0; j + 2 < n; ++j) {
    const int s = n - j - 1;  // size of the trailing block
    const int b = j + 1;      // its first row and column
    double sumsq = 0.0;
    for (int i = 0; i < s; ++i) sumsq += W[at(b + i, j, n)] * W[at(b + i, j, n)];
    const double sigma = std::sqrt(sumsq);
    if (sigma == 0.0) continue;
    const double x0 = W[at(b, j, n)];
    const double alpha = x0 > 0.0 ? x0 + sigma : x0 - sigma;
    v[0] = 1.0;
    for (int i = 1; i < s; ++i) v[i] = W[at(b + i, j, n)] / alpha;
    double vtv = 0.0;
    for (int i = 0; i < s; ++i) vtv += v[i] * v[i];
    const double beta = 2.0 / vtv;
    // H = I - beta v v' (s x s, compact with leading dimension s).
    for (int c = 0; c < s; ++c)
      for (int r = 0; r < s; ++r) H[at(r, c, s)] = (r == c ? 1.0 : 0.0) - beta * v[r] * v[c];
    // T = H * A22, then A22 = T * H.
    for (int c = 0; c < s; ++c)
      for (int r = 0; r < s; ++r) {
        double acc = 0.0;
        for (int l = 0; l < s; ++l) acc += H[at(r, l, s)] * W[at(b + l, b + c, n)];
        T[at(r, c, s)] = acc;
      }
    for (int c = 0; c < s; ++c)
      for (int r = 0; r < s; ++r) {
        double acc = 0.0;
        for (int l = 0; l < s; ++l) acc += T[at(r, l, s)] * H[at(l, c, s)];
        W[at(b + r, b + c, n)] = acc;
      }
    W[at(b, j, n)] = sigma;
    W[at(j, b, n)] = sigma;
    for (int i = b + 1; i < n; ++i) {
      W[at(i, j, n)] = 0.0;
      W[at(j, i, n)] = 0.0;
    }
  }
}

// Diagonalises the tridiagonal compact W by implicit QR sweeps with Givens rotations and a
// Wilkinson shift. Returns 1 when the off-diagonal vanished within max(n^2, 50) sweeps. N as
// for householder.
template <int N>
int qrsweeps(int n, double* W) {
  if constexpr (N > 0) n = N;
  constexpr double kEps = 1.19209289e-7;
  const int limit = std::max(n * n, 50);
  for (int sweep = 0;; ++sweep) {
    int count = 0;
    bool trailing = true;
    for (int i = n - 2; i >= 0; --i) {
      const double e = W[at(i + 1, i, n)];
      if (std::fabs(e) <= kEps * (std::fabs(W[at(i, i, n)]) + std::fabs(W[at(i + 1, i + 1, n)]))) {
        W[at(i + 1, i, n)] = 0.0;
        W[at(i, i + 1, n)] = 0.0;
        if (trailing) ++count;
      } else {
        trailing = false;
      }
    }
    if (count >= n - 1) return 1;
    if (sweep >= limit) return 0;
    const int last = n - count - 1;
    int first = last - 1;
    while (first > 0 && W[at(first, first - 1, n)] != 0.0) --first;
    const double delta = (W[at(last - 1, last - 1, n)] - W[at(last, last, n)]) / 2.0;
    const double boff = W[at(last, last - 1, n)];
    const double sgn = delta >= 0.0 ? 1.0 : -1.0;
    const double mu =
        W[at(last, last, n)] - boff * boff / (delta + sgn * std::sqrt(delta * delta + boff * boff));
    double x = W[at(first, first, n)] - mu;
    double z = W[at(first + 1, first, n)];
    for (int k = first; k < last; ++k) {
      double c, s;
      if (z == 0.0) {
        c = 1.0;
        s = 0.0;
      } else if (std::fabs(z) <= std::fabs(x)) {
        const double t = -z / x;
        c = 1.0 / std::sqrt(1.0 + t * t);
        s = t * c;
      } else {
        const double t = -x / z;
        s = 1.0 / std::sqrt(1.0 + t * t);
        c = t * s;
      }
      for (int q = first; q <= last; ++q) {
        const double a = W[at(k, q, n)];
        const double bb = W[at(k + 1, q, n)];
        W[at(k, q, n)] = c * a - s * bb;
        W[at(k + 1, q, n)] = s * a + c * bb;
      }
      for (int q = first; q <= last; ++q) {
        const double a = W[at(q, k, n)];
        const double bb = W[at(q, k + 1, n)];
        W[at(q, k, n)] = c * a - s * bb;
        W[at(q, k + 1, n)] = s * a + c * bb;
      }
      if (k + 1 < last) {
        x = W[at(k + 1, k, n)];
        z = W[at(k + 2, k, n)];
      }
    }
  }
}

}  // namespace

// det(A) = sign * prod_i u_ii of the elimination with partial pivoting.
double matdet(int n, const double* A, double* work, int ld) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) work[at(i, j, n)] = A[at(i, j, ld)];
  double sign = 1.0;
  for (int i = 0; i + 1 < n; ++i) {
    int p = i;
    double big = std::fabs(work[at(i, i, n)]);
    for (int r = i + 1; r < n; ++r)
      if (std::fabs(work[at(r, i, n)]) > big) {
        big = std::fabs(work[at(r, i, n)]);
        p = r;
      }
    if (p != i) {
      for (int c = i; c < n; ++c) std::swap(work[at(i, c, n)], work[at(p, c, n)]);
      sign = -sign;
    }
    const double pivot = work[at(i, i, n)];
    if (pivot == 0.0) return 0.0;
    for (int r = i + 1; r < n; ++r) {
      const double f = work[at(r, i, n)] / pivot;
      for (int c = i + 1; c < n; ++c) work[at(r, c, n)] -= f * work[at(i, c, n)];
      work[at(r, i, n)] = 0.0;
    }
  }
  double det = sign;
  for (int i = 0; i < n; ++i) det *= work[at(i, i, n)];
  return det;
}

// Positive definite when every eigenvalue of A exceeds 1e-13/n; cond = |lambda_max/lambda_min|.
namespace {

// posdefcheck for n >= 2 (cond already set to bigval); N > 0 fixes n at compile time.
template <int N>
int posdefcheckk(int n, const double* A, double* cond, int ld) {
  if constexpr (N > 0) n = N;
  const idx nn = static_cast<idx>(n) * n;
  // Zero-filled work: on the stack up to 8 x 8 (a unit's few random coefficients, checked once
  // per unit and pass), else from the heap.
  const idx need = static_cast<idx>(n) * (3 * static_cast<idx>(n) + 3);
  double small[8 * (3 * 8 + 3)];
  HeapDoubles work(n > 8 ? need : 0);
  if (n <= 8) std::fill(small, small + need, 0.0);
  double* W = n > 8 ? work.p : small;
  double* H = W + nn;
  double* T = H + nn;
  double* v = T + nn;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) W[at(i, j, n)] = A[at(i, j, ld)];
  householder<N>(n, W, H, T, v);
  if (!qrsweeps<N>(n, W)) return 0;

  const double floor = 1e-13 / n;
  int posdef = 1;
  double lmax = missingval;
  double lmin = bigval;
  for (int i = 0; i < n; ++i) {
    const double ev = W[at(i, i, n)];
    if (!(ev > floor)) posdef = 0;
    if (ev > lmax) lmax = ev;
    if (ev < lmin) lmin = ev;
  }
  if (cond) *cond = lmin == 0.0 ? bigval : std::fabs(lmax / lmin);
  return posdef;
}

}  // namespace

int posdefcheck(int n, const double* A, double* cond, int ld) {
  if (n == 1) {
    if (cond) *cond = A[0];
    return A[0] > 1e-35 ? 1 : 0;
  }
  if (cond) *cond = bigval;
  if (n <= 0) return 1;
  return small::withsize(n, [&]<int N>() { return posdefcheckk<N>(n, A, cond, ld); });
}

// Ainv = A^-1 by bordering: with B the inverse of the leading j x j block and a the new row,
// b = -B a, p = a_jj + b'a, and the bordered inverse is [B + b b'/p, b/p; b'/p, 1/p].
namespace {

// syminvdet for n > 0, with n fixed at compile time when N > 0 (the same operations in the same
// order for every N: only the loops' bounds become constants).
template <int N>
int syminvdetk(int n, const double* A, double* Ainv, double* work, int lda, int ldinv) {
  if constexpr (N > 0) n = N;
  // b[k] is written before it is read in every column: on the stack for small n.
  double bsmall[8];
  HeapDoubles bvec(n > 8 ? static_cast<idx>(n) : 0);
  double* b = n > 8 ? bvec.p : bsmall;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) work[packed(i, j)] = A[at(i, j, lda)];
  double det = work[0];
  double logsum = 0.0;
  double negflag = 0.0;
  if (det != 0.0) {
    if (det > 0.0)
      logsum += std::log(det);
    else
      negflag = 1.0;
    work[0] = 1.0 / det;
    for (int j = 1; j < n; ++j) {
      const double* a = work + packed(j, 0);
      for (int k = 0; k < j; ++k) {
        double s = 0.0;
        for (int l = 0; l < j; ++l) s -= work[k >= l ? packed(k, l) : packed(l, k)] * a[l];
        b[k] = s;
      }
      double p = a[j];
      for (int k = 0; k < j; ++k) p += b[k] * a[k];
      if (p == 0.0) {
        det = 0.0;
        break;
      }
      if (p > 0.0)
        logsum += std::log(p);
      else
        negflag = 1.0;
      // An underflowing product keeps the last determinant rather than turning into 0.
      if (det * p != 0.0) det *= p;
      for (int k = 0; k < j; ++k)
        for (int l = 0; l <= k; ++l) work[packed(k, l)] += (b[k] / p) * b[l];
      for (int k = 0; k < j; ++k) work[packed(j, k)] = b[k] / p;
      work[packed(j, j)] = 1.0 / p;
    }
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      Ainv[at(i, j, ldinv)] = work[packed(i, j)];
      Ainv[at(j, i, ldinv)] = work[packed(i, j)];
    }
  work[0] = det;
  work[1] = logsum;
  work[2] = negflag;
  if (det == 0.0) return 1;
  return det < 0.0 ? 2 : 0;
}

}  // namespace

int syminvdet(int n, const double* A, double* Ainv, double* work, int lda, int ldinv) {
  if (n <= 0) {
    work[0] = 1.0;
    work[1] = 0.0;
    work[2] = 0.0;
    return 0;
  }
  // A unit's few random coefficients: the small sizes with their loops unrolled.
  return small::withsize(n, [&]<int N>() { return syminvdetk<N>(n, A, Ainv, work, lda, ldinv); });
}

// Bad when some pair i > j has c_ii*c_jj = 0 or |c_ij| / sqrt(|c_ii*c_jj|) >= 1.
int badcorr(int n, const double* C, int ld) {
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const double prod = C[at(i, i, ld)] * C[at(j, j, ld)];
      if (prod == 0.0) return 1;
      if (std::fabs(C[at(i, j, ld)]) / std::sqrt(std::fabs(prod)) >= 1.0) return 1;
    }
  return 0;
}

int badcovmat(int n, const double* C, double* cond, int ld) {
  if (cond) *cond = bigval;
  for (int i = 0; i < n; ++i)
    if (C[at(i, i, ld)] < 0.0) return 1;
  if (badcorr(n, C, ld)) return 1;
  if (posdefcheck(n, C, cond, ld) == 0) return 1;
  return 0;
}

// Count of i with |g_i| / sqrt(max(|H_ii|, 1) * max(|2f|, 1)) >= 1e-4.
int gradcheck(int n, double f, const double* H, const double* g) {
  if (n <= 0) return 0;
  HeapDoubles rvec(static_cast<idx>(n));
  double* r = rvec.p;
  const double fscale = std::max(std::fabs(2.0 * f), 1.0);
  int large = 0;
  for (int i = 0; i < n; ++i) {
    r[i] = g[i] / std::sqrt(std::max(std::fabs(H[at(i, i, n)]), 1.0) * fscale);
    if (std::fabs(r[i]) >= 0.0001) ++large;
  }
  return large;
}

bool invsym(int n, const double* A, double* Ainv, double* logdet) {
  if (n == 0) {
    if (logdet) *logdet = 0.0;
    return true;
  }
  double stackwork[64];
  std::vector<double> heap;
  double* work = stackwork;
  const int need = std::max(3, n * (n + 1) / 2);
  if (need > 64) {
    heap.resize(need);
    work = heap.data();
  }
  if (syminvdet(n, A, Ainv, work, n, n) != 0) return false;
  if (logdet) *logdet = work[1];
  return true;
}

// A = L L'; A^-1 = L'^-1 L^-1; ln det A = 2 sum ln L_ii.
int spdinverse(int n, const double* A, double* Ainv, double* logdet) {
  double Lbuf[64];
  // On the heap past 8 x 8, released however the routine ends (an interrupt too).
  std::vector<double> big(n > 8 ? static_cast<size_t>(n) * static_cast<size_t>(n) : 0);
  const ColMajor L{n > 8 ? big.data() : Lbuf, n}, inv{Ainv, n};
  const ColMajorConst a{A, n};
  double ld = 0.0;
  int ok = 1;
  // The system of all column effects of a cross-classified fit has thousands of unknowns and
  // takes seconds: there the interrupt flags are polled between columns.
  const bool large = n > 256;
  for (int j = 0; j < n && ok; ++j) {
    if (large) pollcancel();
    double s = a(j, j);
    for (int k = 0; k < j; ++k) s -= L(j, k) * L(j, k);
    if (!(s > 0.0)) {
      ok = 0;
      break;
    }
    double d = std::sqrt(s);
    L(j, j) = d;
    ld += std::log(d);
    for (int i = j + 1; i < n; ++i) {
      double t = a(i, j);
      for (int k = 0; k < j; ++k) t -= L(i, k) * L(j, k);
      L(i, j) = t / d;
    }
  }
  if (ok) {
    // Invert L in place (lower triangular), then Ainv = L^-T L^-1.
    for (int j = 0; j < n; ++j) {
      if (large) pollcancel();
      L(j, j) = 1.0 / L(j, j);
      for (int i = j + 1; i < n; ++i) {
        double s = 0.0;
        for (int k = j; k < i; ++k) s -= L(i, k) * L(k, j);
        L(i, j) = s / L(i, i);
      }
    }
    for (int j = 0; j < n; ++j) {
      if (large) pollcancel();
      for (int i = j; i < n; ++i) {
        double s = 0.0;
        for (int k = i; k < n; ++k) s += L(k, i) * L(k, j);
        inv(i, j) = s;
        inv(j, i) = s;
      }
    }
    *logdet = 2.0 * ld;
  }
  return ok;
}

// A = L L' column by column: L_ii = sqrt of the remaining pivot, then the pivot column
// divides and the trailing lower triangle is downdated.
int cholfactor(int n, const double* A, double* L) {
  if (n <= 0) return 1;
  const idx nn = static_cast<idx>(n) * n;
  for (idx e = 0; e < nn; ++e) L[e] = A[e];
  const ColMajor l{L, n};
  for (int i = 0; i < n; ++i) {
    const double d = l(i, i);
    if (!(d > 0.0)) return 0;
    const double s = std::sqrt(d);
    l(i, i) = s;
    for (int k = i + 1; k < n; ++k) l(k, i) /= s;
    for (int c = i + 1; c < n; ++c)
      for (int k = c; k < n; ++k) l(k, c) -= l(k, i) * l(c, i);
  }
  for (int j = 1; j < n; ++j)
    for (int i = 0; i < j; ++i) l(i, j) = 0.0;
  return 1;
}

int tauonboundary(int r, const double* T, const double* zsq) {
  if (r <= 0) return 0;
  std::vector<double> L(static_cast<idx>(r) * r);
  if (!cholfactor(r, T, L.data())) return 1;
  const ColMajor l{L.data(), r};
  for (int a = 0; a < r; ++a) {
    const double v = l(a, a) * l(a, a) * (zsq ? zsq[a] : 1.0);
    if (!(v >= 1.0e-8)) return 1;
  }
  return 0;
}

}  // namespace veq
