// The passes of a cross-classified fit over its absorbed units, written once for the programs'
// engines: the absorbed units' terms taken out of the joint system block column by block column,
// the absorbed units' products with the inverse of the joint system on its dense route, the
// fixed effects from their GLS system, and the M-step of a variance-component matrix.
//
// An absorbed unit g (a row, or whatever the engine absorbs unit by unit) meets joint units
// through its entries: each entry joins one joint unit (q unknowns) with a qa x q block. Every
// result below is a sum whose terms arrive in the order of the absorbed units, then of their
// entries, whatever the engine, so that units could be handed to workers and their results
// reduced in unit order with the same digits.
#pragma once
#include <vector>

#include "common/crossed/jointsystem.h"

namespace veq::crossed {

// The entries of the absorbed units: those of unit g are ptr[g] .. ptr[g+1]), entry e meets joint
// unit unit[e] through the block G + e*qa*q (qa x q, column-major). order, when given, is per
// entry the entry of the same absorbed unit (counted from its first) that is visited in its
// place.
struct Couplings {
  long nabs = 0;
  int qa = 0, q = 0;
  const long* ptr = nullptr;
  const int* unit = nullptr;
  const double* G = nullptr;
  const int* order = nullptr;
};

// Per joint unit, the entries that meet it (ptr[c] .. ptr[c+1]) in the order of their absorbed
// units and entries, and the absorbed unit of every entry. Per absorbed unit also its entries in
// the order they are visited (vent, from c.order) with their joint units (vunit), contiguous, and
// whether those units rise within every absorbed unit (then the entries of one triangle are a
// range found by bisection).
// Per entry t of a joint unit (entry[t], ptr order) also the places of its absorbed unit's entries
// in the visiting order: first[t] .. last[t]; where they rise, from[t] the first whose unit is not
// below the joint unit and to[t] one past the last not above it (the ranges of the two triangles),
// so that no pass looks them up entry by entry.
struct UnitEntries {
  std::vector<long> ptr, entry, owner, vent, first, last, from, to;
  std::vector<int> vunit;
  bool rising = false;
  bool inorder = false;  // every absorbed unit's entries are visited in their own order
  void build(long nunits, const Couplings& c);
};

// The joint system less the absorbed units' terms: block (unit[a], unit[b]) -= G_a' P_b over
// every pair of entries (a, b) of one absorbed unit, P_b = C_g^-1 G_b given per entry (qa x q),
// one block column open at a time. Only the blocks of the triangle the route factors are formed
// (dense: unit[a] >= unit[b]; sparse: unit[a] <= unit[b]); the other triangle is left as loaded.
void absorbjoint(JointSystem& js, const Couplings& c, const UnitEntries& at, const double* P);

// Dense route of the joint system (u unknowns, X = L^-1 lower triangular, column-major): for
// every absorbed unit g, M_g (qa x qa, added to) = Y'Y with Y = X F_g, F_g (u x qa) holding the
// blocks B_e' (B per entry qa x q, laid out as c.G) at the unknowns of its entries. Y is formed a
// band of rows of X at a time, so that the band stays in cache while every absorbed unit reads it.
// The entries are visited in c.order where given (sorted by their units where they do not rise).
void bandgrams(long u, const double* X, const Couplings& c, const double* B, double* M);

// The fixed effects from their GLS system H gamma = h (p x p): false when H^-1 is not an
// acceptable covariance matrix (a negative variance, a correlation of magnitude 1 or more, not
// positive definite); else gammacov = H^-1 and gammas = H^-1 h.
bool glsgammas(int p, const double* H, const double* h, std::vector<double>& gammas, std::vector<double>& gammacov);

// The M-step of one q x q variance-component matrix over n units: (S + s2 V) / n, S the sum of
// the effects' outer products and V of their posterior covariances (in units of sigma2); the
// off-diagonal elements zero when the matrix is diagonal.
void mstepcov(int q, const double* S, const double* V, double s2, long n, bool diagonal, double* out);

// m^-1 of the symmetric n x n m with ln det m; false when det m <= 0 (n = 0: true, ln det 0).
bool syminv(int n, const double* m, double* inv, double* logdet);

}  // namespace veq::crossed
