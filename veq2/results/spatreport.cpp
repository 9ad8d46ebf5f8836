// The listing of the spatial dependence fits: the results of an iteration of either engine.
#include "veq2/results/spatreport.h"

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "veq2/model/estimstate.h"
#include "veq2/model/mdmstate.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/results/reporttables.h"

namespace veq2 {

namespace {

void nl() { veq::outnewline(veq::outfile); }

// The results of a type-2 iteration in the listing; a non-linear run writes them over those of
// the previous report from the remembered position.
void spatreport2(const SpatIteration& it) {
  FILE* out = veq::outfile;
  // Returning here also avoids the empty V and df: spatiteration fills them only when there is a
  // listing.
  if (!out) return;
  const SpatFit& s = *it.fit;
  const int k = it.k;
  const bool last = it.last, stopped = it.stopped;
  // spatnonlinear numbers its macro iterations from 1, so a positive macro marks a non-linear run.
  bool nonlin = s.macro > 0;
  // spatnonlinear takes resultspos before its first macro iteration and leaves it at -1 when the
  // listing is the console, which cannot be rewound. Each later report therefore starts at the
  // same byte and replaces the one before.
  if (nonlin && resultspos >= 0 && !veq::listingisconsole()) {
    std::fflush(out);
    std::fseek(out, resultspos, SEEK_SET);
  }
  ReportSymbols sym = reportsymbols();
  if (veq::htmlmode) {
    std::fprintf(out, "<h2>VEQ with Spatial Dependence Model Results");
    if (nonlin) std::fprintf(out, "<br><small>(macro iteration %d)</small></h2>", s.macro);
    else std::fprintf(out, " - <small>Iteration %d</small></h2>\n", k);
  } else {
    std::fprintf(out, "\n\n\fVEQ with spatial dependence model results\n\n");
    std::fprintf(out, "\n******* ITERATION %d *******\n\n", k);
    if (nonlin) std::fprintf(out, "(macro iteration %d)\n", s.macro);
  }
  if (!nonlin && (settings.fulloutput || last)) {
    std::fprintf(out, "The value of the log-likelihood function at iteration %d = %lE\n", k, s.loglik);
    nl();
    if (last) {
      // The keyboard case has to come first: the engines' callbacks set stopped for every last
      // iteration with k != maxit, so a keyboard stop would otherwise be listed as a small change
      // in the likelihood. Ending exactly at maxit gets the warning: with maxit 100, a stop at
      // iteration 40 reports the small change, while k = 100 reports no convergence.
      if (s.kbstopped && k != s.maxit) {
        nl();
        if (veq::htmlmode) std::fprintf(out, "<b>");
        std::fprintf(out, " Iterations terminated prematurely from the keyboard.");
        if (veq::htmlmode) std::fprintf(out, "</b>");
        nl();
      } else if (stopped && k != s.maxit) {
        if (veq::htmlmode) std::fprintf(out, "<b>");
        else std::fprintf(out, "\n");
        std::fprintf(out, "Iterations stopped due to small change in likelihood function");
        if (veq::htmlmode) std::fprintf(out, "</b><br>");
        nl();
      } else {
        nl();
        if (veq::htmlmode) std::fprintf(out, "<b>");
        std::fprintf(out, "WARNING: the iterations were stopped prior to convergence.");
        nl();
        std::fprintf(out, "You may want to re-run the analysis with a higher number of iterations.");
        if (veq::htmlmode) std::fprintf(out, "</b>");
        nl();
      }
    }
  }
  // A nonzero fixsigma2 means sigma2 was given, not estimated, so there is no estimate to list.
  if (s.fixsigma2 == 0.0) {
    std::fprintf(out, " %s = %12.5lf", sym.sigma2.c_str(), s.sigma2);
    nl();
  }
  double tau = s.tau, rho = s.rho;
  printnewtau(1, 0, 0, 1, 0, &tau);
  if (!veq::htmlmode) std::fprintf(out, "\n");
  printnewtau(1, 0, 0, 2, 0, &rho);
  if (!veq::htmlmode) std::fprintf(out, "\n");
  // The iteration's results are const, so the scaling below works on a copy.
  std::vector<double> V = it.V;
  // The table takes the dispersion divided by sigma2.
  double keep = est.sigma2;
  // During the iterations est still holds the estimates from before this fit, so the fit's sigma2
  // stands in while the tables print and goes back afterwards. With sigma2 = 4, a variance of 0.08
  // is passed as 0.02.
  est.sigma2 = s.sigma2;
  for (double& v : V) v /= s.sigma2;
  printoutcome(V.data(), s.gamma.data(), s.d.F, it.df.data(), 1, veq::leftnamestr(mia.outcomename), s.d.F);
  if (nonlin) printfixedeffects(V.data(), s.gamma.data(), s.d.F, it.df.data(), 1);
  else printmodelfit(s.loglik, 1);
  est.sigma2 = keep;
  // These averages are computed only for the type-2 engine, which is why the type-1 listing has
  // none.
  const double avar = it.avar, acov = it.acov;
  nl();
  std::fprintf(out, "Average Level-2 Variance = %lf", avar);
  nl();
  nl();
  std::fprintf(out, "Average Level-2 Covariance = %lf", acov);
  nl();
  // The flush must precede ftruncate, which works on the descriptor beneath the stdio buffer.
  std::fflush(out);
  // What lies beyond a rewritten report is the tail of a longer earlier one.
  if (nonlin && resultspos >= 0 && !veq::listingisconsole()) {
    // If the earlier report ended at byte 9000 and this one ends at 8200, the file is cut to 8200.
    // A failed cut ends the run with the disk-full exit code.
    long pos = std::ftell(out);
    if (pos >= 0 && ftruncate(fileno(out), pos) != 0) veq::fatalexit(veq::kExitDiskFull);
  }
}

// The results of a type-1 iteration in the listing.
void spatreport1(const SpatIteration& it) {
  FILE* out = veq::outfile;
  if (!out) return;
  const SpatFit& s = *it.fit;
  const int k = it.k;
  const bool last = it.last, stopped = it.stopped;
  if (settings.fulloutput || last) {
    std::fprintf(out, "\nThe value of the log-likelihood function at iteration %d = %lE\n", k, s.loglik);
    if (last) {
      // As in the type-2 listing, k equal to maxit counts as not converged, whatever stopped says.
      if (stopped && k != s.maxit)
        std::fprintf(out, "\nIterations stopped due to small change in likelihood function\n");
      else
        std::fprintf(out, "\nWARNING: the iterations were stopped prior to convergence.\nYou may want to re-run the analysis "
                          "with a higher number of iterations.\n");
    }
  }
  std::fprintf(out, "\f******* ITERATION %d *******\n\n", k);
  if (s.fixsigma2 == 0.0) std::fprintf(out, " Sigma_squared = %12.5lf\n", s.sigma2);
  double tau = s.tau, rho = s.rho;
  printnewtau(1, 0, 0, 1, 0, &tau);
  printnewtau(1, 0, 0, 2, 0, &rho);
  std::vector<double> V = it.V;
  // The same exchange of est.sigma2 as in spatreport2: it must be restored after the last table,
  // since est belongs to the run and not to this report.
  double keep = est.sigma2;
  est.sigma2 = s.sigma2;
  for (double& v : V) v /= s.sigma2;
  printoutcome(V.data(), s.gamma.data(), s.d.F, it.df.data(), 1, veq::leftnamestr(mia.outcomename), s.d.F);
  printmodelfit(s.loglik, 1);
  est.sigma2 = keep;
}

}  // namespace

// Non-linear runs pass type 2, so only spatreport2 deals with macro iterations.
void spatiterationreport(const SpatIteration& it) {
  if (it.type == 1) spatreport1(it);
  else spatreport2(it);
}

}  // namespace veq2
