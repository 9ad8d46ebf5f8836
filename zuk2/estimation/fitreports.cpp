#include "zuk2/estimation/fitreports.h"

namespace zuk2 {

FitReports fitreports;

}  // namespace zuk2
