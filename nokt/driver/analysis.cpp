#include "nokt/driver/analysis.h"

#include "common/run/fatal.h"

namespace nokt {

void runanalysis() { veq::fatalexit(veq::kExitMessage, "The analysis of NOKT models is not available in this version."); }

}  // namespace nokt
