// Latent variable regression among the random coefficients of the fitted two-level model.
#pragma once

namespace veq2 {

// The latent regression of the outcome coefficients on the predictor coefficients (roles of
// LVR:), its tables in the listing and "lvralpha.dat"; Q the number of level-1 coefficients.
void lvr(int Q);

}  // namespace veq2
