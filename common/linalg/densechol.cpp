#include "common/linalg/densechol.h"

#include "common/base/cancel.h"
#include "common/linalg/lapackcalls.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace veq {

bool factorfillsin(const css* S, long n) {
  if (!S || n < 64) return false;
  const double lower = 0.5 * static_cast<double>(n) * static_cast<double>(n + 1);
  return S->lnz >= 0.25 * lower;
}

// A factorisation or solve of a few thousand unknowns runs for seconds: each works in panels and
// polls the interrupt flags between them, so that a termination request ends the run at once.
namespace {

// Panel width of the factorisation: LAPACK's own block size for it, so that the panels are the
// ones its blocked routine would take and the factor is the same to the last bit.
constexpr int kPanel = 64;
// Right-hand sides (or rows) solved per call between two polls.
constexpr int kSolveChunk = 64;

}  // namespace

bool densefactor(long n, double* A) {
  if (n <= 0 || n > 2147483647L) return false;
  const int m = static_cast<int>(n);
  const double one = 1.0, minusone = -1.0;
  // Left-looking by panels of columns: the diagonal block is updated by the panels to its left
  // and factored, the block below it updated and divided by the new diagonal factor.
  for (int j = 0; j < m; j += kPanel) {
    pollcancel();
    const int jb = std::min(kPanel, m - j);
    double* Ajj = A + j + static_cast<long>(j) * n;
    dsyrk_("L", "N", &jb, &j, &minusone, A + j, &m, &one, Ajj, &m);
    int info = 0;
    dpotrf2_("L", &jb, Ajj, &m, &info);
    if (info != 0) return false;
    const int below = m - j - jb;
    if (below > 0) {
      double* Abj = A + j + jb + static_cast<long>(j) * n;
      dgemm_("N", "T", &below, &jb, &j, &minusone, A + j + jb, &m, A + j, &m, &one, Abj, &m);
      dtrsm_("R", "L", "T", "N", &below, &jb, &one, Ajj, &m, Abj, &m);
    }
  }
  return true;
}

double denselogdet(long n, const double* L) {
  double s = 0.0;
  for (long j = 0; j < n; ++j) {
    const double d = L[j + j * n];
    s += std::log(d * d);
  }
  return s;
}

void densesolve(long n, const double* L, int r, const double* B, double* X) {
  if (r <= 0 || n <= 0) return;
  const int m = static_cast<int>(n);
  int info = 0;
  if (r == 1) {
    if (X != B) std::copy(B, B + n, X);
    const int one = 1;
    dpotrs_("L", &m, &one, L, &m, X, &m, &info);
    return;
  }
  // Right-hand side t as column t of a column-major n x r array; each is solved on its own, a
  // chunk of them per call.
  std::vector<double> W(static_cast<size_t>(n) * static_cast<size_t>(r));
  for (long k = 0; k < n; ++k)
    for (int t = 0; t < r; ++t) W[static_cast<size_t>(k + t * n)] = B[k * r + t];
  for (int t = 0; t < r; t += kSolveChunk) {
    pollcancel();
    int nb = std::min(kSolveChunk, r - t);
    dpotrs_("L", &m, &nb, L, &m, W.data() + static_cast<size_t>(t) * static_cast<size_t>(n), &m, &info);
  }
  for (long k = 0; k < n; ++k)
    for (int t = 0; t < r; ++t) X[k * r + t] = W[static_cast<size_t>(k + t * n)];
}

void densesolverows(long n, const double* L, int m, double* B) {
  if (m <= 0 || n <= 0) return;
  const int k = static_cast<int>(n);
  const double one = 1.0;
  // Each row of B is solved on its own: a chunk of rows per pair of calls.
  for (int i = 0; i < m; i += kSolveChunk) {
    pollcancel();
    const int rows = std::min(kSolveChunk, m - i);
    dtrsm_("R", "L", "T", "N", &rows, &k, &one, L, &k, B + i, &m);
    dtrsm_("R", "L", "N", "N", &rows, &k, &one, L, &k, B + i, &m);
  }
}

bool densefactorinverse(long n, const double* L, double* X) {
  constexpr long kTile = 128;
  const int ld = static_cast<int>(n);
  std::fill(X, X + n * n, 0.0);
  for (long j0 = 0; j0 < n; j0 += kTile) {
    pollcancel();
    const int jb = static_cast<int>(std::min(kTile, n - j0));
    for (long c = 0; c < jb; ++c)
      for (long r = c; r < jb; ++r) X[(j0 + r) + (j0 + c) * n] = L[(j0 + r) + (j0 + c) * n];
    int info = 0;
    dtrtri_("L", "N", &jb, X + j0 + j0 * n, &ld, &info);
    if (info != 0) return false;
  }
  // Block row i of L X = I below the diagonal: L_ii X_ij = -(sum over k = j .. i-1 of L_ik X_kj),
  // the terms added in the order of k, tile products of 128 x 128 x 128. Once block row k is
  // final, every block below it gains its term: the whole tiles in one product per k (each tile's
  // sums are those of its own product), the last row tile, when short, tile by tile.
  const double one = 1.0, minusone = -1.0;
  const int tile = static_cast<int>(kTile);
  const long whole = n / kTile * kTile;  // the rows of the whole row tiles
  for (long k0 = 0; k0 < n; k0 += kTile) {
    pollcancel();
    const int kb = static_cast<int>(std::min(kTile, n - k0));
    const double* Lkk = L + k0 + k0 * n;
    for (long j0 = 0; j0 < k0; j0 += kTile) dtrsm_("L", "L", "N", "N", &kb, &tile, &minusone, Lkk, &ld, X + k0 + j0 * n, &ld);
    if (k0 + kb >= n) break;
    const int cols = static_cast<int>(k0 + kb);
    if (whole > k0 + kb) {
      const int rows = static_cast<int>(whole - k0 - kb);
      dgemm_("N", "N", &rows, &cols, &kb, &one, L + k0 + kb + k0 * n, &ld, X + k0, &ld, &one, X + k0 + kb, &ld);
    }
    if (whole < n) {
      const int ib = static_cast<int>(n - whole);
      for (long j0 = 0; j0 <= k0; j0 += kTile)
        dgemm_("N", "N", &ib, &tile, &kb, &one, L + whole + k0 * n, &ld, X + k0 + j0 * n, &ld, &one, X + whole + j0 * n,
               &ld);
    }
  }
  return true;
}

void inversediag(long n, const double* X, double* d) {
  for (long i = 0; i < n; ++i) {
    if ((i & 255) == 0) pollcancel();
    const double* x = X + i * n;
    double s = 0.0;
    for (long k = i; k < n; ++k) s += x[k] * x[k];
    d[i] = s;
  }
}

double inverseentry(long n, const double* X, long a, long b) {
  const double* xa = X + a * n;
  const double* xb = X + b * n;
  double s = 0.0;
  for (long k = std::max(a, b); k < n; ++k) s += xa[k] * xb[k];
  return s;
}

}  // namespace veq
