#include "nokt2/estimation/estimate.h"

#include "common/run/fatal.h"
#include "nokt2/estimation/fitreports.h"
#include "nokt2/model/estimstate.h"
#include "nokt2/model/exitcodes.h"

namespace nokt2 {

FitReports fitreports;

void estimate(const FitModel&, UnitStore&) {
  resetestimation();
  veq::fatalexit(veq::kExitMessage, "The analysis of NOKT2 models is not available in this version.");
}

}  // namespace nokt2
