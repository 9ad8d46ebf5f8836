// Tau settings and repairs: fixed elements (ESTTAU2/3), equality groups (CONTAU2/3), the
// correction of an unacceptable tau matrix, and the extrapolation step of the EM iterations.
#pragma once
#include <vector>

namespace veq3 {

// Copies every element of est that is not missingval into tau (n x n).
void maskedcopy(int n, double* tau, const std::vector<double>& est);
// Replaces the elements of each equality group of con (per packed element: 0 free, +v leader,
// -v member) by the group mean, in both triangles.
void packlower(int n, double* tau, const std::vector<int>& con);
// 1 when tau passes the checks: inverts with a positive determinant (inverse into inv), no
// negative variance, no impossible correlation, positive definite.
int tauchecks(int n, const double* tau, double* inv);
// Repairs an unacceptable tau (kind 1 tau(pi), otherwise tau(beta)) with the action choice:
// 1 zero the free off-diagonals, 2 reset by hand, 3 automatic, 4 quit, anything else asks.
// ref's diagonal seeds the automatic fix-up. Ends the run when tau cannot be repaired.
void fixtau(double* inv, int n, double* tau, const double* ref, int choice, double* sigma2, int kind,
            const std::vector<double>& esttau, const std::vector<int>& contau);
// Aitken-type extrapolation of TauPi and TauBeta from their last three iterates; ratio holds the
// sigma2 ratio on entry and the mean ratio w on return. 1 when the step was taken.
int accelstep(double* ratio, int P, double* taupi, const double* pi1, const double* pi0, int Q, double* taubeta,
              const double* beta1, const double* beta0);

}  // namespace veq3
