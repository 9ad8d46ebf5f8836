#include "zuk3/mdm/build.h"

#include "common/run/fatal.h"

namespace zuk3 {

void runbuild() { veq::fatalexit(veq::kExitMessage, "The MDM build of ZUK3 is not available in this version."); }

}  // namespace zuk3
