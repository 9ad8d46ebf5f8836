// The residual files of a finished fit: the record of residfiles.h filled from the run state and
// the record the fit returned, then written.
#pragma once

#include "veqzuk/estimation/fitreports.h"

namespace veqzuk {

struct ResidInput;

// The input of the residual files from the run's settings and labels and the fit's estimates.
ResidInput residinput(const FitResult& fit);
// Writes the files the run asked for (none when it asked for none).
void writefitresidfiles(const FitResult& fit);

}  // namespace veqzuk
