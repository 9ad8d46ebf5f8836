// What one stage of a non-linear fit (Laplace-6, EM-Laplace) leaves in the imputation state file.
#pragma once
#include <vector>

namespace veq2 {

struct StageRecord {
  int ok = 0;
  std::vector<double> T, taudisp, vals, gamma, Vg;  // T and Vg full (f x f, F x F)
};

}  // namespace veq2
