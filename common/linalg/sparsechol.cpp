#include "common/linalg/sparsechol.h"

#include <suitesparse/cholmod.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "common/base/cancel.h"
#include "common/linalg/lapackcalls.h"

namespace veq {

namespace {

// CHOLMOD may be built with OpenMP, its loops asking for several threads whatever the program's
// default; their workers then spin between the loops and double the factor's CPU time. No level
// of parallel regions is made active, so that every one of them runs on the calling thread.
void onethread() {
  static const bool done = [] {
    using Set = void (*)(int);
    if (auto set = reinterpret_cast<Set>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
    return true;
  }();
  (void)done;
}

// The first place from p on among the sorted rows[.. rt) whose row is not below a, by a galloping
// search: a few steps where it is near, a bisection where it is far.
int gallop(const int* rows, int p, int rt, int a) {
  int step = 1;
  while (p + step < rt && rows[p + step] < a) {
    p += step;
    step *= 2;
  }
  return static_cast<int>(std::lower_bound(rows + p, rows + std::min(rt, p + step + 1), a) - rows);
}

}  // namespace

struct SparseChol::Impl {
  cholmod_common c;
  cholmod_factor* L = nullptr;  // supernodal, refactored in place
  std::vector<double> Z;        // A^-1 on the pattern of L, in L's layout (factor's order)
  bool inverted = false;        // Z is that of the current factor
  std::vector<double> Y, ZBB;   // work of the selected inverse, kept from one to the next
  std::vector<int> rel;
  std::vector<int> pinv;        // unknown -> its position in the factor's order
  std::vector<int> colsuper;    // position in the factor's order -> its supernode
  // The lower triangle of the system in the factor's order, as the numeric factorisation reads
  // it (rows sorted in every column), and where each entry of the caller's upper triangle goes in
  // it. Built once per analysis by layout() (an analysis that only prices a route needs none),
  // so that a factorisation only scatters the values; CHOLMOD's own entry forms the same matrix
  // by a permuted transpose every time.
  std::vector<int> sp, si, tos;
  std::vector<double> sx;
  long analysednz = -1;  // the entries of the analysed pattern, -1 when there is none
  long n = 0;
  double lnz = 0.0, fl = 0.0, sifl = 0.0;

  Impl() {
    onethread();
    cholmod_start(&c);
    c.print = 0;
    c.error_handler = nullptr;
    c.supernodal = CHOLMOD_SUPERNODAL;
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_AMD;
  }
  ~Impl() {
    if (L) cholmod_free_factor(&L, &c);
    cholmod_finish(&c);
  }
  bool permuted(const cs* A);
};

// Entry (i, j), i <= j, of the upper triangle of A is (a, b) = (pinv[i], pinv[j]) in the
// factor's order, held at row max(a, b) of column min(a, b): sorted by a counting pass on the
// rows and then a stable one on the columns.
bool SparseChol::Impl::permuted(const cs* A) {
  const long nz = A->p[A->n];
  auto at = [](long k) { return static_cast<size_t>(k); };
  try {
    // Entries below the diagonal (a matrix stored with both triangles) are not read: -1.
    std::vector<int> rowof(at(nz), -1), colof(at(nz), -1), order, cnt(at(n) + 1, 0);
    long upper = 0;
    for (long j = 0; j < n; ++j)
      for (int p = A->p[j]; p < A->p[j + 1]; ++p) {
        if (A->i[p] > j) continue;
        const int a = pinv[at(A->i[p])], b = pinv[at(j)];
        rowof[at(p)] = std::max(a, b);
        colof[at(p)] = std::min(a, b);
        ++upper;
      }
    order.resize(at(upper));
    for (long p = 0; p < nz; ++p)
      if (rowof[at(p)] >= 0) ++cnt[at(rowof[at(p)]) + 1];
    for (long k = 0; k < n; ++k) cnt[at(k) + 1] += cnt[at(k)];
    for (long p = 0; p < nz; ++p)
      if (rowof[at(p)] >= 0) order[at(cnt[at(rowof[at(p)])]++)] = static_cast<int>(p);
    sp.assign(at(n) + 1, 0);
    for (long p = 0; p < nz; ++p)
      if (colof[at(p)] >= 0) ++sp[at(colof[at(p)]) + 1];
    for (long k = 0; k < n; ++k) sp[at(k) + 1] += sp[at(k)];
    std::vector<int> next(sp.begin(), sp.end() - 1);
    si.assign(at(upper), 0);
    tos.assign(at(nz), -1);
    for (int p : order) {
      const int to = next[at(colof[at(p)])]++;
      si[at(to)] = rowof[at(p)];
      tos[at(p)] = to;
    }
    sx.assign(at(upper), 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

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
  if (d->L) cholmod_free_factor(&d->L, &d->c);
  d->inverted = false;
  d->analysednz = -1;
  // The last layout goes with its analysis: a system analysed only to price a route holds none.
  std::vector<int>().swap(d->tos);
  std::vector<int>().swap(d->sp);
  std::vector<int>().swap(d->si);
  std::vector<double>().swap(d->sx);
  cholmod_sparse M = upperview(A);
  d->L = cholmod_analyze(&M, &d->c);
  if (!d->L) return false;
  d->n = A->n;
  d->lnz = d->c.lnz;
  d->fl = d->c.fl;
  const int* perm = static_cast<const int*>(d->L->Perm);
  d->pinv.assign(static_cast<size_t>(d->n), 0);
  for (long k = 0; k < d->n; ++k) d->pinv[static_cast<size_t>(perm[k])] = static_cast<int>(k);
  if (!d->L->is_super) return false;
  d->analysednz = A->p[A->n];
  const int* super = static_cast<const int*>(d->L->super);
  d->colsuper.assign(static_cast<size_t>(d->n), 0);
  for (size_t k = 0; k < d->L->nsuper; ++k)
    for (int j = super[k]; j < super[k + 1]; ++j) d->colsuper[static_cast<size_t>(j)] = static_cast<int>(k);
  // The selected inverse's operations, supernode by supernode: the inverse of the diagonal
  // block and its Gram product, Y, Z_BD and the update of Z_DD.
  const int* pi = static_cast<const int*>(d->L->pi);
  d->sifl = 0.0;
  for (size_t k = 0; k < d->L->nsuper; ++k) {
    const double c = super[k + 1] - super[k], m = pi[k + 1] - pi[k] - c;
    d->sifl += 2.0 * c * c * c / 3.0 + 3.0 * m * c * c + 2.0 * m * m * c;
  }
  return true;
}

bool SparseChol::layout(const cs* A) {
  if (!d->L || !A || A->n != d->n || A->p[A->n] != d->analysednz) return false;
  return d->permuted(A);
}

long SparseChol::size() const { return d->n; }
double SparseChol::factornonzeros() const { return d->lnz; }
double SparseChol::factorflops() const { return d->fl; }
double SparseChol::inverseflops() const { return d->sifl; }

bool SparseChol::factor(const cs* A) {
  if (!d->L || !A || A->n != d->n || !A->x) return false;
  d->inverted = false;
  Impl& m = *d;
  const long nz = A->p[A->n];
  if (static_cast<long>(m.tos.size()) != nz) return false;
  for (long p = 0; p < nz; ++p) {
    const int to = m.tos[static_cast<size_t>(p)];
    if (to >= 0) m.sx[static_cast<size_t>(to)] = A->x[p];
  }
  cholmod_sparse S{};
  S.nrow = S.ncol = static_cast<size_t>(m.n);
  S.nzmax = m.sx.size();
  S.p = m.sp.data();
  S.i = m.si.data();
  S.x = m.sx.data();
  S.stype = -1;
  S.itype = CHOLMOD_INT;
  S.xtype = CHOLMOD_REAL;
  S.dtype = CHOLMOD_DOUBLE;
  S.sorted = 1;
  S.packed = 1;
  // The supernodal factorisation of a symmetric matrix reads its lower triangle only (the
  // transpose it is also given serves unsymmetric ones).
  double beta[2] = {0.0, 0.0};
  if (m.L->xtype == CHOLMOD_PATTERN && !cholmod_change_factor(CHOLMOD_REAL, 1, 1, 1, 1, m.L, &m.c)) return false;
  if (!cholmod_super_numeric(&S, &S, beta, m.L, &m.c)) return false;
  return m.c.status == CHOLMOD_OK && m.L->minor >= m.L->n;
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

// The selected inverse, supernode by supernode from the last (Takahashi's recurrences in blocks).
// A supernode holds the columns D of L with their rows below, B: L_D (lower triangular) over L_B.
// With Y = L_B L_D^-1,
//   Z_BD = -Z_BB Y,   Z_DD = (L_D L_D')^-1 - Y' Z_BD,
// where Z_BB, the inverse at the rows below, lies within the supernodes already done: the rows
// below a column of L are a subset of the rows of every later column among them. Z is held in
// L's own layout, the lower triangle of each supernode's diagonal block read.
bool SparseChol::selectedinverse() {
  const cholmod_factor* L = d->L;
  if (!L || !L->x || !L->is_super) return false;
  const int* super = static_cast<const int*>(L->super);
  const int* pi = static_cast<const int*>(L->pi);
  const int* px = static_cast<const int*>(L->px);
  const int* ls = static_cast<const int*>(L->s);
  const double* lx = static_cast<const double*>(L->x);
  std::vector<double>& Z = d->Z;
  std::vector<double> &Y = d->Y, &ZBB = d->ZBB;
  std::vector<int>& rel = d->rel;
  try {
    // Kept from one factor to the next (every place read is written below), the work at the
    // largest supernode's sizes.
    Z.resize(L->xsize);
    size_t mm = 0, mmc = 0;
    for (size_t k = 0; k < L->nsuper; ++k) {
      const size_t c = static_cast<size_t>(super[k + 1] - super[k]), m = static_cast<size_t>(pi[k + 1] - pi[k]) - c;
      mm = std::max(mm, m);
      mmc = std::max(mmc, m * c);
    }
    // Sized once: only the places a supernode writes are read (Z_BB's lower triangle, all of Y),
    // so nothing is cleared.
    Y.resize(std::max(Y.size(), mmc));
    ZBB.resize(std::max(ZBB.size(), mm * mm));
    rel.resize(std::max(rel.size(), mm));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::vector<int>& colsuper = d->colsuper;
  const double one = 1.0, minusone = -1.0, zero = 0.0;
  for (long k = static_cast<long>(L->nsuper) - 1; k >= 0; --k) {
    if ((k & 255) == 0) pollcancel();
    const int k1 = super[k], c = super[k + 1] - k1, r = pi[k + 1] - pi[k], m = r - c;
    const double* Lk = lx + px[k];
    double* Zk = Z.data() + px[k];
    const int* rows = ls + pi[k];
    // (L_D L_D')^-1 = L_D^-T L_D^-1 in place of Z_DD, its lower triangle (the upper one is never
    // read: the dense product below may leave anything there).
    for (int j = 0; j < c; ++j) {
      const long at = j + static_cast<long>(j) * r;
      std::copy(Lk + at, Lk + at + (c - j), Zk + at);
    }
    int info = 0;
    dtrtri_("L", "N", &c, Zk, &r, &info);
    if (info != 0) return false;
    dlauum_("L", &c, Zk, &r, &info);
    if (info != 0) return false;
    if (m == 0) continue;
    for (int j = 0; j < c; ++j)
      for (int i = 0; i < m; ++i) Y[static_cast<size_t>(i + j * m)] = Lk[c + i + static_cast<long>(j) * r];
    dtrsm_("R", "L", "N", "N", &m, &c, &one, Lk, &r, Y.data(), &m);
    // Z_BB (lower triangle) from the supernodes of the rows below: a run of those rows within
    // one supernode t reads its columns, the rows found by one walk down t's rows.
    for (int a0 = 0; a0 < m;) {
      const int t = colsuper[static_cast<size_t>(rows[c + a0])];
      const int t1 = super[t + 1], rt = pi[t + 1] - pi[t];
      const int* trows = ls + pi[t];
      int a1 = a0;
      while (a1 < m && rows[c + a1] < t1) ++a1;
      for (int b = a0, p = 0; b < m; ++b) {
        p = gallop(trows, p, rt, rows[c + b]);
        if (p == rt || trows[p] != rows[c + b]) return false;
        rel[static_cast<size_t>(b)] = p;
      }
      // The places rise strictly: where the last is as far from the first as the rows are, t
      // holds the rows below in one run, and each column is copied whole.
      const bool run = rel[static_cast<size_t>(m - 1)] - rel[static_cast<size_t>(a0)] == m - 1 - a0;
      const double* Zt = Z.data() + px[t];
      for (int a = a0; a < a1; ++a) {
        const double* col = Zt + static_cast<long>(rows[c + a] - super[t]) * rt;
        double* out = ZBB.data() + static_cast<size_t>(a) * static_cast<size_t>(m);
        if (run)
          std::copy(col + rel[static_cast<size_t>(a)], col + rel[static_cast<size_t>(a)] + (m - a), out + a);
        else
          for (int b = a; b < m; ++b) out[b] = col[rel[static_cast<size_t>(b)]];
      }
      a0 = a1;
    }
    // Z_BD = -Z_BB Y, in place below the diagonal block; Z_DD -= Y' Z_BD.
    dsymm_("L", "L", &m, &c, &minusone, ZBB.data(), &m, Y.data(), &m, &zero, Zk + c, &r);
    dgemm_("T", "N", &c, &c, &m, &minusone, Y.data(), &m, Zk + c, &r, &one, Zk, &r);
  }
  d->inverted = true;
  return true;
}

long SparseChol::inverseindex(long i, long j) const {
  const cholmod_factor* L = d->L;
  long a = d->pinv[static_cast<size_t>(i)], b = d->pinv[static_cast<size_t>(j)];
  if (a < b) std::swap(a, b);
  // Entry (a, b), a >= b, in the factor's order: column b of its supernode.
  const int* super = static_cast<const int*>(L->super);
  const int* pi = static_cast<const int*>(L->pi);
  const int* px = static_cast<const int*>(L->px);
  const int t = d->colsuper[static_cast<size_t>(b)];
  const int rt = pi[t + 1] - pi[t], ct = super[t + 1] - super[t];
  long row;
  if (a < super[t + 1]) {
    row = a - super[t];
  } else {
    const int* rows = static_cast<const int*>(L->s) + pi[t];
    const int* at = std::lower_bound(rows + ct, rows + rt, static_cast<int>(a));
    if (at == rows + rt || *at != a) return -1;
    row = at - rows;
  }
  return px[t] + row + (b - super[t]) * static_cast<long>(rt);
}

bool SparseChol::inverseindices(int m, const long* idx, int* out) const {
  const cholmod_factor* L = d->L;
  if (!L || !L->is_super || m <= 0) return m == 0;
  const int* super = static_cast<const int*>(L->super);
  const int* pi = static_cast<const int*>(L->pi);
  const int* px = static_cast<const int*>(L->px);
  const int* ls = static_cast<const int*>(L->s);
  // The unknowns by their places in the factor's order.
  std::vector<std::pair<int, int>> at(static_cast<size_t>(m));
  for (int a = 0; a < m; ++a) at[static_cast<size_t>(a)] = {d->pinv[static_cast<size_t>(idx[a])], a};
  std::sort(at.begin(), at.end());
  // The row of each later unknown within the supernode of the current column: the same for every
  // column of that supernode, so found once per supernode met.
  std::vector<int> rowin(static_cast<size_t>(m));
  int cur = -1;
  for (int jb = 0; jb < m; ++jb) {
    // Column b of the factor's order, the rows a >= b of the later unknowns in rising order.
    const int b = at[static_cast<size_t>(jb)].first, jb0 = at[static_cast<size_t>(jb)].second;
    const int t = d->colsuper[static_cast<size_t>(b)];
    const int rt = pi[t + 1] - pi[t];
    if (t != cur) {
      cur = t;
      const int ct = super[t + 1] - super[t];
      const int* rows = ls + pi[t];
      int p = ct;
      for (int ia = jb; ia < m; ++ia) {
        const int a = at[static_cast<size_t>(ia)].first;
        if (a < super[t + 1]) {
          rowin[static_cast<size_t>(ia)] = a - super[t];
        } else {
          p = gallop(rows, p, rt, a);
          if (p == rt || rows[p] != a) return false;
          rowin[static_cast<size_t>(ia)] = p;
        }
      }
    }
    const long col = px[t] + static_cast<long>(b - super[t]) * rt;
    for (int ia = jb; ia < m; ++ia) {
      const int ia0 = at[static_cast<size_t>(ia)].second;
      const long place = col + rowin[static_cast<size_t>(ia)];
      if (place > 2147483647L) return false;
      out[ia0 + static_cast<long>(jb0) * m] = out[jb0 + static_cast<long>(ia0) * m] = static_cast<int>(place);
    }
  }
  return true;
}

const double* SparseChol::inverse() const { return d->Z.data(); }

bool SparseChol::inverseblock(int m, const long* idx, double* out) const {
  if (!d->inverted) return false;
  for (int t = 0; t < m; ++t)
    for (int s = t; s < m; ++s) {
      const long p = inverseindex(idx[s], idx[t]);
      if (p < 0) return false;
      out[s + static_cast<long>(t) * m] = out[t + static_cast<long>(s) * m] = d->Z[static_cast<size_t>(p)];
    }
  return true;
}

namespace {

// The weighing of the two sides of a crossed fit against each other, in dense operations per
// predicted sparse factor operation.
constexpr double kSparseCost = 32.0;
// The route of a system: dense operations per operation of the supernodal factor and selected
// inverse (blocked like the dense ones, but on smaller blocks, with gathers between them).
constexpr double kSupernodalCost = 2.0;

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

bool densefaster(const SparseChol& s) {
  return kSupernodalCost * (s.factorflops() + s.inverseflops()) >= densework(s);
}

}  // namespace veq
