#include "veq3/nonlinear/nlentry.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/report/modelfit.h"
#include "common/report/output.h"
#include "veq3/model/modelspec.h"

namespace veq3 {

namespace {

void mismatch(const char* what) {
  veq::fatalexit(veq::kExitMessage, std::string("The records of the non-linear engines do not add up: ") + what);
}

// The listing is written again from mark (-999: where it stands): the text after it goes.
void backtomark(long mark) {
  FILE* fp = veq::outfile;
  if (!fp || mark == -999 || fp == stdout) return;
  std::fflush(fp);
  if (std::fseek(fp, mark, SEEK_SET) != 0 || ftruncate(fileno(fp), mark) != 0) veq::fatalexit(veq::kExitDiskFull);
}

long listingend() {
  FILE* fp = veq::outfile;
  if (!fp || fp == stdout) return -999;
  std::fflush(fp);
  return std::ftell(fp);
}

// The convergence test of the macro iterations: every gamma (whose previous value is not 0) and
// every lower-triangle element of TauPi and TauBeta (whose current value is not 0) changed by no
// more than stopmacro relatively; relative changes below 1e-8 count as 1e-8.
int settled(const NlDims& d, const NlParams& prev, const NlParams& cur, double stopmacro) {
  auto moved = [&](double now, double before) {
    const double c = std::fabs((now - before) / before);
    return !(std::max(c, 1e-8) <= stopmacro);
  };
  for (int f = 0; f < d.F; ++f)
    if (prev.gamma[f] != 0.0 && moved(cur.gamma[f], prev.gamma[f])) return 0;
  for (int a = 0; a < d.P; ++a)
    for (int b = 0; b <= a; ++b) {
      const double t = cur.taupi[a + b * d.P];
      if (t != 0.0 && moved(t, prev.taupi[a + b * d.P])) return 0;
    }
  for (int a = 0; a < d.Q; ++a)
    for (int b = 0; b <= a; ++b) {
      const double t = cur.taubeta[a + b * d.Q];
      if (t != 0.0 && moved(t, prev.taubeta[a + b * d.Q])) return 0;
    }
  return 1;
}

void nofisher() {
  FILE* fp = veq::outfile;
  if (!fp) return;
  veq::outnewline(fp);
  std::fputs("Fisher scoring is unable to compute a maximum likehihood estimate within", fp);
  veq::outnewline(fp);
  std::fputs("the parameter space.  Unable to produce Laplace results.", fp);
  veq::outnewline(fp);
  veq::outnewline(fp);
}

// Why the Laplace-6 iterations ended before their estimates settled (rc of the call that failed;
// final: it was the call for the standard errors without a ridge); kept: the results above are
// those of the last accepted iteration.
void laplacestopnote(int rc, bool final, bool kept) {
  FILE* fp = veq::outfile;
  if (!fp) return;
  veq::outnewline(fp);
  if (rc == kL6NotFinite)
    std::fputs("The Laplace likelihood, score or step is not a finite number at the estimates reached.", fp);
  else if (final)
    std::fputs("The information matrix cannot be inverted without a ridge: the standard errors are those of the ridge.",
               fp);
  else
    std::fputs("Fisher scoring could not raise the Laplace likelihood any further.", fp);
  veq::outnewline(fp);
  if (kept) {
    std::fputs("The results above are those of the last accepted Laplace iteration.", fp);
    veq::outnewline(fp);
  }
}

// The model fit of a phase: deviance and parameter count, with the test against the deviance of
// a model given in the run (DEVIANCE:).
void phasemodelfit(double loglik, long nparams) {
  if (veq::outfile) veq::printmodelfit(loglik, nparams, settings.deviance, settings.devdf);
}

// What a phase leaves for its variance-covariance files, from the estimates p it ended with.
NlVcvFiles vcvfiles(const char* taufile, const char* gamfile, const NlDims& d, const NlParams& p,
                    const std::vector<double>& taucov, const std::vector<double>& gamcov) {
  return {taufile, gamfile, settings.printvcv, d.P, d.Q, d.F, p.taupi, p.taubeta, taucov, p.gamma, gamcov};
}

}  // namespace

NlMemorySource nlmemorysource(const NlDims& d, const NlRecords& rec) {
  const long J = static_cast<long>(rec.nj.size());
  if (std::accumulate(rec.jk.begin(), rec.jk.end(), 0L) != J) mismatch("level-2 units");
  const size_t N = static_cast<size_t>(std::accumulate(rec.nj.begin(), rec.nj.end(), 0L));
  if (rec.y.size() != N || (!rec.m.empty() && rec.m.size() != N)) mismatch("records");
  if (rec.X.size() != N * d.F || rec.Z3.size() != N * d.Q || rec.Z2.size() != N * d.P) mismatch("design rows");
  for (int n : rec.jk)
    if (n < 0) mismatch("level-2 units");
  for (int n : rec.nj)
    if (n < 0) mismatch("records");
  NlMemorySource src;
  src.units.resize(rec.jk.size());
  size_t j = 0, i = 0;
  for (size_t k = 0; k < rec.jk.size(); ++k) {
    src.units[k].l2.resize(static_cast<size_t>(rec.jk[k]));
    for (NlLevel2Unit& u : src.units[k].l2) {
      const int n = rec.nj[j++];
      u.n = n;
      auto part = [&](const std::vector<double>& v, int width) {
        return std::vector<double>(v.begin() + static_cast<long>(i * width),
                                   v.begin() + static_cast<long>((i + n) * width));
      };
      u.y = part(rec.y, 1);
      if (!rec.m.empty()) u.m = part(rec.m, 1);
      u.X = part(rec.X, d.F);
      u.Z3 = part(rec.Z3, d.Q);
      u.Z2 = part(rec.Z2, d.P);
      i += static_cast<size_t>(n);
    }
  }
  return src;
}

void nlrecordrows(int P0, int Q0, int F, const double* x, const double* A, const double* W,
                  const std::vector<int>& rand1, const std::vector<int>& rand2, double* X, double* Z3, double* Z2) {
  std::vector<double> xa(static_cast<size_t>(Q0), 0.0);
  for (int q = 0; q < Q0; ++q)
    for (int c = 0; c < P0; ++c) xa[q] += x[c] * A[c + static_cast<size_t>(q) * P0];
  for (int f = 0; f < F; ++f) {
    double s = 0.0;
    for (int q = 0; q < Q0; ++q) s += xa[q] * W[q + static_cast<size_t>(f) * Q0];
    X[f] = s;
  }
  for (size_t e = 0; e < rand2.size(); ++e) Z3[e] = xa[rand2[e]];
  for (size_t e = 0; e < rand1.size(); ++e) Z2[e] = x[rand1[e]];
}

AgqCentres agqstartcentres(const NlDims& d, const std::vector<int>& jk, const std::vector<double>& uhat,
                           const std::vector<double>& ucov, const std::vector<double>& rhat,
                           const std::vector<double>& Minv, const std::vector<double>& CA) {
  const int P = d.P, Q = d.Q;
  const long J = std::accumulate(jk.begin(), jk.end(), 0L);
  if (uhat.size() != jk.size() * Q || ucov.size() != jk.size() * Q * Q || rhat.size() != static_cast<size_t>(J) * P ||
      Minv.size() != static_cast<size_t>(J) * P * P || CA.size() != static_cast<size_t>(J) * P * Q)
    mismatch("centres");
  AgqCentres c;
  c.umean = uhat;
  c.ucov = ucov;
  c.rmean = rhat;
  c.rcov.assign(static_cast<size_t>(J) * P * P, 0.0);
  c.rslope.assign(static_cast<size_t>(J) * P * Q, 0.0);
  for (long j = 0; j < J; ++j)
    agqlevel2centre(P, Q, Minv.data() + static_cast<size_t>(j) * P * P, CA.data() + static_cast<size_t>(j) * P * Q,
                    c.rcov.data() + static_cast<size_t>(j) * P * P, c.rslope.data() + static_cast<size_t>(j) * P * Q);
  return c;
}

int laplace6phase(NlUnitSource& src, const NlDims& d, NlParams& p, L6Modes& modes, const NlUnitSpecific& us,
                  const NlReportLayout& layout, long nparams, long& listingmark, double& loglik, L6Result* res) {
  L6Result local;
  L6Result& r = res ? *res : local;
  std::printf("\n");
  veq::installiterbreak();
  // Ctrl-C outside the iterations ends the run again afterwards.
  struct Rearm {
    ~Rearm() { veq::installhandlers(); }
  } rearm;
  const NlParams saved = p;
  double ridge = -1.0;
  int rc = 0, ran = 0;
  bool settledat = false;
  NlParams prev;
  // The last accepted iteration: the stage falls back on it when a later call fails.
  NlParams goodp;
  L6Modes goodmodes;
  L6Result goodr;
  while (settings.laplaceit > 0) {
    --settings.laplaceit;
    const double before = ridge;
    backtomark(listingmark);
    rc = laplace(0, src, d, p, prev, modes, ridge, &loglik, layout, &r);
    if (rc != 0) break;
    ran = 1;
    goodp = p;
    goodmodes = modes;
    goodr = r;
    if (ridge <= before && settled(d, prev, p, settings.stopmacro)) {
      settledat = true;
      break;
    }
  }
  bool finalcall = false;
  if (rc == 0 && ridge != -1.0) {
    ridge = -1.0;
    finalcall = true;
    backtomark(listingmark);
    rc = laplace(1, src, d, p, prev, modes, ridge, &loglik, layout, &r);
  }
  if (rc != 0 && ran) {
    // Accepted iterations came before the failure: their last results stand, with a note that
    // says why the iterations ended there.
    p = goodp;
    modes = goodmodes;
    r = goodr;
    loglik = r.loglik;
    backtomark(listingmark);
    laplacereport(d, p, r, 1, layout);
    laplacestopnote(rc, finalcall, true);
  } else if (rc != 0) {
    backtomark(listingmark);
    if (rc == kL6NotFinite) laplacestopnote(rc, false, false);
    nofisher();
    p = saved;
    listingmark = listingend();
    return 0;
  } else if (ran && !settledat && veq::outfile) {
    // LAPLACE:'s limit (or a stop) ended the iterations: the results are the last iteration's.
    veq::outnewline(veq::outfile);
    veq::stoppedwarning(veq::outfile, "Laplace");
  }
  phasemodelfit(loglik, nparams);
  listingmark = listingend();
  if (settings.printvcv)
    r.vcv = vcvfiles("tauvcl6.dat", "gamvcl6.dat", d, p, ran ? r.infoinv : us.taucov, ran ? r.gamcov : us.gamcov);
  return 1;
}

int agqphase(NlUnitSource& src, const NlDims& d, NlParams& p, AgqCentres& c, const NlReportLayout& layout,
             long nparams, long& listingmark, double& loglik, AgqResult* res) {
  AgqResult local;
  AgqResult& r = res ? *res : local;
  std::printf("\n");
  struct Rearm {
    ~Rearm() { veq::installhandlers(); }
  } rearm;
  const NlParams saved = p;
  double ll = 0.0;
  if (!agq(src, d, p, c, layout, &ll, &r)) {
    p = saved;
    // The engine's message stays in the listing: what follows is written after it.
    listingmark = listingend();
    return 0;
  }
  loglik = ll;
  phasemodelfit(loglik, nparams);
  listingmark = listingend();
  if (settings.printvcv && r.reported) r.vcv = vcvfiles("tauvcagq.dat", "gamvcagq.dat", d, p, r.taucov, r.gamcov);
  return 1;
}

}  // namespace veq3
