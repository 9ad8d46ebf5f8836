// LU inverse and solve (Crout's method with implicit row scaling).
#include "common/linalg/lu.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "common/linalg/heapblock.h"

namespace veq {

namespace {

using idx = std::size_t;

inline idx rc(int i, int j, int n) { return static_cast<idx>(i) * n + j; }

}  // namespace

// Forward substitution through the row interchanges (skipping leading zeros of b), then back
// substitution: x = U^-1 L^-1 P b.
void lusolve(int n, const double* LU, const int* perm, double* b) {
  int ii = -1;
  for (int i = 0; i < n; ++i) {
    const int ip = perm[i];
    double s = b[ip];
    b[ip] = b[i];
    if (ii >= 0) {
      for (int k = ii; k < i; ++k) s -= LU[rc(i, k, n)] * b[k];
    } else if (s != 0.0) {
      ii = i;
    }
    b[i] = s;
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int k = i + 1; k < n; ++k) s -= LU[rc(i, k, n)] * b[k];
    b[i] = s / LU[rc(i, i, n)];
  }
}

// A = P L U; det A = parity * prod u_jj; A^-1 column j = lusolve(e_j).
int luinvert(int n, const double* A, double* Ainv, double* work) {
  if (n <= 0) {
    work[0] = 1.0;
    work[1] = 0.0;
    work[2] = 0.0;
    return 0;
  }
  const idx nn = static_cast<idx>(n) * n;
  for (idx p = 0; p < nn; ++p) work[p] = A[p];
  double* a = work;
  // perm, the row scales and one column of the inverse, from the heap (no memory: code 3).
  HeapBlock<int> permblock(static_cast<idx>(n));
  HeapBlock<double> scaleblock(2 * static_cast<idx>(n));
  int* perm = permblock.p;
  double* scale = scaleblock.p;
  double* col = scale + n;

  double det = 0.0;
  double logsum = 0.0;
  double negflag = 0.0;
  bool zerorow = false;
  for (int i = 0; i < n && !zerorow; ++i) {
    double big = 0.0;
    for (int j = 0; j < n; ++j)
      if (std::fabs(a[rc(i, j, n)]) > big) big = std::fabs(a[rc(i, j, n)]);
    if (big == 0.0) zerorow = true;
    scale[i] = big;
  }

  if (!zerorow) {
    double parity = 1.0;
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < j; ++i) {
        double s = a[rc(i, j, n)];
        for (int k = 0; k < i; ++k) s -= a[rc(i, k, n)] * a[rc(k, j, n)];
        a[rc(i, j, n)] = s;
      }
      double big = 0.0;
      int imax = j;
      for (int i = j; i < n; ++i) {
        double s = a[rc(i, j, n)];
        for (int k = 0; k < j; ++k) s -= a[rc(i, k, n)] * a[rc(k, j, n)];
        a[rc(i, j, n)] = s;
        // The last row on ties.
        if (std::fabs(s) / scale[i] >= big) {
          big = std::fabs(s) / scale[i];
          imax = i;
        }
      }
      if (imax != j) {
        for (int k = 0; k < n; ++k) {
          const double t = a[rc(imax, k, n)];
          a[rc(imax, k, n)] = a[rc(j, k, n)];
          a[rc(j, k, n)] = t;
        }
        parity = -parity;
        scale[imax] = scale[j];
      }
      perm[j] = imax;
      if (a[rc(j, j, n)] == 0.0) a[rc(j, j, n)] = 1e-20;
      for (int i = j + 1; i < n; ++i) a[rc(i, j, n)] /= a[rc(j, j, n)];
    }

    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) col[i] = 0.0;
      col[j] = 1.0;
      lusolve(n, a, perm, col);
      for (int i = 0; i < n; ++i) Ainv[rc(i, j, n)] = col[i];
    }

    // ln det is the sum of ln|u_jj| over every pivot, so that it stays ln|det A| when an even
    // number of pivots is negative (the spatial log-likelihood uses it whenever det > 0).
    det = parity;
    for (int j = 0; j < n; ++j) {
      const double u = a[rc(j, j, n)];
      if (u == 0.0) {
        det = 0.0;
        break;
      }
      det *= u;
      logsum += std::log(std::fabs(u));
      if (u < 0.0) negflag = 1.0;
    }
  }

  work[0] = det;
  work[1] = logsum;
  work[2] = negflag;
  if (det == 0.0) return 1;
  return det < 0.0 ? 2 : 0;
}

}  // namespace veq
