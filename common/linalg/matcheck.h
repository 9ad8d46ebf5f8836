// Matrix checks and inverses: the decisions the engines take on tau, sigma2 and information
// matrices (determinant, positive definiteness, symmetric inverse, impossible correlations), and
// the Cholesky factor and inverse of the per-unit passes.
//
// Matrices are n x n, column-major with the caller's leading dimension (compact where no leading
// dimension is taken), and are never changed. Argument order as in common/linalg/matrix.h: the
// count, the arrays (the matrix, then what is written), the leading dimensions.
// Work storage that a routine takes from the heap is zero-filled and freed before it returns;
// when the heap is exhausted the run ends with code 3.
#pragma once

namespace veq {

// det(A) by Gaussian elimination with partial pivoting on a compact copy of A in work (n*n).
double matdet(int n, const double* A, double* work, int ld);

// 1 when the symmetric A is positive definite (every eigenvalue > 1e-13/n), else 0. The
// eigenvalues come from a Householder tridiagonal reduction and implicit QR sweeps with a
// Wilkinson shift. cond (may be null) receives |lambda_max/lambda_min| (bigval when
// lambda_min = 0 or the sweeps did not converge); for n = 1 it receives the element itself.
int posdefcheck(int n, const double* A, double* cond, int ld);

// Ainv = A^-1 for symmetric A, by bordering on the packed lower triangle held in work
// (at least max(3, n(n+1)/2) doubles). On return work[0] = det A, work[1] = sum of ln p over
// the positive pivots p, work[2] = 1.0 when some pivot was not positive. Returns 0 when
// det > 0, 1 when det = 0 (Ainv then holds the partial result), 2 when det < 0.
int syminvdet(int n, const double* A, double* Ainv, double* work, int lda, int ldinv);

// 1 when the covariance matrix C implies a correlation of magnitude 1 or more (or a pair of
// variances whose product is 0), else 0.
int badcorr(int n, const double* C, int ld);

// 1 when C is unacceptable as a covariance matrix: a negative variance, an impossible
// correlation, or not positive definite. cond (may be null) receives posdefcheck's condition
// number, or bigval when posdefcheck was not reached.
int badcovmat(int n, const double* C, double* cond, int ld);

// Number of gradient components not yet small: |g_i| / sqrt(max(|H_ii|,1) * max(|2f|,1)) >= 1e-4,
// with H the n x n compact Hessian and f the log-likelihood.
int gradcheck(int n, double f, const double* H, const double* g);

// Ainv = A^-1 of a compact symmetric n x n A by syminvdet, with logdet = ln det A (the sum of
// ln p over its pivots; logdet may be null). false when det A <= 0; n = 0 gives true and
// logdet 0.
bool invsym(int n, const double* A, double* Ainv, double* logdet);

// Ainv = A^-1 of a compact symmetric positive definite n x n matrix by Cholesky factors, with
// logdet = ln det A. Returns 0 when A is not positive definite (Ainv then undefined).
int spdinverse(int n, const double* A, double* Ainv, double* logdet);

// L = lower Cholesky factor of the compact n x n symmetric A (only the lower triangle is read),
// L L' = A, the upper triangle set to 0. 1 on success (also for n <= 0); 0 as soon as a pivot
// is <= 0, L then partly overwritten.
int cholfactor(int n, const double* A, double* L);

// 1 when the covariance matrix T of r random effects lies on the boundary of its parameter space:
// T is not positive definite, or some effect's variance given the effects before it (the squared
// diagonal element of T's Cholesky factor), times zsq[a], the mean square of the effect's design
// values (null: 1), is below 1e-8, a standard deviation of the effect's part of the linear
// predictor below 1e-4. Standard errors from an information matrix that treats T as free do not
// hold there.
int tauonboundary(int r, const double* T, const double* zsq);

}  // namespace veq
