// EM-Laplace iterations: the first-order E-step, the second-order corrections, the closed-form
// terms of a single random intercept, the T and gamma steps, the report and the driver's stage.
#include "veq2/nonlinear/emlaplace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/cmdfile/cmdkeys.h"
#include "common/stats/distrib.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "common/report/strfmt.h"
#include "veq2/model/modelspec.h"
#include "veq2/estimation/emiter.h"
#include "veq2/model/estimstate.h"
#include "veq2/nonlinear/laplace.h"
#include "veq2/nonlinear/workdata.h"
#include "veq2/model/family.h"
#include "veq2/estimation/fitobserver.h"

namespace veq2 {

// Third and fourth cumulants of a record's outcome, the derivatives used by the corrections above
// first order. With bern they come from mu alone: mu = 0.2 gives kappa3 = 0.2 * 0.8 * 0.6 = 0.096,
// and mu = 0.5 gives kappa3 = 0 and kappa4 = -0.125. Otherwise both equal the mean m, as for a
// Poisson count, and mu is not read.
double kappa3(bool bern, double mu, double m) { return bern ? mu * (1.0 - mu) * (1.0 - 2.0 * mu) : m; }
double kappa4(bool bern, double mu, double m) { return bern ? mu * (1.0 - mu) * (1.0 - 6.0 * mu * (1.0 - mu)) : m; }

// Iteration numbers shown in the reports, one for the matrix path and one for the closed-form
// path. Each advances after an iteration has been reported, so a failed one uses up no number;
// resetemlaplace() leaves both as they are.
int emlapiter = 1;
int emlapuviter = 1;
EmLapResults emlapres;

void resetemlaplace() { emlapres = EmLapResults{}; }

namespace {

// ln(1 - p) = -ln(1 + e^eta), without overflow for large eta.
double log1mp(double eta) { return -(std::max(eta, 0.0) + std::log1p(std::exp(-std::fabs(eta)))); }


using veq::invsym;

// An acceptable dispersion matrix: invertible, no negative variance, no impossible correlation,
// positive definite.
bool usable(int n, const std::vector<double>& M, std::vector<double>& inv) {
  // The inverse is left in inv for the caller, who must not use it when the result is false. The
  // sign, correlation and definiteness checks below are made on this inverse, not on M, because
  // the inverse is what serves as the dispersion matrix.
  inv.assign(static_cast<size_t>(n) * n, 0.0);
  if (!invsym(n, M.data(), inv.data(), nullptr)) return false;
  for (int a = 0; a < n; ++a)
    if (inv[a + static_cast<size_t>(a) * n] < 0.0) return false;
  if (veq::badcorr(n, inv.data(), n)) return false;
  return veq::posdefcheck(n, inv.data(), nullptr, n) != 0;
}

void listtext(const char* s) {
  if (veq::outfile) std::fputs(s, veq::outfile);
}

// Per record of unit j: eta = a'gamma + z'u_j.
double recordeta(const AgqData& d, size_t rec, const double* u) {
  // Design rows are stored record by record: F fixed-effect values in a and r random-effect values
  // in z, so record 2 with F = 3 starts at a[6].
  const double* a = d.a.data() + rec * d.F;
  const double* z = d.z.data() + rec * d.r;
  double e = 0.0;
  for (int c = 0; c < d.F; ++c) e += a[c] * est.gamma[c];
  for (int k = 0; k < d.r; ++k) e += z[k] * u[k];
  return e;
}


// An iteration whose log-likelihood, T or gamma is not a finite number has no results to report.
bool finitestate(double l) {
  // Reads T and gamma from est, so it has to follow the step that stores them. The callers test it
  // before they hand the likelihood to the driver or print a report.
  bool ok = std::isfinite(l);
  for (double x : est.T) ok = ok && std::isfinite(x);
  for (double x : est.gamma) ok = ok && std::isfinite(x);
  if (!ok) listtext("The EM Laplace log-likelihood or estimates are not finite numbers.\n");
  return ok;
}

// Per random effect the mean square of its design values over all records.
std::vector<double> zmeansquares(const AgqData& d) {
  std::vector<double> zsq(static_cast<size_t>(d.r), 0.0);
  const size_t N = d.y.size();
  for (size_t k = 0; k < N; ++k)
    for (int a = 0; a < d.r; ++a) zsq[a] += d.z[k * d.r + a] * d.z[k * d.r + a];
  // The divisor 1 for an empty data set keeps the result at 0 instead of 0/0. A random intercept,
  // whose design values are all 1, gives 1; values 1, 2 and 3 give 14/3.
  for (double& v : zsq) v /= N > 0 ? static_cast<double>(N) : 1.0;
  return zsq;
}

// The report of an iteration, from resultspos; at convergence with the Laplace-6 standard errors,
// unless T has reached the boundary of its parameter space (zsq: the mean squares of the random
// effects' design values), where they do not hold: the report keeps the dispersion of gamma of the
// fixed-effect step, the one of the stage's variance-covariance file, and says why tau has no
// standard errors.
void emreport(int order, int counter, bool converged, double l, const std::vector<double>& Vg, const int* df,
              const std::vector<double>& zsq) {
  const int f = est.f, F = est.F;
  // The default variances are the diagonal of Vg from the gamma step; they are replaced below only
  // when the Laplace-6 standard errors are obtained.
  std::vector<double> var(F);
  for (int i = 0; i < F; ++i) var[i] = Vg[i + static_cast<size_t>(i) * F];
  // Cleared on each report, so that standard errors from an earlier one cannot be printed beside
  // new estimates.
  emlapres.haveses = 0;
  emlapres.tause.clear();
  const bool boundary = converged && veq::tauonboundary(f, est.T.data(), zsq.empty() ? nullptr : zsq.data());
  if (converged && !boundary) {
    std::vector<double> vg, se;
    // A result of 0 means success. On failure the report goes on with the variances of the gamma
    // step and prints no standard errors for tau.
    if (laplace6se(vg, se) == 0) {
      emlapres.haveses = 1;
      emlapres.tause = se;
      for (int i = 0; i < F; ++i) var[i] = vg[i];
    }
  }
  emlapres.vgam = var;
  FILE* o = veq::outfile;
  if (o) {
    // Each report starts at resultspos and so overwrites the one of the iteration before; -999
    // means that no position has been set, and the text goes wherever the file stands.
    if (resultspos != -999) std::fseek(o, resultspos, SEEK_SET);
    if (veq::htmlmode)
      std::fprintf(o, "<h2>Results for Unit-Specific Model, EM Laplace-%d Estimation<br><small>Iteration %d</small></h2>",
                   order, counter);
    else
      std::fprintf(o, "\fRESULTS FOR EM LAPLACE-%d ITERATION %d\n\n", order, counter);
    fitobserver().printnewtau(f, 0, 0, 1, 0, est.T.data());
    if (emlapres.haveses) fitobserver().printnewtau(f, 0, 0, 1, 1, emlapres.tause.data());
    if (boundary)
      laptext("\nThe standard errors of tau are not computed: tau lies on the boundary of its parameter\n"
              "space (a random effect with a variance of 0). The standard errors of the fixed effects\n"
              "below are those of the fixed-effect step, with tau held at its estimate.\n",
              false);
    fitobserver().printtaucorr(f, est.T.data());
    long n = 0;
    std::vector<double> rel = unitreliabilities(est.T, n);
    if (f > 0) {
      fitobserver().printreliab(f, rel.data());
      // The call sets n to a number of units; when it is less than J the listing says how many the
      // reliabilities rest on.
      if (n < est.J) veq::sufficientnote("reliability estimates", n);
    }
  }
  std::printf("The log-likelihood at EM Laplace-%d iteration %d is %lE\n", order, counter, l);
  if (o) {
    std::fprintf(o, "\nThe log-likelihood at EM Laplace-%d iteration %d is %lE\n\n", order, counter, l);
    fitobserver().printoutcome(var.data(), est.gamma.data(), F, df, 10, veq::leftnamestr(mia.outcomename), F);
    fitobserver().printfixedeffects(var.data(), est.gamma.data(), F, df, 10);
  }
}

// The work of one iteration sized for the data.
}  // namespace

// Starting values that mean no correction: c = 1 (its logarithm is 0) and d = 0. L1, mu and mexp
// are filled by emlaplacev0; Emu is filled there for order 1, and by emlaplacetheta2 or
// laplaceterms for the higher orders.
EmWork newwork(const AgqData& d) {
  EmWork w;
  w.r = d.r;
  const size_t J = static_cast<size_t>(d.J), r = static_cast<size_t>(d.r), N = d.y.size();
  w.L1.assign(J, 0.0);
  w.c.assign(J, 1.0);
  w.d.assign(J * r, 0.0);
  w.m.assign(J * r, 0.0);
  w.w.assign(J, 0.0);
  w.S2.assign(J, 0.0);
  w.mu.assign(N, 0.0);
  w.mexp.assign(N, 0.0);
  w.Emu.assign(N, 0.0);
  return w;
}

// Finds each unit's posterior mode by Newton steps from the modes already in est.u, with T and
// gamma held fixed. A pass takes one step in every unit, and passes repeat until no element moves
// by more than the relative limit. The result is 1 with est.u, est.D and the work arrays filled,
// or 0 if T or a unit's H cannot be inverted or the passes run out.
int emlaplacev0(const AgqData& d, int order, EmWork& w) {
  const int r = d.r;
  const bool bern = d.kind == 1;
  std::vector<double> Tinv(static_cast<size_t>(r) * r);
  double lT = 0.0;
  if (!invsym(r, est.T.data(), Tinv.data(), &lT)) {
    listtext("Unable to compute EM-Laplace V(0)\n");
    return 0;
  }
  std::vector<double> g(r), H(static_cast<size_t>(r) * r), Hinv(static_cast<size_t>(r) * r), unew(r), Tu(r);
  for (int pass = 1;; ++pass) {
    long moves = 0;
    for (long j = 0; j < d.J; ++j) {
      veq::checkinterrupt();
      double* u = est.u.data() + static_cast<size_t>(j) * r;
      double* D = est.D.data() + static_cast<size_t>(j) * r * r;
      for (int a = 0; a < r; ++a) {
        double s = 0.0;
        for (int b = 0; b < r; ++b) s += Tinv[a + static_cast<size_t>(b) * r] * u[b];
        Tu[a] = s;
        // The gradient starts with the prior's part, -T^-1 u; the records add z (y - m) to it
        // below.
        g[a] = -s;
      }
      // H is the negative second derivative of the unit's log posterior: T^-1 plus the sum of wt z
      // z'. Its inverse is both the Newton step matrix and the approximate posterior dispersion of
      // u.
      H = Tinv;
      double lj = 0.0;
      for (long k = d.first[j]; k < d.first[j + 1]; ++k) {
        const size_t rec = static_cast<size_t>(k);
        const double eta = recordeta(d, rec, u);
        const double y = d.y[rec];
        double mu, m, wt;
        if (bern) {
          mu = 1.0 / (1.0 + std::exp(-eta));
          m = mu;
          wt = m * (1.0 - m);
          // The Bernoulli log-likelihood y ln p + (1 - y) ln(1 - p), rewritten as y eta + ln(1 -
          // p) so that no logarithm of a rounded 0 is taken when eta is large.
          lj += y * eta + log1mp(eta);
        } else {
          mu = std::exp(eta);
          // mu is the rate and ft scales it to the expected count m. Both are kept, since the
          // cumulants and the residuals need m while the expected means are built from mu.
          m = d.ft[rec] * mu;
          wt = m;
          lj += -m + y * eta - veq::logfactorial(y);
        }
        w.mu[rec] = mu;
        w.mexp[rec] = m;
        // At order 1 nothing refines the expected means later, so the gamma step takes the means
        // at the mode.
        if (order == 1) w.Emu[rec] = mu;
        const double* z = d.z.data() + rec * r;
        const double res = y - m;
        for (int a = 0; a < r; ++a) {
          g[a] += res * z[a];
          for (int b = 0; b < r; ++b) H[a + static_cast<size_t>(b) * r] += wt * z[a] * z[b];
        }
      }
      double lndetH = 0.0;
      if (!invsym(r, H.data(), Hinv.data(), &lndetH)) {
        listtext("Unable to compute EM-Laplace V(0)\n");
        return 0;
      }
      std::copy(Hinv.begin(), Hinv.end(), D);
      for (int a = 0; a < r; ++a) {
        double s = 0.0;
        for (int b = 0; b < r; ++b) s += Hinv[a + static_cast<size_t>(b) * r] * g[b];
        // One Newton step. Example with r = 1, T = 1, z = 1, a'gamma = 0, u = 0 and a single
        // Bernoulli record y = 1: mu = 0.5, g = 0.5, H = 1 + 0.25 = 1.25, so D = 0.8 and the new u
        // is 0.4.
        unew[a] = u[a] + s;
        // The change is relative to the old value, hence the guard against dividing by 0; an
        // element that stands at exactly 0 is not counted as moving.
        if (u[a] != 0.0 && std::fabs((unew[a] - u[a]) / u[a]) > settings.stopmacro) ++moves;
      }
      double q = 0.0;
      for (int a = 0; a < r; ++a)
        for (int b = 0; b < r; ++b) q += unew[a] * Tinv[a + static_cast<size_t>(b) * r] * unew[b];
      std::copy(unew.begin(), unew.end(), u);
      // Log of the Laplace approximation to the unit's marginal likelihood. The powers of 2 pi
      // from the normal prior and from the integral over u cancel, so neither appears.
      w.L1[static_cast<size_t>(j)] = lj - 0.5 * q - 0.5 * lndetH - 0.5 * lT;
    }
    // A single moving element in any unit sends all units through another pass.
    if (moves == 0) return 1;
    std::printf(".");
    std::fflush(stdout);
    // Modes that never settle would hold the iteration for ever: it fails as the others do.
    if (pass >= kMaxEmPasses) {
      std::printf("\n");
      if (veq::outfile)
        std::fprintf(veq::outfile, "The EM Laplace modes of the units did not settle within %d passes\n", kMaxEmPasses);
      listtext("Unable to compute EM-Laplace V(0)\n");
      return 0;
    }
  }
}

// Second-order correction for any number of random effects. It needs the modes, D, mu and mexp of
// a finished emlaplacev0, and leaves est.u and est.D alone: emlaplacestep still needs the
// uncorrected values to form the corrected dispersion.
void emlaplacetheta2(const AgqData& d, EmWork& w) {
  const int r = d.r;
  const bool bern = d.kind == 1;
  std::vector<double> v, mk, dv(r);
  for (long j = 0; j < d.J; ++j) {
    const double* V = est.D.data() + static_cast<size_t>(j) * r * r;
    const long k0 = d.first[j];
    const int n = static_cast<int>(d.first[j + 1] - k0);
    // v_k = V z_k and m_k = z_k' V z_k.
    v.assign(static_cast<size_t>(n) * r, 0.0);
    // m_k is the approximate posterior variance of record k's linear predictor, the part of it
    // that comes from u.
    mk.assign(n, 0.0);
    for (int k = 0; k < n; ++k) {
      const double* z = d.z.data() + static_cast<size_t>(k0 + k) * r;
      double* vk = v.data() + static_cast<size_t>(k) * r;
      for (int a = 0; a < r; ++a)
        for (int b = 0; b < r; ++b) vk[a] += V[a + static_cast<size_t>(b) * r] * z[b];
      for (int a = 0; a < r; ++a) mk[k] += z[a] * vk[a];
    }
    double t1 = 0.0, t2 = 0.0;
    std::fill(dv.begin(), dv.end(), 0.0);
    for (int k = 0; k < n; ++k) {
      const size_t rk = static_cast<size_t>(k0 + k);
      const double k3 = kappa3(bern, w.mu[rk], w.mexp[rk]);
      // The kappa4 part of the correction to the likelihood, a single sum over the records.
      t1 -= kappa4(bern, w.mu[rk], w.mexp[rk]) * mk[k] * mk[k];
      // The kappa3 part runs over all pairs of records, so the work grows with the square of the
      // unit's size.
      for (int k2 = 0; k2 < n; ++k2) {
        const size_t rk2 = static_cast<size_t>(k0 + k2);
        const double* z2 = d.z.data() + rk2 * r;
        const double* vk = v.data() + static_cast<size_t>(k) * r;
        double mkk2 = 0.0;
        for (int a = 0; a < r; ++a) mkk2 += z2[a] * vk[a];
        // With one random intercept mk, mk2 and mkk2 all equal v, so the bracket is 15 v^3;
        // divided by 72 this is the 5/24 v^3 factor found in laplaceterms.
        t2 += k3 * kappa3(bern, w.mu[rk2], w.mexp[rk2]) * (6.0 * mkk2 * mkk2 * mkk2 + 9.0 * mk[k] * mk[k2] * mkk2);
      }
      // d_j is the shift of the posterior mean away from the mode that comes from the skewness of
      // the likelihood. It is 0 when all kappa3 are 0, as for Bernoulli records with mu = 0.5.
      for (int a = 0; a < r; ++a) dv[a] -= 0.5 * k3 * mk[k] * v[static_cast<size_t>(k) * r + a];
    }
    const size_t J = static_cast<size_t>(j);
    const double c = 1.0 + t1 / 8.0 + t2 / 72.0;
    // c multiplies the unit's first-order likelihood; the shift and the variance are divided by it
    // because the corrected posterior has to integrate to 1.
    w.c[J] = c;
    const double* u = est.u.data() + J * r;
    for (int a = 0; a < r; ++a) {
      w.d[J * r + a] = dv[a];
      w.m[J * r + a] = u[a] + dv[a] / c;
    }
    // The expected means with the corrected posterior.
    for (int k = 0; k < n; ++k) {
      const size_t rk = static_cast<size_t>(k0 + k);
      const double* z = d.z.data() + rk * r;
      double s = 0.0;
      for (int a = 0; a < r; ++a) s += z[a] * dv[a] / c;
      const double mu = w.mu[rk];
      // Expansion of the mean around the mode: the slope times the shift s, plus half the
      // curvature times the variance mk / c. For the other outcomes slope and curvature are mu
      // itself, which gives the common factor.
      w.Emu[rk] = bern ? mu + mu * (1.0 - mu) * s + 0.5 * kappa3(true, mu, mu) * mk[k] / c
                       : mu * (1.0 + s + 0.5 * mk[k] / c);
    }
  }
}

// One scoring step for gamma, using the expected means in Emu instead of the means at the modes.
// Vg receives the inverse of the summed outer products of the unit scores. A result of 0 means
// that one of the two matrices is not usable.
int emlaplacetheta1(const AgqData& d, const EmWork& w, std::vector<double>& Vg) {
  const int F = d.F;
  const bool bern = d.kind == 1;
  const size_t FF = static_cast<size_t>(F) * F;
  std::vector<double> s(F, 0.0), H(FF, 0.0), B(FF, 0.0), sj(F), inv;
  for (long j = 0; j < d.J; ++j) {
    // Scores are summed within a unit before the outer product is taken, since the records of a
    // unit are dependent; products record by record would ignore that.
    std::fill(sj.begin(), sj.end(), 0.0);
    for (long k = d.first[j]; k < d.first[j + 1]; ++k) {
      const size_t rec = static_cast<size_t>(k);
      const double* a = d.a.data() + rec * F;
      const double e = w.Emu[rec];
      // Emu is a rate for count outcomes, so it is scaled by ft to be comparable with y; the
      // Poisson weight is then that same count.
      const double m = bern ? e : e * d.ft[rec];
      const double res = d.y[rec] - m;
      const double wt = bern ? e * (1.0 - e) : m;
      for (int c = 0; c < F; ++c) {
        sj[c] += a[c] * res;
        for (int c2 = 0; c2 < F; ++c2) H[c + static_cast<size_t>(c2) * F] += wt * a[c] * a[c2];
      }
    }
    for (int c = 0; c < F; ++c) {
      s[c] += sj[c];
      for (int c2 = 0; c2 < F; ++c2) B[c + static_cast<size_t>(c2) * F] += sj[c] * sj[c2];
    }
  }
  if (!usable(F, H, inv)) {
    listtext("Unable to invert H for EM laplace theta1!\n");
    return 0;
  }
  for (int c = 0; c < F; ++c) {
    double st = 0.0;
    for (int c2 = 0; c2 < F; ++c2) st += inv[c + static_cast<size_t>(c2) * F] * s[c2];
    est.gamma[c] += st;
  }
  // B is a sum of J matrices of rank one, so with fewer units than fixed effects it is singular
  // and the step fails here. By then gamma has already moved; emlaplacestage puts back earlier
  // estimates after a failure.
  if (!usable(F, B, inv)) {
    listtext("Unable to compute V11 for EM laplace theta1!\n");
    return 0;
  }
  Vg = inv;
  return 1;
}

// One EM iteration for any number of random effects: modes, optional second-order correction, T,
// then gamma. The likelihood returned in l is evaluated at the T and gamma held on entry, before
// this iteration changes them.
int emlaplacestep(const AgqData& d, int order, EmWork& w, std::vector<double>& Vg, double& l) {
  const int r = d.r;
  const size_t rr = static_cast<size_t>(r) * r;
  if (!emlaplacev0(d, order, w)) {
    listtext("Unable to compute EM Laplace1 theta2.\n");
    return 0;
  }
  // Saved before T and gamma are overwritten below, so that the change made by this iteration can
  // be measured.
  prevgamma = est.gamma;
  prevT = est.T;
  std::vector<double> T(rr, 0.0);
  l = 0.0;
  if (order == 2) emlaplacetheta2(d, w);
  for (long j = 0; j < d.J; ++j) {
    veq::checkinterrupt();
    const size_t J = static_cast<size_t>(j);
    double* u = est.u.data() + J * r;
    double* D = est.D.data() + J * rr;
    if (order == 2) {
      const double* m = w.m.data() + J * r;
      const double c = w.c[J];
      for (int a = 0; a < r; ++a)
        for (int b = 0; b < r; ++b) {
          size_t ab = a + static_cast<size_t>(b) * r;
          // This equals D/c - (m - u)(m - u)': the second moment about the mode turned into a
          // variance about the corrected mean. With D = 0.5, c = 1.25, u = 0.4 and m = 0.5 it is
          // 0.4 - 0.01 = 0.39, and T receives 0.25 + 0.39 = 0.64.
          D[ab] = D[ab] / c + m[a] * u[b] + u[a] * m[b] - u[a] * u[b] - m[a] * m[b];
          T[ab] += m[a] * m[b] + D[ab];
        }
      l += std::log(c) + w.L1[J];
    } else {
      for (int a = 0; a < r; ++a)
        for (int b = 0; b < r; ++b) T[a + static_cast<size_t>(b) * r] += D[a + static_cast<size_t>(b) * r] + u[a] * u[b];
      l += w.L1[J];
    }
  }
  // The new T is the mean over units of E[u u'], posterior mean products plus posterior
  // dispersion.
  for (double& t : T) t /= static_cast<double>(d.J);
  // A diagonal T is kept diagonal by dropping the covariances after the mean is taken; the
  // variances are unaffected.
  if (settings.diagtau)
    for (int a = 0; a < r; ++a)
      for (int b = 0; b < r; ++b)
        if (a != b) T[a + static_cast<size_t>(b) * r] = 0.0;
  est.T = T;
  if (!emlaplacetheta1(d, w, Vg)) {
    listtext("Unable to compute EM Laplace1 theta1.\n");
    return 0;
  }
  // The constant c0 belongs to the whole sample, so it is taken off once and not per unit.
  l -= est.c0;
  return 1;
}

int emlaplace(int order, int printorder, const int* df, double* out) {
  AgqData d;
  // The records are loaded and the work arrays built afresh on every iteration; what carries over
  // to the next one is in est.
  agqloaddata(d);
  EmWork w = newwork(d);
  std::vector<double> Vg;
  double l = 0.0;
  if (!emlaplacestep(d, order, w, Vg, l)) return 0;
  if (!finitestate(l)) return 0;
  *out = l;
  bool converged = checkconverge() != 0;
  // Stored before the report and kept for the stage, which saves it with the best iteration and
  // later writes it to the dispersion file.
  emlapres.Vg = Vg;
  emreport(printorder, emlapiter, converged, l, Vg, df, zmeansquares(d));
  ++emlapiter;
  // Until convergence est.u must hold the modes, from which the next emlaplacev0 starts. At the
  // end the corrected posterior means take their place, after the report has been made.
  if (converged && order == 2) est.u = w.m;
  return 1;
}

// ---- The closed-form terms of a single random intercept ----

namespace {

// c0 v^pv S^ps with c0 = num / den (den 0: num is the coefficient itself).
struct Term {
  // For example {91, 384, 4, 2} stands for (91/384) v^4 S^2. In all the tables pv is at least ps,
  // which the way sumterms splits the powers relies on.
  double num, den;
  int pv, ps;
};

// Increments of c_j (index 0 is order 3).
constexpr Term kC3[] = {{91, 384, 4, 2}, {-1, 48, 3, 1}, {-35, 64, 5, 3}, {385, 1152, 6, 4}};
// The kC, kD and kW tables hold what one order adds to the order below. To reach order 5, the
// tables of orders 3, 4 and 5 must all be applied, in laplaceterms' loop.
constexpr Term kC4[] = {{19, 160, 5, 2},       {-1, 384, 4, 1},       {-2849, 3072, 6, 3},  {385, 1152, 6, 4},
                        {23023, 9216, 7, 4},   {-25025, 9216, 8, 5},  {85085, 82944, 9, 6}};
constexpr Term kC5[] = {{1969, 46080, 6, 2},        {-1, 3840, 5, 1},          {-8723, 10240, 7, 3},
                        {1656083, 294912, 8, 4},    {-3658655, 221184, 9, 5},  {3556553, 147456, 10, 6},
                        {-11316305, 663552, 11, 7}, {37182145, 7962624, 12, 8}};
constexpr Term kC6[] = {{4043, 322560, 7, 2},           {-1, 46080, 6, 1},
                        {-140569, 245760, 8, 3},        {1606891, 207360, 9, 4},
                        {-327803333, 7077888, 10, 5},   {341105765, 2359296, 11, 6},
                        {-8068525465, 31850496, 12, 7}, {7994161175, 31850496, 13, 8},
                        {-929553625, 7077888, 14, 9},   {5391411025, 191102976, 15, 10}};
// Increments of d_j.
constexpr Term kD3[] = {{35, 48, 4, 2}, {-1, 8, 3, 1}, {-35, 48, 5, 3}};
constexpr Term kD4[] = {{5005, 1152, 7, 4}, {35, 64, 5, 2}, {-1, 48, 4, 1}, {-693, 256, 6, 3}, {-5005, 2304, 8, 5}};
constexpr Term kD5[] = {{319, 1280, 6, 2},         {-1, 384, 5, 1},          {-17589, 5120, 7, 3},
                        {295295, 18432, 8, 4},     {-595595, 18432, 9, 5},   {1616615, 55296, 10, 6},
                        {-1616615, 165888, 11, 7}};
constexpr Term kD6[] = {{1001, 11520, 7, 2},          {-1, 3840, 6, 1},            {-130559, 46080, 8, 3},
                        {2127125, 73728, 9, 4},       {-230806433, 1769472, 10, 5}, {133532399, 442368, 11, 6},
                        {-989045057, 2654208, 12, 7}, {929553625, 3981312, 13, 8},  {-929553625, 15925248, 14, 9}};
// w_j (order 3 sets it, the others add).
constexpr Term kW3[] = {{1, 1, 1, 0}, {-5, 8, 3, 1}, {35, 24, 4, 2}};
constexpr Term kW4[] = {{5005, 1152, 7, 4}, {2789, 1152, 5, 2}, {-7, 48, 4, 1}, {-385, 64, 6, 3}};
constexpr Term kW5[] = {{209, 160, 6, 2},       {-3, 128, 5, 1},       {-37037, 3072, 7, 3},
                        {115115, 3072, 8, 4},   {-425425, 9216, 9, 5}, {1616615, 82944, 10, 6}};
constexpr Term kW6[] = {{25597, 46080, 7, 2},        {-11, 3840, 6, 1},          {-26169, 2048, 8, 3},
                        {28153411, 294912, 9, 4},    {-69514445, 221184, 10, 5}, {24895871, 49152, 11, 6},
                        {-260275015, 663552, 12, 7}, {929553625, 7962624, 13, 8}};
// Numerators of the Emu factor, less d_j + w_j / 2.
constexpr Term kN3[] = {{1, 8, 2, 0}, {-5, 12, 3, 1}};
// Unlike the increments, each kN table is complete: this one repeats both entries of kN3, and kN5
// repeats all of this one. Adding two of them would count terms twice.
constexpr Term kN4[] = {{1, 8, 2, 0},     {1, 48, 3, 0},      {-5, 12, 3, 1},
                        {-91, 192, 4, 1}, {105, 64, 5, 2},    {-385, 288, 6, 3}};
constexpr Term kN5[] = {{1, 8, 2, 0},          {1, 48, 3, 0},          {1, 384, 4, 0},       {-5, 12, 3, 1},
                        {-91, 192, 4, 1},      {-19, 80, 5, 1},        {105, 64, 5, 2},      {2849, 1024, 6, 2},
                        {-385, 288, 6, 3},     {-23023, 2304, 7, 3},   {125125, 9216, 8, 4}, {-85085, 13824, 9, 5}};
constexpr Term kN6[] = {{1, 8, 2, 0},           {1, 48, 3, 0},         {1, 384, 4, 0},
                        {1, 3840, 5, 0},        {-5, 12, 3, 1},        {-91, 192, 4, 1},
                        {-19, 80, 5, 1},        {-1969, 23040, 6, 1},  {105, 64, 5, 2},
                        {2849, 1024, 6, 2},     {26169, 10240, 7, 2},  {-385, 288, 6, 3},
                        {-23023, 2304, 7, 3},   {-1656083, 73728, 8, 3}, {125125, 9216, 8, 4},
                        {-85085, 13824, 9, 5},  {79214135, 663552, 11, 6}, {-37182145, 995328, 12, 7},
                        {-11968.944190658722, 0, 19, 9}};

// Evaluates one table. The terms have mixed signs and partly cancel, so they are summed in long
// double. Example: kW3 at v = 0.5 and S = 2 gives 0.5 - 0.15625 + 0.36458 = 0.70833.
template <size_t K>
long double sumterms(const Term (&t)[K], double v, double S) {
  long double s = 0.0L;
  for (const Term& x : t) {
    long double p = x.den == 0 ? static_cast<long double>(x.num) : static_cast<long double>(x.num) / x.den;
    // v^pv S^ps = v^(pv - ps) (v S)^ps, by repeated multiplication.
    long double vs = static_cast<long double>(v) * S;
    // For a Poisson unit v = 1 / (1/T + S), so v S stays below 1 however large S is, while a bare
    // power of S could become huge in a big unit.
    for (int i = 0; i < x.ps; ++i) p *= vs;
    for (int i = 0; i < x.pv - x.ps; ++i) p *= v;
    s += p;
  }
  return s;
}

}  // namespace

// What one order contributes to c, d and w of a unit with posterior variance v and summed mean S,
// for Poisson-type cumulants. Order 2 gives the full starting value of c, with its leading 1, and
// no dw; orders above 6 get the terms of order 6. With v = 0.5 and S = 2, order 2 gives dc = 1 -
// 0.0625 + 0.10417 = 1.04167 and dd = -0.25.
UvTerms laplaceincrement(int order, double v, double S) {
  UvTerms t;
  switch (order) {
    case 2:
      t.dc = static_cast<double>(1.0L - static_cast<long double>(v) * v * S / 8.0L +
                                 (5.0L / 24.0L) * static_cast<long double>(v) * v * v * S * S);
      t.dd = -0.5 * v * v * S;
      break;
    case 3:
      t.dc = static_cast<double>(sumterms(kC3, v, S));
      t.dd = static_cast<double>(sumterms(kD3, v, S));
      t.dw = static_cast<double>(sumterms(kW3, v, S));
      break;
    case 4:
      t.dc = static_cast<double>(sumterms(kC4, v, S));
      t.dd = static_cast<double>(sumterms(kD4, v, S));
      t.dw = static_cast<double>(sumterms(kW4, v, S));
      break;
    case 5:
      t.dc = static_cast<double>(sumterms(kC5, v, S));
      t.dd = static_cast<double>(sumterms(kD5, v, S));
      t.dw = static_cast<double>(sumterms(kW5, v, S));
      break;
    default:
      t.dc = static_cast<double>(sumterms(kC6, v, S));
      t.dd = static_cast<double>(sumterms(kD6, v, S));
      t.dw = static_cast<double>(sumterms(kW6, v, S));
      break;
  }
  return t;
}

// Numerator of the relative change in a Poisson mean, to be divided by c. It expects d and w
// already accumulated up to this order. At order 2 with v = 0.5 and d = -0.25 it is 0: the shift
// and the variance cancel, and the expected mean equals the mean at the mode.
double laplacenumerator(int order, double v, double S, double d, double w) {
  if (order <= 2) return d + 0.5 * v;
  long double n = static_cast<long double>(d) + 0.5L * w;
  switch (order) {
    case 3: n += sumterms(kN3, v, S); break;
    case 4: n += sumterms(kN4, v, S); break;
    case 5: n += sumterms(kN5, v, S); break;
    default: n += sumterms(kN6, v, S); break;
  }
  return static_cast<double>(n);
}

// Builds c, d, w and Emu for a model with a single random intercept, so est.D has one value per
// unit. It needs the means from emlaplacev0 and costs one sweep of the records per order, with no
// sum over pairs.
void laplaceterms(const AgqData& d, int order, EmWork& w) {
  const bool bern = d.kind == 1;
  const int top = std::min(order, 6);
  for (long j = 0; j < d.J; ++j) {
    const size_t J = static_cast<size_t>(j);
    const double v = est.D[J];
    double S = 0.0, s3 = 0.0, s4 = 0.0;
    for (long k = d.first[j]; k < d.first[j + 1]; ++k) {
      const size_t rk = static_cast<size_t>(k);
      S += w.mexp[rk];
      s3 += kappa3(bern, w.mu[rk], w.mexp[rk]);
      s4 += kappa4(bern, w.mu[rk], w.mexp[rk]);
    }
    // The orders must run upward from 2, because each one adds to the totals of the one before.
    // Emu is rewritten at every order and the last one stands.
    for (int k = 2; k <= top; ++k) {
      if (k == 2) {
        // c_j = 1 - (v^2/8) sum kappa4 + (5/24) v^3 (sum kappa3)^2, d_j = -v^2/2 sum kappa3.
        w.c[J] = 1.0 - v * v * s4 / 8.0 + (5.0 / 24.0) * v * v * v * s3 * s3;
        w.d[J] = -0.5 * v * v * s3;
      } else {
        UvTerms t = laplaceincrement(k, v, S);
        w.c[J] += t.dc;
        w.d[J] += t.dd;
        // Order 3 replaces w, since its table contains the leading term v; orders 4 to 6 add to
        // it.
        w.w[J] = k == 3 ? t.dw : w.w[J] + t.dw;
      }
      const double num = laplacenumerator(k, v, S, w.d[J], w.w[J]);
      for (long r = d.first[j]; r < d.first[j + 1]; ++r) {
        const size_t rk = static_cast<size_t>(r);
        // E[b'(eta + e)] ~ b' + b'' E[e] + b''' E[e^2] / 2 with E[e] = d/c and E[e^2] = v/c: for
        // a Poisson outcome every derivative is mu, for a Bernoulli one they are mu(1-mu) and
        // kappa3 (only order 2 reaches here for a Bernoulli outcome).
        const double mu = w.mu[rk];
        w.Emu[rk] = bern ? mu + mu * (1.0 - mu) * w.d[J] / w.c[J] + 0.5 * kappa3(true, mu, mu) * v / w.c[J]
                         : mu * (1.0 + num / w.c[J]);
      }
    }
  }
}

// The counterpart of emlaplacestep and emlaplace for one random intercept, with scalars in place
// of matrices. est.u keeps the modes and est.D the first-order variances; the corrected mean and
// variance go to w.m and w.S2.
int emlaplaceuv(int order, const int* df, double* out) {
  AgqData d;
  agqloaddata(d);
  EmWork w = newwork(d);
  if (!emlaplacev0(d, order, w)) {
    listtext("Unable to compute EM Laplace1 theta2.\n");
    return 0;
  }
  prevgamma = est.gamma;
  prevT = est.T;
  if (order >= 2) laplaceterms(d, order, w);
  double T = 0.0, l = 0.0;
  for (long j = 0; j < d.J; ++j) {
    veq::checkinterrupt();
    const size_t J = static_cast<size_t>(j);
    const double u = est.u[J], v = est.D[J];
    double m = u, S2 = v;
    if (order >= 2) {
      m = u + w.d[J] / w.c[J];
      // W is the second moment about the mode before division by c. laplaceterms sets w.w from
      // order 3 on, so at order 2 the plain variance v is used.
      const double W = order == 2 ? v : w.w[J];
      // The same as W/c - (m - u)^2, the variance about the corrected mean.
      S2 = W / w.c[J] + 2.0 * u * m - u * u - m * m;
      l += std::log(w.c[J]);
    }
    w.m[J] = m;
    w.S2[J] = S2;
    T += m * m + S2;
    l += w.L1[J];
  }
  est.T.assign(1, T / static_cast<double>(d.J));
  std::vector<double> Vg;
  if (!emlaplacetheta1(d, w, Vg)) {
    listtext("Unable to compute EM Laplace1 theta1.\n");
    return 0;
  }
  l -= est.c0;
  if (!finitestate(l)) return 0;
  *out = l;
  bool converged = checkconverge() != 0;
  emlapres.Vg = Vg;
  emreport(order, emlapuviter, converged, l, Vg, df, zmeansquares(d));
  ++emlapuviter;
  return 1;
}

// Standard errors from the inverse of the sixth-order H over all parameters jointly, so those of
// gamma allow for tau being estimated. Returns 0 on success and 1 if the evaluation or the
// inversion fails; vgam holds variances, tause standard errors.
int laplace6se(std::vector<double>& vgam, std::vector<double>& tause) {
  // The parameters are the F fixed effects followed by the lower triangle of T: F = 3 and f = 2
  // give H = 3 and G = 6.
  const int F = est.F, f = est.f, H = f * (f + 1) / 2, G = F + H;
  const std::vector<double> u0 = est.u;
  LapEval ev;
  if (lapevaluate(6, true, '.', ev) != kLapOk) return 1;
  std::vector<double> inv(static_cast<size_t>(G) * G), work(std::max(3, G * (G + 1) / 2));
  if (veq::syminvdet(G, ev.H.data(), inv.data(), work.data(), G, G) != 0) {
    std::printf("Unable to invert H in Laplace\n");
    return 1;
  }
  vgam.assign(F, 0.0);
  for (int i = 0; i < F; ++i) vgam[i] = inv[i + static_cast<size_t>(i) * G];
  tause.assign(static_cast<size_t>(f) * f, 0.0);
  // p follows the lower triangle row by row: (0,0), (1,0), (1,1). With F = 3 the entry for
  // tau(1,0) is on the diagonal at position 4. Each value is stored on both sides of the symmetric
  // result.
  for (int a = 0, p = 0; a < f; ++a)
    for (int b = 0; b <= a; ++b, ++p) {
      const double v = inv[(F + p) + static_cast<size_t>(F + p) * G];
      // A variance that is not positive has no square root to report and is shown as 0.
      const double se = v > 0.0 ? std::sqrt(v) : 0.0;
      tause[a + static_cast<size_t>(b) * f] = se;
      tause[b + static_cast<size_t>(a) * f] = se;
    }
  return 0;
}

namespace {

// With printvc equal to 2 the matrices are added to the end of existing files; otherwise the files
// are replaced.
const char* vcvmode() { return settings.printvc == 2 ? "a+" : "w"; }

// A note of the stage that stays in the listing above its reports.
void stagenote(const char* text) {
  if (!veq::outfile) return;
  laptext(text, false);
  // Moving resultspos past the note protects it: the reports seek back to that position and would
  // otherwise write over the text.
  resultspos = veq::listingpos();
}

// "tauvcl.dat": T; "gamvceml.dat": gamma and its dispersion.
void writeemlvcv() {
  const int f = est.f, F = est.F;
  FILE* fp = veq::openoutput("tauvcl.dat", vcvmode());
  // One buffer serves both files, so it has the longer of the two row lengths.
  std::vector<double> row(static_cast<size_t>(std::max(f, F)));
  for (int i = 0; i < f; ++i) {
    for (int k = 0; k < f; ++k) row[k] = est.T[i + static_cast<size_t>(k) * f];
    veq::writevalues(fp, 0, 0, f, 60, row.data(), "%15.7lf ");
  }
  veq::closeoutput(fp);
  fp = veq::openoutput("gamvceml.dat", vcvmode());
  veq::writevalues(fp, 0, 0, F, 60, est.gamma.data(), "%15.7lf ");
  for (int i = 0; i < F; ++i) {
    for (int k = 0; k < F; ++k) row[k] = emlapres.Vg[i + static_cast<size_t>(k) * F] * est.sigma2;
    veq::writevalues(fp, 0, 0, F, 60, row.data(), "%15.7lE ");
  }
  veq::closeoutput(fp);
}

}  // namespace

// Runs the whole stage: picks path and order, iterates while keeping the best result, and prints
// the notes. With no random effects it returns at once. On success est holds the final estimates;
// if there is no usable iteration, est is put back as it was on entry.
StageEnd emlaplacestage() {
  StageEnd end;
  if (est.f == 0) return end;
  end.ran = true;
  end.residfiles = settings.resfil1 || settings.resfil2;
  std::printf("\n");
  resetemlaplace();
  const std::vector<double> T0 = est.T, g0 = est.gamma, u0 = est.u, D0 = est.D;
  auto restore = [&]() {
    est.T = T0;
    est.gamma = g0;
    est.u = u0;
    est.D = D0;
  };
  if (!pqlwork.working) {
    // The iterations stopped in the linear pass: there are no working data to work from.
    restore();
    return end;
  }
  const bool ri = est.f == 1 && !mia.l1sel.empty() && mia.l1sel[0] > 0 && est.randcoef[0] == 0;
  const int order = settings.emlaplaceorder;
  // The closed-form path needs the single intercept. It is taken when forced at any order, or from
  // order 3 on, since the matrix path has no terms beyond the second order.
  bool uv = ri && (settings.forceuvlaplace || order >= 3);
  int runorder = order;
  if (settings.forceuvlaplace && !ri)
    stagenote(veq::strfmt("\n%sY applies only to a model whose only random effect is the level-1 intercept;\n"
                          "it has been ignored.\n",
                          veq::cmdword(veq::ProgramId::veq2, veq::CmdKey::forceuvlaplace))
                  .c_str());
  if (uv && order >= 3 && outcomefamily().logit()) {
    // The polynomials of orders 3 to 6 in v and S are those of an outcome whose cumulants all
    // equal its mean (Poisson); a Bernoulli outcome has other cumulants.
    uv = settings.forceuvlaplace != 0;
    runorder = 2;
    std::string s = veq::strfmt(
        "\nThe EM Laplace terms above order 2 hold for Poisson outcomes only; for this Bernoulli\n"
        "outcome order 2 has been used in place of order %d.\n",
        order);
    stagenote(s.c_str());
  }
  if (!uv && order >= 3) {
    runorder = 2;
    std::string s = veq::strfmt(
        "\nEM Laplace of order %d needs a model whose only random effect is the level-1 intercept;\n"
        "order 2 has been used.\n",
        order);
    stagenote(s.c_str());
  }
  veq::installiterbreak();
  // A keyboard stop is recognised as a change from this value, so a count left by an earlier stage
  // does not end this one.
  const int kb0 = veq::kbstop;
  bool ran = false, ok = true, converged = false;
  double lik = 0.0;
  int count = settings.emlaplaceit;
  // The best iteration so far: an iteration whose likelihood falls below it ends the stage there.
  struct Best {
    bool have = false;
    double lik = 0.0;
    int counter = 0;
    std::vector<double> T, gamma, u, D, Vg;
  } best;
  bool fell = false;
  for (;;) {
    // An iteration limit of 0 leaves ran false, and the stage then ends through restore() without
    // results.
    if (count-- < 1) break;
    ran = true;
    // Read before the call, because a successful iteration advances the counter.
    const int counter = uv ? emlapuviter : emlapiter;
    int res = uv ? emlaplaceuv(runorder, est.gdf.data(), &lik) : emlaplace(runorder, runorder, est.gdf.data(), &lik);
    veq::checkinterrupt();
    if (veq::stopasked) veq::askstopiter();
    // A failure after a good iteration is treated like a fall in the likelihood: the good one is
    // kept. Without an earlier one the stage has failed.
    if (res == 0 && best.have) {
      fell = true;
      break;
    }
    if (res == 0) {
      ok = false;
      break;
    }
    // Only a strict fall stops the run; an equal likelihood is accepted and becomes the new best.
    if (best.have && lik < best.lik) {
      fell = true;
      break;
    }
    best = Best{true, lik, counter, est.T, est.gamma, est.u, est.D, emlapres.Vg};
    ++emlapres.iterations;
    if (checkconverge()) {
      converged = true;
      break;
    }
    // Tested after the iteration has been stored, so work finished before the keyboard stop is not
    // lost.
    if (veq::kbstop != kb0) break;
  }
  veq::installhandlers();
  if (fell) {
    // Back to the best iteration: its estimates, its report and a note on why the stage ended.
    est.T = best.T;
    est.gamma = best.gamma;
    est.u = best.u;
    est.D = best.D;
    emlapres.Vg = best.Vg;
    lik = best.lik;
    // Writes the best iteration's report over the later one. Passing false for convergence skips
    // the Laplace-6 standard errors and the boundary test, so the empty mean squares are not
    // needed.
    emreport(runorder, best.counter, false, best.lik, best.Vg, est.gdf.data(), {});
    std::string s = veq::strfmt(
        "\nThe EM Laplace log-likelihood fell after iteration %d (or could not be computed); the\n"
        "iterations stopped there and the results above are those of iteration %d.\n",
        best.counter, best.counter);
    std::printf("%s", s.c_str());
    laptext(s.c_str(), true);
  }
  if (!ran || !ok) {
    if (ran && veq::outfile) {
      if (resultspos != -999) std::fseek(veq::outfile, resultspos, SEEK_SET);
      laptext("EM Laplace is unable to compute a maximum likehihood estimate within\n"
              "the parameter space.  Unable to produce EM Laplace results.\n",
              true);
    }
    // Whatever the failed iterations did to T, gamma, the modes and their dispersions is undone,
    // so that later steps see the state on entry.
    restore();
    end.markresults = true;
    return end;
  }
  emlapres.valid = 1;
  emlapres.converged = converged;
  emlapres.loglik = lik;
  emlapres.gamma = est.gamma;
  emlapres.T = est.T;
  if (veq::outfile) {
    if (!converged && !fell) {
      const char* t = veq::kbstop != kb0 ? "\n Iterations terminated prematurely from the keyboard.\n"
                                         : "\nWARNING: the EM Laplace iterations were stopped by the iteration limit "
                                           "before convergence.\n";
      laptext(t, true);
    }
    fitobserver().printmodelfit(lik, 0);
  }
  end.fitted = true;
  end.markresults = true;
  return end;
}

// Second half of the stage, to be called with the StageEnd it returned: files, contrasts and the
// record for later use. Nothing happens if the stage did not run.
void emlaplaceclose(const StageEnd& end) {
  if (!end.ran) return;
  StageRecord rec;
  if (!end.fitted) {
    // A stage that ran without a fit still adds a record, with its fields at their defaults.
    fitobserver().appendstagerecord(rec);
    if (end.markresults) resultspos = veq::listingpos();
    return;
  }
  if (settings.printvc) {
    writeemlvcv();
    emlapres.wrotefiles = 1;
  }
  if (fitobserver().havecontrasts() && veq::outfile) {
    const int F = est.F;
    // The contrasts work on a copy. With Laplace-6 standard errors only the diagonal is exchanged,
    // so the tests use the printed variances while the covariances and emlapres.Vg remain those of
    // the gamma step.
    std::vector<double> V(emlapres.Vg);
    if (emlapres.haveses)
      for (int i = 0; i < F; ++i) V[i + static_cast<size_t>(i) * F] = emlapres.vgam[i];
    fitobserver().glht(F, est.gamma.data(), V.data(), F);
  }
  rec.ok = 1;
  rec.T = est.T;
  long n = 0;
  rec.vals = unitreliabilities(est.T, n);
  rec.gamma = est.gamma;
  rec.Vg = emlapres.Vg;
  fitobserver().appendstagerecord(rec);
  // Taken last, after the contrasts have been printed, so that whatever seeks to this position
  // next starts below this stage's results.
  resultspos = veq::listingpos();
}

}  // namespace veq2
