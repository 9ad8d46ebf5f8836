// The unrestricted model: EM on Delta and tau(beta) with GLS gammas at every pass, and a Fisher
// scoring step on their T(T+1)/2 + q(q+1)/2 elements every ACCEL-th iteration, undone when it is
// not acceptable or the likelihood falls; then the structured models and the end of the fit.
#include "nokt2/estimation/estimate.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "common/em/emdriver.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "nokt2/estimation/engine.h"
#include "nokt2/model/estimstate.h"
#include "nokt2/model/exitcodes.h"

namespace nokt2 {

FitObserver& observer() { return veq::run::BoundObserver<FitObserver>::current(); }

using Vec = std::vector<double>;
namespace em = veq::em;

void standarderrors(const FitModel& model, const UnitStore& units) {
  est.phise.clear();
  const int ok = model.fishertype == 2 ? fisherscore2(model, units, 0) : fisherscore(model, units);
  if (!ok) return;
  est.phise.assign(static_cast<size_t>(est.K), 9999.9999);
  for (int k = 0; k < est.K; ++k) {
    const double v = est.infoinv[static_cast<size_t>(k + k * est.K)];
    if (v > 0.0) est.phise[static_cast<size_t>(k)] = std::sqrt(v);
  }
}

namespace {

void pushhistory(int it, double L) {
  for (int k = 4; k > 0; --k) {
    est.history.it[k] = est.history.it[k - 1];
    est.history.loglik[k] = est.history.loglik[k - 1];
  }
  est.history.it[0] = it;
  est.history.loglik[0] = L;
}

// The Fisher step of the unrestricted model added to Delta and tau(beta) in parameter order;
// false (nothing changed) when a stepped matrix is not acceptable.
bool applystep(const Vec& step) {
  const int T = est.ntime, q = est.q;
  const int KD = T * (T + 1) / 2;
  Vec D = est.OccasionCov, Tb = est.TauBeta;
  for (int k = 0; k < est.K; ++k) {
    const double s = step[static_cast<size_t>(k)];
    if (!std::isfinite(s)) return false;
    int row = 0, col = 0;
    if (k < KD) {
      covbasisindex(T, k, &row, &col);
      D[static_cast<size_t>(row + col * T)] += s;
      if (row != col) D[static_cast<size_t>(col + row * T)] += s;
    } else {
      covbasisindex(q, k - KD, &row, &col);
      Tb[static_cast<size_t>(row + col * q)] += s;
      if (row != col) Tb[static_cast<size_t>(col + row * q)] += s;
    }
  }
  if (!acceptablecov(T, D.data()) || !acceptablecov(q, Tb.data())) return false;
  est.OccasionCov = D;
  est.TauBeta = Tb;
  return true;
}

void unrestrictedfit(const FitModel& model, const UnitStore& units) {
  const int T = est.ntime, q = est.q;
  const int KD = T * (T + 1) / 2;
  est.structure = kUnrestricted;
  est.K = KD + q * (q + 1) / 2;
  const int K = est.K;
  est.derivmat.assign(static_cast<size_t>(T) * T * K, 0.0);
  est.tauderiv.assign(static_cast<size_t>(q) * q * K, 0.0);
  covbasis(T, est.derivmat.data(), K, 0);
  covbasis(q, est.tauderiv.data(), K, KD);
  est.prevloglik = -1e36;
  est.loglik = -1e36;
  est.converged = 0;
  est.userstop = 0;
  est.history = IterHistory{};
  const int accel = model.accel >= 1 ? model.accel : 5;
  veq::installiterbreak();
  for (int it = 1; it <= est.numit; ++it) {
    if (est.converged) break;
    veq::checkinterrupt();
    bool fishertried = false, fisherkept = false;
    for (;;) {
      fisherkept = false;
      if (model.fishertype != 0 && it % accel == 0 && !fishertried) {
        const Vec saveD = est.OccasionCov, saveT = est.TauBeta, saveG = est.Gammas;
        const double saveL = est.loglik, saveP = est.prevloglik;
        const int ok = model.fishertype == 1 ? fisherscore(model, units) : fisherscore2(model, units, 2);
        if (ok) {
          est.stepvec.assign(static_cast<size_t>(K), 0.0);
          for (int a = 0; a < K; ++a) {
            double s = 0.0;
            for (int b = 0; b < K; ++b) s += est.infoinv[static_cast<size_t>(a + b * K)] * est.scorevec[static_cast<size_t>(b)];
            est.stepvec[static_cast<size_t>(a)] = s;
          }
          fisherkept = applystep(est.stepvec);
          // A step that lowers the likelihood is undone and the iteration done by EM.
          if (fisherkept && est.loglik < est.prevloglik) fisherkept = false;
        }
        if (!fisherkept) {
          est.OccasionCov = saveD;
          est.TauBeta = saveT;
          est.Gammas = saveG;
          est.loglik = saveL;
          est.prevloglik = saveP;
          fishertried = true;
          continue;
        }
      }
      if (!fisherkept) grouppass(model, units, kPassEm | kPassResid);
      break;
    }
    // Convergence from the second iteration on; never at the iteration limit.
    if (it > 1 && em::settled(em::pctchange(est.loglik, est.prevloglik), model.stopval) && it != est.numit)
      est.converged = 1;
    if (veq::stopasked) {
      veq::askstopiter();
      est.converged = 1;
      est.userstop = 1;
    }
    if (!est.converged && !est.userstop && it == est.numit && em::wantmore(model.continuepolicy))
      est.numit = em::raiselimit();
    pushhistory(it, est.loglik);
    est.iterations = it;
    if (resultsblockdue(it, est.numit, est.converged, model.debuglevel)) standarderrors(model, units);
    observer().iterresults(model, it, kUnrestricted);
  }
}

// The gammas' degrees of freedom of the structured models: a beta random over groups N3 minus
// its gammas; a fixed beta of a coefficient random over persons N2 minus the coefficient's
// betas; a fixed beta of a fixed coefficient N1 - F.
void structureddf(const FitModel& model) {
  est.gammadf.clear();
  for (const Level1Coef& c : model.coefs)
    for (const Level2Term& t : c.terms)
      for (size_t h = 0; h < t.level3.size(); ++h) {
        long df = 0;
        if (t.random) df = est.N3 - static_cast<long>(t.level3.size());
        else if (c.random) df = est.N2 - static_cast<long>(c.terms.size());
        else df = est.N1 - est.ngamma;
        est.gammadf.push_back(static_cast<int>(df));
      }
}

}  // namespace

FitResults estimate(const FitModel& model, UnitStore& units, FitObserver& obs) {
  const veq::run::BoundObserver<FitObserver>::Binding bound(obs);
  resetestimation();
  if (!model.unrestricted && model.covstructure == kUnrestricted)
    veq::fatalexit(veq::kExitMessage, "\nYou cannot both select an unrestricted model _and_ choose to suppress it!");
  startup(model, units);
  if (model.unrestricted) {
    unrestrictedfit(model, units);
    const int T = est.ntime, q = est.q;
    const int nparams = est.ngamma + T * (T + 1) / 2 + q * (q + 1) / 2;
    observer().fixedeffects(model);
    observer().modelfit(model, nparams, est.loglik);
    if (!model.contrasts.empty()) observer().glht(model);
    const int n[] = {T, q};
    const double* m[] = {est.OccasionCov.data(), est.TauBeta.data()};
    est.ModelFitList.push_back(
        {kUnrestricted, nparams, -2.0 * est.loglik, veq::fitflaw(est.converged != 0, est.userstop != 0, false, 2, n, m)});
  }
  if (model.covstructure != kUnrestricted) {
    structureddf(model);
    fitremodel(model, units, kHomogeneous);
    if (model.covstructure >= kHeterogeneous) fitremodel(model, units, model.covstructure);
  }
  return {est.ModelFitList, model.covstructure != kUnrestricted};
}

}  // namespace nokt2
