/*
 * Fits a log-linear model for the level-1 variances alongside the main model. The first pass
 * stores each unit's records through hetl1capture, and later passes read them back through
 * hetl1keptunits. After a pass, hetl1c turns the current fit into expected squared residuals,
 * takes one scoring step of alpha and lets hetl1iter repeat the step until alpha settles; the
 * resulting variances reach the next pass through hetl1factor. All of this shares the global
 * hetl1, whose v, c and estar are indexed by record in file order, so the units must keep the same
 * order throughout.
 */
#include "veq2/estimation/hetl1var.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/run/fatal.h"
#include "common/report/htmltable.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/estimation/weights.h"
#include "veq2/estimation/datapass.h"
#include "veq2/estimation/emiter.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/recordfactor.h"
#include "veq2/estimation/robustse.h"
#include "common/linalg/matrix.h"
#include "veq2/estimation/startvals.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/estimation/weighted.h"
#include "veq2/estimation/pql.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

using veq::dot;
using veq::matmulc;
using veq::mv;
using veq::spdinverse;

using veq::fatalexit;
using veq::htmlmode;
using veq::outfile;

Hetl1State hetl1;

void resethetl1() { hetl1 = Hetl1State{}; }

// The setup flag keeps the homogeneous pass unweighted even once v has been filled; an empty v
// also means no weighting.
bool hetl1weighting() { return flags.hetl1var && !flags.hetl1setup && !hetl1.v.empty(); }

// A record with variance 4 is scaled by 0.5. An index outside v, or a pass that does not weight,
// leaves the record unscaled.
double hetl1factor(long i) {
  if (!hetl1weighting() || i < 0 || static_cast<size_t>(i) >= hetl1.v.size()) return 1.0;
  return std::sqrt(1.0 / hetl1.v[static_cast<size_t>(i)]);
}

// The logarithms need every v_i to be positive and finite, which newvariances enforces. The caller
// hetl1lsfit negates the result again to get the plain sum.
double hetl1varterm() {
  double s = 0.0;
  for (double x : hetl1.v) s += std::log(x);
  return -s;
}

namespace {

[[noreturn]] void notconverged() {
  const char* t = "The iterations of the model for level-1 variance did not converge.";
  if (outfile) {
    std::fprintf(outfile, "\n%s", t);
    veq::outnewline(outfile);
  }
  fatalexit(veq::kExitMessage, std::string(t) + "\n");
}

// v_i = exp(c_i'alpha) for every record; every alpha and v_i must be finite.
void newvariances() {
  int m = hetl1.m;
  for (int k = 0; k < m; ++k)
    if (!std::isfinite(hetl1.alpha[k])) notconverged();
  size_t N = hetl1.v.size();
  for (size_t i = 0; i < N; ++i) {
    double s = dot(m, hetl1.c.data() + i * m, hetl1.alpha.data());
    double v = std::exp(s);
    // The exponential can overflow to infinity or underflow to zero, and either would spoil the
    // later divisions by v_i and the logarithms, so the run ends instead.
    if (!std::isfinite(v) || !(v > 0.0)) notconverged();
    hetl1.v[i] = v;
  }
}

// alpha = alpha + Hinv s.
void alphastep(const double* Hinv, const std::vector<double>& s) {
  int m = hetl1.m;
  for (int r = 0; r < m; ++r) {
    double d = 0.0;
    for (int c = 0; c < m; ++c) d += Hinv[r + c * m] * s[c];
    hetl1.alpha[r] += d;
  }
}

// The level-1 design row x (Q values, unweighted, after level-1 centring) of record r of a unit
// with means mu.
void recordrow(const double* r, const double* mu, double* x) {
  for (int q = 0; q < est.Q; ++q) {
    // Q can exceed the number of coefficients, in which case the slots repeat in cycles of
    // mc.ncoef. Slot 0 is the intercept and the others are 1-based positions in the record.
    int v = est.coefslot[q % mc.ncoef];
    if (v == 0) {
      x[q] = 1.0;
      continue;
    }
    double val = r[v - 1];
    // Centring 1 subtracts the unit's own mean, centring 2 a mean shared by all units; any other
    // code leaves the value as it is.
    if (mia.l1centre[v] == 1) val -= mu[v - 1];
    else if (mia.l1centre[v] == 2) val -= l2.l1means[v - 1];
    x[q] = val;
  }
}

// sqrt(w_i) / sqrt(V_i), the factor by which the data pass scales record i (in file order, record
// r) of a weighted or known-variance run besides 1 / sqrt(v_i); 1 otherwise. The variance model
// describes the residuals of the scaled records, so that var(e_i) = v_i V_i / w_i.
double keptfactor(long i, const double* r) {
  // A run with neither weights nor known variances leaves at once with 1. Where only one of the
  // two applies, the other enters as 1.
  bool weighted = weightedrun();
  if (!weighted && settings.vknownvar <= 0) return 1.0;
  double w = weighted && static_cast<size_t>(i) < l1weights.size() ? l1weights[static_cast<size_t>(i)] : 1.0;
  return recordfactor(w, settings.vknownvar > 0 ? knownvariance(i, r) : 1.0);
}

}  // namespace

int hetl1conv(const double* alphaold) {
  int m = hetl1.m;
  for (int k = 0; k < m; ++k) {
    double p = alphaold[k];
    // A previous value of zero has no relative change, so that coefficient is not tested.
    if (p == 0.0) continue;
    double d = std::fabs((hetl1.alpha[k] - p) / p);
    if (!std::isfinite(d)) return 0;
    // The change is never taken as less than 1e-8. Going from 0.50 to 0.51 gives d = 0.02, which
    // fails a criterion of 0.0001.
    if (std::max(d, 1.0e-8) > settings.stopmacro) return 0;
  }
  return 1;
}

void hetl1iter(long N, const double* Hinv, double* alphaold) {
  int m = hetl1.m;
  std::vector<double> s(m);
  int steps = 0;
  // Convergence is tested before the step limit, so an alpha that settles on the very last
  // permitted step is still accepted.
  while (!hetl1conv(alphaold)) {
    // A loop that cannot meet STOPMACRO: (below the floor of 1e-8, or oscillating) stops here.
    if (steps >= kHetl1MaxSteps) notconverged();
    veq::checkinterrupt();
    std::fill(s.begin(), s.end(), 0.0);
    for (long i = 0; i < N; ++i) {
      const double* ci = hetl1.c.data() + static_cast<size_t>(i) * m;
      double vi = hetl1.v[static_cast<size_t>(i)];
      // The relative excess of the expected square over the current variance: 6 against 4 gives
      // 0.5 and pushes the variance up. At the solution these excesses, weighted by c_i, sum to
      // zero.
      double w = (hetl1.estar[static_cast<size_t>(i)] - vi) / vi;
      for (int k = 0; k < m; ++k) s[k] += w * ci[k];
    }
    // The old alpha has to be saved before the step, or the convergence test would compare alpha
    // with itself. The new variances must follow the step, because the next score is taken against
    // them.
    std::copy(hetl1.alpha.begin(), hetl1.alpha.end(), alphaold);
    alphastep(Hinv, s);
    newvariances();
    ++steps;
  }
  std::printf("\n");
  // The expected squares belong to one fit only; hetl1c allocates and fills them afresh for the
  // next.
  hetl1.estar.clear();
}

void hetl1c(int P, double* design) {
  (void)P;
  int m = flags.nhetl1vars + 1;
  int Q = est.Q, f = est.f, F = est.F;
  long J = est.J, N = est.N;
  bool first = flags.hetl1setup != 0;
  // The setup pass starts the variance model at the homogeneous fit: alpha_0 = ln(sigma2), all
  // slopes zero, hence v_i = sigma2 for every record. The design c and the matrix H built here
  // stay valid for later passes, since the kept records do not change.
  if (first) {
    hetl1.m = m;
    hetl1.names.assign(m, veq::blankname);
    hetl1.names[0] = varnames.l1names[0];
    for (int k = 1; k < m; ++k) hetl1.names[k] = varnames.l1names[flags.hetl1vars[k - 1]];
    hetl1.H.assign(static_cast<size_t>(m) * m, 0.0);
    hetl1.alpha.assign(m, 0.0);
    hetl1.alpha[0] = std::log(est.sigma2);
    hetl1.c.assign(static_cast<size_t>(N) * m, 0.0);
    hetl1.v.assign(N, est.sigma2);
  }
  // No earlier alpha exists for this call yet, so the first convergence test compares with
  // missingval.
  hetl1.alphaold.assign(m, veq::missingval);
  hetl1.estar.assign(N, 0.0);
  std::vector<double> s(m, 0.0), W(static_cast<size_t>(F) * Q), x(Q), bq(Q), Cj(static_cast<size_t>(f) * f), Cx(f),
      d(f), Uj(static_cast<size_t>(f) * F), uj(f);
  int ycol = mia.outcome - 1;
  double s2 = est.sigma2;
  // The stored matrices are read unit by unit from the start in step with the kept records.
  est.C.rewind();
  est.U.rewind();
  long rec = 0;
  for (long j = 0; j < J && static_cast<size_t>(j) < hetl1.recs.size(); ++j) {
    veq::checkinterrupt();
    const std::vector<double>& R = hetl1.recs[static_cast<size_t>(j)];
    const double* mu = hetl1.means[static_cast<size_t>(j)].data();
    int n = static_cast<int>(R.size() / static_cast<size_t>(hetl1.n1));
    designrow(F, Q, j, design, W.data());
    // beta_j = W_j gamma, the unit's coefficients from the fixed part.
    for (int q = 0; q < Q; ++q) bq[q] = dot(F, W.data() + static_cast<size_t>(q) * F, est.gamma.data());
    est.C.get(j, Cj.data());
    est.U.get(j, Uj.data());
    // u_j = C_j (b_j - U_j gamma), the posterior mean at the current estimates.
    const double* bj = est.b.data() + static_cast<size_t>(j) * f;
    mv(f, F, Uj.data(), est.gamma.data(), d.data());
    for (int a = 0; a < f; ++a) d[a] = bj[a] - d[a];
    mv(f, f, Cj.data(), d.data(), uj.data());
    for (int i = 0; i < n; ++i, ++rec) {
      // Keeps the writes below inside estar, c and v, which hold N records.
      if (rec >= N) break;
      const double* r = R.data() + static_cast<size_t>(i) * hetl1.n1;
      recordrow(r, mu, x.data());
      // e = y - x'W_j gamma - x_R'u_j; P_ii = x_R'C_j x_R (times sigma2 in the homogeneous fit).
      double e = r[ycol] - dot(Q, x.data(), bq.data());
      for (int a = 0; a < f; ++a) e -= x[est.randcoef[a]] * uj[a];
      double pii = 0.0;
      for (int a = 0; a < f; ++a) {
        double t = 0.0;
        for (int b = 0; b < f; ++b) t += Cj[a + b * f] * x[est.randcoef[b]];
        pii += x[est.randcoef[a]] * t;
      }
      // The homogeneous fit keeps C_j relative to sigma2, so the term needs that factor; in later
      // passes sigma2 is fixed at 1 and the record variances are already in C_j.
      if (first) pii *= s2;
      double fi = keptfactor(rec, r);
      // The expected square is the squared residual plus the uncertainty of u_j. With e = 2, pii =
      // 0.5 and a factor of 1 it is 4.5. The factor enters squared because it scales the residual
      // itself.
      double es = fi * fi * (e * e + pii);
      hetl1.estar[static_cast<size_t>(rec)] = es;
      double* ci = hetl1.c.data() + static_cast<size_t>(rec) * m;
      if (first) {
        ci[0] = 1.0;
        // The variance predictors are taken raw from the record, without the centring that
        // recordrow applies to the mean model.
        for (int k = 1; k < m; ++k) ci[k] = r[flags.hetl1vars[k - 1] - 1];
        for (int a = 0; a < m; ++a)
          for (int b = 0; b < m; ++b) hetl1.H[a + static_cast<size_t>(b) * m] += ci[a] * ci[b];
      }
      double ai = first ? s2 : hetl1.v[static_cast<size_t>(rec)];
      double w = (es - ai) / ai;
      for (int k = 0; k < m; ++k) s[k] += w * ci[k];
    }
  }
  // Too few kept records would leave zeros in estar and v_i out of step with the data, so the run
  // stops.
  if (rec != N) fatalexit(veq::kExitMessage, "For some reason, bigt0 is not bigt in hetl1c\n");
  if (first) {
    hetl1.Hinv.assign(static_cast<size_t>(m) * m, 0.0);
    std::vector<double> work(std::max(3, m * (m + 1) / 2));
    if (veq::syminvdet(m, hetl1.H.data(), hetl1.Hinv.data(), work.data(), m, m) != 0)
      fatalexit(veq::kExitMessage, "Unable to compute inv[H] for hetl1sig2\n");
  }
  // The first scoring step uses the s gathered in the pass above; hetl1iter then builds each
  // further score itself from estar and the updated v.
  alphastep(hetl1.Hinv.data(), s);
  newvariances();
  hetl1iter(N, hetl1.Hinv.data(), hetl1.alphaold.data());
  if (first) {
    // From here v_i carries the whole level-1 variance, so sigma2 must stay at 1 or the scale
    // would be counted twice.
    settings.fixsigma2 = 1.0;
    prevgamma = est.gamma;
    prevT = est.T;
  }
}

bool hetl1information(std::vector<double>& Iinv) {
  int f = est.f, Q = est.Q, m = hetl1.m;
  int f2 = f * f, Hn = f * (f + 1) / 2, h = Hn + m;
  long J = est.J;
  std::vector<int> pa(Hn), pb(Hn);
  for (int i = 0, p = 0; i < f; ++i)
    for (int j = 0; j <= i; ++j, ++p) {
      // Numbers the lower triangle of T row by row: for f = 2, p = 0, 1, 2 stand for (0,0), (1,0),
      // (1,1). With m = 2 the full matrix then has h = 3 + 2 = 5 rows.
      pa[p] = i;
      pb[p] = j;
    }
  std::vector<double> I(static_cast<size_t>(h) * h, 0.0), Tinv(f2), Aj(f2), Cj(f2), TC(f2), B(f2), x(Q), xr, q, o;
  double ldT = 0.0;
  // Without random effects the information is that of alpha alone, 1/2 sum c_i c_i'.
  bool ok = f == 0 || spdinverse(f, est.T.data(), Tinv.data(), &ldT);
  if (ok) {
    est.A.rewind();
    est.C.rewind();
    long rec = 0;
    for (long j = 0; j < J; ++j) {
      veq::checkinterrupt();
      est.A.get(j, Aj.data());
      est.C.get(j, Cj.data());
      matmulc(f, f, f, Tinv.data(), Cj.data(), TC.data());  // T^-1 C_j
      matmulc(f, f, f, TC.data(), Aj.data(), B.data());      // B_j = T^-1 C_j A_j
      // T block: 1/2 tr(B E_p B E_q), E_p the symmetric unit matrix of tau element p.
      for (int p = 0; p < Hn; ++p)
        for (int r = 0; r < Hn; ++r) {
          int a = pa[p], b = pb[p], c = pa[r], dd = pb[r];
          // An off-diagonal tau element stands for two equal entries of T, so each one among p and
          // r doubles the number of products: one, two or four in all.
          double s = B[c + a * f] * B[b + dd * f];
          if (a != b) s += B[c + b * f] * B[a + dd * f];
          if (c != dd) s += B[dd + a * f] * B[b + c * f];
          if (a != b && c != dd) s += B[dd + b * f] * B[a + c * f];
          I[p + static_cast<size_t>(r) * h] += s;
        }
      const std::vector<double>& R = hetl1.recs[static_cast<size_t>(j)];
      const double* mu = hetl1.means[static_cast<size_t>(j)].data();
      int n = static_cast<int>(R.size() / static_cast<size_t>(hetl1.n1));
      xr.assign(static_cast<size_t>(n) * f, 0.0);
      q.assign(static_cast<size_t>(n) * f, 0.0);
      for (int i = 0; i < n; ++i) {
        const double* r = R.data() + static_cast<size_t>(i) * hetl1.n1;
        recordrow(r, mu, x.data());
        double fi = keptfactor(rec + i, r);
        // The rows carry only the weight and known-variance factor; v_i is divided out separately
        // below, so scaling by 1 / sqrt(v_i) here would apply it twice.
        for (int a = 0; a < f; ++a) xr[static_cast<size_t>(i) * f + a] = fi * x[est.randcoef[a]];
        // q_i = T^-1 C_j x_Ri / v_i
        double vi = hetl1.v[static_cast<size_t>(rec + i)];
        mv(f, f, TC.data(), xr.data() + static_cast<size_t>(i) * f, q.data() + static_cast<size_t>(i) * f);
        for (int a = 0; a < f; ++a) q[static_cast<size_t>(i) * f + a] /= vi;
      }
      // T-alpha block: D'(q_i (x) q_i) (v_i c_i)'.
      for (int i = 0; i < n; ++i) {
        const double* qi = q.data() + static_cast<size_t>(i) * f;
        const double* ci = hetl1.c.data() + static_cast<size_t>(rec + i) * m;
        double vi = hetl1.v[static_cast<size_t>(rec + i)];
        for (int p = 0; p < Hn; ++p) {
          // Off-diagonal elements count twice for the same symmetry reason. The factor v_i c_i
          // that follows is the derivative of v_i = exp(c_i'alpha) with respect to alpha.
          double dq = qi[pa[p]] * qi[pb[p]] * (pa[p] != pb[p] ? 2.0 : 1.0);
          for (int k = 0; k < m; ++k) {
            double t = dq * vi * ci[k];
            I[p + static_cast<size_t>(Hn + k) * h] += t;
            I[(Hn + k) + static_cast<size_t>(p) * h] += t;
          }
        }
      }
      // alpha block: O_ii'^2 (v_i c_i)(v_i' c_i')', O the inverse of the unit's marginal covariance.
      for (int i = 0; i < n; ++i) {
        const double* xi = xr.data() + static_cast<size_t>(i) * f;
        double vi = hetl1.v[static_cast<size_t>(rec + i)];
        const double* ci = hetl1.c.data() + static_cast<size_t>(rec + i) * m;
        // Runs over all pairs of records in the unit, because the random effects correlate them;
        // the work therefore grows with the square of the unit's size.
        for (int i2 = 0; i2 < n; ++i2) {
          const double* xk = xr.data() + static_cast<size_t>(i2) * f;
          double vk = hetl1.v[static_cast<size_t>(rec + i2)];
          const double* ck = hetl1.c.data() + static_cast<size_t>(rec + i2) * m;
          double xcx = 0.0;
          for (int a = 0; a < f; ++a)
            for (int b = 0; b < f; ++b) xcx += xi[a] * Cj[a + b * f] * xk[b];
          // With v_i = v_k = 2 and xcx = 0.5, a diagonal element is 0.5 - 0.125 = 0.375, and its
          // weight below is 0.375^2 * 4 = 0.5625.
          double O = (i == i2 ? 1.0 / vi : 0.0) - xcx / (vi * vk);
          double w = O * O * vi * vk;
          for (int k = 0; k < m; ++k)
            for (int l = 0; l < m; ++l) I[(Hn + k) + static_cast<size_t>(Hn + l) * h] += w * ci[k] * ck[l];
        }
      }
      // Advanced only after both record loops, which address c and v as rec + i.
      rec += n;
    }
    // The common factor 1/2 of every block is applied once here, so the sums above leave it out.
    for (double& t : I) t *= 0.5;
  }
  Iinv.assign(static_cast<size_t>(h) * h, 0.0);
  std::vector<double> work(std::max(3, h * (h + 1) / 2));
  // When T could not be inverted the inversion is skipped, and Iinv stays h x h and filled with
  // zeros.
  return ok && veq::syminvdet(h, I.data(), Iinv.data(), work.data(), h, h) == 0;
}

// Copies the data, so the caller may reuse its buffers. Units are appended, and their position
// here is the unit number j used by hetl1c and hetl1information.
void hetl1capture(int n, int n1, const double* recs, const double* means) {
  hetl1.n1 = n1;
  hetl1.recs.emplace_back(recs, recs + static_cast<size_t>(n) * n1);
  hetl1.means.emplace_back(means, means + n1);
}

int hetl1keptunits(int n1, int& n, double* means, double* recs) {
  // Once the kept units run out, each further call reports an empty unit and leaves the buffers
  // untouched.
  if (hetl1.next >= hetl1.recs.size()) {
    n = 0;
    return 1;
  }
  const std::vector<double>& r = hetl1.recs[hetl1.next];
  const std::vector<double>& mu = hetl1.means[hetl1.next];
  // The position only moves forward here, so a new pass needs it back at 0 to see the units from
  // the start.
  ++hetl1.next;
  // The record count follows from the stored length, so n1 must equal the value given to
  // hetl1capture. The caller's buffers must have room for the largest unit.
  n = static_cast<int>(r.size() / static_cast<size_t>(n1));
  std::copy(mu.begin(), mu.end(), means);
  std::copy(r.begin(), r.end(), recs);
  return 1;
}

void hetl1lsfit() {
  est.Vg = est.Vg0;
  std::vector<double> Wg(est.F);
  mv(est.F, est.F, est.Swxxw.data(), est.gamma.data(), Wg.data());
  // Syy - gamma'S gamma equals the residual sum of squares only when gamma solves the
  // least-squares equations of the same cross-products.
  double rss = est.Syy - dot(est.F, est.gamma.data(), Wg.data());
  double N = static_cast<double>(est.N), s2 = est.sigma2;
  // The sum of ln v_i, or 0 in a pass that does not weight. With N = 10, sigma2 = 1, a = 0 and rss
  // = 10 the log-likelihood is -0.5 * (18.379 + 10) = -14.19.
  double a = hetl1weighting() ? -hetl1varterm() : 0.0;
  est.loglik = -0.5 * (N * std::log(6.283185307 * s2) + a + rss / s2);
}

}  // namespace veq2
