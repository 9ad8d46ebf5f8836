// The spatial dependence engines on the run state: the records kept from the ordinary data pass,
// the stacked design, the iterations and the report in the listing.
#include "veq2/spatial/spatcorr.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/names.h"
#include "common/output.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/driver/steps.h"
#include "veq2/estimation/datapass.h"
#include "veq2/estimation/estimstate.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/mdm/mdmstate.h"
#include "veq2/results/reporttables.h"
#include "veq2/spatial/spatweights.h"

namespace veq2 {

namespace {

// Records (n x n1) and unit means of each analysed unit, in the order of the data pass.
struct KeptUnit {
  int n = 0;
  std::vector<double> recs, means;
};
std::vector<KeptUnit> kept;

void nl() { veq::outnewline(veq::outfile); }

// The two-line apology of models the engines do not fit.
void apology() {
  if (!veq::outfile) return;
  nl();
  std::fprintf(veq::outfile, "We're sorry, but the spatial dependence model can only");
  nl();
  std::fprintf(veq::outfile, "be run with random intercept models at this time.");
}

// Stacks y, X, z and the unit of every kept record; the level-1 rows are centred as in the data
// pass and mapped onto the gammas through each unit's design rows.
SpatData stackdata() {
  SpatData d;
  int n1 = counts.n1, Q = est.Q, F = est.F;
  d.F = F;
  d.J = counts.J;
  d.zz.assign(d.J, 0.0);
  std::vector<double> full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)), W(static_cast<size_t>(Q) * F), x(Q);
  int ycol = mia.outcome - 1, qr = est.randcoef[0];
  for (size_t k = 0; k < kept.size(); ++k) {
    const KeptUnit& u = kept[k];
    long jm = est.unitindex[k];
    designrow(F, Q, static_cast<long>(k), full.data(), W.data());
    for (int i = 0; i < u.n; ++i) {
      const double* r = u.recs.data() + static_cast<size_t>(i) * n1;
      for (int q = 0; q < Q; ++q) {
        int v = est.coefslot[q % mc.ncoef];
        if (v == 0) {
          x[q] = 1.0;
          continue;
        }
        double val = r[v - 1];
        if (mia.l1centre[v] == 1) val -= u.means[v - 1];
        else if (mia.l1centre[v] == 2) val -= l2.l1means[v - 1];
        x[q] = val;
      }
      for (int c = 0; c < F; ++c) {
        double t = 0.0;
        for (int q = 0; q < Q; ++q) t += x[q] * W[c + static_cast<size_t>(q) * F];
        d.X.push_back(t);
      }
      d.y.push_back(r[ycol]);
      d.z.push_back(x[qr]);
      d.unit.push_back(jm);
      d.zz[jm] += x[qr] * x[qr];
    }
  }
  d.N = static_cast<long>(d.y.size());
  return d;
}

// The results of iteration k in the listing.
void spatreport(SpatFit& s, int k, bool last, bool stopped) {
  FILE* out = veq::outfile;
  if (!out) return;
  ReportSymbols sym = reportsymbols();
  if (veq::htmlmode) {
    std::fprintf(out, "<h2>VEQ with Spatial Dependence Model Results");
    std::fprintf(out, " - <small>Iteration %d</small></h2>\n", k);
  } else {
    std::fprintf(out, "\n\n\fVEQ with spatial dependence model results\n\n");
    std::fprintf(out, "\n******* ITERATION %d *******\n\n", k);
  }
  if (settings.fulloutput || last) {
    std::fprintf(out, "The value of the log-likelihood function at iteration %d = %lE\n", k, s.loglik);
    nl();
    if (last) {
      if (stopped && k != s.maxit) {
        if (veq::htmlmode) std::fprintf(out, "<b>");
        else std::fprintf(out, "\n");
        std::fprintf(out, "Iterations stopped due to small change in likelihood function");
        if (veq::htmlmode) std::fprintf(out, "</b><br>");
        nl();
      } else {
        nl();
        if (veq::htmlmode) std::fprintf(out, "<b>");
        std::fprintf(out, "WARNING: the iterations were stopped prior to convergence.");
        nl();
        std::fprintf(out, "You may want to re-run the analysis with a higher number of iterations.");
        if (veq::htmlmode) std::fprintf(out, "</b>");
        nl();
      }
    }
  }
  if (s.fixsigma2 == 0.0) {
    std::fprintf(out, " %s = %12.5lf", sym.sigma2.c_str(), s.sigma2);
    nl();
  }
  double tau = s.tau, rho = s.rho;
  printnewtau(1, 0, 0, 1, 0, &tau);
  if (!veq::htmlmode) std::fprintf(out, "\n");
  printnewtau(1, 0, 0, 2, 0, &rho);
  if (!veq::htmlmode) std::fprintf(out, "\n");
  std::vector<double> V = spatvgamma(s);
  // The table takes the dispersion divided by sigma2.
  double keep = est.sigma2;
  est.sigma2 = s.sigma2;
  for (double& v : V) v /= s.sigma2;
  printoutcome(V.data(), s.gamma.data(), s.d.F, est.gdf.data(), 1, veq::leftnamestr(mia.outcomename), s.d.F);
  printmodelfit(s.loglik, 1);
  est.sigma2 = keep;
  double avar = 0.0, acov = 0.0;
  spataverages(s, avar, acov);
  nl();
  std::fprintf(out, "Average Level-2 Variance = %lf", avar);
  nl();
  nl();
  std::fprintf(out, "Average Level-2 Covariance = %lf", acov);
  nl();
}

// The results of a type-1 iteration k.
void spatreport1(SpatFit& s, int k, bool last, bool stopped) {
  FILE* out = veq::outfile;
  if (!out) return;
  if (settings.fulloutput || last) {
    std::fprintf(out, "\nThe value of the log-likelihood function at iteration %d = %lE\n", k, s.loglik);
    if (last) {
      if (stopped && k != s.maxit)
        std::fprintf(out, "\nIterations stopped due to small change in likelihood function\n");
      else
        std::fprintf(out, "\nWARNING: the iterations were stopped prior to convergence.\nYou may want to re-run the analysis "
                          "with a higher number of iterations.\n");
    }
  }
  std::fprintf(out, "\f******* ITERATION %d *******\n\n", k);
  if (s.fixsigma2 == 0.0) std::fprintf(out, " Sigma_squared = %12.5lf\n", s.sigma2);
  double tau = s.tau, rho = s.rho;
  printnewtau(1, 0, 0, 1, 0, &tau);
  printnewtau(1, 0, 0, 2, 0, &rho);
  std::vector<double> V = spatvgamma(s);
  double keep = est.sigma2;
  est.sigma2 = s.sigma2;
  for (double& v : V) v /= s.sigma2;
  printoutcome(V.data(), s.gamma.data(), s.d.F, est.gdf.data(), 1, veq::leftnamestr(mia.outcomename), s.d.F);
  printmodelfit(s.loglik, 1);
  est.sigma2 = keep;
}

// Both engines: the stacked data, the weights, the ordinary run's estimates as starting values,
// the iterations and their report.
void spatrun(int type) {
  if (est.f != 1) {
    apology();
    kept.clear();
    return;
  }
  SpatFit s;
  s.d = stackdata();
  kept.clear();
  long J = s.d.J;
  spatwt.assign(static_cast<size_t>(J) * J, 0.0);
  spatweights(mdmflags.nspatvar);
  // spatwt read row after row is W.
  s.W = spatwt;
  spatwt.clear();
  spatwt.shrink_to_fit();
  // The ordinary run's estimates start the iterations.
  est.nospatdev = -2.0 * est.loglik;
  s.gamma = est.gamma;
  s.tau = est.T[0];
  s.sigma2 = est.sigma2;
  s.rho = 0.5;
  s.low = l2.spatlow;
  s.high = l2.spathigh;
  s.fixsigma2 = settings.fixsigma2;
  if (s.fixsigma2 != 0.0) s.sigma2 = s.fixsigma2;
  s.c0 = est.c0;
  s.stopval = settings.stopmicro;
  s.maxit = settings.microit;
  if (type == 2 && !pv.pvrun) s.limitpolicy = settings.numitpolicy;
  bool console = !veq::listingisconsole();
  if (console) {
    std::printf("Starting values computed.  Iterations begun.\n");
    std::printf("Should you wish to terminate the iterations prior to convergence, enter cntl-c\n");
  }
  std::function<void(int, bool)> report = [&](int k, bool last) {
    bool stopped = last && k != s.maxit;
    if (!(settings.debuglevel || last)) return;
    if (type == 1) spatreport1(s, k, last, stopped);
    else spatreport(s, k, last, stopped);
  };
  if (type == 1) spattype1(s, console, &report);
  else spattype2(s, console, &report);
  est.gamma = s.gamma;
  est.sigma2 = s.sigma2;
}

}  // namespace

void spatkeeprecords() {
  kept.clear();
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

void spatcorr2() { spatrun(2); }

void spatcorr1() { spatrun(1); }

}  // namespace veq2
