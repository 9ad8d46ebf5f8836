// The numerical core of the spatial dependence models (no run state): the type-2 EM iterations,
// the covariance of the fixed effects and the average level-2 variance and covariance.
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/linalg/lu.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "veq2/model/exitcodes.h"
#include "veq2/spatial/spatcorr.h"

namespace veq2 {

using veq::fatalexit;

namespace {

using Vec = std::vector<double>;

// Listing and console message, then the end of the run with code 100.
[[noreturn]] void spatfail(const char* msg) {
  // The text is passed through %s, so a percent sign in a message would be printed as it stands
  // instead of being read as a conversion.
  std::printf("%s\n", msg);
  if (veq::outfile) {
    std::fprintf(veq::outfile, "%s", msg);
    veq::outnewline(veq::outfile);
  }
  fatalexit(veq::kExitMessage);
}

// Symmetric inverse (row-major = column-major for symmetric matrices); ln det into *ld.
bool syminv(int n, const Vec& A, Vec& Ainv, double* ld) {
  Ainv.assign(static_cast<size_t>(n) * n, 0.0);
  // The determinant comes back in work[1], so the workspace may not shrink below that index: for n
  // = 1 the packed size n(n+1)/2 is 1, and the floor of 3 keeps work[1] inside the vector.
  Vec work(std::max<size_t>(3, static_cast<size_t>(n) * (n + 1) / 2));
  // On failure Ainv must not be used and *ld is left untouched; callers test the result before
  // they read either.
  if (veq::syminvdet(n, A.data(), Ainv.data(), work.data(), n, n) != 0) return false;
  if (ld) *ld = work[1];
  return true;
}

// A = I - rho W, its inverse and ln det A; false when A is singular or det A <= 0.
bool buildA(const SpatFit& s, double rho, Vec& A, Vec& Ainv, double& lndet) {
  long J = s.d.J;
  size_t JJ = static_cast<size_t>(J) * J;
  A.assign(JJ, 0.0);
  // The off-diagonal part comes first and the identity is added to the diagonal afterwards, so a W
  // with nonzero diagonal entries would still give I - rho W.
  for (size_t k = 0; k < JJ; ++k) A[k] = -rho * s.W[k];
  for (long i = 0; i < J; ++i) A[static_cast<size_t>(i) * J + i] += 1.0;
  Ainv.assign(JJ, 0.0);
  Vec work(std::max<size_t>(JJ, 3));
  if (veq::luinvert(static_cast<int>(J), A.data(), Ainv.data(), work.data()) != 0) return false;
  lndet = work[1];
  return true;
}

// Sigma_u = (A'A / tau + diag(zz) / sigma2)^-1 and its ln det; false when not invertible.
bool posterior(const SpatFit& s, const Vec& A, Vec& Sig, double& lndet) {
  // The precision is built rather than the covariance because the data part is diagonal: each
  // record loads on its own unit's effect alone, so Z'Z reduces to the per-unit sums zz. Both tau
  // and sigma2 are divisors here and must be nonzero on entry.
  long J = s.d.J;
  Vec P(static_cast<size_t>(J) * J, 0.0);
  for (long i = 0; i < J; ++i)
    for (long j = 0; j <= i; ++j) {
      double t = 0.0;
      // Element (i, j) of A'A is the product of columns i and j of A. It is symmetric, so the
      // lower triangle is computed and mirrored.
      for (long k = 0; k < J; ++k) t += A[static_cast<size_t>(k) * J + i] * A[static_cast<size_t>(k) * J + j];
      t /= s.tau;
      if (i == j) t += s.d.zz[i] / s.sigma2;
      P[static_cast<size_t>(i) * J + j] = P[static_cast<size_t>(j) * J + i] = t;
    }
  double ld = 0.0;
  if (!syminv(static_cast<int>(J), P, Sig, &ld)) return false;
  // Sig is the inverse of P, so its log determinant is minus that of P.
  lndet = -ld;
  return true;
}

// r = y - X gamma.
Vec residual(const SpatData& d, const Vec& gamma) {
  Vec r(d.N);
  for (long i = 0; i < d.N; ++i) {
    double t = d.y[i];
    for (int c = 0; c < d.F; ++c) t -= d.X[static_cast<size_t>(i) * d.F + c] * gamma[c];
    r[i] = t;
  }
  return r;
}

// u-hat = Sigma_u Z' r / sigma2.
Vec postmean(const SpatFit& s, const Vec& Sig, const Vec& r) {
  long J = s.d.J;
  Vec c(J, 0.0), u(J, 0.0);
  // Z'r is summed into the record's own unit, which stands in for a product with the full N x J
  // design matrix.
  for (long i = 0; i < s.d.N; ++i) c[s.d.unit[i]] += s.d.z[i] * r[i];
  for (long i = 0; i < J; ++i) {
    double t = 0.0;
    for (long k = 0; k < J; ++k) t += Sig[static_cast<size_t>(i) * J + k] * c[k];
    u[i] = t / s.sigma2;
  }
  return u;
}

// sum_ij M_ij N_ij (the trace of M N' taken from the elements alone).
double dotall(const Vec& M, const Vec& N) {
  double t = 0.0;
  // For a symmetric N this is also the trace of M N, which is how expectations of the form E[u'M
  // u] = tr(M E[uu']) are taken below.
  for (size_t k = 0; k < M.size(); ++k) t += M[k] * N[k];
  return t;
}

bool inrange(const SpatFit& s, double rho) { return rho >= s.low && rho <= s.high; }

// The inverse of the 2 x 2 information of (tau, rho), with the ridge lambda (-1: none) raised
// tenfold while the matrix does not invert and lowered tenfold after it does (each change a
// console mark); a ridge beyond its bound ends the fit.
void dampedinverse(SpatFit& s, const double info[4], bool console, double& lambda, double inv[4]) {
  // lambda belongs to the caller and survives between calls, so a ridge raised in one step is
  // still there at the next. Each pass restarts from the undamped info, so ridges do not add up.
  // For example, if the plain matrix and the ridge 0.1 both fail and 1 succeeds, inv is the
  // inverse with ridge 1 and 0.1 is left for the next call.
  double dinfo[4], work[4];
  for (;;) {
    for (int k = 0; k < 4; ++k) dinfo[k] = info[k];
    if (lambda != -1.0) {
      dinfo[0] += lambda;
      dinfo[3] += lambda;
    }
    // The bounds are taken relative to the larger damped diagonal element, since tau and rho
    // information can differ greatly in scale.
    double dmax = std::max(dinfo[0], dinfo[3]);
    if (veq::luinvert(2, dinfo, inv, work) != 0) {
      if (lambda == -1.0) {
        lambda = 0.1;
        if (console) std::printf("*");
        ++s.damped;
        continue;
      }
      if (lambda / dmax > 1.0e6 || lambda > 1.0e20) spatfail("Unable to compute Hessian for spatcorr.");
      lambda *= 10.0;
      continue;
    }
    if (lambda != -1.0) {
      // inv was already computed with the larger ridge; the lowered value takes effect at the next
      // call. Once it is negligible, it goes back to -1 and the next step is undamped. s.damped
      // counts switching on, lowering and switching off, but not the tenfold raises.
      lambda /= 10.0;
      if (console) std::printf("/");
      ++s.damped;
      if (lambda / dmax < 1.0e-7 || lambda < 1.0e-15) {
        lambda = -1.0;
        if (console) std::printf("-");
        ++s.damped;
      }
    }
    break;
  }
}

}  // namespace

// Each iteration takes its expectations from the u-hat and Sigma_u left by the one before, updates
// sigma2, gamma and (tau, rho), then rebuilds A and the posterior for the next. The fit must
// arrive with starting values for gamma, tau, rho and sigma2, and with the data, W and the rho
// bounds filled in. With maxit below 1 no iteration runs and u-hat, Sigma_u and A^-1 in the fit
// stay as they were.
void spattype2(SpatFit& s, bool console, const std::function<void(int, bool)>* report) {
  SpatData& d = s.d;
  long J = d.J, N = d.N;
  int F = d.F;
  size_t JJ = static_cast<size_t>(J) * J;
  // (X'X)^-1 and gamma_OLS.
  Vec XtX(static_cast<size_t>(F) * F, 0.0), Xty(F, 0.0), XtXinv;
  // X'X does not depend on the parameters, so it is inverted once and reused by the gamma update
  // of every iteration.
  for (long i = 0; i < N; ++i) {
    const double* x = d.X.data() + static_cast<size_t>(i) * F;
    for (int a = 0; a < F; ++a) {
      Xty[a] += x[a] * d.y[i];
      for (int b = 0; b < F; ++b) XtX[static_cast<size_t>(a) * F + b] += x[a] * x[b];
    }
  }
  if (!syminv(F, XtX, XtXinv, nullptr)) fatalexit(kExitFixedSingular);
  // W'W, W' (row-major).
  Vec WtW(JJ, 0.0), Wt(JJ);
  for (long i = 0; i < J; ++i)
    for (long j = 0; j < J; ++j) Wt[static_cast<size_t>(i) * J + j] = s.W[static_cast<size_t>(j) * J + i];
  // W'W is accumulated row by row of W, and zero weights are skipped, which saves a whole inner
  // loop for each pair of units that are not neighbours.
  for (long i = 0; i < J; ++i)
    for (long k = 0; k < J; ++k) {
      double w = s.W[static_cast<size_t>(k) * J + i];
      if (w == 0.0) continue;
      for (long j = 0; j < J; ++j) WtW[static_cast<size_t>(i) * J + j] += w * s.W[static_cast<size_t>(k) * J + j];
    }
  Vec A, Ainv, Sig;
  double lndetA = 0.0, lndetS = 0.0;
  // The first E-step needs a posterior at the starting values, so A, Sigma_u and u-hat are formed
  // before the loop.
  if (!buildA(s, s.rho, A, Ainv, lndetA)) spatfail("Unable to compute M for spatcorr.");
  if (!posterior(s, A, Sig, lndetS)) spatfail("Unable to compute SIGMA for spatcorr.");
  Vec r = residual(d, s.gamma);
  Vec uhat = postmean(s, Sig, r);
  double lambda = -1.0;
  double Lprev = 0.0;
  int firstreps = 0;
  int stop = 0, kbstop = 0;
  // s.maxit is read again on each pass because the limit handling at the end of the body may raise
  // it.
  for (int it = 1; !stop && it <= s.maxit; ++it) {
    veq::installiterbreak();
    // 1. tau.
    if (!(s.tau > 0.0) && it >= 2) {
      if (veq::outfile) {
        std::fprintf(veq::outfile, "Iterations have been terminated prior to convergence because the estimated\ntau is near singular.");
        veq::outnewline(veq::outfile);
      }
      fatalexit(kExitCovComp);
    }
    // 2. Terms of the log-likelihood at the current values.
    r = residual(d, s.gamma);
    Vec e(N);
    double q = 0.0;
    // r'(r - Z u-hat) / sigma2 equals r'V^-1 r with V the marginal covariance of y, so the
    // quadratic form is obtained without building the N x N matrix.
    for (long i = 0; i < N; ++i) {
      e[i] = r[i] - d.z[i] * uhat[d.unit[i]];
      q += r[i] * e[i];
    }
    q /= s.sigma2;
    double nls2 = static_cast<double>(N) * std::log(s.sigma2), jlt = static_cast<double>(J) * std::log(s.tau);
    // 3-4. E-step and the closed-form updates.
    Vec Euu(JJ);
    // E[uu'] is the outer product of the posterior means plus the posterior covariance; leaving
    // out Sig would understate the spread of u and pull tau down.
    for (long i = 0; i < J; ++i)
      for (long j = 0; j < J; ++j) Euu[static_cast<size_t>(i) * J + j] = uhat[i] * uhat[j] + Sig[static_cast<size_t>(i) * J + j];
    // Expected residual sum of squares: the squares at u-hat plus tr(Z Sigma_u Z'), which is sum
    // Sig_jj zz_j. The divisor is N, not N - F, as in maximum likelihood: squares of 90 and a
    // trace of 10 over 100 records give 1.0.
    double S = 0.0;
    for (long i = 0; i < N; ++i) S += e[i] * e[i];
    for (long j = 0; j < J; ++j) S += Sig[static_cast<size_t>(j) * J + j] * d.zz[j];
    double s2new = S / static_cast<double>(N);
    // Ordinary least squares of y - Z u-hat on X. gnew and s2new both rest on the u-hat from
    // before this iteration's updates, so they are held back until step 8.
    Vec Xtyz(F, 0.0), gnew(F, 0.0);
    for (long i = 0; i < N; ++i) {
      double yz = d.y[i] - d.z[i] * uhat[d.unit[i]];
      for (int a = 0; a < F; ++a) Xtyz[a] += d.X[static_cast<size_t>(i) * F + a] * yz;
    }
    for (int a = 0; a < F; ++a)
      for (int b = 0; b < F; ++b) gnew[a] += XtXinv[static_cast<size_t>(a) * F + b] * Xtyz[b];
    // E[(Wu)'(Wu)] does not involve tau or rho, so it stays valid through all repetitions below.
    double EWW = dotall(WtW, Euu);
    // 5-8, repeated with the same E[u u'] while STOPVAL asks for more than 1e-10.
    for (int rep = 0;; ++rep) {
      // The values before the step serve as the base for the step halving and as the reference for
      // the repetition test.
      double tau0 = s.tau, rho0 = s.rho;
      // 5. Score and information of (tau, rho); v = A u.
      Vec AtA(JJ, 0.0);
      for (long i = 0; i < J; ++i)
        for (long k = 0; k < J; ++k) {
          double a = A[static_cast<size_t>(k) * J + i];
          if (a == 0.0) continue;
          for (long j = 0; j < J; ++j) AtA[static_cast<size_t>(i) * J + j] += a * A[static_cast<size_t>(k) * J + j];
        }
      double Evv = dotall(AtA, Euu);
      // E[(W u)'v] = tr(W'A E[uu']) with W'A = W' - rho W'W.
      double EWv = 0.0;
      // Writing W'A as W' - rho W'W reuses the two matrices formed before the loop and saves a J x
      // J product.
      for (size_t k = 0; k < JJ; ++k) EWv += (Wt[k] - s.rho * WtW[k]) * Euu[k];
      // B = A^-1 W; tr B and tr B B.
      Vec B(JJ, 0.0);
      for (long i = 0; i < J; ++i)
        for (long k = 0; k < J; ++k) {
          double a = Ainv[static_cast<size_t>(i) * J + k];
          if (a == 0.0) continue;
          for (long j = 0; j < J; ++j) B[static_cast<size_t>(i) * J + j] += a * s.W[static_cast<size_t>(k) * J + j];
        }
      double trB = 0.0, trBB = 0.0;
      // tr B is minus the derivative of ln det A with respect to rho, and tr BB is minus its
      // second derivative; they enter the score and the information of rho.
      for (long i = 0; i < J; ++i) {
        trB += B[static_cast<size_t>(i) * J + i];
        for (long j = 0; j < J; ++j) trBB += B[static_cast<size_t>(i) * J + j] * B[static_cast<size_t>(j) * J + i];
      }
      double t = s.tau, dJ = static_cast<double>(J);
      // Derivatives of -J/2 ln tau - E[v'v] / (2 tau) + ln det A with respect to tau and rho. For
      // J = 10, tau = 2 and E[v'v] = 20 the tau score is 0.5 (20/4 - 10/2) = 0, the point where
      // tau = E[v'v] / J.
      double score[2] = {0.5 * (Evv / (t * t) - dJ / t), EWv / t - trB};
      // These are minus the second derivatives, not their expectations, so away from the maximum
      // the matrix need not be positive definite; hence the damping. In the example above the tau
      // element is 20/8 - 10/8 = 1.25.
      double info[4] = {Evv / (t * t * t) - dJ / (2.0 * t * t), EWv / (t * t), EWv / (t * t), EWW / t + trBB};
      // 6. Damped Newton step.
      double inv[4];
      dampedinverse(s, info, console, lambda, inv);
      double dtau = inv[0] * score[0] + inv[1] * score[1];
      double drho = inv[2] * score[0] + inv[3] * score[1];
      // 7. Step halving into tau > 0 and rho in [low, high].
      bool ok = false;
      // Only the component that breaks its bound is halved; the other keeps its full step. From
      // tau = 1 with a step of -3 the tries are -2, -0.5 and 0.25, so the third is accepted. At
      // most seven tries are made, and tau and rho are stored together or not at all.
      for (int h = 0; h < 7 && !ok; ++h) {
        double nt = tau0 + dtau, nr = rho0 + drho;
        bool tauok = nt > 0.0, rhook = inrange(s, nr);
        if (tauok && rhook) {
          s.tau = nt;
          s.rho = nr;
          ok = true;
        } else {
          if (!tauok) dtau /= 2.0;
          if (!rhook) drho /= 2.0;
        }
      }
      // The fit ends here rather than going on with the old values.
      if (!ok) {
        if (veq::outfile) {
          veq::outnewline(veq::outfile);
          std::fprintf(veq::outfile, "Unable to produce acceptable estimate for Tau or Rho.");
          veq::outnewline(veq::outfile);
        }
        veq::listedexit("Unable to produce acceptable estimate for Tau or Rho.");
      }
      // 8. The closed-form updates and the new A.
      if (s.fixsigma2 == 0.0) s.sigma2 = s2new;
      s.gamma = gnew;
      // A, its inverse and ln det A must follow the new rho at once: the next repetition and the
      // posterior in step 10 both read them.
      if (!buildA(s, s.rho, A, Ainv, lndetA)) spatfail("Unable to compute M for spatcorr.");
      // 9. Repetitions (first iteration, or every iteration when the first repeated more than once).
      if (s.stopval >= 1.0e-10) break;
      // firstreps counts the repeats asked for in iteration 1. If the second pass already settles,
      // it is 1 and later iterations make a single pass; if a third pass was needed, it is at
      // least 2 and every later iteration repeats as well.
      if (it > 1 && firstreps <= 1) break;
      double change = std::fabs(s.tau - tau0) + std::fabs(s.rho - rho0);
      // The test is relative to the size of tau and rho, close to the limit of double precision;
      // 100 passes is the cap when rounding keeps it from being met.
      if (change <= 1.0e-12 * (std::fabs(s.tau) + std::fabs(s.rho))) break;
      if (rep + 1 >= 100) {
        if (console) std::printf("\nRepetitions of the (tau, rho) step stopped after 100.\n");
        break;
      }
      if (console) std::printf(".");
      if (it == 1) firstreps = rep + 1;
    }
    // 10. Posterior of u at the new values.
    if (!posterior(s, A, Sig, lndetS)) spatfail("Unable to compute SIGMA for spatcorr.");
    // Sigma_u must be renewed before u-hat, which is a product with it, and the residual must
    // already use the new gamma.
    r = residual(d, s.gamma);
    uhat = postmean(s, Sig, r);
    // 11. Log-likelihood.
    double L = -0.5 * (jlt + nls2 - 2.0 * lndetA - lndetS + q) - s.c0;
    // 12. Convergence.
    if (it >= 2) {
      // The change is a percentage of the previous value: from -1000 to -999.9 it is 0.01. Because
      // of the floor, a stopval below 1e-10 cannot be met here, and the run goes on to the
      // iteration limit or a keyboard stop. Iteration 1 has no earlier value to compare with.
      double p = 100.0 * std::fabs(L - Lprev) / std::fabs(Lprev);
      if (p < 1.0e-10) p = 1.0e-10;
      // At the last permitted iteration stop stays 0 even if the change is small enough, so the
      // limit handling below still applies.
      if (p <= s.stopval && it != s.maxit) stop = 1;
    }
    Lprev = L;
    s.loglik = L;
    s.iterations = it;
    // 13. Keyboard.
    veq::checkinterrupt();
    if (veq::stopasked) {
      // The answer to the prompt is read from a change in the program-wide kbstop. The local
      // variable of the same name hides it, hence the veq:: qualifier.
      int before = veq::kbstop;
      veq::askstopiter();
      if (veq::kbstop != before) {
        stop = 1;
        kbstop = 1;
      }
    }
    // 14. Iteration limit.
    if (!stop && !kbstop && it == s.maxit && s.limitpolicy != 0) {
      // Policy 0 lets the loop end, 1 goes on and 2 asks the user. Going on means raising s.maxit,
      // which the loop condition sees; a limit already at 10000 or above is not raised.
      int policy = s.limitpolicy;
      if (policy == 2)
        policy = veq::askyesnoeof(
                     "\nThe maximum number of iterations has been reached, but the analysis has\nnot converged. Do you "
                     "want to continue until convergence?") == 1
                     ? 1
                     : 0;
      if (policy == 1 && s.maxit < 10000) {
        std::printf("Setting number of iterations to 10000.\n\n");
        s.maxit = 10000;
      }
    }
    // The posterior is copied into the fit before the report, so that an observer reading the fit
    // gets this iteration's values.
    s.uhat = uhat;
    s.Sigmau = Sig;
    s.Ainv = Ainv;
    // 15-16. Console line and report.
    s.kbstopped = kbstop;
    if (console && !veq::listingisconsole()) {
      if (s.macro > 0) std::printf("For macro %d/micro iteration %d, the log-likelihood is = %lE\n", s.macro, it, L);
      else std::printf("The value of the log-likelihood function at iteration %d = %lE\n", it, L);
    }
    if (report && (*report)) {
      // This is worked out after the limit handling: if maxit was just raised, the iteration is no
      // longer the last one.
      bool last = stop || it == s.maxit;
      (*report)(it, last);
    }
  }
}

namespace {

// m (J x J) times v.
Vec mulv(const Vec& m, const Vec& v, long J) {
  // Plain row-by-row product; the matrices here are J x J and row-major.
  Vec o(J, 0.0);
  for (long i = 0; i < J; ++i) {
    double t = 0.0;
    for (long k = 0; k < J; ++k) t += m[static_cast<size_t>(i) * J + k] * v[k];
    o[i] = t;
  }
  return o;
}
// m' v.
Vec tmulv(const Vec& m, const Vec& v, long J) {
  Vec o(J, 0.0);
  // Walking along the rows of m and adding multiples of them gives m'v without a transposed copy.
  for (long k = 0; k < J; ++k)
    if (v[k] != 0.0)
      for (long i = 0; i < J; ++i) o[i] += m[static_cast<size_t>(k) * J + i] * v[k];
  return o;
}
// a b (J x J).
Vec mulm(const Vec& a, const Vec& b, long J) {
  Vec o(static_cast<size_t>(J) * J, 0.0);
  // The i, k, j loop order runs along rows of both b and the result, and lets a zero in a skip a
  // whole row.
  for (long i = 0; i < J; ++i)
    for (long k = 0; k < J; ++k) {
      double x = a[static_cast<size_t>(i) * J + k];
      if (x == 0.0) continue;
      for (long j = 0; j < J; ++j) o[static_cast<size_t>(i) * J + j] += x * b[static_cast<size_t>(k) * J + j];
    }
  return o;
}
// a' b (J x J).
Vec tmulm(const Vec& a, const Vec& b, long J) {
  Vec o(static_cast<size_t>(J) * J, 0.0);
  // With k outermost, row k of a supplies the multipliers for row k of b, so a' is never formed.
  for (long k = 0; k < J; ++k)
    for (long i = 0; i < J; ++i) {
      double x = a[static_cast<size_t>(k) * J + i];
      if (x == 0.0) continue;
      for (long j = 0; j < J; ++j) o[static_cast<size_t>(i) * J + j] += x * b[static_cast<size_t>(k) * J + j];
    }
  return o;
}

// The type-1 pieces at the current values: K = A^-1, G = Z*'Z* = K' D K, Am = G + sigma2/tau I
// and its inverse, ln det Am. Z* = Z K is never formed: Z is one value per record in its unit's
// column, so every product with Z* goes through J-vectors.
struct Type1 {
  // The contents belong to the rho, sigma2 and tau of the last type1build call; after any of them
  // changes, they must be rebuilt before use. sigma2 times Aminv is the posterior covariance of v.
  Vec A, K, G, Am, Aminv;
  double lndetA = 0.0, lndetAm = 0.0;
};

// With rebuildK false, A and K are kept, which is right only while rho is unchanged; G, Am and its
// inverse are renewed on every call.
void type1build(const SpatFit& s, Type1& t, bool rebuildK) {
  long J = s.d.J;
  if (rebuildK && !buildA(s, s.rho, t.A, t.K, t.lndetA)) spatfail("Unable to compute M for spatcorr!");
  Vec DK = t.K;
  // Scaling row i of K by zz[i] gives D K, so that G = K'(D K) takes a single matrix product.
  for (long i = 0; i < J; ++i)
    for (long j = 0; j < J; ++j) DK[static_cast<size_t>(i) * J + j] *= s.d.zz[i];
  t.G = tmulm(t.K, DK, J);
  t.Am = t.G;
  // The ridge sigma2/tau is the prior precision of the independent innovations, multiplied through
  // by sigma2.
  for (long i = 0; i < J; ++i) t.Am[static_cast<size_t>(i) * J + i] += s.sigma2 / s.tau;
  if (!syminv(static_cast<int>(J), t.Am, t.Aminv, &t.lndetAm)) spatfail("Unable to compute SIGMA for spatcorr!");
}

// Z' r (J).
Vec ztr(const SpatData& d, const Vec& r) {
  Vec c(d.J, 0.0);
  for (long i = 0; i < d.N; ++i) c[d.unit[i]] += d.z[i] * r[i];
  return c;
}

}  // namespace

// One iteration takes the scoring step for gamma, rho and sigma2 and the EM step for tau from the
// same v-hat and Cv, rebuilds the Type1 matrices, then renews v-hat and Cv at the new values.
// u-hat and Sigma_u are derived from them at the end of the iteration, so the two fitting routines
// leave comparable results.
void spattype1(SpatFit& s, bool console, const std::function<void(int, bool)>* report) {
  SpatData& d = s.d;
  long J = d.J, N = d.N;
  int F = d.F;
  size_t JJ = static_cast<size_t>(J) * J;
  bool s2fixed = s.fixsigma2 != 0.0;
  Vec XtX(static_cast<size_t>(F) * F, 0.0), XtXinv;
  for (long i = 0; i < N; ++i) {
    const double* x = d.X.data() + static_cast<size_t>(i) * F;
    for (int a = 0; a < F; ++a)
      for (int b = 0; b < F; ++b) XtX[static_cast<size_t>(a) * F + b] += x[a] * x[b];
  }
  if (!syminv(F, XtX, XtXinv, nullptr)) fatalexit(kExitFixedSingular);
  Type1 t;
  type1build(s, t, true);
  Vec r = residual(d, s.gamma);
  // v-hat = Am^-1 K'Z'r, evaluated from the right so that it costs only matrix-vector products.
  Vec vhat = mulv(t.Aminv, tmulv(t.K, ztr(d, r), J), J);
  Vec Cv = t.Aminv;
  for (double& c : Cv) c *= s.sigma2;
  double Lprev = 0.0;
  int stop = 0;
  for (int it = 1; !stop && it <= s.maxit; ++it) {
    veq::installiterbreak();
    if (!(s.tau > 0.0) && it >= 2) {
      if (veq::outfile)
        std::fprintf(veq::outfile, "\nIterations have been terminated prior to convergence because the estimated\ntau is near singular.\n");
      fatalexit(kExitCovComp);
    }
    double nls2 = static_cast<double>(N) * std::log(s.sigma2), jlt = static_cast<double>(J) * std::log(s.tau);
    double Qv = 0.0, Svv = 0.0, Sc = 0.0;
    for (long j = 0; j < J; ++j) {
      Qv += vhat[j] * vhat[j];
      Sc += Cv[static_cast<size_t>(j) * J + j];
    }
    // Svv keeps the undivided v'v for the tau update, so it has to be copied before Qv is divided
    // by tau.
    Svv = Qv;
    Qv /= s.tau;
    // The parameters and v-hat are overwritten below, and the quadratic terms of the
    // log-likelihood still need these earlier values.
    Vec gold = s.gamma, vold = vhat;
    double s2old = s.sigma2;
    // r1 = y - X gamma - Z* v-hat; Z* B v-hat = Z K W K v-hat.
    r = residual(d, s.gamma);
    // kv is u-hat = K v-hat. Since the derivative of K with respect to rho is K W K, bv is the
    // derivative of u-hat for fixed v, and zbv its contribution to the fitted values.
    Vec kv = mulv(t.K, vhat, J);
    Vec bv = mulv(t.K, mulv(s.W, kv, J), J);
    Vec r1(N), zbv(N);
    for (long i = 0; i < N; ++i) {
      r1[i] = r[i] - d.z[i] * kv[d.unit[i]];
      zbv[i] = d.z[i] * bv[d.unit[i]];
    }
    // B = W K; traces with G = Z*'Z*.
    Vec B = mulm(s.W, t.K, J);
    Vec GB = mulm(t.G, B, J);
    Vec BtGB = tmulm(B, GB, J);
    double trBGC = 0.0, trGC = 0.0, trEBGB = 0.0;
    for (long i = 0; i < J; ++i)
      for (long j = 0; j < J; ++j) {
        size_t ij = static_cast<size_t>(i) * J + j;
        // tr(B' G Cv) = sum_ij (G B)_ij Cv_ij (Cv symmetric).
        trBGC += GB[ij] * Cv[ij];
        trGC += t.G[ij] * Cv[ij];
        trEBGB += BtGB[ij] * (Cv[ij] + vhat[i] * vhat[j]);
      }
    double r1r1 = 0.0, zr1 = 0.0;
    for (long i = 0; i < N; ++i) {
      r1r1 += r1[i] * r1[i];
      zr1 += zbv[i] * r1[i];
    }
    double s2 = s.sigma2, s4 = s2 * s2;
    // The parameters are ordered gamma, rho, sigma2, so a fixed sigma2 is dropped by cutting off
    // the last row and column. With F = 3, rho is at index 3 and sigma2 at 4, and nq falls from 5
    // to 4.
    int np = F + 2, nq = s2fixed ? F + 1 : F + 2;
    Vec score(np, 0.0), info(static_cast<size_t>(np) * np, 0.0);
    for (long i = 0; i < N; ++i) {
      const double* x = d.X.data() + static_cast<size_t>(i) * F;
      for (int a = 0; a < F; ++a) {
        score[a] += x[a] * r1[i] / s2;
        info[static_cast<size_t>(a) * np + F] += x[a] * zbv[i] / s2;
      }
    }
    for (int a = 0; a < F; ++a) {
      info[static_cast<size_t>(F) * np + a] = info[static_cast<size_t>(a) * np + F];
      for (int b = 0; b < F; ++b) info[static_cast<size_t>(a) * np + b] = XtX[static_cast<size_t>(a) * F + b] / s2;
    }
    // zr1 is the product at v-hat; subtracting tr(B'G Cv) turns it into the posterior expectation,
    // because v also varies inside the residual.
    score[F] = (zr1 - trBGC) / s2;
    info[static_cast<size_t>(F) * np + F] = trEBGB / s2;
    // The sigma2 row has no cross terms, so its step lands on the expected squares over N. With N
    // = 100, sigma2 = 2 and squares of 220 the score is 27.5 - 25 = 2.5, the information 12.5 and
    // the step 0.2, giving 2.2 = 220/100.
    score[F + 1] = (r1r1 + trGC) / (2.0 * s4) - static_cast<double>(N) / (2.0 * s2);
    info[static_cast<size_t>(F + 1) * np + F + 1] = static_cast<double>(N) / (2.0 * s4);
    // The leading nq rows and columns.
    Vec Iq(static_cast<size_t>(nq) * nq), Iqinv;
    for (int a = 0; a < nq; ++a)
      for (int b = 0; b < nq; ++b) Iq[static_cast<size_t>(a) * nq + b] = info[static_cast<size_t>(a) * np + b];
    bool ok = syminv(nq, Iq, Iqinv, nullptr);
    if (ok) {
      // A matrix may invert and still be no covariance matrix, so negative variances, bad
      // correlations and a failed definiteness check are refused as well.
      for (int a = 0; a < nq; ++a)
        if (Iqinv[static_cast<size_t>(a) * nq + a] < 0.0) ok = false;
      if (ok && (veq::badcorr(nq, Iqinv.data(), nq) || !veq::posdefcheck(nq, Iqinv.data(), nullptr, nq))) ok = false;
    }
    if (!ok) {
      std::printf("Unable to compute Hessian for spatcorr!\n");
      if (veq::outfile) std::fprintf(veq::outfile, "Unable to compute Hessian for spatcorr!\n");
      fatalexit(veq::kExitMessage);
    }
    Vec delta(nq, 0.0);
    for (int a = 0; a < nq; ++a)
      for (int b = 0; b < nq; ++b) delta[a] += Iqinv[static_cast<size_t>(a) * nq + b] * score[b];
    if (!s2fixed) s.sigma2 += delta[F + 1];
    for (int a = 0; a < F; ++a) s.gamma[a] += delta[a];
    s.rho += delta[F];
    // vhat and Cv are still those from before the scoring step, so the new tau is the mean of
    // E[v_j^2] over the J units under the old parameters.
    s.tau = (Svv + Sc) / static_cast<double>(J);
    // Written as a negated comparison, the test also catches a NaN, which tau <= 0 would let
    // through.
    if (!(s.tau > 0.0)) {
      const char* m = s.sigma2 <= 0.0 ? "Unable to compute new sigma^2!\n" : "Unable to compute new tau!\n";
      std::printf("%s", m);
      if (veq::outfile) std::fprintf(veq::outfile, "%s", m);
      fatalexit(veq::kExitMessage);
    }
    if (s.sigma2 <= 0.0) {
      std::printf("Unable to compute new sigma^2!\n");
      if (veq::outfile) std::fprintf(veq::outfile, "Unable to compute new sigma^2!\n");
      fatalexit(veq::kExitMessage);
    }
    // This has to come after all the updates: rho changes K, and sigma2/tau changes the ridge in
    // Am.
    type1build(s, t, true);
    // q1 with the old gamma, v-hat and sigma2 and the new Z*.
    Vec rold = residual(d, gold);
    Vec kvold = mulv(t.K, vold, J);
    double q1 = 0.0;
    for (long i = 0; i < N; ++i) {
      double e = rold[i] - d.z[i] * kvold[d.unit[i]];
      q1 += e * e;
    }
    q1 /= s2old;
    r = residual(d, s.gamma);
    vhat = mulv(t.Aminv, tmulv(t.K, ztr(d, r), J), J);
    Cv = t.Aminv;
    for (double& c : Cv) c *= s.sigma2;
    // For given parameters v-hat minimises |r - Z* v|^2 + (sigma2/tau) v'v, whose curvature matrix
    // is Am, so dv'Am dv is the excess of that form at the earlier v-hat over its minimum.
    Vec dv(J);
    for (long j = 0; j < J; ++j) dv[j] = vold[j] - vhat[j];
    Vec Amd = mulv(t.Am, dv, J);
    double q2 = 0.0;
    for (long j = 0; j < J; ++j) q2 += dv[j] * Amd[j];
    q2 /= s.sigma2;
    // Cv is sigma2 Am^-1 and J x J, so its log determinant is J ln sigma2 - ln det Am.
    double lndetCv = static_cast<double>(J) * std::log(s.sigma2) - t.lndetAm;
    double L = -0.5 * (jlt + nls2 - lndetCv + q1 + Qv - q2) - s.c0;
    if (it >= 2) {
      double p = 100.0 * std::fabs(L - Lprev) / std::fabs(Lprev);
      if (p < 1.0e-10) p = 1.0e-10;
      if (p <= s.stopval && it != s.maxit) stop = 1;
    }
    Lprev = L;
    s.loglik = L;
    s.iterations = it;
    veq::checkinterrupt();
    if (veq::stopasked) {
      int before = veq::kbstop;
      veq::askstopiter();
      if (veq::kbstop != before) stop = 1;
    }
    // u = K v, Sigma_u = K Cv K' for the report and the residual files.
    s.uhat = mulv(t.K, vhat, J);
    {
      // Sigma_u has to be stored for u and not for v, because the fixed-effects covariance
      // functions work with Z and not with Z* = Z K.
      Vec KC = mulm(t.K, Cv, J);
      Vec Kt(JJ);
      for (long i = 0; i < J; ++i)
        for (long j = 0; j < J; ++j) Kt[static_cast<size_t>(i) * J + j] = t.K[static_cast<size_t>(j) * J + i];
      s.Sigmau = mulm(KC, Kt, J);
    }
    s.Ainv = t.K;
    if (console && !veq::listingisconsole())
      std::printf("The value of the log-likelihood function at iteration %d = %lE\n", it, L);
    if (report && (*report)) (*report)(it, stop || it == s.maxit);
  }
}

// Uses V^-1 = (I - Z Sigma_u Z' / sigma2) / sigma2, so that just the J x F matrix Z'X and the F x
// F matrix X'X are needed. s.Sigmau must belong to the current tau, rho and sigma2, so a fitting
// routine has to have run first.
std::vector<double> spatvgamma(const SpatFit& s) {
  const SpatData& d = s.d;
  long J = d.J;
  int F = d.F;
  // C = Z'X (J x F).
  Vec C(static_cast<size_t>(J) * F, 0.0), M(static_cast<size_t>(F) * F, 0.0), V;
  for (long i = 0; i < d.N; ++i)
    for (int a = 0; a < F; ++a) C[static_cast<size_t>(d.unit[i]) * F + a] += d.z[i] * d.X[static_cast<size_t>(i) * F + a];
  for (long i = 0; i < d.N; ++i)
    for (int a = 0; a < F; ++a)
      for (int b = 0; b < F; ++b)
        M[static_cast<size_t>(a) * F + b] += d.X[static_cast<size_t>(i) * F + a] * d.X[static_cast<size_t>(i) * F + b];
  Vec SC(static_cast<size_t>(J) * F, 0.0);
  for (long i = 0; i < J; ++i)
    for (long k = 0; k < J; ++k) {
      double sg = s.Sigmau[static_cast<size_t>(i) * J + k];
      for (int a = 0; a < F; ++a) SC[static_cast<size_t>(i) * F + a] += sg * C[static_cast<size_t>(k) * F + a];
    }
  for (int a = 0; a < F; ++a)
    for (int b = 0; b < F; ++b) {
      double t = 0.0;
      for (long j = 0; j < J; ++j) t += C[static_cast<size_t>(j) * F + a] * SC[static_cast<size_t>(j) * F + b];
      // X'V^-1 X = (X'X - C'Sigma_u C / sigma2) / sigma2. Each element depends on its own old
      // value alone, so M can be overwritten in place.
      M[static_cast<size_t>(a) * F + b] = (M[static_cast<size_t>(a) * F + b] - t / s.sigma2) / s.sigma2;
    }
  if (!syminv(F, M, V, nullptr)) spatfail("Unable to make V(theta1).");
  return V;
}

// Reads tau and A^-1 but no data, and takes a triple loop over J. With tau = 2 and R having 1.5 on
// the diagonal and 0.5 off it, tr = 3 and the sum is 4, so var = 2·3/2 = 3 and cov = 2·(4 - 3)/2 =
// 1.
void spataverages(const SpatFit& s, double& var, double& cov) {
  long J = s.d.J;
  double tr = 0.0, sum = 0.0;
  // R = A^-1 A^-T: R_ij = sum_k Ainv_ik Ainv_jk.
  for (long i = 0; i < J; ++i)
    for (long j = 0; j < J; ++j) {
      double t = 0.0;
      for (long k = 0; k < J; ++k) t += s.Ainv[static_cast<size_t>(i) * J + k] * s.Ainv[static_cast<size_t>(j) * J + k];
      sum += t;
      if (i == j) tr += t;
    }
  var = s.tau * tr / static_cast<double>(J);
  // A single unit has no pairs, so the covariance is set to 0 instead of dividing by zero.
  cov = J > 1 ? s.tau * (sum - tr) / (static_cast<double>(J) * static_cast<double>(J - 1)) : 0.0;
}

// A sandwich estimate: H is the model-based covariance and Bm the middle part under the weights.
// When all weights are 1, Bm reduces to the inverse of H, because Sigma_u^-1 = P + D / sigma2, and
// the result is H itself; this is a useful check after any change here.
std::vector<double> spatgls(const SpatFit& s, const std::vector<double>& w1, const std::vector<double>& w2) {
  const SpatData& d = s.d;
  long J = d.J;
  int F = d.F;
  size_t JF = static_cast<size_t>(J) * F, FF = static_cast<size_t>(F) * F;
  Vec H = spatvgamma(s);
  // The stacked rows carry sqrt(w1) and the random design also 1/sqrt(w2): S1 = sum w1 x x',
  // K1 = sum w1 z x' (the weighted Z'X relative to sqrt(w2)), D = sum w1 z^2 (relative to w2).
  Vec S1(FF, 0.0), K1(JF, 0.0), C(JF, 0.0), D(J, 0.0);
  for (long i = 0; i < d.N; ++i) {
    long j = d.unit[i];
    const double* x = d.X.data() + static_cast<size_t>(i) * F;
    // C takes the stacked rows as they are, while K1, S1 and D carry a further factor w1. The two
    // versions of Z'X must not be interchanged, as the cross term t2 needs one of each.
    for (int a = 0; a < F; ++a) {
      C[static_cast<size_t>(j) * F + a] += d.z[i] * x[a];
      K1[static_cast<size_t>(j) * F + a] += w1[i] * d.z[i] * x[a];
      for (int b = 0; b < F; ++b) S1[static_cast<size_t>(a) * F + b] += w1[i] * x[a] * x[b];
    }
    D[j] += w1[i] * d.z[i] * d.z[i];
  }
  // P = A'A / tau from A^-1.
  Vec A, Ainv, P(static_cast<size_t>(J) * J, 0.0), Sp;
  double ld = 0.0;
  // The fit stores A^-1 but not A, so A is rebuilt from s.rho.
  if (!buildA(s, s.rho, A, Ainv, ld)) spatfail("Unable to compute M for spatcorr.");
  for (long i = 0; i < J; ++i)
    for (long j = 0; j < J; ++j) {
      double t = 0.0;
      for (long k = 0; k < J; ++k) t += A[static_cast<size_t>(k) * J + i] * A[static_cast<size_t>(k) * J + j];
      P[static_cast<size_t>(i) * J + j] = t / s.tau;
    }
  if (!syminv(static_cast<int>(J), P, Sp, nullptr)) spatfail("Unable to compute SIGMA for spatcorr.");
  auto mul = [&](const Vec& M, const Vec& Nm, int cols) {  // (J x J) (J x cols)
    Vec out(static_cast<size_t>(J) * cols, 0.0);
    for (long i = 0; i < J; ++i)
      for (long k = 0; k < J; ++k) {
        double m = M[static_cast<size_t>(i) * J + k];
        if (m == 0.0) continue;
        for (int c = 0; c < cols; ++c) out[static_cast<size_t>(i) * cols + c] += m * Nm[static_cast<size_t>(k) * cols + c];
      }
    return out;
  };
  auto tmul = [&](const Vec& L, const Vec& R) {  // L' R, both J x F
    Vec out(FF, 0.0);
    for (long j = 0; j < J; ++j)
      for (int a = 0; a < F; ++a)
        for (int b = 0; b < F; ++b) out[static_cast<size_t>(a) * F + b] += L[static_cast<size_t>(j) * F + a] * R[static_cast<size_t>(j) * F + b];
    return out;
  };
  Vec SC = mul(s.Sigmau, C, F);
  Vec E = mul(P, SC, F);
  // Each unit's row of P Sigma_u C is scaled by sqrt(w2), so w2 enters the product t1 once from
  // each side.
  for (long j = 0; j < J; ++j)
    for (int a = 0; a < F; ++a) E[static_cast<size_t>(j) * F + a] *= std::sqrt(w2[j]);
  Vec SpE = mul(Sp, E, F), SK = mul(s.Sigmau, K1, F);
  Vec DSK = SK;
  // D is diagonal, so multiplying by it is a scaling of the rows of SK.
  for (long j = 0; j < J; ++j)
    for (int a = 0; a < F; ++a) DSK[static_cast<size_t>(j) * F + a] *= D[j];
  Vec SDSK = mul(s.Sigmau, DSK, F);
  Vec t1 = tmul(E, SpE), t2 = tmul(C, SK), t3 = tmul(K1, SDSK);
  double s2 = s.sigma2, s4 = s2 * s2, s6 = s4 * s2;
  Vec Bm(FF);
  for (int a = 0; a < F; ++a)
    for (int b = 0; b < F; ++b) {
      size_t ab = static_cast<size_t>(a) * F + b, ba = static_cast<size_t>(b) * F + a;
      // t2 = C'Sigma_u K1 is not symmetric when the weights differ, so it is added together with
      // its transpose; this keeps Bm symmetric.
      Bm[ab] = S1[ab] / s2 + t1[ab] / s4 - (t2[ab] + t2[ba]) / s4 + t3[ab] / s6;
    }
  Vec HB(FF, 0.0), out(FF, 0.0);
  for (int a = 0; a < F; ++a)
    for (int c = 0; c < F; ++c)
      for (int b = 0; b < F; ++b) HB[static_cast<size_t>(a) * F + b] += H[static_cast<size_t>(a) * F + c] * Bm[static_cast<size_t>(c) * F + b];
  for (int a = 0; a < F; ++a)
    for (int c = 0; c < F; ++c)
      for (int b = 0; b < F; ++b) out[static_cast<size_t>(a) * F + b] += HB[static_cast<size_t>(a) * F + c] * H[static_cast<size_t>(c) * F + b];
  return out;
}

}  // namespace veq2
