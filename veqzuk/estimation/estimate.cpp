#include "veqzuk/estimation/estimate.h"

#include "common/run/fatal.h"

namespace veqzuk {

void estimate() { veq::fatalexit(veq::kExitMessage, "The estimation of VEQZUK models is not available in this version."); }

}  // namespace veqzuk
