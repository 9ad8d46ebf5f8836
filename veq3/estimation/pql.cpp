/*
 * Fits a model with a logit or log link as a series of linear fits: the first on the outcome
 * itself, later ones on working data made from the estimates of the pass before. After a pass,
 * pqlmacroend decides whether the unit-specific passes are over; pqlmacronext, given its
 * MacroStep, writes covariance files, runs the Laplace-6 and quadrature engines and copies est
 * into pql. pqlrecord reads that copy while the next pass takes in its data. The
 * population-average pass comes last.
 */
#include "veq3/estimation/pql.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/nonlinear/pqlwork.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/stats/pqlrules.h"
#include "common/run/prompt.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq3/estimation/design.h"
#include "veq3/estimation/fitobserver.h"
#include "veq3/model/estimstate.h"
#include "veq3/model/family.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "common/linalg/matrix.h"
#include "common/linalg/matcheck.h"
#include "veq3/nonlinear/agq.h"
#include "veq3/nonlinear/agqinteg.h"
#include "veq3/nonlinear/laplace6.h"
#include "veq3/nonlinear/nlentry.h"
#include "veq3/nonlinear/nldata.h"

namespace veq3 {

using namespace veq;

namespace {

// The logistic factor c^2 (the square of 16 sqrt(3) / (15 pi)) and its powers c^4, c^6.
constexpr double kC2 = 0.3458429735;
constexpr double kC4 = 0.11960736231932169;
constexpr double kC6 = 0.04136536583700607;

void nl() { outnewline(outfile); }

// Per level-2 unit: pi_j = A_j (W_k gamma + u_k) + r_j of the snapshot, in coefficient order.
struct UnitCache {
  // Unit whose pi is held, -1 for none. A new snapshot of the estimates must set it back to -1.
  long j = -1;
  std::vector<double> W, A, beta, pi;
  std::vector<double> v, z;  // a record's random-coefficient terms (population-average pass)
} cache;

// The records of the linear pass as the Laplace-6 engine reads them (a run that asks for it).
struct EngineData {
  NlMemorySource src;
  long k = -1, j = -1;
  std::vector<double> W, A, xa;
} engine;

// Multiplies the three levels out into single design rows: X = x'A W for the fixed effects, Z3 =
// x'A and Z2 = x on the random terms. The records of a unit must come together, because a change
// of k or j opens a new unit and an earlier one is not found again.
void capturerecord(long k, long j, const double* l2v, const double* x, double y, double n) {
  const int P0 = terms.P0, Q0 = terms.Q0, F = terms.F, P = terms.P, Q = terms.Q;
  if (k != engine.k) {
    engine.src.units.emplace_back();
    engine.k = k;
    // Forces a new level-2 unit for the first record of the level-3 unit; the code below appends
    // to the last one in the list.
    engine.j = -1;
    engine.W.assign(static_cast<size_t>(Q0) * F, 0.0);
    designrow3(static_cast<int>(k), engine.W.data());
  }
  if (j != engine.j) {
    engine.src.units.back().l2.emplace_back();
    engine.j = j;
    engine.A.assign(static_cast<size_t>(P0) * Q0, 0.0);
    designrow(l2v, engine.A.data());
  }
  NlLevel2Unit& u = engine.src.units.back().l2.back();
  u.n += 1;
  u.y.push_back(y);
  // m stays empty for a family without trials or exposure, so it runs parallel to y only when
  // there is a multiplier.
  if (outcomefamily().multiplier()) u.m.push_back(n);
  engine.xa.assign(Q0, 0.0);
  for (int q = 0; q < Q0; ++q)
    for (int c = 0; c < P0; ++c) engine.xa[q] += x[c] * engine.A[c + static_cast<size_t>(q) * P0];
  for (int g = 0; g < F; ++g) {
    double v = 0.0;
    for (int q = 0; q < Q0; ++q) v += engine.xa[q] * engine.W[q + static_cast<size_t>(g) * Q0];
    u.X.push_back(v);
  }
  for (int i = 0; i < Q; ++i) u.Z3.push_back(engine.xa[terms.rand2[i]]);
  for (int i = 0; i < P; ++i) u.Z2.push_back(x[terms.rand1[i]]);
}

[[noreturn]] void checkdata(const OutcomeFamily& fam) {
  if (!outfile) fatalexit(kExitMessage);
  pqloutcomefault(fam, leftnamestr(mdm.names[0][static_cast<size_t>(model.outcome)]));
}

// Works from the top down: W times gamma gives beta, A times beta gives pi. The population-average
// pass leaves out uhat and rhat, so its pi is the fixed part alone, and pqlrecord corrects eta for
// the random effects through the taus instead.
void unitpi(long k, long j, const double* l2v) {
  const int P0 = terms.P0, Q0 = terms.Q0, F = terms.F, P = terms.P, Q = terms.Q;
  cache.W.resize(static_cast<size_t>(Q0) * F);
  cache.A.resize(static_cast<size_t>(P0) * Q0);
  cache.beta.assign(Q0, 0.0);
  cache.pi.assign(P0, 0.0);
  designrow3(static_cast<int>(k), cache.W.data());
  for (int q = 0; q < Q0; ++q)
    for (int g = 0; g < F; ++g) cache.beta[q] += cache.W[q + static_cast<size_t>(g) * Q0] * pql.gammas[g];
  if (!pql.callpopavg)
    for (int i = 0; i < Q; ++i) cache.beta[terms.rand2[i]] += pql.uhat[static_cast<size_t>(k) * Q + i];
  designrow(l2v, cache.A.data());
  for (int c = 0; c < P0; ++c)
    for (int q = 0; q < Q0; ++q) cache.pi[c] += cache.A[c + static_cast<size_t>(q) * P0] * cache.beta[q];
  if (!pql.callpopavg)
    for (int i = 0; i < P; ++i) cache.pi[terms.rand1[i]] += pql.rhat[static_cast<size_t>(j) * P + i];
  cache.j = j;
}

// v'Tp v and z'Tb z of a record: v = x on the random level-1 coefficients, z = (x'A_j) on the
// level-2 terms with a level-3 random effect.
void quadforms(const double* x, double& qpi, double& qbeta) {
  // Uses the A left in the cache, so unitpi must have run for the record's level-2 unit first.
  const int P0 = terms.P0, P = terms.P, Q = terms.Q;
  std::vector<double>& v = cache.v;
  std::vector<double>& z = cache.z;
  v.resize(P);
  z.assign(Q, 0.0);
  for (int i = 0; i < P; ++i) v[i] = x[terms.rand1[i]];
  for (int i = 0; i < Q; ++i)
    for (int c = 0; c < P0; ++c) z[i] += x[c] * cache.A[c + static_cast<size_t>(terms.rand2[i]) * P0];
  qpi = 0.0;
  qbeta = 0.0;
  for (int a = 0; a < P; ++a)
    for (int b = 0; b < P; ++b) qpi += v[a] * pql.taupi[a + static_cast<size_t>(b) * P] * v[b];
  for (int a = 0; a < Q; ++a)
    for (int b = 0; b < Q; ++b) qbeta += z[a] * pql.taubeta[a + static_cast<size_t>(b) * Q] * z[b];
}

}  // namespace

// The engine's records must go too: capturerecord appends, and a second fit would otherwise add
// its units to those of the first.
void resetpql() {
  pql = PqlControl{};
  cache.j = -1;
  engine = EngineData{};
}

void pqlkeepreset() { pqlkept = PqlKept{}; }

// Clears the working outcomes of the previous pass but keeps the engines' gammas, which
// pqlkeepreset drops as well.
void pqlkeepbegin() { pqlkept.z.clear(); }

void pqlkeepz(double z) {
  if (settings.resfil1) pqlkept.z.push_back(z);
}

// Changes x and y in place, in one of two ways: the linear pass (workcalls 0) divides y by its
// trials or exposure, and a later pass replaces the record by its weighted working data.
void pqlrecord(long k, long j, const double* l2v, const double* rec, double* x, double& y) {
  const OutcomeFamily fam = outcomefamily();
  const bool bern = fam.logit();
  const bool hasn = fam.multiplier();
  // countvar counts from 1, so column 3 is rec[2]. Without a multiplier, n = 1 makes the sums
  // below those of a plain mean.
  const double n = hasn ? rec[settings.countvar - 1] : 1.0;
  if (pql.workcalls == 0) {
    // The linear pass fits the proportion (trials) or the rate (exposure).
    if (hasn) pqlcountcheck(fam, y, n);
    // Must come before y is divided: the engine takes the raw outcome and n separately.
    if (settings.uselaplace || settings.agqpoints) capturerecord(k, j, l2v, x, y, n);
    // The totals give the pooled mean for pqlstarttaus: 3 of 10 and 1 of 30 make 4/40 = 0.1, not
    // the 0.167 that averaging the two proportions would give.
    pql.ysum += y;
    pql.nsum += n;
    if (hasn) y /= n;
    return;
  }
  const bool first = pql.workcalls == 1;
  // Outcomes with a multiplier were already checked in the linear pass. The others are checked
  // once, in the first pass that uses the link.
  if (first && !hasn && !pqloutcomeok(fam, y)) checkdata(fam);
  // Consecutive records of a level-2 unit share one pi, so its design products are formed once per
  // run of equal j.
  if (j != cache.j) unitpi(k, j, l2v);
  const int P0 = terms.P0;
  if (pql.trackmax) pql.ymax = std::max(pql.ymax, !bern && hasn ? y / n : y);
  double eta = 0.0;
  for (int c = 0; c < P0; ++c) eta += x[c] * cache.pi[c];
  if (pql.callpopavg) {
    double qpi = 0.0, qbeta = 0.0;
    quadforms(x, qpi, qbeta);
    if (bern) {
      // The marginal (population-average) attenuation of the logit.
      const double s = kC6 * qpi * qpi / (kC2 * qpi + 1.0) + kC2 - kC4 * qpi;
      const double d1 = 1.0 + kC2 * qpi, d2 = 1.0 + s * qbeta;
      if (d1 * d2 > 0.0) eta *= std::pow(d1 * d2, -0.5 * terms.P);
    } else {
      // For a log link, the mean of exp(eta + e) over a normal e with variance v is exp(eta +
      // v/2). With qpi = 0.2 and qbeta = 0.4, eta rises by 0.3.
      eta += 0.5 * qbeta + 0.5 * qpi;
    }
  }
  // A fitted count above the largest one seen is capped in the pass after the linear one only.
  PqlStep step;
  step.first = first;
  step.justafterlinear = pql.trackmax != 0;
  step.macroiter = pql.callmacroiter;
  step.ymax = first ? -1.0 : pql.ymax;
  const PqlWorking pw = pqlworkdata(fam, step, eta, y, n).work;
  // Kept before weighting, so the result files get z itself and not z times m.
  pqlkeepz(pw.z);
  // Scaling x and y by the root of the weight lets plain cross-products act as weighted ones. With
  // wfit = 0.25, m is 0.5 and a product x y becomes 0.25 x z.
  const double m = std::sqrt(pw.wfit);
  for (int c = 0; c < P0; ++c) x[c] *= m;
  y = pw.z * m;
}

// Compares est with the snapshot that pqlworkstep took before this pass, and returns 1 when no
// parameter moved by more than stopmacro. It needs such a snapshot, which is why pqlmacroend does
// not call it after the linear pass.
int checkconverge() {
  const double stop = settings.stopmacro;
  int count = 0;
  // Relative change: from 0.50 to 0.51 is 0.02. The floor of 1e-8 means that a stopmacro below it
  // counts each compared value as moved. Callers must rule out a prev of 0.
  auto rel = [&](double cur, double prev) { return std::max(std::fabs((cur - prev) / prev), 1e-8) > stop; };
  for (int i = 0; i < terms.F; ++i)
    if (pql.prevgammas[i] != 0.0 && rel(est.gammas[i], pql.prevgammas[i])) ++count;
  // Reads the lower triangle alone, as the taus are symmetric. An element that is 0 now is passed
  // over, such as one held at 0 by a diagonal tau; one that left 0 counts as moved without a
  // division.
  auto taus = [&](int n, const std::vector<double>& cur, const std::vector<double>& prev) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const double c = cur[i + static_cast<size_t>(j) * n], p = prev[i + static_cast<size_t>(j) * n];
        if (c == 0.0) continue;
        if (p == 0.0 || rel(c, p)) ++count;
      }
  };
  taus(terms.P, est.taupi, pql.prevtaupi);
  taus(terms.Q, est.taubeta, pql.prevtaubeta);
  return count == 0;
}

bool printresultshead() {
  FILE* o = outfile;
  if (!o) return false;
  // Going back to the mark makes the results of one macro iteration overwrite those of the one
  // before. pqlmacronext moves the mark on when results are to stay; -999 means that no mark is
  // set.
  if (pass.listingmark != -999) std::fseek(o, pass.listingmark, SEEK_SET);
  if (pql.firstpass) {
    // False tells the caller that there is no heading; the listing already stands at the mark by
    // then.
    if (!settings.fulloutput) return false;
    if (htmlmode)
      std::fputs("<h2>Final Results for Linear Model with the Identity Link Function</h2>", o);
    else
      std::fputs("\fRESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION\n\n", o);
    std::fprintf(o, " %s = %12.5lf", notation.sigma2name.c_str(), est.sigma2);
    std::fputs(htmlmode ? "<br>\n" : "\n", o);
    return true;
  }
  if (pql.popavg) {
    std::fputs(htmlmode ? "<h2>Results for Population-Average Model</h2>\n" : "\n\nRESULTS FOR POPULATION-AVERAGE MODEL\n\n",
               o);
    return true;
  }
  const bool logit = outcomefamily().logit();
  if (htmlmode)
    std::fprintf(o, "<h2>Results for Non-linear Model with the Log%s Link Function<br><small>", logit ? "it" : "");
  else
    std::fprintf(o, "\fRESULTS FOR NON-LINEAR MODEL WITH THE LOG%s LINK FUNCTION:\n  ", logit ? "IT" : "");
  std::fprintf(o, "Unit-Specific Model, PQL Estimation - (macro iteration %d)", pass.macroiter);
  if (htmlmode) std::fputs("</small></h2>\n", o);
  else nl();
  return true;
}

void pqlstartgammas() {
  // The linear pass and the first one on working data keep the gammas already in est, since the
  // previous gammas are missing or on the scale of the outcome.
  if (pql.firstpass || pql.firstpql) return;
  if (pql.popavgdone || settings.macroit > 0) est.gammas = pql.prevgammas;
}

// Replaces the taus in est by those of the previous pass, so it must run after anything else that
// sets starting values.
void pqlstarttaus() {
  if (pql.firstpass) return;
  est.taupi = pql.prevtaupi;
  est.taubeta = pql.prevtaubeta;
  const int P = terms.P, Q = terms.Q;
  // Zeroes the covariances again, so that a diagonal tau starts diagonal whatever the previous
  // matrix held.
  if (settings.diagtaupi)
    for (int i = 0; i < P; ++i)
      for (int j = 0; j < P; ++j)
        if (i != j) est.taupi[i + static_cast<size_t>(j) * P] = 0.0;
  if (settings.diagtaubeta)
    for (int i = 0; i < Q; ++i)
      for (int j = 0; j < Q; ++j)
        if (i != j) est.taubeta[i + static_cast<size_t>(j) * Q] = 0.0;
  if (pql.firstpql) {
    // From the scale of the outcome to the scale of the link.
    const double m = pql.nsum > 0.0 ? pql.ysum / pql.nsum : 0.0;
    const double v = outcomefamily().variance(m);
    if (v > 0.0) {
      // A small change in the linear predictor moves the mean by about v times as much, so
      // variances differ by v squared. For a logit with mean 0.2, v = 0.16, and a tau of 0.0064
      // becomes 0.0064 / 0.0256 = 0.25. With v = 0 the taus stay unscaled.
      for (double& t : est.taupi) t /= v * v;
      for (double& t : est.taubeta) t /= v * v;
    }
  }
  // A fixsigma2 other than 0 keeps the sigma2 already set; otherwise the fit goes on from the last
  // pass's value if that is positive.
  if (settings.fixsigma2 == 0.0 && pql.sigma2 > 0.0) est.sigma2 = pql.sigma2;
}

namespace {

FILE* openvcv(const char* name, bool append) { return append ? openfile(name, "a+") : openoutput(name, "w"); }
// Needs the same append flag as openvcv, because the two ways of opening have their own way of
// closing. A failed fclose ends the run, as buffered rows may not have reached the disk.
void closevcv(FILE* fp, bool append) {
  if (append) {
    if (std::fclose(fp) != 0) fatalexit(kExitDiskFull);
  } else {
    closeoutput(fp);
  }
}

// The listing note on the files of a PQL run, at the end of the population-average pass.
void vcvnote() {
  FILE* o = outfile;
  if (!o) return;
  const char* indent = htmlmode ? "&nbsp;&nbsp;&nbsp;&nbsp;" : "\t";
  nl();
  fitobserver().tauvcnote(true);
  // Only the Laplace-6 files that the phase wrote are named.
  if (settings.uselaplace && pql.laplacefiles && terms.P > 0) {
    std::fputs("tauvcl6, containing the Laplace taus ", o);
    std::fputs("and the variance-covariance matrix of", o);
    nl();
    std::fputs(indent, o);
    std::fputs("the taus has been created.", o);
    nl();
  }
  fitobserver().gamvcusnote();
  std::fputs("gamvcpa.dat, containing the population average variance-covariance matrix of", o);
  nl();
  std::fputs(indent, o);
  std::fputs("gamma has been created.", o);
  nl();
  std::fputs("gamvcpar.dat, containing the robust population average variance-covariance", o);
  nl();
  std::fputs(indent, o);
  std::fputs("matrix of gamma has been created.", o);
  nl();
  if (settings.uselaplace && pql.laplacefiles) {
    std::fputs("gamvcl6.dat, containing the Laplace variance-covariance matrix of gamma", o);
    nl();
    std::fputs(indent, o);
    std::fputs("has been created.", o);
    nl();
  }
  fitobserver().vcvnotetail(terms.F);
}

// Gives the mark that printresultshead returns to, with the same -999 for none.
long endoflisting() {
  if (!outfile) return -999;
  std::fflush(outfile);
  return std::ftell(outfile);
}

// The engines' dimensions and parameter count in this run.
NlDims enginedims(int kind) {
  NlDims d;
  d.P = terms.P;
  d.Q = terms.Q;
  d.F = terms.F;
  d.kind = kind;
  return d;
}

// The row labels of an engine's report and the fit's observer that writes its tables.
NlReportLayout enginelayout() {
  NlReportLayout l = fitobserver().enginelayout();
  // The observer is itself an NlTables, so the engines write their tables through it directly.
  l.tables = &fitobserver();
  return l;
}

// The taus count as triangles and sigma2 is not counted: F = 3, P = 2 and Q = 1 give 3 + 3 + 1 =
// 7.
long engineparams() {
  const long P = terms.P, Q = terms.Q;
  return terms.F + P * (P + 1) / 2 + Q * (Q + 1) / 2;
}

void takeparams(const NlParams& p) {
  est.gammas = p.gamma;
  est.taupi = p.taupi;
  est.taubeta = p.taubeta;
}

// Laplace-6 iterations from the unit-specific estimates until they settle or LAPLACE:'s limit is
// used up, then the model fit and the files of the engine. A failure leaves the unit-specific
// estimates in place with a note in the listing.
bool laplacephase(std::vector<NlVcvFiles>& files) {
  const int P = terms.P, Q = terms.Q, F = terms.F;
  NlParams p{est.gammas, est.taupi, est.taubeta};
  L6Modes modes{est.rhat, est.uhat};
  // LAPLACE:Y,0 writes the engine's files from the unit-specific estimates.
  NlUnitSpecific us;
  us.gamcov.assign(static_cast<size_t>(F) * F, 0.0);
  // est.gamcov is held divided by sigma2, as in writegamvc, so it is scaled up here.
  for (size_t i = 0; i < us.gamcov.size() && i < est.gamcov.size(); ++i) us.gamcov[i] = est.gamcov[i] * est.sigma2;
  const size_t R1 = static_cast<size_t>(P * (P + 1) / 2 + Q * (Q + 1) / 2);
  us.taucov.assign(R1 * R1, 0.0);
  // The order of infoinv is found from its size, because it may have a row for sigma2 after the
  // taus. With P = 2 and Q = 1, R1 is 4; 25 elements give R = 5, and the leading 4 x 4 block is
  // copied. An empty infoinv gives R = 0 and leaves taucov at zero.
  const size_t R = static_cast<size_t>(std::sqrt(static_cast<double>(est.infoinv.size())) + 0.5);
  if (R >= R1 && R * R == est.infoinv.size())
    for (size_t j = 0; j < R1; ++j)
      for (size_t i = 0; i < R1; ++i) us.taucov[i + j * R1] = est.infoinv[i + j * R];
  double loglik = est.loglik;
  L6Result r;
  const int ok = laplace6phase(engine.src, enginedims(1), p, modes, us, enginelayout(), engineparams(),
                               pass.listingmark, loglik, &r);
  if (ok && r.vcv.printvcv) files.push_back(r.vcv);
  takeparams(p);
  if (ok) est.loglik = loglik;
  if (ok) pqlkept.laplace = est.gammas;
  // Remembered for vcvnote, which runs a whole pass later and may name these files only if they
  // exist.
  pql.laplacefiles = ok && settings.printvcv;
  return ok != 0;
}

}  // namespace

// u_k's posterior covariance is sigma2 D_k^-1; H_j = (C_j + sigma2 TauPi^-1)^-1. sigma2 is that of
// the last pass: 1 after the first, the variance at the outcome's mean when a single macro
// iteration ends the run there.
bool agqcentres(AgqCentres& c) {
  const int P = terms.P, Q = terms.Q;
  const long K = static_cast<long>(l3store.J.size()), J = static_cast<long>(l2store.n.size());
  const double s2 = est.sigma2;
  std::vector<double> Tpi(static_cast<size_t>(P) * P), Tbi(static_cast<size_t>(Q) * Q), M(static_cast<size_t>(P) * P),
      D(static_cast<size_t>(Q) * Q), HCA(static_cast<size_t>(P) * Q), Di(static_cast<size_t>(Q) * Q);
  double ld = 0.0;
  // A tau whose determinant is not positive has no usable inverse; agqphase then returns without
  // quadrature.
  if (!invsym(P, est.taupi.data(), Tpi.data(), &ld) || !invsym(Q, est.taubeta.data(), Tbi.data(), &ld)) return false;
  std::vector<double> H(static_cast<size_t>(J) * P * P);
  c.umean = est.uhat;
  c.rmean = est.rhat;
  c.ucov.assign(static_cast<size_t>(K) * Q * Q, 0.0);
  c.rcov.assign(static_cast<size_t>(J) * P * P, 0.0);
  c.rslope.assign(static_cast<size_t>(J) * P * Q, 0.0);
  for (long k = 0; k < K; ++k) {
    const double* Sk = l3store.S.data() + static_cast<size_t>(k) * Q * Q;
    // The stored sums are not divided by sigma2, so the inverse tau is multiplied by it. In one
    // dimension, a sum of 10 with sigma2 = 1 and tau = 0.5 gives 10 + 2 = 12.
    for (int i = 0; i < Q * Q; ++i) D[i] = Sk[i] + s2 * Tbi[i];
    const int j0 = l3store.first[k], Jk = l3store.J[k];
    // All level-2 units must have worked their part into D before it is inverted. Their H_j are
    // kept, so the second loop does not invert them again.
    for (int j = j0; j < j0 + Jk; ++j) {
      const double* C = l2store.c(j);
      for (int i = 0; i < P * P; ++i) M[i] = C[i] + s2 * Tpi[i];
      double* Hj = H.data() + static_cast<size_t>(j) * P * P;
      if (!invsym(P, M.data(), Hj, &ld)) return false;
      matmulc(P, P, Q, Hj, l2store.ca(j), HCA.data());
      matmulsubatbsum(Q, P, Q, l2store.ca(j), HCA.data(), D.data());
    }
    if (!invsym(Q, D.data(), Di.data(), &ld)) return false;
    for (int i = 0; i < Q * Q; ++i) c.ucov[static_cast<size_t>(k) * Q * Q + i] = s2 * Di[i];
    for (int j = j0; j < j0 + Jk; ++j) {
      double* Vj = c.rcov.data() + static_cast<size_t>(j) * P * P;
      agqlevel2centre(P, Q, H.data() + static_cast<size_t>(j) * P * P, l2store.ca(j), Vj,
                      c.rslope.data() + static_cast<size_t>(j) * P * Q);
      for (int i = 0; i < P * P; ++i) Vj[i] *= s2;
    }
  }
  return true;
}

namespace {

// Adaptive quadrature from the current estimates (the Laplace-6 ones when that ran); a failure
// leaves the estimates of the step before it.
void agqphase(std::vector<NlVcvFiles>& files) {
  NlParams p{est.gammas, est.taupi, est.taubeta};
  AgqCentres c;
  // The centres join the taus now in est, which may be those of Laplace-6, with the cross-products
  // and modes of the last PQL pass.
  if (!agqcentres(c)) return;
  double loglik = est.loglik;
  AgqResult r;
  // This is the engine's overload, not a recursive call. It works on copies, and est changes only
  // when it succeeds.
  if (agqphase(engine.src, enginedims(outcomefamily().count() ? 2 : 1), p, c, enginelayout(), engineparams(),
               pass.listingmark, loglik, &r)) {
    if (r.vcv.printvcv) files.push_back(r.vcv);
    takeparams(p);
    est.loglik = loglik;
    pqlkept.agq = est.gammas;
  }
}

int askmacro3() {
  return askyesnoeof(
      "\nThe maximum number of iterations has been reached, but the analysis has\nnot converged. Do you want to "
      "continue until convergence?");
}

// The working data of the next pass come from the estimates at the end of this one.
void pqlworkstep(double sigma2) {
  pql.workcalls += 1;
  // Reads firstpql before pqlmacronext changes it.
  pql.trackmax = pql.firstpql;
  pql.callmacroiter = pass.macroiter;
  pql.callpopavg = pql.popavg;
  pql.ymax = -1.0;
  pql.gammas = est.gammas;
  pql.taupi = est.taupi;
  pql.taubeta = est.taubeta;
  pql.uhat = est.uhat;
  pql.rhat = est.rhat;
  pql.prevgammas = est.gammas;
  pql.prevtaupi = est.taupi;
  pql.prevtaubeta = est.taubeta;
  pql.sigma2 = sigma2;
  // Without this, a next pass that begins with the same j would reuse pi from the old estimates,
  // as with a single level-2 unit.
  cache.j = -1;
}

}  // namespace

// "tauvc.dat": the rows of TauPi and TauBeta, the inverse information of the taus, sigma2.
void writetauvc(bool append) {
  const int P = terms.P, Q = terms.Q;
  const int R = P * (P + 1) / 2 + Q * (Q + 1) / 2 + 1;
  FILE* fp = openvcv("tauvc.dat", append);
  std::vector<double> row;
  for (int i = 0; i < P; ++i) {
    row.assign(P, 0.0);
    for (int j = 0; j < P; ++j) row[j] = est.taupi[i + static_cast<size_t>(j) * P];
    writevalues(fp, 0, 0, P, 60, row.data(), "%15.7lf ");
  }
  for (int i = 0; i < Q; ++i) {
    row.assign(Q, 0.0);
    for (int j = 0; j < Q; ++j) row[j] = est.taubeta[i + static_cast<size_t>(j) * Q];
    writevalues(fp, 0, 0, Q, 60, row.data(), "%15.7lf ");
  }
  // Needs an inverse information of full order, with sigma2 last. Its row and column are left out:
  // for P = 2 and Q = 1, R is 5 and 4 rows of 4 are written.
  if (settings.fishertype != 0 && est.infoinv.size() == static_cast<size_t>(R) * R)
    for (int i = 0; i < R - 1; ++i) {
      row.assign(R - 1, 0.0);
      for (int j = 0; j < R - 1; ++j) row[j] = est.infoinv[i + static_cast<size_t>(j) * R];
      writevalues(fp, 0, 0, R - 1, 60, row.data(), "%15.7lf ");
    }
  std::fprintf(fp, "%15.7lf\n", est.sigma2);
  closevcv(fp, append);
}

// A gamma file: the gammas, then the rows of cov * sigma2.
void writegamvc(const char* name, const std::vector<double>& cov, bool append) {
  const int F = terms.F;
  FILE* g = openvcv(name, append);
  writevalues(g, 0, 0, F, 60, est.gammas.data(), "%15.7lf ");
  std::vector<double> row(F);
  for (int i = 0; i < F; ++i) {
    for (int j = 0; j < F; ++j) row[j] = cov[i + static_cast<size_t>(j) * F] * est.sigma2;
    writevalues(g, 0, 0, F, 60, row.data(), "%15.7lE ");
  }
  closevcv(g, append);
}


// The flags copy the state of the current pass, so they have to be set again once pqlmacronext has
// moved it on.
void setreportflags() {
  reportflags.nonlinear = runflags.pqlrun ? 1 : 0;
  reportflags.popavg = runflags.pqlrun && pql.popavg ? 1 : 0;
  reportflags.linearstage = runflags.pqlrun && pql.firstpass ? 1 : 0;
}

void writegamvcpar() {
  // Writes only in the population-average pass, and only if a robust matrix of the right size was
  // left; missingval in its first element marks one without values.
  if (settings.printvcv && pql.popavg && pql.popavgdone && est.robcov.size() == static_cast<size_t>(terms.F) * terms.F &&
      est.robcov[0] != missingval)
    writegamvc("gamvcpar.dat", est.robcov, settings.printvcv == 2);
}

MacroStep pqlmacroend() {
  FILE* o = outfile;
  MacroStep step;
  step.papass = pql.popavg != 0;
  const bool papass = step.papass;
  pql.macroconv = pql.firstpass ? 0 : checkconverge();
  // macroit counts the passes left, so 1 means that the limit is used up with this one.
  if (!pql.macroconv && !papass && settings.macroit == 1) {
    switch (macrolimitpolicy(settings.itpolicy, pql.limitraised, askmacro3)) {
      case MacroLimit::raise:
        std::printf("Setting number of macro iterations to 10000.\n\n");
        // With macroit no longer 1, the test below does not start the transition, and pqlmacronext
        // counts down from here.
        settings.macroit = 10000;
        pass.itstop = 0;
        break;
      // Taken as converged, which starts the transition. After a warning macroconv stays 0, and
      // macroit = 1 starts it instead.
      case MacroLimit::stop: pql.macroconv = 1; break;
      case MacroLimit::stopwarn:
        if (o) {
          nl();
          if (htmlmode) std::fputs("<b>", o);
          std::fputs("WARNING: the macro iterations were stopped prior to convergence.", o);
          nl();
          std::fputs("You may want to re-run the analysis with a higher number of macro iterations.", o);
          if (htmlmode) std::fputs("</b>", o);
          nl();
        }
        break;
    }
  }
  // A requested stop overrides the convergence check and even a limit just raised; the
  // population-average pass still follows.
  if (pass.macrostop) pql.macroconv = 1;
  pql.transition = 0;
  if (papass) {
    pql.popavgdone = 1;
  } else if (pql.macroconv || settings.macroit == 1) {
    // A POPAVIT: above 1 runs the one population-average pass that writes all its files.
    settings.popavit = 1;
    // Saved now, because an engine or the population-average pass will replace est.gammas.
    pql.usgammas = est.gammas;
    step.transition = true;
  }
  return step;
}

// Returns true when another pass is to run. At the transition, popavg is set first, so that
// pqlworkstep passes it on to the next pass's records.
bool pqlmacronext(MacroStep& step) {
  FILE* o = outfile;
  const bool papass = step.papass;
  if (step.transition) {
    pql.popavg = 1;
    pql.transition = 1;
    if (o) {
      std::fflush(o);
      // Moves the mark to the end, so the last unit-specific results stay and what follows is
      // written after them.
      pass.listingmark = std::ftell(o);
    }
  }
  const bool append = settings.printvcv == 2;
  if (pql.transition && (settings.uselaplace || settings.agqpoints)) {
    // The unit-specific files first, then the engine's estimates and their own files; the
    // population-average pass starts from the engine's estimates.
    if (settings.printvcv) {
      if (terms.P > 0) writetauvc(append);
      writegamvc("gamvcus.dat", est.gamcov, append);
    }
    pass.listingmark = endoflisting();
    // Quadrature runs if Laplace-6 was not asked for or succeeded; a failed Laplace-6 phase skips
    // it.
    const bool l6ok = !settings.uselaplace || laplacephase(step.enginefiles);
    if (settings.agqpoints && l6ok) agqphase(step.enginefiles);
  } else if (settings.printvcv) {
    if (pql.transition) {
      if (terms.P > 0) writetauvc(append);
      writegamvc("gamvcus.dat", est.gamcov, append);
    } else if (papass) {
      writegamvc("gamvcpa.dat", est.gamcov, append);
      vcvnote();
    }
  }
  if (papass) {
    settings.macroit = 0;
    return false;
  }
  pqlworkstep(est.sigma2);
  pql.firstpql = 0;
  if (pql.firstpass) {
    // Marks the coming pass as the first on working data, for which pqlstarttaus rescales the
    // taus. The mark moves on, so the linear results are not overwritten.
    pql.firstpql = 1;
    if (o) {
      std::fflush(o);
      pass.listingmark = std::ftell(o);
    }
    // The setting for sigma2 in the PQL passes takes effect from here; the linear pass ran with
    // the one before.
    settings.fixsigma2 = pql.fixsigma2;
  }
  pql.firstpass = 0;
  if (pql.transition) {
    // popavit was set to 1 by pqlmacroend, so one pass remains. popavgdone lets pqlstartgammas
    // start it from the gammas just copied.
    settings.macroit = settings.popavit;
    pql.popavgdone = 1;
  } else {
    settings.macroit -= 1;
  }
  return true;
}

}  // namespace veq3
