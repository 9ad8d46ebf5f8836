// The joint system of a cross-classified fit: the effects of one crossed factor (units of q
// unknowns each) solved together once the effects of the other factor are absorbed unit by unit.
// Its pattern is fixed for a run: every unit's diagonal block, every pair of units met by one
// absorbed unit, and the pairs the unabsorbed products join. The system is factored on the
// faster route for that pattern: CHOLMOD's sparse Cholesky (the values held on the pattern only,
// the inverse taken on the factor's pattern) or LAPACK's dense one (the values in an n x n array,
// the inverse through L^-1), chosen from the predicted work.
//
// The values are given as the engines compute them: load() sets the products and the prior of
// every diagonal block, then the absorbed units' terms are subtracted block column by block
// column through open(). Each entry the factorisation reads receives its terms in the order the
// caller gives them, so that a route gives the same digits whatever else changes. A block column
// receives terms only while it is open, and only at its own entries: block columns could be filled
// side by side (one scatter array of positions per worker) and give every entry the same sum.
#pragma once
#include <suitesparse/cs.h>

#include <functional>
#include <vector>

#include "common/linalg/sparsechol.h"

namespace veq::crossed {

// The units of the joint side that each absorbed unit meets: those of absorbed unit g are
// units[ptr[g] .. ptr[g+1]) (repeats allowed, in any order).
struct UnitGroups {
  std::vector<long> ptr{0};
  std::vector<int> units;
  long size() const { return static_cast<long>(ptr.size()) - 1; }
  void add(const int* u, long n) {
    units.insert(units.end(), u, u + n);
    ptr.push_back(static_cast<long>(units.size()));
  }
};

class JointSystem {
 public:
  JointSystem() = default;
  ~JointSystem();
  JointSystem(const JointSystem&) = delete;
  JointSystem& operator=(const JointSystem&) = delete;

  // The pattern (upper triangle, rows sorted in every column) of a system of nunits units of q
  // unknowns: the diagonal blocks, the pairs of units of one group, the pairs of units joined by
  // an entry of extra (nunits*q square, may be null). Null when memory runs out.
  static cs* pattern(long nunits, int q, const UnitGroups& groups, const cs* extra);
  // The number of entries of that pattern, without building it.
  static double patternsize(long nunits, int q, const UnitGroups& groups, const cs* extra);
  // Lower bound of the work of the system of these groups, from the groups alone (a unit meets
  // at least every unit of each group that holds it), for the choice of the side.
  static double workbound(long nunits, int q, const UnitGroups& groups);
  // Whether that bound already makes the dense route the faster one (no pattern need be built).
  static bool densecertain(long nunits, int q, const UnitGroups& groups);

  // Takes the pattern (owned from here) and analyses it; false when memory runs out.
  bool analyse(cs* pattern);
  // The predicted work of the faster route for the analysed pattern.
  double work() const;
  // Fixes the route from the analysis (or the one given: 1 dense, 0 sparse) and makes room for
  // the values; false when memory runs out.
  bool choose(int given = -1);
  bool dense() const { return route == 1; }
  long size() const { return n; }
  void swap(JointSystem& other) noexcept;

  // A = products (symmetric, n x n, duplicates summed) plus prior (q x q) on every diagonal
  // block. The dense route stores products as sptodense does; the sparse route holds the upper
  // triangle of that array. False when memory runs out.
  bool load(const cs* products, int q, const double* prior);

  // Block column c (columns c*q .. c*q+q-1) open for subtraction: sub(i, b, v) takes v from
  // entry (row i, column c*q+b). The sparse route keeps only the entries on its pattern (the
  // upper triangle); the dense route keeps every entry, of which the factorisation reads the
  // lower triangle only.
  class Block {
   public:
    void sub(long i, int b, double v) {
      if (base) {
        base[i + static_cast<long>(b) * n] -= v;
        return;
      }
      const int p = pos[static_cast<size_t>(b) * static_cast<size_t>(n) + static_cast<size_t>(i)];
      if (p >= 0) x[p] -= v;
    }
    // For a loop over the entries of the block's first column: on the dense route that column
    // (entry i at dense()[i]), else the places of its entries among values() (negative: off the
    // pattern).
    double* dense() const { return base; }
    const int* places() const { return pos; }
    double* values() const { return x; }
    // On the sparse route, the entries of the block's first column on the pattern: count() of
    // them, at rows() (rising), held at first() (with places, values()[places()[rows()[k]]]).
    int count() const { return cnt; }
    const int* rows() const { return rws; }
    double* first() const { return fst; }

   private:
    friend class JointSystem;
    double* base = nullptr;
    const int* pos = nullptr;
    double* x = nullptr;
    long n = 0;
    int cnt = 0;
    const int* rws = nullptr;
    double* fst = nullptr;
  };
  // Without places, the sparse route's block gives no places(), and sub() must not be called on
  // it: only its first column's entries (count(), rows(), first()).
  Block open(long c, int q, bool places = true);
  void close(long c, int q);
  // Adds block (q x q) to every diagonal block of the values.
  void adddiagonal(int q, const double* block);
  // The sparse route's values on the pattern (the upper triangle, column by column), which a
  // caller may keep and give back to factor a changed system of the same pattern.
  std::vector<double> values() const;
  void setvalues(const std::vector<double>& v);

  // Factors the values; false when the system is not positive definite.
  bool factor();
  double logdet() const;
  // Solves A x = b for r right-hand sides laid out as cholsol's (element k of right-hand side t
  // at k*r + t); X may be B.
  void solve(int r, const double* B, double* X) const;
  // The inverse on the pattern (sparse route) or X = L^-1 (dense route); false when it cannot be
  // taken (memory, a zero pivot).
  bool invert();
  // The m x m block of A^-1 at the unknowns idx (column-major, both triangles), after invert();
  // false when a pair lies off the factor's pattern.
  bool inverseblock(int m, const long* idx, double* out) const;
  // Sparse route: where entry (i, j) of A^-1 is held in inverse() (-1 off the factor's
  // pattern), fixed by the analysis; inverse() valid after invert().
  long inverseindex(long i, long j) const { return chol.inverseindex(i, j); }
  bool inverseindices(int m, const long* idx, int* out) const { return chol.inverseindices(m, idx, out); }
  const double* inverse() const { return chol.inverse(); }
  // Dense route after invert(): X = L^-1 (lower triangle, column-major n x n).
  const double* linverse() const { return X.data(); }

 private:
  long n = 0;
  int route = -1;  // 1 dense, 0 sparse, -1 not chosen
  cs* As = nullptr;  // the pattern, with its values on the sparse route
  bool placed = false;  // the open block's places are set in pos
  SparseChol chol;
  std::vector<double> A, L, X;  // dense route: values, factor, L^-1
  std::vector<int> pos;         // sparse route: per open block column, position of each row
};

// Which crossed factor is to be the joint side: the other one (true) only where its system is
// predicted to be clearly cheaper to factor and invert (the first when the two are about even).
// bound(side) is a side's bound on the work from the data alone, pattern(side) its pattern; a
// side's pattern is analysed only where the bounds leave the choice open. js ends analysed for the
// side chosen; false when memory runs out.
bool choosejointside(JointSystem& js, const std::function<double(bool)>& bound,
                     const std::function<cs*(bool)>& pattern, bool& other);

}  // namespace veq::crossed
