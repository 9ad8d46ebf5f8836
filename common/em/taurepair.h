// The acceptance test of a variance-component matrix tau and its automatic repair (the "automatic
// fixup" answer of the starting values), shared by the programs' starting-value routines.
#pragma once
#include <functional>

namespace veq::em {

// 1 when tau (n x n) is acceptable: syminvdet inverts it with a positive determinant (the inverse
// goes to inv), no variance is negative, no correlation reaches 1 in size, positive definite.
int tauchecks(int n, const double* tau, double* inv);

// What the automatic repair may change: isfree(i, j) for the elements it may touch (null: all);
// diag keeps the matrix diagonal; shrinkdiag lets the correlation shrinkage scale a free variance
// too (its own "correlation" is always 1).
struct TauRepair {
  int n = 0;
  double* tau = nullptr;
  const double* ref = nullptr;  // the unscaled sum tau was formed from: its diagonal seeds new variances
  bool diag = false;
  bool shrinkdiag = false;
  std::function<bool(int, int)> isfree;
};

// Automatic repair of tau: negative variances (when there are any) replaced by 0.2 ref(i,i), every
// impossible correlation shrunk by 0.7 for at most 50 rounds, and when that is not enough the
// diagonal matrix 0.2 diag(ref). Returns tauchecks of the result.
int autofixtau(const TauRepair& r, double* inv);

}  // namespace veq::em
