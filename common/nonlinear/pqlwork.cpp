#include "common/nonlinear/pqlwork.h"

#include <cmath>
#include <cstdio>

#include "common/run/fatal.h"
#include "common/report/output.h"

namespace veq {

void pqlcountcheck(const OutcomeFamily& fam, double y, double n) {
  const bool trials = fam.logit();
  if (y < 0.0 || n <= 0.0) {
    std::printf("\nError: the outcome must be greater than or equal to 0.0, and the\n");
    std::printf("%s must be greater than 0.0\n", trials ? "number of trials" : "exposure");
    fatalexit(kExitMessage);
  }
  if (trials && y > n) {
    std::printf("\nError: the outcome must be less than or equal to the number of trials.\n");
    fatalexit(kExitMessage);
  }
}

bool pqloutcomeok(const OutcomeFamily& fam, double y) { return fam.logit() ? !(y < 0.0 || y > 1.0) : !(y < 0.0); }

void pqloutcomefault(const OutcomeFamily& fam, const std::string& name) {
  const bool bernoulli = fam.logit();
  if (outfile)
    std::fprintf(outfile, "\nPlease check your data.  The outcome variable %s must be %s", name.c_str(),
                 bernoulli ? "between 0 and 1.\n\n" : "non-negative.\n\n");
  listedexit("Please check your data.  The outcome variable " + name + " must be " +
             (bernoulli ? "between 0 and 1." : "non-negative."));
}

void pqlcannotestimate(const char* program) {
  std::printf("%s cannot estimate the model you have specified.\n", program);
  if (outfile) std::fprintf(outfile, "%s cannot estimate the model you have specified.\n", program);
  fatalexit(kExitMessage);
}

double pqlboundeta(const OutcomeFamily& fam, double eta, int macroiter) {
  const PqlClamps& c = fam.clamps;
  if (!(eta < -c.etabound || eta > c.etabound)) return eta;
  if (macroiter > c.resetmacro) pqlcannotestimate(c.program);
  return eta < -c.etabound ? -c.resetvalue : c.resetvalue;
}

PqlRecordWork pqlworkdata(const OutcomeFamily& fam, const PqlStep& step, double eta, double y, double n) {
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
