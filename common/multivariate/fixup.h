// The correction of an unacceptable starting covariance matrix in the repeated-measures programs:
// the console menu and the corrections it offers (covariances to zero, values by hand, the
// automatic shrinking of correlations of magnitude 1 or more).
#pragma once
#include <string>
#include <vector>

namespace veq::multivar {

// The n x n matrix m (column-major) on the console, each row after its label.
void showconsolematrix(int n, const double* m, const std::vector<std::string>& labels);
// The menu's answer 1-4, asked at most tries times; no usable answer ends the run.
int askfixupchoice(int tries);
// Every covariance of m set to zero.
void zerocovariances(int n, double* m);
// Each element of the lower triangle of m asked in turn as name(i,i') (return leaves it), its
// mirror set with it.
void resetbyhand(int n, double* m, const char* name);
// Up to 50 sweeps while some correlation has magnitude 1 or more: each such covariance times 0.7.
void shrinkcorrelations(int n, double* m);

}  // namespace veq::multivar
