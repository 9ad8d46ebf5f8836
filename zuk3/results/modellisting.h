// The head of ZUK3's listing after the run header: the specification block, the weighting
// table, the outcome, the model summary in equation form and the centring notes.
#pragma once

namespace zuk3 {

// Writes the specification section to the open listing (labels built, notation set).
void writemodelspec();

}  // namespace zuk3
