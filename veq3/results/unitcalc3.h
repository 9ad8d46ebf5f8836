// The per-unit quantities that the residual files and the graph-equation file of VEQ3 report:
// least-squares estimates, fitted and empirical-Bayes coefficients and posterior variances of a
// level-3 unit and of its level-2 units, from what the estimation keeps per unit. Matrices are
// column-major; every routine is a plain function of its inputs.
#pragma once
#include <string>
#include <vector>

namespace veq3 {

// What the estimation keeps of one level-2 unit (q1 = order of tau(pi), q2 of tau(beta), n fixed
// effects, L level-1 coefficients, X level-2 coefficients).
struct Level2UnitData {
  int count = 0;                 // level-1 records used
  double numid = 0.0;            // numeric ID
  std::string charid;            // character ID (12 characters)
  std::vector<double> rhat;      // q1 posterior means
  std::vector<double> M;         // q1 x q1 inverse of the level-1 cross products; M[0] missingval: none
  std::vector<double> c;         // q1
  std::vector<double> F;         // n x q1
  std::vector<double> G;         // q2 x q1
  std::vector<double> P;         // q1 x q1 posterior covariance divided by sigma2
  std::vector<double> D;         // L x X level-2 design (designrow)
  std::vector<double> l2values;  // the unit's level-2 values
  // Its level-1 records for the level-1 residual file (count of them): the analysis's level-1
  // values (count x n1), in category runs the C - 1 indicators and C - 1 fitted probabilities of
  // each record, and the chosen level-1 values when they come from elsewhere (count x chosen).
  std::vector<double> l1records, l1cat, l1chosen;
};

// What the estimation keeps of one level-3 unit.
struct Level3UnitData {
  double numid = 0.0;
  std::string charid;
  std::vector<double> uhat;      // q2 posterior means
  std::vector<double> ols;       // q2 stored OLS residuals; ols[0] missingval: none
  std::vector<double> V;         // q2 x q2 posterior covariance divided by sigma2
  std::vector<double> A, B, c;   // q2 x q2, q2 x n, q2: sums of the least-squares start
  std::vector<double> W;         // X x n level-3 design (designrow3)
  std::vector<double> l3values;  // the unit's level-3 values
  std::vector<Level2UnitData> units;
};

// W_k gamma: the fixed part of every level-2 coefficient of unit k (X values).
std::vector<double> fitted3(const Level3UnitData& k, const std::vector<double>& gamma);
// fv plus the EB values at the positions whose fixed flag is 0 (in the order of the effects).
std::vector<double> withrandom(const std::vector<double>& fv, const std::vector<double>& eb,
                               const std::vector<int>& fixedflags);
// A^-1 (c - B gamma); all -99 when A has a negative diagonal element, a correlation of magnitude
// 1 or more, is not positive definite or cannot be inverted.
std::vector<double> leastsquares3(const Level3UnitData& k, const std::vector<double>& gamma);
// M (c - F'gamma - G'uhat_k); all -99 when the unit has no OLS estimate.
std::vector<double> leastsquares2(const Level2UnitData& j, const std::vector<double>& gamma,
                                  const std::vector<double>& uhat3);
// D_j times the coefficients of the enclosing level-3 unit (L values).
std::vector<double> fitted2(const Level2UnitData& j, const std::vector<double>& ec3);
// s2 (P + P G' V3 G P): the posterior covariance of the unit's level-2 effects (q1 x q1).
std::vector<double> postcov2(const Level2UnitData& j, const std::vector<double>& V3, double s2);
// The lower triangle of the n x n matrix S row by row.
std::vector<double> packlower(const std::vector<double>& S, int n);

}  // namespace veq3
