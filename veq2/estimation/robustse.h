// Robust (sandwich) standard errors of the fixed effects.
#pragma once
#include <string>
#include <vector>

namespace veq2 {

// The robust dispersion of gamma divided by sigma2 (F x F) of the last call; its first element
// is missingval when it could not be computed.
extern std::vector<double> robustdisp;

// R = Vg (sum_j s_j s_j') Vg / sigma2 with s_j = W_j'X_j'(y_j - X_j W_j gamma [- X_R u_j]) (the
// random part only when ls = 0); prints the robust table, its small-sample warning and the
// hypothesis tests on sigma2 R. Vg is the model-based dispersion of gamma divided by sigma2.
void robustse(int ls, const double* Vg, const std::string& outcomename);
// Unit j's W_j'X_j'X_jW_j (F x F) and W_j'X_j'y_j (F) from the store's cross-products; the
// units are read in order after rewindunitwxxw.
void rewindunitwxxw();
void unitwxxw(long j, double* Wxxw, double* Wxy);
// The gamma file layout of a robust dispersion: gamma, then sigma2 R.
void writerobustgamvc(const std::string& name, const char* mode);

}  // namespace veq2
