/*
 * Supplies the arithmetic for fitting structured covariance models: the covariance of the
 * occasions and its derivatives, starting values, the projection of residuals on Z, and several
 * ways to take a scoring step. The projection runs in the order zcrossproduct, inversion by the
 * caller, zprojector, then addzfit for each residual vector. The step routines work on plain
 * arrays, and those that try a step move the parameters through the caller's trial and restore
 * functions. Z and B are stored row after row, but Tau, Delta and P column after column, so the
 * index expressions differ.
 */
#include "common/multivariate/covmodel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/em/emdriver.h"
#include "common/linalg/matcheck.h"

#include "common/report/fitsummary.h"
#include "common/report/output.h"

namespace veq::multivar {

// Heterogeneous with T = 5 gives 5, and log-linear with nC = 2 gives 3, the extra one being the
// constant alpha_0. The final 2 answers for any structure not named in the chain.
int nlevel1params(int structure, int T, int nC) {
  return structure == kHomogeneous ? 1 : structure == kHeterogeneous ? T : structure == kLogLinear ? nC + 1 : 2;
}

void occasioncov(int structure, int T, int r, const double* Z, const double* Tau, const veq::Level1Params& p,
                 double* Delta) {
  // Sigma has to be in Delta first, because the loops below add Z Tau Z' on top of it.
  veq::level1cov(structure, T, p, Delta);
  for (int tp = 0; tp < T; ++tp)
    for (int t = 0; t < T; ++t) {
      double s = 0.0;
      for (int i = 0; i < r; ++i)
        for (int k = 0; k < r; ++k) s += Z[t * r + i] * Tau[i + k * r] * Z[tp * r + k];
      Delta[t + tp * T] += s;
    }
}

void taucolumn(int T, int r, const double* Z, int i, int ip, double* B, int K, int k) {
  for (int t = 0; t < T; ++t)
    for (int tp = 0; tp < T; ++tp) {
      double v = Z[t * r + i] * Z[tp * r + ip];
      // An off-diagonal tau stands at two places in the symmetric Tau, so both products count.
      // With rows (1, 2) for t and (1, 3) for tp, i = 0 and ip = 1, v is 1*3 + 2*1 = 5.
      if (i != ip) v += Z[t * r + ip] * Z[tp * r + i];
      B[static_cast<size_t>((t * T + tp) * K + k)] = v;
    }
}

void level1start(int structure, int T, int nC, double sigma2, std::vector<double>& sigma2t, std::vector<double>& alpha,
                 double& rho) {
  if (structure == kHeterogeneous) {
    sigma2t.assign(static_cast<size_t>(T), sigma2);
  } else if (structure == kLogLinear) {
    alpha.assign(static_cast<size_t>(nC + 1), 0.0);
    // sigma2 must be positive for the logarithm. With the other alphas at 0, loglinexponent gives
    // log sigma2 for each occasion, so the start equals the homogeneous model.
    alpha[0] = std::log(sigma2);
    sigma2t.assign(static_cast<size_t>(T), sigma2);
  } else if (structure == kAutoregressive) {
    rho = 0.0;
  }
}

double loglinexponent(const double* alpha, int nC, const double* loglincov, int t) {
  double a = alpha[0];
  for (int c = 0; c < nC; ++c) a += alpha[c + 1] * loglincov[c + t * nC];
  return a;
}

void zcrossproduct(int T, int r, const double* Z, double* ZtZ) {
  for (int i = 0; i < r; ++i)
    for (int k = 0; k < r; ++k) {
      double s = 0.0;
      for (int t = 0; t < T; ++t) s += Z[t * r + i] * Z[t * r + k];
      ZtZ[i + k * r] = s;
    }
}

void zprojector(int T, int r, const double* Z, const double* ZtZinv, double* P) {
  for (int k = 0; k < r; ++k)
    for (int t = 0; t < T; ++t) {
      double s = 0.0;
      for (int i = 0; i < r; ++i) s += Z[t * r + i] * ZtZinv[i + k * r];
      P[t + k * T] = s;
    }
}

// b is overwritten, but Tau and ss accumulate, so the caller clears them before the first vector.
// With T = 2, r = 1 and Z = (1, 1), P is (0.5, 0.5); v = (1, 3) gives b = 2, adds 4 to Tau and
// adds 1 + 1 = 2 to ss.
void addzfit(int T, int r, const double* Z, const double* P, const double* v, double* b, double* Tau, double& ss) {
  for (int i = 0; i < r; ++i) {
    double x = 0.0;
    for (int t = 0; t < T; ++t) x += P[t + i * T] * v[t];
    b[i] = x;
  }
  for (int k = 0; k < r; ++k)
    for (int i = 0; i < r; ++i) Tau[i + k * r] += b[i] * b[k];
  for (int t = 0; t < T; ++t) {
    double e = v[t];
    for (int i = 0; i < r; ++i) e -= Z[t * r + i] * b[i];
    ss += e * e;
  }
}

bool boundedstep(int K, const double* info, const double* score, const double* theta, const double* lower,
                 const double* upper, std::vector<double>& step, std::vector<char>* blockedout) {
  const std::vector<double> full = step;
  std::vector<char> blocked(static_cast<size_t>(K), 0);
  const auto done = [&](bool ok) {
    if (blockedout) *blockedout = blocked;
    return ok;
  };
  // A round that does not return has blocked at least one more component, so K rounds are enough.
  // Blocked components are never freed again, except when the inversion fails.
  for (int round = 0; round < K; ++round) {
    bool more = false;
    for (int i = 0; i < K; ++i) {
      const size_t u = static_cast<size_t>(i);
      if (blocked[u]) continue;
      const double to = theta[u] + step[u];
      if (to <= lower[u] || to >= upper[u]) {
        blocked[u] = 1;
        // With theta 1, lower bound 0 and step -2 the target is -1, so the step becomes -0.9 and
        // theta would go to 0.1. Stopping short keeps the value strictly inside the bound.
        step[u] = 0.9 * ((to <= lower[u] ? lower[u] : upper[u]) - theta[u]);
        more = true;
      }
    }
    if (!more) return done(true);
    std::vector<int> free;
    for (int i = 0; i < K; ++i)
      if (!blocked[static_cast<size_t>(i)]) free.push_back(i);
    const int n = static_cast<int>(free.size());
    if (n == 0) return done(true);
    std::vector<double> A(static_cast<size_t>(n) * n), Ainv(static_cast<size_t>(n) * n), b(static_cast<size_t>(n));
    for (int a = 0; a < n; ++a) {
      const int i = free[static_cast<size_t>(a)];
      double r = score[i];
      // Moves the known steps of the blocked components to the right-hand side. With score 4,
      // cross information 2 and a blocked step of -0.9, r is 4 + 1.8 = 5.8.
      for (int j = 0; j < K; ++j)
        if (blocked[static_cast<size_t>(j)]) r -= info[i + static_cast<size_t>(j) * K] * step[static_cast<size_t>(j)];
      b[static_cast<size_t>(a)] = r;
      for (int c = 0; c < n; ++c) A[a + static_cast<size_t>(c) * n] = info[i + static_cast<size_t>(free[static_cast<size_t>(c)]) * K];
    }
    if (!veq::invsym(n, A.data(), Ainv.data(), nullptr)) {
      // Steps already shortened are undone and the flags cleared, so the caller never gets a
      // half-adjusted step.
      step = full;
      std::fill(blocked.begin(), blocked.end(), 0);
      return done(false);
    }
    for (int a = 0; a < n; ++a) {
      double s = 0.0;
      for (int c = 0; c < n; ++c) s += Ainv[a + static_cast<size_t>(c) * n] * b[static_cast<size_t>(c)];
      step[static_cast<size_t>(free[static_cast<size_t>(a)])] = s;
    }
  }
  return done(true);
}

bool dampedstep(int K, const double* info, const double* score, double mu, const double* theta, const double* lower,
                const double* upper, std::vector<double>& step) {
  const size_t KK = static_cast<size_t>(K) * static_cast<size_t>(K);
  std::vector<double> A(info, info + KK), Ainv(KK);
  // Damping is relative to each diagonal element: with mu 0.5 a 4 becomes 6, while the
  // off-diagonal elements stay.
  for (int k = 0; k < K; ++k) A[k + static_cast<size_t>(k) * K] *= 1.0 + mu;
  if (!veq::invsym(K, A.data(), Ainv.data(), nullptr)) return false;
  step.assign(static_cast<size_t>(K), 0.0);
  for (int a = 0; a < K; ++a) {
    double s = 0.0;
    for (int b = 0; b < K; ++b) s += Ainv[a + static_cast<size_t>(b) * K] * score[b];
    step[static_cast<size_t>(a)] = s;
  }
  // Passes the damped matrix and not info, so that the free components are solved again with the
  // matrix that gave the step.
  return boundedstep(K, A.data(), score, theta, lower, upper, step);
}

int halvedstep(int maxtries, std::vector<double>& step, const std::function<void()>& restore,
               const std::function<StepTry(int tries)>& trial) {
  for (int tries = 0; tries < maxtries; ++tries) {
    // The first try starts from the parameters as the caller left them; later ones must start from
    // the same point, or the moves would add up.
    if (tries > 0) restore();
    const StepTry t = trial(tries);
    // The parameters stay where trial put them. A caller that must tell this from giving up needs
    // a code other than 0.
    if (t.kind == StepTry::kAccept || t.kind == StepTry::kKeep) return t.code;
    if (t.kind == StepTry::kGiveUp) break;
    // An element of 0.8 is tried as 0.8, 0.4, 0.2. Elements outside from..to keep their size, and
    // the caller's step vector itself is changed.
    for (int k = t.from; k < t.to; ++k) step[static_cast<size_t>(k)] *= 0.5;
  }
  restore();
  return 0;
}

void listfailedpass(FILE* fp) {
  if (!fp) return;
  veq::outnewline(fp);
  std::fputs("Invalid info, score, or likelihood at the estimates of the last step.", fp);
  veq::outnewline(fp);
}

bool factorscoringstep(const std::vector<veq::em::CovBlock>& blocks, const std::vector<double>& theta,
                       const std::vector<double>& score, const std::vector<double>& info, int maxtries,
                       const std::function<bool(const std::vector<double>& next)>& trial,
                       const std::function<void()>& restore) {
  std::vector<double> lambda, step, next;
  double gain = 0.0;
  // On failure here trial has not been called, so there is nothing to restore.
  if (!veq::em::tofactors(blocks, theta, lambda) || !veq::em::factorstep(blocks, lambda, score, info, step, &gain))
    return false;
  // Where the likelihood curves upwards in a factor whose information vanishes (a diagonal
  // element near 0) the step is not bounded by its curvature: it is shortened so that no factor
  // moves by more than its block's largest element.
  double scale = 1.0;
  for (const veq::em::CovBlock& b : blocks) {
    double big = 0.0, move = 0.0;
    // A block of size n takes n(n + 1)/2 consecutive values, so n = 3 covers 6 from its offset.
    for (int a = b.offset; a < b.offset + b.n * (b.n + 1) / 2; ++a) {
      big = std::max(big, std::fabs(lambda[static_cast<size_t>(a)]));
      move = std::max(move, std::fabs(step[static_cast<size_t>(a)]));
    }
    // With a largest element of 2 and a largest move of 8 the scale is 0.25. The smallest scale
    // over the blocks applies to the whole step, which keeps its direction.
    if (move > big) scale = std::min(scale, big / move);
  }
  for (double& x : step) x *= scale;
  for (int h = 0; h < maxtries; ++h) {
    // The factors are 1, 1/2, 1/4 and so on, each taken from the same lambda and step, so a failed
    // try leaves no trace in the next.
    veq::em::fromfactors(blocks, lambda, step, std::ldexp(1.0, -h), next);
    if (trial(next)) return true;
    restore();
  }
  return false;
}

bool settledinfactors(double L, double Lprev, double stopval) {
  // The second test accepts only a rise from 0 to kGainTol; a fall is left to the percentage test.
  return veq::em::settled(veq::em::pctchange(L, Lprev), stopval) || (L >= Lprev && L - Lprev <= veq::em::kGainTol);
}

const char* structuredheadingtext(int structure) {
  static const char* const kText[] = {
      "",
      "\f OUTPUT FOR RANDOM EFFECTS MODEL WITH HOMOGENEOUS LEVEL-1 VARIANCE\n",
      "\f OUTPUT FOR RANDOM EFFECTS MODEL WITH HETEROGENEOUS LEVEL-1 VARIANCE\n",
      "\f OUTPUT FOR RANDOM EFFECTS MODEL FOR LOG-LINEAR MODEL FOR LEVEL-1 VARIANCE\n",
      "\f OUTPUT FOR RANDOM EFFECTS MODEL FIRST-ORDER AUTOREGRESSIVE MODEL\n FOR LEVEL-1 VARIANCE\n"};
  // structure is the index itself, so the texts must stay in the order of the structure numbers,
  // with the empty text in slot 0.
  return kText[structure];
}

const char* structuredstartline(int structure) {
  static const char* const kConsole[] = {"", "\nStarting homogeneous level-1 variance iterations.\n\n",
                                         "\nStarting heterogeneous level-1 variance iterations.\n\n",
                                         "\nStarting log-linear level-1 variance iterations.\n\n",
                                         "\nStarting autoregressive level-1 variance iterations.\n\n"};
  return kConsole[structure];
}

void listscoringfailure(FILE* fp) {
  if (!fp) return;
  veq::outnewline(fp);
  std::fputs("The Fisher scoring algorithm is unable to produce acceptable estimates of the", fp);
  veq::outnewline(fp);
  std::fputs("variance-covariance components. It is possible that the model you have fit", fp);
  veq::outnewline(fp);
  std::fputs("is too complex for the data at hand.", fp);
  veq::outnewline(fp);
}

}  // namespace veq::multivar
