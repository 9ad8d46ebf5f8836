// Dense matrix kit: products, sums, scaling, copying and trimming of small column-major matrices.
//
// Element (i, j) of an m x n matrix with leading dimension ld lies at position i + j*ld (ld >= m);
// common/linalg/colmajor.h spells that index. "Compact" members take no leading dimension
// (ld = m). Every array belongs to the caller; no member allocates. A result must not overlap an
// operand, except for the in-place members (matscale, matdelrow). Every count may be 0: then
// nothing happens, except that an assigning product with inner size 0 writes zeros.
//
// One argument order throughout the kit (also matcheck.h, lu.h): the counts first, then a scalar
// factor if any, then the arrays (operands before the result), then the leading dimensions in the
// order of their arrays, then any flag.
//
// All loops run over the result column by column, rows inside, and every inner product is a
// plain sum in index order, so results are reproducible bit for bit.
#pragma once

namespace veq {

// ---- Products (m rows and n columns of C, inner size k) ----

// C = A*B; A m x k (lda), B k x n (ldb), C m x n (ldc).
void matmul(int m, int k, int n, const double* A, const double* B, double* C, int lda, int ldb,
            int ldc);
// C = A*B'; A m x k (lda), B n x k (ldb), C m x n (ldc).
void matmulabt(int m, int k, int n, const double* A, const double* B, double* C, int lda, int ldb,
               int ldc);
// C = A'*B; A k x m (lda), B k x n (ldb), C m x n (ldc).
void matmulatb(int m, int k, int n, const double* A, const double* B, double* C, int lda, int ldb,
               int ldc);

// Compact forms of the three products above.
void matmulc(int m, int k, int n, const double* A, const double* B, double* C);     // C = A*B
void matmulabtc(int m, int k, int n, const double* A, const double* B, double* C);  // C = A*B'
void matmulatbc(int m, int k, int n, const double* A, const double* B, double* C);  // C = A'*B
// The compact products with one element a side (m = k = 1: the 1 x n product a*B) as the three
// forms above make them, each element 0 + a*b, without the call.
inline void scaledrowc(int n, double a, const double* B, double* C) {
  for (int j = 0; j < n; ++j) {
    double x = 0.0;
    x += a * B[j];
    C[j] = x;
  }
}

// Accumulating compact products: each element of C starts the sum, the k products follow.
void matmuladd(int m, int k, int n, const double* A, const double* B, double* C);     // C += A*B
void matmuladdabt(int m, int k, int n, const double* A, const double* B, double* C);  // C += A*B'
void matmuladdatb(int m, int k, int n, const double* A, const double* B, double* C);  // C += A'*B
void matmulsub(int m, int k, int n, const double* A, const double* B, double* C);     // C -= A*B
void matmulsubatb(int m, int k, int n, const double* A, const double* B, double* C);  // C -= A'*B

// C += A'*B and C -= A'*B (A k x m, B k x n) with each inner product summed on its own first and
// then added to (subtracted from) C: one rounding on C per element, so these round differently
// from matmuladdatb and matmulsubatb. The three-level cross-product sums are built this way.
void matmuladdatbsum(int m, int k, int n, const double* A, const double* B, double* C);
void matmulsubatbsum(int m, int k, int n, const double* A, const double* B, double* C);

// ---- Matrix times vector, inner products ----

// y = A*x; A m x n compact, x of n, y of m.
void mv(int m, int n, const double* A, const double* x, double* y);
// y = A'*x; A n x m compact, x of n, y of m.
void mtv(int m, int n, const double* A, const double* x, double* y);
// y -= M*x; M m x k compact, x of k, y of m.
void vecsubmatvec(int m, int k, const double* M, const double* x, double* y);
// x'y over n values.
double dot(int n, const double* x, const double* y);

// ---- Symmetric products ----

// Products known to be symmetric: only row >= column is computed, then mirrored, so that the
// result is exactly symmetric.
// C = A'*B; A and B k x n compact, C n x n compact.
void symcrossprod(int k, int n, const double* A, const double* B, double* C);
// C = A*B'; A n x k (lda), B n x k compact, C n x n compact.
void symcrossprod2(int n, int k, const double* A, const double* B, double* C, int lda);
// C = A*B; A n x k (lda), B k x n compact, C n x n compact.
void symcrossprod3(int n, int k, const double* A, const double* B, double* C, int lda);

// Q = V (x) P: Q(i*c + k, j*d + l) = V(i, j)*P(k, l); V a x b (ldv), P c x d compact,
// Q (a*c) x (b*d) (ldq).
void kronprod(int a, int b, int c, int d, const double* V, const double* P, double* Q, int ldv,
              int ldq);

// ---- Element-wise, scaling and copying ----

// C = A + B, compact m x n.
void matadd(int m, int n, const double* A, const double* B, double* C);
// C = A - B, compact m x n.
void matsub(int m, int n, const double* A, const double* B, double* C);
// C = A + B, m x n, each with its own leading dimension.
void mataddstr(int m, int n, const double* A, const double* B, double* C, int lda, int ldb,
               int ldc);
// R = P + Q' when flag is 1, R = P - Q' for any other flag; n x n compact.
void mataddt(int n, const double* P, const double* Q, double* R, int flag);
// M <- x*M in place; m x n (ld).
void matscale(int m, int n, double x, double* M, int ld);
// out <- x*p over m*n contiguous values.
void matscalecopy(int m, int n, double x, const double* p, double* out);
// Sum of the diagonal of the leading n x n part of M (ld).
double mattrace(int n, const double* M, int ld);
// tr(A*B) of two n x n compact matrices, summed row of A by row of A.
double trprod(int n, const double* A, const double* B);
// Copies the r x c block B (ldb) into M (ldm) so that B(i, j) lands at M(i, k*w + j).
void matputblock(int r, int c, int k, int w, const double* B, double* M, int ldb, int ldm);
// M(i, j) = v[i*n + j]: an m x n matrix (ld) from a vector that holds it row by row.
void vectomat(int m, int n, const double* v, double* M, int ld);
// Deletes row i of the n-row matrix M in place: in each of the m columns (ld apart) elements
// i+1 .. n-1 move up one place; then the last element of the last column is set to 0 (the last
// element of every other column keeps its old value). With m = 1, ld = 1 it deletes element i of
// a vector of length n.
void matdelrow(int n, int m, int i, double* M, int ld);
// Unit means of a case block X (V values per case, N cases): for each variable v with
// sel[v + 1] != 0, means[v] = mean of the values that are not exactly missingval; left
// unchanged when no value counted.
void colmeans(int N, int V, const double* X, const int* sel, double* means);

}  // namespace veq
