/*
 * Carries record and unit weights through the pass that builds each unit's cross-products, then
 * turns what it gathered into an F x F sandwich matrix around Vg. weightedbegin must come first;
 * for each unit, weightedrecord is called once per record, followed by weightedunit or, when the
 * squared-weight products are already formed, weightedunitproducts. These fill E_j, K_j and
 * weightedminit, and rescale the caller's products by the level-2 weight. fixedinfopass later
 * combines E_j and K_j with the stored C_j and U_j, so it needs a completed weighted pass and the
 * same f, F and unit order.
 */
#include "veq2/estimation/weighted.h"

#include <cmath>

#include "common/run/fatal.h"
#include "common/linalg/matcheck.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/modelspec.h"
#include "veq2/estimation/weights.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/unitpasses.h"

namespace veq2 {

// Sum over units of W_j G2 W_j' (F x F), kept free of the level-2 division that E_j and K_j get.
std::vector<double> weightedminit;

namespace {

// Runs on across units, so records must be asked for in the order of l1weights.
size_t nextrecord = 0;
std::vector<double> unitweights;   // weights of the current unit's records
std::vector<double> wE, wK;        // E_j (f x f) and K_j (f x F) of every unit, in memory

}  // namespace

bool weightedrun() { return settings.lev1weightvar != 0 || settings.lev2weightvar != 0; }

// Square root of the unit's level-2 weight, the same factor that divides g and GW in
// weightedunitproducts: a weight of 4 gives 2.
double weightedudivisor(long j) {
  if (!weightedrun()) return 1.0;
  if (j < 0 || static_cast<size_t>(j) >= l2weights.size()) veq::fatalexit(veq::kExitMessage, "The weights do not match the units of the analysis\n");
  return std::sqrt(l2weights[static_cast<size_t>(j)]);
}

// l2weights must be filled before this call, since its size sets the room for E and K. Zeroing
// weightedminit matters because units are added to it: a second pass would otherwise count them
// twice.
void weightedbegin() {
  nextrecord = 0;
  unitweights.clear();
  if (!weightedrun()) return;
  const int f = est.f, F = est.F;
  weightedminit.assign(static_cast<size_t>(F) * F, 0.0);
  wE.assign(l2weights.size() * f * f, 0.0);
  wK.assign(l2weights.size() * f * F, 0.0);
}

double weightedrecord() {
  if (!weightedrun()) return 1.0;
  // setweights applied the same run-time deletion, so the kept records line up one to one.
  if (nextrecord >= l1weights.size()) veq::fatalexit(veq::kExitMessage, "The weights do not match the records of the analysis\n");
  double w = l1weights[nextrecord++];
  unitweights.push_back(w);
  return w;
}

void weightedunit(long j, int n, int Q, int F, const double* X, const double* W, double* G, double* g, double* GW) {
  if (unitweights.size() != static_cast<size_t>(n)) veq::fatalexit(veq::kExitMessage, "The weights do not match the units of the analysis\n");
  // G2 = sum w_i x_i x_i' with x_i already scaled by sqrt(w_i).
  std::vector<double> G2(static_cast<size_t>(Q) * Q, 0.0);
  for (int i = 0; i < n; ++i) {
    const double* x = X + static_cast<size_t>(i) * Q;
    // The rows already hold sqrt(w_i), so this factor makes the weight squared: x = 3 with w = 4
    // is stored as 6, and 4 * 6 * 6 = 144 = 4^2 * 3^2.
    const double wi = unitweights[static_cast<size_t>(i)];
    for (int c = 0; c < Q; ++c)
      for (int r = 0; r < Q; ++r) G2[r + static_cast<size_t>(c) * Q] += wi * x[r] * x[c];
  }
  weightedunitproducts(j, n, Q, F, G2.data(), W, G, g, GW);
}

// G2 is Q x Q, stored by columns, while G, g and GW are changed in place, so call this once per
// unit.
void weightedunitproducts(long j, int n, int Q, int F, const double* G2, const double* W, double* G, double* g, double* GW) {
  const int f = est.f;
  if (static_cast<size_t>(j) >= l2weights.size() || unitweights.size() != static_cast<size_t>(n))
    veq::fatalexit(veq::kExitMessage, "The weights do not match the units of the analysis\n");
  const double w2 = l2weights[static_cast<size_t>(j)];
  const double r2 = std::sqrt(w2);
  std::vector<double> G2W(static_cast<size_t>(Q) * F), WG2W(static_cast<size_t>(F) * F), dummy(static_cast<size_t>(Q)),
      dummy2(static_cast<size_t>(F));
  // Cleared only after the count was checked; weights left over here would make the next unit's
  // count fail.
  unitweights.clear();
  unitcrossw(F, Q, G2, W, dummy.data(), G2W.data(), dummy2.data(), WG2W.data());
  for (size_t k = 0; k < WG2W.size(); ++k) weightedminit[k] += WG2W[k];
  double* E = wE.data() + static_cast<size_t>(j) * f * f;
  double* K = wK.data() + static_cast<size_t>(j) * f * F;
  for (int a = 0; a < f; ++a) {
    const int qa = est.randcoef[a];
    // A random coefficient on both sides takes the full weight, while K below has one on its row
    // side only and takes the square root. With w2 = 4, E is divided by 4 and K by 2.
    for (int c = 0; c < f; ++c) E[a + c * f] = G2[qa + static_cast<size_t>(est.randcoef[c]) * Q] / w2;
    for (int c = 0; c < F; ++c) K[a + static_cast<size_t>(c) * f] = G2W[qa + static_cast<size_t>(c) * Q] / r2;
  }
  // The store keeps the unit's products relative to its level-2 weight.
  for (size_t k = 0; k < static_cast<size_t>(Q) * Q; ++k) G[k] /= w2;
  for (int k = 0; k < Q; ++k) g[k] /= r2;
  for (size_t k = 0; k < static_cast<size_t>(Q) * F; ++k) GW[k] /= r2;
}

// Computes Vg (s2^2 S + s2 M) Vg / s2. Vout must not be est.Vg, which is still being read while
// Vout is written.
void fixedinfopass(const double* Minit, double* Vout) {
  const int f = est.f, F = est.F;
  const double s2 = est.sigma2;
  std::vector<double> S(static_cast<size_t>(F) * F, 0.0), M(Minit, Minit + static_cast<size_t>(F) * F);
  std::vector<double> Tinv(static_cast<size_t>(f) * f), work(static_cast<size_t>(std::max(3, f * (f + 1) / 2)));
  if (f > 0 && veq::syminvdet(f, est.T.data(), Tinv.data(), work.data(), f, f) != 0) veq::fatalexit(kExitNotInvertible, "Tau");
  std::vector<double> C(static_cast<size_t>(f) * f), U(static_cast<size_t>(f) * F), Z(static_cast<size_t>(f) * F),
      TZ(static_cast<size_t>(f) * F), KZ(static_cast<size_t>(f) * F), EZ(static_cast<size_t>(f) * F);
  if (f > 0) {
    est.C.rewind();
    est.U.rewind();
  }
  // Without random coefficients the loop is skipped, S stays zero and the result reduces to Vg
  // Minit Vg.
  for (long j = 0; f > 0 && j < est.J; ++j) {
    est.C.get(j, C.data());
    est.U.get(j, U.data());
    const double w2 = l2weights[static_cast<size_t>(j)];
    const double* E = wE.data() + static_cast<size_t>(j) * f * f;
    const double* K = wK.data() + static_cast<size_t>(j) * f * F;
    for (int c = 0; c < F; ++c)
      for (int a = 0; a < f; ++a) {
        double s = 0.0;
        for (int b = 0; b < f; ++b) s += C[a + static_cast<size_t>(b) * f] * U[b + static_cast<size_t>(c) * f];
        // Z = C_j U_j (f x F), used in every term below.
        Z[a + static_cast<size_t>(c) * f] = s;
      }
    for (int c = 0; c < F; ++c)
      for (int a = 0; a < f; ++a) {
        double t = 0.0, e = 0.0;
        for (int b = 0; b < f; ++b) {
          t += Tinv[a + static_cast<size_t>(b) * f] * Z[b + static_cast<size_t>(c) * f];
          e += E[a + static_cast<size_t>(b) * f] * Z[b + static_cast<size_t>(c) * f];
        }
        TZ[a + static_cast<size_t>(c) * f] = t;
        EZ[a + static_cast<size_t>(c) * f] = e;
      }
    for (int c = 0; c < F; ++c)
      for (int r = 0; r < F; ++r) {
        double zt = 0.0, zk = 0.0, kz = 0.0, ze = 0.0;
        for (int a = 0; a < f; ++a) {
          const double zr = Z[a + static_cast<size_t>(r) * f];
          zt += zr * TZ[a + static_cast<size_t>(c) * f];
          zk += zr * K[a + static_cast<size_t>(c) * f];
          kz += K[a + static_cast<size_t>(r) * f] * Z[a + static_cast<size_t>(c) * f];
          ze += zr * EZ[a + static_cast<size_t>(c) * f];
        }
        S[r + static_cast<size_t>(c) * F] += w2 * zt;
        // Together with the unit's share of Minit this completes a square: W G2 W' - Z'K - K'Z +
        // Z'EZ is the squared-weight cross-product of the design after Z's random part is taken
        // out.
        M[r + static_cast<size_t>(c) * F] += ze - zk - kz;
      }
  }
  if (f > 0) {
    est.C.rewind();
    est.U.rewind();
  }
  std::vector<double> V(static_cast<size_t>(F) * F), VgV(static_cast<size_t>(F) * F);
  for (size_t k = 0; k < V.size(); ++k) V[k] = s2 * s2 * S[k] + s2 * M[k];
  const double* Vg = est.Vg.data();
  for (int c = 0; c < F; ++c)
    for (int r = 0; r < F; ++r) {
      double s = 0.0;
      for (int k = 0; k < F; ++k) s += Vg[r + static_cast<size_t>(k) * F] * V[k + static_cast<size_t>(c) * F];
      VgV[r + static_cast<size_t>(c) * F] = s;
    }
  for (int c = 0; c < F; ++c)
    for (int r = 0; r < F; ++r) {
      double s = 0.0;
      for (int k = 0; k < F; ++k) s += VgV[r + static_cast<size_t>(k) * F] * Vg[k + static_cast<size_t>(c) * F];
      Vout[r + static_cast<size_t>(c) * F] = s / s2;
    }
}

}  // namespace veq2
