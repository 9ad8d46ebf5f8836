// The spatial dependence engines on the run state: the records kept from the ordinary data pass,
// the stacked design, the iterations and the report in the listing.
#include "veq2/spatial/spatcorr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/io/names.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/estimation/datapass.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/estimation/emiter.h"
#include "veq2/estimation/hetl1var.h"
#include "veq2/estimation/pql.h"
#include "veq2/estimation/recordfactor.h"
#include "veq2/estimation/weighted.h"
#include "veq2/estimation/weights.h"
#include "veq2/model/mdmstate.h"
#include "veq2/nonlinear/workdata.h"
#include "veq2/estimation/fitobserver.h"
#include "veq2/mdm/spatweights.h"

namespace veq2 {

double spatrho = 0.5;
std::vector<double> spatuhat;

namespace {

// Records (n x n1) and unit means of each analysed unit, in the order of the data pass.
struct KeptUnit {
  int n = 0;
  std::vector<double> recs, means;
};
std::vector<KeptUnit> kept;
int macrolimit = 0;  // MACROIT: of a non-linear run, kept before the PQL iterations spend it

void nl() { veq::outnewline(veq::outfile); }

// The two-line apology of models the engines do not fit.
void apology() {
  if (!veq::outfile) return;
  nl();
  std::fprintf(veq::outfile, "We're sorry, but the spatial dependence model can only");
  nl();
  std::fprintf(veq::outfile, "be run with random intercept models at this time.");
}

// Stacks y, X, z and the unit of every record of the analysis units; the level-1 rows are centred
// as in the data pass and mapped onto the gammas through each unit's design rows. recs(k, n)
// gives analysis unit k's records (n of them, n1 values each) and means(k) its unit means (null:
// no centring by unit means). wcol >= 0: every row, outcome and random value is scaled by the
// square root of the record's value in that column (the working weight of a non-linear run).
// recf (per record, stacked order) and unitz (per analysis unit), when not empty, scale the
// records of a weighted run and the random design of each unit.
template <class Recs, class Means>
SpatData stackunits(size_t nunits, int n1, int ycol, int wcol, Recs recs, Means means,
                    const std::vector<double>& recf = {}, const std::vector<double>& unitz = {}) {
  SpatData d;
  int Q = est.Q, F = est.F;
  d.F = F;
  d.J = counts.J;
  d.zz.assign(d.J, 0.0);
  std::vector<double> full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)), W(static_cast<size_t>(Q) * F), x(Q);
  int qr = est.randcoef[0];
  for (size_t k = 0; k < nunits; ++k) {
    int n = 0;
    const double* rk = recs(k, n);
    const double* mk = means(k);
    long jm = est.unitindex[k];
    designrow(F, Q, static_cast<long>(k), full.data(), W.data());
    for (int i = 0; i < n; ++i) {
      const double* r = rk + static_cast<size_t>(i) * n1;
      for (int q = 0; q < Q; ++q) {
        int v = est.coefslot[q % mc.ncoef];
        if (v == 0) {
          x[q] = 1.0;
          continue;
        }
        double val = r[v - 1];
        if (mia.l1centre[v] == 1 && mk) val -= mk[v - 1];
        else if (mia.l1centre[v] == 2) val -= l2.l1means[v - 1];
        x[q] = val;
      }
      double sw = wcol >= 0 ? std::sqrt(std::max(r[wcol], 0.0)) : 1.0;
      if (!recf.empty()) sw *= recf[d.y.size()];
      double zs = sw * (unitz.empty() ? 1.0 : unitz[k]);
      for (int c = 0; c < F; ++c) {
        double t = 0.0;
        for (int q = 0; q < Q; ++q) t += x[q] * W[c + static_cast<size_t>(q) * F];
        d.X.push_back(sw * t);
      }
      d.y.push_back(sw * r[ycol]);
      d.z.push_back(zs * x[qr]);
      d.unit.push_back(jm);
      d.zz[jm] += zs * x[qr] * zs * x[qr];
    }
  }
  d.N = static_cast<long>(d.y.size());
  return d;
}

// Weights of a weighted run for spatgls: per stacked record and per MDM unit (empty otherwise).
std::vector<double> recw1, unitw2;

// The records the ordinary data pass kept (linear runs). In weighted runs, and with known level-1
// variances, each record is scaled by its weight factor as in the ordinary data pass, and each
// unit's random design also by 1 / sqrt(w2_j), so that its sum of squares is divided by its
// level-2 weight and its cross-products by the root. After a heterogeneous-variance fit each
// record also carries its fitted variance v_i (factor 1 / sqrt(v_i), sigma2 fixed at 1).
SpatData stackdata() {
  int n1 = counts.n1;
  std::vector<double> recf, unitz;
  recw1.clear();
  unitw2.clear();
  bool weighted = weightedrun();
  if (weighted || settings.vknownvar > 0 || hetl1weighting()) {
    size_t r = 0;
    for (size_t k = 0; k < kept.size(); ++k)
      for (int i = 0; i < kept[k].n; ++i, ++r) {
        double w = weighted && r < l1weights.size() ? l1weights[r] : 1.0;
        double v = settings.vknownvar > 0 ? kept[k].recs[static_cast<size_t>(i) * n1 + settings.vknownvar - 1] : 1.0;
        recf.push_back(recordfactor(w, v) * hetl1factor(static_cast<long>(r)));
        if (weighted) recw1.push_back(w);
      }
    if (weighted) {
      if (recw1.size() != l1weights.size() || kept.size() != l2weights.size())
        veq::fatalexit(veq::kExitMessage, "The weights do not match the records of the analysis\n");
      unitw2.assign(static_cast<size_t>(counts.J), 1.0);
      for (size_t k = 0; k < kept.size(); ++k) {
        unitz.push_back(1.0 / std::sqrt(l2weights[k]));
        unitw2[static_cast<size_t>(est.unitindex[k])] = l2weights[k];
      }
    }
  }
  return stackunits(
      kept.size(), n1, mia.outcome - 1, -1,
      [](size_t k, int& n) {
        n = kept[k].n;
        return kept[k].recs.data();
      },
      [](size_t k) { return kept[k].means.data(); }, recf, unitz);
}

// The working data of a non-linear run: NONLINWT, the outcome, Z and the predictors per record;
// with known level-1 variances each record also by 1 / sqrt(V_i), V_i kept by the first pass. In a
// weighted run each record also carries its weight factor sqrt(w_i) (so it weighs w_i times its
// working weight) and unit j's random design 1 / sqrt(w2_j), as in a weighted linear run.
SpatData stackwork() {
  int n1 = pqlwork.ncols;
  std::vector<double> recf, unitz;
  recw1.clear();
  unitw2.clear();
  bool weighted = weightedrun();
  if (settings.vknownvar > 0 || weighted) {
    long r = 0;
    for (const std::vector<double>& u : pqlwork.recs)
      for (size_t i = 0; i < u.size() / static_cast<size_t>(n1); ++i, ++r) {
        double w = weighted && static_cast<size_t>(r) < l1weights.size() ? l1weights[static_cast<size_t>(r)] : 1.0;
        recf.push_back(recordfactor(w, settings.vknownvar > 0 ? knownvariance(r, nullptr) : 1.0));
        if (weighted) recw1.push_back(w);
      }
  }
  if (weighted) {
    if (recw1.size() != l1weights.size() || pqlwork.recs.size() != l2weights.size())
      veq::fatalexit(veq::kExitMessage, "The weights do not match the records of the analysis\n");
    unitw2.assign(static_cast<size_t>(counts.J), 1.0);
    for (size_t k = 0; k < pqlwork.recs.size(); ++k) {
      unitz.push_back(1.0 / std::sqrt(l2weights[k]));
      unitw2[static_cast<size_t>(est.unitindex[k])] = l2weights[k];
    }
  }
  return stackunits(
      pqlwork.recs.size(), n1, mia.outcome - 1, 0,
      [n1](size_t k, int& n) {
        n = static_cast<int>(pqlwork.recs[k].size() / static_cast<size_t>(n1));
        return pqlwork.recs[k].data();
      },
      [](size_t) { return static_cast<const double*>(nullptr); }, recf, unitz);
}

// The covariance of gamma the tables print: that of spatgls in a weighted run.
std::vector<double> spatvgammaused(const SpatFit& s) {
  if (!recw1.empty()) return spatgls(s, recw1, unitw2);
  return spatvgamma(s);
}

// The degrees of freedom of the type-1 engine's t-tests: N - F for the gammas of a level-1
// coefficient without a random effect, J - p_q (as in the ordinary run) for those of a random one.
std::vector<int> spatdf1(const SpatFit& s) {
  std::vector<int> df(est.gdf);
  int F = s.d.F;
  df.resize(2 * static_cast<size_t>(F), 0);
  // Estimated gammas in the order of the specified ones, less those a constraint removed.
  int gi = 0, out = 0;
  for (int q = 0; q < est.Q; ++q) {
    int nt = mia.nl2terms[coefrow(q)];
    bool fixed = mia.fixedcoef[coefrow(q)] != 0;
    for (int t = 0; t < nt; ++t, ++gi) {
      if (cons.ndropped > 0 && static_cast<size_t>(gi) < cons.constraincode.size() && cons.constraincode[gi] < 0)
        continue;
      if (out >= F) continue;
      if (fixed) {
        df[out] = static_cast<int>(s.d.N - F);
        df[F + out] = 0;
      }
      ++out;
    }
  }
  return df;
}

// The results of iteration k for the listing (nothing computed when there is no listing).
void spatiteration(const SpatFit& s, int type, int k, bool last, bool stopped) {
  SpatIteration it;
  it.fit = &s;
  it.type = type;
  it.k = k;
  it.last = last;
  it.stopped = stopped;
  if (veq::outfile) {
    if (type == 1) {
      it.V = spatvgamma(s);
      it.df = spatdf1(s);
    } else {
      it.V = spatvgammaused(s);
      it.df = est.gdf;
      spataverages(s, it.avar, it.acov);
    }
  }
  fitobserver().spatiteration(it);
}

// The neighbour weights W of the run's units and the settings every fit starts from.
void spatsetup(SpatFit& s) {
  long J = s.d.J;
  spatwt.assign(static_cast<size_t>(J) * J, 0.0);
  spatweights(mdmflags.nspatvar);
  // spatwt read row after row is W.
  s.W = spatwt;
  spatwt.clear();
  spatwt.shrink_to_fit();
  s.low = l2.spatlow;
  s.high = l2.spathigh;
  s.fixsigma2 = settings.fixsigma2;
  s.c0 = est.c0;
  s.stopval = settings.stopmicro;
  s.maxit = settings.microit;
}

// The chosen level-1 variables of the residual file for every record, in the stacked order:
// from the kept records (linear runs) or the values kept before the working layout.
std::vector<double> l1extras() {
  std::vector<double> x;
  int E1 = mc.nl1res;
  if (E1 <= 0) return x;
  if (flags.pqlmodel) {
    int n1 = pqlwork.ncols;
    for (size_t k = 0; k < pqlwork.recs.size(); ++k) {
      size_t n = pqlwork.recs[k].size() / static_cast<size_t>(n1);
      for (size_t i = 0; i < n; ++i)
        for (int e = 0; e < E1; ++e) {
          size_t at = i * E1 + e;
          x.push_back(k < pqlwork.extra.size() && at < pqlwork.extra[k].size() ? pqlwork.extra[k][at] : veq::missingval);
        }
    }
    return x;
  }
  int n1 = counts.n1;
  for (const KeptUnit& u : kept)
    for (int i = 0; i < u.n; ++i)
      for (int e = 0; e < E1; ++e) {
        int v = mia.l1use[e];
        x.push_back(v >= 1 && v <= n1 ? u.recs[static_cast<size_t>(i) * n1 + v - 1] : veq::missingval);
      }
  return x;
}

// A linear run: the stacked data, the ordinary run's estimates as starting values, the
// iterations and their report; the residual files are left to the results.
SpatResults spatlinear(int type) {
  SpatFit s;
  s.d = stackdata();
  std::vector<double> extra;
  if (settings.resfil1) extra = l1extras();
  kept.clear();
  spatsetup(s);
  // The ordinary run's estimates start the iterations.
  est.nospatdev = -2.0 * est.loglik;
  // Fitted level-1 variances enter the log-likelihood as the heterogeneous fit's did.
  if (hetl1weighting()) s.c0 -= 0.5 * hetl1varterm();
  s.gamma = est.gamma;
  s.tau = est.T[0];
  s.sigma2 = s.fixsigma2 != 0.0 ? s.fixsigma2 : est.sigma2;
  s.rho = 0.5;
  if (type == 2 && !pv.pvrun) s.limitpolicy = settings.numitpolicy;
  bool console = !veq::listingisconsole();
  if (console) {
    std::printf("Starting values computed.  Iterations begun.\n");
    std::printf("Should you wish to terminate the iterations prior to convergence, enter cntl-c\n");
  }
  std::function<void(int, bool)> report = [&](int k, bool last) {
    bool stopped = last && k != s.maxit;
    if (!(settings.debuglevel || last)) return;
    spatiteration(s, type, k, last, stopped);
  };
  if (type == 1) spattype1(s, console, &report);
  else spattype2(s, console, &report);
  est.gamma = s.gamma;
  est.T.assign(1, s.tau);
  est.sigma2 = s.sigma2;
  spatrho = s.rho;
  spatuhat = s.uhat;
  SpatResults r;
  r.residfiles = settings.resfil1 || settings.resfil2;
  r.type = type;
  r.l1extra = std::move(extra);
  r.fit = std::move(s);
  return r;
}

// A Bernoulli, binomial or Poisson run: type-2 fits of the working data inside macro iterations,
// each followed by new working data from the fit's u-hat, until gamma and tau settle.
SpatResults spatnonlinear() {
  SpatFit keep;  // gamma, tau, rho and sigma2 from which the next macro pass restarts
  keep.gamma = est.gamma;
  keep.tau = est.T[0];
  keep.sigma2 = est.sigma2;
  keep.rho = 0.5;
  int counter = macrolimit;
  macrocounter = 0;
  popavphase = 0;
  resultspos = -1;
  if (veq::outfile && !veq::listingisconsole()) {
    std::fflush(veq::outfile);
    resultspos = std::ftell(veq::outfile);
  }
  for (;;) {
    veq::checkinterrupt();
    ++macrocounter;
    std::printf("\n                         MACRO ITERATION %d\n\n", macrocounter);
    SpatFit s;
    s.d = stackwork();
    spatsetup(s);
    s.gamma = keep.gamma;
    s.tau = keep.tau;
    s.rho = keep.rho;
    s.sigma2 = s.fixsigma2 != 0.0 ? s.fixsigma2 : keep.sigma2;
    s.macro = macrocounter;
    veq::kbstop = 0;
    std::function<void(int, bool)> report = [&](int k, bool last) {
      if (!(settings.debuglevel || last)) return;
      spatiteration(s, 2, k, last, last && k != s.maxit);
    };
    spattype2(s, true, &report);
    est.gamma = s.gamma;
    est.T.assign(1, s.tau);
    est.sigma2 = s.sigma2;
    spatrho = s.rho;
    spatuhat = s.uhat;
    bool converged = macrocounter >= 2 && (checkconverge() || s.kbstopped);
    if (!converged && counter == 1) {
      int policy = settings.numitpolicy;
      if (policy == 2)
        policy = veq::askyesnoeof(
                     "\nThe maximum number of macro iterations has been reached, but the analysis has\nnot converged. "
                     "Do you want to continue until convergence?") == 1
                     ? 1
                     : 0;
      if (policy == 1) {
        std::printf("Setting number of macro iterations to 10000.\n\n");
        counter = 10000;
      } else if (veq::outfile) {
        FILE* out = veq::outfile;
        nl();
        if (veq::htmlmode) std::fprintf(out, "<b>");
        std::fprintf(out, "WARNING: the macro iterations were stopped prior to convergence.");
        nl();
        std::fprintf(out, "You may want to re-run the analysis with a higher number of macro iterations.");
        if (veq::htmlmode) std::fprintf(out, "</b>");
        nl();
      }
    }
    if (!converged && counter != 1) {
      spatworkstep(s);
      keep.gamma = s.gamma;
      keep.tau = s.tau;
      keep.rho = s.rho;
      keep.sigma2 = s.sigma2;
      --counter;
      continue;
    }
    SpatResults r;
    r.residfiles = settings.resfil1 || settings.resfil2;
    if (r.residfiles) r.l1extra = l1extras();
    r.workdata = !converged;
    r.fit = std::move(s);
    return r;
  }
}

}  // namespace

SpatResults spatanalysis(int type) {
  // Models other than a random intercept (and a non-linear model with the type-1 engine) get
  // the apology.
  bool nonlin = flags.pqlmodel != 0;
  if (est.f != 1 || (type == 1 && nonlin)) {
    apology();
    kept.clear();
    return {};
  }
  recw1.clear();
  unitw2.clear();
  return nonlin ? spatnonlinear() : spatlinear(type);
}

void spatkeeprecords() {
  kept.clear();
  if (flags.pqlmodel) {
    macrolimit = settings.macroit;
    return;
  }
  UnitRecordHook prev = unitrecordhook;
  unitrecordhook = [prev](int n, int n1, const double* recs, const double* means) {
    if (prev) prev(n, n1, recs, means);
    KeptUnit u;
    u.n = n;
    u.recs.assign(recs, recs + static_cast<size_t>(n) * n1);
    u.means.assign(means, means + n1);
    kept.push_back(std::move(u));
  };
}

void spatworkstep(const SpatFit& s) {
  est.gamma = s.gamma;
  est.T.assign(1, s.tau);
  est.sigma2 = s.sigma2;
  std::vector<double> u(pqlwork.recs.size(), 0.0);
  for (size_t k = 0; k < u.size() && k < est.unitindex.size(); ++k) u[k] = s.uhat[est.unitindex[k]];
  pqlworkstep(u.data());
}

}  // namespace veq2
