#include "veqzuk/mdm/build.h"

#include "common/run/fatal.h"

namespace veqzuk {

void runbuild() { veq::fatalexit(veq::kExitMessage, "The MDM build of VEQZUK is not available in this version."); }

}  // namespace veqzuk
