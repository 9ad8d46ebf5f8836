// Level-1 working data of the penalized quasi-likelihood macro iterations (Bernoulli, binomial
// and Poisson outcomes): working outcome Z and working weight NONLINWT per record.
#pragma once
#include <cstddef>
#include <vector>

#include "common/io/names.h"

namespace veq2 {

// The level-1 records of the analysis units, in unit order. Before the first macro iteration
// they hold the MDM's columns (as the linear pass kept them, outcome divided by the trials);
// afterwards the working layout: NONLINWT, outcome, Z, the model's level-1 predictors.
struct PqlWorkStore {
  int ncols = 0;
  int working = 0;                              // 1 once the working layout is in place
  std::vector<std::vector<double>> recs;        // per unit: n_j x ncols, record-major
  std::vector<std::vector<double>> means;       // per unit: its means (MDM layout only)
  std::vector<double> trials;                   // trials or exposure per record (empty when none)
  // The level-1 residual file's chosen variables per record (nl1res values), kept from the
  // MDM's columns because the working layout holds only the model's variables.
  std::vector<std::vector<double>> extra;
  std::vector<veq::VarName13> extranames;
  double ysum = 0.0;                            // sum of the outcome over the records (linear pass)
  long nrec = 0;
  std::size_t next = 0;
};
extern PqlWorkStore pqlwork;

// The outcome as the data hold it from the proportion y / n the linear pass kept: (y / n) n,
// snapped to the whole number it misses by a rounding error (1 / 49 * 49 is 0.9999999999999999).
double trialsoutcome(double ratio, double n);
// Empties the store (start of a run).
void resetpqlwork();
// The data pass's record hook of the linear pass: keeps each unit's records and means.
void pqlcapture(int n, int n1, const double* recs, const double* means);
// Unit source of the data pass in later macro iterations: the working records of the next unit.
int pqlunitsource(int n1, int& n, double* means, double* recs);
// The same units read in place (a UnitView of the data pass).
bool pqlunitview(int n1, int& n, double* means, const double*& recs);
// Checks the outcome against the trials or exposure and divides it by them (linear pass).
void pqltrialscheck(int n, int n1, double* recs);
// Builds the next working data from gamma, T and the units' posterior means and dispersions;
// on the first call switches the level-1 layout, names and model index arrays. uhat, when
// given, holds one posterior mean per analysis unit (the spatial model's u-hat_j) that enters
// the linear predictor of the one random coefficient in place of u_j, undivided, and neither
// the population-average nor the Taylor terms apply.
void pqlworkstep(const double* uhat = nullptr);

}  // namespace veq2
