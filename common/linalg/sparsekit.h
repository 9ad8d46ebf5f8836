// The sparse kit of the cross-classified engines: the system of the column random effects is
// assembled densely and factored sparse (CSparse's Cholesky with natural ordering). These
// routines convert between the dense arrays and CSparse's compressed-column records, solve with a
// factor for many right-hand sides, take the log-determinant from the factor, invert the dense
// transpose of a factor, and add or subtract dense blocks at an offset.
//
// Dense arrays are column-major; every matrix converted is symmetric except the factor L.
#pragma once
#include <suitesparse/cs.h>

namespace veq {

// Number of the a*n values of dense that are not exactly 0.0.
long spnnz(int a, const double* dense, int n);
// Appends to the triplet record T an entry (row s, column t, value v) for each non-zero v at
// position s*n + t of dense, s = 0..a-1, t = 0..n-1 in that order.
void spfill(cs* T, const double* dense, int a, int n);
// A new compressed-column matrix of a rows and n columns holding the non-zeros of dense as entry
// (s, t) for position s*n + t; null when memory runs out. The caller frees it with cs_spfree.
cs* spfromdense(const double* dense, int a, int n);
// Solves A x = b for r right-hand sides with the analysis S and factor N of A; B and X hold them
// side by side (element k of right-hand side t at k*r + t). 1 when solved; 0 (X untouched) when
// A is not compressed-column or S or N is missing.
int cholsol(double* X, int n, int r, const cs* A, const double* B, const css* S, const csn* N);
// ln det A = sum of ln(L_jj^2) over the columns of the factor L; 0 for a missing factor.
double splogdet(const cs* L);
// Zeroes the m*n values of dense and stores entry (i, j) of the m x n compressed matrix at
// position i*n + j: a symmetric matrix comes back as it is, a factor L as U = L' (column-major).
void sptodense(const cs* M, double* dense);
// The q x q diagonal block a of the compressed symmetric matrix M (rows and columns a*q ..
// a*q+q-1) into block (q x q, column-major), zeroed first.
void spgetblock(const cs* M, int a, int q, double* block);
// U^-1 in place for the upper-triangular n x n U that sptodense makes of a factor: L^-T.
void trinvert(double* U, int n);
// Q = P P' (both triangles) for the upper-triangular n x n P that trinvert leaves; with P = L^-T
// this is the inverse of the factored matrix.
void lowerprod(int n, const double* P, double* Q);
// Q = (L L')^-1 (n x n, both triangles, column-major) from the compressed factor L, through the
// dense X = L^-1 (work, 2 n x n): column j of X by forward substitution with the columns of L,
// then Q_ij = sum over k >= max(i, j) of X_ki X_kj. The same inverse as trinvert and lowerprod
// give, with every inner loop running along a column.
void spfactorinverse(const cs* L, double* work, double* Q);
// Adds runs x len values of V into M: value i*len + j goes to position (r + i)*ld + c + j.
void mataddblock(int r, const double* V, int runs, int len, int c, int ld, double* M);
// The same subtracting.
void subblock(int r, const double* V, int runs, int len, int c, int ld, double* M);
// The q x q diagonal block a of the column-major matrix src (leading dimension ld) into block
// (q x q, compact).
void getdiagblock(int ld, int a, int q, const double* src, double* block);

}  // namespace veq
