// Inline kernels for the small matrices of one unit (a few random coefficients): the products,
// inner products and the Cholesky inverse of matrix.h and matcheck.h with their sizes known at
// compile time, so that the per-unit loops of the engines unroll and stay in registers.
//
// Each kernel does the same floating-point operations in the same order as the routine it
// stands for (noted at each one), so its results equal that routine's to the bit. A size
// parameter N > 0 fixes the size; N = 0 takes it from the run-time argument, which is then the
// only one read. Layout and argument order as in matrix.h: compact column-major arrays, the
// result never overlapping an operand.
#pragma once
#include <cmath>
#include <cstddef>

#include "common/linalg/matcheck.h"

namespace veq::small {

// N when fixed, else n.
template <int N>
constexpr int dim(int n) {
  return N > 0 ? N : n;
}

// x'y over n values (as dot).
template <int N>
inline double dot(int n, const double* x, const double* y) {
  const int nn = dim<N>(n);
  double s = 0.0;
  for (int i = 0; i < nn; ++i) s += x[i] * y[i];
  return s;
}

// y = A*x; A m x n compact (as mv).
template <int M, int N>
inline void mv(int m, int n, const double* A, const double* x, double* y) {
  const int mm = dim<M>(m), nn = dim<N>(n);
  for (int i = 0; i < mm; ++i) {
    double s = 0.0;
    for (int l = 0; l < nn; ++l) s += A[i + static_cast<std::size_t>(l) * mm] * x[l];
    y[i] = s;
  }
}

// C = A*B; A m x k, B k x n, C m x n compact (as matmulc).
template <int M, int K>
inline void matmulc(int m, int k, int n, const double* A, const double* B, double* C) {
  const int mm = dim<M>(m), kk = dim<K>(k);
  for (int j = 0; j < n; ++j) {
    const double* b = B + static_cast<std::size_t>(j) * kk;
    double* c = C + static_cast<std::size_t>(j) * mm;
    for (int i = 0; i < mm; ++i) {
      double s = 0.0;
      for (int l = 0; l < kk; ++l) s += A[i + static_cast<std::size_t>(l) * mm] * b[l];
      c[i] = s;
    }
  }
}

// y = A'*x; A n x m compact (as mtv).
template <int M, int N>
inline void mtv(int m, int n, const double* A, const double* x, double* y) {
  const int mm = dim<M>(m), nn = dim<N>(n);
  for (int i = 0; i < mm; ++i) {
    double s = 0.0;
    for (int l = 0; l < nn; ++l) s += A[l + static_cast<std::size_t>(i) * nn] * x[l];
    y[i] = s;
  }
}

// C += A'*B, or C -= A'*B when Sub; A k x m, B k x n, C m x n compact, each inner product summed
// on its own before it meets C (as matmuladdatbsum, matmulsubatbsum).
template <int M, int K, bool Sub>
inline void matmulatbsum(int m, int k, int n, const double* A, const double* B, double* C) {
  const int mm = dim<M>(m), kk = dim<K>(k);
  for (int j = 0; j < n; ++j) {
    const double* b = B + static_cast<std::size_t>(j) * kk;
    double* c = C + static_cast<std::size_t>(j) * mm;
    for (int i = 0; i < mm; ++i) {
      const double* a = A + static_cast<std::size_t>(i) * kk;
      double s = 0.0;
      for (int l = 0; l < kk; ++l) s += a[l] * b[l];
      if constexpr (Sub)
        c[i] -= s;
      else
        c[i] += s;
    }
  }
}

// tr(A*B) of two n x n compact matrices, summed row of A by row of A (as trprod).
template <int N>
inline double trprod(int n, const double* A, const double* B) {
  const int nn = dim<N>(n);
  double s = 0.0;
  for (int i = 0; i < nn; ++i)
    for (int l = 0; l < nn; ++l) s += A[i + static_cast<std::size_t>(l) * nn] * B[l + static_cast<std::size_t>(i) * nn];
  return s;
}

// Ainv = A^-1 of a compact symmetric positive definite n x n A by Cholesky factors, logdet =
// ln det A; 0 when A is not positive definite (as spdinverse, which N = 0 calls).
template <int N>
inline int spdinverse(int n, const double* A, double* Ainv, double* logdet) {
  if constexpr (N == 0) {
    return veq::spdinverse(n, A, Ainv, logdet);
  } else {
    constexpr int nn = N;
    double L[nn * nn];
    double ld = 0.0;
    for (int j = 0; j < nn; ++j) {
      double s = A[j + j * nn];
      for (int k = 0; k < j; ++k) s -= L[j + k * nn] * L[j + k * nn];
      if (!(s > 0.0)) return 0;
      const double d = std::sqrt(s);
      L[j + j * nn] = d;
      ld += std::log(d);
      for (int i = j + 1; i < nn; ++i) {
        double t = A[i + j * nn];
        for (int k = 0; k < j; ++k) t -= L[i + k * nn] * L[j + k * nn];
        L[i + j * nn] = t / d;
      }
    }
    for (int j = 0; j < nn; ++j) {
      L[j + j * nn] = 1.0 / L[j + j * nn];
      for (int i = j + 1; i < nn; ++i) {
        double s = 0.0;
        for (int k = j; k < i; ++k) s -= L[i + k * nn] * L[k + j * nn];
        L[i + j * nn] = s / L[i + i * nn];
      }
    }
    for (int j = 0; j < nn; ++j)
      for (int i = j; i < nn; ++i) {
        double s = 0.0;
        for (int k = i; k < nn; ++k) s += L[k + i * nn] * L[k + j * nn];
        Ainv[i + j * nn] = s;
        Ainv[j + i * nn] = s;
      }
    *logdet = 2.0 * ld;
    return 1;
  }
}

// Calls body.template operator()<N>() with N = n for n = 1, 2, 3 and N = 0 for any other n:
// a unit loop written once over a size known at compile time.
template <class Body>
inline decltype(auto) withsize(int n, Body&& body) {
  switch (n) {
    case 1: return body.template operator()<1>();
    case 2: return body.template operator()<2>();
    case 3: return body.template operator()<3>();
    default: return body.template operator()<0>();
  }
}

// Calls body.template operator()<N, M>() with N as withsize gives it for n and, when N is fixed,
// M = m for m = 1 to 8 (M = 0 for any other m, and whenever N is 0): a unit loop over two sizes,
// such as a unit's random coefficients and the model's fixed effects.
template <class Body>
inline decltype(auto) withsizes(int n, int m, Body&& body) {
  const auto second = [&]<int N>() -> decltype(auto) {
    if constexpr (N == 0) {
      return body.template operator()<0, 0>();
    } else {
      switch (m) {
        case 1: return body.template operator()<N, 1>();
        case 2: return body.template operator()<N, 2>();
        case 3: return body.template operator()<N, 3>();
        case 4: return body.template operator()<N, 4>();
        case 5: return body.template operator()<N, 5>();
        case 6: return body.template operator()<N, 6>();
        case 7: return body.template operator()<N, 7>();
        case 8: return body.template operator()<N, 8>();
        default: return body.template operator()<N, 0>();
      }
    }
  };
  return withsize(n, second);
}

}  // namespace veq::small
