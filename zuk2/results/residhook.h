// The residual files of a fit: the estimation's hook writeresidfiles pointed at the writer, with
// what the fit left in the estimation state.
#pragma once

namespace zuk2 {

// Sets fitreports.writeresidfiles.
void installresidhook();

}  // namespace zuk2
