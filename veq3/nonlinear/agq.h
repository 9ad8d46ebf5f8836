// Maximum likelihood of the three-level Bernoulli, binomial and Poisson models by adaptive
// Gauss-Hermite quadrature over both random-effect levels (AGQ:Y,it,points): Newton steps with a
// Marquardt ridge and step halving, re-centred on the posterior moments after every iteration,
// then the report of the estimates.
#pragma once
#include <string>
#include <vector>

#include "veq3/nonlinear/agqinteg.h"
#include "veq3/nonlinear/nldata.h"
#include "veq3/nonlinear/nlreport.h"

namespace veq3 {

// What the last agq call produced, for the driver and the variance-covariance files.
struct AgqResult {
  int result = 0;        // 1 estimates produced, 0 failed
  int iterations = 0;
  int converged = 0;
  int singular = 0;      // the final information had a zero determinant
  int reported = 0;      // the report was written
  double loglik = 0.0;   // with the constant N ln(2pi)/2 subtracted
  std::vector<double> Hinv;            // m x m, deviance scale
  std::vector<double> sepi, sebeta;    // standard errors of TauPi (P x P) and TauBeta (Q x Q)
  int pifail = 0, betafail = 0;        // a standard error of that matrix could not be formed
  std::vector<double> gamcov;          // F x F = 2 x the gamma block of Hinv
  std::vector<double> taucov;          // (pp + qq) square = 2 x the tau block of Hinv
  NlVcvFiles vcv;                      // the files the phase leaves for the results
};

// The engine. Starts from p and the centres c (level-3 means and covariances of the last PQL
// pass; level-2 means its empirical-Bayes residuals, moving with the level-3 point by their
// slope, and covariances those given the level-3 effects). A step in the tau elements whose tau
// matrices are not acceptable, or after which the log-likelihood falls, is halved (eight times
// at most each); near a singular tau the steps go on in the Cholesky factors (halved up to
// kAgqFactorHalvings times).
// Reads settings.agqit (counted down), agqpoints, agqderivlevel, diagtaupi, diagtaubeta. On 1,
// p holds the estimates, c the posterior moments of the last evaluation pass and *loglik the
// log-likelihood; on 0, p is restored to its value at entry.
int agq(NlUnitSource& src, const NlDims& d, NlParams& p, AgqCentres& c, const NlReportLayout& layout,
        double* loglik, AgqResult* res = nullptr);

// One step theta += delta with step halving: a try whose TauPi or TauBeta is not an acceptable
// covariance matrix is undone, delta halved and "h" written to the console. 1 when one of eight
// tries was accepted, 0 (p unchanged) when none was.
int agqstep(const NlDims& d, NlParams& p, std::vector<double>& delta);

// The report: heading, TauPi and its standard errors, TauBeta and its standard errors, and the
// fixed effects (table kind 17), from the values of an AgqResult.
void agqreport(const NlDims& d, const NlParams& p, const AgqResult& r, const NlReportLayout& layout);

}  // namespace veq3
