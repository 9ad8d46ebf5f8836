#include "zuk3/results/fittables.h"

#include "zuk3/estimation/fitreports.h"
#include "zuk3/results/reporttables.h"
#include "zuk3/results/residhook.h"

namespace zuk3 {

void installfitreports() {
  fitreports = FitReports{};
  fitreports.printnewtau = printnewtau;
  fitreports.printtaucorr = printtaucorr;
  fitreports.printoutcome = printoutcome;
  fitreports.printfixedeffects = printfixedeffects;
  fitreports.printvarcomp = printvarcomp;
  fitreports.glht = glht;
  installresidhook();
}

}  // namespace zuk3
