// Laplace-8 estimation: one undamped scoring step per call on the eighth-order Laplace
// log-likelihood.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/matcheck.h"
#include "common/strfmt.h"
#include "veq2/estimation/emiter.h"
#include "veq2/estimation/estimstate.h"
#include "veq2/nonlinear/laplace.h"

namespace veq2 {

int laplace8(double* lik) {
  const int F = est.F, f = est.f, G = F + f * (f + 1) / 2;
  LapEval ev;
  if (lapevaluate(8, true, '.', ev) != kLapOk) return 0;
  std::vector<double> Hinv(static_cast<size_t>(G) * G), work(std::max(3, G * (G + 1) / 2));
  if (veq::syminvdet(G, ev.H.data(), Hinv.data(), work.data(), G, G) != 0) {
    std::printf("Unable to invert H in Laplace\n");
    return 0;
  }
  std::vector<double> delta(G, 0.0);
  for (int r = 0; r < G; ++r)
    for (int c = 0; c < G; ++c) delta[r] += Hinv[r + static_cast<size_t>(c) * G] * ev.q[c];
  prevgamma = est.gamma;
  prevT = est.T;
  // T alone first: a step that spoils T is refused whole.
  std::vector<double> tstep(delta);
  for (int k = 0; k < F; ++k) tstep[k] = 0.0;
  lapstep(tstep);
  if (!lapacceptabletau()) {
    std::printf("Laplace8 produced a bad tau\n");
    est.gamma = prevgamma;
    est.T = prevT;
    return 0;
  }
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
