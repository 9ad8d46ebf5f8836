#include "zuk3/driver/analysis.h"

#include "common/run/fatal.h"

namespace zuk3 {

void runanalysis() { veq::fatalexit(veq::kExitMessage, "The analysis of ZUK3 models is not available in this version."); }

}  // namespace zuk3
