/*
 * Supplies the multiplier for a level-1 record and the known variance that goes into it. Variances
 * are kept by record index while the full columns are present, so later calls with a null record
 * can still find them.
 */
#include "veq2/estimation/recordfactor.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "common/run/fatal.h"
#include "common/report/output.h"
#include "veq2/model/modelspec.h"

namespace veq2 {

namespace {
// One known variance per record of the analysis, in record order.
std::vector<double> keptvknown;
}  // namespace

double recordfactor(double w, double v) {
  // Written as a negated test so that a NaN variance is refused along with zero and negative ones.
  if (!(v > 0.0)) {
    if (veq::outfile) {
      std::fprintf(veq::outfile, "Variance known weights must be positive!\n");
      veq::outnewline(veq::outfile);
    }
    std::printf("Variance known weights must be positive!\n\n");
    veq::fatalexit(veq::kExitMessage);
  }
  return std::sqrt(w) / std::sqrt(v);
}

double knownvariance(long i, const double* r) {
  if (i < 0) veq::fatalexit(veq::kExitMessage, "The known variances do not match the records of the analysis\n");
  size_t k = static_cast<size_t>(i);
  if (r) {
    if (keptvknown.size() <= k) keptvknown.resize(k + 1, 0.0);
    // vknownvar counts columns from 1.
    keptvknown[k] = r[settings.vknownvar - 1];
    return keptvknown[k];
  }
  if (k >= keptvknown.size()) veq::fatalexit(veq::kExitMessage, "The known variances do not match the records of the analysis\n");
  return keptvknown[k];
}

}  // namespace veq2
