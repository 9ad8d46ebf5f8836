// VEQ4's residual files: RESFIL1 (one record per level-1 record of the analysis), RESFIL2 to
// RESFIL4 (one per level-2, level-3 and level-4 unit: EB residuals, posterior covariances times
// sigma2 and the count of nested units), each with the MDM variables chosen for it, in free
// format or for SYSTAT, SAS, SPSS or Stata. They are made from the estimation state (estimstate.h)
// and the level-2 scratch streams the last iteration left.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/resid/residfile.h"

namespace veq4 {

// The description of the file of level (1..4) in the run's kind: its column blocks, with names
// that coincide made unique (a note on the console naming file), and its SYSTAT and SAS heads.
veq::ResidLayout residlayout(int level, const std::string& file);

// Writes every file of RESFIL1: to RESFIL4: that is on.
void writeresidfiles();

// What the level-1 pass reads each level-2 unit with and builds its design rows with (the
// estimation's own routines; the tests give their own).
struct L1Access {
  int (*readblock)(FILE* fp, int* count, int withextras, double* means, double* data, double* l2values, void* id1,
                   void* id2);
  void (*design)(int m, long k, long l, const double* records, const double* l2values, const double* s, double* x,
                 double* z4, double* z3, double* z2);
};
L1Access estimationaccess();

// The records of RESFIL1 into the open file f: per level-1 record of the analysis its IDs,
// L1RESID = outcome - FITVAL, FITVAL = x gamma + z4 v_l + z3 u_k + z2 r_j, SIGMA and the chosen
// values. A linear run reads the MDM file and prepares each unit as the estimation did (deletion
// of records with missing values, centering); a non-linear run reads the rewritten work file.
void writel1resid(const veq::ResidFile& f, const L1Access& access);

}  // namespace veq4
