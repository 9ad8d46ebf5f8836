// Small dense kernels of the per-unit passes of the engines (column-major, compact blocks).
#pragma once
#include <cstddef>

namespace veq {

// Ainv = A^-1 of a symmetric positive definite n x n matrix by Cholesky factors, with
// logdet = ln det A. Returns 0 when A is not positive definite (Ainv then undefined).
int spdinverse(int n, const double* A, double* Ainv, double* logdet);

// L = lower Cholesky factor of the n x n symmetric A (only the lower triangle is read),
// L L' = A, the upper triangle set to 0. 1 on success (also for n <= 0); 0 as soon as a pivot
// is <= 0, L then partly overwritten.
int cholfactor(int n, const double* A, double* L);

// C = A B  (A m x k, B k x n)
void mm(int m, int k, int n, const double* A, const double* B, double* C);
// C = A' B (A k x m, B k x n)
void mtm(int m, int k, int n, const double* A, const double* B, double* C);
// C += A' B
void mtmadd(int m, int k, int n, const double* A, const double* B, double* C);
// y = A x (A m x n)
void mv(int m, int n, const double* A, const double* x, double* y);
// y = A' x (A n x m)
void mtv(int m, int n, const double* A, const double* x, double* y);
double dot(int n, const double* x, const double* y);

}  // namespace veq
