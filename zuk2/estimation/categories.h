// Multinomial and ordinal outcomes: the categories of the outcome and the first working data
// (before the fit), the design and level-1 weight matrix of one record's category equations, and
// the working data of the next macro iteration from the fitted linear predictors.
#pragma once
#include <vector>

#include "zuk2/estimation/design.h"

namespace zuk2 {

// Reads the level-1 data (run-time deletion, centring), finds the K categories of the outcome,
// their labels and starting proportions, and writes every record's first working outcome,
// linear predictor, indicators and probabilities. Sigma2 is fixed at 1 from here on. Too many or
// too few distinct outcome values end the run with code 100; a category matrix that cannot be
// inverted with code 18.
void setupcategories();

// The kind of the run for the category routines of common/stats (multinomial or ordinal).
int catkind();

// Record i (0-based within the row unit) of row unit r: its equation rows X (b x nf), Zb (b x qr,
// divided by the square root of the row's weight under sampling weights), Zc (b x qc) and its
// level-1 weight matrix W (b x b, times the record's level-1 weight under sampling weights).
void catrecord(const DesignTerms& t, long r, int i, std::vector<double>& X, std::vector<double>& Zb,
               std::vector<double>& Zc, std::vector<double>& W);

// The working data of macro iteration macro + 1 from the estimates of macro iteration macro; the
// estimates are kept as the start and reference of the next macro iteration.
void l1weightmatrix(const DesignTerms& t, int macro);

}  // namespace zuk2
