// The finiteness test every non-linear stage applies to its log-likelihood pieces, score,
// information matrix and step before it takes them.
#pragma once
#include <vector>

namespace veq {

// true when none of the n values of x is nan or infinite.
bool allfinite(int n, const double* x);
bool allfinite(const std::vector<double>& v);

// Ends the run (code 100) before anything is fitted when the n starting values x (what names them,
// as "Delta(0)") are not all finite numbers: some data value is too large for the sums of squares.
void requirefinitestart(int n, const double* x, const char* what);

}  // namespace veq
