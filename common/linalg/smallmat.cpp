/*
 * Dense kernels on column-major arrays, entry (i, j) of an m-row matrix at i + j * m. The two
 * Cholesky routines stand alone: one goes on to the inverse and log determinant, the other returns
 * the factor. The products are plain loops that check no sizes and write each result while still
 * reading the operands, so an output must not overlap an input.
 */
#include "common/linalg/smallmat.h"

#include <cmath>

namespace veq {

// A = L L'; A^-1 = L'^-1 L^-1; ln det A = 2 sum ln L_ii.
int spdinverse(int n, const double* A, double* Ainv, double* logdet) {
  double Lbuf[64];
  double* L = Lbuf;
  double* big = nullptr;
  // Up to n = 8 the 64 stack places suffice; otherwise big owns the heap block, and the delete[]
  // at the end does nothing when it is null.
  if (n > 8) L = big = new double[static_cast<size_t>(n) * n];
  double ld = 0.0;
  int ok = 1;
  for (int j = 0; j < n && ok; ++j) {
    double s = A[j + j * n];
    for (int k = 0; k < j; ++k) s -= L[j + k * n] * L[j + k * n];
    // Written as a negation so that a NaN pivot fails too; logdet and Ainv are then left
    // unwritten.
    if (!(s > 0.0)) {
      ok = 0;
      break;
    }
    double d = std::sqrt(s);
    L[j + j * n] = d;
    ld += std::log(d);
    for (int i = j + 1; i < n; ++i) {
      double t = A[i + j * n];
      for (int k = 0; k < j; ++k) t -= L[i + k * n] * L[j + k * n];
      L[i + j * n] = t / d;
    }
  }
  if (ok) {
    // Invert L in place (lower triangular), then Ainv = L^-T L^-1.
    for (int j = 0; j < n; ++j) {
      L[j + j * n] = 1.0 / L[j + j * n];
      for (int i = j + 1; i < n; ++i) {
        double s = 0.0;
        // Columns k > j and L_ii still hold the factor here, which is why j rises. With L = [2 0;
        // 1 2], L_10 becomes -(1 * 0.5) / 2 = -0.25.
        for (int k = j; k < i; ++k) s -= L[i + k * n] * L[k + j * n];
        L[i + j * n] = s / L[i + i * n];
      }
    }
    for (int j = 0; j < n; ++j)
      for (int i = j; i < n; ++i) {
        double s = 0.0;
        // Starts at i because L's upper triangle was never set.
        for (int k = i; k < n; ++k) s += L[k + i * n] * L[k + j * n];
        Ainv[i + j * n] = s;
        Ainv[j + i * n] = s;
      }
    *logdet = 2.0 * ld;
  }
  delete[] big;
  return ok;
}

// A = L L' column by column: L_ii = sqrt of the remaining pivot, then the pivot column
// divides and the trailing lower triangle is downdated.
int cholfactor(int n, const double* A, double* L) {
  if (n <= 0) return 1;
  const int nn = n * n;
  for (int e = 0; e < nn; ++e) L[e] = A[e];
  for (int i = 0; i < n; ++i) {
    const double d = L[i + i * n];
    if (!(d > 0.0)) return 0;
    const double s = std::sqrt(d);
    L[i + i * n] = s;
    for (int k = i + 1; k < n; ++k) L[k + i * n] /= s;
    // For A = [4 2; 2 5], the second pivot becomes 5 - 1 * 1 = 4.
    for (int l = i + 1; l < n; ++l)
      for (int k = l; k < n; ++k) L[k + l * n] -= L[k + i * n] * L[l + i * n];
  }
  // The copy left A's upper triangle here.
  for (int j = 1; j < n; ++j)
    for (int i = 0; i < j; ++i) L[i + j * n] = 0.0;
  return 1;
}

void mm(int m, int k, int n, const double* A, const double* B, double* C) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      double s = 0.0;
      for (int l = 0; l < k; ++l) s += A[i + l * m] * B[l + j * k];
      C[i + j * m] = s;
    }
}

void mtm(int m, int k, int n, const double* A, const double* B, double* C) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      double s = 0.0;
      for (int l = 0; l < k; ++l) s += A[l + i * k] * B[l + j * k];
      C[i + j * m] = s;
    }
}

void mtmadd(int m, int k, int n, const double* A, const double* B, double* C) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      double s = 0.0;
      for (int l = 0; l < k; ++l) s += A[l + i * k] * B[l + j * k];
      // Accumulates, so the caller must initialise C.
      C[i + j * m] += s;
    }
}

void mv(int m, int n, const double* A, const double* x, double* y) {
  for (int i = 0; i < m; ++i) {
    double s = 0.0;
    for (int l = 0; l < n; ++l) s += A[i + l * m] * x[l];
    y[i] = s;
  }
}

void mtv(int m, int n, const double* A, const double* x, double* y) {
  for (int i = 0; i < m; ++i) {
    double s = 0.0;
    for (int l = 0; l < n; ++l) s += A[l + i * n] * x[l];
    y[i] = s;
  }
}

double dot(int n, const double* x, const double* y) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

}  // namespace veq
