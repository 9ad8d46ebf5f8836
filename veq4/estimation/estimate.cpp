// The four-level fit by full maximum likelihood: the least-squares start, the EM iterations
// with their extrapolation, the final statistics and the order of the reports.
#include "veq4/estimation/estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/em/cholstep.h"
#include "common/em/emdriver.h"
#include "common/io/binio.h"
#include "common/linalg/matcheck.h"
#include "common/linalg/matrix.h"
#include "common/nested/unitpass.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/scratch.h"
#include "veq4/estimation/fitwork.h"
#include "veq4/model/estimstate.h"
#include "veq4/model/exitcodes.h"
#include "veq4/model/runstate.h"
#include "veq4/model/family.h"

namespace veq4 {

namespace {

constexpr double kMissing = -1e36;

void nl() { veq::outnewline(veq::outfile); }

// C += alpha * op(A) * op(B) with op(A) m x k and op(B) k x n, compact column-major storage.
inline void gm(bool ta, bool tb, int m, int n, int k, double alpha, const double* A, const double* B, double* C) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      double s = 0.0;
      for (int p = 0; p < k; ++p) s += (ta ? A[p + i * k] : A[i + p * m]) * (tb ? B[j + p * n] : B[p + j * k]);
      C[i + j * m] += alpha * s;
    }
}

// Ainv = A^-1 with lndet = ln|A|; false when A is not positive definite.
bool invlog(int n, const double* A, double* Ainv, double* lndet) {
  if (n == 0) {
    *lndet = 0.0;
    return true;
  }
  if (n == 1) {
    if (!(A[0] > 0.0)) return false;
    Ainv[0] = 1.0 / A[0];
    *lndet = std::log(A[0]);
    return true;
  }
  return veq::spdinverse(n, A, Ainv, lndet) != 0;
}

// The precision check of a unit (C_j, D_k): positive definite, no impossible correlation, and a
// condition number over n of at most 1e7 (a 1 x 1 matrix has condition number 1).
bool precisionok(int n, const double* A) {
  if (n <= 1) return n == 0 || A[0] > 1e-35;
  double cond = 0.0;
  if (veq::badcovmat(n, A, &cond, n)) return false;
  return cond / n <= 1e7;
}

// What one E-step leaves: the unit quantities of the final statistics and of the result files.
struct EStep {
  std::vector<double> cinv;   // N2 x q1 x q1: C_j^-1
  std::vector<double> dmat;   // N3 x q2 x q2: D_k before inversion
  std::vector<double> dinv;   // N3 x q2 x q2
  std::vector<double> emat;   // N3 x q3 x q2: E_k
  std::vector<double> e3;     // N3 x q2: c3~ - B3~ gamma
  std::vector<double> gmat;   // N4 x q3 x q3: G_l before inversion
  std::vector<double> ginv;   // N4 x q3 x q3
  std::vector<double> tl;     // N4 x q3: the reduced level-4 vector
  std::vector<double> r2;     // N2 x q1: posterior means of the level-2 effects
  std::vector<double> v2;     // N2 x q1 x q1: their covariances / sigma2 (with RESFIL2)
  std::vector<double> u3, u3cov, v4;  // level-3 and level-4 posterior means, level-3 covariances
  std::vector<double> spi, sbeta, sgam;  // sigma2 * inverse taus used
};
EStep es;

// Result of an E-step: the log-likelihood of the parameters that entered, the new taus, the
// new sigma2 and the GLS gammas with their covariance; glsok false when the GLS step failed,
// unitsok false when a trial E-step met a unit it cannot take (the other fields are then unset).
struct StepResult {
  double L = 0.0;
  std::vector<double> taupi, taubeta, taugamma, gammas, gamcov;
  double sigma2 = 0.0;
  bool glsok = true;
  bool unitsok = true;
};

// A unit that a trial E-step cannot take: a precision that fails its checks.
struct UnitFailure {};

const char* kTauName[3] = {"Tau(pi)", "Tau(beta)", "Tau(gamma)"};

// sigma2 * T^-1 of a tau, or code 12 naming it.
void scaledinverse(int n, const std::vector<double>& T, int which, std::vector<double>& out, double* lndet) {
  out.assign(static_cast<size_t>(n) * n, 0.0);
  if (n == 0) {
    *lndet = 0.0;
    return;
  }
  std::vector<double> w(static_cast<size_t>(std::max(3, n * (n + 1) / 2)));
  if (veq::syminvdet(n, T.data(), out.data(), w.data(), n, n) != 0) veq::fatalexit(kExitNotInvertible, kTauName[which]);
  *lndet = w[1];
  for (double& x : out) x *= est.sigma2;
}

double loglikconst = 0.0;

// The macro iterations of a non-linear run: the counter shown to the user, the remaining limit,
// the linear step (the first macro iteration, on the raw outcome), the first working step (the
// one after it), the done flag, the listing offset from which each macro iteration's report is
// written again (-999: none yet), the user's FIXSIGMA2 set aside during the linear step, the
// outcome's grand mean, and the estimates every rewrite of the working data started from.
struct MacroState {
  bool pql = false;
  int counter = 0;
  int remaining = 0;
  bool linearstep = false, firstworking = false, done = false;
  bool keyboard = false;  // the micro iterations were stopped from the keyboard
  long offset = -999;
  double userfixsigma2 = 0.0;
  double outcomemean = 0.0;
  std::vector<double> gammas, taupi, taubeta, taugamma;
};
MacroState macro;

// The observer of the fit under way and what the fit leaves for the result files.
FitObserver* obs = nullptr;
FitResults results;

// The listing is written again from the remembered offset: what stands after it goes, so that
// no text of an earlier macro iteration is left behind a shorter report.
void backtooffset() {
  FILE* o = veq::outfile;
  if (!o || macro.offset == -999 || veq::listingisconsole()) return;
  std::fflush(o);
  if (std::fseek(o, macro.offset, SEEK_SET) != 0 || ftruncate(fileno(o), macro.offset) != 0)
    veq::fatalexit(veq::kExitDiskFull);
}

void rememberoffset() {
  FILE* o = veq::outfile;
  if (!o || veq::listingisconsole()) return;
  std::fflush(o);
  macro.offset = std::ftell(o);
}

// The heading of a macro iteration's results.
void macroheading() {
  FILE* o = veq::outfile;
  if (!o) return;
  const bool logit = outcomefamily().logit();
  if (macro.linearstep) {
    std::fputs(veq::htmlmode ? "<h2>Final Results for Linear Model with the Identity Link Function</h2>"
                             : "\fRESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION\n\n",
               o);
    return;
  }
  if (veq::htmlmode) {
    std::fputs("<h2>Results for Non-linear Model with the Log", o);
    if (logit) std::fputs("it", o);
    std::fputs(" Link Function<br><small>", o);
    std::fputs("Unit-Specific Model, PQL Estimation - ", o);
    std::fprintf(o, "(macro iteration %d)", macro.counter);
    std::fputs("</small></h2>\n", o);
  } else {
    std::fputs("\fRESULTS FOR NON-LINEAR MODEL WITH THE LOG", o);
    if (logit) std::fputs("IT", o);
    std::fputs(" LINK FUNCTION:\n  ", o);
    std::fputs("Unit-Specific Model, PQL Estimation - ", o);
    std::fprintf(o, "(macro iteration %d)", macro.counter);
    std::fputs("\n", o);
  }
}

// One E-step over the units of the hierarchy. The first sweep absorbs each unit into its parent:
// C_j = A2_j + sigma2 TauPi^-1 into D_k, E_k and the level-4 block; D_k into G_l; G_l into the
// GLS system V gamma = w. The second sweep of a level-4 unit, once G_l is inverted, gives the
// posterior means and covariances of its level-3 and level-2 units.
class EStepPass {
 public:
  // A trial pass (at estimates that are only being tried) reports a unit it cannot take in its
  // result instead of ending the run.
  explicit EStepPass(bool trial = false);
  StepResult run();

 private:
  void open4(long l);
  void open3(long k);
  void absorb2(long j);
  void absorb3(long k);
  void close4(long l);
  void posterior3(long k);
  void posterior2(long j);
  StepResult finish() const;

  const int p, q1, q2, q3;
  const long N1, N2, N3, N4;
  const double s2;
  const UnitSums& s;
  const double* g;
  const bool keepv2;
  const bool trial;
  veq::nested::Hierarchy units;
  long curl = 0, curk = 0;  // the level-4 and level-3 unit being visited
  double ldpi = 0, ldbeta = 0, ldgam = 0;
  std::vector<double> V, w, Srr, SV, Suu, SU, Svv, SG;
  double lC = 0, lD = 0, lG = 0, cross = 0, quad = 0;
  std::vector<double> C, T1, T4, TB, cic2, e2, cie2, B3r, c3r, EDi, R, P, c4r, SP, X, W, M, CM, tmp, t2;
};

EStepPass::EStepPass(bool trialpass)
    : p(sizes.p), q1(sizes.q1), q2(sizes.q2), q3(sizes.q3), N1(sizes.N1), N2(sizes.N2), N3(sizes.N3), N4(sizes.N4),
      s2(est.sigma2), s(sums), g(est.gammas.data()), keepv2(settings.resfil[1] != 0), trial(trialpass),
      units(N4, {nest.l3first, nest.l2first}) {
  scaledinverse(q1, est.taupi, 0, es.spi, &ldpi);
  scaledinverse(q2, est.taubeta, 1, es.sbeta, &ldbeta);
  scaledinverse(q3, est.taugamma, 2, es.sgam, &ldgam);
  es.cinv.resize(static_cast<size_t>(N2) * q1 * q1);
  es.dmat.resize(static_cast<size_t>(N3) * q2 * q2);
  es.dinv.resize(static_cast<size_t>(N3) * q2 * q2);
  es.emat.resize(static_cast<size_t>(N3) * q3 * q2);
  es.e3.resize(static_cast<size_t>(N3) * q2);
  es.gmat.resize(static_cast<size_t>(N4) * q3 * q3);
  es.ginv.resize(static_cast<size_t>(N4) * q3 * q3);
  es.tl.resize(static_cast<size_t>(N4) * q3);
  es.r2.resize(static_cast<size_t>(N2) * q1);
  es.v2.resize(keepv2 ? static_cast<size_t>(N2) * q1 * q1 : 0);
  es.u3.resize(static_cast<size_t>(N3) * q2);
  es.u3cov.resize(static_cast<size_t>(N3) * q2 * q2);
  es.v4.resize(static_cast<size_t>(N4) * q3);
  V = s.XX;
  w = s.Xy;
  Srr.assign(q1 * q1, 0.0);
  SV.assign(q1 * q1, 0.0);
  Suu.assign(q2 * q2, 0.0);
  SU.assign(q2 * q2, 0.0);
  Svv.assign(q3 * q3, 0.0);
  SG.assign(q3 * q3, 0.0);
  const int qm = std::max({q1, q2, q3, 1});
  C.resize(q1 * q1);
  T1.resize(q1 * std::max(q2, 1));
  T4.resize(q1 * std::max(q3, 1));
  TB.resize(q1 * std::max(p, 1));
  cic2.resize(q1);
  e2.resize(q1);
  cie2.resize(q1);
  B3r.resize(q2 * std::max(p, 1));
  c3r.resize(q2);
  EDi.resize(q3 * q2);
  R.resize(p * q2);
  P.resize(p * q3);
  c4r.resize(q3);
  SP.resize(p * q3);
  X.resize(q3 * q2);
  W.resize(q1 * q3);
  M.resize(q1 * q1);
  CM.resize(q1 * q1);
  tmp.resize(qm);
  t2.resize(qm);
}

StepResult EStepPass::run() {
  try {
    veq::nested::walk(
        units,
        [&](int d, long u) {
          if (d == 0) open4(u);
          else if (d == 1) open3(u);
          else absorb2(u);
        },
        [&](int d, long u) {
          if (d == 1) absorb3(u);
          else if (d == 0) close4(u);
        });
  } catch (const UnitFailure&) {
    StepResult failed;
    failed.glsok = failed.unitsok = false;
    return failed;
  }
  return finish();
}

// G_l = A4_l + sigma2 TauGamma^-1 and the level-4 vectors before the absorption of its units.
void EStepPass::open4(long l) {
  curl = l;
  const double* A4 = &s.A4[static_cast<size_t>(l) * q3 * q3];
  const double* B4 = &s.B4[static_cast<size_t>(l) * q3 * p];
  const double* c4 = &s.c4[static_cast<size_t>(l) * q3];
  double* G = &es.gmat[static_cast<size_t>(l) * q3 * q3];
  double* t = &es.tl[static_cast<size_t>(l) * q3];
  for (int i = 0; i < q3 * q3; ++i) G[i] = A4[i] + es.sgam[static_cast<size_t>(i)];
  for (int i = 0; i < q3; ++i) t[i] = c4[i], c4r[i] = c4[i];
  gm(false, false, q3, 1, p, -1.0, B4, g, t);
  for (int a = 0; a < p; ++a)
    for (int b = 0; b < q3; ++b) P[a + b * p] = B4[b + a * q3];
}

// D_k = A3_k + sigma2 TauBeta^-1, E_k and the level-3 vectors before the absorption of its units.
void EStepPass::open3(long k) {
  curk = k;
  const double* A3 = &s.A3[static_cast<size_t>(k) * q2 * q2];
  const double* D34 = &s.D34[static_cast<size_t>(k) * q2 * q3];
  const double* B3 = &s.B3[static_cast<size_t>(k) * q2 * p];
  const double* c3 = &s.c3[static_cast<size_t>(k) * q2];
  double* D = &es.dmat[static_cast<size_t>(k) * q2 * q2];
  double* E = &es.emat[static_cast<size_t>(k) * q3 * q2];
  double* e3 = &es.e3[static_cast<size_t>(k) * q2];
  for (int i = 0; i < q2 * q2; ++i) D[i] = A3[i] + es.sbeta[static_cast<size_t>(i)];
  for (int a = 0; a < q3; ++a)
    for (int b = 0; b < q2; ++b) E[a + b * q3] = D34[b + a * q2];
  std::copy(B3, B3 + q2 * p, B3r.begin());
  for (int i = 0; i < q2; ++i) c3r[i] = c3[i], e3[i] = c3[i];
  gm(false, false, q2, 1, p, -1.0, B3, g, e3);
}

// Level-2 unit j absorbed: C_j^-1 taken out of its level-3 and level-4 blocks and of V, w.
void EStepPass::absorb2(long j) {
  const long k = curk, l = curl;
  const double* A2 = &s.A2[static_cast<size_t>(j) * q1 * q1];
  const double* D23 = &s.D23[static_cast<size_t>(j) * q1 * q2];
  const double* D24 = &s.D24[static_cast<size_t>(j) * q1 * q3];
  const double* B2 = &s.B2[static_cast<size_t>(j) * q1 * p];
  const double* c2 = &s.c2[static_cast<size_t>(j) * q1];
  double* cj = &es.cinv[static_cast<size_t>(j) * q1 * q1];
  double* D = &es.dmat[static_cast<size_t>(k) * q2 * q2];
  double* E = &es.emat[static_cast<size_t>(k) * q3 * q2];
  double* e3 = &es.e3[static_cast<size_t>(k) * q2];
  double* G = &es.gmat[static_cast<size_t>(l) * q3 * q3];
  double* t = &es.tl[static_cast<size_t>(l) * q3];
  for (int i = 0; i < q1 * q1; ++i) C[i] = A2[i] + es.spi[static_cast<size_t>(i)];
  double ld = 0;
  if (!precisionok(q1, C.data()) || !invlog(q1, C.data(), cj, &ld)) {
    if (trial) throw UnitFailure{};
    veq::fatalexit(kExitCovComp);
  }
  lC += ld;
  std::fill(T1.begin(), T1.end(), 0.0);
  std::fill(T4.begin(), T4.end(), 0.0);
  std::fill(TB.begin(), TB.end(), 0.0);
  gm(false, false, q1, q2, q1, 1.0, cj, D23, T1.data());
  gm(false, false, q1, q3, q1, 1.0, cj, D24, T4.data());
  gm(false, false, q1, p, q1, 1.0, cj, B2, TB.data());
  for (int i = 0; i < q1; ++i) e2[i] = c2[i];
  gm(false, false, q1, 1, p, -1.0, B2, g, e2.data());
  std::fill(cic2.begin(), cic2.end(), 0.0);
  std::fill(cie2.begin(), cie2.end(), 0.0);
  gm(false, false, q1, 1, q1, 1.0, cj, c2, cic2.data());
  gm(false, false, q1, 1, q1, 1.0, cj, e2.data(), cie2.data());
  gm(true, false, q2, q2, q1, -1.0, D23, T1.data(), D);
  gm(true, false, q3, q2, q1, -1.0, D24, T1.data(), E);
  gm(true, false, q2, p, q1, -1.0, D23, TB.data(), B3r.data());
  gm(true, false, q2, 1, q1, -1.0, D23, cic2.data(), c3r.data());
  gm(true, false, q2, 1, q1, -1.0, D23, cie2.data(), e3);
  gm(true, false, q3, q3, q1, -1.0, D24, T4.data(), G);
  gm(true, false, q3, 1, q1, -1.0, D24, cie2.data(), t);
  gm(true, false, q3, 1, q1, -1.0, D24, cic2.data(), c4r.data());
  gm(true, false, p, p, q1, -1.0, B2, TB.data(), V.data());
  gm(true, false, p, 1, q1, -1.0, B2, cic2.data(), w.data());
  gm(true, false, p, q3, q1, -1.0, B2, T4.data(), P.data());
}

// Level-3 unit k absorbed: D_k^-1 taken out of its level-4 block and of V, w.
void EStepPass::absorb3(long k) {
  const long l = curl;
  double* D = &es.dmat[static_cast<size_t>(k) * q2 * q2];
  const double* E = &es.emat[static_cast<size_t>(k) * q3 * q2];
  const double* e3 = &es.e3[static_cast<size_t>(k) * q2];
  double* G = &es.gmat[static_cast<size_t>(l) * q3 * q3];
  double* t = &es.tl[static_cast<size_t>(l) * q3];
  double* Di = &es.dinv[static_cast<size_t>(k) * q2 * q2];
  double ld = 0;
  if (!precisionok(q2, D) || !invlog(q2, D, Di, &ld)) {
    if (trial) throw UnitFailure{};
    veq::fatalexit(kExitCovComp);
  }
  lD += ld;
  std::fill(EDi.begin(), EDi.end(), 0.0);
  gm(false, false, q3, q2, q2, 1.0, E, Di, EDi.data());
  gm(false, true, q3, q3, q2, -1.0, EDi.data(), E, G);
  gm(false, false, q3, 1, q2, -1.0, EDi.data(), e3, t);
  gm(false, false, q3, 1, q2, -1.0, EDi.data(), c3r.data(), c4r.data());
  std::fill(R.begin(), R.end(), 0.0);
  gm(true, false, p, q2, q2, 1.0, B3r.data(), Di, R.data());
  gm(false, true, p, q3, q2, -1.0, R.data(), E, P.data());
  gm(false, false, p, p, q2, -1.0, R.data(), B3r.data(), V.data());
  gm(false, false, p, 1, q2, -1.0, R.data(), c3r.data(), w.data());
}

// Level-4 unit l: G_l^-1 taken out of V, w; the posterior mean of its effects, then the second
// sweep over its units.
void EStepPass::close4(long l) {
  const double* A4 = &s.A4[static_cast<size_t>(l) * q3 * q3];
  const double* B4 = &s.B4[static_cast<size_t>(l) * q3 * p];
  const double* c4 = &s.c4[static_cast<size_t>(l) * q3];
  double* G = &es.gmat[static_cast<size_t>(l) * q3 * q3];
  const double* t = &es.tl[static_cast<size_t>(l) * q3];
  double* Gi = &es.ginv[static_cast<size_t>(l) * q3 * q3];
  double ld = 0;
  if (!invlog(q3, G, Gi, &ld)) {
    if (trial) throw UnitFailure{};
    if (veq::outfile) {
      nl();
      std::fputs("Something needs to be fixed at level-3\n", veq::outfile);
      nl();
    }
    veq::listedexit("Something needs to be fixed at level-3");
  }
  lG += ld;
  for (int i = 0; i < q3 * q3; ++i) SG[i] += Gi[i];
  std::fill(SP.begin(), SP.end(), 0.0);
  gm(false, false, p, q3, q3, 1.0, P.data(), Gi, SP.data());
  gm(false, true, p, p, q3, -1.0, SP.data(), P.data(), V.data());
  gm(false, false, p, 1, q3, -1.0, SP.data(), c4r.data(), w.data());

  // Posterior means and covariances of the unit's effects.
  double* v = &es.v4[static_cast<size_t>(l) * q3];
  std::fill(v, v + q3, 0.0);
  gm(false, false, q3, 1, q3, 1.0, Gi, t, v);
  gm(false, true, q3, q3, 1, 1.0, v, v, Svv.data());
  // e4 = c4 - B4 gamma for the quadratic forms.
  for (int i = 0; i < q3; ++i) tmp[i] = c4[i];
  gm(false, false, q3, 1, p, -1.0, B4, g, tmp.data());
  cross += veq::dot(q3, v, tmp.data());
  std::fill(t2.begin(), t2.end(), 0.0);
  gm(false, false, q3, 1, q3, 1.0, A4, v, t2.data());
  quad += veq::dot(q3, v, t2.data());
  veq::nested::descendchildren(
      units, 0, l,
      [&](int d, long u) {
        if (d == 1) posterior3(u);
        else posterior2(u);
      },
      [](int, long) {});
}

// Posterior mean u_k and covariance of level-3 unit k, given its level-4 unit's v.
void EStepPass::posterior3(long k) {
  curk = k;
  const long l = curl;
  const double* A3 = &s.A3[static_cast<size_t>(k) * q2 * q2];
  const double* D34 = &s.D34[static_cast<size_t>(k) * q2 * q3];
  const double* B3 = &s.B3[static_cast<size_t>(k) * q2 * p];
  const double* c3 = &s.c3[static_cast<size_t>(k) * q2];
  const double* E = &es.emat[static_cast<size_t>(k) * q3 * q2];
  const double* Di = &es.dinv[static_cast<size_t>(k) * q2 * q2];
  const double* Gi = &es.ginv[static_cast<size_t>(l) * q3 * q3];
  const double* v = &es.v4[static_cast<size_t>(l) * q3];
  double* u = &es.u3[static_cast<size_t>(k) * q2];
  double* U = &es.u3cov[static_cast<size_t>(k) * q2 * q2];
  for (int i = 0; i < q2; ++i) tmp[i] = es.e3[static_cast<size_t>(k) * q2 + i];
  gm(true, false, q2, 1, q3, -1.0, E, v, tmp.data());
  std::fill(u, u + q2, 0.0);
  gm(false, false, q2, 1, q2, 1.0, Di, tmp.data(), u);
  std::fill(EDi.begin(), EDi.end(), 0.0);
  gm(false, false, q3, q2, q2, 1.0, E, Di, EDi.data());
  std::fill(X.begin(), X.end(), 0.0);
  gm(false, false, q3, q2, q3, 1.0, Gi, EDi.data(), X.data());
  std::copy(Di, Di + q2 * q2, U);
  gm(true, false, q2, q2, q3, 1.0, EDi.data(), X.data(), U);
  for (int i = 0; i < q2 * q2; ++i) SU[i] += U[i];
  gm(false, true, q2, q2, 1, 1.0, u, u, Suu.data());
  for (int i = 0; i < q2; ++i) tmp[i] = c3[i];
  gm(false, false, q2, 1, p, -1.0, B3, g, tmp.data());
  cross += veq::dot(q2, u, tmp.data());
  std::fill(t2.begin(), t2.end(), 0.0);
  gm(false, false, q2, 1, q2, 1.0, A3, u, t2.data());
  gm(false, false, q2, 1, q3, 2.0, D34, v, t2.data());
  quad += veq::dot(q2, u, t2.data());
}

// Posterior mean r_j and covariance of level-2 unit j, given its level-3 unit's u and D^-1.
void EStepPass::posterior2(long j) {
  const long k = curk, l = curl;
  const double* A2 = &s.A2[static_cast<size_t>(j) * q1 * q1];
  const double* D23 = &s.D23[static_cast<size_t>(j) * q1 * q2];
  const double* D24 = &s.D24[static_cast<size_t>(j) * q1 * q3];
  const double* B2 = &s.B2[static_cast<size_t>(j) * q1 * p];
  const double* c2 = &s.c2[static_cast<size_t>(j) * q1];
  const double* cj = &es.cinv[static_cast<size_t>(j) * q1 * q1];
  const double* Di = &es.dinv[static_cast<size_t>(k) * q2 * q2];
  const double* u = &es.u3[static_cast<size_t>(k) * q2];
  const double* Gi = &es.ginv[static_cast<size_t>(l) * q3 * q3];
  const double* v = &es.v4[static_cast<size_t>(l) * q3];
  double* r = &es.r2[static_cast<size_t>(j) * q1];
  for (int i = 0; i < q1; ++i) e2[i] = c2[i];
  gm(false, false, q1, 1, p, -1.0, B2, g, e2.data());
  for (int i = 0; i < q1; ++i) tmp[i] = e2[i];
  gm(false, false, q1, 1, q2, -1.0, D23, u, tmp.data());
  gm(false, false, q1, 1, q3, -1.0, D24, v, tmp.data());
  std::fill(r, r + q1, 0.0);
  gm(false, false, q1, 1, q1, 1.0, cj, tmp.data(), r);
  gm(false, true, q1, q1, 1, 1.0, r, r, Srr.data());
  cross += veq::dot(q1, r, e2.data());
  std::fill(t2.begin(), t2.end(), 0.0);
  gm(false, false, q1, 1, q1, 1.0, A2, r, t2.data());
  gm(false, false, q1, 1, q2, 2.0, D23, u, t2.data());
  gm(false, false, q1, 1, q3, 2.0, D24, v, t2.data());
  quad += veq::dot(q1, r, t2.data());
  // Var(r_j)/sigma2 = C^-1 + C^-1 (D23 D^-1 D23' + W G^-1 W') C^-1, W = D24 - D23 D^-1 E'.
  std::copy(D24, D24 + q1 * q3, W.begin());
  gm(false, true, q1, q3, q2, -1.0, D23, EDi.data(), W.data());
  std::fill(M.begin(), M.end(), 0.0);
  std::fill(T1.begin(), T1.end(), 0.0);
  gm(false, false, q1, q2, q2, 1.0, D23, Di, T1.data());
  gm(false, true, q1, q1, q2, 1.0, T1.data(), D23, M.data());
  std::fill(T4.begin(), T4.end(), 0.0);
  gm(false, false, q1, q3, q3, 1.0, W.data(), Gi, T4.data());
  gm(false, true, q1, q1, q3, 1.0, T4.data(), W.data(), M.data());
  std::fill(CM.begin(), CM.end(), 0.0);
  gm(false, false, q1, q1, q1, 1.0, cj, M.data(), CM.data());
  double* vj = keepv2 ? &es.v2[static_cast<size_t>(j) * q1 * q1] : C.data();
  std::copy(cj, cj + q1 * q1, vj);
  gm(false, false, q1, q1, q1, 1.0, CM.data(), cj, vj);
  for (int i = 0; i < q1 * q1; ++i) SV[i] += vj[i];
}

// The log-likelihood of the parameters that entered, the new taus and sigma2, the GLS gammas.
StepResult EStepPass::finish() const {
  StepResult res;
  std::vector<double> XXg(p, 0.0);
  gm(false, false, p, 1, p, 1.0, s.XX.data(), g, XXg.data());
  const double ee = s.yy - 2.0 * veq::dot(p, g, s.Xy.data()) + veq::dot(p, g, XXg.data());
  const double Q = ee - cross;
  const double rss = ee - 2.0 * cross + quad;
  const double dims = static_cast<double>(q1 * N2 + q2 * N3 + q3 * N4);
  const double trs = veq::trprod(q1, es.spi.data(), SV.data()) + veq::trprod(q2, es.sbeta.data(), SU.data()) +
                     veq::trprod(q3, es.sgam.data(), SG.data());
  const double S = rss + s2 * dims - s2 * trs;
  res.L = loglikconst - 0.5 * (static_cast<double>(N2) * ldpi +
                               static_cast<double>(N1 - q1 * N2 - q3 * N4 - q2 * N3) * std::log(s2) +
                               static_cast<double>(N3) * ldbeta + static_cast<double>(N4) * ldgam + lG + lD + lC +
                               Q / s2);
  res.taupi.resize(q1 * q1);
  res.taubeta.resize(q2 * q2);
  res.taugamma.resize(q3 * q3);
  for (int i = 0; i < q1 * q1; ++i) res.taupi[i] = (s2 * SV[i] + Srr[i]) / static_cast<double>(N2);
  for (int i = 0; i < q2 * q2; ++i) res.taubeta[i] = (s2 * SU[i] + Suu[i]) / static_cast<double>(N3);
  for (int i = 0; i < q3 * q3; ++i) res.taugamma[i] = (s2 * SG[i] + Svv[i]) / static_cast<double>(N4);
  std::vector<double>* T[3] = {&res.taupi, &res.taubeta, &res.taugamma};
  const int n[3] = {q1, q2, q3};
  for (int m = 0; m < 3; ++m)
    if (settings.diag[m])
      for (int i = 0; i < n[m]; ++i)
        for (int j = 0; j < n[m]; ++j)
          if (i != j) (*T[m])[static_cast<size_t>(i + j * n[m])] = 0.0;
  res.sigma2 = settings.fixsigma2 != 0.0 ? s2 : S / static_cast<double>(N1);

  // The GLS step for the gammas.
  res.gamcov.assign(static_cast<size_t>(p) * p, 0.0);
  std::vector<double> work(static_cast<size_t>(std::max(3, p * (p + 1) / 2)));
  res.glsok = veq::syminvdet(p, V.data(), res.gamcov.data(), work.data(), p, p) == 0;
  if (res.glsok) {
    for (int i = 0; i < p; ++i)
      if (res.gamcov[static_cast<size_t>(i + i * p)] < 0.0) res.glsok = false;
    if (res.glsok && (veq::badcorr(p, res.gamcov.data(), p) || !veq::posdefcheck(p, res.gamcov.data(), nullptr, p)))
      res.glsok = false;
  }
  res.gammas.assign(static_cast<size_t>(p), 0.0);
  if (res.glsok) gm(false, false, p, 1, p, 1.0, res.gamcov.data(), w.data(), res.gammas.data());
  return res;
}

StepResult estep(bool trial = false) { return EStepPass(trial).run(); }

// The estimates shown while iterating and at the end: reliabilities of the three levels.
void reliabilities() {
  const int q[3] = {sizes.q1, sizes.q2, sizes.q3};
  const std::vector<double>* T[3] = {&est.taupi, &est.taubeta, &est.taugamma};
  const double s2 = est.sigma2;
  for (int lev = 0; lev < 3; ++lev) {
    est.reliab[lev].assign(static_cast<size_t>(q[lev]), 0.0);
    est.relunits[lev] = 0;
  }
  const UnitSums& s = sums;
  auto addunit = [&](int lev, const double* Mx) {
    const int n = q[lev];
    std::vector<double> Mi(static_cast<size_t>(n) * n), wk(static_cast<size_t>(std::max(3, n * (n + 1) / 2)));
    if (veq::syminvdet(n, Mx, Mi.data(), wk.data(), n, n) != 0) return;
    for (int i = 0; i < n; ++i) {
      const double Tii = (*T[lev])[static_cast<size_t>(i + i * n)];
      est.reliab[lev][static_cast<size_t>(i)] += Tii / (s2 * Mi[static_cast<size_t>(i + i * n)] + Tii);
    }
    est.relunits[lev] += 1;
  };
  const int q1 = q[0], q2 = q[1], q3 = q[2];
  for (long j = 0; j < sizes.N2; ++j) addunit(0, &s.A2[static_cast<size_t>(j) * q1 * q1]);
  std::vector<double> Mx;
  for (long k = 0; k < sizes.N3; ++k) {
    Mx.assign(es.dmat.begin() + static_cast<long>(k) * q2 * q2, es.dmat.begin() + static_cast<long>(k + 1) * q2 * q2);
    for (int i = 0; i < q2 * q2; ++i) Mx[static_cast<size_t>(i)] -= es.sbeta[static_cast<size_t>(i)];
    addunit(1, Mx.data());
  }
  for (long l = 0; l < sizes.N4; ++l) {
    Mx.assign(es.gmat.begin() + static_cast<long>(l) * q3 * q3, es.gmat.begin() + static_cast<long>(l + 1) * q3 * q3);
    for (int i = 0; i < q3 * q3; ++i) Mx[static_cast<size_t>(i)] -= es.sgam[static_cast<size_t>(i)];
    addunit(2, Mx.data());
  }
  for (int lev = 0; lev < 3; ++lev)
    if (est.relunits[lev] > 0)
      for (double& r : est.reliab[lev]) r /= static_cast<double>(est.relunits[lev]);
}

// Chi-square statistics of the variance components from the unit-wise estimates.
void chisquares() {
  const int p = sizes.p, q1 = sizes.q1, q2 = sizes.q2, q3 = sizes.q3;
  const double s2 = est.sigma2;
  const double* g = est.gammas.data();
  const UnitSums& s = sums;
  for (int lev = 0; lev < 3; ++lev) est.chisq[lev].assign(static_cast<size_t>(lev == 0 ? q1 : lev == 1 ? q2 : q3), 0.0);
  long left[3] = {0, 0, 0};
  std::vector<double> b4(static_cast<size_t>(sizes.N4) * q3, 0.0), b3(static_cast<size_t>(sizes.N3) * q2, 0.0);
  std::vector<bool> out4(static_cast<size_t>(sizes.N4), false), out3(static_cast<size_t>(sizes.N3), false);
  auto solve = [](int n, const double* Mx, const double* rhs, double* b, std::vector<double>& Mi) {
    Mi.assign(static_cast<size_t>(n) * n, 0.0);
    std::vector<double> wk(static_cast<size_t>(std::max(3, n * (n + 1) / 2)));
    if (veq::syminvdet(n, Mx, Mi.data(), wk.data(), n, n) != 0) return false;
    std::fill(b, b + n, 0.0);
    gm(false, false, n, 1, n, 1.0, Mi.data(), rhs, b);
    return true;
  };
  std::vector<double> Mx, Mi, rhs;
  for (long l = 0; l < sizes.N4; ++l) {
    Mx.assign(es.gmat.begin() + static_cast<long>(l) * q3 * q3, es.gmat.begin() + static_cast<long>(l + 1) * q3 * q3);
    for (int i = 0; i < q3 * q3; ++i) Mx[static_cast<size_t>(i)] -= es.sgam[static_cast<size_t>(i)];
    double* b = &b4[static_cast<size_t>(l) * q3];
    if (!solve(q3, Mx.data(), &es.tl[static_cast<size_t>(l) * q3], b, Mi)) {
      out4[static_cast<size_t>(l)] = true;
      left[2] += 1;
      continue;
    }
    for (int i = 0; i < q3; ++i) est.chisq[2][static_cast<size_t>(i)] += b[i] * b[i] / (s2 * Mi[static_cast<size_t>(i + i * q3)]);
  }
  for (long l = 0; l < sizes.N4; ++l)
    for (long k = nest.l3first[static_cast<size_t>(l)]; k < nest.l3first[static_cast<size_t>(l) + 1]; ++k) {
      Mx.assign(es.dmat.begin() + static_cast<long>(k) * q2 * q2, es.dmat.begin() + static_cast<long>(k + 1) * q2 * q2);
      for (int i = 0; i < q2 * q2; ++i) Mx[static_cast<size_t>(i)] -= es.sbeta[static_cast<size_t>(i)];
      rhs.assign(es.e3.begin() + static_cast<long>(k) * q2, es.e3.begin() + static_cast<long>(k + 1) * q2);
      gm(true, false, q2, 1, q3, -1.0, &es.emat[static_cast<size_t>(k) * q3 * q2], &b4[static_cast<size_t>(l) * q3],
         rhs.data());
      double* b = &b3[static_cast<size_t>(k) * q2];
      if (out4[static_cast<size_t>(l)] || !solve(q2, Mx.data(), rhs.data(), b, Mi)) {
        out3[static_cast<size_t>(k)] = true;
        left[1] += 1;
        continue;
      }
      for (int i = 0; i < q2; ++i) est.chisq[1][static_cast<size_t>(i)] += b[i] * b[i] / (s2 * Mi[static_cast<size_t>(i + i * q2)]);
    }
  std::vector<double> bj(static_cast<size_t>(q1));
  for (long l = 0; l < sizes.N4; ++l)
    for (long k = nest.l3first[static_cast<size_t>(l)]; k < nest.l3first[static_cast<size_t>(l) + 1]; ++k)
      for (long j = nest.l2first[static_cast<size_t>(k)]; j < nest.l2first[static_cast<size_t>(k) + 1]; ++j) {
        veq::checkinterrupt();
        rhs.assign(s.c2.begin() + static_cast<long>(j) * q1, s.c2.begin() + static_cast<long>(j + 1) * q1);
        gm(false, false, q1, 1, p, -1.0, &s.B2[static_cast<size_t>(j) * q1 * p], g, rhs.data());
        gm(false, false, q1, 1, q3, -1.0, &s.D24[static_cast<size_t>(j) * q1 * q3], &b4[static_cast<size_t>(l) * q3],
           rhs.data());
        gm(false, false, q1, 1, q2, -1.0, &s.D23[static_cast<size_t>(j) * q1 * q2], &b3[static_cast<size_t>(k) * q2],
           rhs.data());
        if (out3[static_cast<size_t>(k)] || !solve(q1, &s.A2[static_cast<size_t>(j) * q1 * q1], rhs.data(), bj.data(), Mi)) {
          left[0] += 1;
          continue;
        }
        for (int i = 0; i < q1; ++i)
          est.chisq[0][static_cast<size_t>(i)] += bj[static_cast<size_t>(i)] * bj[static_cast<size_t>(i)] /
                                                 (s2 * Mi[static_cast<size_t>(i + i * q1)]);
      }
  est.chiunits[0] = sizes.N2 - left[0];
  est.chiunits[1] = sizes.N3 - left[1];
  est.chiunits[2] = sizes.N4 - left[2];
}

// Counts behind the degrees of freedom of the variance-component tests.
struct VarCompCounts {
  std::vector<int> a3, a4, s2, b4, s3, s4;
};

VarCompCounts varcompcounts() {
  VarCompCounts c;
  auto israndom = [](const TermTable& t, int link) { return link >= 0 && t.rec[static_cast<size_t>(link)].fixed == 0 ? 1 : 0; };
  const int used = terms.fixed.used();
  auto count = [&](int from, const TermRecord& t, int level) {
    int n = 0;
    for (int r = from; r >= 0 && r < used; ++r) {
      const TermRecord& f = terms.fixed.rec[static_cast<size_t>(r)];
      if (f.nfactors == 0) continue;
      auto same = [&](int i) { return f.levels[i] == t.levels[i] && f.vars[i] == t.vars[i]; };
      bool ok = false;
      if (level == 4) ok = same(0) && same(1) && same(2);
      else if (level == 3) ok = same(0) && same(1) && f.vars[2] == 0;
      else ok = same(0) && f.vars[1] == 0 && f.vars[2] == 0;
      if (ok) ++n;
    }
    return n;
  };
  const TermTable* tabs[3] = {&terms.l2, &terms.l3, &terms.l4};
  for (int lev = 0; lev < 3; ++lev) {
    const TermTable& tab = *tabs[lev];
    for (int r = 0; r < tab.used(); ++r) {
      const TermRecord& t = tab.rec[static_cast<size_t>(r)];
      if (t.fixed != 0) continue;
      const int link = t.interceptlink;
      const TermRecord* f = link >= 0 ? &terms.fixed.rec[static_cast<size_t>(link)] : nullptr;
      if (lev == 0) {
        c.a3.push_back(f ? israndom(terms.l3, f->l3link) : 0);
        c.a4.push_back(f ? israndom(terms.l4, f->l4link) : 0);
        c.s2.push_back(f ? count(link, t, 2) : 0);
      } else if (lev == 1) {
        c.b4.push_back(f ? israndom(terms.l4, f->l4link) : 0);
        c.s3.push_back(f ? count(link, t, 3) : 0);
      } else {
        c.s4.push_back(f ? count(link, t, 4) : 0);
      }
    }
  }
  return c;
}

void note(const char* what, long used, long total) {
  if (used == total) return;
  veq::analysisunits = total;
  veq::sufficientnote(what, used);
}

// The variance parameters as one vector theta for the steps in the Cholesky factors of the taus:
// per level the distinct elements of its tau (lower triangle row by row; a tau kept diagonal
// gives its variances, each a block of its own), then sigma2 when it is estimated.
struct ThetaLayout {
  std::vector<veq::em::CovBlock> blocks;
  std::vector<std::array<int, 3>> at;   // per element: level (3 for sigma2), row, column
  std::vector<std::array<int, 2>> ref;  // per element: the positions of the variances of its row and column
  std::vector<int> block;               // per element: its block, -1 for sigma2
  std::vector<double> scale;            // per block: the square root of its largest variance at the start
};

std::vector<double>* taulevel(int m) {
  std::vector<double>* T[3] = {&est.taupi, &est.taubeta, &est.taugamma};
  return T[m];
}

// start: the taus of the three levels at the start of the iterations.
ThetaLayout thetalayout(const std::vector<double>* start) {
  ThetaLayout lay;
  const int q[3] = {sizes.q1, sizes.q2, sizes.q3};
  for (int m = 0; m < 3; ++m) {
    const int n = q[m], first = static_cast<int>(lay.at.size());
    auto var = [&](int i) { return std::sqrt(std::max(0.0, start[m][static_cast<size_t>(i + i * n)])); };
    if (settings.diag[m]) {
      for (int i = 0; i < n; ++i) {
        const int a = static_cast<int>(lay.at.size());
        lay.block.push_back(static_cast<int>(lay.blocks.size()));
        lay.blocks.push_back({1, a});
        lay.scale.push_back(var(i));
        lay.at.push_back({m, i, i});
        lay.ref.push_back({a, a});
      }
      continue;
    }
    double big = 0.0;
    for (int i = 0; i < n; ++i) big = std::max(big, var(i));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        lay.block.push_back(static_cast<int>(lay.blocks.size()));
        lay.at.push_back({m, i, j});
        lay.ref.push_back({first + i * (i + 3) / 2, first + j * (j + 3) / 2});
      }
    lay.blocks.push_back({n, first});
    lay.scale.push_back(big);
  }
  if (settings.fixsigma2 == 0.0) {
    const int a = static_cast<int>(lay.at.size());
    lay.block.push_back(-1);
    lay.at.push_back({3, 0, 0});
    lay.ref.push_back({a, a});
  }
  return lay;
}

// The scale of each factor for the differences of the score: the largest element of its block's
// factor, or the root of the block's largest variance at the start when that is larger (a
// factor on its way to 0 has no scale of its own); sigma2 itself.
std::vector<double> factorsizes(const ThetaLayout& lay, const std::vector<double>& lambda) {
  std::vector<double> size(lambda.size(), 0.0);
  for (size_t a = 0; a < lambda.size(); ++a) {
    const int b = lay.block[a];
    if (b < 0) {
      size[a] = std::fabs(lambda[a]);
      continue;
    }
    const veq::em::CovBlock& cb = lay.blocks[static_cast<size_t>(b)];
    double big = lay.scale[static_cast<size_t>(b)];
    for (int e = 0; e < cb.n * (cb.n + 1) / 2; ++e) big = std::max(big, std::fabs(lambda[static_cast<size_t>(cb.offset + e)]));
    size[a] = big;
  }
  return size;
}

int taudim(int m) {
  const int q[3] = {sizes.q1, sizes.q2, sizes.q3};
  return q[m];
}

std::vector<double> gettheta(const ThetaLayout& lay) {
  std::vector<double> theta;
  for (const auto& e : lay.at)
    theta.push_back(e[0] == 3 ? est.sigma2 : (*taulevel(e[0]))[static_cast<size_t>(e[1] + e[2] * taudim(e[0]))]);
  return theta;
}

void settheta(const ThetaLayout& lay, const std::vector<double>& theta) {
  for (size_t a = 0; a < lay.at.size(); ++a) {
    const auto& e = lay.at[a];
    if (e[0] == 3) {
      est.sigma2 = theta[a];
      continue;
    }
    std::vector<double>& T = *taulevel(e[0]);
    const int n = taudim(e[0]);
    T[static_cast<size_t>(e[1] + e[2] * n)] = T[static_cast<size_t>(e[2] + e[1] * n)] = theta[a];
  }
}

// A point tried by the steps in the factors: the log-likelihood with the gammas at their GLS
// values there and its score in theta.
struct TrialPoint {
  double L = 0.0;
  std::vector<double> score;
};

// The score from an E-step at theta (Fisher's identity): for a tau of N units,
// (N/2) T^-1 (T_EM - T) T^-1 with T_EM the E-step's update, an off-diagonal element twice; for
// sigma2 N1 (sigma2_EM - sigma2) / (2 sigma2^2).
bool emscore(const ThetaLayout& lay, const StepResult& r, std::vector<double>& score) {
  const int q[3] = {sizes.q1, sizes.q2, sizes.q3};
  const long N[3] = {sizes.N2, sizes.N3, sizes.N4};
  const std::vector<double>* TEM[3] = {&r.taupi, &r.taubeta, &r.taugamma};
  std::vector<double> G[3];
  for (int m = 0; m < 3; ++m) {
    const int n = q[m];
    const std::vector<double>& T = *taulevel(m);
    std::vector<double> Ti(static_cast<size_t>(n) * n), Dm(Ti.size()), W(Ti.size(), 0.0);
    double ld = 0.0;
    if (!invlog(n, T.data(), Ti.data(), &ld)) return false;
    for (size_t i = 0; i < Dm.size(); ++i) Dm[i] = (*TEM[m])[i] - T[i];
    G[m].assign(Ti.size(), 0.0);
    gm(false, false, n, n, n, 1.0, Ti.data(), Dm.data(), W.data());
    gm(false, false, n, n, n, 0.5 * static_cast<double>(N[m]), W.data(), Ti.data(), G[m].data());
  }
  score.assign(lay.at.size(), 0.0);
  for (size_t a = 0; a < lay.at.size(); ++a) {
    const auto& e = lay.at[a];
    if (e[0] == 3) {
      score[a] = static_cast<double>(sizes.N1) * (r.sigma2 - est.sigma2) / (2.0 * est.sigma2 * est.sigma2);
      continue;
    }
    const int n = q[e[0]];
    score[a] = (e[1] == e[2] ? 1.0 : 2.0) * G[e[0]][static_cast<size_t>(e[1] + e[2] * n)];
  }
  return true;
}

// The E-steps at theta, which become the estimates: the first gives the GLS gammas there, the
// second the log-likelihood and the score at them (and the unit quantities of the final
// statistics). false when theta holds no acceptable covariance matrices or a unit fails.
bool trypoint(const ThetaLayout& lay, const std::vector<double>& theta, TrialPoint& pt) {
  settheta(lay, theta);
  if (!tauacceptable(sizes.q1, est.taupi.data()) || !tauacceptable(sizes.q2, est.taubeta.data()) ||
      !tauacceptable(sizes.q3, est.taugamma.data()) || !(est.sigma2 > 0.0))
    return false;
  StepResult gls = estep(true);
  if (!gls.unitsok || !gls.glsok) return false;
  est.gammas = std::move(gls.gammas);
  est.gamcov = std::move(gls.gamcov);
  StepResult r = estep(true);
  if (!r.unitsok || !r.glsok || !emscore(lay, r, pt.score)) return false;
  pt.L = r.L;
  return true;
}

// The steps in the factors end when no element of theta moves by more than kClimbTol relative
// (a tau element relative to sqrt(t_ii t_jj)), or when a step taken promised and gave less than
// kClimbGain (the deviance within 5e-7 of the maximum); at most kClimbMax steps.
constexpr double kClimbTol = 1.0e-6;
constexpr double kClimbGain = 2.5e-7;
constexpr int kClimbMax = 50;

bool stepsmall(const ThetaLayout& lay, const std::vector<double>& from, const std::vector<double>& to) {
  for (size_t a = 0; a < from.size(); ++a) {
    const double scale = std::sqrt(std::fabs(from[static_cast<size_t>(lay.ref[a][0])] * from[static_cast<size_t>(lay.ref[a][1])]));
    if (!(std::fabs(to[a] - from[a]) <= kClimbTol * scale)) return false;
  }
  return true;
}

// theta at lambda + h step, a diagonal element of a factor kept at kFactorFloor times its
// block's scale at least (or where it stands, when below; fromfactors then holds every diagonal
// element of the factor at kFactorFloor times its largest element too): Newton steps take a
// factor on its way to 0 there at once, and the score of a variance much closer to 0 is lost in
// rounding (T_EM - T over T^2).
void stepfactors(const ThetaLayout& lay, const std::vector<double>& lambda, const std::vector<double>& step, double h,
                 std::vector<double>& theta) {
  std::vector<double> to(lambda.size()), zero(lambda.size(), 0.0);
  for (size_t a = 0; a < lambda.size(); ++a) to[a] = lambda[a] + h * step[a];
  for (size_t b = 0; b < lay.blocks.size(); ++b) {
    const veq::em::CovBlock& cb = lay.blocks[b];
    for (int i = 0; i < cb.n; ++i) {
      const size_t d = static_cast<size_t>(cb.offset + i * (i + 3) / 2);
      const double floor = std::min(veq::em::kFactorFloor * lay.scale[b], std::fabs(lambda[d]));
      if (std::fabs(to[d]) < floor) to[d] = std::copysign(floor, to[d]);
    }
  }
  veq::em::fromfactors(lay.blocks, to, zero, 0.0, theta);
}

// Newton steps in the Cholesky factors of the taus (and in sigma2) from theta, whose trial point
// is at, each halved while it lowers the likelihood: they reach a maximum where a tau is
// singular too, which EM only creeps towards. True with theta at the maximum: the steps
// settled or promise too little to go on; the losses of the halved steps fell as the square of
// the step (no direction of ascent is left); after a step taken, no halved step keeps the units
// acceptable (the edge of what the fit can hold); or, after a step that promised less than
// kGainTol, the next cannot be made or taken.
bool climb(const ThetaLayout& lay, std::vector<double>& theta, TrialPoint& at) {
  // What the last step taken promised: once below kGainTol, a step that cannot be made or
  // taken next leaves the estimates where they stand.
  double lastgain = std::numeric_limits<double>::infinity();
  for (int t = 0; t < kClimbMax; ++t) {
    veq::checkinterrupt();
    // A Ctrl-C: the iterations stop where EM left them.
    if (veq::stopasked) return false;
    std::vector<double> lambda, step, next;
    double gain = 0.0;
    TrialPoint probe;
    const veq::em::ScoreAt scoreat = [&](const std::vector<double>& th, std::vector<double>& sc) {
      if (!trypoint(lay, th, probe)) return false;
      sc = probe.score;
      return true;
    };
    if (!veq::em::tofactors(lay.blocks, theta, lambda) ||
        !veq::em::factorstepfromscores(lay.blocks, lambda, at.score, factorsizes(lay, lambda), scoreat, step, &gain))
      return lastgain <= veq::em::kGainTol;
    bool accepted = false, admissible = false;
    double lastdrop = 0.0;
    int h = 0;
    TrialPoint nextpt;
    for (; h <= 10 && !accepted; ++h) {
      stepfactors(lay, lambda, step, std::ldexp(1.0, -h), next);
      if (!trypoint(lay, next, nextpt)) continue;
      admissible = true;
      if (nextpt.L >= at.L) {
        accepted = true;
        break;
      }
      const double drop = at.L - nextpt.L;
      if (h == 10 && lastdrop > 3.0 * drop) return true;
      lastdrop = drop;
    }
    if (!accepted) return gain <= veq::em::kGainTol || lastgain <= veq::em::kGainTol || (!admissible && t > 0);
    const double rise = nextpt.L - at.L;
    const bool small = h == 0 && stepsmall(lay, theta, next);
    theta = next;
    at = std::move(nextpt);
    if (small || (gain <= kClimbGain && rise <= kClimbGain)) return true;
    lastgain = gain;
  }
  return lastgain <= veq::em::kGainTol;
}

// The EM iterations of the run.
class EmRun {
 public:
  veq::em::Stop run();

 private:
  double iterate(veq::em::Loop& loop);
  void converge(veq::em::Loop& loop);
  void askstop(veq::em::Loop& loop);
  void atlimit(veq::em::Loop& loop);
  void results(veq::em::Loop& loop);
  bool attempt(int n, bool mayextrapolate);
  bool tooslow(int t) const;
  bool tomaximum(veq::em::Loop& loop);
  // Largest relative change of sigma2 and the tau elements in the last accepted iteration, and
  // that of every iteration so far.
  double paramchange = 0.0;
  std::vector<double> changes;
  // The taus at the start of the iterations.
  std::vector<double> start[3];
  // The steps in the factors could not confirm a maximum: EM goes on alone.
  bool climbfailed = false;

  const int q1 = sizes.q1, q2 = sizes.q2, q3 = sizes.q3;
  const bool s2est = settings.fixsigma2 == 0.0;
  const int accel = settings.accel;
  int itlimit = settings.numit;
  int stopflag = 0;
  bool keyboard = false;
  double L = kMissing, Lold = kMissing;
  double s21 = 0.0, s22 = 0.0;
  std::vector<double> pi1, pi0, b1, b0, g1, g0;
};

// One attempt at iteration n; false when an extrapolated step was undone.
bool EmRun::attempt(int n, bool mayextrapolate) {
  bool extrapolated = false;
  std::vector<double> bpi, bbeta, bgam, bg, bcov;
  double bs2 = 0, bs21 = 0, bs22 = 0;
  if (mayextrapolate && accel > 0 && n % accel == 0) {
    bpi = est.taupi, bbeta = est.taubeta, bgam = est.taugamma, bg = est.gammas, bcov = est.gamcov;
    bs2 = est.sigma2, bs21 = s21, bs22 = s22;
    double rho = s2est && s21 != s22 ? (est.sigma2 - s21) / (s21 - s22) : 0.0;
    veq::em::AitkenBlock blocks[3] = {{q1, est.taupi.data(), pi1.data(), pi0.data(), settings.diag[0] != 0, false},
                                      {q2, est.taubeta.data(), b1.data(), b0.data(), settings.diag[1] != 0, false},
                                      {q3, est.taugamma.data(), g1.data(), g0.data(), settings.diag[2] != 0, false}};
    if (!veq::em::aitken(&rho, blocks, 3)) return false;
    if (s2est) est.sigma2 = s21 + (est.sigma2 - s21) / (1.0 - rho);
    if (!tauacceptable(q1, est.taupi.data()) || !tauacceptable(q2, est.taubeta.data()) ||
        !tauacceptable(q3, est.taugamma.data()) || !(est.sigma2 > 0.0)) {
      est.taupi = bpi, est.taubeta = bbeta, est.taugamma = bgam, est.sigma2 = bs2;
      return false;
    }
    extrapolated = true;
  } else {
    pi0 = pi1, pi1 = est.taupi;
    b0 = b1, b1 = est.taubeta;
    g0 = g1, g1 = est.taugamma;
    if (!(est.sigma2 > 0.0)) veq::fatalexit(kExitCovComp);
  }
  StepResult r = estep();
  if (!r.glsok) {
    if (extrapolated) {
      est.taupi = bpi, est.taubeta = bbeta, est.taugamma = bgam, est.sigma2 = bs2;
      return false;
    }
    if (veq::outfile) {
      nl();
      std::fputs("V11(GLS) is not positive-definite!\n", veq::outfile);
      nl();
    }
    veq::fatalexit(kExitFixedSingular);
  }
  const double Lprev = L;
  const bool goodpi = tauacceptable(q1, r.taupi.data()), goodbeta = tauacceptable(q2, r.taubeta.data()),
             goodgam = tauacceptable(q3, r.taugamma.data());
  const bool accepted = goodpi && goodbeta && goodgam && r.sigma2 > 0.0 && (Lprev == kMissing || r.L >= Lprev);
  if (!accepted && extrapolated) {
    est.taupi = bpi, est.taubeta = bbeta, est.taugamma = bgam, est.sigma2 = bs2, est.gammas = bg, est.gamcov = bcov;
    s21 = bs21, s22 = bs22;
    return false;
  }
  if (!accepted) {
    const std::vector<double>* T[3] = {&r.taupi, &r.taubeta, &r.taugamma};
    const int dims[3] = {q1, q2, q3};
    for (int m = 0; m < 3; ++m) {
      std::vector<double> inv(static_cast<size_t>(dims[m]) * dims[m]);
      std::vector<double> wk(static_cast<size_t>(std::max(3, dims[m] * (dims[m] + 1) / 2)));
      if (dims[m] && veq::syminvdet(dims[m], T[m]->data(), inv.data(), wk.data(), dims[m], dims[m]) != 0)
        veq::fatalexit(kExitNotInvertible, kTauName[m]);
    }
    for (int m = 0; m < 3; ++m)
      if (veq::badcovmat(dims[m], T[m]->data(), nullptr, dims[m])) {
        if (veq::badcorr(dims[m], T[m]->data(), dims[m]))
          obs->printtaucorr(dims[m], m + 1, dims[m], T[m]->data());
        veq::fatalexit(kExitCovComp);
      }
    if (!(r.sigma2 > 0.0)) veq::fatalexit(kExitCovComp);
    // A plain EM step that lowered the likelihood stands.
  }
  // Largest relative change of the variance parameters in this step.
  double change = s2est ? std::fabs(r.sigma2 - est.sigma2) / std::max(std::fabs(est.sigma2), 1e-300) : 0.0;
  const std::vector<double>* olds[3] = {&est.taupi, &est.taubeta, &est.taugamma};
  const std::vector<double>* news[3] = {&r.taupi, &r.taubeta, &r.taugamma};
  const int dims[3] = {q1, q2, q3};
  for (int m = 0; m < 3; ++m) {
    const int d = dims[m];
    for (int i = 0; i < d; ++i)
      for (int j = 0; j <= i; ++j) {
        const double scale = std::sqrt(std::fabs((*olds[m])[static_cast<size_t>(i + i * d)] * (*olds[m])[static_cast<size_t>(j + j * d)]));
        const double diff = std::fabs((*news[m])[static_cast<size_t>(i + j * d)] - (*olds[m])[static_cast<size_t>(i + j * d)]);
        change = std::max(change, diff / std::max(scale, 1e-300));
      }
  }
  paramchange = change;
  Lold = Lprev;
  L = r.L;
  s22 = s21;
  s21 = est.sigma2;
  est.sigma2 = r.sigma2;
  est.taupi = std::move(r.taupi);
  est.taubeta = std::move(r.taubeta);
  est.taugamma = std::move(r.taugamma);
  est.gammas = std::move(r.gammas);
  est.gamcov = std::move(r.gamcov);
  return true;
}

double EmRun::iterate(veq::em::Loop& loop) {
  bool may = true;
  while (!attempt(loop.t, may)) may = false;
  est.iterations = loop.t;
  est.loglik = L;
  return L;
}

void EmRun::converge(veq::em::Loop& loop) {
  changes.resize(static_cast<size_t>(loop.t) + 1, 0.0);
  changes[static_cast<size_t>(loop.t)] = paramchange;
  if (Lold == kMissing) return;
  const double pct = veq::em::pctchange(L, Lold);
  // The likelihood can be flat while the variance components still drift (EM moves slowly near a
  // maximum): the stop also needs the relative change of sigma2 and of every tau element (against
  // the scale of its variances) to be at most a thousandth of STOPVAL.
  if (!veq::em::settled(pct, settings.stopval) || loop.t == itlimit) return;
  if (paramchange <= settings.stopval * 0.001) {
    stopflag = 1;
    loop.why = veq::em::Stop::converged;
    return;
  }
  // Where EM would not get there before the limit (as next to a variance of 0, which it
  // approaches ever more slowly), steps in the factors of the taus take the estimates to the
  // maximum; a linear fit only, as a macro iteration's micro iterations end at their limit anyway.
  if (macro.pql || climbfailed || !tooslow(loop.t)) return;
  if (tomaximum(loop)) {
    stopflag = 1;
    loop.why = veq::em::Stop::converged;
  } else {
    climbfailed = true;
  }
}

// EM at the pace of its last five iterations (the change of the estimates shrinking by the
// same factor each time) would not bring the change down to the stopping value before the
// iteration limit.
bool EmRun::tooslow(int t) const {
  constexpr int w = 5;
  if (t - w < 2) return false;
  const double now = changes[static_cast<size_t>(t)], before = changes[static_cast<size_t>(t - w)];
  if (!(before > 0.0) || !(now > 0.0)) return false;
  const double rate = std::pow(now / before, 1.0 / w);
  if (!(rate < 1.0)) return true;
  const int limit = settings.itpolicy == 1 ? std::max(itlimit, veq::em::kRaisedLimit) : itlimit;
  return t + std::log(settings.stopval * 0.001 / now) / std::log(rate) > limit;
}

// The steps in the factors from the current estimates. At the maximum they reach, the estimates
// are the maximum itself with the gammas at their GLS values there, and its E-step stays for the
// final statistics and the result files; false, with everything as it was, when they could not
// confirm a maximum.
bool EmRun::tomaximum(veq::em::Loop& loop) {
  const ThetaLayout lay = thetalayout(start);
  const EStep keptes = es;
  const EstimationState kept = est;
  std::vector<double> theta = gettheta(lay);
  TrialPoint at;
  if (!trypoint(lay, theta, at) || !climb(lay, theta, at) || !trypoint(lay, theta, at)) {
    es = keptes;
    est = kept;
    return false;
  }
  L = at.L;
  est.loglik = L;
  loop.L = L;
  return true;
}

void EmRun::askstop(veq::em::Loop& loop) {
  try {
    veq::askstopiter();
  } catch (const veq::FatalExit& e) {
    // "Exit now" leaves a run without its results: it must not end as a success.
    if (e.code == veq::kExitOk) veq::fatalexit(veq::kExitMessage, "Program interrupted by Ctrl-C");
    throw;
  }
  stopflag = 1;
  keyboard = true;
  macro.keyboard = true;
  loop.why = veq::em::Stop::keyboard;
}

void EmRun::atlimit(veq::em::Loop& loop) {
  // In a macro iteration the limit only ends the micro iterations.
  if (macro.pql) return;
  if (!stopflag && loop.t == itlimit && itlimit < veq::em::kRaisedLimit && veq::em::wantmore(settings.itpolicy))
    itlimit = veq::em::raiselimit();
}

void EmRun::results(veq::em::Loop& loop) {
  FILE* o = veq::outfile;
  const bool stop = stopflag != 0;
  const bool atlim = loop.t == itlimit;
  if (macro.pql) {
    backtooffset();
    macroheading();
  }
  if (o && !macro.pql) {
    if (stop) {
      if (veq::htmlmode) {
        std::fprintf(o, "<h2>Final Results - Iteration %d</h2>", loop.t);
        if (!keyboard && !atlim) std::fputs("<b>Iterations stopped due to small change in likelihood function</b>", o);
        else if (atlim && !keyboard)
          std::fputs("<b>WARNING: the iterations were stopped prior to convergence.&nbsp;&nbsp;You may want to re-run "
                     "the analysis with a higher number of iterations.</b>",
                     o);
        else if (keyboard && !atlim) std::fputs("<b>Iterations terminated prematurely from the keyboard.</b>", o);
        std::fputs("<br>\n<br>\n", o);
      } else {
        if (!keyboard && !atlim) std::fputs("\nIterations stopped due to small change in likelihood function\n", o);
        else if (atlim && !keyboard)
          std::fputs("\nWARNING: the iterations were stopped prior to convergence.\nYou may want to re-run the "
                     "analysis with a higher number of iterations.\n",
                     o);
        else if (keyboard && !atlim) std::fputs(" Iterations terminated prematurely from the keyboard.\n", o);
        std::fprintf(o, "\f******* ITERATION %d *******\n\n", loop.t);
      }
    } else if (!veq::htmlmode) {
      std::fprintf(o, "\f******* ITERATION %d *******\n\n", loop.t);
    }
  }
  if (o) {
    if (settings.fixsigma2 == 0.0) {
      std::fprintf(o, " %s = %12.5lf", notation.sigma2name.c_str(), est.sigma2);
      std::fputs(veq::htmlmode ? "<br>\n" : "\n\n", o);
    }
  }
  if (stop || loop.closing) reliabilities();
  const std::vector<double>* T[3] = {&est.taupi, &est.taubeta, &est.taugamma};
  const int dims[3] = {q1, q2, q3};
  const long units[3] = {sizes.N2, sizes.N3, sizes.N4};
  for (int lev = 0; lev < 3; ++lev) {
    const int n = dims[lev];
    if (lev == 0) obs->printnewtau(n, n, 0, 0, n, T[lev]->data());
    if (lev == 1) obs->printnewtaubeta(0, 0, n, T[lev]->data());
    if (lev == 2) obs->printnewtaugamma(0, 0, n, T[lev]->data());
    obs->printtaucorr(n, lev + 1, n, T[lev]->data());
    if (stop || loop.closing) {
      if (est.relunits[lev] > 0) obs->printreliab(n, est.reliab[lev].data(), lev + 1);
      note("reliability estimates", est.relunits[lev], units[lev]);
    }
  }
}

veq::em::Stop EmRun::run() {
  start[0] = est.taupi, start[1] = est.taubeta, start[2] = est.taugamma;
  pi1 = pi0 = est.taupi;
  b1 = b0 = est.taubeta;
  g1 = g0 = est.taugamma;
  s21 = s22 = est.sigma2;
  veq::em::Program prog;
  prog.iterate = [this](veq::em::Loop& l) { return iterate(l); };
  prog.converge = [this](veq::em::Loop& l) { converge(l); };
  prog.askstop = [this](veq::em::Loop& l) { askstop(l); };
  prog.atlimit = [this](veq::em::Loop& l) { atlimit(l); };
  prog.update = [](veq::em::Loop&) {};
  prog.results = [this](veq::em::Loop& l) { results(l); };
  prog.debug = settings.debug != 0;
  prog.fulloutput = settings.fulloutput != 0;
  prog.limitstops = true;
  prog.macro = macro.pql;
  prog.macroiter = macro.counter;
  veq::em::Loop loop(stopflag, itlimit);
  return veq::em::iterate(prog, loop);
}

// The missing-random-part refusal: every level needs a random coefficient.
void needrandom() {
  if (sizes.q1 && sizes.q2 && sizes.q3) return;
  FILE* o = veq::outfile;
  std::string reason;
  const char* lines[3] = {"Nothing random at level-2.\n", "Nothing random at level-3.\n", "Nothing random in level-4.\n"};
  const int q[3] = {sizes.q1, sizes.q2, sizes.q3};
  for (int i = 0; i < 3; ++i)
    if (q[i] == 0) {
      if (o) {
        std::fputs(lines[i], o);
        nl();
      }
      reason += lines[i];
    }
  if (o) {
    std::fputs("Some variables must be specified as random at each level.", o);
    nl();
  }
  veq::listedexit(reason + "Some variables must be specified as random at each level.");
}

void leastsquaresblock() {
  // s2 = (yy - g'XX g) / N1.
  const int p = sizes.p;
  std::vector<double> XXg(static_cast<size_t>(p), 0.0);
  gm(false, false, p, 1, p, 1.0, sums.XX.data(), est.gammas.data(), XXg.data());
  const double ls2 = (sums.yy - veq::dot(p, est.gammas.data(), XXg.data())) / static_cast<double>(sizes.N1);
  FILE* o = veq::outfile;
  if (!settings.fulloutput || !o) return;
  if (veq::htmlmode) {
    std::fputs("<h2>Least Squares Estimates</h2>", o);
    std::fprintf(o, "%s = %12.5lf", notation.sigma2name.c_str(), ls2);
    std::fputs("<br>\n<br>\n", o);
  } else {
    std::fprintf(o, "\n\n Least Squares Estimates\n %s\n", std::string(23, '-').c_str());
    std::fprintf(o, "\n %s = %12.5lf\n\n", notation.sigma2name.c_str(), ls2);
  }
  const double keep = est.sigma2;
  est.sigma2 = ls2;
  obs->printoutcome(est.df.data(), 3);
  est.sigma2 = keep;
}

// What the result files read after the last iteration: the level-2 posterior streams and the
// level-3 and level-4 posterior means and covariances.
void keepposteriors() {
  const int q1 = sizes.q1;
  posterior.l3eb = es.u3;
  posterior.l4eb = es.v4;
  posterior.l4pv = es.ginv;
  if (settings.resfil[2]) posterior.l3pv = es.u3cov;
  // The level-1 residuals need the level-2 posterior means too; RESFIL2 also their covariances.
  bool anyfile = !settings.graphname.empty();
  for (int f = 0; f < kLevels; ++f)
    if (settings.resfil[f]) anyfile = true;
  if (!anyfile) return;
  // Every macro iteration leaves its own posterior streams.
  for (FILE** f : {&posterior.l2ebfile, &posterior.l2pvfile})
    if (*f) {
      veq::closescratch(*f);
      *f = nullptr;
    }
  posterior.l2ebfile = veq::openscratch();
  if (settings.resfil[1]) posterior.l2pvfile = veq::openscratch();
  for (long j = 0; j < sizes.N2; ++j) {
    veq::checkinterrupt();
    for (int i = 0; i < q1; ++i) veq::put_f64(posterior.l2ebfile, es.r2[static_cast<size_t>(j * q1 + i)]);
    if (posterior.l2pvfile)
      for (int i = 0; i < q1 * q1; ++i) veq::put_f64(posterior.l2pvfile, es.v2[static_cast<size_t>(j * q1 * q1 + i)]);
  }
  std::rewind(posterior.l2ebfile);
  if (posterior.l2pvfile) std::rewind(posterior.l2pvfile);
}

void closestreams() {
  FILE** f[4] = {&posterior.l2ebfile, &posterior.l2pvfile, &posterior.l2unitfile, &posterior.l1extrafile};
  for (FILE** s : f)
    if (*s) {
      veq::closescratch(*s);
      *s = nullptr;
    }
}

// 1 when no gamma and no lower-triangle element of TauPi, TauBeta, TauGamma whose value at the
// last rewrite was not 0 has moved by more than STOPMACRO relative to that value (|old| taken as
// at least 1e-8).
int checkconverge() {
  auto moved = [](double now, double old) {
    return std::fabs(now - old) / std::max(std::fabs(old), 1e-8) > settings.stopmacro;
  };
  for (size_t i = 0; i < est.gammas.size() && i < macro.gammas.size(); ++i)
    if (macro.gammas[i] != 0.0 && moved(est.gammas[i], macro.gammas[i])) return 0;
  const std::vector<double>* now[3] = {&est.taupi, &est.taubeta, &est.taugamma};
  const std::vector<double>* old[3] = {&macro.taupi, &macro.taubeta, &macro.taugamma};
  const int dims[3] = {sizes.q1, sizes.q2, sizes.q3};
  for (int m = 0; m < 3; ++m) {
    const int d = dims[m];
    if (old[m]->size() != static_cast<size_t>(d) * d || now[m]->size() != static_cast<size_t>(d) * d) return 0;
    for (int a = 0; a < d; ++a)
      for (int b = 0; b <= a; ++b) {
        const double o = (*old[m])[static_cast<size_t>(a + b * d)];
        if (o != 0.0 && moved((*now[m])[static_cast<size_t>(a + b * d)], o)) return 0;
      }
  }
  return 1;
}

// The end of a macro iteration: convergence, the limit, the result files of the last one, and
// otherwise the working data of the next.
void macrocontrol(bool anyresid) {
  FILE* o = veq::outfile;
  bool converged = !macro.linearstep && checkconverge() != 0;
  if (!converged && macro.remaining == 1) {
    if (veq::em::wantmore(settings.itpolicy)) {
      std::printf("Setting number of macro iterations to 10000.\n\n");
      macro.remaining = veq::em::kRaisedLimit;
    } else if (o) {
      nl();
      std::fputs(veq::htmlmode ? "<br><b>WARNING: the macro iterations were stopped prior to convergence.&nbsp;&nbsp;You "
                                 "may want to re-run the analysis with a higher number of macro iterations.</b><br>"
                               : "\nWARNING: the macro iterations were stopped prior to convergence.\nYou may want to "
                                 "re-run the analysis with a higher number of macro iterations.\n",
                 o);
      nl();
    }
  }
  if (macro.keyboard) converged = true;
  if (converged || macro.remaining == 1) {
    results.residfiles = anyresid;
    results.graphfile = !settings.graphname.empty();
    macro.done = true;
  }
  if (macro.linearstep) settings.fixsigma2 = macro.userfixsigma2;
  if (macro.done) {
    macro.remaining = 0;
  } else {
    pqlworkstep(macro.linearstep ? 1 : 0, macro.firstworking ? 1 : 0, es.r2.data(), es.u3.data(), es.v4.data());
    macro.gammas = est.gammas;
    macro.taupi = est.taupi;
    macro.taubeta = est.taubeta;
    macro.taugamma = est.taugamma;
  }
  macro.firstworking = false;
  if (macro.linearstep) {
    rememberoffset();
    macro.linearstep = false;
    macro.firstworking = true;
  }
  if (!macro.done) macro.remaining -= 1;
}

// One pass of the macro-iteration frame: the data pass, the least-squares start, the starting
// values, the EM iterations, the final statistics, the reports and the result files.
void macroiteration() {
  if (macro.pql) {
    macro.counter += 1;
    est.macroiter = macro.counter;
    est.firstmacro = macro.linearstep ? 1 : 0;
    std::printf("\n                         MACRO ITERATION %d\n\n", macro.counter);
  }
  macro.keyboard = false;
  datapass();
  if (sizes.N1 < 1) veq::fatalexit(kExitStartValues, "1");
  leastsquares();
  if (!macro.pql) {
    leastsquaresblock();
    startingvalues();
  } else {
    // Gammas: least squares at the start (linear step, first working step), later the previous
    // macro iteration's.
    const bool ls = !macro.done && (macro.remaining == 0 || macro.linearstep || macro.firstworking);
    if (!ls) est.gammas = macro.gammas;
    if (macro.linearstep) {
      rememberoffset();
      macro.userfixsigma2 = settings.fixsigma2;
      startingvalues();
    } else {
      if (macro.done || macro.remaining != 0) {
        est.taupi = macro.taupi;
        est.taubeta = macro.taubeta;
        est.taugamma = macro.taugamma;
      }
      if (macro.firstworking) {
        // The linear step's matrices are on the scale of the outcome: v^2 brings them to the
        // scale of the link.
        double v = macro.outcomemean;
        if (v < 0.05) v = 0.1;
        v = outcomefamily().variance(v);
        for (std::vector<double>* T : {&est.taupi, &est.taubeta, &est.taugamma})
          for (double& x : *T) x /= v * v;
      }
    }
  }
  est.startgammas = est.gammas;
  if (veq::outfile) std::fflush(veq::outfile);
  if (!veq::listingisconsole()) {
    std::printf("Starting values computed.  Iterations begun.\n");
    std::printf("Should you wish to terminate the iterations prior to convergence, enter cntl-c\n");
  }
  veq::stopasked = 0;
  veq::installiterbreak();
  est.loglik = kMissing;
  if (settings.numit > 0) {
    EmRun em;
    em.run();
  } else {
    // No iteration asked for: the reports and result files show the starting values, with the
    // unit quantities and the likelihood of one E-step at them.
    est.loglik = estep().L;
  }
  obs->printoutcome(est.df.data(), 1);
  if (macro.pql && !macro.linearstep) obs->printfixedeffects(est.df.data());
  writestartvals();
  if (!settings.contrasts.empty()) {
    double w[3] = {0, 0, 0};
    for (double& x : est.gamcov) x *= est.sigma2;
    obs->glht(w);
    for (double& x : est.gamcov) x /= est.sigma2;
  }
  {
    chisquares();
    const VarCompCounts c = varcompcounts();
    obs->printvarcomp(1, sizes.q1, est.chiunits[0], est.chiunits[1], est.chiunits[2], c.a3.data(), c.a4.data(),
                      c.s2.data(), est.taupi.data(), est.chisq[0].data(), est.sigma2);
    note("chi-square statistics", est.chiunits[0], sizes.N2);
    obs->printvarcomp(2, sizes.q2, est.chiunits[1], est.chiunits[2], 0, c.b4.data(), c.s3.data(), nullptr,
                      est.taubeta.data(), est.chisq[1].data(), 0.0);
    note("chi-square statistics", est.chiunits[1], sizes.N3);
    obs->printvarcomp(3, sizes.q3, est.chiunits[2], 0, 0, c.s4.data(), nullptr, nullptr, est.taugamma.data(),
                      est.chisq[2].data(), 0.0);
    note("chi-square statistics", est.chiunits[2], sizes.N4);
    keepposteriors();
  }
  bool anyresid = false;
  for (int f = 0; f < kLevels; ++f)
    if (settings.resfil[f]) anyresid = true;
  if (!macro.pql) {
    obs->printmodelfit(est.loglik);
    results.residfiles = anyresid;
    results.graphfile = !settings.graphname.empty();
    return;
  }
  macrocontrol(anyresid);
}

}  // namespace

FitObserver& fitobserver() {
  static FitObserver silent;
  return obs ? *obs : silent;
}

FitResults estimate(FitObserver& observer) {
  obs = &observer;
  results = FitResults{};
  macro = MacroState{};
  macro.pql = runflags.pqlrun != 0;
  sizes.p = model.ngammas;
  sizes.q1 = model.nrandom[0];
  sizes.q2 = model.nrandom[1];
  sizes.q3 = model.nrandom[2];
  sizesfromcounts();
  needrandom();
  loglikconst = -0.5 * static_cast<double>(sizes.N1) * std::log(6.2831852);
  fixeddf();
  setupread();
  if (macro.pql) {
    macro.remaining = settings.macroit;
    macro.linearstep = true;
    const size_t y = static_cast<size_t>(model.outcome - 1);
    macro.outcomemean = y < higher.grandmeans.size() ? higher.grandmeans[y] : 0.0;
  }
  // The macro-iteration frame: a linear run passes once (macro counters 0); a non-linear run
  // counts its macro iterations from 1.
  est.firstmacro = 0;
  est.macroiter = 0;
  for (;;) {
    macroiteration();
    if (!macro.pql || macro.done) break;
  }
  obs = nullptr;
  return results;
}

void endfit() { closestreams(); }

}  // namespace veq4
