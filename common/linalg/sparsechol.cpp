#include "common/linalg/sparsechol.h"

#include <suitesparse/cholmod.h>

#include <cmath>
#include <vector>

#include "common/base/cancel.h"

namespace veq {

struct SparseChol::Impl {
  cholmod_common c;
  cholmod_factor* L = nullptr;  // supernodal, refactored in place
  cholmod_factor* S = nullptr;  // simplicial copy of L for the selected inverse
  std::vector<double> Z;        // A^-1 on the pattern of S (permuted order)
  std::vector<int> pinv;        // unknown -> its position in the factor's order
  mutable std::vector<int> slot;
  long n = 0;
  double lnz = 0.0, fl = 0.0;

  Impl() {
    cholmod_start(&c);
    c.print = 0;
    c.error_handler = nullptr;
    c.supernodal = CHOLMOD_SUPERNODAL;
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_AMD;
  }
  ~Impl() {
    if (S) cholmod_free_factor(&S, &c);
    if (L) cholmod_free_factor(&L, &c);
    cholmod_finish(&c);
  }
};

namespace {

// CHOLMOD's view of the upper triangle of A, sharing its arrays.
cholmod_sparse upperview(const cs* A) {
  cholmod_sparse M{};
  M.nrow = static_cast<size_t>(A->m);
  M.ncol = static_cast<size_t>(A->n);
  M.nzmax = static_cast<size_t>(A->nzmax);
  M.p = const_cast<int*>(A->p);
  M.i = const_cast<int*>(A->i);
  M.x = const_cast<double*>(A->x);
  M.stype = 1;
  M.itype = CHOLMOD_INT;
  M.xtype = A->x ? CHOLMOD_REAL : CHOLMOD_PATTERN;
  M.dtype = CHOLMOD_DOUBLE;
  M.sorted = 0;
  M.packed = 1;
  return M;
}

}  // namespace

SparseChol::SparseChol() : d(std::make_unique<Impl>()) {}
SparseChol::~SparseChol() = default;

bool SparseChol::analyse(const cs* A) {
  if (!A || A->nz != -1 || A->m != A->n) return false;
  if (d->S) cholmod_free_factor(&d->S, &d->c);
  if (d->L) cholmod_free_factor(&d->L, &d->c);
  d->Z.clear();
  cholmod_sparse M = upperview(A);
  d->L = cholmod_analyze(&M, &d->c);
  if (!d->L) return false;
  d->n = A->n;
  d->lnz = d->c.lnz;
  d->fl = d->c.fl;
  const int* perm = static_cast<const int*>(d->L->Perm);
  d->pinv.assign(static_cast<size_t>(d->n), 0);
  for (long k = 0; k < d->n; ++k) d->pinv[static_cast<size_t>(perm[k])] = static_cast<int>(k);
  d->slot.assign(static_cast<size_t>(d->n), -1);
  return true;
}

long SparseChol::size() const { return d->n; }
double SparseChol::factornonzeros() const { return d->lnz; }
double SparseChol::factorflops() const { return d->fl; }

bool SparseChol::factor(const cs* A) {
  if (!d->L || !A || A->n != d->n || !A->x) return false;
  d->Z.clear();
  cholmod_sparse M = upperview(A);
  if (!cholmod_factorize(&M, d->L, &d->c)) return false;
  return d->c.status == CHOLMOD_OK && d->L->minor >= d->L->n;
}

double SparseChol::logdet() const {
  const cholmod_factor* L = d->L;
  if (!L || !L->x) return 0.0;
  const double* x = static_cast<const double*>(L->x);
  double s = 0.0;
  if (L->is_super) {
    const int* super = static_cast<const int*>(L->super);
    const int* pi = static_cast<const int*>(L->pi);
    const int* px = static_cast<const int*>(L->px);
    for (size_t k = 0; k < L->nsuper; ++k) {
      const long rows = pi[k + 1] - pi[k];
      for (long j = 0; j < super[k + 1] - super[k]; ++j) {
        const double v = x[px[k] + j + j * rows];
        s += std::log(v * v);
      }
    }
  } else {
    const int* p = static_cast<const int*>(L->p);
    for (size_t j = 0; j < L->n; ++j) {
      const double v = x[p[j]];
      s += std::log(v * v);
    }
  }
  return s;
}

void SparseChol::solve(int r, const double* B, double* X) const {
  const long n = d->n;
  if (r <= 0 || n <= 0) return;
  cholmod_common& c = d->c;
  cholmod_dense* Bd = cholmod_allocate_dense(static_cast<size_t>(n), static_cast<size_t>(r),
                                             static_cast<size_t>(n), CHOLMOD_REAL, &c);
  if (!Bd) return;
  double* b = static_cast<double*>(Bd->x);
  for (long k = 0; k < n; ++k)
    for (int t = 0; t < r; ++t) b[k + t * n] = B[k * r + t];
  cholmod_dense* Xd = cholmod_solve(CHOLMOD_A, d->L, Bd, &c);
  if (Xd) {
    const double* x = static_cast<const double*>(Xd->x);
    for (long k = 0; k < n; ++k)
      for (int t = 0; t < r; ++t) X[k * r + t] = x[k + t * n];
    cholmod_free_dense(&Xd, &c);
  }
  cholmod_free_dense(&Bd, &c);
}

// Takahashi's recurrences on the factor L (L L' = A in the factor's order), Z = A^-1:
//   Z_ij = -(1/L_jj) sum over k > j of L_kj Z_ik   (i > j),
//   Z_jj = 1/L_jj^2 - (1/L_jj) sum over k > j of L_kj Z_kj,
// the sums running over the pattern of column j of L, whose rows form a clique of the pattern;
// the columns are taken from the last back.
bool SparseChol::selectedinverse() {
  cholmod_common& c = d->c;
  if (!d->L) return false;
  if (d->S) cholmod_free_factor(&d->S, &c);
  d->S = cholmod_copy_factor(d->L, &c);
  if (!d->S || !cholmod_change_factor(CHOLMOD_REAL, 1, 0, 1, 1, d->S, &c)) return false;
  const long n = d->n;
  const int* Lp = static_cast<const int*>(d->S->p);
  const int* Li = static_cast<const int*>(d->S->i);
  const int* Lnz = static_cast<const int*>(d->S->nz);
  const double* Lx = static_cast<const double*>(d->S->x);
  std::vector<double>& Z = d->Z;
  Z.assign(d->S->nzmax, 0.0);
  std::vector<long> mark(static_cast<size_t>(n), -1);
  std::vector<double> acc(static_cast<size_t>(n)), lval(static_cast<size_t>(n));
  for (long j = n - 1; j >= 0; --j) {
    if ((j & 1023) == 0) pollcancel();
    const long p0 = Lp[j], p1 = p0 + Lnz[j];
    const double dj = Lx[p0];
    for (long p = p0 + 1; p < p1; ++p) {
      const size_t i = static_cast<size_t>(Li[p]);
      mark[i] = j;
      lval[i] = Lx[p];
      acc[i] = 0.0;
    }
    for (long p = p0 + 1; p < p1; ++p) {
      const size_t k = static_cast<size_t>(Li[p]);
      const double lk = Lx[p];
      const long q0 = Lp[k], q1 = q0 + Lnz[k];
      double ak = lk * Z[static_cast<size_t>(q0)];
      for (long q = q0 + 1; q < q1; ++q) {
        const size_t i = static_cast<size_t>(Li[q]);
        if (mark[i] != j) continue;
        const double z = Z[static_cast<size_t>(q)];
        acc[i] += lk * z;
        ak += lval[i] * z;
      }
      acc[k] += ak;
    }
    double s = 0.0;
    for (long p = p0 + 1; p < p1; ++p) {
      const double z = -acc[static_cast<size_t>(Li[p])] / dj;
      Z[static_cast<size_t>(p)] = z;
      s += Lx[p] * z;
    }
    Z[static_cast<size_t>(p0)] = 1.0 / (dj * dj) - s / dj;
  }
  return true;
}

bool SparseChol::inverseblock(int m, const long* idx, double* out) const {
  if (!d->S || d->Z.empty()) return false;
  const int* Lp = static_cast<const int*>(d->S->p);
  const int* Li = static_cast<const int*>(d->S->i);
  const int* Lnz = static_cast<const int*>(d->S->nz);
  std::vector<int>& slot = d->slot;
  for (int t = 0; t < m; ++t) slot[static_cast<size_t>(d->pinv[static_cast<size_t>(idx[t])])] = t;
  long found = 0;
  for (int t = 0; t < m; ++t) {
    const long j = d->pinv[static_cast<size_t>(idx[t])];
    const long p0 = Lp[j], p1 = p0 + Lnz[j];
    out[t + static_cast<long>(t) * m] = d->Z[static_cast<size_t>(p0)];
    for (long p = p0 + 1; p < p1; ++p) {
      const int s = slot[static_cast<size_t>(Li[p])];
      if (s < 0) continue;
      const double z = d->Z[static_cast<size_t>(p)];
      out[s + static_cast<long>(t) * m] = z;
      out[t + static_cast<long>(s) * m] = z;
      ++found;
    }
  }
  for (int t = 0; t < m; ++t) slot[static_cast<size_t>(d->pinv[static_cast<size_t>(idx[t])])] = -1;
  return found == static_cast<long>(m) * (m - 1) / 2;
}

namespace {

constexpr double kSparseCost = 32.0;  // dense operations per predicted sparse factor operation

double densework(double n) { return 2.0 * n * n * n / 3.0; }
double densework(const SparseChol& s) { return densework(static_cast<double>(s.size())); }

}  // namespace

double routework(const SparseChol& s) {
  const double sparse = kSparseCost * s.factorflops();
  const double dense = densework(s);
  return sparse < dense ? sparse : dense;
}

double routeworkbound(double n, double nnz) {
  if (n < 1.0) return 0.0;
  const double sparse = kSparseCost * nnz * nnz / n;
  const double dense = densework(n);
  return sparse < dense ? sparse : dense;
}

bool densefaster(const SparseChol& s) { return kSparseCost * s.factorflops() >= densework(s); }

}  // namespace veq
