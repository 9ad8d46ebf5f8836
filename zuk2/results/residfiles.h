// ZUK2's residual files: RESFIL1 (one record per level-1 record of the analysis), RESROW (one per
// row unit) and RESCOL (one per column unit), in free format or for SYSTAT, SAS, SPSS or Stata,
// each with the MDM variables the user chose for it. The estimation hands over what it has made
// (unit values, EB residuals, posterior variances, design rows) in the records below.
#pragma once
#include <string>
#include <vector>

#include "common/io/names.h"

namespace zuk2 {

// The row units or the column units, in MDM order.
struct ResidUnitTable {
  std::vector<double> numids;        // numeric IDs
  std::vector<std::string> charids;  // character IDs: the 12 places of each ID slot
  int nvars = 0;
  std::vector<double> data;          // nvars values of each unit (the MDM's row or column data)
  std::vector<long> nrecords;        // level-1 records of each unit (NK, NQ)
  std::vector<double> eb;            // q EB residuals of each unit
  std::vector<double> postvar;       // q x q posterior-variance matrix of each unit (by columns), in units of sigma2
  bool cumulative = false;           // a record's effect of this table also enters the later records of its row
  size_t size() const { return nrecords.size(); }
};

// The level-1 records of one row unit, in MDM order.
struct ResidL1Unit {
  int count = 0;
  std::vector<int> colindex;     // per record, its column unit
  std::vector<double> values;    // count x n1 level-1 values
  std::vector<double> outcome;   // per record the outcome (non-linear runs: the working outcome)
  std::vector<double> xfixed;    // count x nfixed: design row of the fixed part
  std::vector<double> zrow;      // count x qr: design row of the random row effects
  std::vector<double> zcol;      // count x qc: design row of the random column effects
};

struct ResidFileWanted {
  bool on = false;
  std::string name;
};

struct ResidInput {
  int kind = 6;                              // 2 free format, 3 SYSTAT, 5 SAS, 6 SPSS, 8 Stata
  bool numericids = true;
  std::vector<veq::VarName13> names[3];      // level-1, row and column name lists (slot 0 the intercept)
  ResidFileWanted resfil1, resrow, rescol;
  // Chosen variables, 1-based indices into a name list (0 entries are passed over): RESFIL1's
  // level-1, row and column groups, RESROW's row variables, RESCOL's column variables.
  std::vector<int> l1vars, l1rowvars, l1colvars, rowvars, colvars;
  int qr = 0;                                // random row effects (order of tau(rows))
  int qc = 0;                                // random column effects
  std::vector<std::string> rowlabels;        // two labels per random row effect
  std::vector<std::string> collabels;        // two labels per random column effect
  double sigma2 = 1.0;
  std::vector<double> gamma;                 // the fixed effects
  ResidUnitTable rows, cols;
  std::vector<ResidL1Unit> l1units;          // one per row unit
  std::vector<std::string> inputs;           // the run's input files, which no residual file may replace
};

// Writes every wanted file. Column names that coincide are made unique with a note on the console.
void writeresidfiles(const ResidInput& in);

}  // namespace zuk2
