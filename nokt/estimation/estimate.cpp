#include "nokt/estimation/estimate.h"

#include "common/run/fatal.h"

namespace nokt {

void estimate() { veq::fatalexit(veq::kExitMessage, "The estimation of NOKT models is not available in this version."); }

}  // namespace nokt
