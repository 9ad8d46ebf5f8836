#include "veqzuk/results/fittables.h"

#include "veqzuk/estimation/fitreports.h"

namespace veqzuk {

void installfitreports() { fitreports = FitReports{}; }

}  // namespace veqzuk
