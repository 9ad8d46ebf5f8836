/*
 * Speeds up and ends the iterations on the variance matrices held in est. Generations keeps the
 * two preceding iterates, accelstep extrapolates from them, and bindcrossstep hooks both into the
 * common step driver. checkconverge works apart from these, against the values saved by the
 * previous macro iteration.
 */
#include "zuk3/estimation/converge.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "zuk3/model/estimstate.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

namespace {

// x is the current matrix and is overwritten, p the one before it and pp the one before that.
// Elements lie by columns, (i, j) at i + j * q.
struct AccelMatrix {
  int q;
  double* x;
  const double* p;
  const double* pp;
  bool diag;
};

// Calls f(i, j) for each element the extrapolation visits.
template <class F>
void visit(const AccelMatrix& m, F f) {
  for (int j = 0; j < m.q; ++j)
    for (int i = m.diag ? j : 0; i <= j; ++i) f(i + j * m.q);
}

}  // namespace

int accelstep(double* ratio, const double* tauprev, const double* tauprev2, const double* delta1prev,
              const double* delta1prev2, const double* delta2prev, const double* delta2prev2) {
  const AccelMatrix mats[3] = {
      {sizes.qrow, est.Tau.data(), tauprev, tauprev2, options.diagonalizetau != 0},
      {sizes.qcol, est.Delta1.data(), delta1prev, delta1prev2, options.diagonalizedelta1 != 0},
      {sizes.qclus, est.Delta2.data(), delta2prev, delta2prev2, options.diagonalizedelta2 != 0}};
  double S = *ratio;
  // A Sigma2 ratio of 0 is left out of the mean instead of pulling it down.
  long m = *ratio != 0.0 ? 1 : 0;
  bool refused = false;
  for (const AccelMatrix& a : mats)
    visit(a, [&](int k) {
      if (refused) return;
      // Equal values would make the divisor below zero.
      if (a.p[k] == a.pp[k]) {
        refused = true;
        return;
      }
      S += (a.x[k] - a.p[k]) / (a.p[k] - a.pp[k]);
      ++m;
    });
  if (refused || m == 0) return 0;
  const double r = S / static_cast<double>(m);
  *ratio = r;
  // Written as a negation so that a NaN ratio is refused too.
  if (!(r > 0.01 && r <= 0.975)) return 0;
  for (const AccelMatrix& a : mats)
    for (int j = 0; j < a.q; ++j)
      for (int i = a.diag ? j : 0; i <= j; ++i) {
        const int k = i + j * a.q;
        // The limit of a geometric approach: 1, 2, 2.5 has ratio 0.5 and gives 2 + 0.5 / 0.5 = 3.
        const double v = a.p[k] + (a.x[k] - a.p[k]) / (1.0 - r);
        a.x[k] = v;
        // Mirrors the element to keep the matrix symmetric.
        a.x[j + i * a.q] = v;
      }
  return 1;
}

int checkconverge() {
  const double s = options.stopmacro;
  int unconverged = 0;
  auto test = [&](double x, double o) {
    if (o == 0.0) return;
    if (std::max(std::fabs((x - o) / o), 1e-8) > s) ++unconverged;
  };
  for (size_t k = 0; k < est.Gammas.size() && k < est.SaveGammas.size(); ++k) test(est.Gammas[k], est.SaveGammas[k]);
  const struct {
    int q;
    const std::vector<double>& x;
    const std::vector<double>& o;
  } mats[3] = {{sizes.qrow, est.Tau, est.SaveTau}, {sizes.qcol, est.Delta1, est.SaveDelta1},
               {sizes.qclus, est.Delta2, est.SaveDelta2}};
  for (const auto& m : mats) {
    const size_t n = static_cast<size_t>(m.q) * m.q;
    // A matrix without a full saved copy is passed over.
    if (m.x.size() < n || m.o.size() < n) continue;
    for (int j = 0; j < m.q; ++j)
      for (int i = 0; i <= j; ++i) test(m.x[static_cast<size_t>(i + j * m.q)], m.o[static_cast<size_t>(i + j * m.q)]);
  }
  return unconverged == 0 ? 1 : 0;
}

void Generations::reset() {
  tau1 = tau2 = est.Tau;
  d11 = d12 = est.Delta1;
  d21 = d22 = est.Delta2;
}

void Generations::moveon() {
  // The older copies must be taken first, or both generations would end up equal and accelstep
  // would refuse.
  tau2 = tau1;
  d12 = d11;
  d22 = d21;
  tau1 = est.Tau;
  d11 = est.Delta1;
  d21 = est.Delta2;
}

void bindcrossstep(veq::em::CrossStep& c, Generations& g, int qr, int qc, int qs) {
  c.bind({&est.Tau, &est.Delta1, &est.Delta2}, {qr, qc, qs}, est.Gammas, est.GammaCov, est.Sigma2, est.LogLik);
  // Holds g by reference, so g must outlive the use of c.
  c.extrapolate = [&g](double* ratio) {
    return accelstep(ratio, g.tau1.data(), g.tau2.data(), g.d11.data(), g.d12.data(), g.d21.data(), g.d22.data()) != 0;
  };
  c.plain = [&g](bool) { g.moveon(); };
}

}  // namespace zuk3
