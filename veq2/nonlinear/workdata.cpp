#include "veq2/nonlinear/workdata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/stats/distrib.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/io/names.h"
#include "common/linalg/smallkernels.h"
#include "common/nonlinear/pqlwork.h"
#include "common/report/output.h"
#include "common/stats/pqlrules.h"
#include "common/run/runinit.h"
#include "veq2/model/modelspec.h"
#include "veq2/estimation/emiter.h"
#include "veq2/model/estimstate.h"
#include "veq2/model/family.h"
#include "veq2/estimation/pql.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/estimation/weighted.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

PqlWorkStore pqlwork;

void resetpqlwork() { pqlwork = PqlWorkStore{}; }

double trialsoutcome(double ratio, double n) {
  double v = ratio * n;
  double w = std::nearbyint(v);
  return std::fabs(v - w) <= 4.0 * 2.220446049250313e-16 * std::fabs(v) ? w : v;
}

namespace {

// Columns of the working layout: NONLINWT, outcome, Z and the level-1 predictors.
int workingcols() {
  const bool intercept = !mia.l1sel.empty() && mia.l1sel[0] > 0;
  return est.Q - (intercept ? 1 : 0) + 3;
}

}  // namespace

void pqlcapture(int n, int n1, const double* recs, const double* means) {
  pqlwork.ncols = n1;
  // Room for the working layout too: the first working data are written over these records.
  std::vector<double>& r = pqlwork.recs.emplace_back();
  r.reserve(static_cast<size_t>(n) * std::max(n1, workingcols()));
  r.assign(recs, recs + static_cast<size_t>(n) * n1);
  pqlwork.means.emplace_back(means, means + n1);
  int ycol = mia.outcome - 1;
  for (int i = 0; i < n; ++i) pqlwork.ysum += recs[static_cast<size_t>(i) * n1 + ycol];
  pqlwork.nrec += n;
}

int pqlunitsource(int n1, int& n, double* means, double* recs) {
  if (pqlwork.next >= pqlwork.recs.size()) return 0;
  const std::vector<double>& r = pqlwork.recs[pqlwork.next++];
  n = static_cast<int>(r.size() / static_cast<size_t>(n1));
  for (int v = 0; v < n1; ++v) means[v] = 0.0;
  std::copy(r.begin(), r.end(), recs);
  return 1;
}

bool pqlunitview(int n1, int& n, double* means, const double*& recs) {
  if (pqlwork.next >= pqlwork.recs.size()) return false;
  const std::vector<double>& r = pqlwork.recs[pqlwork.next++];
  n = static_cast<int>(r.size() / static_cast<size_t>(n1));
  for (int v = 0; v < n1; ++v) means[v] = 0.0;
  recs = r.data();
  return true;
}

void pqltrialscheck(int n, int n1, double* recs) {
  const veq::OutcomeFamily fam = outcomefamily();
  if (!fam.multiplier() || flags.trialsvar < 1 || flags.trialsvar > n1) return;
  int ycol = mia.outcome - 1, tcol = flags.trialsvar - 1;
  for (int i = 0; i < n; ++i) {
    double* r = recs + static_cast<size_t>(i) * n1;
    // Records with a missing outcome or trials value leave the analysis in the data pass.
    if (veq::ismissing(r[ycol]) || veq::ismissing(r[tcol])) continue;
    veq::pqlcountcheck(fam, r[ycol], r[tcol]);
    r[ycol] /= r[tcol];
  }
}

namespace {

// The working layout's name list, index arrays and counts (first call).
void switchlayout(int npred) {
  int n1new = npred + 3, n1pnew = n1new + 1;
  std::vector<VarName13> names(n1pnew, veq::blankname);
  names[0] = veq::makename("INTRCPT1");
  names[1] = veq::makename("NONLINWT");
  names[2] = varnames.l1names[mia.outcome];
  names[3] = veq::makename("Z");
  std::vector<int> sel(n1pnew, 0);
  sel[0] = (!mia.l1sel.empty() && mia.l1sel[0] > 0) ? 1 : 0;
  sel[3] = -1;
  int k = 4;
  for (int v = 1; v < mc.n1p; ++v)
    if (mia.l1sel[v] > 0) {
      names[k] = varnames.l1names[v];
      sel[k] = 1;
      ++k;
    }
  // Level-1 residual-file variables follow their names into the new list.
  pqlwork.extranames.clear();
  for (int i = 0; i < mc.nl1res && static_cast<size_t>(i) < mia.l1use.size(); ++i) {
    int v = mia.l1use[i];
    pqlwork.extranames.push_back(v >= 0 && v < static_cast<int>(varnames.l1names.size()) ? varnames.l1names[v]
                                                                                       : veq::blankname);
    if (v < 0 || v >= static_cast<int>(varnames.l1names.size())) {
      mia.l1use[i] = -1;
      continue;
    }
    VarName13 nm = varnames.l1names[v];
    mia.l1use[i] = veq::findname(nm, names.data(), n1new);
  }
  varnames.l1names = names;
  mia.l1sel = sel;
  mia.l1centre.assign(n1pnew, 0);
  if (static_cast<int>(mia.l1delbasis.size()) < n1pnew) mia.l1delbasis.resize(n1pnew, 0);
  counts.n1 = n1new;
  mc.n1p = n1pnew;
}

// What a later macro iteration adds to a record's linear predictor and working outcome: the
// population-average pass's term of tau (Bernoulli: the factor det(I + c zr zr' T)^(-f/2), else
// zr' T zr / 2) and the second- or fourth-order Taylor terms of the working outcome with the
// unit's dispersion M.
struct LaterTerms {
  bool popav = false, bern = false;
  int taylor = 0;  // 0, or 2 or 4 when the Taylor terms apply
  int f = 0;
  const int* randcoef = nullptr;
  const double* T = nullptr;
};

// The records of one unit in a later macro iteration, rewritten in place: the design row and
// the outcome stay where they are, the weight and the working outcome are written over the old
// ones. The same operations in the same order as the general loop of pqlworkstep, with the
// number of coefficients QS fixed at compile time (0: any, Q) and whether the model has an
// intercept (Icpt); Plain: no trials, no log-likelihood terms, no population-average or Taylor
// terms. loglik gains each record's term when f = 0. zr and Mz: room for f values.
template <int QS, int FS, bool Icpt, bool Plain>
void laterunit(const veq::OutcomeFamily& fam, const veq::PqlStep& step, int Q, bool withloglik, const LaterTerms& lt,
               const double* M, double* recs, int n, int ncols, const double* beta, const double* trials, double* zr,
               double* Mz, double& loglik) {
  Q = veq::small::dim<QS>(Q);
  const int f = veq::small::dim<FS>(lt.f);
  constexpr int skip = Icpt ? 2 : 3;  // column of coefficient q is skip + q (the intercept none)
  for (int i = 0; i < n; ++i) {
    double* r = recs + static_cast<size_t>(i) * ncols;
    auto x = [&](int q) { return Icpt && q == 0 ? 1.0 : r[skip + q]; };
    const double nt = !Plain && trials ? trials[i] : 1.0;
    const double y = r[1];
    double eta = 0.0;
    for (int q = 0; q < Q; ++q) eta += x(q) * beta[q];
    if constexpr (Plain) {
      const veq::PqlRecordWork rw = veq::pqlworkdata(fam, step, eta, y, 1.0);
      r[0] = rw.work.wfit;
      r[2] = rw.work.z;
      continue;
    }
    if (lt.popav || lt.taylor)
      for (int a = 0; a < f; ++a) zr[a] = x(lt.randcoef[a]);
    if (lt.popav) {
      for (int a = 0; a < f; ++a) {
        Mz[a] = 0.0;
        for (int b = 0; b < f; ++b) Mz[a] += lt.T[a + b * f] * zr[b];
      }
      double ztz = 0.0;
      for (int a = 0; a < f; ++a) ztz += zr[a] * Mz[a];
      if (lt.bern) {
        double det = 1.0 + 0.3458429735 * ztz;
        if (det > 0.0) eta *= std::pow(det, -0.5 * f);
      } else {
        eta += 0.5 * ztz;
      }
    }
    const veq::PqlRecordWork rw = veq::pqlworkdata(fam, step, eta, y, trials ? nt : 1.0);
    if (withloglik) loglik += fam.loglik(y, rw.mean.mu, nt);
    double z = rw.work.z;
    if (lt.taylor) {
      const double mu = rw.mean.mu, w = rw.work.w;
      double s = 0.0;
      for (int a = 0; a < f; ++a)
        for (int b = 0; b < f; ++b) s += zr[a] * M[a + b * f] * zr[b];
      z -= (0.5 - mu) * s;
      if (lt.taylor == 4) z -= 0.25 * (0.5 - mu) * (1.0 - 12.0 * w) * s * s;
    }
    r[0] = rw.work.wfit;
    r[2] = z;
  }
}

}  // namespace

// Per record: eta = x' (W_j gamma + u_j), mu by the link, w = n var(mu), z = eta + (y - n mu) / w.
void pqlworkstep(const double* uhat) {
  const bool popav = popavphase && !uhat;
  int Q = est.Q, F = est.F, f = est.f;
  bool first = flags.nonlinsetup != 0;
  const veq::OutcomeFamily fam = outcomefamily();
  const bool bern = fam.logit();
  const bool trials = fam.multiplier();
  int oldn1 = pqlwork.ncols;
  bool intercept = !mia.l1sel.empty() && mia.l1sel[0] > 0;
  int npred = Q - (intercept ? 1 : 0);
  int ncols = npred + 3;
  int ycol = first ? mia.outcome - 1 : 1;
  int tcol = flags.trialsvar - 1;
  double loglik = 0.0;
  veq::PqlStep step;
  step.first = first;
  step.macroiter = macrocounter;
  std::vector<double> W(static_cast<size_t>(Q) * F), full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)),
      beta(Q), x(Q), zr(f), Mz(f);
  if (first) {
    pqlwork.trials.clear();
    pqlwork.extra.assign(pqlwork.recs.size(), {});
  }
  // Later calls rewrite each record in place (a record is read whole before its columns are
  // written); the first call, which switches the layout, builds each unit in a scratch buffer
  // and copies it over the unit's records (the linear pass reserved the room), so the macro
  // iterations allocate nothing.
  const bool inplace = !first && oldn1 == ncols;
  // A later record needs only its design row, outcome and trials: those records take the short
  // loop, which rewrites them in place.
  const bool taylorterms =
      (settings.taylor == 2 || settings.taylor == 4) && macrocounter > settings.taylorn && f > 0 && !first && !uhat;
  const bool fastlater = inplace;
  LaterTerms later;
  later.popav = popav && f > 0;
  later.bern = bern;
  later.taylor = taylorterms ? settings.taylor : 0;
  later.f = f;
  later.randcoef = est.randcoef.data();
  later.T = est.T.data();
  const bool plain = !trials && f > 0 && !later.popav && !later.taylor;
  std::vector<double> unitbuf;
  if (first) {
    if (trials) pqlwork.trials.reserve(static_cast<size_t>(pqlwork.nrec));
    if (mc.nl1res > 0)
      for (size_t j = 0; j < pqlwork.recs.size(); ++j)
        pqlwork.extra[j].reserve(pqlwork.recs[j].size() / static_cast<size_t>(oldn1) * mc.nl1res);
  }
  // The level-1 slot and centring of each coefficient (first call), found once.
  std::vector<int> slot(Q), centre(Q);
  if (first)
    for (int q = 0; q < Q; ++q) {
      slot[q] = est.coefslot[q];
      centre[q] = slot[q] == 0 ? 0 : mia.l1centre[slot[q]];
    }
  size_t recno = 0;
  const DesignRows design(F, Q);
  for (size_t j = 0; j < pqlwork.recs.size(); ++j) {
    veq::checkinterrupt();
    const std::vector<double>& in = pqlwork.recs[j];
    int n = static_cast<int>(in.size() / static_cast<size_t>(oldn1));
    design.row(static_cast<long>(j), full.data(), W.data());
    for (int q = 0; q < Q; ++q) {
      double s = 0.0;
      for (int c = 0; c < F; ++c) s += W[c + static_cast<size_t>(q) * F] * est.gamma[c];
      beta[q] = s;
    }
    if (uhat && f > 0) beta[est.randcoef[0]] += uhat[j];
    else if (!popav && f > 0) {
      // A weighted run's store gives sqrt(w2_j) times the unit's posterior mean.
      const double ud = weightedudivisor(static_cast<long>(j));
      for (int a = 0; a < f; ++a) beta[est.randcoef[a]] += est.u[j * f + a] / ud;
    }
    const double* M = nullptr;
    if (f > 0) M = popav ? est.T.data() : est.D.data() + j * f * f;
    std::vector<double>& o = inplace ? pqlwork.recs[j] : unitbuf;
    const double* unitmeans = first ? pqlwork.means[j].data() : nullptr;
    if (fastlater) {
      const double* tr = trials ? pqlwork.trials.data() + recno : nullptr;
      veq::small::withsize(Q, [&]<int QS>() {
        auto run = [&]<int FS, bool Icpt, bool Plain>() {
          laterunit<QS, FS, Icpt, Plain>(fam, step, Q, f == 0, later, M, o.data(), n, ncols, beta.data(), tr,
                                         zr.data(), Mz.data(), loglik);
        };
        if (plain) {
          if (intercept) run.template operator()<0, true, true>();
          else run.template operator()<0, false, true>();
        } else {
          // The population-average and Taylor terms with f fixed too.
          veq::small::withsize(f, [&]<int FS>() {
            if (intercept) run.template operator()<FS, true, false>();
            else run.template operator()<FS, false, false>();
          });
        }
      });
      recno += static_cast<size_t>(n);
      continue;
    }
    if (!inplace) o.resize(static_cast<size_t>(n) * ncols);  // every place is written below
    for (int i = 0; i < n; ++i, ++recno) {
      const double* r = in.data() + static_cast<size_t>(i) * oldn1;
      // Design row: intercept, then the predictors (centred as the data pass centred them).
      for (int q = 0; q < Q; ++q) {
        if (first) {
          const int v = slot[q];
          if (v == 0) {
            x[q] = 1.0;
            continue;
          }
          double val = r[v - 1];
          if (centre[q] == 1) val -= unitmeans[v - 1];
          else if (centre[q] == 2) val -= l2.l1means[v - 1];
          x[q] = val;
        } else {
          x[q] = intercept ? (q == 0 ? 1.0 : r[2 + q]) : r[3 + q];
        }
      }
      if (first)
        for (int k = 0; k < mc.nl1res && static_cast<size_t>(k) < mia.l1use.size(); ++k) {
          int v = mia.l1use[k];
          double val = v >= 1 && v <= oldn1 ? r[v - 1] : -99.0;
          // The residual file shows the outcome as the data hold it, not divided by the trials.
          if (trials && v - 1 == ycol && !veq::ismissing(val)) val = trialsoutcome(val, r[tcol]);
          pqlwork.extra[j].push_back(val);
        }
      double nt = 1.0;
      if (first) {
        if (trials) {
          nt = r[tcol];
          pqlwork.trials.push_back(nt);
        }
      } else if (trials) {
        nt = pqlwork.trials[recno];
      }
      // The linear pass kept the proportion; the working data keep the outcome as read.
      double y = first && trials ? r[ycol] * nt : r[ycol];
      if (first && !trials && !veq::pqloutcomeok(fam, y))
        veq::pqloutcomefault(fam, veq::leftnamestr(mia.outcomename));
      double eta = 0.0;
      for (int q = 0; q < Q; ++q) eta += x[q] * beta[q];
      for (int a = 0; a < f; ++a) zr[a] = x[est.randcoef[a]];
      if (popav && f > 0) {
        for (int a = 0; a < f; ++a) {
          Mz[a] = 0.0;
          for (int b = 0; b < f; ++b) Mz[a] += est.T[a + b * f] * zr[b];
        }
        double ztz = 0.0;
        for (int a = 0; a < f; ++a) ztz += zr[a] * Mz[a];
        if (bern) {
          // det(I + c zr zr' T) = 1 + c zr' T zr for the rank-one update.
          double det = 1.0 + 0.3458429735 * ztz;
          if (det > 0.0) eta *= std::pow(det, -0.5 * f);
        } else {
          eta += 0.5 * ztz;
        }
      }
      // A record whose weight vanished carries no information: weight 0 keeps it out of the fit.
      const veq::PqlRecordWork rw = veq::pqlworkdata(fam, step, eta, y, trials ? nt : 1.0);
      const veq::PqlWorking& pw = rw.work;
      const double mu = rw.mean.mu, w = pw.w;
      double z = pw.z;
      if (f == 0) loglik += fam.loglik(y, mu, nt);
      if (taylorterms) {
        double s = 0.0;
        for (int a = 0; a < f; ++a)
          for (int b = 0; b < f; ++b) s += zr[a] * M[a + b * f] * zr[b];
        z -= (0.5 - mu) * s;
        if (settings.taylor == 4) z -= 0.25 * (0.5 - mu) * (1.0 - 12.0 * w) * s * s;
      }
      double* rec = o.data() + static_cast<size_t>(i) * ncols;
      rec[0] = pw.wfit;
      rec[1] = y;
      rec[2] = z;
      for (int q = intercept ? 1 : 0, c = 3; q < Q; ++q, ++c) rec[c] = x[q];
    }
    if (!inplace) pqlwork.recs[j].assign(unitbuf.begin(), unitbuf.end());
  }
  if (f == 0) {
    ++macrocounter;
    std::printf("The value of the log-likelihood function at iteration %d = %lE\n", macrocounter, loglik);
  }
  pqlwork.means.clear();
  pqlwork.ncols = ncols;
  pqlwork.working = 1;
  pqlwork.next = 0;
  settings.recweightvar = 1;
  if (first) switchlayout(npred);
  mia.outcome = 3;
  prevgamma = est.gamma;
  if (f > 0) prevT = est.T;
  pql.sigma2keep = est.sigma2;
}

}  // namespace veq2
