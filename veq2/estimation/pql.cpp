#include "veq2/estimation/pql.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/stats/pqlrules.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/estimation/datapass.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/estimation/weighted.h"
#include "veq2/model/mdmstate.h"
#include "veq2/nonlinear/workdata.h"

namespace veq2 {

using veq::htmlmode;
using veq::outfile;

PqlState pql;

void resetpql() { pql = PqlState{}; }

// The data pass and least squares of one pass; the unit source is already in place.
void pqldatapassls() {
  passdimensions();  // the working layout moves the predictors' columns
  // The working data hold only the units that kept records in the first pass; the data pass
  // reads them where they are.
  if (pqlwork.working) datapass(static_cast<long>(pqlwork.recs.size()), pqlunitview);
  else datapass(-1);
  veq::analysisunits = est.J;
  est.gdf.assign(2 * static_cast<size_t>(est.F), 0);
  gammamap(est.gdf.data(), est.Q);
  leastsquares();
}

bool macrolimitstop(bool& macroraised) {
  // End of input (a batch run) stops with the warning, as the letter N does; the letter Y raises
  // the limit to 10000 once, and reaching it again ends the macro iterations (a console user is
  // asked again instead).
  const veq::MacroLimit act = veq::macrolimitpolicy(settings.numitpolicy, macroraised, veq::askmacrolimit);
  if (act == veq::MacroLimit::raise) {
    std::printf("Setting number of macro iterations to 10000.\n\n");
    settings.macroit = 10000;
    veq::stopasked = 0;
    return false;
  }
  const int policy = act == veq::MacroLimit::stopwarn ? 0 : 3;
  if (policy == 0 && outfile) {
    const char* a = "WARNING: the macro iterations were stopped prior to convergence.";
    const char* b = "You may want to re-run the analysis with a higher number of macro iterations.";
    if (htmlmode) std::fprintf(outfile, "<b>%s</b><br>\n<b>%s</b><br>\n", a, b);
    else std::fprintf(outfile, "%s\n%s\n", a, b);
  }
  return true;
}

}  // namespace veq2
