// The products that accumulate into their result, for the level-2 units' passes: inline, with
// the unit's size known when compiled, beside the kernels of common/linalg/smallkernels.h.
//
// The first two forward to the kernels of smallkernels.h; each does the same floating-point
// operations in the same order as the routine of matrix.h it stands for (each element starts
// from its value in C and takes its terms in the order of the inner index), so its results equal
// that routine's to the bit. A size parameter N > 0 fixes the
// size, N = 0 takes it from the run-time argument. Compact column-major arrays, the result never
// overlapping an operand.
#pragma once
#include <cstddef>

#include "common/linalg/smallkernels.h"

namespace veqzuk::unitk {

using veq::small::dim;

// C -= A*B, or C += A*B when !Sub; A m x k, B k x n, C m x n (as matmulsub, matmuladd).
template <int M, int K, bool Sub>
inline void matmulacc(int m, int k, int n, const double* A, const double* B, double* C) {
  veq::small::matmulinto<M, K, Sub ? veq::small::Into::sub : veq::small::Into::add>(m, k, n, A, B, C);
}

// C -= A'*B, or C += A'*B when !Sub; A k x m, B k x n, C m x n (as matmulsubatb, matmuladdatb).
template <int M, int K, bool Sub>
inline void matmulatbacc(int m, int k, int n, const double* A, const double* B, double* C) {
  veq::small::matmulatbsum<M, K, Sub, veq::small::Sum::running>(m, k, n, A, B, C);
}

// C += A*B'; A m x k, B n x k, C m x n (as matmuladdabt).
template <int M, int K>
inline void matmuladdabt(int m, int k, int n, const double* A, const double* B, double* C) {
  const int mm = dim<M>(m), kk = dim<K>(k);
  for (int j = 0; j < n; ++j) {
    double* c = C + static_cast<std::size_t>(j) * mm;
    for (int i = 0; i < mm; ++i) {
      double s = c[i];
      for (int l = 0; l < kk; ++l)
        s += A[i + static_cast<std::size_t>(l) * mm] * B[j + static_cast<std::size_t>(l) * n];
      c[i] = s;
    }
  }
}

}  // namespace veqzuk::unitk

namespace veqzuk::unitk {

// Calls body.template operator()<Q, R, C, F>() with the level-2 unit's effects Q = q2 (1 to 3,
// as withsize gives it), R = qr and C = qc when the rows and columns have one effect each (else
// 0), and F = f for f = 1 to 8 (else 0); every size 0 when Q is not fixed. The unit passes are
// written once over sizes known when compiled.
template <class Body>
inline decltype(auto) withunitsizes(int q2, int qr, int qc, int f, Body&& body) {
  return veq::small::withsizes(q2, f, [&]<int Q, int F>() -> decltype(auto) {
    if constexpr (Q == 0) {
      return body.template operator()<0, 0, 0, 0>();
    } else {
      if (qr == 1 && qc == 1) return body.template operator()<Q, 1, 1, F>();
      return body.template operator()<Q, 0, 0, F>();
    }
  });
}

}  // namespace veqzuk::unitk
