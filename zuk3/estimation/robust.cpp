/*
 * Builds the sandwich covariance of the fixed effects from cluster totals and decides whether it
 * may be reported. robustcov only calculates; robustse tests its result, then stores and prints it
 * or writes a refusal.
 */
#include "zuk3/estimation/robust.h"

#include <cstdio>

#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "zuk3/estimation/fitreports.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

namespace {

// Clusters up to which the note on the robust standard errors is written.
constexpr long kFewClusters = 20;

}  // namespace

std::vector<double> robustcov(int p, const double* gamma, const double* gammacov,
                              const std::vector<RobustCluster>& clusters, int qcol, const double* coleffects,
                              const std::vector<long>& colstart, int qclus, const double* cluseffects) {
  const size_t P = static_cast<size_t>(p);
  std::vector<double> meat(P * P, 0.0), d(P);
  for (size_t l = 0; l < clusters.size(); ++l) {
    const RobustCluster& k = clusters[l];
    // M is derived from the stored size: 12 values with p = 3 give M = 4. The test on P avoids a
    // division by zero.
    const size_t M = P ? k.zcx.size() / P : 0;
    // colstart counts columns, not values: with qcol = 2 and colstart[l] = 3 the cluster's effects
    // start at c index 6.
    const double* c = coleffects + static_cast<size_t>(colstart[l]) * static_cast<size_t>(qcol);
    const double* u = cluseffects + l * static_cast<size_t>(qclus);
    for (size_t i = 0; i < P; ++i) {
      double s = k.xy[i] - k.xzrb[i];
      for (size_t j = 0; j < P; ++j) s -= k.xx[i + j * P] * gamma[j];
      for (size_t m = 0; m < M; ++m) s -= k.zcx[m + i * M] * c[m];
      for (size_t m = 0; m < static_cast<size_t>(qclus); ++m) s -= k.xzs[i + m * P] * u[m];
      d[i] = s;
    }
    // Each cluster adds a matrix of rank 1 at most, so with fewer clusters than p meat is
    // singular.
    for (size_t j = 0; j < P; ++j)
      for (size_t i = 0; i < P; ++i) meat[i + j * P] += d[i] * d[j];
  }
  // gammacov meat gammacov.
  std::vector<double> t(P * P, 0.0), out(P * P, 0.0);
  for (size_t j = 0; j < P; ++j)
    for (size_t m = 0; m < P; ++m) {
      const double b = meat[m + j * P];
      if (b == 0.0) continue;
      for (size_t i = 0; i < P; ++i) t[i + j * P] += gammacov[i + m * P] * b;
    }
  for (size_t j = 0; j < P; ++j)
    for (size_t m = 0; m < P; ++m) {
      const double b = gammacov[m + j * P];
      for (size_t i = 0; i < P; ++i) out[i + j * P] += t[i + m * P] * b;
    }
  return out;
}

bool robustse(const std::vector<double>& robust, const int* df, long clusters) {
  FILE* fp = veq::outfile;
  const int p = static_cast<int>(est.Gammas.size());
  // The size test comes first because the later tests index p x p values; each is skipped once bad
  // is set.
  bool bad = robust.size() != static_cast<size_t>(p) * static_cast<size_t>(p);
  for (int i = 0; i < p && !bad; ++i)
    if (robust[static_cast<size_t>(i) * (static_cast<size_t>(p) + 1)] < 0.0) bad = true;
  if (!bad && veq::badcorr(p, robust.data(), p)) bad = true;
  if (!bad && !veq::posdefcheck(p, robust.data(), nullptr, p)) bad = true;
  // A refusal leaves est.RobustCov as it was.
  if (bad) {
    veq::outnewline(fp);
    std::fputs("The robust standard errors cannot be computed for this model.", fp);
    veq::outnewline(fp);
    return false;
  }
  est.RobustCov = robust;
  // The scale is 1.0 because the matrix is already in absolute units.
  reports().printoutcome(2, df, robust.data(), 1.0);
  if (clusters <= kFewClusters) {
    veq::outnewline(fp);
    std::fputs("The robust standard errors are appropriate for datasets having a moderate to", fp);
    veq::outnewline(fp);
    std::fputs("large number of level 3 units.  These data do not meet this criterion.", fp);
    veq::outnewline(fp);
  }
  if (seen.nhypothlines) reports().glht(robust.data());
  return true;
}

}  // namespace zuk3
