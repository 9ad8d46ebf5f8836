/*
 * Holds a symmetric system over units of q unknowns each and factors, solves and inverts it either
 * as a dense n x n array or as a sparse upper triangle. A pattern is built from the groups, handed
 * to analyse(), and choose() then fixes the route and takes the storage. Each iteration runs
 * load(), open() and close() around the changes to a block column, then factor(), after which
 * logdet(), solve() and invert() can be used; inverseblock() needs invert() first. On the dense
 * route one buffer moves between A and L, so load() gives up the previous factor.
 */
#include "common/crossed/jointsystem.h"

#include <algorithm>
#include <new>
#include <utility>

#include "common/linalg/densechol.h"
#include "common/linalg/sparsekit.h"
#include "common/run/interrupt.h"

namespace veq::crossed {

namespace {

size_t sz(long v) { return static_cast<size_t>(v); }

// The groups of every unit: for unit c, the groups holding it, in the order of the groups.
void groupsofunits(long nunits, const UnitGroups& g, std::vector<long>& ptr, std::vector<long>& of) {
  // Counts go one place up so that the running sum turns them into starts. With groups {0,2} and
  // {2} over three units, ptr becomes 0,1,1,3 and of becomes 0,0,1.
  ptr.assign(sz(nunits) + 1, 0);
  for (int c : g.units) ++ptr[sz(c) + 1];
  for (long c = 0; c < nunits; ++c) ptr[sz(c) + 1] += ptr[sz(c)];
  std::vector<long> at(ptr.begin(), ptr.end() - 1);
  of.assign(sz(ptr[sz(nunits)]), 0);
  for (long r = 0; r < g.size(); ++r)
    for (long k = g.ptr[sz(r)]; k < g.ptr[sz(r) + 1]; ++k) of[sz(at[sz(g.units[sz(k)])]++)] = r;
}

}  // namespace

JointSystem::~JointSystem() {
  if (As) cs_spfree(As);
}

namespace {

// Walks the pattern block column by block column: for unit c, each(c, nb) with nb the units at or
// before c that meet it in a group or in extra, in increasing order (c itself last).
template <class Each>
void walkpattern(long nunits, int q, const UnitGroups& groups, const cs* extra, Each each) {
  std::vector<long> ptr, rowsof;
  groupsofunits(nunits, groups, ptr, rowsof);
  // Every group's units in rising order, so that each group's walk stops at the first unit not
  // before c.
  std::vector<int> units(groups.units.begin(), groups.units.end());
  for (long r = 0; r < groups.size(); ++r)
    std::sort(units.begin() + groups.ptr[sz(r)], units.begin() + groups.ptr[sz(r) + 1]);
  // stamp[x] is the last c that listed unit x, so nothing has to be cleared between columns and a
  // unit shared by several groups is listed once.
  std::vector<long> stamp(sz(nunits), -1), nb;
  for (long c = 0; c < nunits; ++c) {
    if ((c & 1023) == 0) checkinterrupt();
    nb.assign(1, c);
    stamp[sz(c)] = c;
    auto meet = [&](long c2) {
      if (c2 < c && stamp[sz(c2)] != c) {
        stamp[sz(c2)] = c;
        nb.push_back(c2);
      }
    };
    for (long k = ptr[sz(c)]; k < ptr[sz(c) + 1]; ++k) {
      const long r = rowsof[sz(k)];
      for (long m = groups.ptr[sz(r)]; m < groups.ptr[sz(r) + 1] && units[sz(m)] < c; ++m) meet(units[sz(m)]);
    }
    // The row indices of extra are unknowns, so dividing by q gives their unit: with q = 2, row 5
    // belongs to unit 2.
    if (extra)
      for (long j = c * q; j < (c + 1) * q; ++j)
        for (int p = extra->p[j]; p < extra->p[j + 1]; ++p) meet(extra->i[p] / q);
    // In increasing order: where the units met are many beside those before c, read off the
    // stamps in order rather than sorted.
    if (nb.size() * 16 >= sz(c)) {
      nb.clear();
      for (long c2 = 0; c2 <= c; ++c2)
        if (stamp[sz(c2)] == c) nb.push_back(c2);
    } else {
      std::sort(nb.begin(), nb.end());
    }
    each(c, nb);
  }
}

}  // namespace

// Returns a pattern without values that the caller owns until analyse() takes it, or null when the
// indices would not fit an int or memory runs out.
cs* JointSystem::pattern(long nunits, int q, const UnitGroups& groups, const cs* extra) {
  const long u = nunits * q;
  if (u > 2147483647L) return nullptr;
  // One walk: the rows gathered as they come, the arrays then taken once at their size.
  std::vector<int> rows, colptr;
  // The walk cannot be stopped from inside the callback, so once the count is too large the
  // remaining columns return at once.
  bool fits = true;
  try {
    colptr.assign(sz(u) + 1, 0);
    walkpattern(nunits, q, groups, extra, [&](long c, const std::vector<long>& nb) {
      if (!fits) return;
      // Each column stops at its own diagonal. With q = 2 and unit 1 meeting unit 0, column 2 gets
      // rows 0,1,2 and column 3 gets rows 0,1,2,3. The rows rise, which the bisections in load()
      // and adddiagonal() rely on.
      for (int b = 0; b < q; ++b) {
        const long j = c * q + b;
        for (long c2 : nb)
          for (int a = 0; a < q && c2 * q + a <= j; ++a) rows.push_back(static_cast<int>(c2 * q + a));
        if (rows.size() > 2147483647UL) {
          fits = false;
          return;
        }
        colptr[sz(j) + 1] = static_cast<int>(rows.size());
      }
    });
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (!fits) return nullptr;
  cs* P = cs_spalloc(static_cast<int>(u), static_cast<int>(u), std::max<int>(1, static_cast<int>(rows.size())), 0, 0);
  if (!P) return nullptr;
  std::copy(colptr.begin(), colptr.end(), P->p);
  std::copy(rows.begin(), rows.end(), P->i);
  return P;
}

double JointSystem::patternsize(long nunits, int q, const UnitGroups& groups, const cs* extra) {
  // Summed as a double so that a pattern too large for int indices can still be sized. A column
  // block with three units and q = 2 adds 2*4 + 3 = 11.
  double count = 0.0;
  walkpattern(nunits, q, groups, extra, [&](long, const std::vector<long>& nb) {
    // The blocks of the units before c in full, c's own block as its upper triangle.
    count += static_cast<double>(nb.size() - 1) * q * q + 0.5 * q * (q + 1);
  });
  return count;
}

double JointSystem::workbound(long nunits, int q, const UnitGroups& groups) {
  // most[c] is the largest number of distinct units in one group holding c. Units of a group all
  // meet each other, so c meets at least that many, itself included; stamp keeps a repeated unit
  // from counting twice.
  std::vector<long> most(sz(nunits), 1), stamp(sz(nunits), -1);
  for (long r = 0; r < groups.size(); ++r) {
    const long b = groups.ptr[sz(r)], e = groups.ptr[sz(r) + 1];
    long distinct = 0;
    for (long m = b; m < e; ++m)
      if (stamp[sz(groups.units[sz(m)])] != r) {
        stamp[sz(groups.units[sz(m)])] = r;
        ++distinct;
      }
    for (long m = b; m < e; ++m) most[sz(groups.units[sz(m)])] = std::max(most[sz(groups.units[sz(m)])], distinct);
  }
  // Half of each unit's blocks are counted, as one triangle is stored. One group of three units
  // with q = 2 gives 3 * 0.5 * 3 * 4 = 18, below the 21 entries its triangle really has.
  double nnz = 0.0;
  for (long d : most) nnz += 0.5 * static_cast<double>(d) * q * q;
  return routeworkbound(static_cast<double>(nunits) * q, nnz);
}

bool JointSystem::densecertain(long nunits, int q, const UnitGroups& groups) {
  const double n = static_cast<double>(nunits) * q;
  // The factor just under 1 keeps rounding in the bound from deciding a case of equality.
  return workbound(nunits, q, groups) >= (1.0 - 1e-12) * 2.0 * n * n * n / 3.0;
}

// Takes ownership of the pattern, even when the analysis fails, and frees the one held before. The
// route stays -1 until choose() is called; a null pattern gives false.
bool JointSystem::analyse(cs* pattern) {
  if (As) cs_spfree(As);
  As = pattern;
  route = -1;
  n = pattern ? pattern->n : 0;
  return pattern && chol.analyse(As);
}

double JointSystem::work() const { return routework(chol); }

bool JointSystem::choose(int given) {
  // 0 forces the sparse route and 1 the dense one; with any other value densefaster() decides from
  // the analysis.
  route = given == 0 || given == 1 ? given : (densefaster(chol) ? 1 : 0);
  try {
    if (route == 1) {
      cs_spfree(As);
      // The dense route needs no pattern; the null keeps the destructor from freeing it again.
      As = nullptr;
      std::vector<int>().swap(pos);
      A.assign(sz(n) * sz(n), 0.0);
    } else {
      // The pattern came without values. They are allocated with cs_malloc because cs_spfree
      // releases them along with the pattern.
      As->x = static_cast<double*>(cs_malloc(As->nzmax, sizeof(double)));
      if (!As->x || !chol.layout(As)) return false;
      pos.clear();
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void JointSystem::swap(JointSystem& o) noexcept {
  std::swap(n, o.n);
  std::swap(route, o.route);
  std::swap(As, o.As);
  chol.swap(o.chol);
  A.swap(o.A);
  L.swap(o.L);
  X.swap(o.X);
  pos.swap(o.pos);
  std::swap(placed, o.placed);
}

bool JointSystem::load(const cs* products, int q, const double* prior) {
  if (route == 1) {
    // The factor's storage of the last iteration holds the new values.
    if (A.empty()) A.swap(L);
    // After a factorisation A has just taken L's buffer at full size, so this allocates nothing
    // from the second iteration on.
    try {
      A.resize(sz(n) * sz(n));
    } catch (const std::bad_alloc&) {
      return false;
    }
    sptodense(products, A.data());
    adddiagonal(q, prior);
    return true;
  }
  // Entry (i, j), i <= j, of the dense array above is products(j, i).
  std::fill(As->x, As->x + As->p[n], 0.0);
  for (long i = 0; i < n; ++i)
    for (int p = products->p[i]; p < products->p[i + 1]; ++p) {
      // Column i of products supplies row i of the stored columns: products(5, 2) lands in column
      // 5, row 2. Its mirror image (j < i) is skipped, and so is an entry whose place is not in
      // the pattern.
      const long j = products->i[p];
      if (j < i) continue;
      const int* b = As->i + As->p[j];
      const int* e = As->i + As->p[j + 1];
      const int* at = std::lower_bound(b, e, static_cast<int>(i));
      if (at != e && *at == i) As->x[at - As->i] = products->x[p];
    }
  adddiagonal(q, prior);
  return true;
}

void JointSystem::adddiagonal(int q, const double* block) {
  const long nunits = q > 0 ? n / q : 0;
  if (route == 1) {
    for (long c = 0; c < nunits; ++c)
      for (int b = 0; b < q; ++b)
        for (int a = 0; a < q; ++a) A[sz(c * q + a) + sz(c * q + b) * sz(n)] += block[a + b * q];
    return;
  }
  for (long c = 0; c < nunits; ++c)
    for (int b = 0; b < q; ++b) {
      const long j = c * q + b;
      const int* rows = As->i + As->p[j];
      const int cnt = As->p[j + 1] - As->p[j];
      // Only the upper triangle of the block is added. The search needs no check for a miss,
      // because walkpattern() lists every unit as meeting itself.
      for (int a = 0; a <= b; ++a) {
        const int* at = std::lower_bound(rows, rows + cnt, static_cast<int>(c * q + a));
        As->x[As->p[j] + (at - rows)] += block[a + b * q];
      }
    }
}

std::vector<double> JointSystem::values() const {
  if (route != 0 || !As) return {};
  return std::vector<double>(As->x, As->x + As->p[n]);
}

// Puts back what values() returned. On the dense route, or when the length does not match the
// pattern, nothing changes.
void JointSystem::setvalues(const std::vector<double>& v) {
  if (route == 0 && As && static_cast<long>(v.size()) == As->p[n]) std::copy(v.begin(), v.end(), As->x);
}

JointSystem::Block JointSystem::open(long c, int q, bool places) {
  Block k;
  k.n = n;
  if (route == 1) {
    k.base = A.data() + sz(c * q) * sz(n);
    return k;
  }
  // close() reads this flag, and pos is shared by all columns, so a column opened with places must
  // be closed before the next is opened.
  placed = places;
  if (places) {
    if (pos.size() < sz(q) * sz(n)) pos.assign(sz(q) * sz(n), -1);
    for (int b = 0; b < q; ++b) {
      const long j = c * q + b;
      // pos maps block column b and a row to the index in As->x; -1 marks a row off the pattern.
      for (int p = As->p[j]; p < As->p[j + 1]; ++p) pos[sz(b) * sz(n) + sz(As->i[p])] = p;
    }
    k.pos = pos.data();
  }
  k.x = As->x;
  // The count, rows and first value describe only the unit's first column, which is the whole
  // block column when q = 1.
  const long j0 = c * q;
  k.cnt = As->p[j0 + 1] - As->p[j0];
  k.rws = As->i + As->p[j0];
  k.fst = As->x + As->p[j0];
  return k;
}

void JointSystem::close(long c, int q) {
  if (route == 1 || !placed) return;
  placed = false;
  // Only the places open() set are reset, so the cost follows the column's entries rather than n.
  for (int b = 0; b < q; ++b) {
    const long j = c * q + b;
    for (int p = As->p[j]; p < As->p[j + 1]; ++p) pos[sz(b) * sz(n) + sz(As->i[p])] = -1;
  }
}

bool JointSystem::factor() {
  if (route == 1) {
    if (!densefactor(n, A.data())) return false;
    // A is left with L's former buffer, so new values need load() before the next factor().
    L.swap(A);
    return true;
  }
  return chol.factor(As);
}

double JointSystem::logdet() const { return route == 1 ? denselogdet(n, L.data()) : chol.logdet(); }

void JointSystem::solve(int r, const double* B, double* Xo) const {
  if (route == 1)
    densesolve(n, L.data(), r, B, Xo);
  else
    chol.solve(r, B, Xo);
}

bool JointSystem::invert() {
  if (route == 1) {
    try {
      X.resize(sz(n) * sz(n));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return densefactorinverse(n, L.data(), X.data());
  }
  return chol.selectedinverse();
}

bool JointSystem::inverseblock(int m, const long* idx, double* out) const {
  if (route == 1) {
    for (int b = 0; b < m; ++b)
      for (int a = 0; a < m; ++a) out[a + b * m] = inverseentry(n, X.data(), idx[a], idx[b]);
    return true;
  }
  return chol.inverseblock(m, idx, out);
}

// The other side is taken only when its work is under half of this one's. The bounds serve as
// lower limits on the work, so that a side that cannot change the outcome is not analysed.
bool choosejointside(JointSystem& js, const std::function<double(bool)>& bound,
                     const std::function<cs*(bool)>& pattern, bool& other) {
  const double bm = bound(false);
  const double bt = bound(true);
  JointSystem alt;
  bool swapped = false;
  // With bounds 100 and 60, this side is analysed first. If its work is 110, 60 is not below 55
  // and the other side's pattern is never built; if it is 200, the other is analysed and wins
  // below 100.
  if (bt >= 0.5 * bm) {
    if (!js.analyse(pattern(false))) return false;
    if (bt < 0.5 * js.work()) {
      if (!alt.analyse(pattern(true))) return false;
      swapped = alt.work() < 0.5 * js.work();
    }
  } else {
    if (!alt.analyse(pattern(true))) return false;
    // With bounds 100 and 30, the other side's work of 40 is below 50 and settles it without
    // analysing this side. At 60, this side is analysed and the real figures decide.
    swapped = alt.work() < 0.5 * bm;
    if (!swapped) {
      if (!js.analyse(pattern(false))) return false;
      swapped = alt.work() < 0.5 * js.work();
    }
  }
  // The pattern of the side not taken is freed with alt. The route is still open, so choose() has
  // to follow.
  if (swapped) js.swap(alt);
  other = swapped;
  return true;
}

}  // namespace veq::crossed
