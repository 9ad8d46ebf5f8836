// The extrapolation of the variance components every ACCEL: iterations and the convergence test
// of the macro iterations of a non-linear model, shared by both ZUK3 engines. Both visit each
// distinct element of Tau, Delta1 and Delta2 once (column j, rows 0..j; the diagonal alone for a
// DIAGONALIZE matrix in the extrapolation).
#pragma once
#include <vector>

#include "common/em/crossstep.h"

namespace zuk3 {

// Extrapolates Tau, Delta1 and Delta2 of the estimation state from their values after the two
// preceding iterations (prev, prev2 for each). ratio: on entry the change ratio of Sigma2 (0 when
// Sigma2 is fixed), on return the mean ratio r of every visited element and Sigma2. Refused (0,
// nothing changed) when an element did not change between the two preceding iterations or r lies
// outside (0.01, 0.975]; else every element becomes p + (x - p) / (1 - r) and 1 is returned.
int accelstep(double* ratio, const double* tauprev, const double* tauprev2, const double* delta1prev,
              const double* delta1prev2, const double* delta2prev, const double* delta2prev2);

// The two preceding iterates of Tau, Delta1 and Delta2 that accelstep extrapolates from.
struct Generations {
  std::vector<double> tau1, tau2, d11, d12, d21, d22;
  // Before the first iteration: both at the current matrices.
  void reset();
  // A plain step: the older copies take the previous ones, the previous ones the current matrices.
  void moveon();
};

// Points c at the estimation state (Tau, Delta1, Delta2 of orders qr, qc, qs, Gammas, GammaCov,
// Sigma2, LogLik) and at accelstep from the generations g, which every plain step moves on.
void bindcrossstep(veq::em::CrossStep& c, Generations& g, int qr, int qc, int qs);

// 1 when every fixed effect and every element of Tau, Delta1, Delta2 lies within the relative
// change STOPMACRO: of its value saved at the end of the previous macro iteration (elements saved
// as exactly 0 are passed over; changes below 1e-8 count as 1e-8).
int checkconverge();

}  // namespace zuk3
