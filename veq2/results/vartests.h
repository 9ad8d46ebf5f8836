// Variance tests of a two-level fit: the chi-squares of the variance components, the test of
// homogeneity of level-1 variance and the exploratory table of candidate level-2 predictors.
#pragma once
#include <vector>

namespace veq2 {

// est.chisq[a] = sum over OLS units of (Ainv_j d_j)_a^2 / (sigma2 Ainv_j,aa), d_j = b_j - U_j gamma.
void varcompchisq();
// Per unit s_j = (r_j'r_j - d_j'Ainv_j d_j) / (n_j - f), or missingval (no OLS estimate, n_j - f < 1).
std::vector<double> residvariances();
// Per unit l_j = 0.5 (ln s_j + 1/df_j) of the homogeneity test, or -99 when the unit takes no part.
std::vector<double> homvarterms(const std::vector<double>& s);
// The homogeneity test H = 2 sum df_j (l_j - lbar)^2 on d = units - 1 degrees of freedom.
void homvartest(const std::vector<double>& s);
// Regression of each random coefficient's EB residuals on its marked level-2 variables.
void exploratorytable();

}  // namespace veq2
