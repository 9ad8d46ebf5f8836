/*
 * Holds two rules of the macro iterations: the bounded starting mean with its link and variance,
 * and the choice at the iteration limit.
 */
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

MacroLimit macrolimitpolicy(int policy, bool& raised, int (*ask)()) {
  const int given = policy;
  if (policy == 2) {
    const int a = ask();
    if (a == 0) return MacroLimit::stop;
    policy = a == 1 ? 1 : 0;
  }
  // A standing policy of 1 raises the limit once, so raised must persist between calls. An answer
  // of 1 from ask() may raise it again, because given is then 2.
  if (policy == 1 && given == 1 && raised) policy = 0;
  if (policy == 1) {
    raised = true;
    return MacroLimit::raise;
  }
  return MacroLimit::stopwarn;
}

}  // namespace veq
