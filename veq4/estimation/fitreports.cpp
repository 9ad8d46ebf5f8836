#include "veq4/estimation/fitreports.h"

namespace veq4 {

FitReports fitreports;

}  // namespace veq4
