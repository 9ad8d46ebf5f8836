#include "zuk3/results/fittables.h"

#include "zuk3/estimation/fitreports.h"

namespace zuk3 {

void installfitreports() { fitreports = FitReports{}; }

}  // namespace zuk3
