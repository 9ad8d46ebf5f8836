/*
 * Moves matrices between dense arrays and CSparse's compressed columns, and takes solutions,
 * log-determinants and explicit inverses from a Cholesky factor. An inverse comes by one of two
 * routes: sptodense, trinvert and lowerprod in that order, each working on what the one before
 * left, or spfactorinverse straight from the compressed factor. No state outlives a call, and
 * results go into arrays the caller provides, except the new matrix spfromdense returns. The
 * solving and inverting loops call pollcancel once every 16 passes.
 */
#include "common/linalg/sparsekit.h"

#include "common/base/cancel.h"

#include <cmath>
#include <vector>


namespace veq {

long spnnz(int a, const double* dense, int n) {
  long k = 0;
  const long total = static_cast<long>(a) * n;
  for (long p = 0; p < total; ++p)
    if (dense[p] != 0.0) ++k;
  return k;
}

// T must already have room for all the entries spnnz counts, since nothing here grows it; T->nz is
// both the count so far and the next free slot.
void spfill(cs* T, const double* dense, int a, int n) {
  for (int s = 0; s < a; ++s)
    for (int t = 0; t < n; ++t) {
      const double v = dense[static_cast<long>(s) * n + t];
      if (v == 0.0) continue;
      const int k = T->nz++;
      T->x[k] = v;
      T->i[k] = s;
      T->p[k] = t;
    }
}

cs* spfromdense(const double* dense, int a, int n) {
  const long count = spnnz(a, dense, n);
  if (count <= 2147483647L) {
    // Entry (s, t) of position s*n + t, read in memory order: each column receives its rows in
    // ascending order, as cs_compress would leave them, without the triplet copy.
    cs* C = cs_spalloc(a, n, count > 1 ? static_cast<int>(count) : 1, 1, 0);
    if (!C) return nullptr;
    // Counts are kept one slot up, so that the running sum turns them into column starts. For rows
    // {5, 0} and {7, 9} the counts {0, 2, 1} become {0, 2, 3}, and the fill leaves rows {0, 1, 1}
    // with values {5, 7, 9}.
    std::vector<int> next(static_cast<size_t>(n) + 1, 0);
    for (int s = 0; s < a; ++s) {
      const double* row = dense + static_cast<long>(s) * n;
      for (int t = 0; t < n; ++t)
        if (row[t] != 0.0) ++next[static_cast<size_t>(t) + 1];
    }
    for (int t = 0; t < n; ++t) next[static_cast<size_t>(t) + 1] += next[static_cast<size_t>(t)];
    // The starts must be copied before the fill, which advances next until each column's slot has
    // reached its end.
    for (int t = 0; t <= n; ++t) C->p[t] = next[static_cast<size_t>(t)];
    for (int s = 0; s < a; ++s) {
      const double* row = dense + static_cast<long>(s) * n;
      for (int t = 0; t < n; ++t)
        if (row[t] != 0.0) {
          const int k = next[static_cast<size_t>(t)]++;
          C->i[k] = s;
          C->x[k] = row[t];
        }
    }
    return C;
  }
  if (count > 2147483647L) return nullptr;
  cs* T = cs_spalloc(a, n, count > 1 ? static_cast<int>(count) : 1, 1, 1);
  if (!T) return nullptr;
  T->nz = 0;
  spfill(T, dense, a, n);
  cs* C = cs_compress(T);
  cs_spfree(T);
  return C;
}

int cholsol(double* X, int n, int r, const cs* A, const double* B, const css* S, const csn* N) {
  // CSparse marks a compressed-column matrix by nz = -1; a triplet record has nz >= 0.
  if (!A || A->nz != -1 || !S || !N || !N->L) return 0;
  if (r <= 0) return 1;
  std::vector<double> w(2 * static_cast<size_t>(n));
  double* x = w.data();
  double* y = w.data() + n;
  for (int t = 0; t < r; ++t) {
    // Many right-hand sides of a large system take seconds: the interrupt flags are polled.
    if ((t & 15) == 0) pollcancel();
    // Each right-hand side is gathered whole before its solution is written to the same positions,
    // so X may be B.
    for (int k = 0; k < n; ++k) x[k] = B[static_cast<long>(k) * r + t];
    // The factor belongs to the permuted system P A P' = L L': permute b, solve with L, then with
    // L', and permute back.
    cs_ipvec(S->pinv, x, y, n);
    cs_lsolve(N->L, y);
    cs_ltsolve(N->L, y);
    cs_pvec(S->pinv, y, x, n);
    for (int k = 0; k < n; ++k) X[static_cast<long>(k) * r + t] = x[k];
  }
  return 1;
}

double splogdet(const cs* L) {
  if (!L || L->nz != -1 || L->n < 1) return 0.0;
  double s = 0.0;
  for (int j = 0; j < L->n; ++j) {
    // CSparse's Cholesky stores the diagonal first in each column. Diagonals 2 and 3 give ln 4 +
    // ln 9 = ln 36.
    const double d = L->x[L->p[j]];
    s += std::log(d * d);
  }
  return s;
}

void sptodense(const cs* M, double* dense) {
  const long m = M->m, n = M->n;
  for (long k = 0; k < m * n; ++k) dense[k] = 0.0;
  for (long j = 0; j < n; ++j)
    for (int p = M->p[j]; p < M->p[j + 1]; ++p) dense[M->i[p] * n + j] = M->x[p];
}

void spgetblock(const cs* M, int a, int q, double* block) {
  for (int k = 0; k < q * q; ++k) block[k] = 0.0;
  const int lo = a * q, hi = a * q + q;
  for (int c = lo; c < hi; ++c)
    for (int p = M->p[c]; p < M->p[c + 1]; ++p) {
      const int d = M->i[p];
      // With q = 2 and a = 1, lo is 2, so the entry at row 3, column 2 lands in block[1].
      if (d >= lo && d < hi) block[(d - lo) + static_cast<long>(c - lo) * q] = M->x[p];
    }
}

// Rows must go in ascending order: row i uses its own finished inverse entries and the still
// original rows below it. For U = [2 1; 0 4], row 0 becomes 0.5 and -(0.5*1)/4 = -0.125. No
// diagonal entry may be zero.
void trinvert(double* U, int n) {
  const long ld = n;
  for (int i = 0; i < n; ++i) {
    if ((i & 15) == 0) pollcancel();
    U[i + i * ld] = 1.0 / U[i + i * ld];
    for (int j = i + 1; j < n; ++j) {
      double s = 0.0;
      const double* Uj = U + j * ld;
      for (int k = i; k < j; ++k) s += U[i + k * ld] * Uj[k];
      U[i + j * ld] = -s / Uj[j];
    }
  }
}

void lowerprod(int n, const double* P, double* Q) {
  const long ld = n;
  for (int i = 0; i < n; ++i) {
    if ((i & 15) == 0) pollcancel();
    for (int j = i; j < n; ++j) {
      double s = 0.0;
      // The sum can start at j because row j of the upper-triangular P is zero before its
      // diagonal.
      for (int k = j; k < n; ++k) s += P[i + k * ld] * P[j + k * ld];
      Q[i + j * ld] = s;
      Q[j + i * ld] = s;
    }
  }
}

void spfactorinverse(const cs* L, double* work, double* Q) {
  const long n = L->n;
  double* Ld = work;      // L dense, column-major; later X' (X = L^-1)
  double* X = work + n * n;
  for (long k = 0; k < n * n; ++k) Ld[k] = 0.0;
  for (long j = 0; j < n; ++j)
    for (int p = L->p[j]; p < L->p[j + 1]; ++p) Ld[L->i[p] + j * n] = L->x[p];
  // Column j of X: forward substitution with the columns of L.
  for (long j = 0; j < n; ++j) {
    if ((j & 15) == 0) pollcancel();
    double* x = X + j * n;
    for (long k = 0; k < n; ++k) x[k] = 0.0;
    x[j] = 1.0;
    for (long k = j; k < n; ++k) {
      const double xk = x[k] / Ld[k + k * n];
      x[k] = xk;
      // A zero in x changes nothing below it, so the sparsity of L^-1 saves whole column updates.
      if (xk == 0.0) continue;
      const double* lk = Ld + k * n;
      for (long i = k + 1; i < n; ++i) x[i] -= lk[i] * xk;
    }
  }
  // Row k of X as column k of Ld.
  for (long k = 0; k < n; ++k)
    for (long i = 0; i < n; ++i) Ld[i + k * n] = X[k + i * n];
  // Q_ij = sum over k >= max(i, j) of X_ki X_kj, each sum taken over k ascending.
  for (long k = 0; k < n * n; ++k) Q[k] = 0.0;
  for (long j = 0; j < n; ++j) {
    if ((j & 15) == 0) pollcancel();
    double* q = Q + j * n;
    for (long k = j; k < n; ++k) {
      const double* xk = Ld + k * n;
      const double a = xk[j];
      if (a == 0.0) continue;
      for (long i = 0; i <= j; ++i) q[i] += xk[i] * a;
    }
    // Column i < j is already summed down to its diagonal, so mirroring into its row j disturbs no
    // later sum.
    for (long i = 0; i < j; ++i) Q[j + i * n] = q[i];
  }
}

void mataddblock(int r, const double* V, int runs, int len, int c, int ld, double* M) {
  for (int i = 0; i < runs; ++i)
    for (int j = 0; j < len; ++j) M[static_cast<long>(r + i) * ld + c + j] += V[i * len + j];
}

void subblock(int r, const double* V, int runs, int len, int c, int ld, double* M) {
  for (int i = 0; i < runs; ++i)
    for (int j = 0; j < len; ++j) M[static_cast<long>(r + i) * ld + c + j] -= V[i * len + j];
}

// With ld = 4, q = 2 and a = 1, o is 2 and block[1] comes from src[3 + 2*4] = src[11].
void getdiagblock(int ld, int a, int q, const double* src, double* block) {
  const long o = static_cast<long>(a) * q;
  for (int j = 0; j < q; ++j)
    for (int i = 0; i < q; ++i) block[i + j * q] = src[(o + i) + (o + j) * static_cast<long>(ld)];
}

}  // namespace veq
