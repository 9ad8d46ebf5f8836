#include "zuk3/model/runstate.h"

namespace zuk3 {

RunFiles runfiles;

}  // namespace zuk3
