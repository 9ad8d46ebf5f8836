// Multinomial and ordinal runs: the set-up of the categories and the first category working
// data, the per-record category matrix and design rows, and the working data of the next macro
// pass. The working data live in the run's working-data file (little-endian): a header of one
// int32 per level-3 unit of the MDM file (its level-2 units with records, 0 when it has none),
// then per kept record the level-3 and level-2 IDs (8-byte double or 13 bytes), z, eta, y*, p
// (A doubles each) and the record's in-model level-1 predictors.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "veq3/mdm/mdmfile.h"

namespace veq3 {

struct CategoryWork {
  int M = 0;                    // categories
  int A = 0;                    // working variates per record, M - 1
  int nx = 0;                   // in-model level-1 predictors per record
  std::vector<int> xslots;      // their level-1 slots, in MDM column order
  std::vector<double> values;   // category values, ascending
  std::vector<long> counts;     // records per category
  std::vector<double> prob0;    // starting probabilities (ordinal: cumulative), A entries
  std::vector<double> eta0;     // starting logits, A entries
  std::vector<int> l3count;     // per level-3 unit of the MDM file: level-2 units with records
  std::vector<int> l2count;     // per kept level-2 unit: its records
  long nrecords = 0;
  FILE* level2rows = nullptr;   // per kept level-2 unit its n2 level-2 values after centring
};
extern CategoryWork catwork;

// One record of the working-data file.
struct CategoryRecord {
  UnitId id3, id2;
  std::vector<double> z, eta, ystar, p, x;
};
void writecatrecord(FILE* fp, const CategoryRecord& r);
// Reads one record of A working variates and nx predictors; a short read ends with code 4.
void readcatrecord(FILE* fp, int A, int nx, CategoryRecord& r);

// Finds the categories of the outcome, writes the first working data and the level-2 rows,
// fills the category labels and holds sigma2 at 1. Failures end the run.
void setupcategories();

// The A x A category matrix of a probability vector: multinomial diag(p) - pp' (the level-1
// weight matrix), ordinal 1 / ((1 - g_i) g_j) for i <= j (the covariance of the working
// variates).
void catmatrix(double* out, const double* p);

// Ordinal design rows of one record (rows of ncoef doubles): predictors x_1..x_(e-s) in columns
// s..e-1 (s = 1 with an intercept, e the first threshold column); with 0 < nrand < ncoef the
// random rows (rows of nrand doubles) get the random predictors from position 1 when the
// intercept is random, else from 0. Intercept and threshold entries are the caller's.
void catblock(int nrand, int ncoef, int A, const double* x, double* fixedrows, double* randomrows);

// The fixed design rows of one record (A rows of terms.P0 doubles) in a category run.
void catdesign(const double* x, double* D);

// Rewrites the working data from the current gammas and the posterior means (uhat per kept
// level-3 unit, rhat per kept level-2 unit): new eta, probabilities, working variates.
// macroiter is the number of the macro pass just run (eta beyond +-30 counts as +-2 for the
// probabilities before pass 8).
void l1weightmatrix(int macroiter, const std::vector<double>& gammas, const std::vector<double>& uhat,
                    const std::vector<double>& rhat);

// The data pass of a category run: per record C += D'WD, b += D'Wz, y'y += z'Wz, then the
// per-unit products of the iterations.
void catdatapass();

// Before the passes of a category run: the refusals of what such a run cannot do, the derived
// terms and their random parts (the report labels follow from them).
void catprepare();
// The macro passes of a category run, until the estimates settle or the passes run out; every
// pass records its final results at the same place of series (when not null), so the record of
// the last pass is the one that stays.
void catestimate(FILE* series);

}  // namespace veq3
