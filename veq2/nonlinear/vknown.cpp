// The analysis of an MDM file of known level-1 variances: reading of the unit records, starting
// values, EM iterations with acceleration, and the results.
#include "veq2/nonlinear/vknown.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/linalg/matrix.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "common/report/strfmt.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/emiter.h"
#include "veq2/estimation/startvals.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/model/mdmstate.h"
#include "veq2/estimation/fitobserver.h"

namespace veq2 {

using veq::fatalexit;
using veq::outfile;

// Fits a two-level model in which the unit's vector of statistics b_j has a known covariance
// matrix V_j, estimating the fixed effects gamma and the level-2 covariance matrix T by EM. vknown
// drives the run: the unit records are loaded into vkdata, starting values are put into est, and
// the iterations then rewrite est.gamma, est.Vg and est.T in place before the results are printed.
// Later steps rely on the usable flags and the count n set during reading, so reading has to come
// first. Unit matrices lie one after another in flat arrays, indexed by the unit's position in the
// file.
VknownData vkdata;

// Turns the criterion L of the EM loop into a log-likelihood. L leaves out the ln det V_j, which
// do not depend on T, so their sum is taken off here. The 2 pi term counts n*Q - F values, the F
// fixed effects being deducted: n = 10, Q = 2 and F = 3 give 17.
double vkloglik(double L, double sumlndetV, long n, int Q, int F) {
  const double ln2pi = std::log(2.0 * 3.14159265358979323846);
  return 0.5 * L - 0.5 * sumlndetV - 0.5 * ln2pi * (static_cast<double>(n) * Q - F);
}

namespace {

using veq::invsym;

// T acceptable as a covariance matrix: invertible, no negative variance, no impossible
// correlation, positive definite.
bool tauacceptable(int Q, const double* T, double* Tinv, double* lndet) {
  // The inversion comes first because callers want Tinv and lndet as well as the verdict; the
  // later tests can still reject T after both have been filled.
  if (!invsym(Q, T, Tinv, lndet)) return false;
  for (int k = 0; k < Q; ++k)
    if (T[k + k * Q] < 0.0) return false;
  if (veq::badcorr(Q, T, Q)) return false;
  return veq::posdefcheck(Q, T, nullptr, Q) != 0;
}

using veq::matmulc;

// The log-likelihood line of iteration t.
void loglikline(FILE* fp, int t, double ll) {
  std::fprintf(fp, "\nThe value of the log-likelihood function at iteration %d = %lE\n", t, ll);
}

// Reads the unit records: IDs, statistics of the model, their V_j, the level-2 values.
void readunits() {
  VknownData& d = vkdata;
  const int n1 = counts.n1, n2 = counts.n2;
  const long J = counts.J;
  // The statistics of the model: level-1 slots with a positive selection, in file order.
  std::vector<int> slots;
  // Slots are numbered from 1, as the index into l1sel is; each use below subtracts 1 to reach the
  // zero-based values.
  for (int v = 1; v <= n1; ++v)
    if (static_cast<size_t>(v) < mia.l1sel.size() && mia.l1sel[v] >= 1) slots.push_back(v);
  const int Q = static_cast<int>(slots.size());
  if (Q == 0 || Q != mc.ncoef) fatalexit(veq::kExitMessage, "The model must use the statistics of the file, and only them.");
  const int F = mc.ngammas;
  d.Q = Q;
  d.F = F;
  d.J = J;
  d.n = 0;
  d.sumlndetV = 0.0;
  const size_t QQ = static_cast<size_t>(Q) * Q;
  d.ids.assign(static_cast<size_t>(J), veq::blankname);
  d.usable.assign(static_cast<size_t>(J), 0);
  d.bhat.assign(static_cast<size_t>(J) * Q, 0.0);
  d.V.assign(static_cast<size_t>(J) * QQ, 0.0);
  d.Vinv.assign(static_cast<size_t>(J) * QQ, 0.0);
  d.W.assign(static_cast<size_t>(J) * F * Q, 0.0);
  d.u.assign(static_cast<size_t>(J) * Q, 0.0);
  d.fit.assign(static_cast<size_t>(J) * Q, 0.0);
  // Space is taken only when a residual file is wanted, the same condition under which the E step
  // writes here.
  d.Dinv.assign(settings.resfil2 ? static_cast<size_t>(J) * QQ : 0, 0.0);
  l2.l2data.assign(static_cast<size_t>(J) * n2, 0.0);

  const size_t npack = static_cast<size_t>(n1) * (n1 + 1) / 2;
  const size_t nvals = static_cast<size_t>(n1) + npack + n2;
  // A record is a 13-byte ID followed by 8-byte values: n1 statistics, the packed triangle of V_j,
  // then n2 level-2 values. With n1 = 2 and n2 = 1 that is 2 + 3 + 1 = 6 values, or 61 bytes.
  std::vector<unsigned char> rec(13 + 8 * nvals);
  std::vector<double> vals(nvals), Vfull(static_cast<size_t>(n1) * n1);
  std::vector<double> full(static_cast<size_t>(Q) * (F + cons.ndropped + 1));
  FILE* fp = runfiles.mdmfile;
  // One seek serves the whole loop. The records are read back to back, so each must be consumed in
  // full, including those of units that turn out unusable.
  if (std::fseek(fp, mdmflags.dataoffset, SEEK_SET) != 0) fatalexit(veq::kExitEof);
  for (long j = 0; j < J; ++j) {
    veq::checkinterrupt();
    veq::get_bytes(fp, rec.data(), rec.size());
    veq::VarName13& id = d.ids[static_cast<size_t>(j)];
    std::memcpy(id.c, rec.data(), 13);
    id.c[12] = '\0';
    for (size_t k = 0; k < nvals; ++k) {
      // The bytes are assembled as a little-endian integer and copied into the double, which
      // avoids an unaligned read from offset 13 and does not depend on the byte order of the
      // machine.
      uint64_t w = veq::load_u64le(rec.data() + 13 + 8 * k);
      std::memcpy(&vals[k], &w, 8);
    }
    // The packed lower triangle, row by row, into both triangles.
    size_t p = static_cast<size_t>(n1);
    // For n1 = 2, vals[2] is V(1,1), vals[3] is V(2,1) and vals[4] is V(2,2); the off-diagonal
    // value is stored twice so that any pair of slots can be picked out below.
    for (int r = 0; r < n1; ++r)
      for (int c = 0; c <= r; ++c, ++p) {
        Vfull[static_cast<size_t>(r) + static_cast<size_t>(c) * n1] = vals[p];
        Vfull[static_cast<size_t>(c) + static_cast<size_t>(r) * n1] = vals[p];
      }
    for (int k = 0; k < n2; ++k) l2.l2data[static_cast<size_t>(j) * n2 + k] = vals[static_cast<size_t>(n1) + npack + k];
    // Statistics outside the model leave with their rows and columns of V_j.
    double* b = d.bhat.data() + static_cast<size_t>(j) * Q;
    double* V = d.V.data() + static_cast<size_t>(j) * QQ;
    for (int a = 0; a < Q; ++a) {
      b[a] = vals[static_cast<size_t>(slots[a] - 1)];
      for (int c = 0; c < Q; ++c)
        V[a + c * Q] = Vfull[static_cast<size_t>(slots[a] - 1) + static_cast<size_t>(slots[c] - 1) * n1];
    }
    // W_j is held transposed, F values per coefficient: element i + q * F is the multiplier of
    // gamma i in the equation of coefficient q.
    double* Wj = d.W.data() + static_cast<size_t>(j) * F * Q;
    designrow(F, Q, j, full.data(), Wj);
    double lndet = 0.0;
    // A unit whose V_j cannot be inverted keeps its place in the arrays but stays out of n, the
    // sums and the averages. Loops over units must therefore test usable, and divisors must be n
    // rather than J.
    if (invsym(Q, V, d.Vinv.data() + static_cast<size_t>(j) * QQ, &lndet)) {
      d.usable[static_cast<size_t>(j)] = 1;
      d.n += 1;
      d.sumlndetV += lndet;
    }
  }
  // From here on n is at least 1, which the divisions by n in the starting values, the
  // reliabilities and the M step need.
  if (d.n == 0) fatalexit(kExitStartValues);
}

// sum over usable units of W_j' M_j W_j and W_j' M_j b_j, M_j per unit (QQ apart) or the
// identity when M is null.
void wsums(const double* M, double* SWW, double* SWb) {
  const VknownData& d = vkdata;
  const int Q = d.Q, F = d.F;
  const size_t QQ = static_cast<size_t>(Q) * Q;
  std::fill(SWW, SWW + static_cast<size_t>(F) * F, 0.0);
  std::fill(SWb, SWb + F, 0.0);
  std::vector<double> MW(static_cast<size_t>(Q) * F), Mb(Q);
  for (long j = 0; j < d.J; ++j) {
    if (!d.usable[static_cast<size_t>(j)]) continue;
    const double* Wt = d.W.data() + static_cast<size_t>(j) * F * Q;
    const double* b = d.bhat.data() + static_cast<size_t>(j) * Q;
    const double* Mj = M ? M + static_cast<size_t>(j) * QQ : nullptr;
    // MW (Q x F) = M_j W_j, Mb = M_j b_j.
    for (int q = 0; q < Q; ++q) {
      for (int i = 0; i < F; ++i) {
        double s = 0.0;
        if (Mj)
          for (int r = 0; r < Q; ++r) s += Mj[q + r * Q] * Wt[i + r * F];
        else
          s = Wt[i + q * F];
        MW[q + i * Q] = s;
      }
      double s = 0.0;
      if (Mj)
        for (int r = 0; r < Q; ++r) s += Mj[q + r * Q] * b[r];
      else
        s = b[q];
      Mb[q] = s;
    }
    for (int c = 0; c < F; ++c) {
      for (int r = 0; r < F; ++r) {
        double s = 0.0;
        // MW already carries M_j, so this inner product completes W_j' M_j W_j; the left factor is
        // read straight from the transposed storage.
        for (int q = 0; q < Q; ++q) s += Wt[r + q * F] * MW[q + c * Q];
        SWW[r + c * F] += s;
      }
      double s = 0.0;
      for (int q = 0; q < Q; ++q) s += Wt[c + q * F] * Mb[q];
      SWb[c] += s;
    }
  }
}

// W_j g (Q) for unit j.
void wtimes(long j, const double* g, double* out) {
  const VknownData& d = vkdata;
  const double* Wt = d.W.data() + static_cast<size_t>(j) * d.F * d.Q;
  for (int q = 0; q < d.Q; ++q) {
    double s = 0.0;
    for (int i = 0; i < d.F; ++i) s += Wt[i + q * d.F] * g[i];
    out[q] = s;
  }
}

// The reliabilities: per coefficient the mean over usable units of T_kk / (V_j + T)_kk.
std::vector<double> reliabilities(const std::vector<double>& T) {
  const VknownData& d = vkdata;
  const int Q = d.Q;
  std::vector<double> rel(Q, 0.0);
  for (long j = 0; j < d.J; ++j) {
    if (!d.usable[static_cast<size_t>(j)]) continue;
    const double* V = d.V.data() + static_cast<size_t>(j) * Q * Q;
    for (int k = 0; k < Q; ++k) rel[k] += T[k + k * Q] / (V[k + k * Q] + T[k + k * Q]);
  }
  for (int k = 0; k < Q; ++k) rel[k] /= static_cast<double>(d.n);
  return rel;
}

// The degrees of freedom of the fixed-effects table (then the approximation flags, all 0).
std::vector<int> gammadf() {
  const VknownData& d = vkdata;
  std::vector<int> df(2 * static_cast<size_t>(d.F), 0);
  int g = 0;
  for (int k = 0; k < d.Q; ++k)
    for (int t = 0; t < mia.nl2terms[k] && g < d.F; ++t, ++g) {
      const long p = mia.nl2terms[k];
      df[g] = static_cast<int>(k == 0 ? d.J - p : (d.J - p) / (std::max(d.Q, 2) - 1));
    }
  return df;
}

// Ends the run when T is no longer acceptable during the iterations.
[[noreturn]] void nearsingular(int Q, const double* T) {
  if (outfile) {
    fitobserver().printnewtau(Q, 0, 0, 1, 0, T);
    if (veq::badcorr(Q, T, Q)) fitobserver().printtaucorr(Q, T);
    std::fprintf(outfile,
                 "\nIterations have been terminated prior to convergence because the estimated\ntau is near singular.\n");
  }
  fatalexit(kExitCovComp);
}

// 2. The starting values: gamma by GLS with the known variances, T the spread of the least-
// squares residuals less the mean known variance, repaired when unacceptable.
void vkstartvalues(VknownData& d) {
  const int Q = d.Q, F = d.F;
  const long n = d.n, J = d.J;
  const size_t QQ = static_cast<size_t>(Q) * Q, FF = static_cast<size_t>(F) * F;
  std::vector<double> SV(QQ, 0.0);
  for (long j = 0; j < J; ++j)
    if (d.usable[static_cast<size_t>(j)])
      for (size_t i = 0; i < QQ; ++i) SV[i] += d.V[static_cast<size_t>(j) * QQ + i];
  for (double& x : SV) x /= static_cast<double>(n);
  std::vector<double> SWW(FF), SWb(F), SWWinv(FF), gols(F, 0.0);
  // Unweighted regression first: its residuals supply the spread E, while the gamma kept as the
  // starting value comes from the weighted sums further down.
  wsums(nullptr, SWW.data(), SWb.data());
  if (!invsym(F, SWW.data(), SWWinv.data(), nullptr)) fatalexit(kExitFixedSingular);
  matmulc(F, F, 1, SWWinv.data(), SWb.data(), gols.data());
  std::vector<double> SWVW(FF), SWVb(F), E(QQ, 0.0), e(Q);
  wsums(d.Vinv.data(), SWVW.data(), SWVb.data());
  for (long j = 0; j < J; ++j) {
    if (!d.usable[static_cast<size_t>(j)]) continue;
    wtimes(j, gols.data(), e.data());
    const double* b = d.bhat.data() + static_cast<size_t>(j) * Q;
    for (int q = 0; q < Q; ++q) e[q] = b[q] - e[q];
    for (int c = 0; c < Q; ++c)
      for (int r = 0; r < Q; ++r) E[r + c * Q] += e[r] * e[c];
  }
  for (int c = 0; c < Q; ++c)
    for (int r = 0; r < Q; ++r) E[r + c * Q] /= static_cast<double>(n - (mia.nl2terms[r] + mia.nl2terms[c]) / 2);
  std::vector<double>& gamma = est.gamma;
  gamma.assign(F, 0.0);
  est.Vg.assign(FF, 0.0);
  if (!invsym(F, SWVW.data(), est.Vg.data(), nullptr)) fatalexit(kExitFixedSingular);
  matmulc(F, F, 1, est.Vg.data(), SWVb.data(), gamma.data());
  std::vector<double>& T = est.T;
  T.assign(QQ, 0.0);
  // The residual spread contains both T and sampling variance, hence the subtraction. The
  // difference can have a negative diagonal, for example 0.20 - 0.25 = -0.05, and such a T fails
  // tauacceptable and goes to fixtau.
  for (size_t i = 0; i < QQ; ++i) T[i] = E[i] - SV[i];
  est.Tinv.assign(QQ, 0.0);
  if (outfile) {
    // A form feed is not a character of an HTML page.
    std::fprintf(outfile, "%s STARTING VALUES\n", veq::htmlmode ? "" : "\f");
    fitobserver().printnewtau(Q, 0, 1, 1, 0, T.data());
  }
  double lndetT = 0.0;
  bool ok = tauacceptable(Q, T.data(), est.Tinv.data(), &lndetT);
  // Code 5 sends even an acceptable T through fixtau, and is set back to 0 before the call. The
  // second tauacceptable is there for its outputs, Tinv and lndetT, which must match T as fixtau
  // leaves it.
  if (!ok || settings.fixtaucode == 5) {
    if (settings.fixtaucode == 5) settings.fixtaucode = 0;
    std::vector<double> work(std::max(3, Q * (Q + 1) / 2));
    fixtau(est.Tinv.data(), work.data(), Q, T.data(), E.data());
    tauacceptable(Q, T.data(), est.Tinv.data(), &lndetT);
  }

}

// 4. The results of the fit, 5. the units left out.
void vkresults(VknownData& d) {
  const int Q = d.Q, F = d.F;
  const long n = d.n, J = d.J;
  const size_t QQ = static_cast<size_t>(Q) * Q;
  const std::vector<double>& gamma = est.gamma;
  const std::vector<double>& T = est.T;
  std::vector<double> Wg(Q);
  if (outfile) {
    std::vector<int> df = gammadf();
    fitobserver().printoutcome(est.Vg.data(), gamma.data(), F, df.data(), 1, veq::leftnamestr(mia.outcomename), F);
    std::vector<double> H(Q, 0.0);
    for (long j = 0; j < J; ++j) {
      if (!d.usable[static_cast<size_t>(j)]) continue;
      const double* b = d.bhat.data() + static_cast<size_t>(j) * Q;
      const double* V = d.V.data() + static_cast<size_t>(j) * QQ;
      wtimes(j, gamma.data(), Wg.data());
      // For each coefficient, the sum of squared standardized residuals about the final gamma,
      // scaled by the known variance without T. A residual of 0.4 with V_kk = 0.04 adds 4.
      for (int k = 0; k < Q; ++k) H[k] += (b[k] - Wg[k]) * (b[k] - Wg[k]) / V[k + k * Q];
    }
    std::vector<int> p(Q);
    for (int k = 0; k < Q; ++k) p[k] = mia.nl2terms[k];
    fitobserver().printvarcomp(Q, n, T.data(), H.data(), p.data(), 1.0);
    fitobserver().printmodelfit(d.loglik, 0);
    bool extra = false;
    for (int k = 0; k < Q; ++k) extra = extra || mia.nl2extra[k] > 0;
    if (extra) vkexploratory();
    if (settings.mvhypoth && fitobserver().havecontrasts()) fitobserver().glht(F, gamma.data(), est.Vg.data(), F);
  }
  if (settings.resfil2) vkresidfile();
  // 5. The units left out.
  if (outfile && n < J) {
    std::fprintf(outfile, "The following groups have been deleted from the analysis:\n");
    for (long j = 0; j < J; ++j)
      if (!d.usable[static_cast<size_t>(j)]) std::fprintf(outfile, "%ld, ", j);
    veq::outnewline(veq::outfile);
  }
}

}  // namespace

void vknown() {
  VknownData& d = vkdata;
  d = VknownData{};
  // The shared estimation state is cleared before anything is put into it; the fields of est set
  // below would be lost if this came later.
  resetestimstate();
  // The level-1 variances are known: sigma2 is 1 and is not estimated.
  settings.fixsigma2 = 1.0;
  est.sigma2 = 1.0;
  veq::analysisunits = counts.J;

  // 1. The unit records.
  readunits();
  const int Q = d.Q, F = d.F;
  const long n = d.n, J = d.J;
  const size_t QQ = static_cast<size_t>(Q) * Q, FF = static_cast<size_t>(F) * F;
  est.f = Q;
  est.Q = Q;
  est.F = F;
  est.J = J;
  est.randcoef.clear();
  for (int a = 0; a < Q; ++a) est.randcoef.push_back(a);
  est.ransubs.clear();
  for (int a = 0; a < Q; ++a) est.ransubs.push_back(veq::strfmt("%-d", a + 1));

  // 2. Starting values.
  vkstartvalues(d);
  // These are references, so every assignment to T or gamma in the loop changes est directly, and
  // the M step's result is what the next pass and the printing see.
  std::vector<double>& gamma = est.gamma;
  std::vector<double>& T = est.T;
  double lndetT = 0.0;

  // 3. EM iterations.
  const int accel = settings.accel > 0 ? settings.accel : 5;
  std::vector<double> Tprev(T), Tprev2(T), Tsave(QQ);
  // This local Dinv holds the inverses of V_j + T for the current pass. It is distinct from
  // d.Dinv, which receives the inverse dispersions of the u_j for the residual file.
  std::vector<double> Delta(QQ), Dinv(static_cast<size_t>(J) * QQ, 0.0), M(FF), v(F), Minv(FF);
  std::vector<double> Wg(Q), r(Q), Db(Q), TD(QQ), TDW(static_cast<size_t>(Q) * F), tmpQF(static_cast<size_t>(Q) * F),
      C(QQ), S(QQ), VT(QQ), tmp(QQ), disp(QQ);
  std::vector<double> hist;  // printed log-likelihoods of the iterations so far
  double Lprev = 0.0, L = 0.0;
  bool stop = false, kbstopped = false;
  int t = 1;
  while (t <= settings.microit && !stop) {
    veq::installiterbreak();
    veq::checkinterrupt();
    // Declared above the label so that it survives the jump back to redo, whereas accelerated,
    // declared below it, starts again as false. This is what keeps a rejected extrapolation from
    // being tried again in the same iteration.
    bool skipaccel = false;
  redo:
    bool accelerated = false;
    // T must stay acceptable.
    if (t >= 2 && !tauacceptable(Q, T.data(), est.Tinv.data(), &lndetT)) nearsingular(Q, T.data());
    // With the default of 5, the first extrapolation comes at t = 5, where T, Tprev and Tprev2 are
    // the matrices that entered iterations 5, 4 and 3. Tsave keeps the plain EM value to fall back
    // on.
    if (t % accel == 0 && !skipaccel) {
      Tsave = T;
      double rr = 0.0;
      if (accelstep(Q, T.data(), &rr, Tprev.data(), Tprev2.data())) {
        accelerated = true;
        std::vector<double> work(std::max(3, Q * (Q + 1) / 2)), Ti(QQ);
        // An extrapolated T that cannot be inverted, or whose determinant is negative, is dropped.
        if (veq::syminvdet(Q, T.data(), Ti.data(), work.data(), Q, Q) != 0) {
          T = Tsave;
          accelerated = false;
          skipaccel = true;
        }
      }
    }
    // The history moves on only for a plain EM value; an extrapolated T is not recorded in this
    // pass, so after a jump to redo the restored T can still take its place in order.
    if (!accelerated) {
      Tprev2 = Tprev;
      Tprev = T;
    }
    // Repeated even when T was checked above, since extrapolation may have changed it. Tinv and
    // lndetT must belong to the T used in the rest of this pass, and at t = 1 this is where lndetT
    // is first set.
    if (!invsym(Q, T.data(), est.Tinv.data(), &lndetT)) nearsingular(Q, T.data());
    // GLS step.
    for (long j = 0; j < J; ++j) {
      if (!d.usable[static_cast<size_t>(j)]) continue;
      for (size_t i = 0; i < QQ; ++i) Delta[i] = d.V[static_cast<size_t>(j) * QQ + i] + T[i];
      if (!invsym(Q, Delta.data(), Dinv.data() + static_cast<size_t>(j) * QQ, nullptr)) fatalexit(kExitFixedSingular);
    }
    // M is the sum of W_j' (V_j + T)^-1 W_j. Its inverse Vg is both the covariance matrix of gamma
    // and part of C_j below, and its log determinant enters the criterion.
    wsums(Dinv.data(), M.data(), v.data());
    double lndetM = 0.0;
    if (!invsym(F, M.data(), est.Vg.data(), &lndetM)) fatalexit(kExitFixedSingular);
    matmulc(F, F, 1, est.Vg.data(), v.data(), gamma.data());
    if (t == 1 && outfile) {
      std::vector<int> df = gammadf();
      fitobserver().printoutcome(est.Vg.data(), gamma.data(), F, df.data(), 0, veq::leftnamestr(mia.outcomename), F);
    }
    // E step and the criterion.
    std::fill(S.begin(), S.end(), 0.0);
    double sumlndetVT = 0.0, quad = 0.0;
    for (long j = 0; j < J; ++j) {
      if (!d.usable[static_cast<size_t>(j)]) continue;
      const double* b = d.bhat.data() + static_cast<size_t>(j) * Q;
      const double* V = d.V.data() + static_cast<size_t>(j) * QQ;
      const double* Vi = d.Vinv.data() + static_cast<size_t>(j) * QQ;
      const double* Di = Dinv.data() + static_cast<size_t>(j) * QQ;
      const double* Wt = d.W.data() + static_cast<size_t>(j) * F * Q;
      double* u = d.u.data() + static_cast<size_t>(j) * Q;
      wtimes(j, gamma.data(), Wg.data());
      std::copy(Wg.begin(), Wg.end(), d.fit.begin() + static_cast<std::ptrdiff_t>(j * Q));
      // u_j = theta_j - W_j gamma = T Delta_j^-1 (b_j - W_j gamma).
      for (int q = 0; q < Q; ++q) r[q] = b[q] - Wg[q];
      matmulc(Q, Q, 1, Di, r.data(), Db.data());
      matmulc(Q, Q, 1, T.data(), Db.data(), u);
      // theta_j = u_j + W_j gamma; b' V^-1 (b - theta).
      for (int q = 0; q < Q; ++q) r[q] = b[q] - (u[q] + Wg[q]);
      matmulc(Q, Q, 1, Vi, r.data(), Db.data());
      // V^-1 (b - theta) equals Delta^-1 (b - W gamma). Summed over units, the part of b that is W
      // gamma drops out because gamma solves the GLS equations of this pass, so quad is the full
      // weighted residual sum of squares. It holds only with gamma and Dinv from the same T.
      for (int q = 0; q < Q; ++q) quad += b[q] * Db[q];
      // ln det(V^-1 + T^-1).
      for (size_t i = 0; i < QQ; ++i) VT[i] = Vi[i] + est.Tinv[i];
      {
        std::vector<double> work(std::max(3, Q * (Q + 1) / 2));
        veq::syminvdet(Q, VT.data(), tmp.data(), work.data(), Q, Q);
        // work[1] is taken as the log determinant. Together with ln det T and ln det V_j it yields
        // ln det(V_j + T) without another decomposition: for Q = 1, V = 1 and T = 3, (1 + 1/3) * 1
        // * 3 = 4.
        sumlndetVT += work[1];
      }
      // C_j = T Delta^-1 V + T Delta^-1 W Vg W' Delta^-1 T.
      matmulc(Q, Q, Q, T.data(), Di, TD.data());
      // The first part of C_j is the variance of u_j given the data when gamma is known; for Q =
      // 1, V = 1 and T = 3 it is 3 * 1 / 4 = 0.75. The second part, added below, allows for the
      // estimation of gamma.
      matmulc(Q, Q, Q, TD.data(), V, C.data());
      for (int i = 0; i < F; ++i)
        for (int q = 0; q < Q; ++q) tmpQF[q + i * Q] = Wt[i + q * F];  // W_j (Q x F)
      matmulc(Q, Q, F, TD.data(), tmpQF.data(), TDW.data());                // T Delta^-1 W
      // tmpQF held W_j until now and is overwritten with the product, so TDW must have been formed
      // already.
      matmulc(Q, F, F, TDW.data(), est.Vg.data(), tmpQF.data());             // (T Delta^-1 W) Vg
      for (int c = 0; c < Q; ++c)
        for (int rr = 0; rr < Q; ++rr) {
          double s = 0.0;
          for (int i = 0; i < F; ++i) s += tmpQF[rr + i * Q] * TDW[c + i * Q];
          C[rr + c * Q] += s;
          // The dispersion of u_j: T Delta^-1 T - T Delta^-1 W Vg W' Delta^-1 T.
          disp[rr + c * Q] = -s;
        }
      for (int c = 0; c < Q; ++c)
        for (int rr = 0; rr < Q; ++rr) S[rr + c * Q] += u[rr] * u[c] + C[rr + c * Q];
      if (settings.resfil2) {
        matmulc(Q, Q, Q, TD.data(), T.data(), tmp.data());
        for (size_t i = 0; i < QQ; ++i) disp[i] += tmp[i];
        double* Dj = d.Dinv.data() + static_cast<size_t>(j) * QQ;
        // A dispersion that cannot be inverted is stored as zeros with -99 in its first element,
        // which marks the unit's matrix as unavailable.
        if (!invsym(Q, disp.data(), Dj, nullptr)) {
          std::fill(Dj, Dj + QQ, 0.0);
          Dj[0] = -99.0;
        }
      }
    }
    L = -static_cast<double>(n) * lndetT - sumlndetVT - lndetM - quad;
    // A plain EM step should not lower the criterion, but an extrapolated one can. In that case
    // the saved T is restored and the whole pass runs again without acceleration, replacing the u,
    // fit, gamma and Vg of the failed attempt.
    if (accelerated && t > 1 && L < Lprev) {
      T = Tsave;
      skipaccel = true;
      goto redo;
    }
    // Stop test on the percentage change of L.
    if (t >= 2) {
      // The change is relative to the size of the previous value: from -200 to -199.99 is 0.005
      // percent. Changes smaller than 1e-8 in either direction are raised to 1e-8, so rounding
      // noise counts as convergence, while a larger fall does not stop the run.
      double dd = 100.0 * (L - Lprev) / std::fabs(Lprev);
      if (std::fabs(dd) < 1.0e-8) dd = 1.0e-8;
      if (dd >= 0.0 && dd <= settings.stopmicro && t != settings.microit) stop = true;
    }
    if (veq::stopasked) {
      // A change in kbstop across the call is read as a decision to stop. The iteration is still
      // finished, and kbstopped keeps the small-change message out of the listing.
      int before = veq::kbstop;
      veq::askstopiter();
      if (veq::kbstop != before) {
        stop = true;
        kbstopped = true;
      }
    }
    // M step.
    for (size_t i = 0; i < QQ; ++i) T[i] = S[i] / static_cast<double>(n);
    const double ll = vkloglik(L, d.sumlndetV, n, Q, F);
    hist.push_back(ll);
    if (!veq::listingisconsole()) {
      std::printf("The value of the log-likelihood function at iteration %d = %lE\n", t, ll);
      std::fflush(stdout);
    }
    if (outfile) {
      const bool last = stop || t == settings.microit;
      if (t == settings.microit || (settings.debuglevel == 0 && t >= 6 && stop)) {
        for (int k = 0; k < 3; ++k) std::fprintf(outfile, "%s.\n", std::string(51, ' ').c_str());
        // The first five iterations are normally listed as they happen, and this adds the last few
        // before the final one. At t = 12, m is 4 and iterations 8 to 11 are printed; the line for
        // 12 follows after the tables.
        const int m = std::min(t - 5, 4);
        for (int k = t - m; k <= t - 1; ++k) loglikline(outfile, k, hist[static_cast<size_t>(k - 1)]);
      }
      if (last || settings.debuglevel != 0) {
        if (stop && !kbstopped && t != settings.microit)
          std::fprintf(outfile, "\nIterations stopped due to small change in likelihood function\n");
        std::fprintf(outfile, "%s******* ITERATION %d *******\n\n", veq::htmlmode ? "" : "\f", t);
        fitobserver().printnewtau(Q, 0, 0, 1, 0, T.data());
        fitobserver().printtaucorr(Q, T.data());
        std::vector<double> rel = reliabilities(T);
        fitobserver().printreliab(Q, rel.data());
        loglikline(outfile, t, ll);
      } else if (t <= 5) {
        loglikline(outfile, t, ll);
      }
    }
    Lprev = L;
    est.iterations = t;
    ++t;
  }
  veq::installhandlers();
  // The final values are copied into vkdata before vkresults runs, since that function takes the
  // log-likelihood from there and the estimates from est.
  d.L = L;
  d.loglik = vkloglik(L, d.sumlndetV, n, Q, F);
  d.gamma = gamma;
  d.Vg = est.Vg;
  d.T = T;
  est.loglik = d.loglik;

  // 4. Results, 5. the units left out.
  vkresults(d);
}

}  // namespace veq2
