// The unrestricted model: EM on Delta with GLS gammas at every pass and a Fisher scoring step on
// the T(T+1)/2 elements of Delta every ACCEL-th iteration, undone when it is not acceptable or
// the likelihood falls; then the structured models and the end of the fit.
#include "nokt/estimation/estimate.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/em/confirm.h"
#include "common/multivariate/fitsettings.h"
#include "common/multivariate/stoprule.h"
#include "common/em/emdriver.h"
#include "common/linalg/matcheck.h"
#include "common/linalg/matrix.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "nokt/estimation/fisher.h"
#include "nokt/model/estimstate.h"
#include "nokt/model/exitcodes.h"

namespace nokt {

FitObserver& observer() { return veq::run::BoundObserver<FitObserver>::current(); }

using Vec = std::vector<double>;
namespace em = veq::em;

void finalresults(const FitModel& model, const UnitStore& units, int a, int limit, int structure) {
  observer().finalheading(a, limit);
  // Standard errors of the covariance parameters from the information at the final estimates.
  est.phise.clear();
  // Elements of an unrestricted Delta that no person's records cover leave the information
  // singular; the standard errors of the others come from the information without them.
  const std::vector<int> drop = structure == kUnrestricted
                                    ? veq::multivar::uncoveredindices(veq::multivar::uncoveredpairs(est.ntime, est.covered), est.ntime, false)
                                    : std::vector<int>();
  // A pass that fails before its information leaves none: no earlier pass's stands in.
  est.infomat.clear();
  if (fisherscore(units, 1) || (!drop.empty() && veq::multivar::reducedinverse(est.K, est.infomat, drop, est.infoinv))) {
    est.phise.assign(static_cast<size_t>(est.K), 9999.9999);
    for (int k = 0; k < est.K; ++k) {
      const double v = est.infoinv[static_cast<size_t>(k + k * est.K)];
      if (v > 0.0) est.phise[static_cast<size_t>(k)] = std::sqrt(v);
    }
  }
  observer().finalresults(model, structure);
}

namespace {

void unrestrictedfit(const FitModel& model, const UnitStore& units) {
  const int T = est.ntime, F = est.ngamma;
  const int T2 = T * T;
  est.structure = kUnrestricted;
  est.K = T * (T + 1) / 2;
  const int K = est.K;
  est.derivmat.assign(static_cast<size_t>(T2) * K, 0.0);
  covbasis(T, est.derivmat.data(), K);
  est.prevloglik = -1e36;
  est.loglik = -1e36;
  est.converged = 0;
  est.userstop = 0;
  const int accel = model.accel >= 1 ? model.accel : 5;
  Vec S(static_cast<size_t>(T2), 0.0), saveD, saveG;
  bool fisherkept = false;
  // A settled likelihood stops the iterations once the estimates (gammas and Delta at the start
  // of each iteration) have settled too: EM creeps, and its likelihood settles first.
  em::StopConfirmation confirmation;
  Vec thprev;
  bool lastplain = false;
  auto theta = [] {
    Vec th = est.Gammas;
    th.insert(th.end(), est.OccasionCov.begin(), est.OccasionCov.end());
    return th;
  };

  em::Loop loop(est.converged, est.numit);
  em::Program prog;
  prog.iterate = [&](em::Loop& l) {
    {
      Vec th = theta();
      if (!thprev.empty()) confirmation.record(thprev, th, lastplain);
      thprev = std::move(th);
    }
    fisherkept = false;
    bool fishertried = false;
    for (;;) {
      veq::checkinterrupt();
      if (l.t % accel == 0 && !fishertried) {
        saveD = est.OccasionCov;
        saveG = est.Gammas;
        if (fisherscore(units, 0)) {
          est.stepvec.assign(static_cast<size_t>(K), 0.0);
          veq::mv(K, K, est.infoinv.data(), est.scorevec.data(), est.stepvec.data());
          double* D = est.OccasionCov.data();
          for (int k = 0; k < K; ++k) {
            int i = 0, ip = 0;
            covbasisindex(k, &i, &ip);
            D[i + ip * T] += est.stepvec[static_cast<size_t>(k)];
            if (i != ip) D[ip + i * T] += est.stepvec[static_cast<size_t>(k)];
          }
          bool ok = true;
          for (int k = 0; ok && k < K; ++k) ok = std::isfinite(est.stepvec[static_cast<size_t>(k)]);
          if (ok) {
            Vec inv(static_cast<size_t>(T2)), work(static_cast<size_t>(K + 3));
            ok = veq::syminvdet(T, D, inv.data(), work.data(), T, T) == 0 && !veq::badcovmat(T, D, nullptr, T);
          }
          if (!ok) {
            est.OccasionCov = saveD;
            est.Gammas = saveG;
            est.loglik = est.prevloglik;
            fishertried = true;
            continue;
          }
          fisherkept = true;
        }
      }
      if (!fisherkept) empass(model, units, S.data());
      if (fisherkept && est.loglik < est.prevloglik) {
        // The likelihood fell: the iteration is done again by EM from where it started.
        est.OccasionCov = saveD;
        est.Gammas = saveG;
        est.loglik = est.prevloglik;
        fisherkept = false;
        fishertried = true;
        continue;
      }
      lastplain = !fisherkept;
      return est.loglik;
    }
  };
  prog.converge = [&](em::Loop& l) {
    if (veq::multivar::stopnow(est.loglik, est.prevloglik, model.stopval, l.t, l.limit, confirmation, thprev)) {
      est.converged = 1;
      l.why = em::Stop::converged;
    }
  };
  prog.askstop = [&](em::Loop& l) {
    veq::askstopiter();
    est.converged = 1;
    est.userstop = 1;
    l.why = em::Stop::keyboard;
  };
  prog.atlimit = [&](em::Loop& l) {
    if (!est.converged && !est.userstop && l.t == l.limit && em::wantmore(model.continuepolicy)) l.limit = em::raiselimit();
  };
  prog.update = [&](em::Loop&) {
    if (fisherkept) return;
    for (int k = 0; k < T2; ++k) est.OccasionCov[static_cast<size_t>(k)] = S[static_cast<size_t>(k)] / static_cast<double>(est.N);
  };
  prog.results = [&](em::Loop& l) {
    est.iterations = l.t;
    finalresults(model, units, l.t, l.limit, kUnrestricted);
  };
  prog.debug = model.debuglevel != 0;
  prog.fulloutput = model.fulloutput != 0;
  prog.htmlbreak = true;
  veq::installiterbreak();
  if (est.numit >= 1) em::iterate(prog, loop);
  for (int k = 0; k < 5; ++k) {
    est.history.it[k] = loop.hist.t[k];
    est.history.loglik[k] = loop.hist.L[k];
  }

  // The elements of Delta that no person's records cover are not estimated: the likelihood
  // does not depend on them.
  const int estimated = F + K - static_cast<int>(veq::multivar::uncoveredpairs(T, est.covered).size());
  observer().fixedeffects(model);
  observer().modelfit(model, estimated, est.loglik);
  est.ModelFitList.push_back(
      {kUnrestricted, estimated, -2.0 * est.loglik, veq::fitflaw(est.converged != 0, est.userstop != 0, false, 0, nullptr, nullptr)});
  if (!model.contrasts.empty()) observer().glht(model);
  if (!model.lvrroles.empty() && model.covstructure == kUnrestricted) observer().lvr(model, kUnrestricted);
}

}  // namespace

FitResults estimate(const FitModel& model, UnitStore& units, FitObserver& obs) {
  const veq::run::BoundObserver<FitObserver>::Binding bound(obs);
  resetestimation();
  if (!model.unrestricted && model.covstructure == kUnrestricted)
    veq::fatalexit(veq::kExitMessage, "\nYou cannot both select an unrestricted model _and_ choose to suppress it!");
  startup(model, units);
  if (model.unrestricted) unrestrictedfit(model, units);
  if (model.covstructure != kUnrestricted) {
    // The gammas of a random coefficient get N minus its number of gammas, the others N1 - F.
    est.gammadf.clear();
    for (size_t i = 0; i < model.coefs.size(); ++i) {
      const Level1Coef& c = model.coefs[i];
      const bool random = model.zcols > 0 ? true : c.random;
      for (size_t h = 0; h < c.level2.size(); ++h)
        est.gammadf.push_back(random ? static_cast<int>(est.N - static_cast<long>(c.level2.size()))
                                     : static_cast<int>(est.N1 - est.ngamma));
    }
    fitremodel(model, units, kHomogeneous);
    if (model.covstructure >= kHeterogeneous) fitremodel(model, units, model.covstructure);
  }
  return {est.ModelFitList, model.covstructure != kUnrestricted};
}

}  // namespace nokt
