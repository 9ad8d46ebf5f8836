// The chi-square statistics of the variance components of a cross-classified fit, per unit:
// the unit's own least-squares estimate of its effects (the prior of its own factor left out, the
// other factors absorbed or at their estimates) against its sampling variance, summed per effect
// over the units with sufficient data.
#pragma once

namespace veq::crossed {

// Whether a unit's information block V (q x q, without its prior) counts as sufficient data:
// an acceptable covariance matrix (badcovmat) whose condition number is at most q * 1e6.
bool chisqusable(int q, const double* V);

// chi_k += t_k^2 / (sigma2 v_k), k = 0 .. q-1, with v_k = v[k * vstride] the sampling variance
// (in units of sigma2) of the estimate t_k.
void chisqadd(int q, const double* t, const double* v, long vstride, double s2, double* chi);

// The unit's estimate t = Vinv r (Vinv the inverse of its information, q x q) added to the sums
// as chisqadd does with the diagonal of Vinv.
void chisqunit(int q, const double* Vinv, const double* r, double s2, double* t, double* chi);

}  // namespace veq::crossed
