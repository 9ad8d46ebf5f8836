// Newton steps of a quadrature stage in the Cholesky factors of its covariance matrices
// (T = L L', u = L v with v standard normal). Near a singular T the curvature of the likelihood in
// the elements of T grows without bound, so that their steps shrink to nothing short of a maximum
// on the boundary (a correlation of 1, a variance of 0) and a gradient test scaled by that
// curvature passes far from it; in the factor the boundary is a diagonal element of L at 0, which
// a step reaches. The parameters are the packed factors of the blocks (lower triangle row by row)
// followed by the other parameters.
#pragma once
#include <vector>

#include "common/em/cholstep.h"

namespace veq {

// A covariance matrix is near singular when a diagonal element of its Cholesky factor is below
// kAgqNearSingular times the factor's largest element (for two random effects a correlation
// beyond 0.99995 or a variance ratio below 1e-4), or when it has no factor.
constexpr double kAgqNearSingular = 1.0e-2;
bool agqnearsingular(int n, const std::vector<double>& T);

// The fall of the deviance that a factor step promises below which the maximum is reached.
constexpr double kAgqFactorGain = 2.0 * em::kGainTol;

// Halvings of a factor step that may still raise the likelihood.
constexpr int kAgqFactorHalvings = 10;

// Li = L^-1 of the lower triangular n x n L, by forward substitution column by column.
void lowerinverse(int n, const std::vector<double>& L, std::vector<double>& Li);

// The Newton step st = R^-1 g of the score g and information R of 2 ln L in the factors and the
// fall of the deviance it promises in gain; where R is not positive definite its diagonal is
// raised by doubling multiples of itself and the gain is infinite (the quadratic model has no
// maximum). inv receives the inverse used. false when no step can be computed.
bool agqfactornewton(const std::vector<double>& g, const std::vector<double>& R, std::vector<double>& st,
                     double& gain, std::vector<double>& inv);

// The inverse of the information in (packed T of each block, other parameters) that the inverse
// inv of the information in the factors implies: Jac inv Jac', Jac = d (T, other) / d (L, other)
// with d T_ij / d L_pq = delta_ip L_jq + delta_jp L_iq. lambda holds the packed factors.
void agqfactordispersion(const std::vector<em::CovBlock>& blocks, const std::vector<double>& lambda,
                         const std::vector<double>& inv, std::vector<double>& Rinv);

// With a diagonal matrix kept diagonal, the off-diagonal factor elements of the block starting at
// off hold still: their score is 0 and their row and column of R those of the identity.
void agqfactorfixoffdiagonal(int n, int off, std::vector<double>& g, std::vector<double>& R);

// y = A x of the n x n A (y may be x).
void agqapply(int n, const std::vector<double>& A, const double* x, double* y);
// V = A V B' of the a x b V, A (a x a) and B (b x b).
void agqsandwich(int a, int b, const std::vector<double>& A, const std::vector<double>& B, double* V);
// M = L1 L0^-1 of the lower triangular n x n factors, which carries a point in the coordinates
// of the factor L0 to those of L1 (a unit's posterior moments from one T to the next).
std::vector<double> agqcarrier(int n, const std::vector<double>& L0, const std::vector<double>& L1);

}  // namespace veq
