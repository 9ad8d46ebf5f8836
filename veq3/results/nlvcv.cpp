/*
 * Writes the taus with their covariance to one text file and the gammas with theirs to another, a
 * row at a time from column-major matrices. The overload for NlVcvFiles unpacks what a phase left
 * and calls the long one with a scale of 1.0, so its gamcov must already be on the full scale.
 */
#include "veq3/results/nlvcv.h"

#include <cstdio>

#include "common/io/outfiles.h"
#include "common/report/report.h"

namespace veq3 {

namespace {

// Row r of the n x n column-major matrix M.
std::vector<double> row(const std::vector<double>& M, int n, int r) {
  std::vector<double> v(static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) v[c] = M[r + static_cast<size_t>(c) * n];
  return v;
}

}  // namespace

void writenlvcv(const std::string& taufile, const std::string& gamfile, int printvcv, int P, int Q, int F,
                const std::vector<double>& taupi, const std::vector<double>& taubeta,
                const std::vector<double>& taucov, const std::vector<double>& gamma,
                const std::vector<double>& gamcov, double sigma2) {
  const char* mode = printvcv == 2 ? "a+" : "w";
  if (P > 0) {
    FILE* fp = veq::openoutput(taufile, mode);
    for (int a = 0; a < P; ++a) veq::writevalues(fp, 1, 0, P, 60, row(taupi, P, a).data(), "%15.7lf ");
    for (int a = 0; a < Q; ++a) veq::writevalues(fp, 1, 0, Q, 60, row(taubeta, Q, a).data(), "%15.7lf ");
    // Number of packed taus, without sigma2: P = 2 and Q = 1 give 3 + 1 = 4 rows.
    const int R1 = P * (P + 1) / 2 + Q * (Q + 1) / 2;
    for (int a = 0; a < R1; ++a) veq::writevalues(fp, 1, 0, R1, 60, row(taucov, R1, a).data(), "%15.7lf ");
    veq::closeoutput(fp);
  }
  FILE* fp = veq::openoutput(gamfile, mode);
  veq::writevalues(fp, 1, 0, F, 60, gamma.data(), "%15.7lf ");
  for (int a = 0; a < F; ++a) {
    // The row is a copy, so scaling it leaves the caller's matrix alone.
    std::vector<double> v = row(gamcov, F, a);
    for (double& x : v) x *= sigma2;
    veq::writevalues(fp, 1, 0, F, 60, v.data(), "%15.7lE ");
  }
  veq::closeoutput(fp);
}

void writenlvcv(const NlVcvFiles& f) {
  if (!f.printvcv) return;
  writenlvcv(f.taufile, f.gamfile, f.printvcv, f.P, f.Q, f.F, f.taupi, f.taubeta, f.taucov, f.gamma, f.gamcov, 1.0);
}

}  // namespace veq3
