#include "zuk2/results/fittables.h"

#include "zuk2/estimation/fitreports.h"

namespace zuk2 {

void installfitreports() {}

}  // namespace zuk2
