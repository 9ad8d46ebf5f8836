// The sparse route for a symmetric positive-definite system of fixed pattern (the column system
// of a cross-classified fit): CHOLMOD's supernodal Cholesky with a fill-reducing ordering, the
// pattern analysed once and the values factored again whenever they change; the entries of the
// inverse that lie on the factor's pattern by selected inversion (Takahashi's recurrences taken
// supernode by supernode on the factor itself), never the whole inverse. Every entry of the inverse whose
// position is non-zero in the system lies on that pattern.
//
// A system is passed as CSparse's compressed columns; only its upper triangle is read (a
// symmetric matrix stored with both triangles may be passed as it is).
#pragma once
#include <suitesparse/cs.h>

#include <memory>

namespace veq {

class SparseChol {
 public:
  SparseChol();
  ~SparseChol();
  SparseChol(const SparseChol&) = delete;
  SparseChol& operator=(const SparseChol&) = delete;

  // Orders and analyses the pattern of the square A (its values, if any, are not read). False
  // when A is not square or memory runs out. Every later factor() takes a matrix of this pattern.
  bool analyse(const cs* A);
  long size() const;
  // What the analysis predicts: the factor's non-zeros and the floating-point operations of the
  // factorisation.
  double factornonzeros() const;
  double factorflops() const;
  // The predicted floating-point operations of selectedinverse().
  double inverseflops() const;
  // Lays out the analysed pattern A as the factorisations read it: once per analysis, before
  // the first factor(), by a caller that takes the sparse route (an analysis that only prices a
  // route needs none). False when memory runs out or A is not the analysed pattern.
  bool layout(const cs* A);
  // The numeric factor of A (the analysed pattern, laid out). False when A is not positive
  // definite.
  bool factor(const cs* A);
  // ln det A from the factor.
  double logdet() const;
  // Solves A x = b for r right-hand sides laid out as cholsol's (element k of right-hand side t
  // at k*r + t); X may be B.
  void solve(int r, const double* B, double* X) const;
  // The entries of A^-1 on the pattern of the factor; false when memory runs out.
  bool selectedinverse();
  // The m x m block of A^-1 at the distinct unknowns idx (column-major, both triangles) from
  // selectedinverse(); false when a pair of them lies off the factor's pattern.
  bool inverseblock(int m, const long* idx, double* out) const;
  // Where entry (i, j) of A^-1 is held in inverse() (the same place for (j, i)), -1 when it lies
  // off the factor's pattern; fixed by the analysis.
  long inverseindex(long i, long j) const;
  // inverseindex() of every pair of the m distinct unknowns idx: out[a + b*m] for (idx[a],
  // idx[b]), both triangles, found by one walk down the rows of each supernode they meet; false
  // when a pair lies off the factor's pattern or a place exceeds the range of int.
  bool inverseindices(int m, const long* idx, int* out) const;
  // The inverse's entries in the factor's layout; within a supernode's diagonal block only the
  // lower triangle holds them (the places inverseindex gives), the upper one is scratch.
  const double* inverse() const;
  void swap(SparseChol& other) noexcept { d.swap(other.d); }

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

// The work of factoring and inverting the analysed system as the two sides of a crossed fit are
// weighed against each other, in dense operations: the sparse factorisation's operations (each
// counted as several dense ones), at most the dense route's factorisation and triangular inverse
// (twice n^3/3).
double routework(const SparseChol& s);
// A lower bound of routework() for an n x n system with at least nnz entries in its upper
// triangle, whatever the ordering: the factor holds at least those entries, and its operations
// are at least the square of its entries over n. Needs no pattern.
double routeworkbound(double n, double nnz);
// Whether LAPACK's dense factorisation and triangular inverse of the analysed system are
// predicted faster than the supernodal factorisation and selected inverse (their operations as
// the analysis counts them, each weighed as a little dearer than a dense one).
bool densefaster(const SparseChol& s);

}  // namespace veq
