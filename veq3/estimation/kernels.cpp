/*
 * Inverts small symmetric matrices with their log determinant, and forms subtracted cross-products
 * and traces on compact column-major arrays.
 */
#include "veq3/estimation/kernels.h"

#include <algorithm>

#include "common/linalg/matcheck.h"

namespace veq3 {

bool invsym(int n, const double* A, double* Ainv, double* logdet) {
  if (n == 0) {
    *logdet = 0.0;
    return true;
  }
  double stackwork[64];
  std::vector<double> heap;
  double* work = stackwork;
  const int need = std::max(3, n * (n + 1) / 2);
  // The stack array serves up to n = 10, which needs 55 elements; n = 11 needs 66 and takes the
  // heap.
  if (need > 64) {
    heap.resize(need);
    work = heap.data();
  }
  if (veq::syminvdet(n, A, Ainv, work, n, n) != 0) return false;
  *logdet = work[1];
  return true;
}

void mtmsub(int m, int k, int n, const double* A, const double* B, double* C) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) C[i + j * m] -= dot(k, A + i * k, B + j * k);
}

double trprod(int n, const double* A, const double* B) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int l = 0; l < n; ++l) s += A[i + l * n] * B[l + i * n];
  return s;
}

}  // namespace veq3
