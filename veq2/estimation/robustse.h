// Robust (sandwich) standard errors of the fixed effects.
#pragma once
#include <vector>

namespace veq2 {

// The robust dispersion of gamma divided by sigma2 (F x F) of the last call; its first element
// is missingval when it could not be computed.
extern std::vector<double> robustdisp;

// R = Vg (sum_j s_j s_j') Vg / sigma2 with s_j = W_j'X_j'(y_j - X_j W_j gamma [- X_R u_j]) (the
// random part only when ls = 0) into robustdisp. Vg is the model-based dispersion of gamma
// divided by sigma2. Returns false when R is not a dispersion (robustdisp[0] is then missingval).
bool robustdispersion(int ls, const double* Vg);
// Unit j's W_j'X_j'X_jW_j (F x F) and W_j'X_j'y_j (F) from the store's cross-products; the
// units are read in order after rewindunitwxxw, which also finds the current model's design
// layout for the pass.
void rewindunitwxxw();
void unitwxxw(long j, double* Wxxw, double* Wxy);

}  // namespace veq2
