// VEQ3's general linear hypothesis tests of the fixed effects, printed into the listing after a
// fixed-effects table (model-based, robust, Laplace, quadrature or averaged).
#pragma once
#include <string>
#include <vector>

namespace veq3 {

// The three texts a fixed effect is listed with: the heading of its level-1 coefficient, the
// heading of its level-2 coefficient and its own label. A heading whose first 12 characters are
// blank is not printed.
struct GammaLabel3 {
  std::string head1, head2, label;
};

// The user's hypotheses: counts[t] contrasts for hypothesis t + 1 (t < counts.size()), and the
// contrasts as consecutive vectors of n weights, hypothesis by hypothesis.
struct HypothesisSet3 {
  std::vector<short> counts;
  std::vector<double> contrasts;
};

// 1 when at least one contrast was given.
int havehypotheses(const HypothesisSet3& h);

// Tests every hypothesis of h: contrast table, estimates with standard errors and the Wald
// chi-square. v is the complete covariance matrix of the n gammas (leading dimension ldv).
// A hypothesis number without contrasts gets a note and the later ones are still tested.
void glht(int n, const double* gamma, const double* v, int ldv, const HypothesisSet3& h,
          const std::vector<GammaLabel3>& labels);

}  // namespace veq3
