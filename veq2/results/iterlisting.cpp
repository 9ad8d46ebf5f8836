// What the listing shows of the starting values and the iterations of the linear model: the
// STARTING VALUES block, the fixed effects at the starting values, the results of an iteration
// (the stop message, sigma2, tau with its standard errors, correlations and reliabilities) and a
// tau that ends the iterations.
#include "veq2/results/iterlisting.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "veq2/estimation/emiter.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/hetl1var.h"
#include "veq2/estimation/pql.h"
#include "veq2/model/mdmstate.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/results/reporttables.h"
#include "veq2/results/hetl1report.h"

namespace veq2 {

using veq::outfile;

namespace {

void nl() { veq::outnewline(outfile); }

}  // namespace

void liststartingvalues() {
  const int f = est.f;
  ReportSymbols sym = reportsymbols();
  if (veq::htmlmode) {
    std::fprintf(outfile, "<h3>Starting Values</h3>\n");
    std::fprintf(outfile, "%s<sub><small>(0)</small></sub> = %12.5lf", sym.sigma2.c_str(), est.sigma2);
  } else {
    std::fprintf(outfile, "\n\n\n STARTING VALUES\n %s\n", std::string(15, '-').c_str());
    std::fprintf(outfile, "%s(0) = %12.5lf", sym.sigma2.c_str(), est.sigma2);
  }
  nl();
  printnewtau(f, 0, 1, 1, 0, est.T.data());
}

void liststartfixed() {
  std::vector<double> V(est.Vg);
  printoutcome(V.data(), est.gamma.data(), est.F, est.gdf.data(), 0, veq::leftnamestr(mia.outcomename), est.F);
}

void listbadtau(int f, const double* T, bool corr) {
  printnewtau(f, 0, 0, 1, 0, T);
  if (corr) printtaucorr(f, T);
}

void listiteration(const IterationResults& it) {
  const int t = it.t, f = est.f;
  const long J = est.J;
  const bool linear = it.linear, reml = it.reml, s2est = it.s2est;
  const std::vector<double>& T = est.T;
  ReportSymbols sym = reportsymbols();
  if (!linear) printresultshead();
  if (linear && veq::htmlmode) std::fprintf(outfile, "<h2>Final Results - Iteration %d</h2>", t);
  if (linear && est.stopflag) {
    const char* msg = nullptr;
    if (est.kbstopflag) {
      if (t != settings.microit) msg = " Iterations terminated prematurely from the keyboard.";
    } else if (t == settings.microit) {
      msg = "WARNING: the iterations were stopped prior to convergence.\nYou may want to re-run the analysis with a higher number of iterations.";
    } else if (est.unconfirmed) {
      msg = "WARNING: the iterations were stopped prior to convergence.\nThe likelihood changes little, but the estimates have not reached its maximum\n(tau may lie on the boundary of the parameter space).";
    } else {
      msg = "Iterations stopped due to small change in likelihood function";
    }
    if (msg) {
      if (veq::htmlmode) std::fprintf(outfile, "<b>%s</b>", msg);
      else std::fprintf(outfile, "\n%s", msg);
      nl();
    }
  }
  if (linear && !veq::htmlmode) std::fprintf(outfile, "\f******* ITERATION %d *******\n\n", t);
  // The first (linear) pass of a macro-iteration model shows its variance components only
  // with FULLOUTPUT:Y.
  bool showvar = settings.fulloutput || !flags.nonlinsetup;
  bool haveinfo = false;
  if (!reml) haveinfo = mltauinformation(it.L, it.Lprev);
  if (s2est && showvar) {
    std::fprintf(outfile, " %s = %12.5lf", sym.sigma2.c_str(), est.sigma2);
    nl();
    if (!reml && haveinfo) {
      std::fprintf(outfile, " Standard error of %s = %12.5lf", sym.sigma2.c_str(), est.sigma2se);
      nl();
    }
  } else if (!s2est && showvar && !flags.pqlmodel && !flags.hetl1var) {
    if (settings.vknownvar > 0 && static_cast<size_t>(settings.vknownvar) < varnames.l1names.size())
      std::fprintf(outfile, " %s = %s (Known)", sym.sigma2.c_str(),
                   veq::leftnamestr(varnames.l1names[settings.vknownvar]).c_str());
    else
      std::fprintf(outfile, " %s = %12.5lf", sym.sigma2.c_str(), est.sigma2);
    nl();
  }
  // Heterogeneous passes: the variance model, the comparison with the homogeneous fit and
  // the standard errors of tau from the information of (vech T, alpha).
  if (flags.hetl1var && !flags.hetl1setup) {
    haveinfo = hetl1report(it.L) != 0;
    est.tause = hetl1.tause;
  }
  // The population-average pass reports no tau of its own.
  if (!popavphase && showvar) {
    printnewtau(f, 0, 0, 1, 0, T.data());
    if (!reml && haveinfo) printnewtau(f, 0, 0, 1, 1, est.tause.data());
    printtaucorr(f, T.data());
    long n = 0;
    est.reliab = unitreliabilities(est.T, n);
    printreliab(f, est.reliab.data());
    if (est.nols != J) veq::sufficientnote("reliability estimates", est.nols);
  }
}

}  // namespace veq2
