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

// How a product meets its result C: C = P, C += P or C -= P.
enum class Into { set, add, sub };

// C = A*B, C += A*B or C -= A*B; A m x k, B k x n, C m x n compact. Each element starts from 0
// (set) or its value in C and takes its terms in the order of the inner index (as matmulc,
// matmuladd, matmulsub).
template <int M, int K, Into Mode>
inline void matmulinto(int m, int k, int n, const double* A, const double* B, double* C) {
  const int mm = dim<M>(m), kk = dim<K>(k);
  for (int j = 0; j < n; ++j) {
    const double* b = B + static_cast<std::size_t>(j) * kk;
    double* c = C + static_cast<std::size_t>(j) * mm;
    for (int i = 0; i < mm; ++i) {
      double s = Mode == Into::set ? 0.0 : c[i];
      for (int l = 0; l < kk; ++l) {
        if constexpr (Mode == Into::sub)
          s -= A[i + static_cast<std::size_t>(l) * mm] * b[l];
        else
          s += A[i + static_cast<std::size_t>(l) * mm] * b[l];
      }
      c[i] = s;
    }
  }
}

// C = A*B (as matmulc).
template <int M, int K>
inline void matmulc(int m, int k, int n, const double* A, const double* B, double* C) {
  matmulinto<M, K, Into::set>(m, k, n, A, B, C);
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

// How the terms of an inner product meet C: summed on their own first, or one by one into C's value.
enum class Sum { apart, running };

// C += A'*B, or C -= A'*B when Sub; A k x m, B k x n, C m x n compact. Apart: each inner product
// summed on its own before it meets C (as matmuladdatbsum, matmulsubatbsum); running: each
// element starts from its value in C and takes its terms in the order of the inner index (as
// matmuladdatb, matmulsubatb).
template <int M, int K, bool Sub, Sum How = Sum::apart>
inline void matmulatbsum(int m, int k, int n, const double* A, const double* B, double* C) {
  const int mm = dim<M>(m), kk = dim<K>(k);
  for (int j = 0; j < n; ++j) {
    const double* b = B + static_cast<std::size_t>(j) * kk;
    double* c = C + static_cast<std::size_t>(j) * mm;
    for (int i = 0; i < mm; ++i) {
      const double* a = A + static_cast<std::size_t>(i) * kk;
      double s = How == Sum::apart ? 0.0 : c[i];
      for (int l = 0; l < kk; ++l) {
        if constexpr (Sub && How == Sum::running)
          s -= a[l] * b[l];
        else
          s += a[l] * b[l];
      }
      if constexpr (How == Sum::running)
        c[i] = s;
      else if constexpr (Sub)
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

// Two units side by side in one register: lane 0 holds unit j's value, lane 1 unit j+1's. Each
// operation acts on each lane alone, exactly as on one double (the default x86-64 target has no
// fused multiply-add to contract to), so every unit's values keep their bits; sums over the units
// take lane 0 and then lane 1 (addunits), so they too meet the units in their order.
typedef double Pair __attribute__((vector_size(16)));

// acc += s over the units in s, in unit order (acc -= s for subunits).
inline void addunits(double& acc, double s) { acc += s; }
inline void addunits(double& acc, Pair s) {
  acc += s[0];
  acc += s[1];
}
inline void subunits(double& acc, double s) { acc -= s; }
inline void subunits(double& acc, Pair s) {
  acc -= s[0];
  acc -= s[1];
}
// acc[0] += s and acc[1] += t, each over its units in unit order (as addunits); for pairs the two
// neighbouring sums take each unit's values in one vector addition.
inline void addunits2(double* acc, double s, double t) {
  acc[0] += s;
  acc[1] += t;
}
inline void addunits2(double* acc, Pair s, Pair t) {
  Pair a = {acc[0], acc[1]};
  a += Pair{s[0], t[0]};
  a += Pair{s[1], t[1]};
  acc[0] = a[0];
  acc[1] = a[1];
}
// acc[0] -= s and acc[1] -= t in the same way.
inline void subunits2(double* acc, Pair s, Pair t) {
  Pair a = {acc[0], acc[1]};
  a -= Pair{s[0], t[0]};
  a -= Pair{s[1], t[1]};
  acc[0] = a[0];
  acc[1] = a[1];
}
// out[i] = (a[i], b[i]): two units' records of n values side by side.
inline void pairload(int n, const double* a, const double* b, Pair* out) {
  for (int i = 0; i < n; ++i) out[i] = Pair{a[i], b[i]};
}
// The lanes of in back into two units' records.
inline void pairstore(int n, const Pair* in, double* a, double* b) {
  for (int i = 0; i < n; ++i) {
    a[i] = in[i][0];
    b[i] = in[i][1];
  }
}
// out[i] = (a[i], a[i]): a value the two units share.
inline void pairsplat(int n, const double* a, Pair* out) {
  for (int i = 0; i < n; ++i) out[i] = Pair{a[i], a[i]};
}

// Four units side by side in the lanes of one 256-bit register, lane k holding unit j+k's value,
// for the loops compiled for processors with AVX2 (haveavx2); each lane, as for Pair, takes the
// operations of one double and the sums meet the units in their order. The target has no fused
// multiply-add either, so the bits are those of the other routes.
typedef double Quad __attribute__((vector_size(32)));
// Quad's helpers and the lane kernels below are always inlined into the AVX2 code that gives them
// Quads, so the warning that a 256-bit vector passed by value outside such code has another
// calling convention does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Whether the unit loops may take four units at a time; the tests turn it off to hold the
// two-unit route to the same bits.
inline bool quadsallowed = true;

// Whether this processor (and its system) runs AVX2 code, asked once, and quads are allowed.
inline bool haveavx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have && quadsallowed;
}

[[gnu::always_inline]] inline void addunits(double& acc, Quad s) {
  acc += s[0];
  acc += s[1];
  acc += s[2];
  acc += s[3];
}
[[gnu::always_inline]] inline void subunits(double& acc, Quad s) {
  acc -= s[0];
  acc -= s[1];
  acc -= s[2];
  acc -= s[3];
}
[[gnu::always_inline]] inline void addunits2(double* acc, Quad s, Quad t) {
  Pair a = {acc[0], acc[1]};
  for (int k = 0; k < 4; ++k) a += Pair{s[k], t[k]};
  acc[0] = a[0];
  acc[1] = a[1];
}
[[gnu::always_inline]] inline void subunits2(double* acc, Quad s, Quad t) {
  Pair a = {acc[0], acc[1]};
  for (int k = 0; k < 4; ++k) a -= Pair{s[k], t[k]};
  acc[0] = a[0];
  acc[1] = a[1];
}

// The records of n values of the units whose first record is at p, the next at p + stride, and
// so on, one unit a lane of T (Pair or Quad); back again; a shared value in every lane.
inline void laneload(int n, const double* p, std::size_t stride, Pair* out) { pairload(n, p, p + stride, out); }
[[gnu::always_inline]] inline void laneload(int n, const double* p, std::size_t stride, Quad* out) {
  for (int i = 0; i < n; ++i) {
    const Pair lo = {p[i], p[i + stride]}, hi = {p[i + 2 * stride], p[i + 3 * stride]};
    out[i] = __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
  }
}
inline void lanestore(int n, const Pair* in, double* p, std::size_t stride) { pairstore(n, in, p, p + stride); }
[[gnu::always_inline]] inline void lanestore(int n, const Quad* in, double* p, std::size_t stride) {
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) p[i + k * stride] = in[i][k];
}
inline void lanesplat(int n, const double* a, Pair* out) { pairsplat(n, a, out); }
[[gnu::always_inline]] inline void lanesplat(int n, const double* a, Quad* out) {
  for (int i = 0; i < n; ++i) out[i] = Quad{a[i], a[i], a[i], a[i]};
}

// dot, mv, matmulc and trprod above over T = double, Pair or Quad (the same operations in each lane).
template <int N, class T>
[[gnu::always_inline]] inline T dotl(int n, const T* x, const T* y) {
  const int nn = dim<N>(n);
  T s = T{};
  for (int i = 0; i < nn; ++i) s += x[i] * y[i];
  return s;
}
template <int M, int N, class T>
[[gnu::always_inline]] inline void mvl(int m, int n, const T* A, const T* x, T* y) {
  const int mm = dim<M>(m), nn = dim<N>(n);
  for (int i = 0; i < mm; ++i) {
    T s = T{};
    for (int l = 0; l < nn; ++l) s += A[i + static_cast<std::size_t>(l) * mm] * x[l];
    y[i] = s;
  }
}
template <int M, int K, class T>
[[gnu::always_inline]] inline void matmulcl(int m, int k, int n, const T* A, const T* B, T* C) {
  const int mm = dim<M>(m), kk = dim<K>(k);
  for (int j = 0; j < n; ++j) {
    const T* b = B + static_cast<std::size_t>(j) * kk;
    T* c = C + static_cast<std::size_t>(j) * mm;
    for (int i = 0; i < mm; ++i) {
      T s = T{};
      for (int l = 0; l < kk; ++l) s += A[i + static_cast<std::size_t>(l) * mm] * b[l];
      c[i] = s;
    }
  }
}
template <int N, class T>
[[gnu::always_inline]] inline T trprodl(int n, const T* A, const T* B) {
  const int nn = dim<N>(n);
  T s = T{};
  for (int i = 0; i < nn; ++i)
    for (int l = 0; l < nn; ++l) s += A[i + static_cast<std::size_t>(l) * nn] * B[l + static_cast<std::size_t>(i) * nn];
  return s;
}

// Whether s > 0 in every lane; ln s lane by lane (the library's log of each value).
inline bool positive(double s) { return s > 0.0; }
inline bool positive(Pair s) { return s[0] > 0.0 && s[1] > 0.0; }
inline double lanelog(double s) { return std::log(s); }
inline Pair lanelog(Pair s) { return Pair{std::log(s[0]), std::log(s[1])}; }
inline double lanesqrt(double s) { return std::sqrt(s); }
inline Pair lanesqrt(Pair s) { return Pair{std::sqrt(s[0]), std::sqrt(s[1])}; }
[[gnu::always_inline]] inline bool positive(Quad s) { return s[0] > 0.0 && s[1] > 0.0 && s[2] > 0.0 && s[3] > 0.0; }
[[gnu::always_inline]] inline Quad lanelog(Quad s) { return Quad{std::log(s[0]), std::log(s[1]), std::log(s[2]), std::log(s[3])}; }
[[gnu::always_inline]] inline Quad lanesqrt(Quad s) {
  return Quad{std::sqrt(s[0]), std::sqrt(s[1]), std::sqrt(s[2]), std::sqrt(s[3])};
}

// spdinverse<N> above (N > 0) over T = double, Pair or Quad: false, with Ainv and logdet unset, when A
// is not positive definite in some lane.
template <int N, class T>
[[gnu::always_inline]] inline bool spdinversel(const T* A, T* Ainv, T* logdet) {
  static_assert(N > 0);
  constexpr int nn = N;
  T L[nn * nn];
  T ld = T{};
  for (int j = 0; j < nn; ++j) {
    T s = A[j + j * nn];
    for (int k = 0; k < j; ++k) s -= L[j + k * nn] * L[j + k * nn];
    if (!positive(s)) return false;
    const T d = lanesqrt(s);
    L[j + j * nn] = d;
    ld += lanelog(d);
    for (int i = j + 1; i < nn; ++i) {
      T t = A[i + j * nn];
      for (int k = 0; k < j; ++k) t -= L[i + k * nn] * L[j + k * nn];
      L[i + j * nn] = t / d;
    }
  }
  for (int j = 0; j < nn; ++j) {
    L[j + j * nn] = 1.0 / L[j + j * nn];
    for (int i = j + 1; i < nn; ++i) {
      T s = T{};
      for (int k = j; k < i; ++k) s -= L[i + k * nn] * L[k + j * nn];
      L[i + j * nn] = s / L[i + i * nn];
    }
  }
  for (int j = 0; j < nn; ++j)
    for (int i = j; i < nn; ++i) {
      T s = T{};
      for (int k = i; k < nn; ++k) s += L[k + i * nn] * L[k + j * nn];
      Ainv[i + j * nn] = s;
      Ainv[j + i * nn] = s;
    }
  *logdet = 2.0 * ld;
  return true;
}

#pragma GCC diagnostic pop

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
