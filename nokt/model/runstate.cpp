#include "nokt/model/runstate.h"

namespace nokt {

RunFiles runfiles;

}  // namespace nokt
