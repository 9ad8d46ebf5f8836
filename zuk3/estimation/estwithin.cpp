#include "common/run/fatal.h"
#include "zuk3/estimation/estimate.h"

namespace zuk3 {

void estwithin() { veq::fatalexit(veq::kExitMessage, "The estimation of ZUK3 models is not available in this version."); }

}  // namespace zuk3
