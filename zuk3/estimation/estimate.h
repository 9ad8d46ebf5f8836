// The two engines of ZUK3. Each fits the model of the run state to runfiles.mdmfile, writes the
// iterations and results to the listing through the observer it is handed and returns to the
// driver what the residual files need; a failure ends the run through fatalexit.
#pragma once

#include "zuk3/estimation/fitreports.h"

namespace zuk3 {

// The design "row by (column within clusters)" (also any design under FORCEFULL:Y).
FitResult estfull(FitReports& observer);

// The design "(row by column) within clusters" (MDM files built with the design flag).
FitResult estwithin(FitReports& observer);

}  // namespace zuk3
