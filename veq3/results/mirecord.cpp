/*
 * Writes the current estimates as one binary record at the stream's current position, taking them
 * from the shared terms, est and settings. A vector shorter than its slot is filled up with zeros,
 * so the record's length depends on P, Q, F and fishertype alone. The order of the writes is the
 * format: a value added or moved here shifts everything behind it for a reader.
 */
#include "veq3/results/mirecord.h"

#include <cmath>
#include <vector>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "veq3/model/estimstate.h"
#include "veq3/estimation/weights.h"
#include "veq3/model/modelspec.h"

namespace veq3 {

using namespace veq;

void writeimputationrecord(FILE* fp) {
  const int P = terms.P, Q = terms.Q, F = terms.F;
  // Order of the information matrix: both packed taus, then sigma2 last at index R - 1. P = 2 and
  // Q = 1 give 3 + 1 + 1 = 5.
  const int R = P * (P + 1) / 2 + Q * (Q + 1) / 2 + 1;
  auto doubles = [&](const std::vector<double>& v, size_t n) {
    for (size_t i = 0; i < n; ++i) put_f64(fp, i < v.size() ? v[i] : 0.0);
  };
  put_i32(fp, est.relunits2);
  put_i32(fp, est.relunits3);
  put_f64(fp, est.sigma2);
  put_f64(fp, est.loglik);
  if (settings.fishertype != 0)
    put_f64(fp, est.hasinfo ? std::fabs(est.infoinv[(R - 1) + static_cast<size_t>(R - 1) * R]) : 0.0);
  doubles(est.taupi, static_cast<size_t>(P) * P);
  doubles(est.taubeta, static_cast<size_t>(Q) * Q);
  if (settings.fishertype != 0)
    for (int i = 0; i < R - 1; ++i)
      for (int j = 0; j < R - 1; ++j)
        put_f64(fp, est.hasinfo ? est.infoinv[i + static_cast<size_t>(j) * R] : 0.0);
  doubles(est.reliab1, P);
  doubles(est.reliab2, Q);
  doubles(est.gammas, F);
  if (weightedrun()) {
    // A weighted run records its weighted covariance of the gammas, divided by sigma2.
    std::vector<double> w = wgamcov();
    for (double& v : w) v /= est.sigma2;
    doubles(w, static_cast<size_t>(F) * F);
  } else {
    doubles(est.gamcov, static_cast<size_t>(F) * F);
  }
  std::vector<double> rob = est.robcov;
  if (rob.size() != static_cast<size_t>(F) * F) {
    // A robust covariance of the wrong size becomes a block of zeros with missingval in front,
    // which keeps the length.
    rob.assign(static_cast<size_t>(F) * F, 0.0);
    if (!rob.empty()) rob[0] = missingval;
  }
  doubles(rob, static_cast<size_t>(F) * F);
  put_i32(fp, est.chiunits2);
  put_i32(fp, est.chiunits3);
  doubles(est.chisq1, P);
  doubles(est.chisq2, Q);
  if (std::fflush(fp) != 0) fatalexit(kExitDiskFull);
}

}  // namespace veq3
