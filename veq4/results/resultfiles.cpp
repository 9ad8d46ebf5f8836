#include "veq4/results/resultfiles.h"

#include "veq4/estimation/fitreports.h"
#include "veq4/results/graph4.h"
#include "veq4/results/resid4.h"

namespace veq4 {

void installresultfiles() {
  fitreports.writeresidfiles = writeresidfiles;
  fitreports.writegraphfile = writegraphfile;
}

}  // namespace veq4
