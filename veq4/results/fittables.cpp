#include "veq4/results/fittables.h"

#include "veq4/estimation/fitreports.h"

namespace veq4 {

void installfitreports() {
  fitreports.printnewtau = printnewtau;
  fitreports.printnewtaubeta = printnewtaubeta;
  fitreports.printnewtaugamma = printnewtaugamma;
  fitreports.printtaucorr = printtaucorr;
  fitreports.printreliab = printreliab;
  fitreports.printoutcome = printoutcome;
  fitreports.printfixedeffects = printfixedeffects;
  fitreports.printvarcomp = printvarcomp;
  fitreports.printmodelfit = printmodelfit;
  fitreports.glht = glht;
}

}  // namespace veq4
