/*
 * Sends the results of phase 1 to one listing and those of other phases to the final one, whose
 * success lets an open series gain its record.
 */
#include "veq3/driver/iterlisting.h"

#include <cstdio>

#include "veq3/driver/averaging.h"
#include "veq3/estimation/passes.h"
#include "veq3/results/mirecord.h"
#include "veq3/results/phaseresults.h"

namespace veq3 {

void RunReports::phaseresults(const PhaseResults& res) {
  if (res.phase == 1) {
    listhetresults(res);
  } else if (listfinalresults(res)) {
    if (FILE* sf = seriesstate()) writeimputationrecord(sf);
  }
}

RunReports& runreports() {
  static RunReports r;
  return r;
}

}  // namespace veq3
