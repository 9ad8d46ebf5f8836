// What the starting values of both ZUK3 engines share: the printout of a starting matrix and its
// check, repair and floor.
#pragma once
#include <vector>

namespace zuk3 {

// A starting matrix (kind 1 Tau, 2 Delta1, 3 Delta2) in the listing, "New " when isnew.
void printstart(int kind, int isnew, int q, const double* m);
// Checks one starting matrix, repairs it (fixtau with its code and the source matrix) and raises
// variances of 0.001 or less to 0.005.
void settle(int kind, int q, std::vector<double>& m, const std::vector<double>& source, int* code);

}  // namespace zuk3
