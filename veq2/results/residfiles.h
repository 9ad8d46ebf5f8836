// Level-1 and level-2 residual files: free format (comma-separated text with a header line),
// SYSTAT command files, SAS programs, SPSS system files and Stata files.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/resid/residfile.h"

namespace veq2 {

// The level-1 records of the analysis units as the data pass read them (linear runs), kept for
// the level-1 residual file.
struct ResidRecords {
  int n1 = 0;
  std::vector<std::vector<double>> recs;   // per unit: n_j x n1
  std::vector<std::vector<double>> means;  // per unit: n1 unit means
};
extern ResidRecords residrecords;

// The data pass's record hook of a linear run that asks for a level-1 residual file.
void residcapture(int n, int n1, const double* recs, const double* means);
// Writes the requested residual files from the final estimates, each whole (temporary name,
// renamed into place when complete).
void writeresidfiles();
// The fitted value (FITVAL) of every level-1 record, unit after unit, as the level-1 residual
// file holds it (for the graph-equation file).
void graphl1fitted(std::vector<double>& fitted);
// Per unit (J x r): the least-squares residuals of the random coefficients at the final gamma
// (the level-2 file's OL), missingval for a unit without a least-squares estimate.
std::vector<double> olsresiduals();
// Per unit (J x r): the diagonal of sigma2 (C_j + M_j Vg M_j'), the level-2 file's PVC.
std::vector<double> pvcdiagonals();
// The layout of a residual file of level (1 or 2) with the columns named block by block (level 1:
// head L2ID L1RESID FITVAL SIGMA, chosen level-1 and level-2 variables; level 2: head ID NJ CHIPCT
// MDIST and the variance statistics, EB, OL, FV, EC, PV, PVC, chosen level-2 variables).
veq::ResidLayout residlayout(int kind, int level, const std::vector<std::vector<std::string>>& blocks,
                             const std::vector<std::vector<std::string>>& longnames = {});
// A record of analysis unit j holding its ID.
veq::ResidRecord residrecord(long j);
// The header line of a free-format file (level 1 or 2); names are the chosen variables' names.
void writeresidheader(FILE* fp, int level, int V, const veq::VarName13* names);

}  // namespace veq2
