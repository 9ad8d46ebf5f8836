// The LAPACK and BLAS routines of the dense and supernodal factorisations and of the tests that
// check them (Fortran names, arguments by address, column-major arrays).
#pragma once

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info);
// densefactor runs this on diagonal blocks of at most 64 columns; a nonzero info there makes it
// return false.
void dpotrf2_(const char* uplo, const int* n, double* a, const int* lda, int* info);
// The solution overwrites b, so densesolve first copies its right-hand sides into X or a work
// array.
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda, double* b,
             const int* ldb, int* info);
void dtrtri_(const char* uplo, const char* diag, const int* n, double* a, const int* lda, int* info);
void dlauum_(const char* uplo, const int* n, double* a, const int* lda, int* info);
// Only the triangle named by uplo is written; with k = 0 and beta = 1, as in densefactor's first
// panel, c stays unchanged.
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc);
// b is overwritten; densefactorinverse passes alpha = -1 to negate its accumulated sum.
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb);
void dsymm_(const char* side, const char* uplo, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* b, const int* ldb, const double* beta, double* c, const int* ldc);
// c must not overlap a or b: densefactorinverse reads block row k0 of X and writes only rows below
// it.
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc);
}
