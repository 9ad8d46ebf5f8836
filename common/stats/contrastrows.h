// The contrasts of the multivariate hypothesis tests of the repeated-measures programs, as their
// command files (GAMMA lines) and dialogues give them.
#pragma once
#include <vector>

namespace veq {

inline constexpr int kMaxContrastHypotheses = 24;

// Rows of F values in the order of their hypotheses (rows of hypothesis 1 first), with the row
// count of each hypothesis.
struct ContrastMatrix {
  int F = 0;                    // values per row
  std::vector<std::vector<double>> rows;
  int rowcount[kMaxContrastHypotheses] = {};
  void clear() { *this = ContrastMatrix{}; }
};

}  // namespace veq
