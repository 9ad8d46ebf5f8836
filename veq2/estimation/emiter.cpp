#include "veq2/estimation/emiter.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <type_traits>
#include <vector>

#include "common/em/cholstep.h"
#include "common/em/emdriver.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/estimstate.h"
#include "veq2/model/mdmstate.h"
#include "veq2/estimation/hetl1var.h"
#include "veq2/estimation/pql.h"
#include "common/linalg/matrix.h"
#include "common/linalg/smallkernels.h"
#include "veq2/estimation/startvals.h"
#include "veq2/estimation/unitpasses.h"

namespace veq2 {

using veq::dot;
using veq::matmulc;
using veq::mv;
using veq::spdinverse;

using veq::fatalexit;
using veq::outfile;

std::vector<double> prevgamma, prevT;

namespace {

bool fileexists(const std::string& name) { return !name.empty() && access(name.c_str(), F_OK) == 0; }

void nl() { veq::outnewline(outfile); }

// T^-1 by the symmetric inverse; 1 when T is acceptable (positive determinant, a covariance).
int checkT(int f, const double* T, double* Tinv, double* ldet) {
  std::vector<double> work(std::max(3, f * (f + 1) / 2));
  int r = veq::syminvdet(f, T, Tinv, work.data(), f, f);
  if (ldet) *ldet = work[1];
  if (r != 0) return 0;
  return veq::badcovmat(f, T, nullptr, f) == 0;
}

// A pass whose results stay out of the listing (outfile null) ends with the code alone.
void bold(const char* text) {
  if (!outfile) return;
  if (veq::htmlmode) std::fprintf(outfile, "<b>%s</b>", text);
  else std::fputs(text, outfile);
  nl();
}

// Record j of a kind of the unit store: a pointer into the store when it is in memory, else the
// record read into buf.
const double* unitrecord(UnitKind& kind, long j, std::vector<double>& buf) {
  if (kind.inmemory()) return kind.at(j);
  kind.get(j, buf.data());
  return buf.data();
}

[[noreturn]] void nearsingular(int f, const double* T) {
  if (outfile) fitobserver().badtau(f, T, veq::badcorr(f, T, f) != 0);
  bold("Iterations have been terminated prior to convergence because the estimated\ntau is near singular.");
  fatalexit(kExitCovComp);
}

}  // namespace

int checkconverge() {
  double s = settings.stopmacro;
  const double floor = 1.0e-8;
  int count = 0;
  for (int i = 0; i < est.F && static_cast<size_t>(i) < prevgamma.size(); ++i) {
    double p = prevgamma[i];
    if (p == 0.0) continue;
    double d = std::fabs((est.gamma[i] - p) / p);
    if (std::max(d, floor) > s) ++count;
  }
  int f = est.f;
  for (int c = 0; c < f; ++c)
    for (int r = 0; r <= c; ++r) {
      double t = est.T[r + c * f];
      if (t == 0.0) continue;
      double p = static_cast<size_t>(r + c * f) < prevT.size() ? prevT[r + c * f] : 0.0;
      double d = std::fabs((t - p) / p);
      if (!(std::max(d, floor) <= s)) ++count;
    }
  return count == 0 ? 1 : 0;
}

int accelstep(int f, double* T, double* ratio, const double* Tprev, const double* Tprev2) {
  const veq::em::AitkenBlock tau{f, T, Tprev, Tprev2, settings.diagtau != 0, false};
  return veq::em::aitken(ratio, &tau, 1);
}

void startingvalues() {
  int f = est.f, F = est.F, Q = est.Q;
  long J = est.J;
  bool reml = !settings.fullml;
  // sigma2(0)
  double s2 = est.sigma2;
  if (settings.fixsigma2 != 0.0) {
    s2 = settings.fixsigma2;
  } else {
    long df = est.nolsrec - static_cast<long>(f) * est.nols;
    if (df >= 1) {
      double sfit = 0.0;
      for (long j = 0; j < J; ++j) {
        const double* bj = est.beta.data() + static_cast<size_t>(j) * f;
        if (veq::ismissing(bj[0])) continue;
        sfit += dot(f, bj, est.b.data() + static_cast<size_t>(j) * f);
      }
      double s = 0.0;
      if (est.P > 0) {
        sfit *= 2.0;
        s = olsunitpass();
      }
      s2 = (est.SyyOLS - sfit - s) / static_cast<double>(df);
    }
    if (s2 <= 1.0e-8) {
      if (est.sigma2ls > 0.0) {
        s2 = est.sigma2ls;
      } else {
        bold("Sigma_squared(0) is virtually zero. Please examine your level-1 model");
        veq::listedexit("Sigma_squared(0) is virtually zero. Please examine your level-1 model");
      }
    }
  }
  est.sigma2 = s2;
  // T(0) from the spread of the OLS estimates about their fitted fixed part.
  std::vector<double> S(static_cast<size_t>(f) * f, 0.0), W(static_cast<size_t>(Q) * F),
      full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)), d(f);
  const DesignRows design(F, Q);
  for (long j = 0; j < J; ++j) {
    const double* bj = est.beta.data() + static_cast<size_t>(j) * f;
    if (veq::ismissing(bj[0])) continue;
    design.row(j, full.data(), W.data());
    dropfixedrows(mc.ncoef, F, Q, W.data());
    for (int a = 0; a < f; ++a) d[a] = bj[a] - dot(F, W.data() + static_cast<size_t>(a) * F, est.gamma.data());
    for (int c = 0; c < f; ++c)
      for (int r = 0; r < f; ++r) S[r + c * f] += d[r] * d[c];
  }
  for (int c = 0; c < f; ++c)
    for (int r = 0; r < f; ++r) {
      double div = static_cast<double>(J);
      if (reml) div = static_cast<double>(J - (mia.nl2terms[est.randcoef[r]] + mia.nl2terms[est.randcoef[c]]) / 2);
      S[r + c * f] /= div;
    }
  est.T.assign(static_cast<size_t>(f) * f, 0.0);
  for (int i = 0; i < f * f; ++i) est.T[i] = S[i] - (s2 / static_cast<double>(J)) * est.SAinv[i];
  if (settings.diagtau)
    for (int c = 0; c < f; ++c)
      for (int r = 0; r < f; ++r)
        if (r != c) est.T[r + c * f] = 0.0;
  if (fileexists(settings.startvalsname)) readstartvals(0);
  if (settings.fulloutput && outfile ) fitobserver().startingvalues();
  est.Tinv.assign(static_cast<size_t>(f) * f, 0.0);
  if (!checkT(f, est.T.data(), est.Tinv.data(), nullptr) || settings.fixtaucode == 5) {
    if (settings.fixtaucode == 5) settings.fixtaucode = 0;
    std::vector<double> work(std::max(3, f * (f + 1) / 2));
    fixtau(est.Tinv.data(), work.data(), f, est.T.data(), S.data());
  }
  if (!veq::listingisconsole()) {
    std::printf("Starting values computed.  Iterations begun.\n");
    std::printf("Should you wish to terminate the iterations prior to convergence, enter cntl-c\n");
  }
}

namespace {

// A stop of the likelihood-change test is confirmed by Fisher-scoring steps: the run is called
// converged once a step changes no element of T and sigma2 by more than kConfirmTol relative
// (an element of T relative to sqrt(T_aa T_bb)), after at most kConfirmMax steps. A step that
// lowers the likelihood is undone; after kConfirmTries such failures the test stops the run alone.
constexpr double kConfirmTol = 1.0e-6;
constexpr int kConfirmMax = 50;
constexpr int kConfirmTries = 3;
constexpr int kConfirmHalvings = 10;
// A confirming step that changes the log-likelihood by less than this (relative) has met the
// maximum within rounding: it is neither undone nor followed by another step.
constexpr double kConfirmFlat = 1.0e-13;
// The restricted score of tau is taken through T^-1 twice: next to a singular T it loses its
// digits, and steps in the factors then settle short of the maximum. A diagonal of the factor
// kept at 1e-3 of its largest element (the smallest eigenvalue of T at 1e-6 of the largest)
// keeps them, at a cost to the likelihood far below what a deviance shows.
constexpr double kRemlFactorFloor = 1.0e-3;
// A variance that a step in the factors would take below this many standard errors (at the
// step's start) stays there: smaller ones change the likelihood by nothing that counts, and the
// inverse of such a T (a lone variance has no other element to be kept at a fraction of) would
// leave the unit passes without digits.
constexpr double kVarianceFloor = 1.0e-6;

bool stepsmall(int f, const double* T, double s2, bool s2est, const std::vector<double>& d) {
  int p = 0;
  for (int i = 0; i < f; ++i)
    for (int j = 0; j <= i; ++j, ++p) {
      double scale = std::sqrt(std::fabs(T[i + i * f] * T[j + j * f]));
      if (!(std::fabs(d[p]) <= kConfirmTol * scale)) return false;
    }
  return !s2est || std::fabs(d[p]) <= kConfirmTol * std::fabs(s2);
}

// T and sigma2 = base + step (lower triangle of T row by row, then sigma2); the step is halved
// while T is not an acceptable covariance matrix or sigma2 is not positive (at most 30 times).
// The number of halvings when a step was applied (the step taken left in d), -1 when none was.
int fisherstep(int f, bool s2est, const std::vector<double>& Tbase, double s2base, std::vector<double>& d,
               std::vector<double>& T, double* s2, double* Tinv, double* ldT) {
  int H = f * (f + 1) / 2;
  for (int tries = 0; tries <= 30; ++tries) {
    T = Tbase;
    int p = 0;
    for (int i = 0; i < f; ++i)
      for (int j = 0; j <= i; ++j, ++p) {
        T[i + j * f] += d[p];
        T[j + i * f] = T[i + j * f];
      }
    *s2 = s2est ? s2base + d[H] : s2base;
    if (*s2 > 0.0 && checkT(f, T.data(), Tinv, ldT)) return tries;
    for (double& x : d) x *= 0.5;
  }
  T = Tbase;
  *s2 = s2base;
  checkT(f, T.data(), Tinv, ldT);
  return -1;
}

// One run of the EM iterations of the linear model (restricted or full maximum likelihood): the
// estimates live in est, the work of the iterations here. The loop itself is veq::em::iterate.
class LinearEm {
 public:
  LinearEm();
  veq::em::Program program();
  // Puts u_j and D_j of units [0, paired), which the last passes took in lanes, in their stores;
  // called once the iterations have ended.
  void keepunits();
  bool linear;

 private:
  // The start of an iteration: a restricted Fisher step of the previous one is kept to fall back on.
  void begin(veq::em::Loop& loop);
  // Steps 1-11 of the iteration up to its log-likelihood; false when a step that lowered the
  // likelihood (or left a unit matrix singular) was undone and the iteration has to start again.
  bool attempt(int t);
  // Step 4's pass over the units (false when a unit matrix is singular) and step 6's, with the
  // number of random coefficients FS and of fixed effects FX fixed at compile time (0: any
  // number, f and F).
  template <int FS, int FX>
  bool firstpass(double& dsum);
  template <int FS, int FX>
  void secondpass(double& Sub, double& Suau);
  // Step 4 of the restricted fit for units j, j+1, ... side by side in the lanes of V (Pair or
  // Quad; both sizes fixed), their sums taken unit by unit; false, with nothing changed, when a
  // unit's matrix is singular.
  template <int FS, int FX, class V>
  bool firstpair(long j, const V* K, double& dsum);
  // firstpair four units at a time from unit 0 in AVX2 code: the unit it stopped at.
  template <int FS, int FX>
  long firstquads(double& dsum);
  // Step 6's terms of the restricted fit for units j, j+1, ... side by side in the lanes of V
  // (both sizes fixed): the same operations as secondpass on each, their sums taken unit by
  // unit; u_j and D_j are left to keepunits.
  template <int FS, int FX, class V>
  void secondpair(long j, const V* Vg, const V* gam, double& Sub, double& Suau);
  // secondpair four units at a time from unit 0 in AVX2 code: the unit it stopped at.
  template <int FS, int FX>
  long secondquads(double& Sub, double& Suau);
  // u = C (b - U gamma) and D = C + C U Vg U'C of the units side by side, as the second pass
  // makes them; with Sums, SCV also takes each unit's C U Vg U'.
  template <int FS, int FX, bool Sums, class V>
  void pairposterior(const V* U, const V* C, const V* b, const V* Vg, const V* gam, V* u, V* Dp);
  template <int FS, int FX>
  void keeppairs();
  double iterate(veq::em::Loop& loop);
  // 12. Convergence on the percentage change of the log-likelihood.
  // A stop is confirmed by Fisher-scoring steps first (kConfirmTol); under full maximum
  // likelihood the step of this iteration was taken at step 2, under REML it follows in update.
  void converge(veq::em::Loop& loop);
  // 13. Keyboard.
  void askstop(veq::em::Loop& loop);
  // 14. Iteration limit of a linear model.
  void atlimit(veq::em::Loop& loop);
  // 15. EM update of T and sigma2; in a confirming REML iteration a restricted Fisher step from
  // this iteration's sums takes its place: score 1/2 T^-1 (Su + sigma2 SD - J T) T^-1 for tau
  // and 1/2 (RSS / sigma2^2 - (N - t_s) / sigma2) for sigma2.
  void update(veq::em::Loop& loop);
  // 18. Report of the iteration.
  void results(veq::em::Loop& loop);

  int f, F;
  long J, N;
  int f2;
  bool reml, s2est;
  int accel;
  std::vector<double>& T;
  std::vector<double>& gamma;
  std::vector<double> Tprev, Tprev2, Tsave, gsave, Vgsave;
  double s2prev = 0.0, s2prev2 = 0.0, s2save = 0.0;
  std::vector<double> Aj, Uj, Cj, M, CU, d, VU, CUVU, Dj, tmp;
  std::vector<double> Mg, v, Su, SD, SDA, SCV, SCA, Sxu, Wg;
  std::vector<double> gwork;
  // Units [0, paired) went through the pair kernels in the last first pass: their u_j and D_j
  // stay out of the stores during the iterations (the second pass only reads its units) and
  // keepunits puts them there at the end, from the same C_j, gamma and Vg as the last pass.
  long paired = 0;
  double Lprev = 0.0, L = 0.0;
  // Confirmation of a likelihood-change stop (see kConfirmTol): not for a tau that stays fixed
  // (population-average pass) or is kept diagonal.
  bool canconfirm;
  bool confirming = false, remlpending = false;
  // Under REML the ACCEL-th iterations take a restricted Fisher step in place of the extrapolation
  // of accelstep, which serves again once such a step has failed.
  bool remlfisherok;
  int nconfirm = 0, confirmfails = 0;
  std::vector<double> Tem, Tcur, dstep;
  // A confirming step in the factors that lowers the likelihood is halved (from Tcur and s2cur,
  // the estimates it started from) up to kConfirmHalvings times before it counts as failed; retry
  // marks an iteration that starts again with the halved step.
  double s2cur = 0.0;
  int stephalf = 0;
  bool retry = false, atmaximum = false;
  double lastdrop = 0.0;
  // The rise of the log-likelihood that the last confirming step in the factors of a
  // full-likelihood fit gave (0: none yet). Where the likelihood is flat to second order in a
  // factor going to 0, those steps fall short of the maximum by a constant fraction, and the
  // rises show how much is left.
  double lastrise = 0.0;
  // The confirming step in the Cholesky factor of T (lambda, its step fstep and the rise it
  // promises), when usefactors.
  const std::vector<veq::em::CovBlock> factorblocks;
  std::vector<double> lambda, fstep;
  // The least each variance of T may take in a step in the factors of a linear fit (see
  // kVarianceFloor), from the information at the step's start.
  std::vector<double> varfloor;
  void setvarfloor(const std::vector<double>& info, int np);
  double fgain = 0.0;
  bool usefactors = false, factormode = false;
  // T and sigma2 at lambda + 2^-h fstep, with the change from Tcur and s2cur in d: 0, or -1 when
  // that T is not acceptable (T and sigma2 then stay as they were).
  int factorpoint(int h, std::vector<double>& d);
  // A full-likelihood step from Tb and s2b (the full step full, I^-1 s) that leaves the covariance
  // matrices: true when the same step in the Cholesky factor of T promises a rise of the
  // log-likelihood below kGainTol (the maximum on the boundary is reached).
  bool boundarysettled(const std::vector<double>& Tb, double s2b, const std::vector<double>& full) const;
  // A full-likelihood step from Tsave and s2save that leaves the covariance matrices, taken in
  // the Cholesky factor of T instead (est.score and est.info of the last mlfpass): true when it
  // gave an acceptable T and sigma2, which T and est.sigma2 then hold.
  bool mlfactorstep();
  // Step 2 of a full-likelihood fit: the Fisher-scoring step from T and sigma2 (saved in Tsave,
  // s2save, with gamma and Vg), fisher when it was taken; ldT the log-determinant of the T it left.
  void mlscoring(double& ldT);
  double s2em = 0.0;
  RestrictedInfo rinfo;
  // The iteration in progress.
  bool undone = false, accelerated = false, fisher = false;
  // remlfisher: T and sigma2 come from the restricted Fisher step of the previous iteration,
  // whose EM update (Tem, s2em) is kept to fall back on.
  bool remlfisher = false;
  bool mlsmall = false, fisheraccel = false, infothis = false, confirmflat = false;
  double s2 = 0.0, RSS = 0.0, ts = 0.0, Lt = 0.0;
};

LinearEm::LinearEm()
    : linear(!flags.pqlmodel && !flags.catmodel && !flags.hetl1var),
      f(est.f),
      F(est.F),
      J(est.J),
      N(est.N),
      f2(f * f),
      reml(!settings.fullml),
      s2est(settings.fixsigma2 == 0.0),
      accel(settings.accel > 0 ? settings.accel : 5),
      T(est.T),
      gamma(est.gamma),
      canconfirm(f > 0 && !popavphase && !settings.diagtau),
      remlfisherok(reml && canconfirm),
      factorblocks{{f, 0}} {
  if (!s2est) est.sigma2 = settings.fixsigma2;
  est.Tinv.assign(f2, 0.0);
  est.u.assign(static_cast<size_t>(J) * f, 0.0);
  est.D.assign(static_cast<size_t>(J) * f2, 0.0);
  Tprev = T;
  Tprev2 = T;
  Tsave.assign(f2, 0.0);
  gsave.assign(F, 0.0);
  s2prev = est.sigma2;
  s2prev2 = est.sigma2;
  Aj.assign(f2, 0.0);
  Uj.assign(static_cast<size_t>(f) * F, 0.0);
  Cj.assign(f2, 0.0);
  M.assign(f2, 0.0);
  CU.assign(static_cast<size_t>(f) * F, 0.0);
  d.assign(f, 0.0);
  VU.assign(static_cast<size_t>(F) * f, 0.0);
  CUVU.assign(f2, 0.0);
  Dj.assign(f2, 0.0);
  tmp.assign(f2, 0.0);
  Mg.assign(static_cast<size_t>(F) * F, 0.0);
  v.assign(F, 0.0);
  Su.assign(f2, 0.0);
  SD.assign(f2, 0.0);
  SDA.assign(f2, 0.0);
  SCV.assign(f2, 0.0);
  SCA.assign(f2, 0.0);
  Sxu.assign(F, 0.0);
  Wg.assign(F, 0.0);
  gwork.assign(std::max(3, F * (F + 1) / 2), 0.0);
  Tem.assign(f2, 0.0);
  Tcur.assign(f2, 0.0);
  est.stopflag = 0;
  est.kbstopflag = 0;
  est.unconfirmed = 0;
}

veq::em::Program LinearEm::program() {
  veq::em::Program p;
  p.begin = [this](veq::em::Loop& l) { begin(l); };
  p.iterate = [this](veq::em::Loop& l) { return iterate(l); };
  p.converge = [this](veq::em::Loop& l) { converge(l); };
  p.askstop = [this](veq::em::Loop& l) { askstop(l); };
  p.atlimit = [this](veq::em::Loop& l) { atlimit(l); };
  p.update = [this](veq::em::Loop& l) { update(l); };
  p.results = [this](veq::em::Loop& l) { results(l); };
  p.macro = !linear;
  p.macroiter = macrocounter;
  p.debug = settings.debuglevel != 0;
  p.fulloutput = settings.fulloutput != 0;
  p.htmlbreak = true;
  p.flushconsole = true;
  return p;
}

bool LinearEm::boundarysettled(const std::vector<double>& Tb, double s2b, const std::vector<double>& full) const {
  const int H = f * (f + 1) / 2, np = s2est ? H + 1 : H, nfull = H + 1;
  std::vector<double> inv(static_cast<size_t>(np) * np), info(inv.size()), score(np, 0.0), theta(np), lam, st;
  for (int r = 0; r < np; ++r)
    for (int c = 0; c < np; ++c) inv[r + static_cast<size_t>(c) * np] = est.infoinv[r + static_cast<size_t>(c) * nfull];
  double ld = 0.0;
  if (!spdinverse(np, inv.data(), info.data(), &ld)) return false;
  // The score from the full step: s = I d.
  for (int r = 0; r < np; ++r)
    for (int c = 0; c < np; ++c) score[r] += info[r + static_cast<size_t>(c) * np] * full[c];
  for (int i = 0, p = 0; i < f; ++i)
    for (int j = 0; j <= i; ++j, ++p) theta[p] = Tb[i + j * f];
  if (s2est) theta[H] = s2b;
  double gain = 0.0;
  return veq::em::tofactors(factorblocks, theta, lam) && veq::em::factorstep(factorblocks, lam, score, info, st, &gain) &&
         gain <= veq::em::kGainTol;
}

bool LinearEm::mlfactorstep() {
  const int H = f * (f + 1) / 2, np = s2est ? H + 1 : H, full = H + 1;
  std::vector<double> info(static_cast<size_t>(np) * np), score(np), theta(np);
  for (int r = 0; r < np; ++r) {
    score[r] = est.score[r];
    for (int c = 0; c < np; ++c) info[r + static_cast<size_t>(c) * np] = est.info[r + static_cast<size_t>(c) * full];
  }
  for (int i = 0, p = 0; i < f; ++i)
    for (int j = 0; j <= i; ++j, ++p) theta[p] = Tsave[i + j * f];
  if (s2est) theta[H] = s2save;
  if (!veq::em::tofactors(factorblocks, theta, lambda) || !veq::em::factorstep(factorblocks, lambda, score, info, fstep, &fgain))
    return false;
  setvarfloor(info, np);
  Tcur = Tsave;
  s2cur = s2save;
  stephalf = 0;
  std::vector<double> dd;
  if (factorpoint(0, dd) >= 0) return usefactors = true;
  T = Tsave;
  est.sigma2 = s2save;
  return false;
}

void LinearEm::setvarfloor(const std::vector<double>& info, int np) {
  varfloor.assign(f, 0.0);
  for (int i = 0; i < f && linear; ++i) {
    const int a = i * (i + 3) / 2;
    const double x = info[a + static_cast<size_t>(a) * np];
    if (x > 0.0) varfloor[i] = kVarianceFloor / std::sqrt(x);
  }
}

int LinearEm::factorpoint(int h, std::vector<double>& d) {
  const int H = f * (f + 1) / 2;
  std::vector<double> theta;
  // A linear fit starts the halvings at the step's reach; under REML it keeps T further from
  // singular (kRemlFactorFloor).
  const double reach = linear ? veq::em::factorreach(factorblocks, lambda, fstep) : 1.0;
  veq::em::fromfactors(factorblocks, lambda, fstep, reach * std::ldexp(1.0, -h), theta,
                       linear && reml ? kRemlFactorFloor : veq::em::kFactorFloor);
  std::vector<double> Tnew(T.size()), Tinv(T.size());
  for (int i = 0, p = 0; i < f; ++i)
    for (int j = 0; j <= i; ++j, ++p) Tnew[i + j * f] = Tnew[j + i * f] = theta[p];
  // (A larger diagonal keeps T positive definite.)
  for (int i = 0; i < f && static_cast<size_t>(i) < varfloor.size(); ++i)
    Tnew[i + i * f] = std::max(Tnew[i + i * f], varfloor[i]);
  const double s2new = s2est ? theta[H] : s2cur;
  if (!(s2new > 0.0) || !checkT(f, Tnew.data(), Tinv.data(), nullptr)) return -1;
  d.assign(H + 1, 0.0);
  for (int i = 0, p = 0; i < f; ++i)
    for (int j = 0; j <= i; ++j, ++p) d[p] = Tnew[i + j * f] - Tcur[i + j * f];
  d[H] = s2new - s2cur;
  T = Tnew;
  est.sigma2 = s2new;
  return 0;
}

void LinearEm::begin(veq::em::Loop&) {
  veq::installiterbreak();
  undone = false;
  remlfisher = remlpending;
  remlpending = false;
  if (remlfisher) {
    Tsave = Tem;
    s2save = s2em;
  }
  mlsmall = false;
  fisheraccel = false;
}

void LinearEm::mlscoring(double& ldT) {
  usefactors = false;
  gsave = gamma;
  Vgsave = est.Vg;
  double ll = L, oll = Lprev;
  bool ok = mlfpass(0, &ll, &oll, est.Syy) != 0;
  if (ok) {
    int H = f * (f + 1) / 2;
    std::vector<double> step(H + 1, 0.0);
    int full = H + 1;
    for (int r = 0; r < full; ++r)
      for (int c = 0; c < full; ++c) step[r] += est.infoinv[r + c * full] * est.score[c];
    if (confirming) {
      // A confirming step is halved into the admissible region rather than dropped.
      // One that had to be halved is taken in the Cholesky factor of T instead, which
      // reaches the boundary and moves along it.
      std::vector<double> full(step);
      int halved = fisherstep(f, s2est, Tsave, s2save, step, T, &est.sigma2, est.Tinv.data(), &ldT);
      if (halved != 0 && linear && mlfactorstep()) {
        ok = checkT(f, T.data(), est.Tinv.data(), &ldT);
        mlsmall = fgain <= veq::em::kGainTol;
      } else {
        if (halved > 0) {
          step = full;
          halved = fisherstep(f, s2est, Tsave, s2save, step, T, &est.sigma2, est.Tinv.data(), &ldT);
        }
        ok = halved >= 0;
        mlsmall = (halved == 0 && stepsmall(f, Tsave.data(), s2save, s2est, step)) ||
                  (halved != 0 && boundarysettled(Tsave, s2save, full));
      }
    } else if (!popavphase) {
      // The population-average pass keeps the unit-specific T.
      int p = 0;
      for (int i = 0; i < f; ++i)
        for (int j = 0; j <= i; ++j, ++p) {
          T[i + j * f] += step[p];
          T[j + i * f] = T[i + j * f];
        }
    }
    if (!confirming) {
      if (s2est) est.sigma2 += step[H];
      ok = checkT(f, T.data(), est.Tinv.data(), &ldT) && est.sigma2 > 0.0;
      // In a linear fit a step that leaves the covariance matrices (a maximum on the boundary
      // is near) is taken in the Cholesky factor of T instead.
      if (!ok && linear && canconfirm) ok = mlfactorstep() && checkT(f, T.data(), est.Tinv.data(), &ldT);
    }
  }
  if (ok) {
    fisher = true;
  } else {
    T = Tsave;
    est.sigma2 = s2save;
    gamma = gsave;
    est.Vg = Vgsave;
    checkT(f, T.data(), est.Tinv.data(), &ldT);
    if (confirming) {
      confirming = false;
      ++confirmfails;
    }
  }
}

bool LinearEm::attempt(int t) {
  accelerated = false;
  fisher = false;
  if (undone && !retry) remlfisher = false;
  // A halved confirming step in the factors of a full-likelihood fit: T and sigma2 hold it.
  if (retry && !reml) fisher = true;
  retry = false;
  fisheraccel = remlfisherok && !confirming && !undone && !remlfisher && t % accel == 0;
  double ldT = 0.0;
  // 1. T must stay an acceptable covariance matrix.
  if (!checkT(f, T.data(), est.Tinv.data(), &ldT)) {
    if (t > 1) nearsingular(f, T.data());
  }
  // 2. Acceleration (restricted) or a Fisher-scoring step (full likelihood).
  if (!undone && !remlfisher && !fisheraccel && (t % accel == 0 || (confirming && !reml))) {
    Tsave = T;
    s2save = est.sigma2;
    if (reml && !confirming) {
      double ratio = 0.0;
      if (s2est) ratio = (est.sigma2 - s2prev) / (s2prev - s2prev2);
      if (accelstep(f, T.data(), &ratio, Tprev.data(), Tprev2.data())) {
        accelerated = true;
        if (s2est) est.sigma2 = s2prev + (est.sigma2 - s2prev) / (1.0 - ratio);
        if (!checkT(f, T.data(), est.Tinv.data(), &ldT) || est.sigma2 <= 0.0) {
          T = Tsave;
          est.sigma2 = s2save;
          accelerated = false;
          checkT(f, T.data(), est.Tinv.data(), &ldT);
        }
      }
    } else if (!reml) {
      mlscoring(ldT);
    }
  }
  if (reml && !accelerated) {
    Tprev2 = Tprev;
    Tprev = T;
  }
  s2 = est.sigma2;
  // 3. Level-1 and tau terms.
  double a = reml ? -static_cast<double>(N - F - static_cast<long>(f) * J) * std::log(s2)
                  : -static_cast<double>(N - static_cast<long>(f) * J) * std::log(s2);
  if (hetl1weighting()) a = hetl1varterm();
  double bterm = static_cast<double>(J) * ldT;
  for (int i = 0; i < f2; ++i) tmp[i] = s2 * est.Tinv[i];  // K
  // 4. First unit pass: C_j = (A_j + K)^-1.
  double dsum = 0.0;
  Mg = est.Swxxw;
  v = est.Swxy;
  est.A.rewind();
  est.U.rewind();
  est.C.rewind();
  const bool singular = !veq::small::withsizes(f, F, [&]<int FS, int FX>() { return firstpass<FS, FX>(dsum); });
  if (singular) {
    if (accelerated || remlfisher) {
      T = Tsave;
      est.sigma2 = s2save;
      return false;
    }
    if (outfile) fitobserver().badtau(f, T.data(), true);
    fatalexit(kExitCovComp);
  }
  // 5. GLS gamma at the current variance components (restricted).
  double gterm = 0.0;
  if (reml) {
    est.Vg.assign(static_cast<size_t>(F) * F, 0.0);
    if (veq::syminvdet(F, Mg.data(), est.Vg.data(), gwork.data(), F, F) != 0 ||
        veq::badcovmat(F, est.Vg.data(), nullptr, F))
      fatalexit(kExitFixedSingular);
    gterm = -gwork[1];
    mv(F, F, est.Vg.data(), v.data(), gamma.data());
  }
  // 6. Second unit pass: posterior means and dispersions.
  std::fill(Su.begin(), Su.end(), 0.0);
  std::fill(SD.begin(), SD.end(), 0.0);
  std::fill(SDA.begin(), SDA.end(), 0.0);
  std::fill(SCV.begin(), SCV.end(), 0.0);
  std::fill(SCA.begin(), SCA.end(), 0.0);
  std::fill(Sxu.begin(), Sxu.end(), 0.0);
  double Sub = 0.0, Suau = 0.0;
  // A confirming REML iteration, or one whose Fisher step replaces accelstep, gathers the
  // restricted information in the same pass.
  infothis = reml && (confirming || fisheraccel) && !est.stopflag;
  if (infothis) reminfostart(rinfo, f, F);
  veq::small::withsizes(f, F, [&]<int FS, int FX>() { secondpass<FS, FX>(Sub, Suau); });
  mv(F, F, est.Swxxw.data(), gamma.data(), Wg.data());
  double gWg = dot(F, gamma.data(), Wg.data()), gWy = dot(F, gamma.data(), est.Swxy.data()),
         gXu = dot(F, gamma.data(), Sxu.data());
  RSS = est.Syy - 2.0 * gWy + gWg - 2.0 * Sub + 2.0 * gXu + Suau;
  double E = reml ? est.Syy - gWy - Sub : est.Syy - 2.0 * gWy + gWg + gXu - Sub;
  // 7. Full likelihood: GLS gamma after the pass.
  if (!reml && !vtheta1(f, F, nullptr)) fatalexit(kExitNotInvertible, "Vtheta1");
  // 8. Trace term.
  ts = 0.0;
  if (reml) {
    for (int i = 0; i < F; ++i)
      for (int k = 0; k < F; ++k) ts += est.Vg[i + static_cast<size_t>(k) * F] * est.Swxxw[k + static_cast<size_t>(i) * F];
    for (int i = 0; i < f; ++i) ts += SDA[i + i * f] - 2.0 * SCV[i + i * f];
  } else {
    for (int i = 0; i < f; ++i) ts += SCA[i + i * f];
  }
  // 9. Fixed effects at the starting values.
  if (settings.fulloutput && t == 1 && outfile ) fitobserver().startfixed();
  // 10. Log-likelihood of this iteration.
  Lt = 0.5 * (a - bterm + gterm + dsum - E / s2) - est.c0;
  // 11. An extrapolated or Fisher step that lowers the likelihood is undone.
  confirmflat = t > 1 && confirming && (fisher || remlfisher) && std::fabs(Lt - L) <= kConfirmFlat * std::fabs(L);
  if ((accelerated || fisher || remlfisher) && t > 1 && Lt < L && !confirmflat) {
    if ((remlfisher || fisher) && confirming && usefactors) {
      // Losses that fall by a factor of four with each halving have no first-order part: no
      // direction of ascent is left, the estimates are at the maximum (on the boundary when
      // the step had to be carried back onto it).
      const double drop = L - Lt;
      if (stephalf == kConfirmHalvings && (lastdrop > 3.0 * drop || fgain <= veq::em::kGainTol))
        atmaximum = true;
      lastdrop = drop;
    }
    if (((remlfisher && confirming) || fisher) && usefactors && stephalf < kConfirmHalvings) {
      ++stephalf;
      std::vector<double> dd;
      if (fisher) {
        gamma = gsave;
        est.Vg = Vgsave;
      }
      if (factorpoint(stephalf, dd) >= 0) {
        retry = true;
        return false;
      }
    }
    T = Tsave;
    est.sigma2 = s2save;
    if (fisher) {
      gamma = gsave;
      est.Vg = Vgsave;
    }
    if ((fisher || remlfisher) && confirming) {
      confirming = false;
      ++confirmfails;
    }
    return false;
  }
  return true;
}

template <int FS, int FX>
bool LinearEm::firstpass(double& dsum) {
  namespace sk = veq::small;
  const int f = sk::dim<FS>(this->f), F = sk::dim<FX>(this->F);
  const bool cmem = est.C.inmemory();
  est.A.rewind();
  est.U.rewind();
  est.C.rewind();
  long j = 0;
  if constexpr (FS > 0 && FX > 0) {
    // Units four at a time (AVX2) and then two at a time in the lanes of one register when the
    // store is in memory; a four or a pair with a singular unit goes through the next loop.
    if (reml && cmem && est.A.inmemory() && est.U.inmemory()) {
      if (sk::haveavx2()) j = firstquads<FS, FX>(dsum);
      veq::small::Pair K[FS * FS];
      veq::small::pairsplat(FS * FS, tmp.data(), K);
      for (; j + 1 < J; j += 2) {
        veq::checkinterrupt();
        if (!firstpair<FS, FX>(j, K, dsum)) break;
      }
    }
  }
  paired = j;
  for (; j < J; ++j) {
    veq::checkinterrupt();
    const double* A = unitrecord(est.A, j, Aj);
    const double* U = unitrecord(est.U, j, Uj);
    double* C = cmem ? est.C.at(j) : Cj.data();
    for (int i = 0; i < f * f; ++i) M[i] = A[i] + tmp[i];
    double ld = 0.0;
    if (!sk::spdinverse<FS>(f, M.data(), C, &ld)) return false;
    dsum -= ld;
    if (!cmem) est.C.put(j, C);
    const double* bj = est.b.data() + static_cast<size_t>(j) * f;
    if (reml) {
      sk::matmulc<FS, FS>(f, f, F, C, U, CU.data());
      for (int c = 0; c < F; ++c) {
        const double* CUc = CU.data() + static_cast<size_t>(c) * f;
        for (int r = 0; r <= c; ++r) {
          double s = sk::dot<FS>(f, U + static_cast<size_t>(r) * f, CUc);
          Mg[r + static_cast<size_t>(c) * F] -= s;
          if (r != c) Mg[c + static_cast<size_t>(r) * F] -= s;
        }
        v[c] -= sk::dot<FS>(f, CUc, bj);
      }
    } else {
      sk::mv<FS, FX>(f, F, U, gamma.data(), d.data());
      for (int k = 0; k < f; ++k) d[k] = bj[k] - d[k];
      sk::mv<FS, FS>(f, f, C, d.data(), est.u.data() + static_cast<size_t>(j) * f);
    }
  }
  return true;
}

template <int FS, int FX>
__attribute__((target("avx2"), flatten)) long LinearEm::firstquads(double& dsum) {
  veq::small::Quad K[FS * FS];
  veq::small::lanesplat(FS * FS, tmp.data(), K);
  long j = 0;
  for (; j + 3 < J; j += 4) {
    veq::checkinterrupt();
    if (!firstpair<FS, FX>(j, K, dsum)) break;
  }
  return j;
}

template <int FS, int FX, class V>
bool LinearEm::firstpair(long j, const V* K, double& dsum) {
  namespace sk = veq::small;
  using sk::subunits;
  constexpr int f = FS, f2 = FS * FS, F = FX;
  V A[f2], U[f * F], M[f2], C[f2], b[f], CU[f * F], ld;
  sk::laneload(f2, est.A.at(j), f2, A);
  for (int i = 0; i < f2; ++i) M[i] = A[i] + K[i];
  if (!sk::spdinversel<FS>(M, C, &ld)) return false;
  subunits(dsum, ld);
  sk::lanestore(f2, C, est.C.at(j), f2);
  sk::laneload(f * F, est.U.at(j), f * F, U);
  const double* b0 = est.b.data() + static_cast<size_t>(j) * f;
  sk::laneload(f, b0, f, b);
  sk::matmulcl<FS, FS>(f, f, F, C, U, CU);
  // U_r'C U_c (r <= c), which elements (r, c) and (c, r) of Mg both lose; then each column of Mg
  // and v two neighbouring elements at a time (each element still meets the units in order).
  V S[F * F], vb[F];
  for (int c = 0; c < F; ++c) {
    const V* CUc = CU + c * f;
    for (int r = 0; r <= c; ++r) S[r + c * F] = S[c + r * F] = sk::dotl<FS>(f, U + r * f, CUc);
    vb[c] = sk::dotl<FS>(f, CUc, b);
  }
  const auto column = [](double* m, const V* s) {
    int r = 0;
    for (; r + 1 < F; r += 2) sk::subunits2(m + r, s[r], s[r + 1]);
    if (r < F) subunits(m[r], s[r]);
  };
  for (int c = 0; c < F; ++c) column(Mg.data() + static_cast<size_t>(c) * F, S + c * F);
  column(v.data(), vb);
  return true;
}

template <int FS, int FX>
void LinearEm::secondpass(double& Sub, double& Suau) {
  namespace sk = veq::small;
  const int f = sk::dim<FS>(this->f), f2 = f * f, F = sk::dim<FX>(this->F);
  const double* Vg = est.Vg.data();
  // With both sizes fixed the unit's work arrays are locals, which the sums cannot overlap.
  constexpr bool local = FS > 0 && FX > 0;
  constexpr int fl = local ? FS : 1, fF = local ? FS * FX : 1;
  double ldv[fl], lCU[fF], lVU[fF];
  double* d = local ? ldv : this->d.data();
  double* CU = local ? lCU : this->CU.data();
  double* VU = local ? lVU : this->VU.data();
  est.A.rewind();
  est.U.rewind();
  est.C.rewind();
  long j = 0;
  if constexpr (local) {
    // The units the first pass took in its lanes, four (AVX2) and two at a time again.
    if (paired > 0) {
      if (sk::haveavx2()) j = secondquads<FS, FX>(Sub, Suau);
      sk::Pair Vgp[FX * FX], gp[FX];
      sk::pairsplat(FX * FX, Vg, Vgp);
      sk::pairsplat(FX, gamma.data(), gp);
      for (; j + 1 < paired; j += 2) {
        veq::checkinterrupt();
        secondpair<FS, FX>(j, Vgp, gp, Sub, Suau);
      }
    }
  }
  for (; j < J; ++j) {
    veq::checkinterrupt();
    const double* A = unitrecord(est.A, j, Aj);
    const double* U = unitrecord(est.U, j, Uj);
    const double* C = unitrecord(est.C, j, Cj);
    const double* bj = est.b.data() + static_cast<size_t>(j) * f;
    double* uj = est.u.data() + static_cast<size_t>(j) * f;
    double* Dp = est.D.data() + static_cast<size_t>(j) * f2;
    if (reml) {
      sk::mv<FS, FX>(f, F, U, gamma.data(), d);
      for (int k = 0; k < f; ++k) d[k] = bj[k] - d[k];
      sk::mv<FS, FS>(f, f, C, d, uj);
      sk::matmulc<FS, FS>(f, f, F, C, U, CU);  // C U (f x F)
      // CUVU = C U Vg U' C  and SCV += C U Vg U'
      for (int k = 0; k < f; ++k)
        for (int c = 0; c < F; ++c) {
          double s = 0.0;
          for (int l = 0; l < F; ++l) s += CU[k + static_cast<size_t>(l) * f] * Vg[l + static_cast<size_t>(c) * F];
          VU[c + static_cast<size_t>(k) * F] = s;  // (C U Vg)' stored F x f: row c, col k
        }
      for (int c = 0; c < f; ++c)
        for (int r = 0; r < f; ++r) {
          double s1 = 0.0, s2b = 0.0;
          for (int l = 0; l < F; ++l) {
            double cuvg = VU[l + static_cast<size_t>(r) * F];
            s1 += cuvg * CU[c + static_cast<size_t>(l) * f];
            s2b += cuvg * U[c + static_cast<size_t>(l) * f];
          }
          Dp[r + c * f] = C[r + c * f] + s1;
          SCV[r + c * f] += s2b;
        }
      for (int i = 0; i < f2; ++i) SD[i] += Dp[i];
      if (infothis) reminfounitsized<FS, FX>(rinfo, A, U, C, est.Tinv.data(), Vg, s2);
      // SDA += D A
      for (int c = 0; c < f; ++c)
        for (int r = 0; r < f; ++r) {
          double s = 0.0;
          for (int k = 0; k < f; ++k) s += Dp[r + k * f] * A[k + c * f];
          SDA[r + c * f] += s;
        }
    } else {
      std::copy(C, C + f2, Dp);
      for (int i = 0; i < f2; ++i) SD[i] += C[i];
      for (int c = 0; c < f; ++c)
        for (int r = 0; r < f; ++r) {
          double s = 0.0;
          for (int k = 0; k < f; ++k) s += A[r + k * f] * C[k + c * f];
          SCA[r + c * f] += s;
        }
    }
    for (int c = 0; c < f; ++c)
      for (int r = 0; r < f; ++r) Su[r + c * f] += uj[r] * uj[c];
    for (int c = 0; c < F; ++c) Sxu[c] += sk::dot<FS>(f, U + static_cast<size_t>(c) * f, uj);
    Sub += sk::dot<FS>(f, uj, bj);
    sk::mv<FS, FS>(f, f, A, uj, d);
    Suau += sk::dot<FS>(f, uj, d);
  }
}

template <int FS, int FX, bool Sums, class V>
void LinearEm::pairposterior(const V* U, const V* C, const V* b, const V* Vg, const V* gam, V* u, V* Dp) {
  namespace sk = veq::small;
  constexpr int f = FS, F = FX;
  V d[f], CU[f * F], VU[f * F];
  sk::mvl<FS, FX>(f, F, U, gam, d);
  for (int k = 0; k < f; ++k) d[k] = b[k] - d[k];
  sk::mvl<FS, FS>(f, f, C, d, u);
  sk::matmulcl<FS, FS>(f, f, F, C, U, CU);
  for (int k = 0; k < f; ++k)
    for (int c = 0; c < F; ++c) {
      V s = V{};
      for (int l = 0; l < F; ++l) s += CU[k + l * f] * Vg[l + c * F];
      VU[c + k * F] = s;
    }
  for (int c = 0; c < f; ++c)
    for (int r = 0; r < f; ++r) {
      V s1 = V{}, s2b = V{};
      for (int l = 0; l < F; ++l) {
        V cuvg = VU[l + r * F];
        s1 += cuvg * CU[c + l * f];
        if constexpr (Sums) s2b += cuvg * U[c + l * f];
      }
      Dp[r + c * f] = C[r + c * f] + s1;
      if constexpr (Sums) sk::addunits(SCV[r + c * f], s2b);
    }
}

template <int FS, int FX>
__attribute__((target("avx2"), flatten)) long LinearEm::secondquads(double& Sub, double& Suau) {
  veq::small::Quad Vgp[FX * FX], gp[FX];
  veq::small::lanesplat(FX * FX, est.Vg.data(), Vgp);
  veq::small::lanesplat(FX, gamma.data(), gp);
  long j = 0;
  for (; j + 3 < paired; j += 4) {
    veq::checkinterrupt();
    secondpair<FS, FX>(j, Vgp, gp, Sub, Suau);
  }
  return j;
}

template <int FS, int FX, class V>
void LinearEm::secondpair(long j, const V* Vg, const V* gam, double& Sub, double& Suau) {
  namespace sk = veq::small;
  using sk::addunits;
  constexpr int f = FS, f2 = FS * FS, F = FX;
  V A[f2], U[f * F], C[f2], b[f], u[f], Dp[f2], d[f];
  sk::laneload(f2, est.A.at(j), f2, A);
  sk::laneload(f * F, est.U.at(j), f * F, U);
  sk::laneload(f2, est.C.at(j), f2, C);
  const double* b0 = est.b.data() + static_cast<size_t>(j) * f;
  sk::laneload(f, b0, f, b);
  pairposterior<FS, FX, true>(U, C, b, Vg, gam, u, Dp);
  for (int i = 0; i < f2; ++i) addunits(SD[i], Dp[i]);
  if (infothis) {
    if constexpr (std::is_same_v<V, sk::Pair>) {
      V Tinvp[f2];
      sk::pairsplat(f2, est.Tinv.data(), Tinvp);
      reminfopairsized<FS, FX>(rinfo, A, U, C, Tinvp, Vg, V{s2, s2});
    } else {
      reminfoquadsized<FS, FX>(rinfo, A, U, C, est.Tinv.data(), est.Vg.data(), s2);
    }
  }
  for (int c = 0; c < f; ++c)
    for (int r = 0; r < f; ++r) {
      V s = V{};
      for (int k = 0; k < f; ++k) s += Dp[r + k * f] * A[k + c * f];
      addunits(SDA[r + c * f], s);
    }
  for (int c = 0; c < f; ++c)
    for (int r = 0; r < f; ++r) addunits(Su[r + c * f], u[r] * u[c]);
  for (int c = 0; c < F; ++c) addunits(Sxu[c], sk::dotl<FS>(f, U + c * f, u));
  addunits(Sub, sk::dotl<FS>(f, u, b));
  sk::mvl<FS, FS>(f, f, A, u, d);
  addunits(Suau, sk::dotl<FS>(f, u, d));
}

template <int FS, int FX>
void LinearEm::keeppairs() {
  namespace sk = veq::small;
  using sk::Pair;
  constexpr int f = FS, f2 = FS * FS, F = FX;
  Pair Vgp[F * F], gp[F];
  sk::pairsplat(F * F, est.Vg.data(), Vgp);
  sk::pairsplat(F, gamma.data(), gp);
  for (long j = 0; j + 1 < paired; j += 2) {
    Pair U[f * F], C[f2], b[f], u[f], Dp[f2];
    sk::pairload(f * F, est.U.at(j), est.U.at(j + 1), U);
    sk::pairload(f2, est.C.at(j), est.C.at(j + 1), C);
    const double* b0 = est.b.data() + static_cast<size_t>(j) * f;
    sk::pairload(f, b0, b0 + f, b);
    pairposterior<FS, FX, false>(U, C, b, Vgp, gp, u, Dp);
    double* u0 = est.u.data() + static_cast<size_t>(j) * f;
    sk::pairstore(f, u, u0, u0 + f);
    double* D0 = est.D.data() + static_cast<size_t>(j) * f2;
    sk::pairstore(f2, Dp, D0, D0 + f2);
  }
}

void LinearEm::keepunits() {
  if (paired == 0) return;
  veq::small::withsizes(f, F, [&]<int FS, int FX>() {
    if constexpr (FS > 0 && FX > 0) keeppairs<FS, FX>();
  });
  paired = 0;
}

double LinearEm::iterate(veq::em::Loop& loop) {
  const int t = loop.t;
  while (!attempt(t)) undone = true;
  Lprev = L;
  L = Lt;
  est.loglik = L;
  est.iterations = t;
  return L;
}

void LinearEm::converge(veq::em::Loop& loop) {
  const int t = loop.t;
  double c = veq::em::pctchange(L, Lprev);
  if (atmaximum && t != settings.microit) {
    est.stopflag = 1;
    est.unconfirmed = 0;
  } else if (confirming) {
    if (fisher) {
      ++nconfirm;
      if (usefactors) {
        // What the rises of the last two steps, going on at their rate, still leave to gain.
        const double rise = L - Lprev, rate = lastrise > 0.0 ? rise / lastrise : 1.0;
        if (!(rate < 1.0 && rise * rate / (1.0 - rate) <= veq::em::kGainTol)) mlsmall = false;
        lastrise = rise;
      }
      if ((mlsmall || confirmflat || nconfirm >= kConfirmMax) && t != settings.microit) {
        est.stopflag = 1;
        est.unconfirmed = !mlsmall && !confirmflat;
      }
    } else if (remlfisher && confirmflat && t != settings.microit) {
      est.stopflag = 1;
    }
  } else if (veq::em::settled(c, settings.stopmicro) && t != settings.microit) {
    if (canconfirm && confirmfails < kConfirmTries) {
      confirming = true;
      factormode = false;
      lastrise = 0.0;
      nconfirm = 0;
    } else {
      est.stopflag = 1;
      est.unconfirmed = canconfirm;
    }
  }
  if (est.stopflag) loop.why = veq::em::Stop::converged;
}

void LinearEm::askstop(veq::em::Loop& loop) {
  int before = veq::kbstop;
  veq::askstopiter();
  if (veq::kbstop != before) {
    est.stopflag = 1;
    est.kbstopflag = 1;
    loop.why = veq::em::Stop::keyboard;
  }
}

void LinearEm::atlimit(veq::em::Loop& loop) {
  if (linear && !pv.pvrun && loop.t == settings.microit && !est.stopflag && !est.kbstopflag) {
    // End of input (a batch run) answers no: the run keeps its estimates and says why.
    // Continuing means up to 10000 iterations; a limit already there ends the iterations here,
    // so that the results come with the warning.
    if (veq::em::wantmore(settings.numitpolicy) && settings.microit < veq::em::kRaisedLimit)
      settings.microit = veq::em::raiselimit();
    else
      est.stopflag = 1;
  }
}

void LinearEm::update(veq::em::Loop& loop) {
  const int t = loop.t;
  bool remlstep = false;
  if (infothis && !est.stopflag && !fisher) {
    int H = f * (f + 1) / 2, np = s2est ? H + 1 : H;
    std::vector<double> Sc(f2), W1(f2), W2(f2), info(static_cast<size_t>(np) * np), infoinv(info.size());
    for (int i = 0; i < f2; ++i) W1[i] = Su[i] + s2 * SD[i] - static_cast<double>(J) * T[i];
    matmulc(f, f, f, est.Tinv.data(), W1.data(), W2.data());
    matmulc(f, f, f, W2.data(), est.Tinv.data(), Sc.data());
    std::vector<double> score(np, 0.0);
    int p = 0;
    for (int i = 0; i < f; ++i)
      for (int j = 0; j <= i; ++j, ++p) score[p] = i == j ? 0.5 * Sc[i + i * f] : 0.5 * (Sc[i + j * f] + Sc[j + i * f]);
    if (s2est) score[H] = 0.5 * (RSS / (s2 * s2) - (static_cast<double>(N) - ts) / s2);
    reminfofinish(rinfo, Mg.data(), est.Vg.data(), s2, N, J, np, info.data());
    double ldI = 0.0;
    if (spdinverse(np, info.data(), infoinv.data(), &ldI)) {
      dstep.assign(H + 1, 0.0);
      for (int r = 0; r < np; ++r)
        for (int c = 0; c < np; ++c) dstep[r] += infoinv[r + c * np] * score[c];
      remlstep = true;
      Tcur = T;
      // A confirming step that leaves the covariance matrices (a maximum with a singular T) is
      // taken in the Cholesky factor of T instead, from then on: it reaches and follows the
      // boundary.
      usefactors = false;
      if (confirming) {
        if (!factormode) {
          std::vector<double> dtry(dstep), Ttry, Tinvtry(f2);
          double s2try = 0.0;
          factormode = fisherstep(f, s2est, Tcur, s2, dtry, Ttry, &s2try, Tinvtry.data(), nullptr) != 0;
        }
        if (factormode) {
          std::vector<double> theta(np);
          p = 0;
          for (int i = 0; i < f; ++i)
            for (int j = 0; j <= i; ++j, ++p) theta[p] = T[i + j * f];
          if (s2est) theta[H] = s2;
          usefactors = veq::em::tofactors(factorblocks, theta, lambda) &&
                       veq::em::factorstep(factorblocks, lambda, score, info, fstep, &fgain);
          setvarfloor(info, np);
        }
      }
    } else if (confirming) {
      confirming = false;
      ++confirmfails;
    } else {
      remlfisherok = false;
    }
  }
  if (!fisher) {
    for (int i = 0; i < f2; ++i) {
      SD[i] *= s2 / static_cast<double>(J);
      Su[i] /= static_cast<double>(J);
      if (!popavphase) T[i] = Su[i] + SD[i];
    }
    if (settings.diagtau)
      for (int c = 0; c < f; ++c)
        for (int r = 0; r < f; ++r)
          if (r != c) T[r + c * f] = 0.0;
    s2prev2 = s2prev;
    s2prev = s2;
    if (s2est) est.sigma2 = (RSS + ts * s2) / static_cast<double>(N);
  }
  if (remlstep) {
    Tem = T;
    s2em = est.sigma2;
    if (confirming) ++nconfirm;
    s2cur = s2;
    stephalf = 0;
    const int halved = usefactors ? factorpoint(0, dstep) : fisherstep(f, s2est, Tcur, s2, dstep, T, &est.sigma2, est.Tinv.data(), nullptr);
    if (halved >= 0) {
      const bool small = halved == 0 && (stepsmall(f, Tcur.data(), s2, s2est, dstep) || (usefactors && fgain <= veq::em::kGainTol));
      if (confirming && (small || nconfirm >= kConfirmMax) && t != settings.microit) {
        est.stopflag = 1;
        est.unconfirmed = !small;
        loop.why = veq::em::Stop::converged;
      } else {
        remlpending = true;
      }
    } else {
      T = Tem;
      est.sigma2 = s2em;
      if (confirming) {
        confirming = false;
        ++confirmfails;
      } else {
        remlfisherok = false;
      }
    }
  }
}

void LinearEm::results(veq::em::Loop& loop) {
  if (!outfile) return;
  IterationResults it;
  it.t = loop.t;
  it.linear = linear;
  it.reml = reml;
  it.s2est = s2est;
  it.L = L;
  it.Lprev = Lprev;
  fitobserver().iterationresults(it);
}

}  // namespace

veq::em::Stop emiterations() {
  LinearEm em;
  veq::em::Program prog = em.program();
  veq::em::Loop loop(est.stopflag, settings.microit);
  const veq::em::Stop why = veq::em::iterate(prog, loop);
  em.keepunits();
  veq::installhandlers();
  return why;
}

bool mltauinformation(double L, double Lprev) {
  const int f = est.f, F = est.F, f2 = f * f;
  if (!vtheta1(f, F, nullptr)) fatalexit(kExitNotInvertible, "Vtheta1");
  double ll = L, oll = Lprev;
  const bool haveinfo = mlfpass(1, &ll, &oll, est.Syy) != 0;
  int H = f * (f + 1) / 2, full = H + 1;
  est.tause.assign(f2, veq::missingval);
  if (haveinfo) {
    int p = 0;
    for (int i = 0; i < f; ++i)
      for (int j = 0; j <= i; ++j, ++p) {
        double x = est.infoinv[p + p * full];
        double se = x > 0.0 ? std::sqrt(x) : veq::missingval;
        est.tause[i + j * f] = se;
        est.tause[j + i * f] = se;
      }
    double x = est.infoinv[H + H * full];
    est.sigma2se = x > 0.0 ? std::sqrt(x) : veq::missingval;
  }
  return haveinfo;
}

// Reliability of each random coefficient: the mean over the units with an Ainv_j of
// T_aa / (T_aa + sigma2 Ainv_j,aa); n the number of those units.
std::vector<double> unitreliabilities(const std::vector<double>& T, long& n) {
  int f = est.f;
  std::vector<double> rel(f, 0.0), Ainv(static_cast<size_t>(f) * f);
  est.Ainv.rewind();
  n = 0;
  for (long j = 0; j < est.J; ++j) {
    est.Ainv.get(j, Ainv.data());
    if (veq::ismissing(Ainv[0])) continue;
    ++n;
    for (int a = 0; a < f; ++a) {
      double t = T[a + static_cast<size_t>(a) * f];
      rel[a] += t / (t + est.sigma2 * Ainv[a + static_cast<size_t>(a) * f]);
    }
  }
  for (int a = 0; a < f; ++a) rel[a] /= static_cast<double>(n > 0 ? n : 1);
  return rel;
}

}  // namespace veq2
