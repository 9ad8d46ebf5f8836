// The run block of the imputation state file: the records one run of an imputation or
// plausible-value series appends, and their reader. Writers and reader share the layout below,
// so a block is always read back as it was written.
//
// A block, in order (doubles little-endian, "packed" = lower triangle row by row):
//   least-squares record (when the least-squares results are printed): sigma2; gamma (F);
//     Vg0 packed (divided by sigma2); the least-squares robust dispersion packed
//   EM record (f > 0): int units with an OLS estimate; sigma2; log-likelihood; [ML: SE of
//     sigma2]; T packed; [ML: H x H tau dispersion]; f reliabilities
//   gamma record: gamma (F); Vg packed (divided by sigma2)
//   robust record (not in the first pass of a macro-iteration model): its dispersion packed,
//     first element missingval when there is none
//   chi-square record (f > 0): f chi-squares
//   Laplace-6 record (asked for, f > 0): int 1 and the stage record, or int 0
//   EM-Laplace record (asked for, f > 0): int 1 and the stage record, or int 0
//   population-average gamma and robust records (Bernoulli, binomial and Poisson models)
// Stage record: T packed; H x H tau dispersion; f values; gamma (F); its dispersion packed.
#pragma once
#include <cstdio>
#include <vector>

#include "veq2/model/stagerecord.h"

namespace veq2 {

// Which records a block of the current model holds.
struct BlockLayout {
  int f = 0, F = 0;
  bool ls = false;        // least-squares record
  bool em = false;        // EM, gamma, robust and chi-square records of the (unit-specific) fit
  bool fullml = false;
  bool laplace6 = false;
  bool emlaplace = false;
  bool popav = false;     // population-average gamma and robust records
};

// One run's block, matrices expanded to full column-major form.
struct RunBlock {
  double sigma2ls = 0.0;
  std::vector<double> gammals, Vg0ls, robustls;
  int nols = 0;
  double sigma2 = 0.0, loglik = 0.0, sigma2se = 0.0;
  std::vector<double> T, taudisp, reliab;
  std::vector<double> gamma, Vg, robust, chisq;
  StageRecord laplace6, emlaplace;
  std::vector<double> pagamma, paVg, parobust;
};

// The layout of the run in progress (model flags and settings of this run).
BlockLayout currentlayout();

// Writers: each appends one record at the state file's current position (short write: code 5).
void stateputls(FILE* fp, int F, double sigma2, const double* gamma, const double* Vg0, const double* robust);
void stateputem(FILE* fp, const BlockLayout& L, int nols, double sigma2, double loglik, double sigma2se,
                const double* T, const double* taudisp, const double* reliab);
void stateputgamma(FILE* fp, int F, const double* gamma, const double* Vg);
// robust null or empty: a record whose first element is missingval.
void stateputrobust(FILE* fp, int F, const double* robust);
void stateputchisq(FILE* fp, int f, const double* chisq);
// A Laplace-6 or EM-Laplace stage: the int 0 after a failure, else 1 and its record.
void stateputstage(FILE* fp, const BlockLayout& L, const StageRecord& r);

// Reads one block laid out as L at the current position (short read: code 4).
RunBlock stateread(FILE* fp, const BlockLayout& L);
// The length of the block at pos under L (the stage flags are read from the file); -1 when
// the bytes there cannot be such a block.
long stateblockbytes(FILE* fp, const BlockLayout& L, long pos);

// For the stages that run after the penalized quasi-likelihood iterations: appends the stage's
// record to the state file of an imputation or plausible-value run (nothing otherwise).
void appendstagerecord(const StageRecord& r);

// The state file of the run, or null when this run keeps none.
FILE* statefileofrun();
// The state file is set back to pos and cut there (a later pass replaces what followed).
void statesetback(long pos);
// Current position of the run's state file (-1 without one).
long stateposition();

}  // namespace veq2

namespace veq2 {

// The records of the estimation driver, from the estimates of the pass (no-ops when the run
// keeps no state file).
void staterecordls();            // after the least-squares robust standard errors
void staterecordfit(bool emrec);  // EM record (when emrec) and gamma record
void staterecordrobust(bool computed);  // robust record; missing when not computed in this pass
void staterecordchisq(bool computed);   // chi-squares; missing when not computed in this pass

}  // namespace veq2
