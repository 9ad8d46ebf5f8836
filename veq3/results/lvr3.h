// Latent variable regression on tau(beta): some random level-2 coefficients (outcomes) regressed
// on others (predictors) at level 3, with the outcomes' fixed effects adjusted for the latent
// predictors and delta-method standard errors; printed into the listing.
#pragma once
#include <string>
#include <vector>

#include "common/stats/lvrmatrices.h"
#include "common/io/names.h"

namespace veq3 {

// A random level-2 coefficient B_pq with a role.
struct LvrCoef3 {
  int role = 0;              // 0 ignore, 1 outcome, 2 predictor
  int taurow = 0;            // its row in tau(beta)
  int p = 0, q = 0;
  veq::VarName13 l1name, l2name;  // its level-1 coefficient and level-2 predictor
  std::vector<int> gidx;     // per level-3 variable (0 the intercept): its fixed effect, -1 none
};

struct Lvr3Input {
  std::vector<LvrCoef3> coefs;     // in the order of the random level-2 coefficients
  int n3 = 0;                      // order of tau(beta)
  std::vector<double> taubeta;     // n3 x n3
  int n2 = 0;                      // order of tau(pi)
  std::vector<double> fisherinv;   // inverse information: tau(pi) packed, tau(beta) packed, sigma2
  std::vector<double> gamma;       // n
  std::vector<double> vgamma;      // n x n, divided by sigma2
  double sigma2 = 1.0;
  long K = 0;                      // level-3 units
  std::vector<veq::VarName13> l3names;  // slot 0 the intercept
  std::string B = "B", G = "G", u = "u";  // letters of the level-2 coefficients, gammas, level-3 residuals
};

struct Lvr3Result {
  veq::LvrResult r;          // ok 0: no outcome, no predictor or tau_PP not invertible
  std::vector<int> O, P;     // positions of the outcomes and predictors in in.coefs
  std::vector<int> cols;     // level-3 variables used (W of them)
  long df = 0;               // K - W - Y
};
// B' = tau_PP^-1 tau_PO, gamma* = gamma_O - Gamma_P B', the residual covariance of the outcomes
// and the delta-method standard errors.
Lvr3Result lvrcompute(const Lvr3Input& in);
// The regression and its tables (veq::outfile, text or HTML).
void lvr(const Lvr3Input& in);

}  // namespace veq3
