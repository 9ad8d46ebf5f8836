/*
 * Turns the state left by the estimation into the inputs of two optional result sections, the
 * hypothesis tests and the latent variable regression; glht and lvr then compute and print them.
 * modelhypotheses builds a covariance matrix and passes it through testhypotheses to
 * testhypothesesat, which adds the contrasts and the row labels. lvrtables calls lvrinput once it
 * knows that the inverse information exists. The numbers come from shared state (est, terms,
 * settings, labels), so the estimates must be in place before any of this runs.
 */
#include "veq3/results/fitextras.h"

#include <cstdio>
#include <vector>

#include "common/report/output.h"
#include "veq3/model/estimstate.h"
#include "veq3/estimation/weights.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/results/glht3.h"
#include "veq3/results/reports.h"

namespace veq3 {

void testhypotheses(const double* v, int ldv) { testhypothesesat(est.gammas.data(), v, ldv); }

void testhypothesesat(const double* gamma, const double* v, int ldv) {
  if (settings.ncontrasts <= 0 || !veq::outfile) return;
  const int F = terms.F;
  HypothesisSet3 h;
  // Copies the whole fixed-size array of counts; hypotheses that were not given stay in as zeros,
  // so a position still equals its hypothesis number less one.
  h.counts.assign(settings.hyprows, settings.hyprows + kMaxHypotheses);
  h.contrasts = settings.contrasts;
  if (!havehypotheses(h)) return;
  std::vector<GammaLabel3> gl(static_cast<size_t>(F));
  for (int g = 0; g < F; ++g) {
    const size_t i = static_cast<size_t>(g);
    // The label lists may be shorter than F; a gamma beyond their end keeps empty texts instead of
    // reading past the list.
    if (i < labels.gl1.size()) gl[i].head1 = labels.gl1[i];
    if (i < labels.gl2.size()) gl[i].head2 = labels.gl2[i];
    if (i < labels.gl3.size()) gl[i].label = labels.gl3[i];
  }
  glht(F, gamma, v, ldv, h, gl);
}

void modelhypotheses() {
  if (settings.ncontrasts <= 0) return;
  std::vector<double> v(est.gamcov);
  // gamcov is held without the factor sigma2, so a copy is scaled and the shared matrix stays as
  // it was. In a weighted run wgamcov() then replaces the copy and is not multiplied.
  for (double& x : v) x *= est.sigma2;
  // A weighted run tests on the weighted covariance of the fixed effects.
  if (weightedrun()) v = wgamcov();
  testhypotheses(v.data(), terms.F);
}

Lvr3Input lvrinput() {
  Lvr3Input in;
  const int Q = terms.Q, F = terms.F, G = terms.G;
  for (int i = 0; i < Q; ++i) {
    LvrCoef3 c;
    c.role = static_cast<size_t>(i) < settings.lvrroles.size() ? settings.lvrroles[static_cast<size_t>(i)] : 0;
    // Roles follow the random coefficients in order, so i is also the row of coefficient i in
    // tau(beta).
    c.taurow = i;
    c.p = static_cast<size_t>(i) < labels.betap.size() ? labels.betap[static_cast<size_t>(i)] : 0;
    c.q = static_cast<size_t>(i) < labels.betaq.size() ? labels.betaq[static_cast<size_t>(i)] : 0;
    const int q = terms.rand2[static_cast<size_t>(i)];
    const int slot = terms.l1slot[static_cast<size_t>(terms.termcoef[static_cast<size_t>(q)])];
    c.l1name = mdm.names[0][static_cast<size_t>(slot)];
    c.l2name = mdm.names[1][static_cast<size_t>(terms.termpred[static_cast<size_t>(q)])];
    // Per level-3 variable the kept gamma of the term's equation; a gamma dropped by the
    // constraints is the kept one it equals.
    c.gidx.assign(static_cast<size_t>(counts.n3) + 1, -1);
    // g runs over all G gammas, f is a position among the F kept ones. kept has to advance before
    // the test on the term, since gammas of other terms occupy positions too. With four gammas and
    // the second dropped, the kept positions are 0, none, 1, 2.
    for (int g = 0, kept = 0; g < G; ++g) {
      const bool dropped = !terms.dropped.empty() && terms.dropped[static_cast<size_t>(g)];
      int f = dropped ? -1 : kept;
      if (!dropped) ++kept;
      if (terms.allterm[static_cast<size_t>(g)] != q) continue;
      // Column g of conmat (F rows, stored by columns) shows which kept gamma stands in for the
      // dropped one: a non-zero weight in row 0 gives f = 0. Without a non-zero weight f stays -1,
      // which means no gamma.
      if (dropped)
        for (int r = 0; r < F; ++r)
          if (terms.conmat[r + static_cast<size_t>(g) * F] != 0.0) f = r;
      const int v = terms.allpred[static_cast<size_t>(g)];
      if (v >= 0 && v <= counts.n3) c.gidx[static_cast<size_t>(v)] = f;
    }
    in.coefs.push_back(c);
  }
  // Here n3 is the order of tau(beta) and n2 the order of the block stored ahead of it in the
  // inverse information, not numbers of variables; lvrcompute derives its offsets from both.
  in.n3 = Q;
  in.taubeta = est.taubeta;
  in.n2 = terms.P;
  if (est.hasinfo) in.fisherinv = est.infoinv;
  in.gamma = est.gammas;
  // Passed without sigma2, because lvrcompute does the multiplication; scaling here as well would
  // apply it twice.
  in.vgamma = est.gamcov;
  in.sigma2 = est.sigma2;
  in.K = static_cast<long>(l3store.J.size());
  in.l3names = mdm.names[2];
  in.B = notation.l2coef;
  in.G = notation.l3coef;
  in.u = notation.l3resid;
  return in;
}

void lvrtables() {
  if (!settings.lvr || !veq::outfile) return;
  // Without the inverse information of the variance components (Fisher scoring failed at the
  // estimates, or was off) the standard errors cannot be formed.
  if (!est.hasinfo) {
    std::fputs("Unable to compute latent variable regression.", veq::outfile);
    veq::outnewline(veq::outfile);
    return;
  }
  lvr(lvrinput());
}

}  // namespace veq3
