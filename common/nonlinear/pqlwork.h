// Checks and limits of the penalized quasi-likelihood working data that every program applies
// record by record (Bernoulli, binomial and Poisson outcomes), and the working data of one
// record; the per-record formulas are in common/stats/pqlrules.h, the family in
// common/stats/family.h.
#pragma once
#include <cmath>
#include <string>

#include "common/stats/family.h"
#include "common/stats/pqlrules.h"

namespace veq {

// A record of the linear pass with trials (binomial) or exposure (Poisson) n: the outcome y must
// be >= 0, n > 0 and, with trials, y <= n; otherwise the console message and exit 100.
void pqlcountcheck(const OutcomeFamily& fam, double y, double n);

// Whether an outcome read without trials or exposure can be modelled: 0 <= y <= 1 for a
// Bernoulli outcome, y >= 0 for a count.
bool pqloutcomeok(const OutcomeFamily& fam, double y);
// "Please check your data." with the outcome's name in the listing, then the exit.
[[noreturn]] void pqloutcomefault(const OutcomeFamily& fam, const std::string& name);

// "<program> cannot estimate the model you have specified." on the console and in the
// listing, exit 100.
[[noreturn]] void pqlcannotestimate(const char* program);

// A logit linear predictor eta outside [-etabound, etabound] is reset to -+resetvalue up to
// macro iteration resetmacro; later it ends the run (pqlcannotestimate with the family's program).
[[gnu::always_inline]] inline double pqlboundeta(const OutcomeFamily& fam, double eta, int macroiter) {
  const PqlClamps& c = fam.clamps;
  if (!(eta < -c.etabound || eta > c.etabound)) return eta;
  if (macroiter > c.resetmacro) pqlcannotestimate(c.program);
  return eta < -c.etabound ? -c.resetvalue : c.resetvalue;
}

// One call of the working-data step of a program: which fit just ended and the largest count
// the program tracks for the cap of a Poisson mean.
struct PqlStep {
  bool first = false;            // the linear fit: eta is its fitted value
  bool justafterlinear = false;  // the first fit after the linear one
  int macroiter = 0;             // the macro iteration that just ended
  double ymax = -1.0;            // largest count seen (not above 0: no cap)
};

// The working data of one record: its mean and its working weight and outcome.
struct PqlRecordWork {
  PqlMean mean;
  PqlWorking work;
};

// Working data of a record with outcome y, multiplier n (trials or exposure, 1 without) at the
// linear predictor eta: after the linear fit the first mean (pqlfirstmean); later a logit eta
// is bounded (pqlboundeta) and mu = mu(eta) (pqllatermean). A Poisson mean above step.ymax (when
// positive) is taken down to it, L = ln ymax, v = ymax, in the first call and the one just
// after the linear fit. Then w = v n, Z = L + (y - mu n) / w (pqlworking, the weight capped).
// Inlined wherever it is called: the record loops of the programs run it once per record.
[[gnu::always_inline]] inline PqlRecordWork pqlworkdata(const OutcomeFamily& fam, const PqlStep& step, double eta,
                                                        double y, double n) {
  PqlRecordWork r;
  PqlMean& m = r.mean;
  bool cap = false;
  if (step.first) {
    m = pqlfirstmean(fam, eta);
    cap = true;
  } else if (fam.logit()) {
    m = pqllatermean(fam, pqlboundeta(fam, eta, step.macroiter));
  } else {
    m = pqllatermean(fam, eta);
    cap = step.justafterlinear;
  }
  // A fitted count above the largest observed one is taken down to it.
  if (cap && fam.count() && step.ymax > 0.0 && m.mu > step.ymax) m = PqlMean{step.ymax, std::log(step.ymax), step.ymax};
  r.work = pqlworking(m, y, n, fam.clamps.weightcap);
  return r;
}

}  // namespace veq
