// One EM iteration of the cross-classified programs with its extrapolation, and their test of a
// stop: every ACCEL:-th iteration (from the third, unless this iteration was already redone) the
// variance-component matrices and sigma2 are extrapolated from their last iterates; a step that
// leaves an unacceptable matrix, sigma2 <= 0, a non-finite or a lower log-likelihood is undone
// when it was extrapolated and redone as a plain step, and otherwise ends the run through the
// program's own messages. What differs between the programs (their matrices, their
// extrapolation, when the generations move on, their E- and M-step, their failure messages)
// comes in as the parts of a CrossStep.
#pragma once
#include <functional>
#include <vector>

#include "common/em/confirm.h"
#include "common/em/emdriver.h"

namespace veq::em {

struct CrossStep {
  // The estimates an iteration changes: the variance-component matrices (order[k] x order[k], in
  // the order of their tests), the fixed effects and their covariance, sigma2, the log-likelihood.
  std::vector<std::vector<double>*> cov;
  std::vector<int> order;
  std::vector<double>* gammas = nullptr;
  std::vector<double>* gammacov = nullptr;
  double* sigma2 = nullptr;
  double* loglik = nullptr;
  int accel = 0;       // extrapolate every accel-th iteration (0: never)
  bool s2est = true;   // sigma2 is estimated (else fixed: its ratio is 0 and it is not extrapolated)

  // The program's extrapolation of the matrices from their generations, given the ratio of
  // sigma2's changes and returning the mean ratio in its place; true when it changed them.
  std::function<bool(double* ratio)> extrapolate;
  // A plain step begins (no extrapolation, or one refused); tried: an extrapolation was tried
  // in this iteration. The program moves its generations of the matrices on as its rule says.
  std::function<void(bool tried)> plain;
  // The E- and M-step from the current estimates: the new estimates replace them; returns the
  // log-likelihood of the estimates it started from.
  std::function<double()> step;
  // The estimates whose settling confirms a stop.
  std::function<std::vector<double>()> theta;
  // A plain step that cannot be accepted as it is (ok[k]: matrix k passed; L its
  // log-likelihood): unacceptable estimates, sigma2 <= 0 or a non-finite L end the run with the
  // program's messages; when only the log-likelihood fell it returns and the step is taken.
  std::function<void(const std::vector<bool>& ok, double L)> refused;

  // Bookkeeping, reset by start().
  double s21 = 0.0, s22 = 0.0;  // sigma2 one and two iterations back
  double Lprev = 0.0;           // the log-likelihood before the last iteration's
  StopConfirmation confirmation;

  // Points the step at the estimates of a fit.
  void bind(std::vector<std::vector<double>*> matrices, std::vector<int> orders, std::vector<double>& fixed,
            std::vector<double>& fixedcov, double& s2, double& L);
  // Before the first iteration: no log-likelihood yet, sigma2's history at its current value.
  void start();
  // One iteration: returns the log-likelihood it accepted (loglik).
  double iterate(const Loop& loop);
  // The convergence test: a settled likelihood (not at the limit) whose estimates have settled
  // too (to the same stopval) stops the iterations as converged.
  void converge(Loop& loop, double stopval) const;
  // The parts of prog every cross-classified fit shares: the iteration is this step (iterations
  // receives its number), the convergence test against stopval, the Ctrl-C dialogue, the
  // iteration limit (raised when policy wants more, wantmore), no update.
  void install(Program& prog, double stopval, int policy, int& iterations);
};

// The missing log-likelihood of a fit that has not run an iteration yet.
constexpr double kNoLogLik = -1.0e36;

}  // namespace veq::em
