#include "zuk2/results/fittables.h"

#include "zuk2/estimation/fitreports.h"
#include "zuk2/results/graphfile.h"
#include "zuk2/results/reporttables.h"

namespace zuk2 {

void installfitreports() {
  fitreports.printnewtau = printnewtau;
  fitreports.printtaucorr = printtaucorr;
  fitreports.printoutcome = printoutcome;
  fitreports.printfixedeffects = printfixedeffects;
  fitreports.printvarcomp = printvarcomp;
  fitreports.glht = glht;
  fitreports.writegraphfile = writegraphfile;
}

}  // namespace zuk2
