#include "veqzuk/results/fittables.h"

#include "veqzuk/estimation/fitreports.h"
#include "veqzuk/results/reporttables.h"
#include "veqzuk/results/residhook.h"

namespace veqzuk {

void installfitreports() {
  fitreports = FitReports{};
  fitreports.printnewtau = printnewtau;
  fitreports.printtaucorr = printtaucorr;
  fitreports.printoutcome = printoutcome;
  fitreports.printfixedeffects = printfixedeffects;
  fitreports.printvarcomp = printvarcomp;
  fitreports.glht = glht;
  fitreports.writeresidfiles = writeresidfiles;
}

}  // namespace veqzuk
