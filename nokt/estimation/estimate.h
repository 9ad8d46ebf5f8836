// The estimation of NOKT's models: the unrestricted model, then the structured model asked for.
#pragma once

namespace nokt {

// Fits the model of spec to the data of the open MDM file and writes the report; ends the run
// through fatalexit.
[[noreturn]] void estimate();

}  // namespace nokt
