// The working data of a four-level fit shared by the data pass, the starting values, the EM
// iterations and the final statistics: the cross-product sums of every unit (kept in memory),
// the model's design columns and the posterior quantities of the last E-step.
#pragma once
#include <cstdio>
#include <vector>

#include "veq4/estimation/fitobserver.h"

namespace veq4 {

// Cross-product sums of one data pass. Per level-2 unit j (MDM order): A2 = sum z2 z2' (q1 x q1),
// D23 = sum z2 z3' (q1 x q2), D24 = sum z2 z4' (q1 x q3), B2 = sum z2 x' (q1 x p), c2 = sum z2 y;
// per level-3 unit: A3, D34, B3, c3; per level-4 unit: A4, B4, c4; over all records XX, Xy, yy.
// Matrices are column-major, one block after another.
struct UnitSums {
  std::vector<double> A2, D23, D24, B2, c2;
  std::vector<double> A3, D34, B3, c3;
  std::vector<double> A4, B4, c4;
  std::vector<double> XX, Xy;
  double yy = 0.0;
  long empty = 0;  // level-2 units left without records
};
extern UnitSums sums;

// First level-3 unit of each level-4 unit and first level-2 unit of each level-3 unit (N4 + 1
// and N3 + 1 entries), from the nesting counts.
struct Nesting {
  std::vector<long> l3first, l2first;
};
extern Nesting nest;

// The observer of the fit under way (one that reports nothing outside a fit).
FitObserver& fitobserver();

// The header's variable and unit counts of every level into sizes (K1..K4, N1..N4).
void sizesfromcounts();
// Reads the grand means, the higher-level data and the nesting from the MDM file (standing after
// its header), centres the level-2 to level-4 variables, and leaves the file at its first
// level-2 block (offset kept for the data passes).
void setupread();
// One pass over the level-2 blocks into sums; counts sizes.N1.
void datapass();
// Degrees of freedom of the fixed effects into est.df (p values, then p fallback flags).
void fixeddf();

// Starting values of sigma2, TauPi, TauBeta, TauGamma (computed, or read from STARTVALS:).
void startingvalues();
// The starting-values file written from the current estimates.
void writestartvals();
// An unacceptable tau of level 1 (TauPi), 2 (TauBeta) or 3 (TauGamma) repaired by mode; R the
// unscaled sum it was formed from. Ends the run when it cannot be repaired.
void fixtau(int n, double* T, const double* R, int mode, int level);
// 1 when T (n x n) is acceptable as a covariance matrix: invertible with a positive determinant,
// no negative variance, no correlation of 1 or more, positive definite.
int tauacceptable(int n, const double* T);
// The unit check: acceptable, and its condition number over n at most 1e7 (1 for a 1 x 1
// matrix, whose condition number is 1 whatever its element).
int unitcheck(int n, const double* A);

// The least-squares gammas XX^-1 Xy with XX^-1 as the first covariance; code 11 when XX fails.
void leastsquares();

// The working data of the next macro iteration of a non-linear run, from the current gammas and
// the posterior means r2 (N2 x q1), u3 (N3 x q2), v4 (N4 x q3): every record of the work file
// becomes w, y, z and its kept predictor columns, with eta the linear predictor, mu its mean
// and w the variance function at mu, z = eta + (y - mu)/w. The first call (firstcall, after the
// linear step) takes mu from y itself and rebuilds the level-1 layout of the model; firstworking
// marks the call that precedes the first working step.
void pqlworkstep(int firstcall, int firstworking, const double* r2, const double* u3, const double* v4);

}  // namespace veq4
