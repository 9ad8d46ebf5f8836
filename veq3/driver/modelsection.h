// The model section of the listing: the run settings, weighting table, the
// table of the fixed-effects model (text listings) and the model in equation format. Fills the
// gamma labels the report writers print.
#pragma once

namespace veq3 {

void writemodelsection();

}  // namespace veq3
