/*
 * Passes the estimation state to the shared reader and writer of the starting-values file. Both
 * directions use one block list, so headers, orders and matrix order agree between a written file
 * and a later read.
 */
#include "zuk3/estimation/startvalsfile.h"

#include <vector>

#include "common/io/startvalsfile.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

namespace {

std::vector<veq::StartValsBlock> blocks() {
  return {
      // "#TAU" must stand alone on its line: the comparison takes in the end of the text.
      {"#TAU", 5, "Tau values must be preceded with a line #TAU\n", sizes.qrow, est.Tau.data()},
      {"#DELTA1", 7, "Delta1 values must be preceded with a line #DELTA1\n", sizes.qcol, est.Delta1.data()},
      {"#DELTA2", 7, "Delta2 values must be preceded with a line #DELTA2\n", sizes.qclus, est.Delta2.data()},
  };
}

}  // namespace

void readstartvals() {
  // Size the matrices before blocks() is called: it takes their data pointers, and a later assign
  // could move the storage and leave those pointers dangling.
  est.Tau.assign(static_cast<size_t>(sizes.qrow) * sizes.qrow, 0.0);
  est.Delta1.assign(static_cast<size_t>(sizes.qcol) * sizes.qcol, 0.0);
  est.Delta2.assign(static_cast<size_t>(sizes.qclus) * sizes.qclus, 0.0);
  est.Gammas.resize(static_cast<size_t>(sizes.p), 0.0);
  veq::readstartvalsfile(options.startvalsname, &est.Sigma2, blocks(), est.Gammas.data(), sizes.p);
  if (options.fixsigma2 != 0.0) est.Sigma2 = options.fixsigma2;
}

void writestartvals() {
  veq::writestartvalsfile(options.startvalsname, est.Sigma2, blocks(), est.Gammas.data(), sizes.p);
}

}  // namespace zuk3
