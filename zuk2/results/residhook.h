// The residual files of a fit, from what it left in the estimation state.
#pragma once

namespace zuk2 {

// RESFIL1:, RESROW:, RESCOL: from the final estimates.
void writefitresidfiles();

}  // namespace zuk2
