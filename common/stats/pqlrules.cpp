#include "common/stats/pqlrules.h"

#include <cmath>


namespace veq {

PqlMean pqlfirstmean(const OutcomeFamily& fam, double fit) {
  const PqlClamps& c = fam.clamps;
  PqlMean m;
  if (fam.logit()) m.mu = fit <= c.firstlow ? c.firstlow : (fit >= c.firsthigh ? c.firsthigh : fit);
  else m.mu = fit <= c.firstcount ? c.firstcount : fit;
  m.link = fam.linkfun(m.mu);
  m.var = fam.variance(m.mu);
  return m;
}

PqlMean pqllatermean(const OutcomeFamily& fam, double eta) {
  PqlMean m;
  m.mu = fam.linkinv(eta);
  m.var = fam.variance(m.mu);
  m.link = eta;
  return m;
}

PqlWorking pqlworking(const PqlMean& m, double y, double n, double cap) {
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
