// Dense matrix kit: plain loops in index order over column-major arrays.
#include "common/linalg/matrix.h"

#include <cstddef>

#include "common/run/runinit.h"

namespace veq {

namespace {

using idx = std::size_t;

inline idx at(int i, int j, int ld) {
  return static_cast<idx>(i) + static_cast<idx>(j) * static_cast<idx>(ld);
}

enum class Acc { Assign, Add, Sub };

// C(i, j) (op)= sum_l A(i, l)*B(l, j) for the rows i in [rowfrom(j), m) of each column j, where
// A(i, l) = A[i*ar + l*al] and B(l, j) = B[l*bl + j*bj]; the strides express transposition.
template <Acc mode, bool lower>
void prodkernel(const double* A, idx ar, idx al, const double* B, idx bl, idx bj, double* C,
                idx ldc, int m, int k, int n) {
  for (int j = 0; j < n; ++j) {
    const double* bcol = B + static_cast<idx>(j) * bj;
    double* ccol = C + static_cast<idx>(j) * ldc;
    for (int i = lower ? j : 0; i < m; ++i) {
      const double* arow = A + static_cast<idx>(i) * ar;
      double s = mode == Acc::Assign ? 0.0 : ccol[i];
      for (int l = 0; l < k; ++l) {
        if constexpr (mode == Acc::Sub)
          s -= arow[static_cast<idx>(l) * al] * bcol[static_cast<idx>(l) * bl];
        else
          s += arow[static_cast<idx>(l) * al] * bcol[static_cast<idx>(l) * bl];
      }
      ccol[i] = s;
    }
  }
}

// Copies the lower triangle of the n x n compact C onto its upper triangle.
void mirrorlower(double* C, int n) {
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) C[at(j, i, n)] = C[at(i, j, n)];
}

}  // namespace

void matmul(const double* A, const double* B, double* C, int m, int k, int n, int lda, int ldb,
            int ldc) {
  prodkernel<Acc::Assign, false>(A, 1, lda, B, 1, ldb, C, ldc, m, k, n);
}

void matmulabt(const double* A, const double* B, double* C, int m, int k, int n, int lda, int ldb,
               int ldc) {
  prodkernel<Acc::Assign, false>(A, 1, lda, B, ldb, 1, C, ldc, m, k, n);
}

void matmulatb(const double* A, const double* B, double* C, int m, int k, int n, int lda, int ldb,
               int ldc) {
  prodkernel<Acc::Assign, false>(A, lda, 1, B, 1, ldb, C, ldc, m, k, n);
}

void matmulc(const double* A, const double* B, double* C, int m, int k, int n) {
  prodkernel<Acc::Assign, false>(A, 1, m, B, 1, k, C, m, m, k, n);
}

void matmulabtc(const double* A, const double* B, double* C, int m, int k, int n) {
  prodkernel<Acc::Assign, false>(A, 1, m, B, n, 1, C, m, m, k, n);
}

void matmulatbc(const double* A, const double* B, double* C, int m, int k, int n) {
  prodkernel<Acc::Assign, false>(A, k, 1, B, 1, k, C, m, m, k, n);
}

void matmuladd(const double* A, const double* B, double* C, int m, int k, int n) {
  prodkernel<Acc::Add, false>(A, 1, m, B, 1, k, C, m, m, k, n);
}

void matmuladdabt(const double* A, const double* B, double* C, int m, int k, int n) {
  prodkernel<Acc::Add, false>(A, 1, m, B, n, 1, C, m, m, k, n);
}

void matmuladdatb(const double* A, const double* B, double* C, int m, int k, int n) {
  prodkernel<Acc::Add, false>(A, k, 1, B, 1, k, C, m, m, k, n);
}

void matmulsub(const double* A, const double* B, double* C, int m, int k, int n) {
  prodkernel<Acc::Sub, false>(A, 1, m, B, 1, k, C, m, m, k, n);
}

void matmulsubatb(const double* A, const double* B, double* C, int m, int k, int n) {
  prodkernel<Acc::Sub, false>(A, k, 1, B, 1, k, C, m, m, k, n);
}

void vecsubmatvec(const double* M, const double* x, double* y, int m, int k) {
  prodkernel<Acc::Sub, false>(M, 1, m, x, 1, k, y, m, m, k, 1);
}

void symcrossprod(const double* A, const double* B, double* C, int k, int n) {
  prodkernel<Acc::Assign, true>(A, k, 1, B, 1, k, C, n, n, k, n);
  mirrorlower(C, n);
}

void symcrossprod2(const double* A, const double* B, double* C, int n, int k, int lda) {
  prodkernel<Acc::Assign, true>(A, 1, lda, B, n, 1, C, n, n, k, n);
  mirrorlower(C, n);
}

void symcrossprod3(const double* A, const double* B, double* C, int n, int k, int lda) {
  prodkernel<Acc::Assign, true>(A, 1, lda, B, 1, k, C, n, n, k, n);
  mirrorlower(C, n);
}

void kronprod(const double* V, int a, int b, int ldv, const double* P, int c, int d, double* Q,
              int ldq) {
  for (int j = 0; j < b; ++j)
    for (int l = 0; l < d; ++l)
      for (int i = 0; i < a; ++i) {
        const double v = V[at(i, j, ldv)];
        for (int k = 0; k < c; ++k) Q[at(i * c + k, j * d + l, ldq)] = v * P[at(k, l, c)];
      }
}

void matadd(const double* A, const double* B, double* C, int m, int n) {
  const idx len = static_cast<idx>(m < 0 ? 0 : m) * static_cast<idx>(n < 0 ? 0 : n);
  for (idx p = 0; p < len; ++p) C[p] = A[p] + B[p];
}

void matsub(const double* A, const double* B, double* C, int m, int n) {
  const idx len = static_cast<idx>(m < 0 ? 0 : m) * static_cast<idx>(n < 0 ? 0 : n);
  for (idx p = 0; p < len; ++p) C[p] = A[p] - B[p];
}

void mataddstr(const double* A, const double* B, double* C, int m, int n, int lda, int ldb,
               int ldc) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) C[at(i, j, ldc)] = A[at(i, j, lda)] + B[at(i, j, ldb)];
}

void mataddt(const double* P, const double* Q, double* R, int n, int flag) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      if (flag == 1)
        R[at(i, j, n)] = P[at(i, j, n)] + Q[at(j, i, n)];
      else
        R[at(i, j, n)] = P[at(i, j, n)] - Q[at(j, i, n)];
    }
}

void matscale(double* M, double x, int m, int n, int ld) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) M[at(i, j, ld)] *= x;
}

void matscalecopy(double* out, double x, const double* p, int m, int n) {
  const idx len = static_cast<idx>(m < 0 ? 0 : m) * static_cast<idx>(n < 0 ? 0 : n);
  for (idx q = 0; q < len; ++q) out[q] = x * p[q];
}

double mattrace(const double* M, int n, int ld) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += M[at(i, i, ld)];
  return s;
}

void matputblock(const double* B, double* M, int r, int c, int k, int w, int ldb, int ldm) {
  for (int j = 0; j < c; ++j)
    for (int i = 0; i < r; ++i) M[at(i, k * w + j, ldm)] = B[at(i, j, ldb)];
}

void vectomat(const double* v, double* M, int m, int n, int ld) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) M[at(i, j, ld)] = v[static_cast<idx>(i) * n + j];
}

void matdelrow(int n, int i, double* M, int ld, int m) {
  if (n <= 0 || m <= 0 || i < 0 || i >= n) return;
  for (int j = 0; j < m; ++j)
    for (int r = i + 1; r < n; ++r) M[at(r - 1, j, ld)] = M[at(r, j, ld)];
  M[at(n - 1, m - 1, ld)] = 0.0;
}

void colmeans(const double* X, int N, int V, const int* sel, double* means) {
  for (int v = 0; v < V; ++v) {
    if (sel[v + 1] == 0) continue;
    double sum = 0.0;
    int count = 0;
    for (int c = 0; c < N; ++c) {
      const double x = X[at(v, c, V)];
      if (x == missingval) continue;
      sum += x;
      ++count;
    }
    if (count > 0) means[v] = sum / count;
  }
}

}  // namespace veq
