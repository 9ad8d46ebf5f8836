// The run's record in the imputation state file (little-endian, no padding), appended after the
// final results of the homogeneous phase.
#pragma once
#include <cstdio>

namespace veq3 {

void writeimputationrecord(FILE* fp);

}  // namespace veq3
