// The fit of a pass and what follows it in the listing and the result files.
#pragma once

namespace veq3 {

// Attaches the program's observer (the listing's reports and the result files) to its fits.
void attachreports();
// The fit of the pass and its results: a category run's macro passes, a linear fit, or the macro
// passes of a PQL run; then the model fit, exploratory analysis, residual and graph files, the
// series average on its last pass and the latent variable regression. Ends the run through
// fatalexit on failure.
void fitmodel();

}  // namespace veq3
