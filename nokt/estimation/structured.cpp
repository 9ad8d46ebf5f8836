// The structured models: Delta = Z Tau Z' + Sigma(phi1) with a homogeneous, heterogeneous,
// log-linear or first-order autoregressive level-1 covariance, fitted by Fisher scoring on Phi
// (the elements of Tau, then phi1) with steps kept inside the parameter space and damped until the
// likelihood does not fall; next to the boundary of the covariance matrices the steps are taken in
// Tau's Cholesky factor.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "common/em/emdriver.h"
#include "common/linalg/matcheck.h"
#include "common/linalg/matrix.h"
#include "common/multivariate/covmodel.h"
#include "common/multivariate/stoprule.h"
#include "common/nonlinear/finite.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/stats/level1cov.h"
#include "nokt/estimation/fisher.h"
#include "nokt/model/estimstate.h"
#include "nokt/model/exitcodes.h"

namespace nokt {

using Vec = std::vector<double>;
namespace em = veq::em;
namespace mv = veq::multivar;

namespace {

constexpr int kHalvings = 15;

// Starting Tau, sigma2 and Delta of the homogeneous model from the persons' residual vectors:
// b_j = (Z'Z)^-1 Z' v_j, Tau = sum b_j b_j' / N, sigma2 = sum |v_j - Z b_j|^2 / ((T - r) N).
void setupz(const FitModel& model, const UnitStore& u, bool fromunrestricted) {
  const int T = est.ntime, r = est.nrandom, F = est.ngamma;
  const double* Z = est.zmatrix.data();  // row after row
  Vec ZtZ(static_cast<size_t>(r) * r, 0.0), inv(static_cast<size_t>(r) * r), work(static_cast<size_t>(r * (r + 1) / 2 + 3));
  mv::zcrossproduct(T, r, Z, ZtZ.data());
  // A singular Z'Z leaves no starting values to fit from: the run ends here.
  if (veq::syminvdet(r, ZtZ.data(), inv.data(), work.data(), r, r) != 0)
    veq::fatalexit(veq::kExitMessage, "Unable to invert Z'Z");
  Vec P(static_cast<size_t>(T) * r, 0.0);  // Z (Z'Z)^-1, T x r column-major
  mv::zprojector(T, r, Z, inv.data(), P.data());
  std::fill(est.Tau.begin(), est.Tau.end(), 0.0);
  double s = 0.0;
  Vec b(static_cast<size_t>(r));
  for (long j = 0; j < est.N; ++j) {
    double* v = &est.fullresid[static_cast<size_t>(j) * T];
    if (!fromunrestricted) {
      const int n = est.unitsizes[static_cast<size_t>(j)];
      const auto [y, Xp, Ap] = veq::multivar::personblocks(u, j, T, F);
      std::fill(v, v + T, 0.0);
      for (int a = 0; a < n; ++a) {
        double res = y[a];
        for (int f = 0; f < F; ++f) res -= Xp[f + a * F] * est.Gammas[static_cast<size_t>(f)];
        for (int t = 0; t < T; ++t) v[t] += Ap[t + a * T] * res;
      }
    }
    mv::addzfit(T, r, Z, P.data(), v, b.data(), est.Tau.data(), s);
  }
  for (double& x : est.Tau) x /= static_cast<double>(est.N);
  if ((T - r) * est.N <= 0) {
    if (FILE* fp = veq::outfile) {
      veq::outnewline(fp);
      std::fputs("The number of random effects cannot equal or exceed the number of timepoints!", fp);
      veq::outnewline(fp);
    }
    veq::fatalexit(veq::kExitMessage);
  }
  est.Sigma2 = s / (static_cast<double>(T - r) * static_cast<double>(est.N));
  veq::requirefinitestart(r * r, est.Tau.data(), "of tau");
  veq::requirefinitestart(1, &est.Sigma2, "of sigma^2");
  (void)model;
}

// Delta = Z Tau Z' + Sigma(phi1).
void builddelta(int structure) {
  mv::occasioncov(structure, est.ntime, est.nrandom, est.zmatrix.data(), est.Tau.data(), mv::level1params(est),
                  est.OccasionCov.data());
}

// The level-1 columns of derivmat for the current level-1 parameters (HETL1VAR, LOGLIN, AUTOREG),
// after the nt tau columns.
void covderivs(int structure, int nt) {
  veq::level1derivs(structure, est.ntime, mv::level1params(est), est.derivmat.data(), est.K, nt);
}

// Phi = the tau elements in covbasis order, then the level-1 parameters.
void fillphi(int structure) {
  const int r = est.nrandom;
  est.Phi.clear();
  for (int i = 0; i < r; ++i)
    for (int k = 0; k <= i; ++k) est.Phi.push_back(est.Tau[static_cast<size_t>(i + k * r)]);
  if (structure == kHomogeneous) est.Phi.push_back(est.Sigma2);
  else if (structure == kHeterogeneous) est.Phi.insert(est.Phi.end(), est.sigma2t.begin(), est.sigma2t.end());
  else if (structure == kLogLinear) est.Phi.insert(est.Phi.end(), est.alpha.begin(), est.alpha.end());
  else if (structure == kAutoregressive) {
    est.Phi.push_back(est.Sigma2);
    est.Phi.push_back(est.rho);
  }
}

bool acceptabledelta() {
  const int T = est.ntime;
  Vec inv(static_cast<size_t>(T) * T), work(static_cast<size_t>(T * (T + 1) / 2 + 3));
  const double* D = est.OccasionCov.data();
  for (int k = 0; k < T * T; ++k)
    if (!std::isfinite(D[k])) return false;
  return veq::syminvdet(T, D, inv.data(), work.data(), T, T) == 0 && !veq::badcovmat(T, D, nullptr, T);
}

// The covariance parameters of a structured model: Tau and phi1 (Delta follows from them).
struct CovParams {
  Vec Tau, sigma2t, alpha;
  double Sigma2 = 0.0, rho = 0.0;
};

CovParams saveparams() { return {est.Tau, est.sigma2t, est.alpha, est.Sigma2, est.rho}; }

void restoreparams(const CovParams& p) {
  est.Tau = p.Tau;
  est.sigma2t = p.sigma2t;
  est.alpha = p.alpha;
  est.Sigma2 = p.Sigma2;
  est.rho = p.rho;
}

// The bounds of Phi: the variances of Tau and of the level-1 covariance above 0, rho inside
// (-1, 1); the covariances and the log-linear alphas free.
void parambounds(int structure, int nt, Vec& lower, Vec& upper) {
  const int K = est.K;
  constexpr double inf = std::numeric_limits<double>::infinity();
  lower.assign(static_cast<size_t>(K), -inf);
  upper.assign(static_cast<size_t>(K), inf);
  for (int k = 0; k < nt; ++k) {
    int i = 0, ip = 0;
    covbasisindex(k, &i, &ip);
    if (i == ip) lower[static_cast<size_t>(k)] = 0.0;
  }
  if (structure != kLogLinear) lower[static_cast<size_t>(nt)] = 0.0;
  if (structure == kHeterogeneous) std::fill(lower.begin() + nt, lower.end(), 0.0);
  if (structure == kAutoregressive) {
    lower[static_cast<size_t>(nt + 1)] = -1.0;
    upper[static_cast<size_t>(nt + 1)] = 1.0;
  }
}

// Tau and the level-1 parameters from theta (Phi's order); false when a level-1 parameter leaves
// its range.
bool setphi(int structure, int nt, const Vec& theta) {
  const int T = est.ntime, r = est.nrandom;
  for (int k = 0; k < nt; ++k) {
    int i = 0, ip = 0;
    covbasisindex(k, &i, &ip);
    est.Tau[static_cast<size_t>(i + ip * r)] = est.Tau[static_cast<size_t>(ip + i * r)] = theta[static_cast<size_t>(k)];
  }
  const double* l1 = theta.data() + nt;
  if (structure == kHomogeneous) {
    est.Sigma2 = l1[0];
    return est.Sigma2 > 0.0;
  }
  if (structure == kHeterogeneous) {
    for (int t = 0; t < T; ++t) est.sigma2t[static_cast<size_t>(t)] = l1[t];
    return std::all_of(est.sigma2t.begin(), est.sigma2t.end(), [](double v) { return v > 0.0; });
  }
  if (structure == kLogLinear) {
    const int nC = est.ntimevars;
    std::copy(l1, l1 + nC + 1, est.alpha.begin());
    bool ok = true;
    for (int t = 0; t < T; ++t) {
      double& v = est.sigma2t[static_cast<size_t>(t)];
      v = std::exp(mv::loglinexponent(est.alpha.data(), nC, est.loglincov.data(), t));
      ok = ok && v > 0.0 && std::isfinite(v);
    }
    return ok;
  }
  est.Sigma2 = l1[0];
  est.rho = l1[1];
  return est.Sigma2 > 0.0 && std::fabs(est.rho) < 1.0;
}

// Whether Tau plus the tau part of est.stepvec is a covariance matrix.
bool steppedtauok(int nt) {
  const int r = est.nrandom;
  Vec tau = est.Tau;
  for (int k = 0; k < nt; ++k) {
    int i = 0, ip = 0;
    covbasisindex(k, &i, &ip);
    tau[static_cast<size_t>(i + ip * r)] += est.stepvec[static_cast<size_t>(k)];
    if (i != ip) tau[static_cast<size_t>(ip + i * r)] += est.stepvec[static_cast<size_t>(k)];
  }
  for (double v : tau)
    if (!std::isfinite(v)) return false;
  return veq::badcovmat(r, tau.data(), nullptr, r) == 0;
}

// One Fisher scoring step on Phi from the parameters at which est.loglik was computed, with at
// most kHalvings tries. The first try is the scoring step kept inside the bounds of Phi. A try
// whose Delta is no covariance matrix, or whose log-likelihood is not a number or falls below
// est.loglik (beyond the 1e-10 per cent that counts as no change), is followed by the step damped
// ten times more (from 1e-3 of the information's diagonal on); a try that still leaves the
// admissible Tau or level-1 parameters is halved there. False when no try was acceptable (the
// parameters are then as before the step).
bool scoringstep(const UnitStore& units, int structure, int nt, std::vector<char>& blocked, bool& infactors) {
  const int T = est.ntime, r = est.nrandom, K = est.K;
  const Vec& step = est.stepvec;
  const CovParams start = saveparams();
  const double L0 = est.loglik;
  auto halve = [](int from, int to) { return mv::StepTry{mv::StepTry::kHalve, from, to, 0}; };
  Vec lower, upper;
  parambounds(structure, nt, lower, upper);
  fillphi(structure);
  const Vec theta = est.Phi;
  mv::boundedstep(K, est.infomat.data(), est.scorevec.data(), theta.data(), lower.data(), upper.data(), est.stepvec,
                  &blocked);
  // A step whose Tau is no covariance matrix (a correlation going to 1) is taken in Tau's
  // Cholesky factor, and so are the steps after it, next to that boundary; when no such step is
  // acceptable, the steps below are tried.
  if (infactors || !steppedtauok(nt)) {
    const Vec score(est.scorevec.begin(), est.scorevec.begin() + K), info(est.infomat.begin(), est.infomat.begin() + K * K);
    auto factortrial = [&](const Vec& next) {
      if (!setphi(structure, nt, next) || veq::badcovmat(r, est.Tau.data(), nullptr, r) != 0) return false;
      builddelta(structure);
      return acceptabledelta() && em::pctchange(loglikat(units), L0) >= 0.0;
    };
    auto factorrestore = [&] {
      restoreparams(start);
      builddelta(structure);
    };
    if (mv::factorscoringstep({{r, 0}}, theta, score, info, kHalvings, factortrial, factorrestore)) {
      blocked.assign(static_cast<size_t>(K), 0);
      infactors = true;
      return true;
    }
  }
  double mu = 0.0;
  auto damp = [&] {
    mu = mu > 0.0 ? 10.0 * mu : 1e-3;
    Vec s;
    if (!mv::dampedstep(K, est.infomat.data(), est.scorevec.data(), mu, theta.data(), lower.data(), upper.data(), s))
      return halve(0, K);
    est.stepvec = s;
    return mv::StepTry{mv::StepTry::kHalve, 0, 0, 0};
  };
  auto restore = [&] {
    restoreparams(start);
    builddelta(structure);
  };
  auto trial = [&](int) {
    restoreparams(start);
    for (int k = 0; k < nt; ++k) {
      int i = 0, ip = 0;
      covbasisindex(k, &i, &ip);
      est.Tau[static_cast<size_t>(i + ip * r)] += step[static_cast<size_t>(k)];
      if (i != ip) est.Tau[static_cast<size_t>(ip + i * r)] += step[static_cast<size_t>(k)];
    }
    bool taubad = veq::badcovmat(r, est.Tau.data(), nullptr, r) != 0;
    for (int k = 0; k < r * r; ++k) taubad = taubad || !std::isfinite(est.Tau[static_cast<size_t>(k)]);
    if (taubad) return halve(0, nt);
    bool l1bad = false;
    if (structure == kHomogeneous) {
      est.Sigma2 += step[static_cast<size_t>(nt)];
      l1bad = !(est.Sigma2 > 0.0);
    } else if (structure == kHeterogeneous) {
      for (int t = 0; t < T && !l1bad; ++t) {
        est.sigma2t[static_cast<size_t>(t)] += step[static_cast<size_t>(nt + t)];
        l1bad = !(est.sigma2t[static_cast<size_t>(t)] > 0.0);
      }
    } else if (structure == kLogLinear) {
      const int nC = est.ntimevars;
      for (int c = 0; c <= nC; ++c) est.alpha[static_cast<size_t>(c)] += step[static_cast<size_t>(nt + c)];
      for (int t = 0; t < T && !l1bad; ++t) {
        est.sigma2t[static_cast<size_t>(t)] = std::exp(mv::loglinexponent(est.alpha.data(), nC, est.loglincov.data(), t));
        l1bad = !(est.sigma2t[static_cast<size_t>(t)] > 0.0) || !std::isfinite(est.sigma2t[static_cast<size_t>(t)]);
      }
    } else {
      const double s2 = est.Sigma2 + step[static_cast<size_t>(nt)];
      const double rh = est.rho + step[static_cast<size_t>(nt + 1)];
      if (!(s2 > 0.0)) return halve(nt, nt + 1);
      if (!(std::fabs(rh) < 1.0)) return halve(nt + 1, nt + 2);
      est.Sigma2 = s2;
      est.rho = rh;
    }
    if (l1bad) return halve(nt, K);
    builddelta(structure);
    // A Delta that is no covariance matrix, or one at which the likelihood falls, is no step
    // towards the maximum: the next try is damped more.
    if (!acceptabledelta() || !(em::pctchange(loglikat(units), L0) >= 0.0)) return damp();
    return mv::StepTry{mv::StepTry::kAccept, 0, 0, 1};
  };
  return mv::halvedstep(kHalvings, est.stepvec, restore, trial) == 1;
}

const char* const kHeadingHtml[] = {
    "",
    "<h2>Output for Random Effects Model with Homogeneous Level-1 Variance</h2>\n",
    "<h2>Output for Random Effects Model with Heterogeneous Level-1 Variance</h2>\n",
    "<h2>Output for Random Effects Model for Log-linear model for Level-1 Variance</h2>\n",
    "<h2>Output for Random Effects Model First-order Autoregressive Model for Level-1 Variance</h2>\n"};

}  // namespace

void fitremodel(const FitModel& model, const UnitStore& units, int structure) {
  const int T = est.ntime, r = est.nrandom, F = est.ngamma;
  const int nt = r * (r + 1) / 2;
  const int nC = est.ntimevars;
  const int nl1 = mv::nlevel1params(structure, T, nC);
  est.structure = structure;
  est.K = nt + nl1;
  const int K = est.K;
  if (FILE* fp = veq::outfile) std::fputs(veq::htmlmode ? kHeadingHtml[structure] : mv::structuredheadingtext(structure), fp);
  std::fputs(mv::structuredstartline(structure), stdout);
  observer().modelsummary(model, structure);

  // Starting values: the homogeneous model from Z and the residuals, the others from the
  // homogeneous fit just made.
  if (structure == kHomogeneous) {
    setupz(model, units, model.unrestricted);
  } else {
    mv::level1start(structure, T, nC, est.Sigma2, est.sigma2t, est.alpha, est.rho);
  }
  builddelta(structure);

  // derivmat: the tau columns dDelta/dtau_ik = z_i z_k' + z_k z_i' (z_i z_i' on the diagonal).
  est.derivmat.assign(static_cast<size_t>(T) * T * K, 0.0);
  const double* Z = est.zmatrix.data();
  for (int k = 0; k < nt; ++k) {
    int i = 0, ip = 0;
    covbasisindex(k, &i, &ip);
    mv::taucolumn(T, r, Z, i, ip, est.derivmat.data(), K, k);
  }
  covderivs(structure, nt);

  est.loglik = -1e36;
  est.prevloglik = -1e36;
  est.converged = 0;
  est.userstop = 0;
  est.phifailed = 0;
  bool phifailed = false;
  // The parameters at which this iteration's log-likelihood was computed.
  CovParams atloglik;
  // A settled likelihood stops the iterations once the estimates (the gammas and Phi at which
  // the log-likelihood was computed) have settled too; a parameter that the step holds to its
  // bound shrinks towards it by design and is left out.
  em::StopConfirmation confirmation;
  Vec thprev;
  std::vector<char> blocked;
  auto record = [&] {
    Vec th = est.Gammas;
    th.insert(th.end(), est.Phi.begin(), est.Phi.end());
    if (!thprev.empty() && thprev.size() == th.size()) {
      Vec before = thprev, after = th;
      const size_t F0 = est.Gammas.size();
      for (size_t k = 0; k < blocked.size() && F0 + k < th.size(); ++k)
        if (blocked[k]) before[F0 + k] = after[F0 + k] = 0.0;
      confirmation.record(before, after, true);
      for (size_t k = 0; k < blocked.size() && F0 + k < th.size(); ++k)
        if (blocked[k]) th[F0 + k] = 0.0;
    }
    thprev = est.Gammas;
    thprev.insert(thprev.end(), est.Phi.begin(), est.Phi.end());
    return th;
  };
  Vec thnow;
  // Whether a scoring pass has been made; whether a step has been taken in Tau's Cholesky factor
  // (the estimates are then next to the boundary of the covariance matrices); whether no step
  // can raise the likelihood at its maximum there.
  bool scored = false, infactors = false, atmaximum = false;
  em::Loop loop(est.converged, est.numit);
  em::Program prog;
  prog.iterate = [&](em::Loop&) {
    veq::checkinterrupt();
    if (structure == kLogLinear || structure == kAutoregressive) covderivs(structure, nt);
    if (!fisherscore(units, 0)) {
      // Without estimates of its own the model has nothing to report.
      if (!scored) {
        std::printf("Invalid info, score, or likelihood\n");
        veq::fatalexit(veq::kExitMessage);
      }
      // Next to the boundary of the covariance matrices the information at the maximum may not be
      // computable: when the last step hardly raised the likelihood, the estimates of the last
      // pass are that maximum. Otherwise the model is reported at them as one whose steps could
      // not go on.
      atmaximum = infactors && mv::settledinfactors(loglikat(units), est.loglik, model.stopval);
      restoreparams(atloglik);
      builddelta(structure);
      if (structure == kLogLinear || structure == kAutoregressive) covderivs(structure, nt);
      if (!fisherscore(units, 0)) veq::fatalexit(veq::kExitMessage);
      if (!atmaximum) {
        std::printf("Invalid info, score, or likelihood\n");
        mv::listfailedpass(veq::outfile);
        mv::listscoringfailure(veq::outfile);
        phifailed = true;
        est.phifailed = 1;
      }
      est.converged = 1;
      fillphi(structure);
      return est.loglik;
    }
    scored = true;
    est.stepvec.assign(static_cast<size_t>(K), 0.0);
    veq::mv(K, K, est.infoinv.data(), est.scorevec.data(), est.stepvec.data());
    atloglik = saveparams();
    fillphi(structure);
    const bool stepped = scoringstep(units, structure, nt, blocked, infactors);
    // Near the boundary no step may raise a likelihood that has settled at its maximum.
    atmaximum = !stepped && infactors && mv::settledinfactors(est.loglik, est.prevloglik, model.stopval);
    {
      // Phi and the gammas as they were when the log-likelihood was computed.
      const CovParams after = saveparams();
      restoreparams(atloglik);
      fillphi(structure);
      thnow = record();
      restoreparams(after);
      builddelta(structure);
    }
    if (atmaximum) {
      est.converged = 1;
    } else if (!stepped) {
      mv::listscoringfailure(veq::outfile);
      std::printf("Unable to compute valid new phi.\n");
      phifailed = true;
      est.phifailed = 1;
      est.converged = 1;
    }
    fillphi(structure);
    return est.loglik;
  };
  prog.converge = [&](em::Loop& l) {
    if (phifailed) return;
    if (atmaximum) {
      l.why = em::Stop::converged;
      return;
    }
    if (mv::stopnow(est.loglik, est.prevloglik, model.stopval, l.t, l.limit, confirmation, thnow)) {
      est.converged = 1;
      l.why = em::Stop::converged;
    }
  };
  prog.askstop = [&](em::Loop& l) {
    if (phifailed) return;
    veq::askstopiter();
    est.converged = 1;
    est.userstop = 1;
    l.why = em::Stop::keyboard;
  };
  prog.atlimit = [&](em::Loop& l) {
    if (!est.converged && !est.userstop && l.t == l.limit && em::wantmore(model.continuepolicy)) l.limit = em::raiselimit();
  };
  prog.update = [](em::Loop&) {};
  prog.results = [&](em::Loop& l) {
    est.iterations = l.t;
    // The last results are those of the estimates the last step reached, with their own
    // log-likelihood and gammas (a results block of a debug run shows them as they stand).
    const bool last = l.stop || l.t == l.limit;
    if (last && !phifailed) {
      if (structure == kLogLinear || structure == kAutoregressive) covderivs(structure, nt);
      if (fisherscore(units, 0)) {
        l.L = est.loglik;
      } else {
        restoreparams(atloglik);
        builddelta(structure);
        fisherscore(units, 0);
      }
      fillphi(structure);
    }
    finalresults(model, units, l.t, l.limit, structure);
  };
  prog.debug = model.debuglevel != 0;
  prog.fulloutput = model.fulloutput != 0;
  prog.htmlbreak = true;
  veq::installiterbreak();
  fillphi(structure);
  if (est.numit >= 1) em::iterate(prog, loop);
  for (int k = 0; k < 5; ++k) {
    est.history.it[k] = loop.hist.t[k];
    est.history.loglik[k] = loop.hist.L[k];
  }

  observer().fixedeffects(model);
  observer().modelfit(model, F + K, est.loglik);
  {
    const int n[] = {r, T};
    const double* m[] = {est.Tau.data(), est.OccasionCov.data()};
    est.ModelFitList.push_back(
        {structure, F + K, -2.0 * est.loglik, veq::fitflaw(est.converged != 0, est.userstop != 0, phifailed, 2, n, m)});
  }
  if (!model.contrasts.empty()) observer().glht(model);
  const bool last = structure == model.covstructure;
  if (!model.lvrroles.empty() && last) observer().lvr(model, structure);
}

}  // namespace nokt
