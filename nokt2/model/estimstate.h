// The estimation state of a NOKT2 fit: sizes, the estimates of the unrestricted and structured
// models, the arrays of the Fisher steps and what the fits leave for the report.
// Matrices are dense and column-major unless a member says otherwise; the covariance matrices
// are symmetric with both triangles filled.
#pragma once
#include <string>
#include <vector>

#include "common/multivariate/mvmodel.h"
#include "common/report/fitsummary.h"
#include "nokt2/model/fitdata.h"

namespace nokt2 {

using veq::ModelFit;

// The mark of a person whose residual vector is not available (its group was left out of the
// starting values): the first of its T values.
inline constexpr double kMissingResid = -1e36;

using veq::multivar::IterHistory;

struct EstimState {
  int ntime = 0;       // T
  int ngamma = 0;      // F
  int ncoef = 0;       // P, the level-1 coefficients
  int nbeta = 0;       // B, the level-2 terms over all coefficients
  int q = 0;           // the betas random over groups (order of tau(beta))
  int nrandom = 0;     // O, the level-1 coefficients random over persons (order of TauPi)
  int nfixedcoef = 0;  // coefficients with their variance fixed to zero
  long N1 = 0;         // records
  long N2 = 0;         // persons
  long N3 = 0;         // groups with at least one person
  std::vector<int> unitsizes;  // n_j per person (MDM order)
  std::vector<int> l3sizes;    // persons per group (order of the ID list)
  std::vector<int> gammadf;    // F degrees of freedom
  std::vector<int> randombeta; // per random beta its number among the B betas

  std::vector<double> Gammas;       // F
  std::vector<double> gammacov;     // F x F, the covariance of Gammas
  std::vector<double> OccasionCov;  // Delta, T x T
  std::vector<double> TauBeta;      // q x q
  // Per group of the last pass: the posterior mean u_k (q) and covariance C_k^-1 (q x q) of its
  // random beta deviations, group after group (ID-list order).
  std::vector<double> ebbeta;
  std::vector<double> ebbetacov;
  // Per person (MDM order) the residual vector at all T occasions of the last pass,
  // Delta A_j' V_j^-1 (r_j - Z_j u_k); kMissingResid first marks a person without one.
  std::vector<double> residuals;
  std::vector<double> vinvstore;    // N2 blocks of T x T: V_j^-1 in the leading n_j x n_j part
  double loglik2pi = 0.0;           // N1 ln(6.2831853)
  double loglik = 0.0;
  double prevloglik = -1e36;

  // The model being fitted by Fisher scoring: K parameters theta. derivmat (T^2 x K) holds
  // dDelta/dtheta_k, element (t, t') of column k at (t*T + t')*K + k; tauderiv (q^2 x K)
  // dTauBeta/dtheta_k, element (s, s') of column k at (s*q + s')*K + k.
  int K = 0;
  std::vector<double> derivmat, tauderiv, infomat, infoinv, scorevec, stepvec;

  // Structured models: Z (T rows of O values, row after row), TauPi (O x O), the level-1
  // parameters, Phi (the K covariance parameters: TauPi, TauBeta, then the level-1 ones) and
  // the LOGLIN design (T rows of nC values).
  std::vector<double> zmatrix;
  std::vector<double> TauPi;
  double Sigma2 = 0.0;
  std::vector<double> sigma2t;  // T level-1 variances (HETL1VAR, LOGLIN)
  std::vector<double> alpha;    // nC + 1 (LOGLIN)
  double rho = 0.0;             // AUTOREG
  std::vector<double> Phi;
  std::vector<std::string> coeflabels;  // per random level-1 coefficient: "name,r<number>"
  std::vector<double> loglincov;
  int ntimevars = 0;            // nC

  // The pairs of occasions some person's records cover together (T x T flags, both triangles).
  std::vector<char> covered;
  // While the standard errors of an unrestricted fit are computed: the parameters (elements of
  // Delta that covered does not flag) left out of the information when it is singular.
  std::vector<int> dropinfo;

  // The K standard errors of the model's parameters at the final estimates, in Phi order
  // (sqrt of the diagonal of infoinv, 9999.9999 where that is not positive); filled by the
  // estimation before printiterresults whenever the final-results block is due (see
  // resultsblockdue); empty when the information could not be computed.
  std::vector<double> phise;

  int structure = 0;     // the model being fitted (0 unrestricted)
  int numit = 0;         // the iteration limit (may be raised to 10000 and stays so)
  int converged = 0;     // 1 stopped (converged or from the keyboard), 2 ended by a failed step
  int userstop = 0;
  int iterations = 0;    // iterations of the model last fitted
  IterHistory history;
  std::vector<ModelFit> ModelFitList;
};

extern EstimState est;

// Clears the state before a fit.
void resetestimation();

// Whether the report of iteration `iteration` carries the final-results block: when the model
// has stopped, at the iteration limit, or at every iteration under DEBUG:.
inline bool resultsblockdue(int iteration, int numit, int converged, int debuglevel) {
  return converged != 0 || iteration == numit || debuglevel != 0;
}

}  // namespace nokt2
