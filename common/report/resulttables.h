// The heads of the results tables that every program prints alike in HTML (text or HTML by
// htmlmode, into outfile). Where the text layouts differ the program passes its own column heads
// (whole lines), which are written between rules of its width.
#pragma once

namespace veq {

// Fixed effects: Fixed Effect, Coefficient, Standard error, t-ratio, Approx. d.f., p-value (HTML).
void fixedeffectshead();
// The ratios of a non-linear model's fixed effects: Fixed Effect, Coefficient, Odds Ratio (Event
// Rate Ratio for a Poisson model), Confidence Interval; align places the last two HTML heads.
void ratiotablehead(bool poisson, int rulewidth, const char* textcolumns, const char* align = "center");
// Variance components: Random Effect, Standard Deviation, Variance Component, d.f., chi-square,
// p-value (HTML).
void varcomphead();

// The heads of the latent variable regression tables in the listing. Text listings: a rule of
// rulewidth dashes above and below the program's own column heads textcolumns (whole lines);
// HTML: the same head cells in every program.
// The coefficients: Outcome, Predictor, Estimated Coefficient, Standard Error, t-ratio, p-value.
void lvrcoefhead(int rulewidth, const char* textcolumns);
// The end of the coefficient table, the heading "Latent Variable Regression: Comparison of
// Original and Adjusted Coefficients" and the head of that table.
void lvrcomparisonhead(int rulewidth, const char* textcolumns);
// The end of the comparison table and the heading "Var(u*)" of the outcomes' residual covariance,
// u the program's letter of the residuals.
void lvrresidvarhead(int rulewidth, const char* u);
// The head of the reliability table of the random level-<level> coefficients.
void reliabhead(int level);

}  // namespace veq
