// Heterogeneous level-1 variance: the log-linear model log v_i = alpha_0 + sum alpha_k c_ki of the
// record variances, fitted by macro iterations (a homogeneous pass, then passes that weight every
// record by 1 / sqrt(v_i) with sigma2 fixed at 1, each followed by a Fisher-scoring update of alpha).
#pragma once
#include <vector>

#include "common/io/names.h"

namespace veq2 {

// The most Fisher-scoring steps of alpha with fixed expected squares (one call of hetl1iter).
constexpr int kHetl1MaxSteps = 100;

struct Hetl1State {
  int m = 0;                                // K + 1 coefficients of the variance model
  std::vector<double> alpha, alphaold;      // m each, alpha_0 first
  std::vector<double> H, Hinv;              // m x m: sum of c_i c_i' and its inverse
  std::vector<double> c;                    // N x m: the variance design c_i of every record
  std::vector<double> v;                    // N: the current variance of every record
  std::vector<double> estar;                // N: expected squared residuals of the last fit
  std::vector<veq::VarName13> names;        // m: INTRCPT1, then the variance predictors
  // The level-1 records of the analysis units (after run-time deletion), kept by the first pass
  // for every later pass, with the units' means.
  int n1 = 0;
  std::vector<std::vector<double>> recs, means;
  std::size_t next = 0;
  std::vector<double> tause;                // f x f standard errors of T (missingval first: none)
  double Lhom = 0.0;                        // log-likelihood of the homogeneous fit
  double Lprev = 0.0;                       // log-likelihood of the previous macro iteration
  double fixstart = 0.0;                    // FIXSIGMA2: as the run began
};
extern Hetl1State hetl1;

void resethetl1();
// 1 while the passes weight the records by their variances (after the homogeneous pass).
bool hetl1weighting();
// 1 / sqrt(v_i) of record i (in file order) in a weighting pass, else 1.
double hetl1factor(long i);
// The level-1 variance term of the log-likelihood of a weighting pass: -(sum over records of ln v_i).
double hetl1varterm();

// One re-estimation of alpha and v from the current fit (P fixed-only coefficients; design a
// work buffer of at least (F + D + 1) x Q doubles for designrow).
void hetl1c(int P, double* design);
// Fisher-scoring steps of alpha with the expected squares fixed until hetl1conv holds; more than
// kHetl1MaxSteps steps, or an alpha or v_i that is not finite, ends the run (code 100).
void hetl1iter(long N, const double* Hinv, double* alphaold);
// 1 when no alpha_k with a non-zero previous value changed by more than STOPMACRO: (relative).
int hetl1conv(const double* alphaold);
// The inverse (in Iinv, h x h with h = f(f+1)/2 + m) of the information matrix of (vech T,
// alpha) at the current fit; false when T or the information cannot be inverted.
bool hetl1information(std::vector<double>& Iinv);

// The first pass's copy of a unit's records and means (a unit-record hook), and the unit source
// that hands the kept units back in order to every later pass (the dropped units last, empty).
void hetl1capture(int n, int n1, const double* recs, const double* means);
int hetl1keptunits(int n1, int& n, double* means, double* recs);
// A pass without random effects: its (weighted) least-squares fit is its result, with the
// log-likelihood -1/2 (N ln(2 pi sigma2) + sum ln v_i + RSS / sigma2) of the scaled records
// (v_i = 1 in the homogeneous pass).
void hetl1lsfit();

}  // namespace veq2
