// The estimation driver of a linear two-level analysis: data pass, least squares, EM iterations
// and the results.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/report/strfmt.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/driver/steps.h"
#include "veq2/estimation/datapass.h"
#include "veq2/estimation/emiter.h"
#include "veq2/estimation/estimstate.h"
#include "veq2/estimation/glht.h"
#include "veq2/estimation/hetl1var.h"
#include "veq2/estimation/pql.h"
#include "veq2/estimation/robustse.h"
#include "veq2/estimation/vartests.h"
#include "veq2/estimation/startvals.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/mdm/mdmfile.h"
#include "veq2/mdm/mdmstate.h"
#include "veq2/nonlinear/catfit.h"
#include "veq2/results/graphfile.h"
#include "veq2/results/iterlisting.h"
#include "veq2/estimation/weighted.h"
#include "veq2/results/lvr.h"
#include "veq2/results/miaverage.h"
#include "veq2/results/mistate.h"
#include "veq2/results/reportlines.h"
#include "veq2/results/reporttables.h"
#include "veq2/results/residfiles.h"
#include "veq2/results/vcvfiles.h"
#include "veq2/spatial/spatcorr.h"

namespace veq2 {

using veq::outfile;

namespace {

// Stages that belong to later engines end the run with a message naming them.
void refuseunbuilt() {
  // Calls to notbuilt cover combinations of settings. Weights with a non-linear model are refused
  // only for spatial type 1, while known level-1 variances and spatial dependence are refused with
  // flags.catmodel but not with flags.pqlmodel alone.
  bool nonlin = flags.pqlmodel || flags.catmodel;
  const bool weighted = settings.lev1weightvar || settings.lev2weightvar;
  // The type-1 engine has no weighting of its own for non-linear working data.
  if (weighted && nonlin && settings.dospatial && settings.spatcorrtype == 1)
    notbuilt("Weighted non-linear spatial dependence models of type 1 (SPATCORRTYPE:1)");
  if (settings.vknownvar && flags.catmodel) notbuilt("Multinomial and ordinal analyses with known level-1 variances");
  if (settings.dospatial && flags.catmodel) notbuilt("Spatial dependence models");
}

// Laplace-6, Laplace-8 and the quadrature integrate the unweighted likelihood: a weighted run
// would print unweighted estimates under weighted headings. Without random effects the stages
// do not run.
void refuseweightedengines() {
  // The tests below read est.f, so estimate() calls this after passdimensions and before any data
  // pass. With est.f equal to 0 neither test can stop the run.
  const bool weighted = settings.lev1weightvar || settings.lev2weightvar;
  if (weighted && flags.pqlmodel && est.f > 0 && (settings.laplace6flag || settings.laplace8flag || settings.agqpoints))
    veq::fatalexit(veq::kExitMessage, "Sampling weights with LAPLACE6:, LAPLACE8: or AGQ: are not available in this version of VEQ2.");
  // The same holds for known level-1 variances: these engines have no level-1 variance to fix.
  if (settings.vknownvar && flags.pqlmodel && est.f > 0 &&
      (settings.laplace6flag || settings.laplace8flag || settings.agqpoints || settings.emlaplaceorder))
    veq::fatalexit(veq::kExitMessage,
                   "Known level-1 variances with LAPLACE6:, LAPLACE8:, EMLAPLACE or AGQ: are not available in this "
                   "version of VEQ2.");
}

// Grand-mean centring of the level-2 variables marked for it.
void centrelevel2() {
  // l2data holds one row of n2 values per unit. Variables count from 1, hence the v - 1: with n2 =
  // 3, variable 2 of unit j = 4 is at 4 * 3 + 1 = 13.
  int n2 = counts.n2;
  for (int v = 1; v <= n2 && static_cast<size_t>(v) < mia.l2centre.size(); ++v) {
    if (mia.l2centre[v] != 2) continue;
    // The mean itself is not updated after the subtraction, so a second call on the same data
    // would subtract it again. That is why estimate() skips this step when the set-up has centred
    // already.
    double m = l2.l2means[v - 1];
    for (long j = 0; j < counts.J; ++j) l2.l2data[static_cast<size_t>(j) * n2 + v - 1] -= m;
  }
}

// Builds one label per random coefficient, in the order of est.randcoef. The list is cleared
// first, so a repeated call does not append to the labels of the previous one.
void makeransubs() {
  est.ransubs.clear();
  // Numbering starts at 0 only when the model has an intercept. With Q = 3 and random coefficients
  // 0 and 2 the labels are "0" and "2"; without an intercept they are "1" and "3".
  int off = (flags.nointercept1 || flags.vknownmdm || mia.l1sel.empty() || mia.l1sel[0] <= 0) ? 1 : 0;
  // A multinomial model numbers the coefficients within each equation set.
  int per = mc.neqsets > 1 && mc.ncoef > 0 ? mc.ncoef : est.Q + 1;
  // The remainder restarts the numbers in each equation set: with 3 coefficients per set,
  // coefficient 4 gives 4 % 3 = 1.
  for (int a = 0; a < est.f; ++a) est.ransubs.push_back(veq::strfmt("%-d", est.randcoef[a] % per + off));
}

std::string outcomename() { return veq::leftnamestr(mia.outcomename); }

// The units' OLS table, its notes and the average OLS coefficients (FULLOUTPUT:Y).
void olsresults() {
  int f = est.f;
  if (!settings.fulloutput) return;
  const char* head = veq::kHead;
  auto name = [&](int a) { return mia.coefnames[est.randcoef[a]].c; };
  bool intercept = !mia.l1sel.empty() && mia.l1sel[0] > 0;
  if (veq::htmlmode) {
    std::fprintf(outfile, "<h3>Initial results</h3>\n<h4>Level-1 OLS Regressions</h4>\n");
    std::fprintf(outfile, "<table border=1 cellpadding=1 style='border-collapse:collapse;border:none'>\n<tr>\n");
    std::fprintf(outfile, "<td align=left %s>Level-2 Unit</td>\n", head);
    for (int a = 0; a < f; ++a) {
      // A column goes without the word slope only if the model has an intercept and the first
      // random coefficient is coefficient 0. When the intercept is fixed, the first column is a
      // slope like the others.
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
  // The limit applies to the unit's position, not to the rows printed. With lev1ols = 10 and two
  // of the first ten units lacking estimates, eight rows appear.
  for (long j = 0; j < est.J && j < settings.lev1ols; ++j) {
    // est.beta stores f coefficients per unit, one unit after the other, so unit j begins at j *
    // f.
    const double* bj = est.beta.data() + static_cast<size_t>(j) * f;
    // A missing first coefficient marks the whole unit as having no OLS estimate; averageols uses
    // the same test.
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

// Both notes depend on counts that must be final by now. The first appears as soon as one unit
// lacks OLS estimates, the second only when the failures exceed half of the units.
void olsnotes() {
  if (!settings.fulloutput) return;
  if (est.nols != est.J)
    std::fprintf(outfile,
                 "\n\nNote: OLS level-1 coefficients were computed for only %ld of %ld units that had\n      sufficient data "
                 "for estimation.\n",
                 est.nols, est.J);
  // Doubling the count avoids integer division: of 101 units, 51 failures give 102 > 101 and print
  // the note, while 50 give 100 and do not.
  if (est.nfailcond * 2 > est.J) {
    std::fprintf(outfile, "Note: %ld of %ld units failed the conditioning check for inversion of the\n", est.nfailcond, est.J);
    std::fprintf(outfile, "level-1 predictor matrix.  You may wish to modify the metrics of one or more\n");
    std::fprintf(outfile, "of the level-1 predictors to reduce collinearity and ill-conditioning.\n");
  }
}

// Takes a plain mean over the units, each counting the same whatever its size. The divisor is
// est.nols, not a count made here, so it has to agree with the number of units whose first
// coefficient is not missing. estimate() ends the run on est.nols == 0 before this call, which
// keeps the divisor from being zero.
void averageols() {
  int f = est.f;
  if (!settings.fulloutput) return;
  nl();
  nl();
  for (int a = 0; a < f; ++a) {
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
  // est.sigma2 is shared state, so the least-squares value is swapped in only for the three calls
  // below and put back after them. A call that needs the least-squares variance belongs between
  // the swap and the restore.
  est.sigma2 = est.sigma2ls;
  printoutcome(est.Vg0.data(), est.gamma.data(), est.F, est.gdf.data(), 3, outcomename(), est.F);
  robustse(1, est.Vg0.data(), outcomename());
  staterecordls();
  est.sigma2 = keep;
  if (settings.fulloutput) {
    std::fprintf(outfile, " The least-squares likelihood value = %lE", est.loglikls);
    nl();
    // The deviance is minus twice the log-likelihood: -1500 gives 3000.
    std::fprintf(outfile, " Deviance = %12.5lf", -2.0 * est.loglikls);
    nl();
    // Full likelihood counts the F fixed effects and sigma2, restricted likelihood only sigma2.
    // With F = 4 that is 5 against 1.
    std::fprintf(outfile, " Number of estimated parameters = %4ld", static_cast<long>(settings.fullml ? est.F + 1 : 1));
    nl();
  }
}

// Writes the final listing and the optional files from the finished estimates. It serves runs with
// and without random effects; for the latter, estimate() has already copied the least-squares
// dispersion into est.Vg. The sections print in call order, so moving a call moves its part of the
// listing.
void results() {
  int f = est.f, F = est.F;
  if (f > 0) staterecordfit(true);
  // Fixed effects; a weighted run prints the dispersion of fixedinfopass.
  std::vector<double> Vt(est.Vg);
  // The weighted dispersion goes into the copy Vt, so est.Vg stays as estimated for robustse
  // below.
  if (weightedrun()) fixedinfopass(weightedminit.data(), Vt.data());
  printoutcome(Vt.data(), est.gamma.data(), F, est.gdf.data(), 1, outcomename(), F);
  printfixedeffects(Vt.data(), est.gamma.data(), F, est.gdf.data(), 1);
  if (havecontrasts()) {
    std::vector<double> V(Vt);
    // glht is given the dispersion already multiplied by sigma2, unlike printoutcome and
    // printfixedeffects, which get Vt unscaled. The scaling is done on another copy to leave Vt
    // alone.
    for (double& x : V) x *= est.sigma2;
    glht(F, est.gamma.data(), V.data(), F);
  }
  robustse(f > 0 ? 0 : 1, est.Vg.data(), outcomename());
  if (f > 0) staterecordrobust(true);
  // Variance-covariance files.
  std::vector<std::string> written;
  if (settings.printvc) {
    // A printvc of 2 appends to the existing files; other non-zero values overwrite them. The
    // names are collected in written so that the closing list shows just the files of this run,
    // without tauvc.dat when there are no random effects.
    const char* mode = settings.printvc == 2 ? "a+" : "w";
    if (f > 0) {
      writetauvc("tauvc.dat", mode);
      written.push_back("tauvc.dat");
    }
    writegamvc("gamvc.dat", mode);
    written.push_back("gamvc.dat");
    writerobustgamvc("gamvcr.dat", mode);
    written.push_back("gamvcr.dat");
  }
  if (!settings.startvalsname.empty()) writestartvals(0);
  if (f > 0) {
    // Runs before est.chisq is handed to the table below.
    varcompchisq();
    std::vector<int> k(f);
    // k is indexed by random coefficient, as T and est.chisq are, while nl2terms is indexed by
    // level-1 coefficient; randcoef translates between them.
    for (int a = 0; a < f; ++a) k[a] = mia.nl2terms[est.randcoef[a]];
    printvarcomp(f, est.nols, est.T.data(), est.chisq.data(), k.data(), est.sigma2);
    if (est.nols != est.J) veq::sufficientnote("chi-square statistics", est.nols);
    staterecordchisq(true);
  }
  printmodelfit(f > 0 ? est.loglik : est.loglikls, 0);
  if (f > 0 && settings.homvartest) homvartest(residvariances());
  if (f > 0) exploratorytable();
  if (settings.lvrflag) lvr(est.Q);
  // A spatial run writes its own residual files.
  if ((settings.resfil1 || settings.resfil2) && !settings.dospatial) writeresidfiles();
  if (settings.printvc) printvcvlist(written);
  if (settings.graphgammas) writegraphfile();
}

// The scratch files this call opened (G_j and g_j) are closed before it returns.
void closepassfiles() {
  // estimate() installs its own reader only when unitsource is empty, so it is cleared here for
  // the next call to start again from the data offset.
  unitsource = nullptr;
  // The loop goes over the addresses of the handles, so setting *fp to null changes the fields of
  // est themselves. A handle that was never opened is skipped, and a second call closes nothing
  // twice.
  for (FILE** fp : {&est.Gfile, &est.gfile})
    if (*fp) {
      veq::closescratch(*fp);
      *fp = nullptr;
    }
}

}  // namespace

// Runs one analysis from set-up to listing. After the shared checks, categorical, PQL and
// heterogeneous level-1 variance models branch off to their own estimators and return; the linear
// model goes on through data pass, least squares, starting values and EM iterations.
void estimate() {
  useiterationlisting();
  refuseunbuilt();
  if (settings.graphgammas) graphkeepfirstpass();
  veq::analysisunits = counts.J;
  // The set-up of a multi-category run centred the level-2 variables already.
  if (!flags.catmodel) centrelevel2();
  passdimensions();
  refuseweightedengines();
  makeransubs();
  // A reader set beforehand is kept. Otherwise the MDM file is positioned at its first data
  // record, since the reader takes the unit blocks in sequence from wherever the file stands.
  if (!unitsource) {
    std::fseek(runfiles.mdmfile, mdmflags.dataoffset, SEEK_SET);
    unitsource = [](int n1, int& n, double* means, double* recs) { return readunitblock(n1, &n, means, recs); };
  }
  if (flags.catmodel) {
    catestimate();
    unitsource = nullptr;
    return;
  }
  if (flags.pqlmodel) {
    if (settings.dospatial) spatkeeprecords();
    pqlestimate();
    unitsource = nullptr;
    if (lastofseries()) miaverage(true);
    return;
  }
  if (flags.hetl1var) {
    if (settings.dospatial) spatkeeprecords();
    hetl1estimate();
    if (lastofseries()) miaverage(true);
    return;
  }
  // Emptied first so that records of an earlier call do not mix with those captured below.
  residrecords = ResidRecords{};
  // The hook is set for this one data pass and removed right after it, so later passes do not
  // capture the units again.
  if (settings.resfil1 || settings.graphgammas) unitrecordhook = residcapture;
  if (settings.dospatial) spatkeeprecords();
  datapass();
  unitrecordhook = nullptr;
  // From here the unit count is the one of the data pass, est.J, in place of counts.J set above.
  veq::analysisunits = est.J;
  // Two zeroed entries per fixed effect, 8 for F = 4. gammamap needs the space in place, and the
  // tables and miavgargs read the result.
  est.gdf.assign(2 * static_cast<size_t>(est.F), 0);
  gammamap(est.gdf.data(), est.Q);
  miavgargs.gdf = est.gdf;
  miavgargs.saved = 1;
  leastsquares(false);
  if (est.f > 0) {
    bool unweighted = settings.lev1weightvar == 0 && settings.lev2weightvar == 0;
    if (outfile && settings.fulloutput && unweighted) olsresults();
    // The table's headings stand in the listing before a run without any OLS estimate ends.
    if (est.nols == 0) veq::fatalexit(kExitStartValues);
    if (outfile) {
      olsnotes();
      if (unweighted) averageols();
    }
  }
  // Without random effects least squares is the final estimation, so the block prints even when
  // full output is off; its likelihood lines still need full output.
  if (outfile && (settings.fulloutput || est.f == 0)) leastsquaresblock();
  if (est.f > 0) {
    // The iterations start from the sigma2 and T set here, so the order of these two calls is
    // fixed.
    startingvalues();
    emiterations();
  } else {
    // With no EM iterations the least-squares dispersion and likelihood become the final ones,
    // which lets results() read the same fields in both cases.
    est.Vg = est.Vg0;
    est.loglik = est.loglikls;
  }
  if (outfile) results();
  closepassfiles();
  // Averaging waits for the last run of a series and comes after this run's own results.
  if (lastofseries()) miaverage(true);
}

}  // namespace veq2
