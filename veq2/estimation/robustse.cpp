#include "veq2/estimation/robustse.h"

#include <cmath>

#include "veq2/estimation/weights.h"
#include "veq2/estimation/weighted.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/run/fatal.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq2/model/modelspec.h"
#include "common/linalg/matrix.h"
#include "common/linalg/smallkernels.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/unitpasses.h"

namespace veq2 {

using veq::matmulc;

std::vector<double> robustdisp;

namespace {
// The design rows' layout of the pass that rewindunitwxxw starts.
std::unique_ptr<DesignRows> passdesign;
}  // namespace

void rewindunitwxxw() {
  passdesign = std::make_unique<DesignRows>(est.F, est.Q);
  if (est.P > 0) {
    est.G.rewind();
    est.g.rewind();
  } else {
    est.A.rewind();
  }
}

void unitwxxw(long j, double* Wxxw, double* Wxy) {
  int Q = est.Q, F = est.F, f = est.f;
  // Work kept from call to call (one call per unit): each element is written before it is read.
  static std::vector<double> W, full, G, g, GW;
  W.resize(static_cast<size_t>(Q) * F);
  full.resize(static_cast<size_t>(Q) * (F + cons.ndropped + 1));
  G.resize(static_cast<size_t>(Q) * Q);
  g.resize(Q);
  GW.resize(static_cast<size_t>(Q) * F);
  if (est.P > 0) {
    est.G.get(j, G.data());
    est.g.get(j, g.data());
  } else {
    // Every coefficient is random: A_j and X'y of the random coefficients are the whole G and g.
    est.A.get(j, G.data());
    std::copy_n(est.b.data() + static_cast<size_t>(j) * f, f, g.data());
  }
  passdesign->row(j, full.data(), W.data());
  unitcrossw(F, Q, G.data(), W.data(), g.data(), GW.data(), Wxy, Wxxw, passdesign->onecoef());
  // A weighted run stores the unit's products relative to its level-2 weight.
  if (weightedrun()) {
    const double w2 = l2weights[static_cast<size_t>(j)];
    for (int k = 0; k < F * F; ++k) Wxxw[k] *= w2;
    for (int k = 0; k < F; ++k) Wxy[k] *= std::sqrt(w2);
  }
}

namespace {

// sum_j s_j s_j' into S (F x F, zero on entry) over the units, FX fixing F at compile time (0:
// any). S_rc and S_cr take the same products in the same order, so only r >= c is summed and
// the upper triangle copied at the end.
template <int FX>
void scoreouter(int ls, int F, int f, double* S) {
  F = veq::small::dim<FX>(F);
  std::vector<double> Wxxw(static_cast<size_t>(F) * F), Wxy(F), s(F), gam(est.gamma.begin(), est.gamma.begin() + F),
      Uj(static_cast<size_t>(std::max(f, 1)) * F);
  rewindunitwxxw();
  est.U.rewind();
  for (long j = 0; j < est.J; ++j) {
    unitwxxw(j, Wxxw.data(), Wxy.data());
    if (f > 0) est.U.get(j, Uj.data());
    const double* uj = !ls && f > 0 ? est.u.data() + static_cast<size_t>(j) * f : nullptr;
    for (int r = 0; r < F; ++r) {
      double v = Wxy[r];
      for (int c = 0; c < F; ++c) v -= Wxxw[r + static_cast<size_t>(c) * F] * gam[c];
      if (uj)
        for (int a = 0; a < f; ++a) v -= Uj[a + static_cast<size_t>(r) * f] * uj[a];
      s[r] = v;
    }
    for (int c = 0; c < F; ++c)
      for (int r = c; r < F; ++r) S[r + static_cast<size_t>(c) * F] += s[r] * s[c];
  }
  for (int c = 0; c < F; ++c)
    for (int r = c + 1; r < F; ++r) S[c + static_cast<size_t>(r) * F] = S[r + static_cast<size_t>(c) * F];
}

}  // namespace

bool robustdispersion(int ls, const double* Vg) {
  int F = est.F, f = est.f;
  std::vector<double> S(static_cast<size_t>(F) * F, 0.0);
  veq::small::withsizes(1, F, [&]<int, int FX>() { scoreouter<FX>(ls, F, f, S.data()); });
  std::vector<double> VS(static_cast<size_t>(F) * F);
  matmulc(F, F, F, Vg, S.data(), VS.data());
  robustdisp.assign(static_cast<size_t>(F) * F, 0.0);
  matmulc(F, F, F, VS.data(), Vg, robustdisp.data());
  for (double& x : robustdisp) x /= est.sigma2;
  bool bad = false;
  for (int i = 0; i < F; ++i)
    if (robustdisp[i + static_cast<size_t>(i) * F] < 0.0) bad = true;
  if (!bad && veq::badcorr(F, robustdisp.data(), F)) bad = true;
  if (!bad && !veq::posdefcheck(F, robustdisp.data(), nullptr, F)) bad = true;
  if (bad) robustdisp[0] = veq::missingval;
  return !bad;
}

}  // namespace veq2
