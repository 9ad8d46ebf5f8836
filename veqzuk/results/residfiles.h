// VEQZUK's residual files: RESFIL1 (one record per level-1 record), RESFIL2 (one per level-2
// unit), RESROW (one per row) and RESCOL (one per column), for SYSTAT, SAS, SPSS or Stata, each
// with the MDM variables the user chose for it. What the fit has made (unit values, EB effects,
// posterior covariances, design rows) comes in the records below.
#pragma once
#include <string>
#include <vector>

#include "common/io/names.h"

namespace veqzuk {

// The level-2 units, the rows or the columns, in MDM order.
struct ResidUnitTable {
  std::vector<double> numids;        // numeric IDs
  std::vector<std::string> charids;  // character IDs: the 12 places of each ID slot
  int nvars = 0;
  std::vector<double> data;          // nvars values of each unit
  std::vector<long> nrecords;        // NJK (level-1 records), NJ or NK (level-2 units)
  std::vector<double> eb;            // q EB effects of each unit
  std::vector<double> postvar;       // q x q posterior covariance of each unit (by columns), in units of sigma2
  std::vector<int> rowindex, colindex;  // level-2 units only: each unit's row and column
  size_t size() const { return nrecords.size(); }
};

// The level-1 records of one level-2 unit, in the order of its block.
struct ResidL1Unit {
  int count = 0;
  std::vector<double> values;   // count x n1 level-1 values
  std::vector<double> outcome;  // per record the outcome (non-linear runs: the working variate)
  std::vector<double> xfixed;   // count x F: design rows of the fixed part
  std::vector<double> z;        // count x q2: design rows of the unit effects
  std::vector<double> w;        // count x qr: design rows of the row effects
  std::vector<double> c;        // count x qc: design rows of the column effects
};

struct ResidFileWanted {
  bool on = false;
  std::string name;
};

struct ResidInput {
  int kind = 6;                          // 3 SYSTAT, 5 SAS, 6 SPSS, 8 Stata
  bool numericids = true;
  std::vector<veq::VarName13> names[4];  // level-1, level-2, row and column name lists (slot 0 the intercept)
  ResidFileWanted resfil1, resfil2, resrow, rescol;
  // Chosen variables, 1-based indices into a name list (0 entries are passed over): RESFIL1's
  // level-1, level-2, row and column groups, and the variables of RESFIL2, RESROW and RESCOL.
  std::vector<int> l1vars, l1l2vars, l1rowvars, l1colvars, l2vars, rowvars, colvars;
  int q2 = 0, qr = 0, qc = 0;
  // The subscripts of the random effects of tau, omega and Delta (SPSS long names).
  std::vector<std::string> tausub, omegasub, deltasub;
  double sigma2 = 1.0;
  std::vector<double> gamma;
  ResidUnitTable units, rows, cols;
  std::vector<ResidL1Unit> l1units;  // one per level-2 unit
  std::vector<std::string> inputs;   // the run's input files, which no residual file may replace
};

// Writes every wanted file. Column names that coincide are made unique with a note on the console.
void writeresiduals(const ResidInput& in);

}  // namespace veqzuk
