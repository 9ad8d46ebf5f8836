// The finiteness test every non-linear stage applies to its log-likelihood pieces, score,
// information matrix and step before it takes them.
#pragma once
#include <vector>

namespace veq {

// true when none of the n values of x is nan or infinite.
bool allfinite(int n, const double* x);
bool allfinite(const std::vector<double>& v);

}  // namespace veq
