// The macro iterations of a heterogeneous level-1 variance model with the results of each pass.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "veq2/driver/analysis.h"
#include "veq2/model/estimstate.h"
#include "veq2/model/modelspec.h"
#include "veq2/estimation/datapass.h"
#include "veq2/estimation/emiter.h"
#include "veq2/estimation/hetl1var.h"
#include "veq2/estimation/pql.h"
#include "veq2/estimation/startvals.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/results/glht.h"
#include "veq2/results/graphfile.h"
#include "veq2/results/lvr.h"
#include "veq2/results/mistate.h"
#include "veq2/results/reportlines.h"
#include "veq2/results/reporttables.h"
#include "veq2/results/residfiles.h"
#include "veq2/results/robusttable.h"
#include "veq2/results/vartests.h"
#include "veq2/results/vcvfiles.h"
#include "veq2/results/hetl1report.h"

namespace veq2 {

using veq::outfile;

namespace {

std::string outcomename() { return veq::leftnamestr(mia.outcomename); }

// The results of one pass after its iterations (the EM loop wrote the heading, the variance
// model and tau), in the order of the report.
void passresults(bool first, std::vector<std::string>& written) {
  int f = est.f, F = est.F;
  if (!outfile) return;
  printoutcome(est.Vg.data(), est.gamma.data(), F, est.gdf.data(), 1, outcomename(), F);
  if (havecontrasts()) {
    std::vector<double> V(est.Vg);
    for (double& x : V) x *= est.sigma2;
    glht(F, est.gamma.data(), V.data(), F);
  }
  robustse(f > 0 ? 0 : 1, est.Vg.data(), outcomename());
  writefitvcvfiles(f, written);
  if (!settings.startvalsname.empty() && !first) writestartvals(0);
  if (!first && f > 0) {
    varcompchisq();
    std::vector<int> k(f);
    for (int a = 0; a < f; ++a) k[a] = mia.nl2terms[est.randcoef[a]];
    printvarcomp(f, est.nols, est.T.data(), est.chisq.data(), k.data(), est.sigma2);
    if (est.nols != est.J) veq::sufficientnote("chi-square statistics", est.nols);
    exploratorytable();
    if (settings.lvrflag) lvr(est.Q);
  }
}

// A pass without random effects: the least-squares fit and the report the iterations would have
// written.
void leastsquarespass(bool first) {
  hetl1lsfit();
  if (!outfile) return;
  printresultshead();
  if (settings.fixsigma2 == 0.0) {
    std::fprintf(outfile, " %s = %12.5lf", reportsymbols().sigma2.c_str(), est.sigma2);
    veq::outnewline(outfile);
  }
  if (!first) hetl1report(est.loglik);
}

}  // namespace

// The homogeneous pass (hetl1setup raised), then the heterogeneous passes, each followed by
// hetl1c, until the log-likelihood stops changing (STOPMACRO:) or MACROIT: runs out.
void hetl1estimate() {
  resethetl1();
  hetl1.fixstart = settings.fixsigma2;
  settings.recweightvar = 0;
  bool macroraised = false;
  bool wantresid = settings.resfil1 || settings.graphgammas;
  residrecords = ResidRecords{};
  UnitRecordHook keep = unitrecordhook;  // the spatial engine's copy of the first pass's records
  std::vector<double> design;
  for (;;) {
    veq::checkinterrupt();
    bool first = flags.hetl1setup != 0;
    long statepos = stateposition();
    ++macrocounter;
    // Without random effects the console gets each macro iteration's log-likelihood instead.
    if (est.f > 0) std::printf("\n                         MACRO ITERATION %d\n\n", macrocounter);
    std::vector<double> T0(est.T), g0(est.gamma);
    if (first) {
      unitrecordhook = [wantresid, keep](int n, int n1, const double* recs, const double* means) {
        if (keep) keep(n, n1, recs, means);
        hetl1capture(n, n1, recs, means);
        if (wantresid) residcapture(n, n1, recs, means);
      };
    } else {
      unitsource = hetl1keptunits;
      hetl1.next = 0;
    }
    passdimensions();
    datapass();
    unitrecordhook = nullptr;
    veq::analysisunits = est.J;
    est.gdf.assign(2 * static_cast<size_t>(est.F), 0);
    gammamap(est.gdf.data(), est.Q);
    leastsquares();
    if (est.f == 0) {
      leastsquarespass(first);
      std::printf("The value of the log-likelihood function at iteration %d = %lE\n", macrocounter, est.loglik);
    } else if (first) {
      startingvalues();
      emiterations();
    } else {
      // The previous macro iteration's gamma and T; sigma2 stays fixed at 1.
      est.T = T0;
      est.gamma = g0;
      est.sigma2 = settings.fixsigma2;
      emiterations();
    }
    std::vector<std::string> written;
    passresults(first, written);
    staterecordfit(true);
    staterecordrobust(true);
    if (est.f > 0) staterecordchisq(!first && outfile);
    if (settings.printvc && outfile) printvcvlist(written);
    // Macro convergence: the percentage change of the log-likelihood against the previous macro
    // iteration's; a keyboard stop in the micro iterations counts as converged.
    int converged = 0;
    if (!first) {
      double c = (est.loglik - hetl1.Lprev) * 100.0 / std::fabs(hetl1.Lprev);
      if (std::fabs(c) < 1.0e-10) c = 1.0e-10;
      converged = (c >= 0.0 && c <= settings.stopmacro) || est.kbstopflag;
    }
    hetl1.Lprev = est.loglik;
    bool stop = false;
    if (!converged && settings.macroit <= 1) {
      stop = macrolimitstop(macroraised);
    }
    if (converged || stop) {
      settings.macroit = 0;
      if (settings.resfil1 || settings.resfil2) writeresidfiles();
      if (settings.graphgammas) writegraphfile();
      break;
    }
    statesetback(statepos);
    design.assign(static_cast<size_t>(est.Q) * (est.F + cons.ndropped + 1), 0.0);
    hetl1c(est.P, design.data());
    if (first) {
      hetl1.Lhom = est.loglik;
      flags.hetl1setup = 0;
      resultspos = veq::listingpos();
    }
    --settings.macroit;
  }
  unitsource = nullptr;
}

}  // namespace veq2
