// Exploratory analysis: the empirical-Bayes residuals regressed on the candidate predictors of
// the random coefficients, at level 2 and level 3.
#pragma once
#include <string>
#include <vector>

namespace veq3 {

// One candidate's slope, standard error and t value; nc when the candidate does not vary.
struct ExploreCell {
  double b = 0.0, se = 0.0, t = 0.0;
  int nc = 0;
};

// b = Sxy/Sxx, se = sqrt((Syy - b^2 Sxx)/(n - 2)/Sxx), t = b/se (0 when se is 0); Sxx = 0: NC.
ExploreCell explorecell(double Sxx, double Sxy, double Syy, long n);

// One random coefficient with candidates: its row label (text and HTML), the candidates' names
// and their cells.
struct ExploreRow {
  std::string label, htmllabel;
  std::vector<std::string> names;
  std::vector<ExploreCell> cells;
};
// The rows of the level-2 table (r-hat on level-2 candidates within level-3 units) and of the
// level-3 table (u-hat on level-3 candidates), at the current estimates.
std::vector<ExploreRow> explorelevel2();
std::vector<ExploreRow> explorelevel3();

// 1 when some random coefficient has candidate predictors (at either level).
int hascandidates();
// Writes the level-2 and level-3 tables of the current estimates.
void exploratory();

}  // namespace veq3
