// What the macro loop of a Bernoulli, binomial or Poisson run calls in the pass that ends the
// unit-specific phase: the unit source of the engines built from the records it holds, the
// starting centres of the quadrature from its last pass, and one call per engine (Laplace-6
// iterations with the final call, the quadrature), each with its report and model fit; the
// variance-covariance files it leaves in its result record (vcv) for the results to write.
//
// Wiring, in the pass that ends the unit-specific phase:
//   NlRecords rec;                      // per record: y, m, nlrecordrows(x_i, A_j, W_k) -> X, Z3, Z2
//   NlMemorySource src = nlmemorysource(dims, rec);
//   NlParams p{est.gammas, est.taupi, est.taubeta};
//   if (settings.uselaplace) {
//     L6Modes modes{est.rhat, est.uhat};
//     if (!laplace6phase(src, dims, p, modes, uscov, layout, nparams, listingmark, est.loglik))
//       l6gammas[0] = missingval;       // p holds the unit-specific estimates again
//   }
//   if (settings.agqpoints > 0 && (laplace ran well or was not asked)) {
//     AgqCentres c = agqstartcentres(dims, rec.jk, est.uhat, ucov, est.rhat, Minv, CA);
//     if (!agqphase(src, dims, p, c, layout, nparams, listingmark, est.loglik)) agqgammas[0] = missingval;
//   }
//   copy p back into est.
#pragma once
#include <vector>

#include "veq3/nonlinear/agq.h"
#include "veq3/nonlinear/agqinteg.h"
#include "veq3/nonlinear/laplace6.h"
#include "veq3/nonlinear/nldata.h"
#include "veq3/nonlinear/nlreport.h"

namespace veq3 {

// The records of a run in stream order (level-3 units, their level-2 units, their records) as
// plain vectors: jk[k] level-2 units in level-3 unit k, nj[j] records in level-2 unit j, and per
// record the outcome y, the trials or exposure m (empty when the run has none) and the rows X (F
// values), Z3 (Q values) and Z2 (P values), record after record.
struct NlRecords {
  std::vector<int> jk, nj;
  std::vector<double> y, m, X, Z3, Z2;
};

// The in-memory unit source of the records. Counts that do not add up, or rows of the wrong
// length, end the run with code 100.
NlMemorySource nlmemorysource(const NlDims& d, const NlRecords& rec);

// The rows of one record from its level-1 design row x (P0 values, the intercept's 1.0 first when
// the level-1 model has one), the level-2 design A (P0 x Q0) and the level-3 design W (Q0 x F),
// both column-major as designrow and designrow3 make them: X = x'AW (F values); Z3 the entries of
// x'A of the random level-2 terms rand2, in that order (Q values); Z2 the entries of x of the
// random level-1 coefficients rand1, in that order (P values).
void nlrecordrows(int P0, int Q0, int F, const double* x, const double* A, const double* W,
                  const std::vector<int>& rand1, const std::vector<int>& rand2, double* X, double* Z3, double* Z2);

// The centres of the first quadrature iteration after the last PQL pass: the level-3 posterior
// means uhat (K x Q) and covariances ucov (K x Q x Q, D_k^-1 at sigma2 = 1), the empirical-Bayes
// residuals rhat (J x P), and per level-2 unit the covariance M_j^-1 of r_j given u_k and the slope
// -M_j^-1 CA_j of its mean in u_k, from Minv (J x P x P) and CA (J x P x Q); jk as in NlRecords.
AgqCentres agqstartcentres(const NlDims& d, const std::vector<int>& jk, const std::vector<double>& uhat,
                           const std::vector<double>& ucov, const std::vector<double>& rhat,
                           const std::vector<double>& Minv, const std::vector<double>& CA);

// The unit-specific results the engines fall back on: gamcov (F x F) and the covariance of the
// packed taus ((pp + qq) square), written to the Laplace-6 files when no iteration ran.
struct NlUnitSpecific {
  std::vector<double> gamcov, taucov;
};

// Both phases route Ctrl-C to the dialogue of the iterations while they run and give it back to
// the handler that ends the run when they return.
//
// The Laplace-6 phase: a newline on the console; laplace iterations, each using up one of
// settings.laplaceit, every report written from listingmark (-999: where the listing stands),
// until the estimates change by no more than settings.stopmacro relatively against those before
// the call (a call that raised the ridge never counts as converged); the final call when a ridge
// is in force; then the model fit (deviance with nparams) and, with settings.printvcv, res->vcv
// holds "tauvcl6.dat" (when P > 0) and "gamvcl6.dat" for the results. loglik is the driver's
// log-likelihood cell: the Laplace-6 value afterwards (unchanged when no iteration ran).
// A call that fails after accepted iterations ends the phase at the last accepted one: its report
// is written again with a note on why the iterations ended, and the phase goes on as on success.
// A failure before any accepted iteration: the listing is set back to listingmark and says that
// no Laplace results can be produced, p gets back its value at entry; returns 0. listingmark
// ends at the end of the listing.
int laplace6phase(NlUnitSource& src, const NlDims& d, NlParams& p, L6Modes& modes, const NlUnitSpecific& us,
                  const NlReportLayout& layout, long nparams, long& listingmark, double& loglik,
                  L6Result* res = nullptr);

// The quadrature phase: a newline on the console, agq from p and the centres c; on success the
// model fit and, with settings.printvcv, res->vcv holds "tauvcagq.dat" (when P > 0) and
// "gamvcagq.dat", loglik set to the quadrature's log-likelihood and listingmark to the end of
// the listing; returns agq's result (on 0, p holds its value at entry and listingmark is the end
// of the listing, after the engine's message).
int agqphase(NlUnitSource& src, const NlDims& d, NlParams& p, AgqCentres& c, const NlReportLayout& layout,
             long nparams, long& listingmark, double& loglik, AgqResult* res = nullptr);

}  // namespace veq3
