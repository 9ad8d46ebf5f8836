#include "veq2/estimation/emiter.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/mdmstate.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/hetl1var.h"
#include "veq2/estimation/pql.h"
#include "common/linalg/smallmat.h"
#include "veq2/estimation/startvals.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/results/reporttables.h"

namespace veq2 {

using veq::dot;
using veq::mm;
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
  return veq::badcovmat(f, f, T, nullptr) == 0;
}

// A pass whose results stay out of the listing (outfile null) ends with the code alone.
void bold(const char* text) {
  if (!outfile) return;
  if (veq::htmlmode) std::fprintf(outfile, "<b>%s</b>", text);
  else std::fputs(text, outfile);
  nl();
}

[[noreturn]] void nearsingular(int f, const double* T) {
  if (outfile) {
    printnewtau(f, 0, 0, 1, 0, T);
    if (veq::badcorr(f, T, f)) printtaucorr(f, T);
  }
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
  double v = *ratio;
  int k = 0;
  for (int i = 0; i < f; ++i)
    for (int j = 0; j <= i; ++j) {
      if (settings.diagtau && i != j) continue;
      v += (T[i + j * f] - Tprev[i + j * f]) / (Tprev[i + j * f] - Tprev2[i + j * f]);
      ++k;
    }
  if (*ratio != 0.0) ++k;
  double B = v / k;
  *ratio = B;
  // A ratio that is not a number counts as a rejection too.
  if (!(B > 0.01 && B <= 0.985)) return 0;
  for (int i = 0; i < f; ++i)
    for (int j = 0; j <= i; ++j) {
      if (settings.diagtau && i != j) continue;
      double x = Tprev[i + j * f] + (T[i + j * f] - Tprev[i + j * f]) / (1.0 - B);
      T[i + j * f] = x;
      T[j + i * f] = x;
    }
  return 1;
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
  for (long j = 0; j < J; ++j) {
    const double* bj = est.beta.data() + static_cast<size_t>(j) * f;
    if (veq::ismissing(bj[0])) continue;
    designrow(F, Q, j, full.data(), W.data());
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
  if (settings.fulloutput && outfile) {
    ReportSymbols sym = reportsymbols();
    if (veq::htmlmode) {
      std::fprintf(outfile, "<h3>Starting Values</h3>\n");
      std::fprintf(outfile, "%s<sub><small>(0)</small></sub> = %12.5lf", sym.sigma2.c_str(), est.sigma2);
    } else {
      std::fprintf(outfile, "\n\n\n STARTING VALUES\n %s\n", std::string(15, '-').c_str());
      std::fprintf(outfile, "%s(0) = %12.5lf", sym.sigma2.c_str(), est.sigma2);
    }
    nl();
    printnewtau(f, 0, 1, 1, 0, est.T.data());
  }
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

void reliabilities() {
  long n = 0;
  est.reliab = unitreliabilities(est.T, n);
}

void loglikline(int t, double L) {
  std::fprintf(outfile, "The value of the log-likelihood function at iteration %d = %lE", t, L);
  nl();
}

// A stop of the likelihood-change test is confirmed by Fisher-scoring steps: the run is called
// converged once a step changes no element of T and sigma2 by more than kConfirmTol relative
// (an element of T relative to sqrt(T_aa T_bb)), after at most kConfirmMax steps. A step that
// lowers the likelihood is undone; after kConfirmTries such failures the test stops the run alone.
constexpr double kConfirmTol = 1.0e-6;
constexpr int kConfirmMax = 50;
constexpr int kConfirmTries = 3;
// A confirming step that changes the log-likelihood by less than this (relative) has met the
// maximum within rounding: it is neither undone nor followed by another step.
constexpr double kConfirmFlat = 1.0e-13;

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
// 1 when a step was applied, with the step taken left in d.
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
    if (*s2 > 0.0 && checkT(f, T.data(), Tinv, ldT)) return 1;
    for (double& x : d) x *= 0.5;
  }
  T = Tbase;
  *s2 = s2base;
  checkT(f, T.data(), Tinv, ldT);
  return 0;
}

}  // namespace

void emiterations() {
  int f = est.f, F = est.F;
  long J = est.J, N = est.N;
  int f2 = f * f;
  bool reml = !settings.fullml;
  bool s2est = settings.fixsigma2 == 0.0;
  if (!s2est) est.sigma2 = settings.fixsigma2;
  int accel = settings.accel > 0 ? settings.accel : 5;
  ReportSymbols sym = reportsymbols();
  std::vector<double>& T = est.T;
  std::vector<double>& gamma = est.gamma;
  est.Tinv.assign(f2, 0.0);
  est.u.assign(static_cast<size_t>(J) * f, 0.0);
  est.D.assign(static_cast<size_t>(J) * f2, 0.0);
  std::vector<double> Tprev(T), Tprev2(T), Tsave(f2), gsave(F), Vgsave;
  double s2prev = est.sigma2, s2prev2 = est.sigma2, s2save = 0.0;
  std::vector<double> Aj(f2), Uj(static_cast<size_t>(f) * F), Cj(f2), M(f2), CU(static_cast<size_t>(f) * F), d(f),
      VU(static_cast<size_t>(F) * f), CUVU(f2), Dj(f2), tmp(f2);
  std::vector<double> Mg(static_cast<size_t>(F) * F), v(F), Su(f2), SD(f2), SDA(f2), SCV(f2), SCA(f2), Sxu(F), Wg(F);
  std::vector<double> gwork(std::max(3, F * (F + 1) / 2));
  double Lprev = 0.0, L = 0.0;
  int histt[5] = {0, 0, 0, 0, 0};
  double histL[5] = {0, 0, 0, 0, 0};
  int closing = 0;
  est.stopflag = 0;
  est.kbstopflag = 0;
  int t = 1;
  bool linear = !flags.pqlmodel && !flags.catmodel && !flags.hetl1var;
  // Confirmation of a likelihood-change stop (see kConfirmTol): not for a tau that stays fixed
  // (population-average pass) or is kept diagonal.
  bool canconfirm = f > 0 && !popavphase && !settings.diagtau;
  bool confirming = false, remlpending = false;
  // Under REML the ACCEL-th iterations take a restricted Fisher step in place of the extrapolation
  // of accelstep, which serves again once such a step has failed.
  bool remlfisherok = reml && canconfirm;
  int nconfirm = 0, confirmfails = 0;
  std::vector<double> Tem(f2), Tcur(f2), dstep;
  double s2em = 0.0;
  RestrictedInfo rinfo;
  while (t <= settings.microit && !est.stopflag) {
    veq::installiterbreak();
    bool undone = false;
    bool accelerated = false, fisher = false;
    // remlfisher: T and sigma2 come from the restricted Fisher step of the previous iteration,
    // whose EM update (Tem, s2em) is kept to fall back on.
    bool remlfisher = remlpending;
    remlpending = false;
    if (remlfisher) {
      Tsave = Tem;
      s2save = s2em;
    }
    bool mlsmall = false;
    bool fisheraccel = false;
  redo:
    accelerated = false;
    fisher = false;
    if (undone) remlfisher = false;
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
            ok = fisherstep(f, s2est, Tsave, s2save, step, T, &est.sigma2, est.Tinv.data(), &ldT) != 0;
            mlsmall = ok && stepsmall(f, Tsave.data(), s2save, s2est, step);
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
    }
    if (reml && !accelerated) {
      Tprev2 = Tprev;
      Tprev = T;
    }
    double s2 = est.sigma2;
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
    bool singular = false;
    for (long j = 0; j < J; ++j) {
      veq::checkinterrupt();
      est.A.get(j, Aj.data());
      est.U.get(j, Uj.data());
      for (int i = 0; i < f2; ++i) M[i] = Aj[i] + tmp[i];
      double ld = 0.0;
      if (!spdinverse(f, M.data(), Cj.data(), &ld)) {
        singular = true;
        break;
      }
      dsum -= ld;
      est.C.put(j, Cj.data());
      const double* bj = est.b.data() + static_cast<size_t>(j) * f;
      if (reml) {
        mm(f, f, F, Cj.data(), Uj.data(), CU.data());
        for (int c = 0; c < F; ++c) {
          for (int r = 0; r <= c; ++r) {
            double s = dot(f, Uj.data() + static_cast<size_t>(r) * f, CU.data() + static_cast<size_t>(c) * f);
            Mg[r + static_cast<size_t>(c) * F] -= s;
            if (r != c) Mg[c + static_cast<size_t>(r) * F] -= s;
          }
          v[c] -= dot(f, CU.data() + static_cast<size_t>(c) * f, bj);
        }
      } else {
        mv(f, F, Uj.data(), gamma.data(), d.data());
        for (int k = 0; k < f; ++k) d[k] = bj[k] - d[k];
        mv(f, f, Cj.data(), d.data(), est.u.data() + static_cast<size_t>(j) * f);
      }
    }
    if (singular) {
      if (accelerated || remlfisher) {
        T = Tsave;
        est.sigma2 = s2save;
        undone = true;
        goto redo;
      }
      if (outfile) {
        printnewtau(f, 0, 0, 1, 0, T.data());
        printtaucorr(f, T.data());
      }
      fatalexit(kExitCovComp);
    }
    // 5. GLS gamma at the current variance components (restricted).
    double gterm = 0.0;
    if (reml) {
      est.Vg.assign(static_cast<size_t>(F) * F, 0.0);
      if (veq::syminvdet(F, Mg.data(), est.Vg.data(), gwork.data(), F, F) != 0 ||
          veq::badcovmat(F, F, est.Vg.data(), nullptr))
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
    bool infothis = reml && (confirming || fisheraccel) && !est.stopflag;
    if (infothis) reminfostart(rinfo, f, F);
    est.A.rewind();
    est.U.rewind();
    est.C.rewind();
    for (long j = 0; j < J; ++j) {
      veq::checkinterrupt();
      est.A.get(j, Aj.data());
      est.U.get(j, Uj.data());
      est.C.get(j, Cj.data());
      const double* bj = est.b.data() + static_cast<size_t>(j) * f;
      double* uj = est.u.data() + static_cast<size_t>(j) * f;
      double* Dp = est.D.data() + static_cast<size_t>(j) * f2;
      if (reml) {
        mv(f, F, Uj.data(), gamma.data(), d.data());
        for (int k = 0; k < f; ++k) d[k] = bj[k] - d[k];
        mv(f, f, Cj.data(), d.data(), uj);
        mm(f, f, F, Cj.data(), Uj.data(), CU.data());                 // C U (f x F)
        // CUVU = C U Vg U' C  and SCV += C U Vg U'
        for (int k = 0; k < f; ++k)
          for (int c = 0; c < F; ++c) {
            double s = 0.0;
            for (int l = 0; l < F; ++l) s += CU[k + static_cast<size_t>(l) * f] * est.Vg[l + static_cast<size_t>(c) * F];
            VU[c + static_cast<size_t>(k) * F] = s;  // (C U Vg)' stored F x f: row c, col k
          }
        for (int c = 0; c < f; ++c)
          for (int r = 0; r < f; ++r) {
            double s1 = 0.0, s2b = 0.0;
            for (int l = 0; l < F; ++l) {
              double cuvg = VU[l + static_cast<size_t>(r) * F];
              s1 += cuvg * CU[c + static_cast<size_t>(l) * f];
              s2b += cuvg * Uj[c + static_cast<size_t>(l) * f];
            }
            Dj[r + c * f] = Cj[r + c * f] + s1;
            SCV[r + c * f] += s2b;
          }
        for (int i = 0; i < f2; ++i) SD[i] += Dj[i];
        if (infothis) reminfounit(rinfo, Aj.data(), Uj.data(), Cj.data(), est.Tinv.data(), est.Vg.data(), s2);
        // SDA += D A
        for (int c = 0; c < f; ++c)
          for (int r = 0; r < f; ++r) {
            double s = 0.0;
            for (int k = 0; k < f; ++k) s += Dj[r + k * f] * Aj[k + c * f];
            SDA[r + c * f] += s;
          }
      } else {
        Dj = Cj;
        for (int i = 0; i < f2; ++i) SD[i] += Cj[i];
        for (int c = 0; c < f; ++c)
          for (int r = 0; r < f; ++r) {
            double s = 0.0;
            for (int k = 0; k < f; ++k) s += Aj[r + k * f] * Cj[k + c * f];
            SCA[r + c * f] += s;
          }
      }
      std::copy(Dj.begin(), Dj.end(), Dp);
      for (int c = 0; c < f; ++c)
        for (int r = 0; r < f; ++r) Su[r + c * f] += uj[r] * uj[c];
      for (int c = 0; c < F; ++c) Sxu[c] += dot(f, Uj.data() + static_cast<size_t>(c) * f, uj);
      Sub += dot(f, uj, bj);
      mv(f, f, Aj.data(), uj, d.data());
      Suau += dot(f, uj, d.data());
    }
    mv(F, F, est.Swxxw.data(), gamma.data(), Wg.data());
    double gWg = dot(F, gamma.data(), Wg.data()), gWy = dot(F, gamma.data(), est.Swxy.data()),
           gXu = dot(F, gamma.data(), Sxu.data());
    double RSS = est.Syy - 2.0 * gWy + gWg - 2.0 * Sub + 2.0 * gXu + Suau;
    double E = reml ? est.Syy - gWy - Sub : est.Syy - 2.0 * gWy + gWg + gXu - Sub;
    // 7. Full likelihood: GLS gamma after the pass.
    if (!reml && !vtheta1(f, F, nullptr)) fatalexit(kExitNotInvertible, "Vtheta1");
    // 8. Trace term.
    double ts = 0.0;
    if (reml) {
      for (int i = 0; i < F; ++i)
        for (int k = 0; k < F; ++k) ts += est.Vg[i + static_cast<size_t>(k) * F] * est.Swxxw[k + static_cast<size_t>(i) * F];
      for (int i = 0; i < f; ++i) ts += SDA[i + i * f] - 2.0 * SCV[i + i * f];
    } else {
      for (int i = 0; i < f; ++i) ts += SCA[i + i * f];
    }
    // 9. Fixed effects at the starting values.
    if (settings.fulloutput && t == 1 && outfile) {
      std::vector<double> V(est.Vg);
      printoutcome(V.data(), gamma.data(), F, est.gdf.data(), 0, veq::leftnamestr(mia.outcomename), F);
    }
    // 10. Log-likelihood of this iteration.
    double Lt = 0.5 * (a - bterm + gterm + dsum - E / s2) - est.c0;
    // 11. An extrapolated or Fisher step that lowers the likelihood is undone.
    bool confirmflat = t > 1 && confirming && (fisher || remlfisher) && std::fabs(Lt - L) <= kConfirmFlat * std::fabs(L);
    if ((accelerated || fisher || remlfisher) && t > 1 && Lt < L && !confirmflat) {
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
      undone = true;
      goto redo;
    }
    Lprev = L;
    L = Lt;
    est.loglik = L;
    est.iterations = t;
    // 12. Convergence on the percentage change of the log-likelihood.
    // A stop is confirmed by Fisher-scoring steps first (kConfirmTol); under full maximum
    // likelihood the step of this iteration was taken at step 2, under REML it follows at step 15.
    if (t > 1) {
      double c = (L - Lprev) * 100.0 / std::fabs(Lprev);
      if (std::fabs(c) < 1.0e-10) c = 1.0e-10;
      if (confirming) {
        if (fisher) {
          ++nconfirm;
          if ((mlsmall || confirmflat || nconfirm >= kConfirmMax) && t != settings.microit) est.stopflag = 1;
        } else if (remlfisher && confirmflat && t != settings.microit) {
          est.stopflag = 1;
        }
      } else if (c >= 0.0 && c <= settings.stopmicro && t != settings.microit) {
        if (canconfirm && confirmfails < kConfirmTries) {
          confirming = true;
          nconfirm = 0;
        } else {
          est.stopflag = 1;
        }
      }
    }
    // 13. Keyboard.
    veq::checkinterrupt();
    if (veq::stopasked) {
      int before = veq::kbstop;
      veq::askstopiter();
      if (veq::kbstop != before) {
        est.stopflag = 1;
        est.kbstopflag = 1;
      }
    }
    // 14. Iteration limit of a linear model.
    if (linear && !pv.pvrun && t == settings.microit && !est.stopflag && !est.kbstopflag) {
      int policy = settings.numitpolicy;
      if (policy == 2) {
        // End of input (a batch run) answers no: the run keeps its estimates and says why.
        policy = veq::askyesnoeof(
                     "\nThe maximum number of iterations has been reached, but the analysis has\nnot converged. Do you "
                     "want to continue until convergence?") == 1
                     ? 1
                     : 0;
      }
      // Continuing means up to 10000 iterations; a limit already there ends the iterations here,
      // so that the results come with the warning.
      if (policy == 1 && settings.microit < 10000) {
        std::printf("Setting number of iterations to 10000.\n\n");
        settings.microit = 10000;
      } else {
        est.stopflag = 1;
      }
    }
    // 15. EM update of T and sigma2; in a confirming REML iteration a restricted Fisher step from
    // this iteration's sums takes its place: score 1/2 T^-1 (Su + sigma2 SD - J T) T^-1 for tau
    // and 1/2 (RSS / sigma2^2 - (N - t_s) / sigma2) for sigma2.
    bool remlstep = false;
    if (infothis && !est.stopflag && !fisher) {
      int H = f * (f + 1) / 2, np = s2est ? H + 1 : H;
      std::vector<double> Sc(f2), W1(f2), W2(f2), info(static_cast<size_t>(np) * np), infoinv(info.size());
      for (int i = 0; i < f2; ++i) W1[i] = Su[i] + s2 * SD[i] - static_cast<double>(J) * T[i];
      mm(f, f, f, est.Tinv.data(), W1.data(), W2.data());
      mm(f, f, f, W2.data(), est.Tinv.data(), Sc.data());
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
      if (fisherstep(f, s2est, Tcur, s2, dstep, T, &est.sigma2, est.Tinv.data(), nullptr)) {
        if (confirming && (stepsmall(f, Tcur.data(), s2, s2est, dstep) || nconfirm >= kConfirmMax) &&
            t != settings.microit)
          est.stopflag = 1;
        else
          remlpending = true;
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
    // 16. History of the last five iterations.
    for (int k = 4; k > 0; --k) {
      histt[k] = histt[k - 1];
      histL[k] = histL[k - 1];
    }
    histt[0] = t;
    histL[0] = L;
    // 17. Console.
    if (!veq::listingisconsole()) {
      if (linear) std::printf("The value of the log-likelihood function at iteration %d = %lE\n", t, L);
      else std::printf("For macro %d/micro iteration %d, the log-likelihood is = %lE\n", macrocounter, t, L);
      std::fflush(stdout);
    }
    // 18. Report of the iteration.
    if (outfile) {
      bool closingcase = t == settings.microit || (settings.debuglevel == 0 && t >= 6 && est.stopflag);
      if (closingcase) {
        ++closing;
        if (settings.fulloutput) {
          for (int k = 0; k < 3; ++k) std::fprintf(outfile, "%s.\n", std::string(51, ' ').c_str());
          if (veq::htmlmode) std::fprintf(outfile, "<br>\n");
          int kk = t >= 10 ? 4 : t - 5;
          for (int k = kk; k >= 1; --k) loglikline(histt[k], histL[k]);
        }
      }
      if (closingcase || settings.debuglevel != 0 || est.stopflag || closing != 0) {
        // Final-results block.
        if (!linear) printresultshead();
        if (linear && veq::htmlmode) std::fprintf(outfile, "<h2>Final Results - Iteration %d</h2>", t);
        if (linear && est.stopflag) {
          const char* msg = nullptr;
          if (est.kbstopflag) {
            if (t != settings.microit) msg = " Iterations terminated prematurely from the keyboard.";
          } else if (t == settings.microit) {
            msg = "WARNING: the iterations were stopped prior to convergence.\nYou may want to re-run the analysis with a higher number of iterations.";
          } else {
            msg = "Iterations stopped due to small change in likelihood function";
          }
          if (msg) {
            if (veq::htmlmode) std::fprintf(outfile, "<b>%s</b>", msg);
            else std::fprintf(outfile, "\n%s", msg);
            nl();
          }
        }
        if (linear && !veq::htmlmode) std::fprintf(outfile, "\f******* ITERATION %d *******\n\n", t);
        // The first (linear) pass of a macro-iteration model shows its variance components only
        // with FULLOUTPUT:Y.
        bool showvar = settings.fulloutput || !flags.nonlinsetup;
        bool haveinfo = false;
        if (!reml) {
          if (!vtheta1(f, F, nullptr)) fatalexit(kExitNotInvertible, "Vtheta1");
          double ll = L, oll = Lprev;
          haveinfo = mlfpass(1, &ll, &oll, est.Syy) != 0;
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
        }
        if (s2est && showvar) {
          std::fprintf(outfile, " %s = %12.5lf", sym.sigma2.c_str(), est.sigma2);
          nl();
          if (!reml && haveinfo) {
            std::fprintf(outfile, " Standard error of %s = %12.5lf", sym.sigma2.c_str(), est.sigma2se);
            nl();
          }
        } else if (!s2est && showvar && !flags.pqlmodel && !flags.hetl1var) {
          if (settings.vknownvar > 0 && static_cast<size_t>(settings.vknownvar) < varnames.l1names.size())
            std::fprintf(outfile, " %s = %s (Known)", sym.sigma2.c_str(),
                         veq::leftnamestr(varnames.l1names[settings.vknownvar]).c_str());
          else
            std::fprintf(outfile, " %s = %12.5lf", sym.sigma2.c_str(), est.sigma2);
          nl();
        }
        // Heterogeneous passes: the variance model, the comparison with the homogeneous fit and
        // the standard errors of tau from the information of (vech T, alpha).
        if (flags.hetl1var && !flags.hetl1setup) {
          haveinfo = hetl1report(L) != 0;
          est.tause = hetl1.tause;
        }
        // The population-average pass reports no tau of its own.
        if (!popavphase && showvar) {
          printnewtau(f, 0, 0, 1, 0, T.data());
          if (!reml && haveinfo) printnewtau(f, 0, 0, 1, 1, est.tause.data());
          printtaucorr(f, T.data());
          reliabilities();
          printreliab(f, est.reliab.data());
          if (est.nols != J) veq::sufficientnote("reliability estimates", est.nols);
        }
      }
      if ((!linear || settings.debuglevel != 0 || est.stopflag || closing != 0 || t < 6) &&
          (settings.fulloutput || est.stopflag)) {
        loglikline(t, L);
      }
    }
    ++t;
  }
  veq::installhandlers();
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
