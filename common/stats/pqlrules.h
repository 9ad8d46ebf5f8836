// The per-record rules of the penalized quasi-likelihood working data (Bernoulli, binomial and
// Poisson outcomes) and the macro-iteration limit policy, shared by the two- and three-level
// programs.
#pragma once
#include <cmath>

#include "common/stats/family.h"

namespace veq {

// A working weight above this is written (and used in the next fit) as this value.
constexpr double kPqlWeightCap = PqlClamps{}.weightcap;

// Mean mu, link value L and variance function v of one record.
struct PqlMean {
  double mu = 0.0, link = 0.0, var = 0.0;
};

// First call, from the linear fit value: Bernoulli/binomial mu clamped to [0.01, 0.99],
// L = ln(mu/(1-mu)), v = mu(1-mu); Poisson mu = max(fit, 0.001) (0.001 when not above it),
// L = ln mu, v = mu (the bounds are the family's clamps).
PqlMean pqlfirstmean(const OutcomeFamily& fam, double fit);
// Later calls at the linear predictor eta (already inside the program's bound): Bernoulli/binomial
// mu = 1/(1+e^-eta), L = eta, v = mu(1-mu); Poisson mu = e^eta, L = eta, v = mu.
[[gnu::always_inline]] inline PqlMean pqllatermean(const OutcomeFamily& fam, double eta) {
  PqlMean m;
  m.mu = fam.linkinv(eta);
  m.var = fam.variance(m.mu);
  m.link = eta;
  return m;
}

// Working weight and outcome of one record: w = v n, Z = L + (y - mu n)/w, n the number of trials
// or the exposure (1 without). The weight of the fit is w capped at kPqlWeightCap; Z uses the
// uncapped w. A weight that vanished or is not finite carries no information: both weights are 0
// and Z = L.
struct PqlWorking {
  double w = 0.0, wfit = 0.0, z = 0.0;
};
[[gnu::always_inline]] inline PqlWorking pqlworking(const PqlMean& m, double y, double n, double cap = kPqlWeightCap) {
  PqlWorking r;
  r.w = m.var * n;
  const double e = y - m.mu * n;
  if (r.w > 0.0 && std::isfinite(r.w)) {
    r.z = m.link + e / r.w;
    r.wfit = r.w > cap ? cap : r.w;
  } else {
    r.w = 0.0;
    r.wfit = 0.0;
    r.z = m.link;
  }
  return r;
}

// What happens when the macro-iteration limit is reached before convergence.
enum class MacroLimit {
  raise,     // the limit goes to 10000 ("Setting number of macro iterations to 10000.")
  stop,      // the unit-specific phase ends quietly (a "no" to the question)
  stopwarn,  // the unit-specific phase ends with the listing's warning
};
// policy 2 asks (a yes raises, a no stops, end of input stops with the warning), 1 raises the
// limit once (reaching it again stops with the warning), 0 stops with the warning. raised
// remembers a raise by policy 1 over the run; ask returns 1 yes, 0 no, -1 end of input.
MacroLimit macrolimitpolicy(int policy, bool& raised, int (*ask)());

}  // namespace veq
