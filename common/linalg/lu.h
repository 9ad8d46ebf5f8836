// General (non-symmetric) inverse and log-determinant by LU factorisation, for the spatial
// engines' I - rho W and information matrices.
//
// Matrices here are n x n with element (i, j) at position i*n + j (row after row). The inverse
// and the determinant do not depend on that choice: a column-major matrix read row-wise is the
// transpose, whose inverse read back column-wise is the inverse of the original.
#pragma once

namespace veq {

// Ainv = A^-1 by Crout factorisation with partial pivoting and implicit row scaling. work holds
// n*n doubles (scratch); on return work[0] = det A, work[1] = sum of ln|u_jj| over all pivots
// (ln|det A|), work[2] = 1.0 when some pivot is negative, else 0.0. A is not changed. Returns 1
// when det A = 0 (a zero row; Ainv is then untouched), 2 when det A < 0, 0 when det A > 0.
int luinvert(int n, const double* A, double* Ainv, double* work);

// Solves LU x = b in place (b becomes x) with the factors and row interchanges of luinvert.
void lusolve(int n, const double* LU, const int* perm, double* b);

}  // namespace veq
