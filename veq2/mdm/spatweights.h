// The spatial weight matrix of the level-2 units and the check of its eigenvalues.
#pragma once
#include <vector>

namespace veq2 {

// J x J, column-major: element (j, i) is 1/n_i for each of unit i's n_i neighbours j.
extern std::vector<double> spatwt;

// Builds spatwt from the neighbour table l2.spatdata (counts.J rows of nspatvar indices).
void spatweights(int nspatvar);
// 1 when spatwt has only real, non-zero eigenvalues (then l2.spatlow and l2.spathigh hold the
// smallest and the largest), else 0.
int spateigen();

}  // namespace veq2
