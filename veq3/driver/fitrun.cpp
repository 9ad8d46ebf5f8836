#include "veq3/driver/fitrun.h"

#include <cstdio>

#include <unistd.h>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "veq3/driver/averaging.h"
#include "veq3/driver/iterlisting.h"
#include "veq3/estimation/fitobserver.h"
#include "veq3/estimation/passes.h"
#include "veq3/estimation/pql.h"
#include "veq3/model/estimstate.h"
#include "veq3/model/exitcodes.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/nonlinear/catwork.h"
#include "veq3/results/catresults.h"
#include "veq3/results/explore.h"
#include "veq3/results/fitreporter.h"
#include "veq3/results/fitextras.h"
#include "veq3/results/nlvcv.h"
#include "veq3/results/pqlresults.h"
#include "veq3/results/reports.h"
#include "veq3/results/resultfiles.h"

namespace veq3 {

using namespace veq;

namespace {

int npack(int n) { return n * (n + 1) / 2; }

// The end of a linear pass: model fit and exploratory analysis.
void linearpassend() {
  const long nparams = terms.F + (settings.fixsigma2 == 0.0 ? 1 : 0) + npack(terms.P) + npack(terms.Q);
  if (outfile) printmodelfit(est.loglik, nparams);
  exploratory();
  writeresidfiles();
  writegraphfile();
  if (lastofseries()) miaverage(1);
  lvrtables();
}

// The macro passes of a category run and the results of the last one.
void categoryfit() {
  catprepare();
  makelabels();
  catestimate(seriesstate());
  exploratory();
  writecatresidfiles();
  if (settings.printvcv) catvcvfiles();
  writecatgraphfile();
  if (lastofseries()) miaverage(1);
  lvrtables();
  std::printf("\n");
}

}  // namespace

void attachreports() { attachobserver(&runreports()); }

void fitmodel() {
  attachreports();
  if (runflags.catrun) return categoryfit();
  FILE* o = outfile;
  beginfit();
  makelabels();
  if (!runflags.pqlrun) {
    fitpass();
    linearpassend();
    veq::installhandlers();
    return;
  }
  // Macro passes of a PQL run: the linear pass, the unit-specific passes, the population-average pass.
  pqlkeepreset();
  pqlseriesmark(seriesstate());
  for (;;) {
    checkinterrupt();
    pass.macroiter += 1;
    // Each pass fits a model of its own: earlier failed Fisher steps do not turn them off here.
    pass.failcount = 0;
    std::printf("\n                         MACRO ITERATION %d\n\n", pass.macroiter);
    setreportflags();
    // Only the series record of the last unit-specific pass stays; the population-average pass
    // adds its part behind it.
    const bool papass = pql.popavg != 0;
    if (!papass) pqlseriesrewind(seriesstate());
    pqlkeepbegin();
    fitpass();
    veq::installhandlers();
    if (papass) {
      pqlpopavgrecord(seriesstate());
      writegraphfile();
    } else if (!pql.firstpass) {
      lvrtables();
    }
    MacroStep step = pqlmacroend();
    // The residual files hold the unit-specific results.
    if (step.transition) writeresidfiles();
    const bool more = pqlmacronext(step);
    for (const NlVcvFiles& f : step.enginefiles) writenlvcv(f);
    if (!more) break;
    if (settings.fixsigma2 != 0.0) est.sigma2 = settings.fixsigma2;
  }
  if (o && !listingisconsole()) {
    // What an earlier pass wrote behind the last results goes.
    if (!cutlistinghere(o)) fatalexit(kExitDiskFull);
  }
  if (lastofseries()) miaverage(1);
  lvrtables();
}

}  // namespace veq3
