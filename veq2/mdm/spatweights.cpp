/*
 * Turns the neighbour table of the level-2 units into a weight matrix and finds the range of its
 * eigenvalues. spatweights links units in both directions, then scales each unit's links to sum to
 * 1. spateigen works on a copy of that matrix, so spatweights must have run first with the same
 * counts.J.
 */
#include "veq2/mdm/spatweights.h"

#include <algorithm>
#include <cstddef>

#include "common/report/output.h"
#include "common/run/runinit.h"
#include "veq2/model/mdmstate.h"

extern "C" {
// LAPACK: real Schur form and eigenvalues of a general matrix (Fortran calling convention).
void dgeesx_(const char* jobvs, const char* sort, int (*select)(const double*, const double*),
             const char* sense, const int* n, double* a, const int* lda, int* sdim, double* wr,
             double* wi, double* vs, const int* ldvs, double* rconde, double* rcondv, double* work,
             const int* lwork, int* iwork, const int* liwork, int* bwork, int* info, size_t,
             size_t, size_t);
}

namespace veq2 {

using veq::missingval;

std::vector<double> spatwt;

// spatwt(j, i) = 1/n_i when i lists j or j lists i, n_i the number of such distinct j.
void spatweights(int nspatvar) {
  const size_t J = static_cast<size_t>(counts.J > 0 ? counts.J : 0);
  spatwt.assign(J * J, 0.0);
  if (nspatvar < 0) nspatvar = 0;
  for (size_t i = 0; i < J; ++i) {
    for (int k = 0; k < nspatvar; ++k) {
      const size_t at = i * static_cast<size_t>(nspatvar) + static_cast<size_t>(k);
      if (at >= l2.spatdata.size()) break;
      const double v = l2.spatdata[at];
      // A missing value ends the unit's list; later entries in its row are not read.
      if (v == missingval) break;
      // An index outside the units (only a damaged file holds one) names no neighbour.
      if (!(v > -1.0 && v < static_cast<double>(J))) continue;
      const size_t b = static_cast<size_t>(static_cast<long long>(v));
      // Assigning rather than adding keeps a pair at 1 when both units list each other or a row
      // repeats an index.
      spatwt[i * J + b] = 1.0;
      spatwt[b * J + i] = 1.0;
    }
  }
  for (size_t i = 0; i < J; ++i) {
    double s = 0.0;
    for (size_t j = 0; j < J; ++j)
      if (spatwt[i * J + j] != 0.0) s += spatwt[i * J + j];
    // With J = 3, if units 0 and 2 each list only unit 1, s is 2 for unit 1 and its two weights
    // become 0.5. A unit without neighbours keeps zeros and is never divided by s = 0.
    for (size_t j = 0; j < J; ++j)
      if (spatwt[i * J + j] != 0.0) spatwt[i * J + j] /= s;
  }
}

int spateigen() {
  const int n = static_cast<int>(counts.J);
  if (n < 1) return 0;
  const size_t J = static_cast<size_t>(n);
  // Holds the matrix (J * J), wr and wi (J each) and work (3 * J).
  std::vector<double> block(J * (J + 5), 0.0);
  double* a = block.data();
  double* wr = a + J * J;
  double* wi = wr + J;
  double* work = wi + J;
  // dgeesx_ overwrites its input, so spatwt itself stays intact.
  std::copy(spatwt.begin(), spatwt.begin() + static_cast<std::ptrdiff_t>(J * J), a);
  int sdim = 0, iwork = 0, bwork = 0, info = 0;
  const int ldvs = 1, lwork = 3 * n, liwork = 1;
  double vs = 0.0, rconde = 0.0, rcondv = 0.0;
  dgeesx_("N", "N", nullptr, "N", &n, a, &n, &sdim, wr, wi, &vs, &ldvs, &rconde, &rcondv, work,
          &lwork, &iwork, &liwork, &bwork, &info, 1, 1, 1);
  int ncomplex = 0, nzero = 0;
  for (size_t k = 0; k < J; ++k) {
    // Complex eigenvalues come in conjugate pairs, so testing the positive imaginary part finds
    // each pair once.
    if (wi[k] > 3e-14) ++ncomplex;
    if (wr[k] == 0.0) ++nzero;
  }
  if (ncomplex || nzero || info != 0) {
    if (veq::outfile) {
      std::fprintf(veq::outfile, "Spatial matrix is singular and/or does not have all real eigenvalues.");
      veq::outnewline(veq::outfile);
    }
    return 0;
  }
  std::sort(wr, wr + J);
  l2.spatlow = wr[0];
  l2.spathigh = wr[J - 1];
  return 1;
}

}  // namespace veq2
