// The listing of the results of a phase of the iterations: the final results of the
// homogeneous model (variance components, reliabilities, fixed effects, the variance-component
// tests) and the results for heterogeneous tau(pi).
#include "veq3/results/phaseresults.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/io/names.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "veq3/model/estimstate.h"
#include "veq3/estimation/pql.h"
#include "veq3/estimation/weights.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/results/fitextras.h"
#include "veq3/results/reports.h"

namespace veq3 {

using namespace veq;

namespace {

void nl() { outnewline(outfile); }

}  // namespace

// Besides printing, this has robustse refill est.robcov and may write the vcv files, so without a
// listing file neither happens here. The sections depend on their order: the robust step comes
// before the files that read its result, and the passes that have no variance-component tests
// leave just before them.
bool listfinalresults(const PhaseResults& res) {
  const int P = terms.P, Q = terms.Q, F = terms.F;
  const long K = static_cast<long>(l3store.J.size()), J = static_cast<long>(l2store.n.size());
  const int n = res.n, itlimit = res.itlimit;
  const std::vector<double>& sepi = res.sepi;
  const std::vector<double>& seb = res.seb;
  const double ses2 = res.ses2;
  FILE* o = outfile;
  if (!o) return false;

  // The listing.
  const bool pqlrun = runflags.pqlrun != 0, popavg = pqlrun && pql.popavg, firstpass = pqlrun && pql.firstpass;
  if (pqlrun) {
    if (!printresultshead()) return false;
  } else if (htmlmode) {
    std::fprintf(o, "<h2>Final Results - Iteration %d</h2>", n);
  } else {
    std::fprintf(o, "\f******* ITERATION %d *******\n\n", n);
  }
  // The branches go from the most specific reason to stop to the keyboard stop. Running out of
  // iterations is reported only when n equals both numit and itlimit; a stop that is merely
  // unconfirmed comes next, and what remains without macrostop counts as convergence.
  if (pass.itstop && !pqlrun) {
    if (!pass.macrostop && n == settings.numit && n == itlimit) {
      nl();
      if (htmlmode) std::fputs("<b>", o);
      std::fputs("WARNING: the iterations were stopped prior to convergence.", o);
      nl();
      std::fputs("You may want to re-run the analysis with a higher number of iterations.", o);
      if (htmlmode) std::fputs("</b>", o);
      nl();
    } else if (!pass.macrostop && pass.unconfirmed) {
      nl();
      if (htmlmode) std::fputs("<b>", o);
      std::fputs("WARNING: the iterations were stopped prior to convergence.", o);
      nl();
      std::fputs("The likelihood changes little, but the estimates have not reached its maximum", o);
      nl();
      std::fputs("(a tau may lie on the boundary of the parameter space).", o);
      if (htmlmode) std::fputs("</b>", o);
      nl();
    } else if (!pass.macrostop) {
      std::fputs(htmlmode ? "<b>" : "\n", o);
      std::fputs("Iterations stopped due to small change in likelihood function", o);
      std::fputs(htmlmode ? "</b><br>\n" : "\n", o);
    } else {
      nl();
      if (htmlmode) std::fputs("<b>", o);
      std::fputs(" Iterations terminated prematurely from the keyboard.", o);
      if (htmlmode) std::fputs("</b>", o);
      nl();
    }
  }
  // est.hasinfo tells whether the standard errors exist. The tables of standard errors below test
  // it as well, so this notice stands in their place.
  if (settings.fishertype != 0 && !est.hasinfo && !popavg) {
    std::fputs("Standard errors for ", o);
    if (settings.fixsigma2 == 0.0) std::fprintf(o, "%s,", notation.sigma2name.c_str());
    std::fprintf(o, "%s, and %s are not computable.", notation.taupiname.c_str(), notation.taubetaname.c_str());
    nl();
    nl();
  }
  // A fixsigma2 of 0.0 means that sigma2 is estimated; another value is the one it is held at. The
  // same test decides whether the notice above names sigma2 and whether printvarcomp adds a
  // level-1 row.
  if (settings.fixsigma2 == 0.0) {
    std::fprintf(o, " %s = %12.5lf", notation.sigma2name.c_str(), est.sigma2);
    nl();
    if (est.hasinfo) {
      std::fprintf(o, " Standard error of %s = %12.5lf", notation.sigma2name.c_str(), ses2);
      nl();
    }
  } else if (!pqlrun) {
    nl();
    // A positive precvar is a slot among the level-1 names, so the variable is named instead of a
    // number.
    if (settings.precvar > 0)
      std::fprintf(o, " %s = %s (Known)", notation.sigma2name.c_str(),
                   leftnamestr(mdm.names[0][static_cast<size_t>(settings.precvar)]).c_str());
    else
      std::fprintf(o, " %s = %12.5lf", notation.sigma2name.c_str(), settings.fixsigma2);
    nl();
  }
  // A population-average pass lists no taus and no reliabilities; it goes straight on to the fixed
  // effects.
  if (!popavg) {
  printtaupi(0, 0, P, est.taupi.data());
  if (est.hasinfo) printtaupi(1, 0, P, sepi.data());
  printtaucorr(1, P, est.taupi.data());
  if (est.relunits2 > 0) {
    printreliab(P, est.reliab1.data(), 1);
    if (est.relunits2 < J) {
      // sufficientnote is handed only the smaller count, so the total is put into the shared
      // analysisunits first. Level-3 notes set it to K, hence it is set again before each note.
      veq::analysisunits = J;
      sufficientnote("reliability estimates", est.relunits2);
    }
  } else {
    nl();
    std::fprintf(o, " The %s reliabilities cannot be computed", notation.taupiname.c_str());
    nl();
  }
  printnewtau(0, 0, Q, est.taubeta.data());
  if (est.hasinfo) printnewtau(1, 0, Q, seb.data());
  printtaucorr(2, Q, est.taubeta.data());
  if (est.relunits3 > 0) {
    printreliab(Q, est.reliab2.data(), 2);
    if (est.relunits3 < K) {
      veq::analysisunits = K;
      sufficientnote("reliability estimates", est.relunits3);
    }
  } else {
    nl();
    std::fprintf(o, " The %s reliabilities cannot be computed", notation.taubetaname.c_str());
    nl();
  }
  }
  // wgamcov is already on the full scale and goes with 1.0, whereas est.gamcov is kept divided by
  // sigma2 and needs sigma2 as its scale. Swapping the two would put the standard errors off by
  // the factor sqrt(sigma2).
  if (weightedrun())
    printoutcome(F, est.df.data(), 1, wgamcov().data(), est.gammas.data(), F, 1.0);
  else
    printoutcome(F, est.df.data(), 1, est.gamcov.data(), est.gammas.data(), F, est.sigma2);
  if (weightedrun())
    printfixedeffects(F, est.df.data(), 1, wgamcov().data(), est.gammas.data(), F, 1.0);
  else
    printfixedeffects(F, est.df.data(), 1, est.gamcov.data(), est.gammas.data(), F, est.sigma2);
  modelhypotheses();
  // This must come before writevcvfiles, which writes est.robcov to its own file.
  if (!firstpass) robustse(0, est.gamcov, est.gammas, est.sigma2, est.robcov);
  // A category run writes its files once, at the end of its last pass (catestimate).
  if (settings.printvcv && !pqlrun && !runflags.catrun) writevcvfiles(settings.printvcv == 1 ? "w" : "a+");
  if (pqlrun) writegamvcpar();
  // False tells the caller that the variance-component tests were not listed.
  if (popavg || firstpass) return false;
  // Variance-component tests.
  std::vector<int> na(P, 0), nb(P, 0), na2(Q, 0);
  // Counts the level-2 terms in the equation of each random level-1 coefficient: na those whose
  // fixed2 is 0, nb the others. Three terms with fixed2 of 0, 1, 0 give na = 2 and nb = 1;
  // printvarcomp takes its degrees of freedom from them.
  for (int i = 0; i < P; ++i) {
    const int c = terms.rand1[i];
    for (int q = terms.termfirst[c]; q < terms.termfirst[c] + terms.l2nterms[c]; ++q)
      (terms.fixed2[q] == 0 ? na[i] : nb[i]) += 1;
  }
  for (int i = 0; i < Q; ++i) na2[i] = terms.l3nterms[terms.rand2[i]];
  printvarcomp(1, P, est.chiunits2, est.chiunits3, na.data(), nb.data(), est.taupi.data(), est.chisq1.data(),
               est.sigma2);
  if (est.chiunits2 < J) {
    veq::analysisunits = J;
    sufficientnote("chi-square statistics", est.chiunits2);
  }
  // Zeros, in spite of the name: the level-3 degrees of freedom use neither this array nor the
  // units3 argument, which is passed as 1 below.
  std::vector<int> one(Q, 0);
  printvarcomp(2, Q, est.chiunits3, 1, na2.data(), one.data(), est.taubeta.data(), est.chisq2.data(), est.sigma2);
  if (est.chiunits3 < K) {
    veq::analysisunits = K;
    sufficientnote("chi-square statistics", est.chiunits3);
  }
  return true;
}

// A shorter listing than that of the homogeneous model: it prints no standard errors for the taus,
// no reliabilities and no variance-component tests. It reads est as the heterogeneous iterations
// left it, and the two averaged tau(pi) matrices from res.
void listhetresults(const PhaseResults& res) {
  const int P = terms.P, Q = terms.Q, F = terms.F;
  const int n = res.n, itlimit = res.itlimit;
  const std::vector<double>& avg = res.avg;
  const std::vector<double>& wavg = res.wavg;
  FILE* o = outfile;
  if (!o) return;

  if (htmlmode) {
    std::fprintf(o, "<h2>Results for heterogeneous %s</h2>\n", notation.taupiname.c_str());
  } else {
    std::fputs("\nRESULTS FOR HETEROGENEOUS TAU(PI)", o);
    nl();
    nl();
  }
  // A run that used up its iterations (n equal to itlimit) gets no message here.
  if (pass.itstop && !pass.macrostop && n != itlimit) {
    std::fputs(htmlmode ? "<b>" : "\n", o);
    std::fputs("Iterations stopped due to small change in likelihood function", o);
    std::fputs(htmlmode ? "</b><br>\n" : "\n", o);
  } else if (pass.macrostop) {
    nl();
    if (htmlmode) std::fputs("<b>", o);
    std::fputs(" Iterations terminated prematurely from the keyboard.", o);
    if (htmlmode) std::fputs("</b>", o);
    nl();
  }
  if (settings.fixsigma2 == 0.0) {
    std::fprintf(o, " %s = %12.5lf", notation.sigma2name.c_str(), est.sigma2);
    nl();
  }
  printtaupi(0, 0, P, est.taupi.data());
  printtaucorr(1, P, est.taupi.data());
  printnewtau(0, 0, Q, est.taubeta.data());
  // Kinds 3 and 4 choose the titles for the plain and the weighted average.
  printtaupi(3, 0, P, avg.data());
  printtaupi(4, 0, P, wavg.data());
  printoutcome(F, est.df.data(), 1, est.gamcov.data(), est.gammas.data(), F, est.sigma2);
  modelhypotheses();
}

}  // namespace veq3
