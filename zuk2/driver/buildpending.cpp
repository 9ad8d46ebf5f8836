// Until the MDM build of this program is in, its job ends with a message.
#include "common/run/fatal.h"
#include "zuk2/mdm/build.h"

namespace zuk2 {

void runbuild() { veq::fatalexit(veq::kExitMessage, "The MDM build of ZUK2 is not available in this version."); }

}  // namespace zuk2
