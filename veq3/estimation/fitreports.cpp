#include "veq3/estimation/fitreports.h"

namespace veq3 {

FitReports fitreports;

}  // namespace veq3
