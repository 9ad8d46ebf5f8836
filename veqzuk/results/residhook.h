// The residual files of a finished fit: the record of residfiles.h filled from the run state and
// the estimation state, then written.
#pragma once

namespace veqzuk {

struct ResidInput;

// The input of the residual files from the run's settings, labels and estimates.
ResidInput residinput();
// Writes the files the run asked for.
void writeresidfiles();

}  // namespace veqzuk
