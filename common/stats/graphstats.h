// The statistics of a predictor that the graph-equation files of every program describe: mean,
// standard deviation and the table of 101 percentiles.
#pragma once

namespace veq {

// Entry p (0..99) = v[floor(p n / 100)], entry 100 = v[n - 1], of n values sorted ascending;
// 101 zeros when n is 0.
void percentiletable(const double* v, long n, double* table);
// Over the m values: mean = sum / n; SD = sqrt((sumsq - n mean^2) / (n - 1)) when that sum is
// positive and n >= 2, else 0 (both 0 when there are no values). n is the count the statistics
// divide by (the number of values unless the program says otherwise).
void graphmeansd(const double* v, long m, long n, double& mean, double& sd);
inline void graphmeansd(const double* v, long n, double& mean, double& sd) { graphmeansd(v, n, n, mean, sd); }

}  // namespace veq
