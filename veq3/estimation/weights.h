// Sampling weights of a three-level run (LEVEL1WEIGHT:, LEVEL2WEIGHT:, LEVEL3WEIGHT:): the
// normalised weights W(k), W(j|k)W(k) and W(i|jk)W(j|k)W(k), the weighted products of the data
// pass and the weighted (sandwich) covariance of the fixed effects.
#pragma once
#include <vector>

namespace veq3 {

struct SamplingWeights {
  std::vector<double> l1wts;  // one per kept level-1 record, MDM order (first nkept used)
  std::vector<double> l2wts;  // one per level-2 unit that keeps a record, MDM order
  std::vector<double> l3wts;  // one per level-3 unit of the unit table
  long nkept = 0;
  int weighted = 0;
};
extern SamplingWeights weights;

void resetweights();
// 1 when the run is weighted: the weights were set up for the weight variables of the settings.
bool weightedrun();

// v[i] /= (sum of the n values) / n; n = 0 changes nothing. A zero sum ends the run as
// non-positive level-2 weights do.
void normmean1(double* v, long n);

// Turns the weight variables into the normalised weights (MDM file read from the data offset
// and left there); lowers the level-2 count by the units that lose all their records.
void setweights();

// The data pass of a weighted run: the weighted products of one level-2 unit (the first of a
// new level-3 unit when newk) from Cw0 = sum of w_i^2 x_i x_i' (P0 x P0), the
// random-column level-2 design AR (P0 x Q), AW = A W_k (P0 x F), and its weights w2, w3.
void beginweightedproducts();
void addweightedunit(bool newk, const double* Cw0, const double* AR, const double* AW, double w2, double w3);

// The weighted covariance of the fixed effects at the final estimates: gamcov * Sigma *
// gamcov, Sigma the weighted outer product of the fixed-effect scores. Left in wgamcov().
void weightedpass(double sigma2);
const std::vector<double>& wgamcov();

}  // namespace veq3
