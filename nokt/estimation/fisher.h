// The steps the NOKT fits share: the pass over the persons at the current Delta, the Fisher
// scoring evaluation on the parameters that derivmat describes, and the start-up of a fit.
#pragma once
#include <string>
#include <vector>

#include "nokt/estimation/observer.h"
#include "nokt/model/fitdata.h"

namespace nokt {

// The observer of the fit under way: the one estimate was handed, for as long as it runs; outside
// a fit (a step called on its own) one that reports nothing.
FitObserver& observer();

// B (n^2 x K, element (t, t') of matrix k at (t*n + t')*K + k) = the K = n(n+1)/2 basis matrices
// of a symmetric n x n matrix, elements numbered row by row through the lower triangle.
void covbasis(int n, double* B, int K);

// Element k of theta in covbasis order is element (i, i') of the matrix: i(i+1)/2 + i' = k.
void covbasisindex(int k, int* i, int* ip);

// One EM pass at est.OccasionCov: GLS gammas, fullresid, vinvstore, the log-likelihood (moved
// into est.loglik after est.prevloglik) and S, the EM update times N (T x T). Ends the run with
// code 14 when some V_j or the GLS normal equations cannot be inverted.
void empass(const FitModel& model, const UnitStore& units, double* S);

// Fisher scoring at est.OccasionCov on the est.K parameters of est.derivmat. Mode 0: infomat,
// infoinv, GLS Gammas and gammacov, fullresid, vinvstore, scorevec and the log-likelihood; mode 1
// only infomat and infoinv. 1 on success, 0 when a step failed (then the log-likelihoods are
// untouched); Delta is never changed here.
int fisherscore(const UnitStore& units, int mode);

// The log-likelihood at est.OccasionCov with its GLS gammas, nothing else changed; NaN when a
// V_j or the GLS normal equations cannot be inverted.
double loglikat(const UnitStore& units);

// Reads the data of the persons into the built members of units and fills the sizes, OLS Gammas,
// Z, the LOGLIN design and, for the unrestricted model, the starting Delta (start-up of a fit).
void startup(const FitModel& model, UnitStore& units);

// Fits the structured model `structure` (1-4) after the unrestricted one or in its place.
void fitremodel(const FitModel& model, const UnitStore& units, int structure);

// The text of the stop of a model's iterations and the heading of its final results, then the
// standard errors at the final estimates and the report hook.
void finalresults(const FitModel& model, const UnitStore& units, int a, int limit, int structure);

// A matrix table of the listing: per row its label and the values " %12.5lf" (text) or cells.
void printmatrixtable(int nrow, int ncol, const double* M, const std::vector<std::string>& labels);

}  // namespace nokt
