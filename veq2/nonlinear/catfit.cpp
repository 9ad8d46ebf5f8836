/*
 * Fits a multinomial, ordinal or QORVA model as a series of weighted linear fits. catestimate
 * drives it: catdatapass turns the records of catwork into per-unit sums, least squares and, with
 * random effects, the EM iterations update est, passresults reports, and catworkdata recomputes
 * the working outcomes from the new estimates for the next pass. The steps communicate through est
 * and catwork, and both the data pass and the update take their design from catrecorddesign, so
 * the two agree on the columns. setupcategories must have filled catwork before the first pass.
 */
#include "veq2/nonlinear/catfit.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/estimation/datapass.h"
#include "veq2/estimation/emiter.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/robustse.h"
#include "common/linalg/matrix.h"
#include "veq2/estimation/startvals.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/estimation/weighted.h"
#include "veq2/estimation/pql.h"
#include "veq2/model/mdmstate.h"
#include "common/stats/categories.h"
#include "veq2/nonlinear/catsetup.h"
#include "veq2/model/family.h"
#include "veq2/estimation/fitobserver.h"

namespace veq2 {

using veq::dot;

using veq::fatalexit;
using veq::htmlmode;
using veq::outfile;

namespace {

// Index of level-1 slot v among the working record's predictors (-1 when not one of them).
int predindex(int v) {
  // The result is also the position of the value in a record's predictor block, because
  // setupcategories stores the values in the order of predslots. With predslots {2, 5}, slot 5
  // gives 1 and slot 3 gives -1.
  const std::vector<int>& s = catwork.predslots;
  auto it = std::find(s.begin(), s.end(), v);
  return it == s.end() ? -1 : static_cast<int>(it - s.begin());
}

// What lies beyond the write position is a longer earlier macro iteration's results.
void cutlisting() {
  // A console cannot be cut. The flush puts buffered text into the file before its length is set,
  // and a negative position, from a stream that cannot seek, leaves the file as it is.
  if (!outfile || veq::listingisconsole()) return;
  std::fflush(outfile);
  long pos = std::ftell(outfile);
  if (pos >= 0 && ftruncate(fileno(outfile), pos) != 0) fatalexit(veq::kExitDiskFull);
}

std::string outcomename() { return veq::leftnamestr(mia.outcomename); }

}  // namespace

void catrecorddesign(const double* pred, double* X) {
  const int Q = est.Q, h = catwork.hz, n1 = counts.n1;
  std::fill(X, X + static_cast<size_t>(h) * Q, 0.0);
  // A slot that is not in predslots counts as 0.0, so its column stays zero and pred is not read
  // at index -1.
  auto value = [&](int v) {
    int i = predindex(v);
    return i < 0 ? 0.0 : pred[i];
  };
  if (outcomefamily().catkind() == catmultinomial) {
    // Equation set k holds coefficients k * perset .. (k + 1) * perset - 1, each set the same
    // intercept and predictors.
    const int per = mc.ncoef;
    std::vector<double> x;
    int icpt = 0;
    // Reading the first set's slots is enough, since the other sets repeat them. The intercept is
    // passed as a flag per equation and not as a value: slots {0, 3, 5} give icpt = 1 and two
    // values in x, used by each of the h equations.
    for (int c = 0; c < per; ++c) {
      int v = est.coefslot[c];
      if (v == 0) icpt = 1;
      else x.push_back(value(v));
    }
    std::vector<int> intercept(h, icpt), npred(h, static_cast<int>(x.size()));
    designrows(0, Q, h, x.data(), intercept.data(), npred.data(), nullptr, X, nullptr);
    return;
  }
  for (int e = 0; e < h; ++e)
    for (int q = 0; q < Q; ++q) {
      // With n1 = 5, slot 6 puts 1.0 in row e = 1 only. Threshold slots start at n1 + 1, so row 0
      // never gets a threshold and relies on the intercept alone.
      int v = est.coefslot[q];
      double x;
      if (v == 0) x = 1.0;
      else if (v <= n1) x = value(v);
      else x = (v - n1) == e ? 1.0 : 0.0;  // THOLD(k) is slot n1 + k - 1 and belongs to equation k - 1
      X[static_cast<size_t>(e) * Q + q] = x;
    }
}

// The h equations of a record are handled together, so the dependence between its categories
// enters through the off-diagonal elements of Wl. A unit's sums are complete before storeunit
// takes them.
void catdatapass() {
  const int Q = est.Q;
  const int h = catwork.hz, hi = catwork.hi, kind = outcomefamily().catkind();
  const long Jm = static_cast<long>(catwork.nrecunit.size());
  beginunitstore(Jm);
  weightedbegin();
  const bool weighted = weightedrun();

  UnitBuffers u;
  std::vector<double>& G = u.G;
  std::vector<double>& g = u.g;
  std::vector<double> X(static_cast<size_t>(h) * Q), Wl(static_cast<size_t>(h) * h), WX(static_cast<size_t>(h) * Q),
      Wz(h), G2(weighted ? static_cast<size_t>(Q) * Q : 0);
  const int len = catwork.reclen();
  const double* rec = catwork.recs.data();
  long N = 0;
  for (long j = 0; j < Jm; ++j) {
    veq::checkinterrupt();
    const int n = catwork.nrecunit[j];
    std::fill(G.begin(), G.end(), 0.0);
    std::fill(g.begin(), g.end(), 0.0);
    double yyj = 0.0;
    std::fill(G2.begin(), G2.end(), 0.0);
    // rec is not reset between units: it runs on through catwork.recs, so the entries of nrecunit
    // must add up to the number of stored records, in the same unit order.
    for (int i = 0; i < n; ++i, rec += len) {
      const double* z = rec;
      const double* prob = rec + 2 * h + hi;
      const double* pred = rec + 3 * h + hi;
      catrecorddesign(pred, X.data());
      // The record's level-1 weight matrix: multinomial diag(p) - pp', ordinal the inverse of
      // the working outcomes' covariance, QORVA (M A V A' M)^-1.
      if (catlevel1weight(kind, h, prob, Wl.data()) != 0) {
        std::printf(kind == catqorva ? "Bad QORVA weight matrix\n" : "Bad ordinal weight matrix\n");
        fatalexit(veq::kExitMessage);
      }
      // A sampling weight multiplies the record's weight matrix.
      const double wi = weightedrecord();
      if (weighted)
        for (double& x : Wl) x *= wi;
      // Wl is stored by column and X by row; the loop forms Wz = W z and WX = W X. For h = 2, z =
      // (1, 2) and W = diag(0.5, 0.25), Wz is (0.5, 0.5) and yyj grows by 0.5 + 1 = 1.5.
      for (int e = 0; e < h; ++e) {
        double s = 0.0;
        for (int c = 0; c < h; ++c) s += Wl[e + static_cast<size_t>(c) * h] * z[c];
        Wz[e] = s;
        yyj += z[e] * s;
        for (int a = 0; a < Q; ++a) {
          double t = 0.0;
          for (int c = 0; c < h; ++c) t += Wl[e + static_cast<size_t>(c) * h] * X[static_cast<size_t>(c) * Q + a];
          WX[static_cast<size_t>(e) * Q + a] = t;
        }
      }
      for (int e = 0; e < h; ++e) {
        const double* xe = X.data() + static_cast<size_t>(e) * Q;
        const double* we = WX.data() + static_cast<size_t>(e) * Q;
        for (int a = 0; a < Q; ++a) {
          // A zero x adds nothing to row a of G, G2 or g, so the skip changes no result.
          // Multinomial rows are zero outside the columns of their own equation set.
          if (xe[a] == 0.0) continue;
          g[a] += xe[a] * Wz[e];
          for (int b = 0; b < Q; ++b) G[a + static_cast<size_t>(b) * Q] += xe[a] * we[b];
          // The weighted counterpart: w_i^2 X W X' (the variance of the record's score).
          if (weighted)
            for (int b = 0; b < Q; ++b) G2[a + static_cast<size_t>(b) * Q] += wi * xe[a] * we[b];
        }
      }
    }
    // G is X'WX summed over the records: symmetric up to rounding; keep it exactly so.
    for (int c = 0; c < Q; ++c)
      for (int r = c + 1; r < Q; ++r) {
        double m = 0.5 * (G[r + static_cast<size_t>(c) * Q] + G[c + static_cast<size_t>(r) * Q]);
        G[r + static_cast<size_t>(c) * Q] = G[c + static_cast<size_t>(r) * Q] = m;
        if (weighted) {
          double m2 = 0.5 * (G2[r + static_cast<size_t>(c) * Q] + G2[c + static_cast<size_t>(r) * Q]);
          G2[r + static_cast<size_t>(c) * Q] = G2[c + static_cast<size_t>(r) * Q] = m2;
        }
      }
    est.Syy += yyj;
    storeunit(u, j, j, n, yyj, yyj, [&](UnitBuffers& b) {
      if (weighted) weightedunitproducts(j, n, Q, est.F, G2.data(), b.W.data(), b.G.data(), b.g.data(), b.GW.data());
    });
    est.unitindex.push_back(j);
    N += n;
  }
  est.N = N;
  est.J = Jm;
  counts.nwork = N;
  counts.jwork = Jm;
}

// The linear predictor is x'(beta + u), with beta = W gamma for the unit and u added only to the
// coefficients in randcoef. With x = (1, 3), beta = (0.5, 0.2) and u = 0.4 on the first
// coefficient, eta is 0.5 + 0.6 + 0.4 = 1.5 before any limit.
void catworkdata(int macroiter) {
  const int Q = est.Q, f = est.f, F = est.F;
  const int h = catwork.hz, hi = catwork.hi, kind = outcomefamily().catkind();
  const int len = catwork.reclen();
  std::vector<double> W(static_cast<size_t>(Q) * F), full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)), beta(Q),
      X(static_cast<size_t>(h) * Q);
  double* rec = catwork.recs.data();
  for (long j = 0; j < static_cast<long>(catwork.nrecunit.size()); ++j) {
    veq::checkinterrupt();
    designrow(F, Q, j, full.data(), W.data());
    for (int q = 0; q < Q; ++q) beta[q] = dot(F, W.data() + static_cast<size_t>(q) * F, est.gamma.data());
    // Without random effects uj is null, and the loop over f below then has no turns that would
    // read it.
    const double* uj = f > 0 ? est.u.data() + static_cast<size_t>(j) * f : nullptr;
    // A weighted run's store gives sqrt(w2_j) times the unit's posterior mean.
    const double ud = weightedudivisor(j);
    for (int i = 0; i < catwork.nrecunit[j]; ++i, rec += len) {
      double* z = rec;
      double* eta = rec + h;
      const double* ind = rec + 2 * h;
      double* prob = rec + 2 * h + hi;
      const double* pred = rec + 3 * h + hi;
      catrecorddesign(pred, X.data());
      for (int e = 0; e < h; ++e) {
        const double* xe = X.data() + static_cast<size_t>(e) * Q;
        double s = dot(Q, xe, beta.data());
        for (int a = 0; a < f; ++a) s += xe[est.randcoef[a]] * uj[a] / ud;
        eta[e] = s;
      }
      // The order matters: eta is limited first, so the probabilities, and the working outcome
      // built from both, belong to the limited value.
      clampeta(macroiter, h, eta);
      etaprobs(kind, h, eta, prob);
      if (workingoutcome(kind, h, eta, ind, prob, z) != 0) {
        std::printf("W(0) is singular or not positive-definite. Unable to continue.\n");
        fatalexit(kExitL1WeightSingular);
      }
    }
  }
  // Saved once the records are refreshed, these are the estimates from which the next pass starts,
  // kept apart from est before that pass changes it.
  prevgamma = est.gamma;
  if (f > 0) prevT = est.T;
}

namespace {

// The results of one macro iteration after its micro iterations.
void passresults(bool firstpass) {
  const int f = est.f, F = est.F;
  // A weighted run's tables use the weighted dispersion of gamma.
  std::vector<double> Vt(est.Vg);
  // Vt is a copy, so est.Vg stays as the fit left it; robustse below is still given est.Vg.
  if (weightedrun()) fixedinfopass(weightedminit.data(), Vt.data());
  if (outfile) {
    fitobserver().printoutcome(Vt.data(), est.gamma.data(), F, est.gdf.data(), 1, outcomename(), F);
    fitobserver().printfixedeffects(Vt.data(), est.gamma.data(), F, est.gdf.data(), 1);
    if (fitobserver().havecontrasts()) {
      std::vector<double> V(Vt);
      for (double& x : V) x *= est.sigma2;
      fitobserver().glht(F, est.gamma.data(), V.data(), F);
    }
  }
  // The first pass rests on the set-up's starting data, so robust standard errors and the saved
  // starting values wait for a later pass.
  if (!firstpass) fitobserver().robustse(f > 0 ? 0 : 1, est.Vg.data(), outcomename());
  if (!settings.startvalsname.empty() && !firstpass) writestartvals(0);
  if (f > 0 && outfile) {
    fitobserver().varcompchisq();
    std::vector<int> k(f);
    for (int a = 0; a < f; ++a) k[a] = mia.nl2terms[coefrow(est.randcoef[a])];
    fitobserver().printvarcomp(f, est.nols, est.T.data(), est.chisq.data(), k.data(), est.sigma2);
    if (est.nols != est.J) veq::sufficientnote("chi-square statistics", est.nols);
  }
  if (f > 0 && outfile) fitobserver().exploratorytable();
}

void consolemacro() { std::printf("\n                         MACRO ITERATION %d\n\n", macrocounter); }

}  // namespace

// Every pass is a macro iteration on the current working data (the first on the starting
// data of the set-up); MACROIT: counts them all. sigma2 stays 1.
void catestimate() {
  const int f = est.f;
  flags.nonlinsetup = 1;
  settings.recweightvar = 0;
  settings.fixsigma2 = 1.0;
  est.sigma2 = 1.0;
  int pass = 0;
  bool macroraised = false;
  resultspos = veq::listingpos();
  for (;;) {
    veq::checkinterrupt();
    const bool first = flags.nonlinsetup != 0;
    ++pass;
    if (f > 0) {
      ++macrocounter;
      consolemacro();
    }
    // Least squares runs in every pass and may overwrite the estimates, so the ones that the
    // working data were built from are copied first.
    std::vector<double> T0(est.T), g0(est.gamma);
    // The first macro iteration reaches the listing only with FULLOUTPUT:Y.
    FILE* listing = outfile;
    // The reporting steps here test outfile, so a null pointer silences them. The real pointer
    // waits in listing and is put back after passresults.
    if (first && !settings.fulloutput) outfile = nullptr;
    catdatapass();
    veq::analysisunits = est.J;
    est.gdf.assign(2 * static_cast<size_t>(est.F), 0);
    gammamap(est.gdf.data(), est.Q);
    leastsquares();
    est.sigma2 = 1.0;
    if (f > 0) {
      if (first) {
        startingvalues();
      } else {
        // Later passes go on from the previous estimates; only the first takes new starting
        // values, from startingvalues.
        est.T = T0;
        est.gamma = g0;
      }
      // Set again after the steps above, so that EM starts with 1 whatever they left there: the
      // level-1 variance is already in the weight matrices.
      est.sigma2 = 1.0;
      emiterations();
    } else {
      // Without random effects the least squares results are the estimates of this pass, so gamma
      // is not put back from g0.
      est.Vg = est.Vg0;
      est.loglik = est.loglikls;
      std::printf("The value of the log-likelihood function at iteration %d = %lE\n", pass, est.loglikls);
      if (outfile) fitobserver().printresultshead();
    }
    passresults(first);
    outfile = listing;
    // The first pass cannot count as converged, so convergence takes at least two. With macroit =
    // 3 the count falls to 2 and then 1, and the third pass is the first to ask macrolimitstop.
    int converged = !first && (checkconverge() || est.kbstopflag);
    bool stop = false;
    if (!converged && settings.macroit <= 1) {
      stop = macrolimitstop(macroraised);
    }
    flags.nonlinsetup = 0;
    if (converged || stop) {
      // The estimates of this pass are final: the result files follow from them.
      settings.macroit = 0;
      return;
    }
    // This must follow the fit, whose gamma and posterior means it reads, and precede the next
    // catdatapass. pass also counts when f is 0, where macrocounter does not move.
    catworkdata(pass);
    --settings.macroit;
    cutlisting();
  }
}

}  // namespace veq2
