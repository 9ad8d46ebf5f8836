// The pieces of ZUK2's linear engine that work on the fit's data in memory: the level-1 data
// read from the MDM file, the products of the first pass, the sampling weights and double-mean
// centring. estimate() strings them together.
#pragma once
#include <vector>

#include <suitesparse/cs.h>

#include "zuk2/estimation/design.h"

namespace zuk2 {

// Products of the first pass that stay fixed for the iterations (column-major matrices).
struct CrossProducts {
  int nf = 0, qr = 0, qc = 0;
  long u = 0;
  std::vector<double> XX, Xy;          // nf x nf, nf
  double yy = 0.0;
  std::vector<double> XZc;             // nf x u
  std::vector<double> Zcy;             // u
  cs* ZcZc = nullptr;                  // u x u, sparse
  // Per row unit: Zb'Zb (qr x qr), X'Zb (nf x qr), Zb'y (qr); per record W_m (qr x qc).
  std::vector<double> ZbZb, XZb, Zby, W;
  // Weighted runs: the sandwich needs the design rows again, record-major (singly weighted).
  bool weighted = false;
  ~CrossProducts();
};

// Reads every row unit of the MDM file into l1data: run-time deletion, double-mean centring of
// the D variables, cell-mean and grand-mean centring. Returns the record count after deletion.
long loadlevel1();

// LEVEL1WEIGHT: and ROWWEIGHT: into est.Level1Weights (one per kept record) and est.RowWeights
// (one per row unit with records), normalised to mean 1; a weight of 0 or less ends the run.
void setweights(const std::vector<double>& rowmeans);

// Double-mean centring of the D variables (centring code 3) of the records in l1data: the row
// mean (from the per-row means rowmeans, Nrow x n1) is removed, then the projection on the
// column indicators, each record's indicator being 1 - n_c/count at its own column unit.
void doublemeancenter(const std::vector<double>& rowmeans);

// The design rows of row unit r: X, Zb, Zc record-major, with the weight factors of the run.
void unitdesign(const DesignTerms& t, long r, std::vector<double>& X, std::vector<double>& Zb,
                std::vector<double>& Zc, std::vector<double>& y);

// Index of row unit r among the row units with records (its slot in est.RowWeights).
long rowslot(long r);

// The first pass: the products of every row unit.
void firstpass(const DesignTerms& t, CrossProducts& cp);

// The first pass of a multinomial or ordinal run: the same products summed over the category
// equations of every record through its level-1 weight matrix W (X'WX, Zb'WZc per record, ...).
void catfirstpass(const DesignTerms& t, CrossProducts& cp);

}  // namespace zuk2
