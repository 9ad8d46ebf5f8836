#include "veqzuk/model/runstate.h"

namespace veqzuk {

RunFiles runfiles;

}  // namespace veqzuk
