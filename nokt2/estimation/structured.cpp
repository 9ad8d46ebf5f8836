// The structured models: Delta = Z TauPi Z' + Sigma(phi1) with a homogeneous, heterogeneous,
// log-linear or first-order autoregressive level-1 covariance, and tau(beta) over groups, fitted
// by Fisher scoring on Phi (the elements of TauPi, of tau(beta), then phi1) with steps kept
// inside the parameter space and damped until the likelihood does not fall; a step that leaves
// tau(beta) unacceptable is halved in its tau(beta) part. Next to the boundary of the covariance
// matrices the steps are taken in the Cholesky factors of TauPi and tau(beta).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "common/em/emdriver.h"
#include "common/linalg/matcheck.h"
#include "common/multivariate/covmodel.h"
#include "common/multivariate/stoprule.h"
#include "common/nonlinear/finite.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/stats/level1cov.h"
#include "nokt2/estimation/engine.h"
#include "nokt2/model/estimstate.h"
#include "nokt2/model/exitcodes.h"

namespace nokt2 {

using Vec = std::vector<double>;
namespace em = veq::em;
namespace mv = veq::multivar;

namespace {

constexpr int kChecks = 7;
constexpr int kHalvings = 15;

// The covariance parameters of a structured model: TauPi, tau(beta) and phi1 (Delta follows).
struct CovParams {
  Vec TauPi, TauBeta, sigma2t, alpha;
  double Sigma2 = 0.0, rho = 0.0;
};

CovParams saveparams() { return {est.TauPi, est.TauBeta, est.sigma2t, est.alpha, est.Sigma2, est.rho}; }

void restoreparams(const CovParams& p, int structure);

// Starting TauPi and sigma2 from the persons' residual vectors v_j: b_j = (Z'Z)^-1 Z' v_j,
// TauPi = sum b_j b_j' / n, sigma2 = sum |v_j - Z b_j|^2 / ((T - O) n); persons without a
// residual vector do not count. 0 when Z'Z is singular or O >= T.
int setupz() {
  const int T = est.ntime, O = est.nrandom;
  const double* Z = est.zmatrix.data();  // row after row
  Vec ZtZ(static_cast<size_t>(O) * O, 0.0), inv(static_cast<size_t>(O) * O);
  mv::zcrossproduct(T, O, Z, ZtZ.data());
  if (!veq::invsym(O, ZtZ.data(), inv.data(), nullptr)) {
    std::printf("Unable to invert Z'Z\n");
    return 0;
  }
  Vec P(static_cast<size_t>(T) * O, 0.0);  // Z (Z'Z)^-1, T x O column-major
  mv::zprojector(T, O, Z, inv.data(), P.data());
  std::fill(est.TauPi.begin(), est.TauPi.end(), 0.0);
  double s = 0.0;
  long n = est.N2;
  Vec b(static_cast<size_t>(O));
  for (long j = 0; j < est.N2; ++j) {
    const double* v = &est.residuals[static_cast<size_t>(j) * T];
    if (v[0] == kMissingResid) {
      --n;
      continue;
    }
    mv::addzfit(T, O, Z, P.data(), v, b.data(), est.TauPi.data(), s);
  }
  if (n > 0)
    for (double& x : est.TauPi) x /= static_cast<double>(n);
  if (static_cast<long>(T - O) * n <= 0) {
    if (FILE* fp = veq::outfile)
      std::fputs("\nThe number of random effects cannot be less than or equal to the\nnumber of timepoints!\n", fp);
    return 0;
  }
  est.Sigma2 = s / (static_cast<double>(T - O) * static_cast<double>(n));
  veq::requirefinitestart(O * O, est.TauPi.data(), "of tau(pi)");
  veq::requirefinitestart(1, &est.Sigma2, "of sigma^2");
  return 1;
}

}  // namespace

void builddelta(int structure) {
  mv::occasioncov(structure, est.ntime, est.nrandom, est.zmatrix.data(), est.TauPi.data(), mv::level1params(est),
                  est.OccasionCov.data());
}

// The level-1 columns of derivmat (after the TauPi and tau(beta) columns, from nt on) at the
// current level-1 parameters of the structure.
void covderivs(int structure, int nt) {
  veq::level1derivs(structure, est.ntime, mv::level1params(est), est.derivmat.data(), est.K, nt);
}

namespace {

// Phi: the elements of TauPi and tau(beta) in covbasis order, then the level-1 parameters.
void fillphi(int structure) {
  const int O = est.nrandom, q = est.q;
  est.Phi.clear();
  for (int i = 0; i < O; ++i)
    for (int k = i; k < O; ++k) est.Phi.push_back(est.TauPi[static_cast<size_t>(k + i * O)]);
  for (int i = 0; i < q; ++i)
    for (int k = i; k < q; ++k) est.Phi.push_back(est.TauBeta[static_cast<size_t>(k + i * q)]);
  if (structure == kHomogeneous) est.Phi.push_back(est.Sigma2);
  else if (structure == kHeterogeneous) est.Phi.insert(est.Phi.end(), est.sigma2t.begin(), est.sigma2t.end());
  else if (structure == kLogLinear) est.Phi.insert(est.Phi.end(), est.alpha.begin(), est.alpha.end());
  else {
    est.Phi.push_back(est.Sigma2);
    est.Phi.push_back(est.rho);
  }
}

void addsym(Vec& m, int n, int k, double s) {
  int row = 0, col = 0;
  covbasisindex(n, k, &row, &col);
  m[static_cast<size_t>(row + col * n)] += s;
  if (row != col) m[static_cast<size_t>(col + row * n)] += s;
}

// The listing's record of a step that could not be made acceptable.
void listbadphi(const FitModel& model) {
  std::printf("Unable to compute valid new phi.\n");
  FILE* fp = veq::outfile;
  if (!fp) return;
  std::fputs("\n\nUnable to compute valid new phi.\n", fp);
  veq::outnewline(fp);
  if (!veq::htmlmode) std::fputs("\n", fp);
  std::fputs(veq::htmlmode ? "<b>&Delta;</b>" : "D", fp);
  veq::outnewline(fp);
  printdeltatable(model, est.OccasionCov.data());
  const char* dtitle = veq::htmlmode ? "<b>&Delta;</b>" : "D";
  const char* ttitle = veq::htmlmode ? "&tau;<sub><small>&beta;</small></sub>" : "tau(beta)";
  observer().taucorr(model, est.ntime, est.OccasionCov.data(), dtitle, 1);
  observer().newtaubeta(model, false, est.TauBeta.data(), "");
  observer().taucorr(model, est.q, est.TauBeta.data(), ttitle, 2);
}

// The whole step on Phi: TauPi, tau(beta), then the level-1 parameters; Delta formed and
// checked, the tau(beta) part halved while only tau(beta) is unacceptable. 1 accepted, 0 not
// acceptable, 2 a log-linear exponent above 30.
int applystep(int structure, int ntpi, int ntb) {
  const int T = est.ntime, O = est.nrandom, q = est.q;
  const Vec& step = est.stepvec;
  for (double s : step)
    if (!std::isfinite(s)) return 0;
  for (int k = 0; k < ntpi; ++k) addsym(est.TauPi, O, k, step[static_cast<size_t>(k)]);
  Vec tbstep(step.begin() + ntpi, step.begin() + ntpi + ntb);
  for (int k = 0; k < ntb; ++k) addsym(est.TauBeta, q, k, tbstep[static_cast<size_t>(k)]);
  const int l1 = ntpi + ntb;
  int l1problems = 0;
  if (structure == kHomogeneous) {
    est.Sigma2 += step[static_cast<size_t>(l1)];
    l1problems += est.Sigma2 <= 0.0;
  } else if (structure == kHeterogeneous) {
    for (int t = 0; t < T; ++t) {
      est.sigma2t[static_cast<size_t>(t)] += step[static_cast<size_t>(l1 + t)];
      l1problems += est.sigma2t[static_cast<size_t>(t)] <= 0.0;
    }
  } else if (structure == kLogLinear) {
    const int nC = est.ntimevars;
    for (int c = 0; c <= nC; ++c) est.alpha[static_cast<size_t>(c)] += step[static_cast<size_t>(l1 + c)];
    for (int t = 0; t < T; ++t) {
      const double a = mv::loglinexponent(est.alpha.data(), nC, est.loglincov.data(), t);
      if (a > 30.0) return 2;
      est.sigma2t[static_cast<size_t>(t)] = std::exp(a);
      l1problems += est.sigma2t[static_cast<size_t>(t)] <= 0.0;
    }
  } else {
    est.Sigma2 += step[static_cast<size_t>(l1)];
    est.rho += step[static_cast<size_t>(l1 + 1)];
    l1problems += est.Sigma2 <= 0.0;
    l1problems += std::fabs(est.rho) > 1.0;
  }
  builddelta(structure);
  for (int check = 1; check <= kChecks; ++check) {
    const bool dok = acceptablecov(T, est.OccasionCov.data());
    const bool tok = acceptablecov(q, est.TauBeta.data());
    if (dok && tok && l1problems == 0) return 1;
    if (!tok && dok && l1problems == 0 && check < kChecks) {
      for (int k = 0; k < ntb; ++k) addsym(est.TauBeta, q, k, -tbstep[static_cast<size_t>(k)]);
      for (double& s : tbstep) s *= 0.5;
      for (int k = 0; k < ntb; ++k) addsym(est.TauBeta, q, k, tbstep[static_cast<size_t>(k)]);
      continue;
    }
    return 0;
  }
  return 0;
}

void restoreparams(const CovParams& p, int structure) {
  est.TauPi = p.TauPi;
  est.TauBeta = p.TauBeta;
  est.sigma2t = p.sigma2t;
  est.alpha = p.alpha;
  est.Sigma2 = p.Sigma2;
  est.rho = p.rho;
  builddelta(structure);
}

// The bounds of Phi: the variances of TauPi, of tau(beta) and of the level-1 covariance above 0,
// rho inside (-1, 1); the covariances and the log-linear alphas free.
void parambounds(int structure, int ntpi, int ntb, Vec& lower, Vec& upper) {
  const int K = est.K, O = est.nrandom, q = est.q;
  constexpr double inf = std::numeric_limits<double>::infinity();
  lower.assign(static_cast<size_t>(K), -inf);
  upper.assign(static_cast<size_t>(K), inf);
  for (int k = 0; k < ntpi + ntb; ++k) {
    int row = 0, col = 0;
    if (k < ntpi) covbasisindex(O, k, &row, &col);
    else covbasisindex(q, k - ntpi, &row, &col);
    if (row == col) lower[static_cast<size_t>(k)] = 0.0;
  }
  const int l1 = ntpi + ntb;
  if (structure != kLogLinear) lower[static_cast<size_t>(l1)] = 0.0;
  if (structure == kHeterogeneous) std::fill(lower.begin() + l1, lower.end(), 0.0);
  if (structure == kAutoregressive) {
    lower[static_cast<size_t>(l1 + 1)] = -1.0;
    upper[static_cast<size_t>(l1 + 1)] = 1.0;
  }
}

// The positions in Phi of the elements of the two taus in the order of their Cholesky factors'
// steps: each lower triangle row by row, TauPi first; the level-1 parameters after them as in Phi.
std::vector<int> factororder(int K) {
  const int O = est.nrandom, q = est.q, ntpi = O * (O + 1) / 2;
  std::vector<int> at;
  for (int b = 0; b < 2; ++b) {
    const int n = b == 0 ? O : q, from = b == 0 ? 0 : ntpi;
    std::vector<int> pos(static_cast<size_t>(n) * n, 0);
    for (int k = 0; k < n * (n + 1) / 2; ++k) {
      int row = 0, col = 0;
      covbasisindex(n, k, &row, &col);
      pos[static_cast<size_t>(row + col * n)] = pos[static_cast<size_t>(col + row * n)] = from + k;
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) at.push_back(pos[static_cast<size_t>(i + j * n)]);
  }
  for (int k = static_cast<int>(at.size()); k < K; ++k) at.push_back(k);
  return at;
}

// TauPi, tau(beta) and the level-1 parameters from phi (Phi's order), Delta formed; false when a
// tau is no covariance matrix or a level-1 parameter leaves its range.
bool setphi(int structure, int ntpi, int ntb, const Vec& phi) {
  const int T = est.ntime, O = est.nrandom, q = est.q;
  std::fill(est.TauPi.begin(), est.TauPi.end(), 0.0);
  std::fill(est.TauBeta.begin(), est.TauBeta.end(), 0.0);
  for (int k = 0; k < ntpi; ++k) addsym(est.TauPi, O, k, phi[static_cast<size_t>(k)]);
  for (int k = 0; k < ntb; ++k) addsym(est.TauBeta, q, k, phi[static_cast<size_t>(ntpi + k)]);
  const double* l1 = phi.data() + ntpi + ntb;
  bool ok = true;
  if (structure == kHomogeneous) {
    est.Sigma2 = l1[0];
    ok = est.Sigma2 > 0.0;
  } else if (structure == kHeterogeneous) {
    for (int t = 0; t < T; ++t) ok = (est.sigma2t[static_cast<size_t>(t)] = l1[t]) > 0.0 && ok;
  } else if (structure == kLogLinear) {
    const int nC = est.ntimevars;
    std::copy(l1, l1 + nC + 1, est.alpha.begin());
    for (int t = 0; t < T && ok; ++t) {
      const double a = mv::loglinexponent(est.alpha.data(), nC, est.loglincov.data(), t);
      ok = a <= 30.0 && (est.sigma2t[static_cast<size_t>(t)] = std::exp(a)) > 0.0;
    }
  } else {
    est.Sigma2 = l1[0];
    est.rho = l1[1];
    ok = est.Sigma2 > 0.0 && std::fabs(est.rho) <= 1.0;
  }
  if (!ok) return false;
  builddelta(structure);
  return acceptablecov(O, est.TauPi.data()) && acceptablecov(q, est.TauBeta.data()) &&
         acceptablecov(T, est.OccasionCov.data());
}

// Whether TauPi and tau(beta) plus their parts of est.stepvec are covariance matrices.
bool steppedtausok(int ntpi, int ntb) {
  const int O = est.nrandom, q = est.q;
  Vec tp = est.TauPi, tb = est.TauBeta;
  for (int k = 0; k < ntpi; ++k) addsym(tp, O, k, est.stepvec[static_cast<size_t>(k)]);
  for (int k = 0; k < ntb; ++k) addsym(tb, q, k, est.stepvec[static_cast<size_t>(ntpi + k)]);
  return acceptablecov(O, tp.data()) && acceptablecov(q, tb.data());
}

// The step of Phi in the Cholesky factors of TauPi and tau(beta) from theta (Phi at est.loglik);
// true when a try was accepted (the parameters then hold it).
bool factorstep(const UnitStore& units, int structure, int ntpi, int ntb, const Vec& theta, double L0,
                const CovParams& start) {
  const int K = static_cast<int>(theta.size()), O = est.nrandom, q = est.q;
  const std::vector<int> at = factororder(K);
  Vec th(static_cast<size_t>(K)), score(static_cast<size_t>(K)), info(static_cast<size_t>(K) * K);
  for (int a = 0; a < K; ++a) {
    const size_t pa = static_cast<size_t>(at[static_cast<size_t>(a)]);
    th[static_cast<size_t>(a)] = theta[pa];
    score[static_cast<size_t>(a)] = est.scorevec[pa];
    for (int b = 0; b < K; ++b)
      info[static_cast<size_t>(a + b * K)] = est.infomat[pa + static_cast<size_t>(at[static_cast<size_t>(b)]) * K];
  }
  auto trial = [&](const Vec& next) {
    Vec phi(static_cast<size_t>(K));
    for (int a = 0; a < K; ++a) phi[static_cast<size_t>(at[static_cast<size_t>(a)])] = next[static_cast<size_t>(a)];
    return setphi(structure, ntpi, ntb, phi) && em::pctchange(loglikat(units), L0) >= 0.0;
  };
  return mv::factorscoringstep({{O, 0}, {q, ntpi}}, th, score, info, kHalvings, trial,
                               [&] { restoreparams(start, structure); });
}

// The step of one iteration from the parameters at which est.loglik was computed, with at most
// kHalvings tries. The first try is the scoring step kept inside the bounds of Phi; a try that
// applystep finds not acceptable, or whose likelihood is not a number or falls below est.loglik
// (beyond the 1e-10 per cent that counts as no change), is followed by the step damped ten times
// more (from 1e-3 of the information's diagonal on). The result is that of applystep; a step that
// never became acceptable leaves the parameters as they were (the listing shows no impossible
// matrix). blocked flags the parameters that the first try held to a bound.
int scoringstep(const UnitStore& units, int structure, int ntpi, int ntb, std::vector<char>& blocked, bool& infactors) {
  const CovParams start = saveparams();
  const double L0 = est.loglik;
  const int K = static_cast<int>(est.stepvec.size());
  Vec lower, upper;
  parambounds(structure, ntpi, ntb, lower, upper);
  fillphi(structure);
  const Vec theta = est.Phi;
  mv::boundedstep(K, est.infomat.data(), est.scorevec.data(), theta.data(), lower.data(), upper.data(), est.stepvec,
                  &blocked);
  // A step whose TauPi or tau(beta) is no covariance matrix (a correlation going to 1) is taken in
  // their Cholesky factors; when no such step is acceptable, the steps below are tried.
  if ((infactors || !steppedtausok(ntpi, ntb)) && factorstep(units, structure, ntpi, ntb, theta, L0, start)) {
    infactors = true;
    blocked.assign(static_cast<size_t>(K), 0);
    return 1;
  }
  double mu = 0.0;
  auto trial = [&](int) {
    const int stepped = applystep(structure, ntpi, ntb);
    if (stepped == 2) return mv::StepTry{mv::StepTry::kKeep, 0, 0, 2};
    if (stepped == 1 && em::pctchange(loglikat(units), L0) >= 0.0) return mv::StepTry{mv::StepTry::kAccept, 0, 0, 1};
    mu = mu > 0.0 ? 10.0 * mu : 1e-3;
    Vec s;
    if (!mv::dampedstep(K, est.infomat.data(), est.scorevec.data(), mu, theta.data(), lower.data(), upper.data(), s))
      return mv::StepTry{mv::StepTry::kHalve, 0, K, 0};
    est.stepvec = s;
    return mv::StepTry{mv::StepTry::kHalve, 0, 0, 0};
  };
  return mv::halvedstep(kHalvings, est.stepvec, [&] { restoreparams(start, structure); }, trial);
}

const char* const kHeadingHtml[] = {
    "",
    "<h2>Output for Random Effects Model with Homogeneous Level-1 Variance</h2>\n",
    "<h2>Output for Random Effects Model with Heterogeneous Level-1 Variance</h2>\n",
    "<h2>Output for Random Effects Model for Log-linear Model for Level-1 Variance</h2>\n",
    "<h2>Output for Random Effects Model First-order Autoregressive Model<br>for Level-1 Variance</h2>\n"};

}  // namespace

// Sets up the derivative arrays of structure (TauPi columns (Z (x) Z) B_pi, tau(beta) basis,
// level-1 columns) and the starting values; the model's sizes into est.
void structuredsetup(int structure) {
  const int T = est.ntime, O = est.nrandom, q = est.q;
  const int ntpi = O * (O + 1) / 2, ntb = q * (q + 1) / 2, nC = est.ntimevars;
  const int nl1 = mv::nlevel1params(structure, T, nC);
  est.structure = structure;
  est.K = ntpi + ntb + nl1;
  const int K = est.K;
  if (structure == kHomogeneous) {
    setupz();
  } else {
    mv::level1start(structure, T, nC, est.Sigma2, est.sigma2t, est.alpha, est.rho);
  }
  builddelta(structure);
  est.derivmat.assign(static_cast<size_t>(T) * T * K, 0.0);
  est.tauderiv.assign(static_cast<size_t>(q) * q * K, 0.0);
  const double* Z = est.zmatrix.data();
  for (int k = 0; k < ntpi; ++k) {
    int i = 0, ip = 0;
    covbasisindex(O, k, &ip, &i);
    mv::taucolumn(T, O, Z, i, ip, est.derivmat.data(), K, k);
  }
  covbasis(q, est.tauderiv.data(), K, ntpi);
  covderivs(structure, ntpi + ntb);
}

namespace {

// The listing's record of a model whose information, score or likelihood could not be computed
// at the estimates its last step reached: the results that follow are those of the estimates
// before that step.
void listbadinfo() {
  std::printf("Invalid info, score, or likelihood\n");
  mv::listfailedpass(veq::outfile);
}

}  // namespace

void fitremodel(const FitModel& model, const UnitStore& units, int structure) {
  const int F = est.ngamma, O = est.nrandom, q = est.q;
  const int ntpi = O * (O + 1) / 2, ntb = q * (q + 1) / 2;
  if (FILE* fp = veq::outfile) std::fputs(veq::htmlmode ? kHeadingHtml[structure] : mv::structuredheadingtext(structure), fp);
  std::fputs(mv::structuredstartline(structure), stdout);
  observer().modelsummary(model, structure);
  structuredsetup(structure);
  const int K = est.K;

  est.loglik = -1e36;
  est.prevloglik = -1e36;
  est.converged = 0;
  est.userstop = 0;
  est.history = IterHistory{};
  // A settled likelihood stops the iterations once the gammas and Phi have settled too.
  em::StopConfirmation confirmation;
  Vec thprev;
  std::vector<char> blocked;
  // The parameters at which the last successful scoring pass was made: a model whose next pass
  // fails is reported at them.
  CovParams atloglik;
  bool scored = false, failed = false;
  // Once a step has been taken in the taus' Cholesky factors, the model's estimates are near the
  // boundary of the covariance matrices: the steps that follow are taken there first.
  bool infactors = false;
  auto score = [&] { return model.fishertype == 1 ? fisherscore(model, units) : fisherscore2(model, units, 1); };
  veq::installiterbreak();
  fillphi(structure);
  for (int it = 1; it <= est.numit; ++it) {
    if (est.converged) break;
    veq::checkinterrupt();
    if (structure == kLogLinear || structure == kAutoregressive) covderivs(structure, ntpi + ntb);
    bool atmaximum = false;
    const bool scoredhere = score();
    if (!scoredhere) {
      // Without estimates of its own the model has nothing to report.
      if (!scored) {
        std::printf("Invalid info, score, or likelihood\n");
        printdeltatable(model, est.OccasionCov.data());
        veq::fatalexit(veq::kExitMessage);
      }
      // Next to the boundary of the covariance matrices the information at the maximum may not be
      // computable: when the last step hardly raised the likelihood, the estimates of the last
      // pass are that maximum.
      atmaximum = infactors && mv::settledinfactors(loglikat(units), est.loglik, model.stopval);
      if (atmaximum) {
        est.converged = 1;
      } else {
        listbadinfo();
        failed = true;
      }
    } else {
      atloglik = saveparams();
      scored = true;
      est.stepvec.assign(static_cast<size_t>(K), 0.0);
      for (int a = 0; a < K; ++a) {
        double s = 0.0;
        for (int b = 0; b < K; ++b) s += est.infoinv[static_cast<size_t>(a + b * K)] * est.scorevec[static_cast<size_t>(b)];
        est.stepvec[static_cast<size_t>(a)] = s;
      }
      // Phi and the gammas at which this iteration's log-likelihood was computed.
      fillphi(structure);
      Vec th = est.Gammas;
      th.insert(th.end(), est.Phi.begin(), est.Phi.end());
      const int stepped = scoringstep(units, structure, ntpi, ntb, blocked, infactors);
      // Near the boundary no step may raise a likelihood that has settled at its maximum.
      atmaximum = stepped == 0 && infactors && it > 1 && mv::settledinfactors(est.loglik, est.prevloglik, model.stopval);
      if (stepped == 0 && !atmaximum) listbadphi(model);
      failed = stepped != 1 && !atmaximum;
      fillphi(structure);
      {
        // A parameter that the step holds to its bound shrinks towards it by design: it is left out
        // of the confirmation.
        Vec before = thprev, after = th;
        const size_t F0 = est.Gammas.size();
        for (size_t k = 0; k < blocked.size() && F0 + k < th.size(); ++k)
          if (blocked[k]) {
            if (F0 + k < before.size()) before[F0 + k] = 0.0;
            after[F0 + k] = 0.0;
          }
        if (before.size() == after.size()) confirmation.record(before, after, true);
        thprev = th;
        th = after;
      }
      if (!failed) {
        if (atmaximum || (it > 1 && mv::stopnow(est.loglik, est.prevloglik, model.stopval, it, est.numit, confirmation, th)))
          est.converged = 1;
        if (veq::stopasked) {
          veq::askstopiter();
          est.converged = 1;
          est.userstop = 1;
        }
        if (!est.converged && !est.userstop && it == est.numit && em::wantmore(model.continuepolicy))
          est.numit = em::raiselimit();
        // The last results are those of the estimates the last step reached: their gammas and
        // their log-likelihood.
        if (est.converged || it == est.numit) {
          if (structure == kLogLinear || structure == kAutoregressive) covderivs(structure, ntpi + ntb);
          const double Lprev = est.prevloglik;
          const int again = score();
          const double L = again ? loglikat(units) : -1e36;
          if (again && L > -1e36) est.loglik = L;
          est.prevloglik = Lprev;
          // Next to the boundary the information at the estimates the last step reached may not
          // be computable: the model then ends at those of its last successful pass.
          if (!again) {
            listbadinfo();
            failed = true;
          }
        }
      }
    }
    // A model whose steps could not go on, or whose maximum's information is not computable, ends
    // with the results of the estimates of its last successful pass, their gammas and
    // log-likelihood.
    if (failed) {
      mv::listscoringfailure(veq::outfile);
      est.converged = 2;
    }
    if (failed || !scoredhere) {
      restoreparams(atloglik, structure);
      if (structure == kLogLinear || structure == kAutoregressive) covderivs(structure, ntpi + ntb);
      if (!score()) veq::fatalexit(veq::kExitMessage);
      const double L = loglikat(units);
      if (L > -1e36) est.loglik = L;
      fillphi(structure);
    }
    for (int k = 4; k > 0; --k) {
      est.history.it[k] = est.history.it[k - 1];
      est.history.loglik[k] = est.history.loglik[k - 1];
    }
    est.history.it[0] = it;
    est.history.loglik[0] = est.loglik;
    est.iterations = it;
    if (resultsblockdue(it, est.numit, est.converged, model.debuglevel)) standarderrors(model, units);
    observer().iterresults(model, it, structure);
  }

  observer().fixedeffects(model);
  observer().modelfit(model, F + K, est.loglik);
  {
    const int n[] = {O, q, est.ntime};
    const double* m[] = {est.TauPi.data(), est.TauBeta.data(), est.OccasionCov.data()};
    est.ModelFitList.push_back(
        {structure, F + K, -2.0 * est.loglik, veq::fitflaw(est.converged != 0, est.userstop != 0, failed, 3, n, m)});
  }
  if (!model.contrasts.empty()) observer().glht(model);
}

}  // namespace nokt2
