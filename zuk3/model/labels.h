// The parameter labels of a ZUK3 model: the numbers under which the listing shows each term and
// the label columns of the report tables and the hypothesis dialogue.
#pragma once
#include <vector>

namespace zuk3 {

// Per fixed record (table index): equation p; q, the term's number among the row-level terms
// (row predictors and products) or among the column-level terms of the equation, as the symbols
// gamma and beta show it; t, its number among all terms of the equation (0 the THETA), as the
// fixed effects' symbols show it, so that no two of them are alike; s within the term's cluster
// equation (0 the term's own fixed effect); and whether the term is a row-level (1) or
// column-level (2) term (0 a THETA).
struct FixedNumbers {
  std::vector<int> p, q, t, s, side;
};
extern FixedNumbers fixednumbers;

// Counts the random terms and the fixed effects, numbers the random records (coefno becomes the
// group, termno the place in it) and the fixed records, and builds labels (needs the notation).
void buildlabels();

}  // namespace zuk3
