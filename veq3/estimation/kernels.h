// Small dense helpers of the three-level unit passes (column-major, compact).
#pragma once
#include <vector>

namespace veq3 {

// Ainv = A^-1 of a symmetric n x n A; logdet = ln det A. false when det A <= 0.
bool invsym(int n, const double* A, double* Ainv, double* logdet);
// C = A B (m x k times k x n).
void mm(int m, int k, int n, const double* A, const double* B, double* C);
// C = A' B (A k x m, B k x n).
void mtm(int m, int k, int n, const double* A, const double* B, double* C);
// C += A' B, C -= A' B.
void mtmadd(int m, int k, int n, const double* A, const double* B, double* C);
void mtmsub(int m, int k, int n, const double* A, const double* B, double* C);
// y = A x (A m x n), y = A' x.
void mv(int m, int n, const double* A, const double* x, double* y);
void mtv(int m, int n, const double* A, const double* x, double* y);
double dot(int n, const double* x, const double* y);
// tr(A B) of two n x n matrices.
double trprod(int n, const double* A, const double* B);

}  // namespace veq3
