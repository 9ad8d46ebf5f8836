#include "veq4/results/resultfiles.h"

#include "veq4/estimation/fitreports.h"

namespace veq4 {

void installresultfiles() {}

}  // namespace veq4
