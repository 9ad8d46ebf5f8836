// Weighted two-level runs (LEVEL1WEIGHT:, LEVEL2WEIGHT:): the record factors of the data pass,
// the weighted pair E_j, K_j of every unit and the dispersion of gamma that the tables print.
//
// With w_i the record's normalised weight (l1weights, which includes its unit's weight) and
// w2_j the unit's normalised weight (l2weights), the data pass scales record i by sqrt(w_i), so
// that G = sum w_i x_i x_i'; and, with G2 = sum w_i^2 x_i x_i' over the unit's records:
//   Minit = sum over units of W_j' G2 W_j,
//   E_j   = (random rows and columns of G2) / w2_j,
//   K_j   = (random rows of G2 W_j) / sqrt(w2_j),
// the same level-2 scaling as A_j = G / w2_j and U_j = G W_j / sqrt(w2_j). With every weight 1,
// E_j = A_j, K_j = U_j and Minit = Swxxw, and fixedinfopass returns the model-based dispersion.
#pragma once
#include <vector>

namespace veq2 {

bool weightedrun();
// Called by the data pass: at its start, for each kept record (its weight; 1 when unweighted),
// and after a unit's pooled sums (scales G, g and GW in place and keeps E_j, K_j).
void weightedbegin();
double weightedrecord();
void weightedunit(long j, int n, int Q, int F, const double* X, const double* W, double* G, double* g, double* GW);
// The same from the unit's G2 (Q x Q) built by the caller: a multi-category record with weight
// matrix W_i adds w_i^2 X_i W_i X_i' to G2 where it adds w_i X_i W_i X_i' to G.
void weightedunitproducts(long j, int n, int Q, int F, const double* G2, const double* W, double* G, double* g, double* GW);
// The divisor of unit j's posterior means in the linear predictor of the working data:
// sqrt(w2_j) in weighted runs (the store keeps the unit's products relative to w2_j), else 1.
double weightedudivisor(long j);
// Vout = Vg V Vg / sigma2 with V = sigma2^2 S + sigma2 M (S = sum w2_j Z_j' T^-1 Z_j,
// M = Minit - sum (Z_j'K_j + K_j'Z_j) + sum Z_j'E_j Z_j, Z_j = C_j U_j); F x F, divided by sigma2.
void fixedinfopass(const double* Minit, double* Vout);
extern std::vector<double> weightedminit;

}  // namespace veq2
