// ZUK2's estimation engine: fits the cross-classified model of the run and writes its reports
// and result files through the observer it is handed.
#pragma once

#include "zuk2/estimation/fitreports.h"

namespace zuk2 {

// Called once per analysis after the listing's specification section; returns when every
// report and result file is written, or ends the run through fatalexit.
FitResult estimate(FitReports& reports);

}  // namespace zuk2
