// Laplace-6 estimation: damped scoring steps on the sixth-order Laplace log-likelihood, and the
// driver of the Laplace-6 and Laplace-8 stages that follow unit-specific PQL convergence.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/nonlinear/finite.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "common/report/strfmt.h"
#include "veq2/model/modelspec.h"
#include "veq2/estimation/emiter.h"
#include "veq2/model/estimstate.h"
#include "veq2/nonlinear/laplace.h"
#include "veq2/estimation/fitobserver.h"

namespace veq2 {

double laplaceinvc(int* status) {
  LapEval ev;
  int st = lapevaluate(6, false, ',', ev);
  if (status) *status = st;
  return st == kLapOk ? ev.loglik : 0.0;
}

namespace {

using veq::allfinite;

// Inverse of the symmetric G x G matrix M; false when it cannot be inverted.
bool invertH(int G, const std::vector<double>& M, std::vector<double>& inv) {
  inv.assign(static_cast<size_t>(G) * G, 0.0);
  std::vector<double> work(std::max(3, G * (G + 1) / 2));
  return veq::syminvdet(G, M.data(), inv.data(), work.data(), G, G) == 0;
}

}  // namespace

// T and gamma after a step: acceptable when T can be inverted with a positive determinant, has
// no negative variance and no impossible correlation and is positive definite.
bool lapacceptabletau() {
  int f = est.f;
  std::vector<double> inv(static_cast<size_t>(f) * f), work(std::max(3, f * (f + 1) / 2));
  if (veq::syminvdet(f, est.T.data(), inv.data(), work.data(), f, f) != 0) return false;
  for (int a = 0; a < f; ++a)
    if (est.T[a + static_cast<size_t>(a) * f] < 0.0) return false;
  if (veq::badcorr(f, est.T.data(), f)) return false;
  return veq::posdefcheck(f, est.T.data(), nullptr, f) != 0;
}

// theta += delta: gamma, then both halves of T from the vech part.
void lapstep(const std::vector<double>& delta) {
  int F = est.F, f = est.f;
  for (int k = 0; k < F; ++k) est.gamma[k] += delta[k];
  for (int m = 0, p = F; m < f; ++m)
    for (int l = 0; l <= m; ++l, ++p) {
      est.T[m + static_cast<size_t>(l) * f] += delta[p];
      if (m != l) est.T[l + static_cast<size_t>(m) * f] += delta[p];
    }
}

int laplace(int mode, double* prevlik) {
  lapdamplimit = 0;
  const int F = est.F, f = est.f, G = F + f * (f + 1) / 2;
  LapEval ev;
  if (lapevaluate(6, true, '.', ev) != kLapOk) return 1;
  if (!std::isfinite(ev.loglik) || !allfinite(ev.q) || !allfinite(ev.H)) {
    std::printf("The Laplace-6 likelihood or score is not a finite number\n");
    return 3;
  }
  std::vector<double> Hinv;
  if (mode == 1) {
    if (!invertH(G, ev.H, Hinv)) {
      std::printf("Unable to invert H in Laplace\n");
      return 1;
    }
    std::string line = veq::strfmt("\nThe likelihood at Laplace iteration %d is %lE\n\n", lapiter + 1, *prevlik);
    lapresults("Laplace-6 Model", lapiter, Hinv, line.c_str(), lap6res);
    lap6res.lik = *prevlik;
    return 0;
  }
  const double startdamp = lapdamp;
  for (;;) {
    std::vector<double> Hd(ev.H);
    if (lapdamp != -1.0) {
      double m = 0.0;
      for (int k = 0; k < G; ++k) m = std::max(m, ev.H[k + static_cast<size_t>(k) * G]);
      // Damping this large would leave no step: gamma and T stay as they are.
      if (lapdamp / m > 1.0e6 || lapdamp > 1.0e20) {
        lapdamplimit = 1;
        return 0;
      }
      for (int k = 0; k < G; ++k) Hd[k + static_cast<size_t>(k) * G] += lapdamp;
    }
    if (!invertH(G, Hd, Hinv)) {
      std::printf("Unable to invert H in Laplace\n");
      return 1;
    }
    std::vector<double> delta(G, 0.0);
    for (int r = 0; r < G; ++r)
      for (int c = 0; c < G; ++c) delta[r] += Hinv[r + static_cast<size_t>(c) * G] * ev.q[c];
    if (!allfinite(delta)) {
      std::printf("The Laplace-6 step is not a finite number\n");
      return 3;
    }
    prevgamma = est.gamma;
    prevT = est.T;
    bool ok = false;
    for (int trial = 0; trial < 6 && !ok; ++trial) {
      lapstep(delta);
      ok = lapacceptabletau();
      if (!ok) {
        est.gamma = prevgamma;
        est.T = prevT;
        for (double& d : delta) d *= 0.5;
      }
    }
    if (!ok) return 2;
    int st = kLapOk;
    double L = laplaceinvc(&st);
    // A likelihood that could not be computed, or is not a number, is refused like a lower one:
    // the damping grows until the step is small enough or the damping limit ends the stage.
    const bool computed = st == kLapOk && std::isfinite(L);
    if (computed && (lapiter <= 2 || L > *prevlik)) {
      if (lapdamp > 0.0 && lapdamp == startdamp) {
        lapdamp /= 10.0;
        std::printf("/");
      }
      std::printf("The likelihood at Laplace iteration %d is %lE\n", lapiter, L);
      *prevlik = L;
      std::string line = veq::strfmt("\nThe likelihood at Laplace iteration %d is %lE\n\n", lapiter + 1, L);
      int head = lapiter;
      ++lapiter;
      lapresults("Laplace-6 Model", head, Hinv, line.c_str(), lap6res);
      lap6res.lik = L;
      return 0;
    }
    std::printf("*");
    std::fflush(stdout);
    lapdamp = (lapdamp < 0.0 ? 0.01 : lapdamp) * 10.0;
    est.gamma = prevgamma;
    est.T = prevT;
  }
}

namespace {

const char* vcvmode() { return settings.printvc == 2 ? "a+" : "w"; }

// The listing line that says what ended a stage before its estimates converged.
void stoppedline(const char* stage, const char* limit, bool keyboard) {
  if (!veq::outfile) return;
  if (keyboard) {
    laptext("\n Iterations terminated prematurely from the keyboard.\n", true);
    return;
  }
  std::string s = veq::strfmt("\nWARNING: the %s iterations were stopped by the %s before convergence.\n", stage, limit);
  laptext(s.c_str(), true);
}

void laplace6stage(double& lik) {
  std::printf("\n");
  lapdamp = -1.0;
  lap6res.valid = 0;
  veq::installiterbreak();
  int kb0 = veq::kbstop;
  int result = 0;
  bool ran = false, converged = false, damped = false;
  for (;;) {
    if (settings.laplace6it-- < 1) break;
    double d0 = lapdamp;
    ran = true;
    result = laplace(0, &lik);
    veq::checkinterrupt();
    if (veq::stopasked) veq::askstopiter();
    if (result != 0) break;
    if (lapdamplimit) {
      damped = true;
      break;
    }
    if (lapdamp > d0 && !prevgamma.empty()) prevgamma[0] = veq::missingval;
    if (checkconverge()) {
      converged = true;
      break;
    }
  }
  if (!ran) {
    fitobserver().appendstagerecord(StageRecord{});
    veq::installhandlers();
    return;
  }
  if (result == 0 && lapdamp != -1.0) {
    lapdamp = -1.0;
    result = laplace(1, &lik);
  }
  if (result != 0 && lap6res.valid) {
    // Accepted iterations came first: the listing keeps the report of the last one, the
    // estimates go back to it and a note says why the iterations ended.
    est.gamma = lap6res.gamma;
    est.T = lap6res.T;
    lik = lap6res.lik;
    const char* why = result == 3 ? "\nThe Laplace-6 likelihood, score or step is not a finite number at the estimates reached.\n"
                                  : "\nFisher scoring could not go beyond the last accepted Laplace-6 iteration.\n";
    laptext(why, true);
    laptext("The results above are those of the last accepted Laplace-6 iteration.\n", true);
    if (veq::outfile) fitobserver().printmodelfit(lik, 0);
    result = 0;
  } else if (result != 0) {
    if (veq::outfile) {
      if (resultspos != -999) std::fseek(veq::outfile, resultspos, SEEK_SET);
      laptext("Fisher scoring is unable to compute a maximum likehihood estimate within\n"
              "the parameter space.  Unable to produce Laplace results.\n",
              true);
    }
    lap6res.valid = 0;
  } else if (veq::outfile) {
    if (!converged) stoppedline("Laplace-6", damped ? "damping limit" : "iteration limit", veq::kbstop != kb0);
    fitobserver().printmodelfit(lik, 0);
  }
  if (result == 0 && settings.printvc) {
    writelapvcv(lap6res, "tauvcl6.dat", "gamvcl.dat", vcvmode());
    lap6res.wrotefiles = 1;
  }
  // The series' record of the stage: its estimates, or the failure flag alone.
  StageRecord rec;
  if (result == 0 && lap6res.valid) {
    rec.ok = 1;
    rec.T = lap6res.T;
    rec.taudisp = lap6res.vtau;
    rec.vals = est.reliab;
    rec.gamma = lap6res.gamma;
    rec.Vg = lap6res.vgamma;
  }
  fitobserver().appendstagerecord(rec);
  // The failure message stays too: the next stage writes after it.
  resultspos = laplistpos();
  veq::installhandlers();
}

void laplace8stage(double& lik) {
  std::printf("\n");
  resetlaplace8start();
  veq::installiterbreak();
  int kb0 = veq::kbstop;
  bool ran = false, ok = true, converged = false;
  lap8res.valid = 0;
  for (;;) {
    if (settings.laplace8it-- < 1) break;
    ran = true;
    int r = laplace8(&lik);
    veq::checkinterrupt();
    if (veq::stopasked) veq::askstopiter();
    if (r == 0) {
      ok = false;
      break;
    }
    if (checkconverge()) {
      converged = true;
      break;
    }
  }
  if (veq::outfile) {
    if (ran && ok && !converged) stoppedline("Laplace-8", "iteration limit", veq::kbstop != kb0);
    // A stage that failed before listing any results has no fit of its own: the listing keeps
    // its message and no deviance.
    if (!ran || lap8res.valid) fitobserver().printmodelfit(lik, 0);
  }
  // Without a single step there are no Laplace-8 estimates to write.
  if (settings.printvc && lap8res.valid) writelapvcv(lap8res, "tauvcl8.dat", "gamvcl8.dat", vcvmode());
  resultspos = laplistpos();
  veq::installhandlers();
}

}  // namespace

void laplacestages() {
  if (est.f == 0) return;
  // The likelihood the stages compare with and report (the driver's).
  double lik = est.loglik;
  if (settings.laplace6flag) laplace6stage(lik);
  if (settings.laplace8flag) laplace8stage(lik);
}

}  // namespace veq2
