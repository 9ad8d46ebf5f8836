// The listing's block of run specifications and the model in equation form (level-1 model,
// row-by-column equations, centring notes, level-1 variance of a PQL run, mixed model). It
// also leaves the symbols of the random row and column effects in labels for the reports.
#pragma once
#include <vector>

namespace zuk2 {

void writemodelspec();

// The centring notes of list src (0 level 1, 1 rows, 2 columns) for its first count slots:
// grand-mean (code 2), cell-mean (1) and, for the level-1 list, double-mean (3) centring.
void centernote(int count, const std::vector<int>& codes, int src, bool level1);

}  // namespace zuk2
