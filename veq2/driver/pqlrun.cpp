// The macro iterations of a Bernoulli, binomial or Poisson model with the results of each pass.
#include "veq2/model/family.h"
#include "veq2/driver/analysis.h"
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
#include "veq2/estimation/emiter.h"
#include "veq2/model/estimstate.h"
#include "veq2/results/glht.h"
#include "veq2/results/robusttable.h"
#include "veq2/estimation/startvals.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/results/vartests.h"
#include "veq2/estimation/weighted.h"
#include "veq2/model/mdmstate.h"
#include "veq2/nonlinear/agq.h"
#include "veq2/nonlinear/emlaplace.h"
#include "veq2/nonlinear/laplace.h"
#include "veq2/nonlinear/workdata.h"
#include "veq2/results/lvr.h"
#include "veq2/results/mistate.h"
#include "veq2/results/pqlreport.h"
#include "veq2/results/reporttables.h"
#include "veq2/results/graphfile.h"
#include "veq2/results/residfiles.h"
#include "veq2/results/vcvfiles.h"

namespace veq2 {

using veq::htmlmode;
using veq::outfile;

namespace {

std::string outcomename() { return veq::leftnamestr(mia.outcomename); }

void consolemacro() { std::printf("\n                         MACRO ITERATION %d\n\n", macrocounter); }

// The results of one pass after its iterations, in the order of the report.
void passresults(bool firstpass) {
  int f = est.f, F = est.F;
  // A weighted run's tables use the weighted dispersion of gamma.
  std::vector<double> Vt(est.Vg);
  if (weightedrun()) fixedinfopass(weightedminit.data(), Vt.data());
  if (outfile) {
    printoutcome(Vt.data(), est.gamma.data(), F, est.gdf.data(), 1, outcomename(), F);
    if (!firstpass) printfixedeffects(Vt.data(), est.gamma.data(), F, est.gdf.data(), 1);
    if (havecontrasts()) {
      std::vector<double> V(Vt);
      for (double& x : V) x *= est.sigma2;
      glht(F, est.gamma.data(), V.data(), F);
    }
  }
  if (!firstpass) robustse(f > 0 ? 0 : 1, est.Vg.data(), outcomename());
  if (settings.printvc && popavphase && pql.final) {
    writegamvc("gamvcpa.dat", settings.printvc == 2 ? "a+" : "w");
    writerobustgamvc("gamvcpar.dat", settings.printvc == 2 ? "a+" : "w");
    if (outfile) printpqlvcvlist();
  }
  if (!popavphase && !settings.startvalsname.empty() && !firstpass) writestartvals(0);
  if (f > 0 && !popavphase && !firstpass && outfile) {
    varcompchisq();
    std::vector<int> k(f);
    for (int a = 0; a < f; ++a) k[a] = mia.nl2terms[est.randcoef[a]];
    printvarcomp(f, est.nols, est.T.data(), est.chisq.data(), k.data(), est.sigma2);
    if (est.nols != est.J) veq::sufficientnote("chi-square statistics", est.nols);
  }
  if (f > 0 && !firstpass && outfile) exploratorytable();
  if (settings.lvrflag && f > 0 && !firstpass && !popavphase && outfile) lvr(est.Q);
}

}  // namespace

// The linear pass (nonlinsetup raised), the unit-specific macro iterations, then the
// population-average pass; MACROIT: counts every pass, the linear one included.
void pqlestimate() {
  resetpql();
  resetpqlwork();
  const veq::OutcomeFamily fam = outcomefamily();
  const bool bern = fam.logit();
  flags.nonlinsetup = 1;
  settings.recweightvar = 0;
  int f = est.f;
  double vscale = 1.0;
  double savedfix = settings.fixsigma2;  // the run's FIXSIGMA2, put back at the end of the linear pass
  bool macroraised = false;              // MACROIT:n,Y already set to 10000 at its limit
  for (;;) {
    veq::checkinterrupt();
    bool first = flags.nonlinsetup != 0;
    long statepos = stateposition();  // this pass's records replace the previous pass's
    bool keeprecords = false;
    if (f > 0) {
      ++macrocounter;
      consolemacro();
    }
    if (first) {
      // The outcome (a proportion or rate with trials or exposure) fitted with the identity
      // link, sigma2 fixed at p(1 - p) or the mean.
      UnitSource base = unitsource;
      unitsource = [base](int n1, int& n, double* means, double* recs) {
        int ok = base(n1, n, means, recs);
        if (ok) pqltrialscheck(n, n1, recs);
        return ok;
      };
      unitrecordhook = pqlcapture;
      pqldatapassls();
      unitrecordhook = nullptr;
      // p: the grand mean of the outcome over the MDM's records, with trials or exposure the
      // ratio of the two grand means (the mean proportion or rate).
      double p = 0.0;
      int ycol = mia.outcome - 1;
      if (ycol >= 0 && static_cast<size_t>(ycol) < l2.l1means.size()) p = l2.l1means[ycol];
      if (fam.multiplier() && flags.trialsvar >= 1 && static_cast<size_t>(flags.trialsvar) <= l2.l1means.size())
        p = l2.l1means[flags.trialsvar - 1] != 0.0 ? p / l2.l1means[flags.trialsvar - 1] : 0.0;
      if (f > 0 && bern && !(p > 0.0 && p < 1.0)) {
        if (outfile) std::fprintf(outfile, "\nThe outcome variable must have values between 0 and 1.\n");
        veq::listedexit("The outcome variable must have values between 0 and 1.");
      }
      vscale = fam.variance(p);
      // sigma2 of the pass; a value that is virtually zero gives way to the least-squares sigma2.
      double fix1 = vscale;
      if (f > 0 && fix1 <= 1.0e-8) {
        if (est.sigma2ls > 0.0) {
          fix1 = est.sigma2ls;
        } else {
          if (outfile) {
            const char* t = "Sigma_squared(0) is virtually zero. Please examine your level-1 model";
            if (htmlmode) std::fprintf(outfile, "<b>%s</b>", t);
            else std::fputs(t, outfile);
            veq::outnewline(outfile);
          }
          veq::listedexit("Sigma_squared(0) is virtually zero. Please examine your level-1 model");
        }
      }
      savedfix = settings.fixsigma2;
      if (f > 0) settings.fixsigma2 = fix1;
      // Its results reach the listing only with FULLOUTPUT:Y.
      FILE* listing = outfile;
      if (!settings.fulloutput) outfile = nullptr;
      if (f > 0) {
        startingvalues();
        emiterations();
      } else {
        est.Vg = est.Vg0;
        est.loglik = est.loglikls;
      }
      if (outfile) {
        if (f == 0) printresultshead();
        passresults(true);
      }
      outfile = listing;
    } else {
      // Starting values: the previous macro iteration's gamma, T and sigma2.
      std::vector<double> T0(est.T), g0(est.gamma);
      double s0 = settings.fixsigma2 != 0.0 ? settings.fixsigma2 : pql.sigma2keep;
      unitsource = pqlunitsource;
      pqlwork.next = 0;
      pqldatapassls();
      if (f > 0) {
        est.T = T0;
        est.gamma = g0;
        est.sigma2 = s0;
        emiterations();
      } else {
        est.Vg = est.Vg0;
        est.loglik = est.loglikls;
        if (outfile) {
          printresultshead();
          if (settings.fixsigma2 == 0.0) {
            std::fprintf(outfile, " %s = %12.5lf\n", reportsymbols().sigma2.c_str(), est.sigma2);
          }
        }
      }
      passresults(false);
    }
    staterecordfit(!popavphase);
    staterecordrobust(!first);
    if (f > 0 && !popavphase) staterecordchisq(!first && outfile);
    int converged = !first && (checkconverge() || est.kbstopflag);
    bool stop = false;
    if (!converged && !popavphase && settings.macroit <= 1) {
      stop = macrolimitstop(macroraised);
    }
    if (popavphase) {
      if (!pql.final && havecontrasts() && outfile) {
        std::vector<double> V(est.Vg);
        if (weightedrun()) fixedinfopass(weightedminit.data(), V.data());
        for (double& x : V) x *= est.sigma2;
        glht(est.F, est.gamma.data(), V.data(), est.F);
      }
      pql.final = 1;
    } else if (converged || stop) {
      // The EM-Laplace and quadrature stages write the residual files from their own estimates.
      if ((settings.resfil1 || settings.resfil2) && !settings.dospatial &&
          !(f > 0 && (settings.agqpoints || settings.emlaplaceorder)))
        writeresidfiles();
      pql.usgamma = est.gamma;
      pql.usT = est.T;
      pql.usVg = est.Vg;
      pql.ussigma2 = est.sigma2;
      settings.popavit = std::max(1, settings.popavit);
      popavphase = 1;
      ++pql.popavcount;
      keeprecords = true;
      if (settings.printvc) {
        const char* mode = settings.printvc == 2 ? "a+" : "w";
        double keepfix = settings.fixsigma2;
        settings.fixsigma2 = 1.0;  // the unit-specific tau file has no sigma2 line
        if (f > 0) writetauvc("tauvc.dat", mode);
        settings.fixsigma2 = keepfix;
        writegamvc("gamvcus.dat", mode);
        writerobustgamvc("gamvcusr.dat", mode);
      }
      if (settings.fixsigma2 == 0.0) settings.fixsigma2 = est.sigma2;
      resultspos = veq::listingpos();
      // Laplace-6 and Laplace-8 refinements of the unit-specific estimates, then quadrature.
      if (f > 0 && (settings.laplace6flag || settings.laplace8flag)) laplacestages();
      if (f > 0 && settings.emlaplaceorder) {
        const StageEnd end = emlaplacestage();
        if (end.residfiles) writeresidfiles();
        emlaplaceclose(end);
      }
      if (f > 0 && settings.agqpoints) {
        const StageEnd end = agqstage();
        if (end.residfiles) writeresidfiles();
        agqclose(end);
      }
    }
    // sigma2 = p(1 - p) or the mean belongs to the proportion scale of the linear pass only,
    // even when that pass ends the unit-specific iterations.
    if (first) settings.fixsigma2 = savedfix;
    if (pql.final) {
      settings.macroit = 0;
      if (settings.graphgammas) writegraphfile();
      break;
    }
    if (!keeprecords) statesetback(statepos);
    pqlworkstep();
    if (first) {
      // T moves from the scale of the proportion to the scale of the linear predictor.
      for (double& t : est.T) t /= vscale * vscale;
      flags.nonlinsetup = 0;
      resultspos = veq::listingpos();
    }
    if (pql.popavcount != 0) {
      settings.macroit = settings.popavit;
      if (settings.popavit == 1) pql.final = 1;
    } else {
      --settings.macroit;
    }
  }
  unitsource = nullptr;
}

}  // namespace veq2
