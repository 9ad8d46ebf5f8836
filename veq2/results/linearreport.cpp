/*
 * Prints the listing blocks of a linear fit that come before its iterations: the units' own
 * regressions with notes and averages, then the least-squares estimates. The functions read the
 * shared est, settings and mia state and write to the global outfile, as HTML or plain text
 * according to veq::htmlmode. The three functions for the units' regressions print nothing unless
 * settings.fulloutput is set, while leastsquaresblock prints its main tables regardless. That last
 * function also replaces est.sigma2 for a time and calls staterecordls, so it does more than
 * print.
 */
#include "veq2/results/linearreport.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "common/report/strfmt.h"
#include "veq2/model/estimstate.h"
#include "veq2/model/mdmstate.h"
#include "veq2/model/modelspec.h"
#include "veq2/results/mistate.h"
#include "veq2/results/reportlines.h"
#include "veq2/results/reporttables.h"
#include "veq2/results/robusttable.h"

namespace veq2 {

using veq::outfile;

namespace {

std::string outcomename() { return veq::leftnamestr(mia.outcomename); }

}  // namespace

// The units' OLS table, its notes and the average OLS coefficients (FULLOUTPUT:Y).
void olsresults() {
  int f = est.f;
  if (!settings.fulloutput) return;
  const char* head = veq::kHead;
  auto name = [&](int a) { return mia.coefnames[est.randcoef[a]].c; };
  // Only when l1sel starts with a positive entry, and the first random coefficient is coefficient
  // 0, is that column headed without the word slope.
  bool intercept = !mia.l1sel.empty() && mia.l1sel[0] > 0;
  if (veq::htmlmode) {
    std::fprintf(outfile, "<h3>Initial results</h3>\n<h4>Level-1 OLS Regressions</h4>\n");
    std::fprintf(outfile, "<table border=1 cellpadding=1 style='border-collapse:collapse;border:none'>\n<tr>\n");
    std::fprintf(outfile, "<td align=left %s>Level-2 Unit</td>\n", head);
    for (int a = 0; a < f; ++a) {
      if (a == 0 && intercept && est.randcoef[0] == 0) std::fprintf(outfile, "<td align=left %s>%s</td>\n", head, name(a));
      else std::fprintf(outfile, "<td align=left %s>%s slope</td>\n", head, name(a));
    }
    std::fprintf(outfile, "</tr><tbody>\n");
  } else {
    std::fprintf(outfile, "\f Level-1 OLS regressions\n %s\n", std::string(23, '-').c_str());
    std::fprintf(outfile, "\n Level-2 Unit ");
    for (int a = 0; a < f; ++a) {
      if (a == 0 && intercept && est.randcoef[0] == 0) std::fprintf(outfile, "    %8.8s    ", name(a));
      else std::fprintf(outfile, "%8.8s slope  ", name(a));
    }
    std::fprintf(outfile, "\n %s\n", std::string(78, '-').c_str());
  }
  // The limit lev1ols counts units visited, not rows printed: with a limit of 10 and two of the
  // first ten units missing, eight rows appear.
  for (long j = 0; j < est.J && j < settings.lev1ols; ++j) {
    // The f coefficients of a unit lie together, so with f = 2 unit 3 starts at element 6. A
    // missing first coefficient marks the whole unit as having no estimates.
    const double* bj = est.beta.data() + static_cast<size_t>(j) * f;
    if (veq::ismissing(bj[0])) continue;
    if (veq::htmlmode) std::fprintf(outfile, "\n<tr><td align=right style='border:none'>");
    if (mdmflags.numericids) std::fprintf(outfile, "%12.0lf", l2.l2numids[j]);
    else std::fprintf(outfile, "%12.12s ", l2.l2charids[j].c);
    if (veq::htmlmode) std::fprintf(outfile, "</td>");
    for (int a = 0; a < f; ++a) {
      if (veq::htmlmode) std::fprintf(outfile, "<td align=right style='border:none'>%12.5lf</td>", bj[a]);
      else std::fprintf(outfile, "%12.5lf    ", bj[a]);
    }
    std::fprintf(outfile, veq::htmlmode ? "</tr>" : "\n");
  }
  if (veq::htmlmode) std::fprintf(outfile, "</tbody></table>\n");
}

void olsnotes() {
  if (!settings.fulloutput) return;
  if (est.nols != est.J)
    std::fprintf(outfile,
                 "\n\nNote: OLS level-1 coefficients were computed for only %ld of %ld units that had\n      sufficient data "
                 "for estimation.\n",
                 est.nols, est.J);
  // The note needs more than half of the units to fail: of 10 units, 5 failures print nothing and
  // 6 print it.
  if (est.nfailcond * 2 > est.J) {
    std::fprintf(outfile, "Note: %ld of %ld units failed the conditioning check for inversion of the\n", est.nfailcond, est.J);
    std::fprintf(outfile, "level-1 predictor matrix.  You may wish to modify the metrics of one or more\n");
    std::fprintf(outfile, "of the level-1 predictors to reduce collinearity and ill-conditioning.\n");
  }
}

void averageols() {
  int f = est.f;
  if (!settings.fulloutput) return;
  nl();
  nl();
  for (int a = 0; a < f; ++a) {
    // Unweighted mean over the units that have estimates. The divisor is est.nols, not est.J, so
    // it must agree with the units skipped here: values 2, missing and 4 with nols = 2 give 3.
    double s = 0.0;
    for (long j = 0; j < est.J; ++j) {
      const double* bj = est.beta.data() + static_cast<size_t>(j) * f;
      if (!veq::ismissing(bj[0])) s += bj[a];
    }
    std::fprintf(outfile, "The average OLS level-1 coefficient for %8.8s = %12.5lf", mia.coefnames[est.randcoef[a]].c,
                 s / static_cast<double>(est.nols));
    nl();
  }
}

void leastsquaresblock() {
  ReportSymbols sym = reportsymbols();
  if (veq::htmlmode) {
    std::fprintf(outfile, "<h3>Least Squares Estimates</h3>");
    std::fprintf(outfile, " %s = %12.5lf\n\n", sym.sigma2.c_str(), est.sigma2ls);
  } else {
    std::fprintf(outfile, "\n\n Least Squares Estimates\n %s\n", std::string(23, '-').c_str());
    std::fprintf(outfile, "\n %s = %12.5lf\n\n", sym.sigma2.c_str(), est.sigma2ls);
  }
  // The least-squares table shows Vg0 times the least-squares sigma2.
  double keep = est.sigma2;
  // The tables and staterecordls below run while est.sigma2 holds the least-squares value. The
  // saved value must go back afterwards, or later users of est.sigma2 would start from the wrong
  // variance.
  est.sigma2 = est.sigma2ls;
  printoutcome(est.Vg0.data(), est.gamma.data(), est.F, est.gdf.data(), 3, outcomename(), est.F);
  robustse(1, est.Vg0.data(), outcomename());
  staterecordls();
  est.sigma2 = keep;
  if (settings.fulloutput) {
    std::fprintf(outfile, " The least-squares likelihood value = %lE", est.loglikls);
    nl();
    std::fprintf(outfile, " Deviance = %12.5lf", -2.0 * est.loglikls);
    nl();
    // Full maximum likelihood counts the F fixed effects plus one variance, otherwise only the
    // variance counts: with F = 4 this prints 5 or 1.
    std::fprintf(outfile, " Number of estimated parameters = %4ld", static_cast<long>(settings.fullml ? est.F + 1 : 1));
    nl();
  }
}

}  // namespace veq2
