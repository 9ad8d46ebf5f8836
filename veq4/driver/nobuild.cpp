// The build job of a program without its MDM build: a clear end of the run. The MDM build of
// veq4/mdm/ replaces this file.
#include "common/run/fatal.h"
#include "veq4/mdm/build.h"

namespace veq4 {

void runbuild() { veq::fatalexit(veq::kExitMessage, "The MDM build of four-level data is not available in this version"); }

}  // namespace veq4
