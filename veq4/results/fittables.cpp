#include "veq4/results/fittables.h"

#include "veq4/estimation/fitreports.h"

namespace veq4 {

void installfitreports() {}

}  // namespace veq4
