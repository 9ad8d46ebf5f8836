#include "veq4/estimation/estimate.h"

#include "common/run/fatal.h"

namespace veq4 {

void estimate() {
  veq::fatalexit(veq::kExitMessage, "Estimation of four-level models is not available in this version");
}

}  // namespace veq4
