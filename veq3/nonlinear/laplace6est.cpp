/*
 * Updates gamma, TauPi and TauBeta by one scoring step per call, or computes their standard errors
 * at the final estimates, and writes the matching section of the listing. A call settles the modes
 * at the entry estimates, sums the unit scores and their outer products in a further pass over the
 * data, and inverts that sum to get the step. A step whose likelihood is refused is undone and
 * formed again with a larger ridge. The report is written from the collected results and also
 * advances the iteration counter, which the acceptance rule of the next call reads.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/nonlinear/finite.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "veq3/model/modelspec.h"
#include "veq3/nonlinear/laplace6.h"

namespace veq3 {

// Advanced by laplacereport after a non-final call, not by laplace itself; laplace reads it to
// decide whether a lower likelihood may be accepted.
int l6iter = 1;

namespace {

// Turns the "no ridge" value -1 into 0.1 and multiplies a positive ridge by ten: -1, 0.1, 1, 10.
// The star marks each raise on the console.
void ridgeup(double& lambda) {
  std::printf("*");
  std::fflush(stdout);
  lambda = 10.0 * (lambda >= 0.0 ? lambda : 0.01);
}

using veq::allfinite;

int nonfinite(const char* what) {
  std::printf("\nThe Laplace %s is not a finite number\n", what);
  return kL6NotFinite;
}

// The reliabilities of one level: the averages through the writer, the note when not every unit
// counted, or the note that none did.
void reliabilities(int level, int n, const std::vector<double>& sums, int count, long total,
                   const NlReportLayout& layout) {
  FILE* fp = veq::outfile;
  if (count == 0) {
    std::fputs(level == 2 ? "\n The Tau(pi) reliabilities cannot be computed\n"
                          : "\n The Tau(beta) reliabilities cannot be computed\n",
               fp);
    return;
  }
  std::vector<double> avg(static_cast<size_t>(n));
  // The divisor is the number of units that contributed to the sums, not the total; units whose
  // matrices could not be inverted are in neither.
  for (int m = 0; m < n; ++m) avg[m] = sums[m] / count;
  if (layout.tables) layout.tables->enginereliab(level == 2 ? 1 : 2, avg.data());
  if (count != total) {
    // The note is given only the count, so the total is set in the global for the duration of the
    // call and then put back.
    const long saved = veq::analysisunits;
    veq::analysisunits = total;
    veq::sufficientnote("reliability estimates", count);
    veq::analysisunits = saved;
  }
}

}  // namespace

void laplacereport(const NlDims& d, const NlParams& p, const L6Result& r, int final, const NlReportLayout& layout) {
  FILE* fp = veq::outfile;
  if (!fp) return;
  if (veq::htmlmode)
    std::fprintf(fp, "<h2>Results for Unit-Specific Model, Laplace6 Estimation<br><small>Iteration %d</small></h2>",
                 l6iter);
  else
    std::fprintf(fp, "\fRESULTS FOR NON-LINEAR MODEL WITH THE LOGIT LINK FUNCTION: Laplace Model\n(macro iteration %d)\n",
                 l6iter);
  veq::outnewline(fp);
  std::fputs(layout.taupiname.c_str(), fp);
  veq::outnewline(fp);
  nlpitable(d.P, p.taupi.data(), layout);
  nlpisetable(d.P, r.sepi.data(), layout);
  if (layout.tables) layout.tables->enginetaucorr(1, p.taupi.data());
  reliabilities(2, d.P, r.rel2, r.rel2count, r.J, layout);
  if (layout.tables) {
    layout.tables->enginenewtau(0, p.taubeta.data());
    layout.tables->enginenewtau(1, r.sebeta.data());
  }
  if (layout.tables) layout.tables->enginetaucorr(2, p.taubeta.data());
  reliabilities(3, d.Q, r.rel3, r.rel3count, r.K, layout);
  // The heading and the console line use the number before the increment, the listing line below
  // the one after it: 1, 1 and 2 on the first iteration. A final call leaves the counter alone.
  if (!final) {
    std::printf("The likelihood at Laplace iteration %d is %lE\n", l6iter, r.loglik);
    ++l6iter;
  }
  veq::outnewline(fp);
  std::fprintf(fp, "The likelihood at Laplace iteration %d is %lE\n", l6iter, r.loglik);
  if (!veq::htmlmode) std::fputs("\n\n", fp);
  if (layout.tables) layout.tables->enginefixed(10, r.gamcov.data(), p.gamma.data());
}

int laplace(int final, NlUnitSource& src, const NlDims& d, NlParams& p, NlParams& prev, L6Modes& modes,
            double& l6ridge, double* loglik, const NlReportLayout& layout, L6Result* res) {
  L6Result local;
  L6Result& r = res ? *res : local;
  // Parameter order in g, H and Hinv: packed TauPi, packed TauBeta, gammas. With P = 2, Q = 1 and
  // F = 3, pp = 3, qq = 1 and R6 = 7, so the gammas start at index 4.
  const int pp = d.P * (d.P + 1) / 2, qq = d.Q * (d.Q + 1) / 2, R6 = pp + qq + d.F;
  L6Taus t;
  L6Store store;
  if (!l6taus(d, p, t)) return 1;
  if (!l6modesearch(src, d, p, t, settings.stopmacro, '>', modes, store)) return 1;

  // Derivative pass: g = sum_k s_k, H = sum_k s_k s_k'.
  std::vector<double> g(static_cast<size_t>(R6), 0.0), H(static_cast<size_t>(R6) * R6, 0.0);
  r.rel2.assign(static_cast<size_t>(d.P), 0.0);
  r.rel3.assign(static_cast<size_t>(d.Q), 0.0);
  r.rel2count = r.rel3count = 0;
  r.J = r.K = 0;
  L6UnitOut uo;
  // Positions in the modes, which are stored in stream order. If the first level-3 unit has 3
  // level-2 units and P = 2, the second unit's r starts at element 6.
  long k = 0, j0 = 0;
  src.rewind();
  while (const NlLevel3Unit* unit = src.next()) {
    if (!l6unitterms(d, p, t, *unit, modes.r.data() + static_cast<size_t>(j0) * d.P,
                     modes.u.data() + static_cast<size_t>(k) * d.Q, true, uo))
      return 1;
    // Each unit adds a matrix of rank one at most, so with fewer level-3 units than R6 parameters
    // H is singular and needs the ridge.
    for (int a = 0; a < R6; ++a) {
      g[a] += uo.score[a];
      for (int b = 0; b < R6; ++b) H[a + static_cast<size_t>(b) * R6] += uo.score[a] * uo.score[b];
    }
    for (int m = 0; m < d.P; ++m) r.rel2[m] += uo.rel2[m];
    for (int m = 0; m < d.Q; ++m) r.rel3[m] += uo.rel3[m];
    r.rel2count += uo.rel2count;
    r.rel3count += uo.rel3count;
    j0 += static_cast<long>(unit->l2.size());
    ++k;
  }
  src.rewind();
  // A score or information that is not a number gives no step at all.
  if (!allfinite(g) || !allfinite(H)) return nonfinite("score or information");
  r.J = j0;
  r.K = k;
  r.g = g;
  // Every return above leaves prev as it was.
  prev = p;

  std::vector<double> Hinv(static_cast<size_t>(R6) * R6), work(static_cast<size_t>(std::max(3, R6 * (R6 + 1) / 2)));
  // Kept to tell at acceptance whether this call had to raise the ridge.
  const double lambdaatentry = l6ridge;
  double ll6 = *loglik;
  bool stepdone = false;
  while (!stepdone) {
    // The final call inverts H without a ridge, so its standard errors are not shrunk by one.
    if (l6ridge != -1.0 && !final) {
      double m = H[0];
      for (int e = 1; e < R6; ++e) m = std::max(m, H[static_cast<size_t>(e) * (R6 + 1)]);
      // Each refused try multiplies a positive ridge by ten, so these limits end the loop when no
      // ridge helps.
      if (l6ridge / m > 1000000.0 || l6ridge > 1e20) {
        std::printf("Unable to invert H in Laplace\n");
        return 1;
      }
      for (int e = 0; e < R6; ++e) H[static_cast<size_t>(e) * (R6 + 1)] += l6ridge;
    }
    if (veq::syminvdet(R6, H.data(), Hinv.data(), work.data(), R6, R6) != 0) {
      if (final) return 1;
      // The step is not formed from a failed inverse: the raised ridge is tried at once.
      ridgeup(l6ridge);
      continue;
    }
    if (final) break;
    std::vector<double> delta(static_cast<size_t>(R6), 0.0);
    for (int a = 0; a < R6; ++a)
      for (int b = 0; b < R6; ++b) delta[a] += Hinv[a + static_cast<size_t>(b) * R6] * g[b];
    if (!allfinite(delta)) return nonfinite("step");
    // The modes are saved too, because the likelihood evaluation overwrites them in place, even
    // when it fails partway.
    const NlParams saved = p;
    const L6Modes savedmodes = modes;
    int accepted = 0;
    // Tries the full step, then a half, a quarter and so on down to 1/128, each time from the
    // saved estimates. When all eight fail, p is already restored.
    for (int tryno = 0; tryno < 8 && !accepted; ++tryno) {
      addtheta(d, p, delta);
      if (tauacceptable(d.P, p.taupi) && tauacceptable(d.Q, p.taubeta)) {
        accepted = 1;
      } else {
        p = saved;
        for (double& x : delta) x *= 0.5;
      }
    }
    if (!accepted) return 2;
    L6Store st2;
    double lnew = 0.0;
    const int ok = laplace6unit(src, d, p, settings.stopmacro, modes, st2, &lnew);
    // A likelihood that is not a number is never accepted, not even in the first iterations.
    if (ok && std::isfinite(lnew) && (l6iter < 3 || !(lnew < *loglik))) {
      // The ridge is relaxed only if it was not raised in this call: 0.1 accepted at once becomes
      // 0.01, but 0.1 raised to 1 stays 1 for the next call.
      if (l6iter >= 3 && l6ridge > 0.0 && l6ridge == lambdaatentry) {
        l6ridge /= 10.0;
        std::printf("/");
        std::fflush(stdout);
      }
      ll6 = lnew;
      stepdone = true;
    } else {
      // A lower likelihood, or none at all (an inversion failed at the new estimates): the step
      // is refused and tried again with a larger ridge.
      ridgeup(l6ridge);
      p = saved;
      modes = savedmodes;
    }
  }
  // Results of this call from H^-1: standard errors, gamcov and the covariance of the taus.
  r.Hinv = Hinv;
  r.sepi.assign(static_cast<size_t>(d.P) * d.P, 0.0);
  r.sebeta.assign(static_cast<size_t>(d.Q) * d.Q, 0.0);
  for (int a = 0; a < d.P; ++a)
    for (int b = 0; b <= a; ++b) {
      // Pair (1,1) has packed index 2, so with R6 = 7 its variance is Hinv[16]. A variance that is
      // not positive gives a standard error of 0 instead of the root of a negative number.
      const int e = packedindex(a, b);
      const double h = Hinv[static_cast<size_t>(e) * (R6 + 1)];
      r.sepi[a + b * d.P] = r.sepi[b + a * d.P] = h > 0.0 ? std::sqrt(h) : 0.0;
    }
  for (int a = 0; a < d.Q; ++a)
    for (int b = 0; b <= a; ++b) {
      const int e = pp + packedindex(a, b);
      const double h = Hinv[static_cast<size_t>(e) * (R6 + 1)];
      r.sebeta[a + b * d.Q] = r.sebeta[b + a * d.Q] = h > 0.0 ? std::sqrt(h) : 0.0;
    }
  r.gamcov.assign(static_cast<size_t>(d.F) * d.F, 0.0);
  for (int b = 0; b < d.F; ++b)
    for (int a = 0; a < d.F; ++a)
      r.gamcov[a + static_cast<size_t>(b) * d.F] = Hinv[static_cast<size_t>(pp + qq + a) + static_cast<size_t>(pp + qq + b) * R6];
  r.infoinv.assign(static_cast<size_t>(pp + qq) * (pp + qq), 0.0);
  for (int b = 0; b < pp + qq; ++b)
    for (int a = 0; a < pp + qq; ++a)
      r.infoinv[a + static_cast<size_t>(b) * (pp + qq)] = Hinv[a + static_cast<size_t>(b) * R6];
  // Written only here, so a call that returns early leaves the caller's likelihood at the last
  // accepted value.
  if (!final) *loglik = ll6;
  r.loglik = *loglik;
  laplacereport(d, p, r, final, layout);
  veq::checkinterrupt();
  if (veq::stopasked) veq::askstopiter();
  return 0;
}

}  // namespace veq3
