// Laplace-8 estimation: one undamped scoring step per call on the eighth-order Laplace
// log-likelihood.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/nonlinear/finite.h"
#include "common/report/strfmt.h"
#include "veq2/estimation/emiter.h"
#include "veq2/model/estimstate.h"
#include "veq2/nonlinear/laplace.h"

namespace veq2 {

namespace {

using veq::allfinite;

// The point the last step started from (theta_k), its likelihood L8(theta_k) and H^-1: the
// estimates the listing shows are theta_k + delta_k, and an evaluation there that is lower than
// L8(theta_k), or not a number, halves delta_k.
struct L8Start {
  bool have = false;
  std::vector<double> gamma, T, Hinv;
  double lik = 0.0;
  int iter = 0;
};
L8Start l8start;

// Most halvings of a step whose end point lowers the likelihood.
constexpr int kL8Halvings = 6;

bool usable(int st, const LapEval& ev) {
  return st == kLapOk && std::isfinite(ev.loglik) && allfinite(ev.q) && allfinite(ev.H);
}

// The stage ends at theta_k: its report is written again and the listing says why.
int endatstart(const char* why) {
  est.gamma = l8start.gamma;
  est.T = l8start.T;
  std::string line =
      veq::strfmt("\nThe likelihood at Laplace-8 iteration %d is %lE\n\n", l8start.iter, l8start.lik);
  lapresults("Laplace-8 Model", l8start.iter, l8start.Hinv, line.c_str(), lap8res);
  lap8res.lik = l8start.lik;
  std::string note = veq::strfmt("\n%s\nThe results above are those of Laplace-8 iteration %d.\n", why, l8start.iter);
  std::printf("%s", note.c_str());
  laptext(note.c_str(), true);
  return 0;
}

// A call that ends the stage: its message (on the console already when onconsole) goes into the
// listing too, where the run goes on writing after it.
int stagefailure(const std::string& msg, bool onconsole) {
  if (!onconsole) std::printf("%s\n", msg.c_str());
  laptext(("\n" + msg + "\n").c_str(), true);
  return 0;
}

// The message of an evaluation that gave no usable likelihood (lapevaluate has put it on the
// console).
std::string evaluationfailure(int st) {
  if (st == kLapNoC) return "Cannot compute Laplace6 inv[C]";
  if (st == kLapNoSettle) return veq::strfmt("The modes of the units did not settle within %d sweeps", kMaxModeSweeps);
  return "The Laplace-8 likelihood or score is not a finite number";
}

}  // namespace

void resetlaplace8start() { l8start = L8Start{}; }

int laplace8(double* lik) {
  const int F = est.F, f = est.f, G = F + f * (f + 1) / 2;
  LapEval ev;
  int st = lapevaluate(8, true, '.', ev);
  if (l8start.have) {
    // Halve the last step while its end point has a lower likelihood, or none.
    const std::vector<double> g1 = est.gamma, T1 = est.T;
    double frac = 1.0;
    for (int h = 0; !(usable(st, ev) && ev.loglik >= l8start.lik); ++h) {
      if (h == kL8Halvings)
        return endatstart(st == kLapOk && std::isfinite(ev.loglik)
                              ? "No halving of the last Laplace-8 step kept its likelihood from falling."
                              : "The Laplace-8 likelihood or score is not a finite number at the new estimates.");
      frac *= 0.5;
      for (size_t k = 0; k < g1.size(); ++k) est.gamma[k] = l8start.gamma[k] + frac * (g1[k] - l8start.gamma[k]);
      for (size_t k = 0; k < T1.size(); ++k) est.T[k] = l8start.T[k] + frac * (T1[k] - l8start.T[k]);
      std::printf("h");
      std::fflush(stdout);
      st = lapevaluate(8, true, '.', ev);
    }
  } else if (!usable(st, ev)) {
    return stagefailure(evaluationfailure(st), st != kLapOk);
  }
  std::vector<double> Hinv(static_cast<size_t>(G) * G), work(std::max(3, G * (G + 1) / 2));
  if (veq::syminvdet(G, ev.H.data(), Hinv.data(), work.data(), G, G) != 0)
    return stagefailure("Unable to invert H in Laplace", false);
  std::vector<double> delta(G, 0.0);
  for (int r = 0; r < G; ++r)
    for (int c = 0; c < G; ++c) delta[r] += Hinv[r + static_cast<size_t>(c) * G] * ev.q[c];
  if (!allfinite(delta) || !allfinite(Hinv)) {
    if (l8start.have) {
      std::printf("The Laplace-8 step is not a finite number\n");
      return endatstart("The Laplace-8 step is not a finite number.");
    }
    return stagefailure("The Laplace-8 step is not a finite number", false);
  }
  prevgamma = est.gamma;
  prevT = est.T;
  // T alone first: a step that spoils T is refused whole.
  std::vector<double> tstep(delta);
  for (int k = 0; k < F; ++k) tstep[k] = 0.0;
  lapstep(tstep);
  if (!lapacceptabletau()) {
    est.gamma = prevgamma;
    est.T = prevT;
    return stagefailure("Laplace8 produced a bad tau", false);
  }
  l8start.have = true;
  l8start.gamma = prevgamma;
  l8start.T = prevT;
  l8start.Hinv = Hinv;
  l8start.lik = ev.loglik;
  l8start.iter = lap8iter;
  for (int k = 0; k < F; ++k) est.gamma[k] += delta[k];
  // The likelihood reported is that of the estimates this iteration started from.
  *lik = ev.loglik;
  std::printf("The likelihood at Laplace-8 iteration %d is %lE\n", lap8iter, ev.loglik);
  std::string line = veq::strfmt("\nThe likelihood at Laplace-8 iteration %d is %lE\n\n", lap8iter, ev.loglik);
  lapresults("Laplace-8 Model", lap8iter, Hinv, line.c_str(), lap8res);
  lap8res.lik = ev.loglik;
  ++lap8iter;
  return 1;
}

}  // namespace veq2
