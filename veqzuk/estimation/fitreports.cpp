#include "veqzuk/estimation/fitreports.h"

namespace veqzuk {

FitReports fitreports;

}  // namespace veqzuk
