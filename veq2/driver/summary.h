// The model summary of the listing: level-1 and level-2 equations, the mixed model and the
// level-1 variance.
#pragma once

namespace veq2 {

void writemodelsummary();

}  // namespace veq2
