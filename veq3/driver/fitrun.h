// The fit of a pass and what follows it in the listing and the result files.
#pragma once

namespace veq3 {

// Points the estimation's report pieces at the report routines of the listing and result files.
void installfitreports();
// The fit of the pass and its results: a category run's macro passes, a linear fit, or the macro
// passes of a PQL run; then the model fit, exploratory analysis, residual and graph files, the
// series average on its last pass and the latent variable regression. Ends the run through
// fatalexit on failure.
void fitmodel();

}  // namespace veq3
