// ZUK3's residual files: RESFIL1 (one record per level-1 record of the analysis), RESROW (one per
// row), RESCOL (one per column) and RESCLUS (one per cluster), for SYSTAT, SAS, SPSS or Stata,
// each with the MDM variables the user chose for it. The estimation hands over what it has made
// (unit values, EB residuals, posterior variances, design rows) in the records below.
#pragma once
#include <string>
#include <vector>

#include "common/io/names.h"

namespace zuk3 {

// The rows, the columns or the clusters, in MDM order.
struct ResidUnitTable {
  std::vector<double> numids;        // numeric IDs
  std::vector<std::string> charids;  // character IDs: the 12 places of each ID slot
  int nvars = 0;
  std::vector<double> data;          // nvars values of each unit, as the analysis used them (centered where the model centers)
  std::vector<long> nrecords;        // level-1 records of each unit (NJ, JK, K)
  std::vector<double> eb;            // q EB residuals of each unit
  std::vector<double> postvar;       // q x q posterior-variance block of each unit (by columns), in units of sigma2
  std::vector<int> clusindex;        // columns only: each column's cluster (index into the cluster table)
  bool cumulative = false;           // a record's effect of this table also enters the later records of its row
  size_t size() const { return nrecords.size(); }
};

// The level-1 records of one row, in the order of the row's block.
struct ResidL1Unit {
  int count = 0;
  std::vector<int> colindex;     // per record, its column
  std::vector<int> clusindex;    // per record, its cluster
  std::vector<double> values;    // count x n1 level-1 values, as the analysis used them
  std::vector<double> outcome;   // per record the outcome (non-linear runs: the working outcome)
  std::vector<double> xfixed;    // count x nfixed: design row of the fixed part
  std::vector<double> zrow;      // count x qrow: design row of the random row effects
  std::vector<double> zcol;      // count x qcol: design row of the random column effects
  std::vector<double> zclus;     // count x qclus: design row of the random cluster effects
};

struct ResidFileWanted {
  bool on = false;
  std::string name;  // as the run's settings give it (defaults filled by setresfilnames)
};

struct ResidInput {
  int kind = 6;                              // 3 SYSTAT, 5 SAS, 6 SPSS, 8 Stata
  bool numericids = true;
  std::vector<veq::VarName13> names[4];      // level-1, row, column and cluster name lists (slot 0 the intercept)
  ResidFileWanted resfil1, resrow, rescol, resclus;
  // Chosen variables, 1-based indices into a name list (0 entries are passed over): RESFIL1's
  // level-1, row, column and cluster groups, and the variables of RESROW, RESCOL and RESCLUS.
  std::vector<int> l1vars, l1rowvars, l1colvars, l1clusvars, rowvars, colvars, clusvars;
  int qrow = 0, qcol = 0, qclus = 0;         // random row, column and cluster effects
  // The labels of each random effect: three per row and per cluster effect, two per column effect.
  std::vector<std::string> rowlabels, collabels, cluslabels;
  double sigma2 = 1.0;
  std::vector<double> gamma;                 // the fixed effects
  ResidUnitTable rows, cols, clusters;
  std::vector<ResidL1Unit> l1units;          // one per row
  std::vector<std::string> inputs;           // the run's input files, which no residual file may replace
};

// Writes every wanted file. Column names that coincide are made unique with a note on the console.
void writeresidfiles(const ResidInput& in);

}  // namespace zuk3
