#include "veq3/nonlinear/agq.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/nonlinear/agqfactor.h"
#include "common/nonlinear/finite.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "veq3/model/modelspec.h"
#include "veq3/nonlinear/agqfactor.h"

namespace veq3 {

namespace {

using veq::allfinite;

// A step in the tau elements damped by a ridge near a singular tau matrix hands over to the steps
// in the factors when they promise this many times the fall of the deviance it achieved.
constexpr double kAgqFactorLead = 4.0;

// A message of the engine: the line on the console, the same text and the line end of the output
// mode in the listing.
void agqmessage(const char* text) {
  std::printf("%s\n", text);
  if (veq::outfile) {
    std::fputs(text, veq::outfile);
    veq::outnewline(veq::outfile);
  }
}

// theta += delta; with diagonal tau settings the off-diagonal elements stay 0.
void addstep(const NlDims& d, NlParams& p, const std::vector<double>& delta) {
  addtheta(d, p, delta);
  if (settings.diagtaupi)
    for (int a = 0; a < d.P; ++a)
      for (int b = 0; b < d.P; ++b)
        if (a != b) p.taupi[a + b * d.P] = 0.0;
  if (settings.diagtaubeta)
    for (int a = 0; a < d.Q; ++a)
      for (int b = 0; b < d.Q; ++b)
        if (a != b) p.taubeta[a + b * d.Q] = 0.0;
}

// Standard errors sqrt(2 (H^-1)_ee) of the packed elements of one tau matrix starting at off,
// into both triangles; 1 when some (H^-1)_ee is not positive.
int tause(int n, int off, int m, const std::vector<double>& Hinv, std::vector<double>& se) {
  int fail = 0;
  se.assign(static_cast<size_t>(n) * n, 0.0);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b) {
      const int e = off + packedindex(a, b);
      const double h = Hinv[static_cast<size_t>(e) + static_cast<size_t>(e) * m];
      double s = 0.0;
      if (h > 0.0)
        s = std::sqrt(2.0 * h);
      else
        fail = 1;
      se[a + b * n] = s;
      se[b + a * n] = s;
    }
  return fail;
}

void zerovariancenote(const char* which) {
  FILE* fp = veq::outfile;
  veq::outnewline(fp);
  std::fprintf(fp, "The standard errors of Tau(%s) cannot be computed.  This is", which);
  veq::outnewline(fp);
  std::fputs("probably due to one or more of the random effects having a zero variance.", fp);
  veq::outnewline(fp);
}

// The report with the inverse Hinv of the last iteration's information (deviance scale).
void agqfinish(const NlDims& d, const NlParams& p, AgqResult& r, const NlReportLayout& layout,
               const std::vector<double>& Hinv, int t, int converged, int zerodet, double ll) {
  const int pp = d.P * (d.P + 1) / 2, qq = d.Q * (d.Q + 1) / 2, m = pp + qq + d.F;
  r.singular = zerodet;
  r.iterations = t;
  r.converged = converged;
  r.Hinv = Hinv;
  r.pifail = tause(d.P, 0, m, Hinv, r.sepi);
  r.betafail = tause(d.Q, pp, m, Hinv, r.sebeta);
  r.gamcov.assign(static_cast<size_t>(d.F) * d.F, 0.0);
  for (int b = 0; b < d.F; ++b)
    for (int a = 0; a < d.F; ++a)
      r.gamcov[a + static_cast<size_t>(b) * d.F] =
          2.0 * Hinv[static_cast<size_t>(pp + qq + a) + static_cast<size_t>(pp + qq + b) * m];
  r.taucov.assign(static_cast<size_t>(pp + qq) * (pp + qq), 0.0);
  for (int b = 0; b < pp + qq; ++b)
    for (int a = 0; a < pp + qq; ++a)
      r.taucov[a + static_cast<size_t>(b) * (pp + qq)] = 2.0 * Hinv[a + static_cast<size_t>(b) * m];
  if (zerodet)
    for (int a = 0; a < d.F; ++a) r.gamcov[a + static_cast<size_t>(a) * d.F] = 0.0;
  r.loglik = ll;
  r.reported = 1;
  agqreport(d, p, r, layout);
}

}  // namespace

int agqstep(const NlDims& d, NlParams& p, std::vector<double>& delta) {
  const NlParams saved = p;
  for (int tryno = 0; tryno < 8; ++tryno) {
    addstep(d, p, delta);
    if (tauacceptable(d.P, p.taupi) && tauacceptable(d.Q, p.taubeta)) return 1;
    p = saved;
    for (double& x : delta) x *= 0.5;
    std::printf("h");
    std::fflush(stdout);
  }
  return 0;
}

void agqreport(const NlDims& d, const NlParams& p, const AgqResult& r, const NlReportLayout& layout) {
  FILE* fp = veq::outfile;
  if (!fp) return;
  if (veq::htmlmode)
    std::fprintf(fp,
                 "<h2>Results For Unit-Specific Model, Adaptive Gaussian Quadrature<br><small>iteration "
                 "%d</small></h2>",
                 r.iterations);
  else
    std::fprintf(fp, "\fRESULTS FOR UNIT-SPECIFIC MODEL, ADAPTIVE GAUSSIAN QUADRATURE\n    Iteration %d\n\n",
                 r.iterations);
  // The iteration limit (or a stop) ended the iterations: the results are the last iteration's.
  if (!r.converged) veq::stoppedwarning(fp, "AGQ");
  veq::outnewline(fp);
  std::fputs(layout.taupiname.c_str(), fp);
  veq::outnewline(fp);
  nlpitable(d.P, p.taupi.data(), layout);
  if (r.pifail || r.singular) {
    zerovariancenote("pi");
  } else {
    nlpisetable(d.P, r.sepi.data(), layout);
  }
  if (layout.tables) layout.tables->enginetaucorr(1, p.taupi.data());
  if (layout.tables) layout.tables->enginenewtau(0, p.taubeta.data());
  if (r.betafail || r.singular) {
    zerovariancenote("beta");
  } else if (layout.tables) {
    layout.tables->enginenewtau(1, r.sebeta.data());
  }
  if (layout.tables) layout.tables->enginetaucorr(2, p.taubeta.data());
  if (layout.tables) layout.tables->enginefixed(17, r.gamcov.data(), p.gamma.data());
}

int agq(NlUnitSource& src, const NlDims& d, NlParams& p, AgqCentres& c, const NlReportLayout& layout,
        double* loglik, AgqResult* res) {
  AgqResult local;
  AgqResult& r = res ? *res : local;
  r = AgqResult{};
  if (d.P > veq::kMaxRuleDims || d.Q > veq::kMaxRuleDims) {
    agqmessage("There are too many random effects for AGQ!");
    return 0;
  }
  AgqRules rules;
  if (!agqrules(settings.agqpoints, d, rules)) return 0;
  const NlParams entry = p;
  const int pp = d.P * (d.P + 1) / 2, qq = d.Q * (d.Q + 1) / 2, m = pp + qq + d.F;
  const NlCounts counts = nlcounts(src);
  const double lnconst = static_cast<double>(counts.N) * std::log(kAgqTwoPi) / 2.0;
  const int mode = settings.agqderivlevel == 2 ? 2 : 1;
  // A failure that leaves no estimates: the estimates of entry stand.
  auto fail = [&]() {
    p = entry;
    r.result = 0;
    return 0;
  };

  double lambda = -1.0;
  bool prevset = false;  // a previous log-likelihood exists (not the first iteration)
  bool factormode = false;  // the steps go on in the factors of the tau matrices
  AgqFactorSystem fs;
  int t = 0, converged = 0, finalpass = 0;
  double ll = 0.0;
  AgqEvalOut ev;
  std::vector<double> H, Hcopy, Hinv(static_cast<size_t>(m) * m), work(static_cast<size_t>(std::max(3, m * (m + 1) / 2)));
  bool raised = false;  // Hinv is that of a factor step with a raised diagonal: no standard errors
  std::vector<double> delta(static_cast<size_t>(m));
  for (;;) {
    veq::installiterbreak();
    // A centring covariance that cannot be factored ends the engine without estimates, also
    // after completed iterations: no partial likelihood is used or reported.
    if (!agqevalpass(src, d, p, c, rules, mode, ev)) return fail();
    if (!std::isfinite(ev.loglik) || !allfinite(ev.g) || !allfinite(ev.H)) {
      agqmessage("The AGQ log-likelihood, score or information is not a finite number");
      if (t == 0) return fail();
      // The estimates of the last iteration stand with their log-likelihood.
      r.result = 1;
      r.iterations = t;
      r.loglik = ll;
      *loglik = ll;
      return 1;
    }
    int zerodet = 0;
    if (factormode) {
      // The step in the factors of the tau matrices, taken only as far as it raises the likelihood,
      // both on the rules placed on the posterior moments at the current estimates: a rise
      // measured against the likelihood on the previous centres may be the rules' error.
      double lraw = ev.loglik;
      if (!agqtbeta(src, d, p, ev.next, rules, &lraw) || !std::isfinite(lraw) ||
          !fs.compute(src, d, p, ev.next, rules)) {
        agqmessage("The AGQ step in the factor of Tau cannot be computed; the results are those of the last iteration.");
        converged = 0;
      } else {
        raised = fs.dispersion(d, Hinv);
        AgqCentres next = ev.next;
        if (agqfactorascent(src, d, rules, fs, lraw, p, next)) {
          ll = lraw - lnconst;
          c = next;
          ++t;
          std::printf("The value of the log-likelihood function at AGQ iteration %d = %lE\n", t, ll);
          converged = fs.gain <= veq::kAgqFactorGain;
          veq::checkinterrupt();
          if (veq::stopasked) {
            veq::askstopiter();
            settings.agqit = 0;
          }
          const int n = settings.agqit;
          settings.agqit = n - 1;
          if (!(n < 2 || converged)) continue;
        } else {
          agqmessage(
              "No AGQ step in the factor of Tau raises the likelihood further; the results are those of the last "
              "iteration.");
          converged = 0;
        }
      }
    } else {
      H = ev.H;
      Hcopy = H;
      double cr = lambda;
      for (;;) {
        if (cr != -1.0 && !finalpass) {
          double dmax = veq::missingval;
          for (int e = 0; e < m; ++e) dmax = std::max(dmax, H[static_cast<size_t>(e) * (m + 1)]);
          if (cr / dmax > 1e6 || cr > 1e20) {
            agqmessage("Unable to compute adaptive Gaussian Hessian");
            return fail();
          }
          for (int e = 0; e < m; ++e) H[static_cast<size_t>(e) * (m + 1)] += cr;
        }
        const int rc = veq::syminvdet(m, H.data(), Hinv.data(), work.data(), m, m);
        raised = false;
        if (rc == 0) break;
        if (finalpass) {
          if (rc == 1) zerodet = 1;
          break;
        }
        std::printf("*");
        std::fflush(stdout);
        lambda = cr = (lambda < 0.0 ? 0.1 : lambda) * 10.0;
      }
      if (!finalpass) {
        if (lambda != -1.0 && lambda > 1.0) {
          std::printf("/");
          std::fflush(stdout);
          lambda /= 10.0;
        }
        for (int a = 0; a < m; ++a) {
          double s = 0.0;
          for (int b = 0; b < m; ++b) s += Hinv[a + static_cast<size_t>(b) * m] * ev.g[b];
          delta[a] = prevset ? s : 0.5 * s;
        }
        const NlParams before = p;
        // The stage ends with message; the estimates before the step stand, with the evaluation
        // pass's log-likelihood.
        auto endbeforestep = [&](const char* message) {
          agqmessage(message);
          p = before;
          r.result = 1;
          r.iterations = t;
          r.loglik = ev.loglik - lnconst;
          *loglik = r.loglik;
          return 1;
        };
        const char* const kTauFailed = "Unable to compute adaptive Gaussian Tau";
        if (!agqstep(d, p, delta)) return endbeforestep(kTauFailed);
        double lnew = 0.0;
        if (!agqtbeta(src, d, p, c, rules, &lnew)) return fail();
        // A step that lowers the log-likelihood (compared on the same centring as the evaluation
        // pass's value) is halved, at most eight times; the eighth half is taken as it is. Whole
        // steps with the outer-product information can overshoot the maximum by more than twice
        // the distance to it and then alternate for ever between two points.
        const double drop = 1e-12 * std::max(1.0, std::fabs(ev.loglik));
        // A log-likelihood that is not a number counts as a drop.
        for (int half = 0; half < 8 && !(lnew >= ev.loglik - drop); ++half) {
          p = before;
          for (double& x : delta) x *= 0.5;
          std::printf("h");
          std::fflush(stdout);
          if (!agqstep(d, p, delta)) return endbeforestep(kTauFailed);
          if (!agqtbeta(src, d, p, c, rules, &lnew)) return fail();
        }
        if (!std::isfinite(lnew) || !allfinite(delta))
          return endbeforestep("The AGQ log-likelihood is not a finite number at the new estimates");
        ll = lnew - lnconst;
        c = ev.next;
        ++t;
        std::printf("The value of the log-likelihood function at AGQ iteration %d = %lE\n", t, ll);
        converged = veq::gradcheck(m, ll, H.data(), ev.g.data()) == 0;
        // A stop at or near a singular tau matrix, and a step there that a ridge damped, are
        // judged in the factors: the gradient test, scaled by a curvature in the tau elements
        // that grows without bound, passes far from a maximum on the boundary, and the damped
        // steps creep towards it. When the factors promise more than a stop allows, and after a
        // damped step that lowered the deviance by next to nothing or by less than a
        // kAgqFactorLead-th of what the factors promise, their steps go on from here.
        const double fall = 2.0 * (lnew - ev.loglik);
        if ((converged || lambda != -1.0) && agqnearsingulartau(d, p) && fs.compute(src, d, p, c, rules) &&
            fs.gain > veq::kAgqFactorGain &&
            (converged || !(fall >= 2.0 * veq::em::kGainTol) || fs.gain > kAgqFactorLead * fall)) {
          converged = 0;
          factormode = true;
          raised = fs.dispersion(d, Hinv);
        }
        r.result = 1;
        veq::checkinterrupt();
        if (veq::stopasked) {
          veq::askstopiter();
          settings.agqit = 0;
        }
        const int n = settings.agqit;
        if (!factormode && (converged || n == 1) && lambda != -1.0) {
          H = Hcopy;
          lambda = -1.0;
          finalpass = 1;
          // One inversion without ridge at the same pass's information, then the report.
          const int rc = veq::syminvdet(m, H.data(), Hinv.data(), work.data(), m, m);
          raised = false;
          if (rc == 1) zerodet = 1;
        } else {
          settings.agqit = n - 1;
          if (!(n < 2 || converged)) {
            prevset = true;
            continue;
          }
        }
      }
    }
    agqfinish(d, p, r, layout, Hinv, t, converged, zerodet || raised ? 1 : 0, ll);
    *loglik = ll;
    return 1;
  }
}

}  // namespace veq3
