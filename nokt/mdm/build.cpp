#include "nokt/mdm/build.h"

#include "common/run/fatal.h"

namespace nokt {

void runbuild() { veq::fatalexit(veq::kExitMessage, "The MDM build of NOKT is not available in this version."); }

}  // namespace nokt
