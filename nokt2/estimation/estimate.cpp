// The unrestricted model: EM on Delta and tau(beta) with GLS gammas at every pass, and a Fisher
// scoring step on their T(T+1)/2 + q(q+1)/2 elements every ACCEL-th iteration, undone when it is
// not acceptable or the likelihood falls; then the structured models and the end of the fit.
#include "nokt2/estimation/estimate.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "common/em/emdriver.h"
#include "common/multivariate/covmodel.h"
#include "common/multivariate/fitsettings.h"
#include "common/multivariate/stoprule.h"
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
  // Elements of an unrestricted Delta that no person's records cover leave the information
  // singular; the standard errors of the others come from the information without them.
  if (est.structure == kUnrestricted)
    est.dropinfo = veq::multivar::uncoveredindices(veq::multivar::uncoveredpairs(est.ntime, est.covered), est.ntime, true);
  const int ok = model.fishertype == 2 ? fisherscore2(model, units, 0) : fisherscore(model, units);
  est.dropinfo.clear();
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

// The Fisher step of the unrestricted model kept inside the parameter space: a variance of Delta
// or tau(beta) that the step would make negative moves nine tenths of the way to 0, the others
// take their step given that move (a tau(beta) whose maximum is 0 so shrinks towards it).
void boundfisherstep(Vec& step) {
  const int T = est.ntime, q = est.q, K = est.K;
  const int KD = T * (T + 1) / 2;
  Vec theta(static_cast<size_t>(K)), lower(static_cast<size_t>(K), -std::numeric_limits<double>::infinity());
  const Vec upper(static_cast<size_t>(K), std::numeric_limits<double>::infinity());
  for (int k = 0; k < K; ++k) {
    int row = 0, col = 0;
    if (k < KD) {
      covbasisindex(T, k, &row, &col);
      theta[static_cast<size_t>(k)] = est.OccasionCov[static_cast<size_t>(row + col * T)];
    } else {
      covbasisindex(q, k - KD, &row, &col);
      theta[static_cast<size_t>(k)] = est.TauBeta[static_cast<size_t>(row + col * q)];
    }
    if (row == col) lower[static_cast<size_t>(k)] = 0.0;
  }
  veq::multivar::boundedstep(K, est.infomat.data(), est.scorevec.data(), theta.data(), lower.data(), upper.data(), step);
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
  // A settled likelihood stops the iterations once the estimates (the gammas, Delta and
  // tau(beta) at the start of each iteration) have settled too: EM creeps, and its likelihood
  // settles first.
  em::StopConfirmation confirmation;
  Vec thprev;
  bool lastplain = false;
  auto theta = [] {
    Vec th = est.Gammas;
    th.insert(th.end(), est.OccasionCov.begin(), est.OccasionCov.end());
    th.insert(th.end(), est.TauBeta.begin(), est.TauBeta.end());
    return th;
  };
  veq::installiterbreak();
  for (int it = 1; it <= est.numit; ++it) {
    if (est.converged) break;
    veq::checkinterrupt();
    Vec th = theta();
    if (!thprev.empty()) confirmation.record(thprev, th, lastplain);
    thprev = th;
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
          boundfisherstep(est.stepvec);
          fisherkept = applystep(est.stepvec);
          // A step that lowers the likelihood is undone and the iteration done by EM: the
          // likelihood where the step starts must not have fallen, and the likelihood where it
          // ends must not lie below it (beyond the 1e-10 per cent that counts as no change).
          if (fisherkept && est.loglik < est.prevloglik) fisherkept = false;
          if (fisherkept && !(em::pctchange(loglikat(units), est.loglik) >= 0.0)) fisherkept = false;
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
      if (!fisherkept) {
        // The E-step takes the gammas of the covariances it starts from (their generalised least
        // squares), not those of the covariances before: with gammas one pass behind, a pass
        // could lower the likelihood of a fit whose gammas move with Delta.
        const double L0 = est.loglik, P0 = est.prevloglik;
        const Vec G0 = est.Gammas;
        if (!grouppass(model, units, 0)) est.Gammas = G0;
        est.loglik = L0;
        est.prevloglik = P0;
        grouppass(model, units, kPassEm | kPassResid);
      }
      break;
    }
    lastplain = !fisherkept;
    // Convergence from the second iteration on; never at the iteration limit.
    if (it > 1 && veq::multivar::stopnow(est.loglik, est.prevloglik, model.stopval, it, est.numit, confirmation, thprev))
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
    // The elements of Delta that no person's records cover are not estimated.
    const int nparams = est.ngamma + T * (T + 1) / 2 + q * (q + 1) / 2 -
                        static_cast<int>(veq::multivar::uncoveredpairs(T, est.covered).size());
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
