#include "veqzuk/driver/analysis.h"

#include "common/run/fatal.h"

namespace veqzuk {

void runanalysis() { veq::fatalexit(veq::kExitMessage, "The analysis of VEQZUK models is not available in this version."); }

}  // namespace veqzuk
