/*
 * Reports robust standard errors for the fixed effects and writes the gamma estimates with their
 * robust covariance matrix to a file. Both routines share robustdisp, which is held without the
 * factor sigma2, so robustse must come before writerobustgamvc for the file to hold that run's
 * values.
 */
#include "veq2/results/robusttable.h"

#include <cstdio>
#include <vector>

#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "veq2/model/estimstate.h"
#include "veq2/model/modelspec.h"
#include "veq2/estimation/robustse.h"
#include "veq2/results/glht.h"
#include "veq2/results/reportlines.h"
#include "veq2/results/reporttables.h"

namespace veq2 {

using veq::htmlmode;
using veq::outfile;

namespace {
void boldline(const char* s) {
  if (htmlmode) std::fprintf(outfile, "<b>%s</b>", s);
  else std::fputs(s, outfile);
}
}  // namespace

void robustse(int ls, const double* Vg, const std::string& outcomename) {
  // Runs ahead of the outfile test, so the dispersion is computed even when no report is being
  // written.
  const bool bad = !robustdispersion(ls, Vg);
  const int F = est.F;
  if (bad) {
    if (!outfile) return;
    nl();
    boldline("The robust standard errors cannot be computed for this model.");
    nl();
    return;
  }
  if (!outfile) return;
  int kind = (ls == 0 || popavphase || flags.catmodel) ? 2 : 6;
  printoutcome(robustdisp.data(), est.gamma.data(), F, est.gdf.data(), kind, outcomename, F);
  if (ls == 0) printfixedeffects(robustdisp.data(), est.gamma.data(), F, est.gdf.data(), kind);
  // Some coefficient's level-2 equation leaves fewer than 20 degrees of freedom.
  bool small = false;
  // With J = 30 and 11 level-2 terms in one equation, 19 is left, which is enough to print the
  // note.
  for (int q = 0; q < est.Q; ++q)
    if (est.J - mia.nl2terms[q] < 20) small = true;
  if (small) {
    nl();
    if (htmlmode) std::fprintf(outfile, "<b>");
    std::fprintf(outfile, "The robust standard errors are appropriate for datasets having a moderate to");
    nl();
    std::fprintf(outfile, "large number of level 2 units.  These data do not meet this criterion.");
    if (htmlmode) std::fprintf(outfile, "</b>");
    nl();
  }
  if (havecontrasts()) {
    // Scales a copy, because writerobustgamvc applies sigma2 to robustdisp itself and would
    // otherwise count it twice.
    std::vector<double> V(robustdisp);
    for (double& x : V) x *= est.sigma2;
    glht(F, est.gamma.data(), V.data(), F);
  }
}

void writerobustgamvc(const std::string& name, const char* mode) {
  FILE* fp = veq::openoutput(name, mode);
  int F = est.F;
  veq::writevalues(fp, 0, 0, F, 60, est.gamma.data(), "%15.7lf ");
  std::vector<double> row(F);
  for (int r = 0; r < F; ++r) {
    // Storage is by column: with F = 3, row 1 and column 2 are at index 7. An empty robustdisp
    // gives zeros, keeping the F x F layout.
    for (int c = 0; c < F; ++c) row[c] = robustdisp.empty() ? 0.0 : robustdisp[r + static_cast<size_t>(c) * F] * est.sigma2;
    veq::writevalues(fp, 0, 0, F, 60, row.data(), "%15.7lE ");
  }
  veq::closeoutput(fp);
}

}  // namespace veq2
