// The quadrature stage's steps in the Cholesky factors of TauPi and TauBeta (r_j = Lpi v_j,
// u_k = Lbeta w_k, v and w standard normal), which reach a maximum on the boundary of the tau
// matrices (a correlation of 1, a variance of 0) where the steps in their elements stall.
#pragma once
#include <vector>

#include "common/em/cholstep.h"
#include "veq3/nonlinear/agqinteg.h"
#include "veq3/nonlinear/nldata.h"

namespace veq3 {

// The score g and information R of 2 ln L in (packed Lpi, packed Lbeta, gamma) at p, the rules
// placed on the centres c; step is the Newton step, gain the fall of the deviance it promises,
// lambda the point in the factors.
struct AgqFactorSystem {
  std::vector<double> lambda, g, R, step, inv;
  double gain = 0.0;
  // The pass and the step; false when either cannot be computed.
  bool compute(NlUnitSource& src, const NlDims& d, const NlParams& p, const AgqCentres& c, const AgqRules& rules);
  // The inverse of the information in the order of the steps in the tau elements (packed TauPi,
  // packed TauBeta, gamma) that the step's inverse implies. true when that step raised the
  // information's diagonal: its inverse gives no standard errors.
  bool dispersion(const NlDims& d, std::vector<double>& Hinv) const;
};

std::vector<veq::em::CovBlock> agqfactorblocks(const NlDims& d);

// TauPi or TauBeta near singular.
bool agqnearsingulartau(const NlDims& d, const NlParams& p);

// The step of s from its point, halved until the log-likelihood (on the centres next carried
// into the coordinates of the new factors) rises above ll: p, ll and next become those of the
// new point. false when no halving raised it (p and next as they were).
bool agqfactorascent(NlUnitSource& src, const NlDims& d, const AgqRules& rules, const AgqFactorSystem& s,
                     double& ll, NlParams& p, AgqCentres& next);

}  // namespace veq3
