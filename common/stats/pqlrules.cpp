#include "common/stats/pqlrules.h"

#include <cmath>


namespace veq {

PqlMean pqlfirstmean(bool bernoulli, double fit) {
  PqlMean m;
  if (bernoulli) {
    m.mu = fit <= 0.01 ? 0.01 : (fit >= 0.99 ? 0.99 : fit);
    m.link = std::log(m.mu / (1.0 - m.mu));
    m.var = m.mu * (1.0 - m.mu);
  } else {
    m.mu = fit <= 0.001 ? 0.001 : fit;
    m.link = std::log(m.mu);
    m.var = m.mu;
  }
  return m;
}

PqlMean pqllatermean(bool bernoulli, double eta) {
  PqlMean m;
  if (bernoulli) {
    m.mu = 1.0 / (1.0 + std::exp(-eta));
    m.var = m.mu * (1.0 - m.mu);
  } else {
    m.mu = std::exp(eta);
    m.var = m.mu;
  }
  m.link = eta;
  return m;
}

PqlWorking pqlworking(const PqlMean& m, double y, double n) {
  PqlWorking r;
  r.w = m.var * n;
  const double e = y - m.mu * n;
  if (r.w > 0.0 && std::isfinite(r.w)) {
    r.z = m.link + e / r.w;
    r.wfit = r.w > kPqlWeightCap ? kPqlWeightCap : r.w;
  } else {
    r.w = 0.0;
    r.wfit = 0.0;
    r.z = m.link;
  }
  return r;
}

MacroLimit macrolimitpolicy(int policy, bool& raised, int (*ask)()) {
  const int given = policy;
  if (policy == 2) {
    const int a = ask();
    if (a == 0) return MacroLimit::stop;
    policy = a == 1 ? 1 : 0;
  }
  if (policy == 1 && given == 1 && raised) policy = 0;
  if (policy == 1) {
    raised = true;
    return MacroLimit::raise;
  }
  return MacroLimit::stopwarn;
}

}  // namespace veq
