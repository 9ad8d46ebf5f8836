// The sampling weights of a ZUK3 fit: LEVEL1WEIGHT:, ROWWEIGHT: and CLUSTERWEIGHT: turned into
// one weight per kept level-1 record, per row that keeps a record and per cluster, the weights of
// the higher levels derived from the level-1 ones when only those are given, each normalised to
// a mean of 1 (zuk3::weights).
#pragma once

namespace zuk3 {

// Reads the weight variables from the MDM file (left where it stood). A weight of 0 or less at
// any level ends the run with code 100.
void setweights();

}  // namespace zuk3
