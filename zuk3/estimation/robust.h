// Robust standard errors of the fixed effects of the design "(row by column) within clusters":
// the sandwich with the clusters as independent units, printed as a second fixed-effects table
// with the hypothesis tests repeated on it.
#pragma once
#include <vector>

namespace zuk3 {

// What the sandwich needs of one cluster: its cross products from the data pass (unabsorbed)
// and the sum over its rows of X'Zr b, b the row's EB estimate of the last E-step.
struct RobustCluster {
  std::vector<double> xy;    // p: X'y
  std::vector<double> xx;    // p x p: X'X
  std::vector<double> zcx;   // M x p, M = qcol times the cluster's columns: Zc'X (leading dimension M)
  std::vector<double> xzs;   // p x qclus: X'Zs
  std::vector<double> xzrb;  // p: sum over the cluster's rows of X'Zr b
};

// gammacov meat gammacov (p x p, absolute units), meat the sum over clusters of d d' with
// d = X'y - X'X gamma - sum X'Zr b - (Zc'X)' c - X'Zs u, the cluster's X' times its level-1
// residuals. c holds qcol values per column, the columns of cluster l from colstart[l]; u holds
// qclus values per cluster. gammacov is in units of sigma2 (the inverse of sigma2 X'V^-1 X).
std::vector<double> robustcov(int p, const double* gamma, const double* gammacov,
                              const std::vector<RobustCluster>& clusters, int qcol, const double* coleffects,
                              const std::vector<long>& colstart, int qclus, const double* cluseffects);

// The robust table: refused (a negative variance, an impossible correlation, not positive
// definite) it writes only why; accepted it writes the fixed effects with their robust standard
// errors on df, the note on few clusters when there are 20 or fewer, and the hypothesis tests
// with the robust matrix. Keeps the accepted matrix in est.RobustCov; true when accepted.
bool robustse(const std::vector<double>& robust, const int* df, long clusters);

}  // namespace zuk3
