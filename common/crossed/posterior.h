// The absorbed units' side of the posterior means of a cross-classified fit: once the effects
// of the joint units are known, an absorbed unit's effects are C^-1 w, with w its right-hand side
// less what its entries take from the joint units' effects. The chi-square row passes form the
// same vector at the units' own least-squares estimates.
#pragma once

namespace veq::crossed {

// w (qa) -= sum over the n entries e of G_e c_(unit[e]), G_e the qa x q block at G + e*qa*q
// (column-major) and c_k the q effects of joint unit k at c + k*q; entry by entry, and within an
// entry column by column, so that every element of w receives its terms in that order.
void lessjoint(int qa, int q, long n, const int* unit, const double* G, const double* c, double* w);

}  // namespace veq::crossed
