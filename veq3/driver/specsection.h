// The model-specification section of the listing: run specifications, weighting table, the
// table of the fixed-effects model (text listings) and the model in equation format. Fills the
// gamma labels the report writers print.
#pragma once

namespace veq3 {

void writespecsection();

}  // namespace veq3
