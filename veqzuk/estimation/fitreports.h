// What the VEQZUK estimation reports while a fit runs and after it: the covariance matrices (as
// estimates or new values, and as correlations), the fixed-effect and ratio tables, the variance
// components and the hypothesis tests. The driver hands estimate() the program's observer (made in
// results/); the fit's steps report to it through reports() while the fit runs. A report left as
// it stands here writes nothing. Matrices are column-major unless a routine says otherwise; labels
// and notation come from the run state. What the fit leaves for the residual files comes back in
// its FitResult.
#pragma once
#include <vector>

#include "common/run/fitobserver.h"
#include "veqzuk/model/estimstate.h"

namespace veqzuk {

class FitReports : public veq::run::FitObserver {
 public:
  // which: 0 tau (level 2), 1 omega (rows), 2 Delta (columns); isnew prints "New ", isstart the
  // "(0)" of starting values.
  virtual void printnewtau(int which, int isnew, int isstart, int q, const double* matrix) {
    (void)which, (void)isnew, (void)isstart, (void)q, (void)matrix;
  }
  virtual void printtaucorr(int which, int q, const double* matrix) { (void)which, (void)q, (void)matrix; }
  // df: p degrees of freedom, then p fallback flags; cov in units of sigma2.
  virtual void printoutcome(int p, const int* df, int kind, double sigma2, const double* cov, const double* gammas) {
    (void)p, (void)df, (void)kind, (void)sigma2, (void)cov, (void)gammas;
  }
  virtual void printfixedeffects(int p, const int* df, int kind, double sigma2, const double* cov,
                                 const double* gammas) {
    (void)p, (void)df, (void)kind, (void)sigma2, (void)cov, (void)gammas;
  }
  // level: 1 level 2, 2 rows, 3 columns; a, b, c: q ints each (b and c for level 1 only).
  virtual void printvarcomp(int level, int q, long n, long m1, long m2, const int* a, const int* b, const int* c,
                            double sigma2, const double* matrix, const double* chisq) {
    (void)level, (void)q, (void)n, (void)m1, (void)m2, (void)a, (void)b, (void)c, (void)sigma2, (void)matrix,
        (void)chisq;
  }
  // The user's hypotheses; cov already multiplied by sigma2, row stride p.
  virtual void glht(int p, const double* gammas, const double* cov, int stride) {
    (void)p, (void)gammas, (void)cov, (void)stride;
  }
  // A micro iteration t begins: a Ctrl-C raised here reaches the iteration loop as one from the
  // keyboard would.
  virtual void iterationbegins(int t) { (void)t; }
};

// The observer of the fit under way: the one estimate() was handed, a silent one outside a fit;
// ReportsBinding hands it to the fit's steps while it lives.
inline FitReports& reports() { return veq::run::BoundObserver<FitReports>::current(); }
using ReportsBinding = veq::run::BoundObserver<FitReports>::Binding;

// What a fit leaves for the driver to hand to results/ once it has ended: the final estimates the
// level-1, level-2, row and column residual files read, and what the fit kept of the data for
// them. All column-major, in MDM unit order.
struct FitResult {
  bool residfiles = false;  // a residual file was asked for: the fields below hold its input
  std::vector<double> gammas;
  double sigma2 = 0.0;
  // Per unit its row, column and record count; the EB effects of the units, rows and columns and
  // their posterior covariance blocks (already multiplied by sigma2), as in est.
  std::vector<int> unitrow, unitcol, unitsize;
  std::vector<double> ueb, ucov, beb, bcov, ceb, ccov;
  ResidData data;
};

// The record of the fit just ended, from est (what residdata kept moves over).
FitResult fitresult();

}  // namespace veqzuk
