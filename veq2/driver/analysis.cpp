// The estimation driver of a linear two-level analysis: data pass, least squares, EM iterations
// and the results.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdfile/cmdkeys.h"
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
#include "veq2/driver/analysis.h"
#include "veq2/estimation/datapass.h"
#include "veq2/estimation/emiter.h"
#include "veq2/model/estimstate.h"
#include "veq2/results/fitreporter.h"
#include "veq2/results/glht.h"
#include "veq2/estimation/hetl1var.h"
#include "veq2/estimation/pql.h"
#include "veq2/estimation/robustse.h"
#include "veq2/results/vartests.h"
#include "veq2/results/robusttable.h"
#include "common/linalg/matrix.h"
#include "veq2/estimation/startvals.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/mdm/mdmfile.h"
#include "veq2/model/mdmstate.h"
#include "veq2/nonlinear/catfit.h"
#include "veq2/results/graphfile.h"
#include "veq2/estimation/weighted.h"
#include "veq2/results/linearreport.h"
#include "veq2/results/lvr.h"
#include "veq2/results/miaverage.h"
#include "veq2/results/mistate.h"
#include "veq2/results/reportlines.h"
#include "veq2/results/reporttables.h"
#include "veq2/results/residfiles.h"
#include "veq2/results/spatresid.h"
#include "veq2/results/vcvfiles.h"
#include "veq2/spatial/spatcorr.h"

namespace veq2 {

using veq::outfile;

namespace {

using veq::CmdKey;

const char* cmdword(CmdKey key) { return veq::cmdword(veq::ProgramId::veq2, key); }

// Stages that belong to later engines end the run with a message naming them.
void refuseunbuilt() {
  bool nonlin = flags.pqlmodel || flags.catmodel;
  const bool weighted = settings.lev1weightvar || settings.lev2weightvar;
  // The type-1 engine has no weighting of its own for non-linear working data.
  if (weighted && nonlin && settings.dospatial && settings.spatcorrtype == 1)
    notbuilt(veq::strfmt("Weighted non-linear spatial dependence models of type 1 (%s1)", cmdword(CmdKey::spatcorrtype))
                 .c_str());
  if (settings.vknownvar && flags.catmodel) notbuilt("Multinomial and ordinal analyses with known level-1 variances");
  if (settings.dospatial && flags.catmodel) notbuilt("Spatial dependence models");
}

// Laplace-6, Laplace-8 and the quadrature integrate the unweighted likelihood: a weighted run
// would print unweighted estimates under weighted headings. Without random effects the stages
// do not run.
void refuseweightedengines() {
  const bool weighted = settings.lev1weightvar || settings.lev2weightvar;
  if (weighted && flags.pqlmodel && est.f > 0 && (settings.laplace6flag || settings.laplace8flag || settings.agqpoints))
    veq::fatalexit(veq::kExitMessage, veq::strfmt("Sampling weights with %s, %s or %s are not available in this version of VEQ2.",
                                                  cmdword(CmdKey::laplace6), cmdword(CmdKey::laplace8), cmdword(CmdKey::agq)));
  // The same holds for known level-1 variances: these engines have no level-1 variance to fix.
  if (settings.vknownvar && flags.pqlmodel && est.f > 0 &&
      (settings.laplace6flag || settings.laplace8flag || settings.agqpoints || settings.emlaplaceorder))
    veq::fatalexit(veq::kExitMessage,
                   veq::strfmt("Known level-1 variances with %s, %s, %s or %s are not available in this version of VEQ2.",
                               cmdword(CmdKey::laplace6), cmdword(CmdKey::laplace8), cmdword(CmdKey::emlaplace),
                               cmdword(CmdKey::agq)));
}

// Grand-mean centring of the level-2 variables marked for it.
void centrelevel2() {
  int n2 = counts.n2;
  for (int v = 1; v <= n2 && static_cast<size_t>(v) < mia.l2centre.size(); ++v) {
    if (mia.l2centre[v] != 2) continue;
    double m = l2.l2means[v - 1];
    for (long j = 0; j < counts.J; ++j) l2.l2data[static_cast<size_t>(j) * n2 + v - 1] -= m;
  }
}

void makeransubs() {
  est.ransubs.clear();
  int off = (flags.nointercept1 || flags.vknownmdm || mia.l1sel.empty() || mia.l1sel[0] <= 0) ? 1 : 0;
  // A multinomial model numbers the coefficients within each equation set.
  int per = mc.neqsets > 1 && mc.ncoef > 0 ? mc.ncoef : est.Q + 1;
  for (int a = 0; a < est.f; ++a) est.ransubs.push_back(veq::strfmt("%-d", est.randcoef[a] % per + off));
}

std::string outcomename() { return veq::leftnamestr(mia.outcomename); }

void results() {
  int f = est.f, F = est.F;
  if (f > 0) staterecordfit(true);
  // Fixed effects; a weighted run prints the dispersion of fixedinfopass.
  std::vector<double> Vt(est.Vg);
  if (weightedrun()) fixedinfopass(weightedminit.data(), Vt.data());
  printoutcome(Vt.data(), est.gamma.data(), F, est.gdf.data(), 1, outcomename(), F);
  printfixedeffects(Vt.data(), est.gamma.data(), F, est.gdf.data(), 1);
  if (havecontrasts()) {
    std::vector<double> V(Vt);
    for (double& x : V) x *= est.sigma2;
    glht(F, est.gamma.data(), V.data(), F);
  }
  robustse(f > 0 ? 0 : 1, est.Vg.data(), outcomename());
  if (f > 0) staterecordrobust(true);
  // Variance-covariance files.
  std::vector<std::string> written;
  writefitvcvfiles(f, written);
  if (!settings.startvalsname.empty()) writestartvals(0);
  if (f > 0) {
    varcompchisq();
    std::vector<int> k(f);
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
  unitsource = nullptr;
  for (FILE** fp : {&est.Gfile, &est.gfile})
    if (*fp) {
      veq::closescratch(*fp);
      *fp = nullptr;
    }
}

// The result files of a multi-category run from its final estimates, with the listing's list of
// the variance-covariance files.
void catresultfiles() {
  if (settings.resfil1 || settings.resfil2) writeresidfiles();
  std::vector<std::string> written;
  writefitvcvfiles(est.f, written);
  if (settings.printvc && outfile) printvcvlist(written);
  resultspos = veq::listingpos();
  if (settings.graphgammas) writegraphfile();
}

}  // namespace

void setreporthooks() {
  attachobserver(&reports());
}

void estimate() {
  setreporthooks();
  refuseunbuilt();
  if (settings.graphgammas) graphkeepfirstpass();
  veq::analysisunits = counts.J;
  // The set-up of a multi-category run centred the level-2 variables already.
  if (!flags.catmodel) centrelevel2();
  passdimensions();
  refuseweightedengines();
  makeransubs();
  if (!unitsource) {
    std::fseek(runfiles.mdmfile, mdmflags.dataoffset, SEEK_SET);
    unitsource = [](int n1, int& n, double* means, double* recs) { return readunitblock(n1, &n, means, recs); };
  }
  if (flags.catmodel) {
    catestimate();
    catresultfiles();
    std::printf("\n");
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
  residrecords = ResidRecords{};
  if (settings.resfil1 || settings.graphgammas) unitrecordhook = residcapture;
  if (settings.dospatial) spatkeeprecords();
  datapass();
  unitrecordhook = nullptr;
  veq::analysisunits = est.J;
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
  if (outfile && (settings.fulloutput || est.f == 0)) leastsquaresblock();
  if (est.f > 0) {
    startingvalues();
    emiterations();
  } else {
    est.Vg = est.Vg0;
    est.loglik = est.loglikls;
  }
  if (outfile) results();
  closepassfiles();
  if (lastofseries()) miaverage(true);
}

namespace {

// The spatial fit, the residual files from what it returns, then the working data that follow them.
void spatcorr(int type) {
  SpatResults r = spatanalysis(type);
  if (r.residfiles) writespatresid(r.fit, r.type, r.l1extra);
  if (r.workdata) spatworkstep(r.fit);
}

}  // namespace

void spatcorr1() { spatcorr(1); }

void spatcorr2() { spatcorr(2); }

}  // namespace veq2
