#include "zuk3/estimation/fitreports.h"

namespace zuk3 {

FitReports fitreports;

}  // namespace zuk3
