// Penalized quasi-likelihood of the non-linear VEQZUK models (Bernoulli outcome with the logit
// link, Poisson outcome with the log link): the working data that replace the outcome between
// macro iterations, and the convergence test of the macro iterations.
#pragma once
#include <vector>

namespace veqzuk {

// The records of the first data pass and the working data of the next one, in record order
// (units in MDM order, each unit's records after deletion and centring).
struct PqlStore {
  int p = 0, q2 = 0, qr = 0, qc = 0;
  bool active = false;  // the data pass weights by wfit and takes z for the outcome
  std::vector<double> y;              // the observed outcome
  std::vector<double> x, z, w, v;     // the design rows of the fixed part, unit, row and column
  std::vector<long> unit;             // the unit of each record
  std::vector<double> wfit, zwork;    // the PQL weight and the working variate
  double ymax = -1.0;                 // the largest observed outcome
  // The estimates at the end of the last macro iteration.
  std::vector<double> gammas, tau, omega, delta;
  double sigma2 = 0.0;
};
extern PqlStore pqlstore;

// Clears the store before a fit of a model with q2, qr, qc random effects and p fixed effects.
void pqlbegin(int p, int q2, int qr, int qc);
// Keeps one record of the first data pass (its unweighted design rows and its outcome).
void pqlkeep(long unit, double y, const double* x, const double* z, const double* w, const double* v);

// The outcomes the first data pass kept, record by record, before the first fit: a Bernoulli
// outcome outside [0, 1] or a negative count ends the run with code 100, its message in the
// listing and on the console.
void pqlcheckoutcomes();

// The working data from the estimates of the macro iteration that just ended (est: gammas and
// the unit, row and column effects): mu, the variance v and z = eta + (y - mu)/v per record,
// the weight v (capped). first: the macro iteration was the linear fit of the raw outcome;
// second: the next one is the second. Saves gamma, Tau, Omega, Delta and sigma2.
void pqlworkstep(bool first, bool second, int macroiter);

// 1 when every gamma and every lower-triangle element of Tau, Omega and Delta whose saved value
// is not 0 changed by at most STOPMACRO (relative) since the last macro iteration.
int checkconverge();

}  // namespace veqzuk
