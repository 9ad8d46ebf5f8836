// What the engine of the design "row by (column within clusters)" keeps of the data after its
// set-up pass: per row the small cross-products of its random row effects with everything else,
// and the totals indexed by column and cluster. All values already weighted.
#pragma once
#include <suitesparse/cs.h>

#include <string>
#include <vector>

namespace zuk3 {

// One row. Its records' column and cluster effects enter through the blocks Gc and Gs summed
// over the records of the same column or cluster (under the cumulative Z-structure each record's
// block also holds the later records' row design rows).
struct RowBlock {
  int nr = 0;
  std::vector<int> ucol, uclus;   // the columns and clusters the row meets, in the order first met
  std::vector<double> ZZ;         // Zr'Zr, qrow x qrow
  std::vector<double> XZ;         // Zr'X, qrow x p
  std::vector<double> Zy;         // Zr'y, qrow
  std::vector<double> Gc;         // per met column Zr'Zc of its records, qrow x qcol
  std::vector<double> Gs;         // per met cluster Zr'Zs, qrow x qclus
};

// Matrices column-major unless said otherwise.
struct FullStats {
  int p = 0, qrow = 0, qcol = 0, qclus = 0;
  long N = 0, R = 0, C = 0, K = 0;
  long u1 = 0, u2 = 0;       // C*qcol column effects, K*qclus cluster effects
  double yy = 0.0;
  std::vector<double> XX, Xy;  // p x p, p
  std::vector<double> ZcX;     // u1 x p by rows (effect after effect, p values each)
  std::vector<double> Zcy;     // u1
  std::vector<double> ZsX;     // u2 x p by rows
  std::vector<double> Zsy;     // u2
  std::vector<double> ZsZc;    // u2 x u1
  std::vector<double> ZsZs;    // u2 x u2
  cs* ZcZc = nullptr;          // u1 x u1, sparse
  std::vector<RowBlock> rows;
  std::vector<long> colrecords;  // records per column
  FullStats() = default;
  FullStats(const FullStats&) = delete;
  FullStats& operator=(const FullStats&) = delete;
  ~FullStats();
};

// The starting values of Sigma2, Tau, Delta1 and Delta2 by the method of moments from the
// current fixed effects; ybar the outcome's mean. Writes them to the listing and repairs an
// unacceptable matrix (fixtau).
void startvalsfull(const FullStats& st, double ybar);

// Writes text to the listing (when it is a file) and ends the run with code 100.
[[noreturn]] void listedfail(const std::string& text);

}  // namespace zuk3
