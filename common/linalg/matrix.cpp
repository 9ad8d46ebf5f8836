// Dense matrix kit: plain loops in index order over column-major arrays.
#include "common/linalg/matrix.h"

#include <cstddef>

#include "common/linalg/colmajor.h"
#include "common/linalg/smallkernels.h"
#include "common/base/constants.h"

namespace veq {

namespace {

using idx = std::size_t;

// How a product meets its result: assign, or accumulate into C element by element (Add, Sub),
// or sum the inner product on its own and then add it to C or subtract it (AddSum, SubSum).
enum class Acc { Assign, Add, Sub, AddSum, SubSum };

// C(i, j) (op)= sum_l A(i, l)*B(l, j) for the rows i in [rowfrom(j), m) of each column j, where
// A(i, l) = A[i*ar + l*al] and B(l, j) = B[l*bl + j*bj]; the strides express transposition.
// Every element is one chain of operations in the order of l; outside the lower form four
// columns are taken at a time, so that four such chains run side by side (the same operations
// on every element, only interleaved). K > 0 is the inner count known when compiled (the small
// blocks of the per-unit passes), 0 when it is read from k.
// Where A's rows are contiguous (ar = 1) and many (a column of C long enough for the loop to pay),
// each column of C takes its terms l by l, a whole column of A at a time: every element still
// starts from the same value and takes the same terms in the order of l, while the loop over the
// rows runs over contiguous memory.
template <Acc mode, int K>
void prodkernelcols(const double* __restrict A, idx al, const double* __restrict B, idx bl, idx bj,
                    double* __restrict C, idx ldc, int m, int k, int n) {
  const int kk = K > 0 ? K : k;
  for (int j = 0; j < n; ++j) {
    const double* bcol = B + static_cast<idx>(j) * bj;
    double* ccol = C + static_cast<idx>(j) * ldc;
    if constexpr (mode == Acc::Assign)
      for (int i = 0; i < m; ++i) ccol[i] = 0.0;
    for (int l = 0; l < kk; ++l) {
      const double b = bcol[static_cast<idx>(l) * bl];
      const double* acol = A + static_cast<idx>(l) * al;
      if constexpr (mode == Acc::Sub)
        for (int i = 0; i < m; ++i) ccol[i] -= acol[i] * b;
      else
        for (int i = 0; i < m; ++i) ccol[i] += acol[i] * b;
    }
  }
}

template <Acc mode, bool lower, int K>
void prodkernelk(const double* A, idx ar, idx al, const double* B, idx bl, idx bj, double* C,
                 idx ldc, int m, int k, int n) {
  constexpr bool reads = mode == Acc::Add || mode == Acc::Sub;
  if constexpr (!lower && (mode == Acc::Assign || reads)) {
    if (ar == 1 && m >= 16) {
      prodkernelcols<mode, K>(A, al, B, bl, bj, C, ldc, m, k, n);
      return;
    }
  }
  const int kk = K > 0 ? K : k;
  auto finish = [](double* c, double s) {
    if constexpr (mode == Acc::AddSum)
      *c += s;
    else if constexpr (mode == Acc::SubSum)
      *c -= s;
    else
      *c = s;
  };
  int j = 0;
  if constexpr (!lower) {
    for (; j + 4 <= n; j += 4) {
      const double* b0 = B + static_cast<idx>(j) * bj;
      const double* b1 = b0 + bj;
      const double* b2 = b1 + bj;
      const double* b3 = b2 + bj;
      double* c0 = C + static_cast<idx>(j) * ldc;
      double* c1 = c0 + ldc;
      double* c2 = c1 + ldc;
      double* c3 = c2 + ldc;
      for (int i = 0; i < m; ++i) {
        const double* arow = A + static_cast<idx>(i) * ar;
        double s0 = reads ? c0[i] : 0.0, s1 = reads ? c1[i] : 0.0;
        double s2 = reads ? c2[i] : 0.0, s3 = reads ? c3[i] : 0.0;
        for (int l = 0; l < kk; ++l) {
          const double a = arow[static_cast<idx>(l) * al];
          const idx at = static_cast<idx>(l) * bl;
          if constexpr (mode == Acc::Sub) {
            s0 -= a * b0[at];
            s1 -= a * b1[at];
            s2 -= a * b2[at];
            s3 -= a * b3[at];
          } else {
            s0 += a * b0[at];
            s1 += a * b1[at];
            s2 += a * b2[at];
            s3 += a * b3[at];
          }
        }
        finish(c0 + i, s0);
        finish(c1 + i, s1);
        finish(c2 + i, s2);
        finish(c3 + i, s3);
      }
    }
  }
  for (; j < n; ++j) {
    const double* bcol = B + static_cast<idx>(j) * bj;
    double* ccol = C + static_cast<idx>(j) * ldc;
    for (int i = lower ? j : 0; i < m; ++i) {
      const double* arow = A + static_cast<idx>(i) * ar;
      double s = reads ? ccol[i] : 0.0;
      for (int l = 0; l < kk; ++l) {
        if constexpr (mode == Acc::Sub)
          s -= arow[static_cast<idx>(l) * al] * bcol[static_cast<idx>(l) * bl];
        else
          s += arow[static_cast<idx>(l) * al] * bcol[static_cast<idx>(l) * bl];
      }
      finish(ccol + i, s);
    }
  }
}

template <Acc mode, bool lower>
void prodkernel(const double* A, idx ar, idx al, const double* B, idx bl, idx bj, double* C,
                idx ldc, int m, int k, int n) {
  using Kernel = void (*)(const double*, idx, idx, const double*, idx, idx, double*, idx, int, int, int);
  static constexpr Kernel bycount[] = {prodkernelk<mode, lower, 0>, prodkernelk<mode, lower, 1>,
                                       prodkernelk<mode, lower, 2>, prodkernelk<mode, lower, 3>,
                                       prodkernelk<mode, lower, 4>};
  bycount[k >= 1 && k <= 4 ? k : 0](A, ar, al, B, bl, bj, C, ldc, m, k, n);
}

// Runs body.template operator()<M, K>() with M = m (1 to 3: a unit's few coefficients) and K = k
// (1 to 8: its coefficients or the fixed effects), true then: the small kernels, which do the same
// operations as prodkernelk in the same order, with the sizes compiled in instead of the general
// loops and their dispatch.
template <class Body>
bool tinysizes(int m, int k, Body&& body) {
  if (m < 1 || m > 3 || k < 1 || k > 8) return false;
  small::withsizes(m, k, [&]<int M, int K>() { body.template operator()<M, K>(); });
  return true;
}

// Copies the lower triangle of the n x n compact C onto its upper triangle.
void mirrorlower(double* C, int n) {
  const ColMajor c{C, n};
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) c(j, i) = c(i, j);
}

}  // namespace

void matmul(int m, int k, int n, const double* A, const double* B, double* C, int lda, int ldb,
            int ldc) {
  prodkernel<Acc::Assign, false>(A, 1, lda, B, 1, ldb, C, ldc, m, k, n);
}

void matmulabt(int m, int k, int n, const double* A, const double* B, double* C, int lda, int ldb,
               int ldc) {
  prodkernel<Acc::Assign, false>(A, 1, lda, B, ldb, 1, C, ldc, m, k, n);
}

void matmulatb(int m, int k, int n, const double* A, const double* B, double* C, int lda, int ldb,
               int ldc) {
  prodkernel<Acc::Assign, false>(A, lda, 1, B, 1, ldb, C, ldc, m, k, n);
}

void matmulc(int m, int k, int n, const double* A, const double* B, double* C) {
  if (tinysizes(m, k, [&]<int M, int K>() { small::matmulc<M, K>(m, k, n, A, B, C); })) return;
  prodkernel<Acc::Assign, false>(A, 1, m, B, 1, k, C, m, m, k, n);
}

void matmulabtc(int m, int k, int n, const double* A, const double* B, double* C) {
  prodkernel<Acc::Assign, false>(A, 1, m, B, n, 1, C, m, m, k, n);
}

void matmulatbc(int m, int k, int n, const double* A, const double* B, double* C) {
  prodkernel<Acc::Assign, false>(A, k, 1, B, 1, k, C, m, m, k, n);
}

void matmuladd(int m, int k, int n, const double* A, const double* B, double* C) {
  prodkernel<Acc::Add, false>(A, 1, m, B, 1, k, C, m, m, k, n);
}

void matmuladdabt(int m, int k, int n, const double* A, const double* B, double* C) {
  prodkernel<Acc::Add, false>(A, 1, m, B, n, 1, C, m, m, k, n);
}

void matmuladdatb(int m, int k, int n, const double* A, const double* B, double* C) {
  prodkernel<Acc::Add, false>(A, k, 1, B, 1, k, C, m, m, k, n);
}

void matmulsub(int m, int k, int n, const double* A, const double* B, double* C) {
  prodkernel<Acc::Sub, false>(A, 1, m, B, 1, k, C, m, m, k, n);
}

void matmulsubatb(int m, int k, int n, const double* A, const double* B, double* C) {
  prodkernel<Acc::Sub, false>(A, k, 1, B, 1, k, C, m, m, k, n);
}

void matmuladdatbsum(int m, int k, int n, const double* A, const double* B, double* C) {
  prodkernel<Acc::AddSum, false>(A, k, 1, B, 1, k, C, m, m, k, n);
}

void matmulsubatbsum(int m, int k, int n, const double* A, const double* B, double* C) {
  prodkernel<Acc::SubSum, false>(A, k, 1, B, 1, k, C, m, m, k, n);
}

void mv(int m, int n, const double* A, const double* x, double* y) {
  if (tinysizes(m, n, [&]<int M, int N>() { small::mv<M, N>(m, n, A, x, y); })) return;
  prodkernel<Acc::Assign, false>(A, 1, m, x, 1, n, y, m, m, n, 1);
}

void mtv(int m, int n, const double* A, const double* x, double* y) {
  if (tinysizes(m, n, [&]<int M, int N>() { small::mtv<M, N>(m, n, A, x, y); })) return;
  prodkernel<Acc::Assign, false>(A, n, 1, x, 1, n, y, m, m, n, 1);
}

void vecsubmatvec(int m, int k, const double* M, const double* x, double* y) {
  prodkernel<Acc::Sub, false>(M, 1, m, x, 1, k, y, m, m, k, 1);
}

double dot(int n, const double* x, const double* y) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

void symcrossprod(int k, int n, const double* A, const double* B, double* C) {
  prodkernel<Acc::Assign, true>(A, k, 1, B, 1, k, C, n, n, k, n);
  mirrorlower(C, n);
}

void symcrossprod2(int n, int k, const double* A, const double* B, double* C, int lda) {
  prodkernel<Acc::Assign, true>(A, 1, lda, B, n, 1, C, n, n, k, n);
  mirrorlower(C, n);
}

void symcrossprod3(int n, int k, const double* A, const double* B, double* C, int lda) {
  prodkernel<Acc::Assign, true>(A, 1, lda, B, 1, k, C, n, n, k, n);
  mirrorlower(C, n);
}

void kronprod(int a, int b, int c, int d, const double* V, const double* P, double* Q, int ldv,
              int ldq) {
  const ColMajorConst v{V, ldv}, p{P, c};
  const ColMajor q{Q, ldq};
  for (int j = 0; j < b; ++j)
    for (int l = 0; l < d; ++l)
      for (int i = 0; i < a; ++i) {
        const double vij = v(i, j);
        for (int k = 0; k < c; ++k) q(i * c + k, j * d + l) = vij * p(k, l);
      }
}

void matadd(int m, int n, const double* A, const double* B, double* C) {
  const idx len = static_cast<idx>(m < 0 ? 0 : m) * static_cast<idx>(n < 0 ? 0 : n);
  for (idx p = 0; p < len; ++p) C[p] = A[p] + B[p];
}

void matsub(int m, int n, const double* A, const double* B, double* C) {
  const idx len = static_cast<idx>(m < 0 ? 0 : m) * static_cast<idx>(n < 0 ? 0 : n);
  for (idx p = 0; p < len; ++p) C[p] = A[p] - B[p];
}

void mataddstr(int m, int n, const double* A, const double* B, double* C, int lda, int ldb,
               int ldc) {
  const ColMajorConst a{A, lda}, b{B, ldb};
  const ColMajor c{C, ldc};
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) c(i, j) = a(i, j) + b(i, j);
}

void mataddt(int n, const double* P, const double* Q, double* R, int flag) {
  const ColMajorConst p{P, n}, q{Q, n};
  const ColMajor r{R, n};
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      if (flag == 1)
        r(i, j) = p(i, j) + q(j, i);
      else
        r(i, j) = p(i, j) - q(j, i);
    }
}

void matscale(int m, int n, double x, double* M, int ld) {
  const ColMajor a{M, ld};
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) a(i, j) *= x;
}

void matscalecopy(int m, int n, double x, const double* p, double* out) {
  const idx len = static_cast<idx>(m < 0 ? 0 : m) * static_cast<idx>(n < 0 ? 0 : n);
  for (idx q = 0; q < len; ++q) out[q] = x * p[q];
}

double mattrace(int n, const double* M, int ld) {
  const ColMajorConst a{M, ld};
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a(i, i);
  return s;
}

double trprod(int n, const double* A, const double* B) {
  const ColMajorConst a{A, n}, b{B, n};
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int l = 0; l < n; ++l) s += a(i, l) * b(l, i);
  return s;
}

void matputblock(int r, int c, int k, int w, const double* B, double* M, int ldb, int ldm) {
  const ColMajorConst b{B, ldb};
  const ColMajor m{M, ldm};
  for (int j = 0; j < c; ++j)
    for (int i = 0; i < r; ++i) m(i, k * w + j) = b(i, j);
}

void vectomat(int m, int n, const double* v, double* M, int ld) {
  const ColMajor a{M, ld};
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) a(i, j) = v[static_cast<idx>(i) * n + j];
}

void matdelrow(int n, int m, int i, double* M, int ld) {
  if (n <= 0 || m <= 0 || i < 0 || i >= n) return;
  const ColMajor a{M, ld};
  for (int j = 0; j < m; ++j)
    for (int r = i + 1; r < n; ++r) a(r - 1, j) = a(r, j);
  a(n - 1, m - 1) = 0.0;
}

void colmeans(int N, int V, const double* X, const int* sel, double* means) {
  const ColMajorConst cases{X, V};
  for (int v = 0; v < V; ++v) {
    if (sel[v + 1] == 0) continue;
    double sum = 0.0;
    int count = 0;
    for (int c = 0; c < N; ++c) {
      const double x = cases(v, c);
      if (x == missingval) continue;
      sum += x;
      ++count;
    }
    if (count > 0) means[v] = sum / count;
  }
}

}  // namespace veq
