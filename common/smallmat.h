// Small dense kernels of the per-unit passes of the engines (column-major, compact blocks).
#pragma once
#include <cstddef>

namespace veq {

// Ainv = A^-1 of a symmetric positive definite n x n matrix by Cholesky factors, with
// logdet = ln det A. Returns 0 when A is not positive definite (Ainv then undefined).
int spdinverse(int n, const double* A, double* Ainv, double* logdet);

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
