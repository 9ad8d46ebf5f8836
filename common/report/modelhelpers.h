// Helpers of the model post-processing that every program with fixed-effect constraints, name
// lists and residual files shares.
#pragma once
#include <string>
#include <vector>

#include "common/io/names.h"

namespace veq {

// Removes entry b (0-based) of the first n entries: later entries move up, entry n-1 becomes
// blankname. Outside the list nothing changes.
void dropname(int n, int b, std::vector<VarName13>& list);
void dropname(int n, int b, std::vector<std::string>& list);

// The n x n constraint matrix (leading dimension n) from the codes of n fixed effects: the
// identity, then for each set k = 1, 2, ... every later member j of the set is dropped onto the
// set's first member r (element (r, j) = 1, code[j] = -k); the rows of the dropped effects are
// removed from the bottom up. Returns the number dropped; the first n - dropped rows express
// every fixed effect through the kept ones.
int constraintmatrix(int n, std::vector<int>& code, std::vector<double>& m);

// For every entry of rows[0 .. nrows*rowlen) that is neither -99 nor 0: cent[entry] = -entry
// (marks the variables that occur, before the centring question).
void markcentered(int nrows, const int* rows, int* cent, int rowlen);

// Default name of the residual file of a level (1, 2, 3) for a residual-file kind (2 free
// format, 3 SYSTAT, 5 SAS, 6 SPSS, 8 Stata); empty for any other kind.
std::string resfildefault(int resfiltype, int level);

}  // namespace veq
