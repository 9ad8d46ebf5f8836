// Residual files of the cross-classified programs: a level-1 file (one record per level-1 record,
// with the IDs of its units in every classification, L1RESID, FITVAL and SIGMA) and one file per
// classification (rows, columns, clusters: the unit's IDs, its record count, its EB residuals, its
// posterior variances), each followed by the variables the user chose for it. The program says
// what its classifications and columns are called; the records are made and written here,
// through the writers of every kind in residfile.h. The views below borrow the program's tables.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "common/io/names.h"

namespace veq {

// The units of one classification, in MDM order.
struct CrossUnits {
  std::span<const double> numids;        // numeric IDs
  std::span<const std::string> charids;  // character IDs: the 12 places of each ID slot
  size_t nvars = 0;
  std::span<const double> data;          // nvars values of each unit
  std::span<const long> nrecords;        // level-1 records of each unit
  size_t q = 0;                          // random effects of the classification
  std::span<const double> eb;            // q EB residuals of each unit
  std::span<const double> postvar;       // q x q posterior variances of each unit (by columns), in units of sigma2
  std::span<const int> parent;           // the unit's unit in a classification that holds it (columns: their cluster)
  std::span<const int> parent2;          // the unit's unit in a second such classification
  // The effect of a record's unit also enters every later record of its block (a cumulative
  // design): a record's fitted value carries its own effect and those of the records before it.
  bool cumulative = false;
  size_t size() const { return nrecords.size(); }
};

// The view of a program's unit table (its numids, charids, nvars, data, nrecords, eb and postvar)
// with q random effects.
template <class Table>
CrossUnits crossunits(const Table& t, int q) {
  CrossUnits v;
  v.numids = t.numids;
  v.charids = t.charids;
  v.nvars = static_cast<size_t>(t.nvars > 0 ? t.nvars : 0);
  v.data = t.data;
  v.nrecords = t.nrecords;
  v.q = static_cast<size_t>(q > 0 ? q : 0);
  v.eb = t.eb;
  v.postvar = t.postvar;
  return v;
}

// The level-1 records of one unit of classification 0 (a row).
struct CrossL1Block {
  size_t count = 0;
  std::vector<std::span<const int>> unitindex;  // per classification 1, 2, ...: each record's unit (-1: none)
  std::span<const double> values;               // count x n1 level-1 values
  std::span<const double> outcome;              // each record's outcome (non-linear runs: the working outcome)
  std::span<const double> xfixed;               // count x nfixed: design rows of the fixed part
  std::vector<std::span<const double>> z;       // per classification: count x q design rows of its random effects
};

// Variables chosen for a file, 1-based indices into a name list whose slot 0 is the intercept
// (name k is value k-1 of a unit); 0 entries are passed over.
struct CrossChosen {
  std::span<const VarName13> names;
  std::vector<int> vars;
};

// What every file of a run shares.
struct CrossResid {
  int kind = 6;              // kResidFree, kResidSystat, kResidSas, kResidSpss, kResidStata
  bool numericids = true;
  const char* product = "";  // the program's name in the SPSS product text
  bool spssmissing = false;  // SPSS value columns declare missingval as user-missing
  double sigma2 = 1.0;
  std::span<const double> gamma;
  std::vector<CrossUnits> tables;  // table 0: the classification whose units hold the level-1 blocks
  size_t n1 = 0;                   // level-1 values of a record
  std::vector<CrossL1Block> l1;    // one per unit of table 0
};

// The level-1 file: its ID columns (one per table, in table order) and its chosen groups (the
// level-1 group, then one per table).
struct CrossL1File {
  std::string name;
  std::vector<std::string> idnames;
  CrossChosen l1vars;
  std::vector<CrossChosen> tablevars;
};

// The file of the units of one table.
struct CrossUnitFile {
  std::string name;
  size_t table = 0;
  int parenttable = -1;               // the table whose ID follows the unit's own (through CrossUnits::parent)
  int parenttable2 = -1;              // the table whose ID follows the parent's (through CrossUnits::parent2)
  std::vector<std::string> idnames;   // the unit's ID column, then the parents'
  std::string countname;              // the count column
  std::string systatcount;            // its name in the SYSTAT INPUT list ("" : countname)
  std::string dataset;                // the SAS data set; in upper case the SYSTAT file SAVE names
  std::vector<std::string> ebnames, eblong, pvnames, pvlong;  // long names: SPSS only, "" none
  CrossChosen vars;
};

// Writes the level-1 file: FITVAL = xfixed gamma + the sum over the tables of z times the EB
// residuals of the record's unit (of a cumulative table: summed over the record and the records
// before it in its block), L1RESID = outcome - FITVAL, SIGMA = sqrt(sigma2).
void writecrossl1(const CrossResid& r, const CrossL1File& f);
// Writes a unit file: IDs, count, EB residuals, the lower triangle of the posterior variances
// times sigma2 row by row, chosen variables.
void writecrossunits(const CrossResid& r, const CrossUnitFile& f);

// Refuses (message and code 100) two files of one name and a file that would replace an input.
void refuseresidclash(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs);

}  // namespace veq
