// The design rows of ZUK2's crossed model and the per-record products of a row unit: reading a
// row unit's block, cell-mean centring, the design rows of the three term tables, the degrees of
// freedom of the fixed effects, and the placement of per-record products at the blocks of the
// records' column units (with the cumulative column effects of DEFLECTION: CUMULATIVE).
#pragma once
#include <cstdio>
#include <vector>

namespace zuk2 {

// The terms of one table selected for the design: fixed effects (nfactors > 0), or the random
// row or column terms (notrandom 0), as table record indices in order.
struct DesignTerms {
  std::vector<int> fixed, rowrand, colrand;
};
// The selected records of the three tables of the run.
DesignTerms designterms();

// One row unit's block read from fp: count, column indices, the n1 row means when wantmeans,
// count x n1 values. 1 at the end of the file (no count), 0 when read; a short or impossible
// block ends the run with code 4.
int readunitblock(FILE* fp, int n1, long ncol, bool wantmeans, int& count, std::vector<int>& cols,
                  std::vector<double>& means, std::vector<double>& values);

// Cell-mean centring: the variables with centring code 1 lose their mean over the records of
// the same column unit within the row unit.
void uniquecols(int count, int n1, const int* cols, double* values, const int* center);

// X (count x nf), Zb (count x qr), Zc (count x qc), record-major, of one row unit (row r of the
// row data). w: per-record weight factors or null; rowweight > 0 divides every Zb value by its
// square root.
void designrow(const DesignTerms& t, int count, int n1, const double* values, const int* cols, long r,
               const double* w, double* X, double* Zb, double* Zc, double rowweight);

// The b category equations of one record (level-1 values x, row unit r, column unit c) of a
// multinomial or ordinal run: X (b x nf), Zb (b x qr), Zc (b x qc), one row per equation.
// Multinomial: equation e holds only the terms of its own category. Ordinal: every equation holds
// every term, and equation e > 0 a 1 in the column of its threshold.
void catdesignrow(const DesignTerms& t, bool ordinal, int b, const double* x, long r, long c, double* X,
                  double* Zb, double* Zc);

// Degrees of freedom of the fixed effects: nf values, then nf flags (1 where the value was
// replaced by the record count fallback).
std::vector<int> linkterms(long N1, long Nrow, long Ncol, int qr, int qc);

// C (n x m, column-major) += p w'.
void outeradd(double* C, int n, int m, const double* p, const double* w);

// Suffix sums of the columns of a record-major count x k matrix V under the column-effect
// structure: S_m = sum over records j >= m of V_j (cumulative) or V_m (independent), each record
// j's row scaled by omega_j when omega is given. Result count x k.
void columnsums(int count, int k, const double* V, const double* omega, bool cumulative, double* S);

}  // namespace zuk2
