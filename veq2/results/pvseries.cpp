/*
 * Swaps one plausible value for the next in the level-1 selection and saves the changed model;
 * pvindex must already point to the new value and be at least 1.
 */
#include <cstddef>

#include "common/run/runinit.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/cmdfile/cmdfile.h"
#include "veq2/results/miaverage.h"

namespace veq2 {

void nextplausiblevalue() {
  int v = pv.pvvars[static_cast<size_t>(pv.pvindex)];
  int p = pv.pvvars[static_cast<size_t>(pv.pvindex) - 1];
  // In l1sel, -1 marks the outcome and 1 a predictor.
  if (mia.l1sel[p] == -1) {
    mia.l1sel[p] = 0;
    mia.l1sel[v] = -1;
    mia.outcome = v;
  } else {
    pv.pvpredictors = 1;
    mia.l1sel[p] = 0;
    mia.l1sel[v] = 1;
    if (mia.l1centre[p]) {
      mia.l1centre[v] = mia.l1centre[p];
      mia.l1centre[p] = 0;
    }
  }
  pv.pvcurrent = v;
  writecmdfile(veq::usetempname(veq::pvcmdname), 0);
  runfiles.cmdname = veq::pvcmdname;
}

}  // namespace veq2
