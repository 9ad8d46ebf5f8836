// Dense matrix kit: products, sums, scaling, copying and trimming of small column-major matrices.
//
// Element (i, j) of an m x n matrix with leading dimension ld lies at position i + j*ld (ld >= m).
// "Compact" members take no leading dimension (ld = m). Every array belongs to the caller; no
// member allocates. A result must not overlap an operand, except for the in-place members
// (matscale, matdelrow). Every count may be 0: then nothing happens, except that an assigning
// product with inner size 0 writes zeros.
//
// All loops run over the result column by column, rows inside, and every inner product is a
// plain sum in index order, so results are reproducible bit for bit.
#pragma once

namespace veq {

// ---- Products (m rows and n columns of C, inner size k) ----

// C = A*B; A m x k (lda), B k x n (ldb), C m x n (ldc).
void matmul(const double* A, const double* B, double* C, int m, int k, int n, int lda, int ldb,
            int ldc);
// C = A*B'; A m x k (lda), B n x k (ldb), C m x n (ldc).
void matmulabt(const double* A, const double* B, double* C, int m, int k, int n, int lda, int ldb,
               int ldc);
// C = A'*B; A k x m (lda), B k x n (ldb), C m x n (ldc).
void matmulatb(const double* A, const double* B, double* C, int m, int k, int n, int lda, int ldb,
               int ldc);

// Compact forms of the three products above.
void matmulc(const double* A, const double* B, double* C, int m, int k, int n);     // C = A*B
void matmulabtc(const double* A, const double* B, double* C, int m, int k, int n);  // C = A*B'
void matmulatbc(const double* A, const double* B, double* C, int m, int k, int n);  // C = A'*B

// Accumulating compact products.
void matmuladd(const double* A, const double* B, double* C, int m, int k, int n);     // C += A*B
void matmuladdabt(const double* A, const double* B, double* C, int m, int k, int n);  // C += A*B'
void matmuladdatb(const double* A, const double* B, double* C, int m, int k, int n);  // C += A'*B
void matmulsub(const double* A, const double* B, double* C, int m, int k, int n);     // C -= A*B
void matmulsubatb(const double* A, const double* B, double* C, int m, int k, int n);  // C -= A'*B

// y -= M*x; M m x k compact, x of k, y of m.
void vecsubmatvec(const double* M, const double* x, double* y, int m, int k);

// Products known to be symmetric: only row >= column is computed, then mirrored, so that the
// result is exactly symmetric.
// C = A'*B; A and B k x n compact, C n x n compact.
void symcrossprod(const double* A, const double* B, double* C, int k, int n);
// C = A*B'; A n x k (lda), B n x k compact, C n x n compact.
void symcrossprod2(const double* A, const double* B, double* C, int n, int k, int lda);
// C = A*B; A n x k (lda), B k x n compact, C n x n compact.
void symcrossprod3(const double* A, const double* B, double* C, int n, int k, int lda);

// Q = V (x) P: Q(i*c + k, j*d + l) = V(i, j)*P(k, l); V a x b (ldv), P c x d compact,
// Q (a*c) x (b*d) (ldq).
void kronprod(const double* V, int a, int b, int ldv, const double* P, int c, int d, double* Q,
              int ldq);

// ---- Element-wise, scaling and copying ----

// C = A + B, compact m x n.
void matadd(const double* A, const double* B, double* C, int m, int n);
// C = A - B, compact m x n.
void matsub(const double* A, const double* B, double* C, int m, int n);
// C = A + B, m x n, each with its own leading dimension.
void mataddstr(const double* A, const double* B, double* C, int m, int n, int lda, int ldb,
               int ldc);
// R = P + Q' when flag is 1, R = P - Q' for any other flag; n x n compact.
void mataddt(const double* P, const double* Q, double* R, int n, int flag);
// M <- x*M in place; m x n (ld).
void matscale(double* M, double x, int m, int n, int ld);
// out <- x*p over m*n contiguous values.
void matscalecopy(double* out, double x, const double* p, int m, int n);
// Sum of the diagonal of the leading n x n part of M (ld).
double mattrace(const double* M, int n, int ld);
// Copies the r x c block B (ldb) into M (ldm) so that B(i, j) lands at M(i, k*w + j).
void matputblock(const double* B, double* M, int r, int c, int k, int w, int ldb, int ldm);
// M(i, j) = v[i*n + j]: an m x n matrix (ld) from a vector that holds it row by row.
void vectomat(const double* v, double* M, int m, int n, int ld);
// Deletes row i of the n-row matrix M in place: in each of the m columns (ld apart) elements
// i+1 .. n-1 move up one place; then the last element of the last column is set to 0 (the last
// element of every other column keeps its old value). With m = 1, ld = 1 it deletes element i of
// a vector of length n.
void matdelrow(int n, int i, double* M, int ld, int m);
// Unit means of a case block X (V values per case, N cases): for each variable v with
// sel[v + 1] != 0, means[v] = mean of the values that are not exactly missingval; left
// unchanged when no value counted.
void colmeans(const double* X, int N, int V, const int* sel, double* means);

}  // namespace veq
