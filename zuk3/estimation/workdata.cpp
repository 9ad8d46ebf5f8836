/*
 * Carries a non-linear model from one macro iteration to the next. Each record's linear predictor
 * is turned into a weight and a working outcome, and after the first call the level-1 names, roles
 * and term tables are rewritten to match the new record layout. The predictor list must be taken
 * before that rewrite, since both record copying and relabelling rely on the old column numbers.
 * The remaining functions supply the opening variance, rescale and save estimates, and handle the
 * iteration limit and headings.
 */
#include "zuk3/estimation/workdata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/io/names.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/nonlinear/pqlwork.h"
#include "common/nonlinear/worknames.h"
#include "common/stats/pqlrules.h"
#include "common/run/prompt.h"
#include "zuk3/estimation/fullfit.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

namespace {

size_t sz(int v) { return static_cast<size_t>(v); }

}  // namespace

WorkRecord workrecord(WorkCall& call, double eta, double y, double m) {
  // The maximum is raised before the step is filled, so ymax covers this record and those before
  // it in the call, but not later ones.
  call.M = std::max(call.M, y);
  veq::PqlStep step;
  step.first = call.first;
  step.justafterlinear = call.justafterlinear;
  step.macroiter = call.macro;
  step.ymax = call.M;
  const veq::PqlWorking wk = veq::pqlworkdata(call.fam, step, eta, y, m).work;
  // With an exposure the largest count is taken per unit of exposure.
  if (!call.fam.logit() && call.justafterlinear && m != 1.0 && m > 0.0) call.M /= m;
  return {wk.wfit, y, wk.z};
}

// Slot 0 of l1role is the intercept, so column c has its flag in slot c + 1. Columns beyond the
// end of the flags are skipped.
std::vector<int> workpredictors() {
  std::vector<int> cols;
  for (int c = 0; c < counts.nvar[kL1]; ++c)
    if (sz(c + 1) < sel.l1role.size() && sel.l1role[sz(c + 1)] > 0) cols.push_back(c);
  return cols;
}

// The buffers old and out must not overlap, because the first three slots are written before the
// predictors are read. With predictors 1 and 4, old[1] goes to out[3] and old[4] to out[4].
void workinglayoutrecord(const WorkRecord& r, const double* old, const std::vector<int>& predictors, double* out) {
  out[kWorkWeight] = r.w;
  out[kWorkOutcome] = r.y;
  out[kWorkZ] = r.z;
  for (size_t k = 0; k < predictors.size(); ++k) out[sz(kWorkFirstPred) + k] = old[sz(predictors[k])];
}

void workinglayout(const std::vector<int>& predictors) {
  const int P = static_cast<int>(predictors.size());
  // One slot more than there are columns, as slot 0 stands for the intercept. Two predictors give
  // 6 slots: intercept, weight, outcome, z and the two predictors.
  const int slots = kWorkFirstPred + 1 + P;
  // A copy, because the name list is replaced below while the lookups still need the old
  // numbering.
  const std::vector<veq::VarName13> old = mdm.names[kL1];
  const std::vector<veq::VarName13> now = veq::worknames(old, options.outcomevar, predictors);
  // Model terms keep their level-1 variables, found by name in the new list.
  for (TermRecord* table : {FixedTermTable, RowTermTable, ColTermTable, ClusTermTable})
    for (int i = 0; i < kTermSlots && table[i].inuse; ++i)
      for (int f = 0; f < 4; ++f)
        if (table[i].factorlevel[f] == kL1) {
          const int j = veq::workslot(old, table[i].factorvar[f], now);
          // A variable not found in the new list leaves the term's number unchanged.
          if (j >= 0) table[i].factorvar[f] = j;
        }
  sel.l1role.assign(sz(slots), 0);
  if (!options.nointercept) sel.l1role[0] = 1;
  // The negative flag keeps the original outcome out of the predictors, which need a positive one;
  // the weight and z keep 0.
  sel.l1role[sz(kWorkOutcome + 1)] = -1;
  for (int k = 0; k < P; ++k) sel.l1role[sz(kWorkFirstPred + 1 + k)] = 1;
  sel.center[kL1].assign(sz(slots), 0);
  sel.l1delete.assign(sz(slots), 0);
  if (options.resfil1) sel.resl1[kL1] = veq::workchosen(old, sel.resl1[kL1], now);
  else sel.resl1[kL1].assign(sz(slots), 0);
  mdm.names[kL1] = now;
  counts.nvar[kL1] = slots - 1;
  // Variables are numbered from 1 here, hence the added 1 to the column of z.
  options.outcomevar = kWorkZ + 1;
}

void saveworkestimates(bool first) {
  if (first && options.fixsigma2 != 0.0) est.Sigma2 = options.fixsigma2;
  est.SaveSigma2 = est.Sigma2;
  est.SaveGammas = est.Gammas;
  est.SaveTau = est.Tau;
  est.SaveDelta1 = est.Delta1;
  est.SaveDelta2 = est.Delta2;
}

double pqlvariance(double ybar) {
  const veq::OutcomeFamily fam = outcomefamily();
  if (fam.logit()) {
    // The mean must lie strictly between 0 and 1, since at either end the variance ybar(1 - ybar)
    // is zero.
    if (!(ybar > 0.0 && ybar < 1.0)) listedfail("\nThe outcome variable must take on values between 0 and 1.\n");
    return fam.variance(ybar);
  }
  // A Poisson outcome that is 0 everywhere leaves nothing to fit: its log mean does not exist.
  if (!(ybar > 0.0)) listedfail("\nThe outcome variable must have a positive mean for a Poisson model.\n");
  return fam.variance(ybar);
}

void scaletolink(double ybar) {
  // A small mean is replaced by 0.1 so that the factor stays moderate. The slope of the logit or
  // log link is 1 over the variance, and variances scale with its square: a Bernoulli mean of 0.5
  // has variance 0.25, giving a factor of 16.
  double m = ybar < 0.05 ? 0.1 : ybar;
  m = outcomefamily().variance(m);
  const double f = 1.0 / (m * m);
  for (std::vector<double>* v : {&est.Tau, &est.Delta1, &est.Delta2})
    for (double& x : *v) x *= f;
}

bool atmacrolimit(int& remaining, bool& raised) {
  const veq::MacroLimit lim = veq::macrolimitpolicy(options.iterpolicy, raised, veq::askmacrolimit);
  if (lim == veq::MacroLimit::raise) {
    std::printf("Setting number of macro iterations to 10000.\n\n");
    remaining = 10000;
    return false;
  }
  // Any answer other than raising the limit ends the iterations; the warning is written only for
  // this one.
  if (lim == veq::MacroLimit::stopwarn) {
    veq::outnewline(veq::outfile);
    if (veq::htmlmode) std::fputs("<b>", veq::outfile);
    std::fputs("WARNING: the macro iterations were stopped prior to convergence.", veq::outfile);
    veq::outnewline(veq::outfile);
    std::fputs("You may want to re-run the analysis with a higher number of macro iterations.", veq::outfile);
    if (veq::htmlmode) std::fputs("</b>", veq::outfile);
    veq::outnewline(veq::outfile);
  }
  return true;
}

void resultsheading(bool pql, int macro, long listpos, int t) {
  FILE* fp = veq::outfile;
  const bool html = veq::htmlmode != 0;
  if (!pql) {
    if (html) std::fprintf(fp, "<h2>Final Results - iteration %d</h2>\n", t);
    else std::fprintf(fp, "\f******* ITERATION %d *******\n\n", t);
    return;
  }
  // Each macro iteration's results replace those of the one before.
  if (listpos >= 0) {
    // Going back to listpos lets the new results overwrite the old block; a failed seek ends the
    // run.
    std::fflush(fp);
    if (std::fseek(fp, listpos, SEEK_SET) != 0) veq::fatalexit(veq::kExitDiskFull);
  }
  // Macro iteration 1 is the linear fit that opens the run, so it gets its own heading.
  if (macro == 1) {
    std::fputs(html ? "<h2>Final Results for Linear Model with the Identity Link Function</h2>"
                    : "\fRESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION\n\n",
               fp);
    return;
  }
  const bool logit = outcomefamily().logit();
  if (html)
    std::fprintf(fp, "<h2>Results for Non-linear Model with the Log%s Link Function<br><small>", logit ? "it" : "");
  else
    std::fprintf(fp, "\fRESULTS FOR NON-LINEAR MODEL WITH THE LOG%s LINK FUNCTION:\n  ", logit ? "IT" : "");
  std::fprintf(fp, "Unit-Specific Model, PQL Estimation - (macro iteration %d)", macro);
  std::fputs(html ? "</small></h2>\n" : "\n", fp);
}

}  // namespace zuk3
