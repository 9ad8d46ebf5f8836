/*
 * Guards the outcomes of Bernoulli, binomial and Poisson models and ends the run with a message
 * when one cannot be modelled. pqlcountcheck tests and exits by itself, while pqloutcomeok only
 * answers and leaves it to the caller to end the run through pqloutcomefault.
 */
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
  // Only trials cap the outcome: y = 7 with n = 5 ends a logit run but is a valid count for an
  // exposure of 5.
  if (trials && y > n) {
    std::printf("\nError: the outcome must be less than or equal to the number of trials.\n");
    fatalexit(kExitMessage);
  }
}

bool pqloutcomeok(const OutcomeFamily& fam, double y) { return fam.logit() ? !(y < 0.0 || y > 1.0) : !(y < 0.0); }

void pqloutcomefault(const OutcomeFamily& fam, const std::string& name) {
  const bool bernoulli = fam.logit();
  // The listing gets its copy only when outfile is set; listedexit receives the text either way.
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

}  // namespace veq
