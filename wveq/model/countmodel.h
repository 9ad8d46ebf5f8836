// The model counts of the current tree, computed without drawing it: the fixed effects and the
// coefficients and random effects of each tier. The command-file writer and the dialogs read
// them; the drawers compute the same numbers while they draw.
#pragma once

namespace wveq {

struct ModelCounts {
  int ngammas = 0;    // fixed effects: the records of the lowest tier of equations
  int prevngammas = 0;
  int nl1coefs = 0;   // level-1 coefficients (thresholds not counted), times the category chains
  int nl1random = 0;  // of them random (their level-2 equation holds a switched-on random effect)
  int nl2coefs = 0;
  int nl2random = 0;
  int nl3coefs = 0;
  int nl3random = 0;
};
extern ModelCounts modelcounts;

// The counts of the tree (tree.modelroot; all 0 without a model). In the two-way
// cross-classified families nl1coefs counts the row effects and nl2coefs the column effects of
// the row-and-column equations; in ZUK3 the fixed effects are the cluster equations' deltas, as
// the program estimates them.
ModelCounts countmodel();

}  // namespace wveq
