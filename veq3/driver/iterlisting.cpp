#include "veq3/driver/iterlisting.h"

#include <cstdio>

#include "veq3/driver/averaging.h"
#include "veq3/estimation/passes.h"
#include "veq3/results/mirecord.h"
#include "veq3/results/phaseresults.h"
#include "veq3/results/reports.h"

namespace veq3 {

void useiterationlisting() {
  iterlisting.results = [](const PhaseResults& res) {
    if (res.phase == 1) {
      listhetresults(res);
    } else if (listfinalresults(res)) {
      if (FILE* sf = seriesstate()) writeimputationrecord(sf);
    }
  };
  iterlisting.taucorr = [](int level, int n, const double* tau) { printtaucorr(level, n, tau); };
}

}  // namespace veq3
