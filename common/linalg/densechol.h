// The dense route for a symmetric positive-definite system whose Cholesky factor fills in: the
// cross-classified engines' column system once the row effects are absorbed is usually full, and
// there LAPACK's blocked factorisation, solve and triangular inverse do in a fraction of the time
// what CSparse's up-looking factorisation does entry by entry. A system whose factor stays sparse
// keeps the sparse kit.
//
// Dense arrays are column-major n x n; the factor L is held in the lower triangle.
#pragma once
#include <suitesparse/cs.h>

namespace veq {

// Whether the factor that the analysis S predicts for an n x n system is full enough for the
// dense route: at least a quarter of the lower triangle, on a system of at least 64 unknowns
// (below that either route takes no time).
bool factorfillsin(const css* S, long n);
// L L' = A: the lower triangle of A becomes L, the strict upper triangle is left as it was. False
// when A is not positive definite (or n is 0).
bool densefactor(long n, double* A);
// ln det A = sum of ln(L_jj^2) over the diagonal of the factor.
double denselogdet(long n, const double* L);
// Solves A x = b for r right-hand sides with the factor L of A; B and X hold them as cholsol does,
// element k of right-hand side t at k*r + t (X may be B).
void densesolve(long n, const double* L, int r, const double* B, double* X);
// X = B A^-1 for the m x n B (column-major, leading dimension m) with the factor L of A, in place;
// with B = C' this is (A^-1 C)' for the n x m C. Both triangular solves run with B on the left
// of the factor, so that L is read once per solve.
void densesolverows(long n, const double* L, int m, double* B);
// X = L^-1 (lower triangle, the strict upper triangle zeroed) from the factor L, tile by tile:
// each diagonal tile inverted by LAPACK, each tile below it from the tiles already known through
// BLAS products of blocks small enough to stay in cache. False when L has a zero on its diagonal.
bool densefactorinverse(long n, const double* L, double* X);
// d_i = ((L L')^-1)_ii, the squared length of column i of X = L^-1 (lower triangle of X).
void inversediag(long n, const double* X, double* d);
// ((L L')^-1)_ab = sum over k >= max(a, b) of X_ka X_kb for X = L^-1.
double inverseentry(long n, const double* X, long a, long b);

}  // namespace veq
