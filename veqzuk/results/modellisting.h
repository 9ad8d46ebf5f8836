// The head of VEQZUK's listing after the run header: the run specification, the model summary in
// equation form (which gives the random effects their subscripts and the fixed effects their
// coefficient numbers), the centring notes and the mixed model.
#pragma once

namespace veqzuk {

// Writes the specification section to the open listing (labels built, notation set).
void writemodelspec();

}  // namespace veqzuk
