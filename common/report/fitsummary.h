// What the two repeated-measures programs report alike about their covariance structures: the
// "Summary of Model Fit" table that compares the fitted level-1 structures by their deviances, the
// level-1 parameter table of a structured model, and the writers of their variance-covariance
// files.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/stats/level1cov.h"

namespace veq {


// Why a fitted model is no maximum of its likelihood: its deviance is listed with a mark and kept
// out of the chi-square comparisons.
enum FitFlaw : int {
  kFitSound = 0,
  kFitIterLimit = 1,     // the iteration limit ended the fit before convergence
  kFitScoringFailed = 2, // the Fisher scoring steps could not go on
  kFitNotPosDef = 3,     // a covariance matrix estimate is not positive definite
};

// One fitted model of the comparison table: its structure, number of parameters and deviance.
struct ModelFit {
  int structure = 0;
  int nparams = 0;
  double deviance = 0.0;
  int flaw = kFitSound;
};

// The flaw of a fit from how its iterations ended (neither converged nor stopped from the keyboard:
// the iteration limit) and its estimates: the n_k x n_k covariance matrices mats (those with
// n_k > 0) must be positive definite.
int fitflaw(bool converged, bool userstop, bool scoringfailed, int nmats, const int* n, const double* const* mats);

// The table of the models in the order fitted (at most three: unrestricted when fitted,
// homogeneous, the chosen structure) with their chi-square comparisons; nothing for one model.
// A flawed model's deviance carries " *", it enters no comparison, and a note under the table
// says why.
void printfitsummary(const std::vector<ModelFit>& list);

// n values "%15.7lf ", a line break after every 60th but the last, and a final line break.
void writevec(FILE* fp, int n, const double* values);
// The rows of the n x m matrix M (column-major), one writevec each.
void writematrixrows(FILE* fp, int n, int m, const double* M);

// The variance-covariance files of each structure (CovStructure order).
inline constexpr const char* kVcvNames[] = {"unr_vcv.dat", "homo_vcv.dat", "hetero_vcv.dat", "loglin_vcv.dat",
                                            "auto_vcv.dat"};
inline constexpr const char* kGamVcvNames[] = {"unr_gamvcv.dat", "homo_gamvcv.dat", "hetero_gamvcv.dat",
                                               "loglin_gamvcv.dat", "auto_gamvcv.dat"};
// The variance-covariance files of a run that asks for them: both files of every structure it
// fits (the unrestricted model unless suppressed; for a structured model the homogeneous one
// and the chosen structure).
std::vector<std::string> vcvfilesofrun(bool unrestricted, int covstructure);
// The gamma file of a structure: the F gammas as one row, then the rows of their F x F covariance
// matrix; mode "w" writes it anew, "a+" appends (a checked whole-file output).
void writegamvcvfile(int structure, const char* mode, int F, const double* gammas, const double* gammacov);

// The level-1 covariance parameters of a structured model and their standard errors: sigma2
// (homogeneous and autoregressive), the T occasion variances (heterogeneous, and implied by the
// alphas of the log-linear model), alpha0 .. alphaC (log-linear), rho (autoregressive). se holds
// the standard errors of the model's parameters, the level-1 ones from sefirst on in the order
// sigma2 | the T variances | the alphas | sigma2, rho; null: "Not computable".
struct Level1Table {
  int structure = kHomogeneous;
  int T = 0;
  const std::vector<std::string>* occasionnames = nullptr;
  double sigma2 = 0.0;
  const double* sigma2t = nullptr;
  const double* alpha = nullptr;
  int ntimevars = 0;
  double rho = 0.0;
  const double* se = nullptr;
  int sefirst = 0;
};
void printlevel1table(const Level1Table& p);

}  // namespace veq
