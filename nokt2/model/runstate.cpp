#include "nokt2/model/runstate.h"

namespace nokt2 {

RunFiles runfiles;
MdmHeader mdm;

}  // namespace nokt2
