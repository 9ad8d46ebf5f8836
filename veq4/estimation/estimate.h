// VEQ4's estimation engine: fits the model of the run and writes its reports and result files
// through the hooks of fitreports.
#pragma once

namespace veq4 {

// Called once per analysis after the listing's specification section; returns when every
// report and result file is written, or ends the run through fatalexit.
void estimate();

}  // namespace veq4
