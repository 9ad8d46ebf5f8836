// Adaptive placement of a quadrature rule on one unit's posterior: the rule's standard nodes z
// are moved to u = centre + L z with L L' = 2 V, V the unit's posterior dispersion.
#pragma once

namespace veq {

// L = lower Cholesky factor of 2 V (n x n, compact, column-major) and lnkappa += sum ln L_ii,
// the log of the Jacobian |L| added to the caller's constant. 0 when 2 V is not positive
// definite (L and lnkappa are then of no use).
int agqscale(int n, const double* V, double* L, double* lnkappa);

// u = centre + L z for the lower triangular L of agqscale (n values each).
void agqplace(int n, const double* centre, const double* L, const double* z, double* u);

}  // namespace veq
