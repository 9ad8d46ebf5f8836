// The parameter labels of a ZUK3 model: the numbers under which the listing shows each term and
// the label columns of the report tables and the hypothesis dialogue.
#pragma once
#include <vector>

namespace zuk3 {

// Per fixed record (table index): equation p, term q within it, s within the term's cluster
// equation, and whether the term is a row-level (1) or column-level (2) term (0 a THETA).
struct FixedNumbers {
  std::vector<int> p, q, s, side;
};
extern FixedNumbers fixednumbers;

// Counts the random terms and the fixed effects, numbers the random records (coefno becomes the
// group, termno the place in it) and the fixed records, and builds labels (needs the notation).
void buildlabels();

}  // namespace zuk3
