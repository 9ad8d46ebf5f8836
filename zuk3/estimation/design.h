// How both ZUK3 engines see the data: one unit block per row, each record naming its column and
// the cluster of that column. The column and cluster tables of the MDM file in memory, the reader
// of one row's block, the four design matrices of a row (fixed part, random row, column and
// cluster effects), the row's cross-products added at the blocks of the records' columns or
// clusters (with the cumulative terms of DEFLECTION: CUMULATIVE), and the counts of fixed effects
// per random term and the degrees of freedom of the fixed effects that the report tables use.
#pragma once
#include <cstdio>
#include <vector>

namespace zuk3 {

// The column and cluster tables of the MDM file and the per-record indices of the row last read.
struct DesignData {
  std::vector<double> grandmeans;  // n1 + nrow + ncol + nclus: level-1, row, column, cluster means
  std::vector<double> coldata;     // C x ncol, one column unit after the other
  std::vector<double> clusdata;    // K x nclus, one cluster after the other
  std::vector<int> colindex;       // column unit of each record of the current row
  std::vector<int> clusindex;      // cluster of each record of the current row
};
extern DesignData design;

// A row's ID: numeric, or the 12 characters of its slot.
struct RowId {
  double num = 0.0;
  char text[13] = {};
};

// Reads the grand means and the column and cluster tables from fp, which stands after the
// header. A short read ends the run with code 4.
void readunittables(FILE* fp);

// Reads one row's block from fp: the MDM file (withmeans: count, indices, the n1 row means, the
// records, the ID and the nrow row values) or the working data of a non-linear model (no means,
// no ID) with n1 values per record. The indices go to design.colindex and design.clusindex.
// Returns 1 when a block was read, 0 when the stream ended before the count; a block that is cut
// short or names a unit outside the tables ends the run with code 4.
int readunitblock(FILE* fp, bool withmeans, int n1, int& nr, std::vector<double>& means,
                  std::vector<double>& records, std::vector<double>& rowvalues, RowId& id);

// The level-1 variables (slots from 1) whose missing-value code removes a record at run time:
// the ones listed by LEVEL1DELETION:, those of the model and the level-1 weight; none when the
// MDM file was made without missing records or nothing is listed.
std::vector<int> l1deletionvars();

// The term-table records that make the columns of the four design matrices, in table order.
struct DesignTerms {
  std::vector<int> fixed, rowrand, colrand, clusrand;
};
DesignTerms designterms();

// The design rows of the row's nr records (n1 values each, row values rowvalues, indices of
// design), record after record: X (nr x p), Zr (nr x qrow), Zc (nr x qcol), Zs (nr x qclus with
// the FIRSTCLUSEFF places). weights: one multiplier per record, or null. Zc and Zs are zeroed
// first.
void designrow(const DesignTerms& t, int nr, int n1, const double* records, const double* rowvalues,
               const double* weights, double* X, double* Zr, double* Zc, double* Zs);

// Adds the cross-products B(i)'A(j) of a row's nr records (A wa values per record, B wb) into M
// (leading dimension ld) at the blocks of the records' units: row offset wb*first[i], column
// offset wa*last[j] (0 when last is null). Under the cumulative Z-structure a unit's effect of
// record i enters every later record of the row as well.
void addcrossblocks(const double* A, int wa, const double* B, int wb, int nr, double* M, long ld,
                    const int* first, const int* last);

// Per random term, the number of fixed effects with the same two first factors (added to the
// arrays, which the caller zeroes): colcount (qcol), cluscount (qclus), rowcount (qrow), and
// colextra (qcol), 1 where the column term's fixed effect also has a random cluster term.
void countterms(int* colcount, int* cluscount, int* rowcount, int* colextra);

// Degrees of freedom of each fixed effect (first p values) and the flag of those that got the
// level-1 degrees of freedom (last p), from the sizes of the fit.
void fixeddf(int* df);

}  // namespace zuk3
