#include "zuk2/estimation/estimate.h"

#include "common/run/fatal.h"

namespace zuk2 {

void estimate() {
  veq::fatalexit(veq::kExitMessage, "The estimation of ZUK2 models is not available in this version.");
}

}  // namespace zuk2
