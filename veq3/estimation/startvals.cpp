// Starting values: least squares at level 3, moments of the level-1 residuals for tau(pi),
// the level-3 residuals for tau(beta).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/io/startvalsfile.h"
#include "veq3/estimation/fitobserver.h"
#include "veq3/model/exitcodes.h"
#include "veq3/model/estimstate.h"
#include "common/linalg/matrix.h"
#include "veq3/estimation/passes.h"
#include "veq3/estimation/svfile.h"
#include "veq3/estimation/taufix.h"
#include "veq3/estimation/weights.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using namespace veq;

namespace {

// A block of Cinv whose first element equals missingval has no usable inverse. The flag sits in
// the data itself, so this test must come before any arithmetic on the block.
bool marked(const double* v) { return v[0] == missingval; }

// Brings tau to a matrix the run can go on with, repairing it in place for at most 100 rounds. ref
// is handed to fixtau as the reference matrix, and kind is 1 for TauPi and 2 for TauBeta. If no
// round succeeds, the loop simply ends and tau keeps the result of the last one.
void acceptloop(int n, std::vector<double>& tau, const std::vector<double>& ref, int kind,
                const std::vector<double>& esttau, const std::vector<int>& contau) {
  std::vector<double> inv(static_cast<size_t>(n) * n);
  for (int rounds = 0; rounds < 100; ++rounds) {
    if (tauchecks(n, tau.data(), inv.data())) return;
    fixtau(inv.data(), n, tau.data(), ref.data(), 3, &est.sigma2, kind, esttau, contau);
    // Without contau nothing touches the matrix after fixtau, so its result is taken as it is.
    // With contau, packlower runs on the repaired matrix, which therefore has to prove invertible
    // before it is accepted; otherwise the next round starts from it.
    if (contau.empty()) return;
    packlower(n, tau.data(), contau);
    double ld;
    if (invsym(n, tau.data(), inv.data(), &ld)) return;
  }
}

// The final TauPi from the level-3 residuals of pass B: per level-3 unit k the empirical Bayes
// u_k = (S_k + V - Su_k)^-1 t_k, and over its level-2 units the outer products of
// r_j + C_j^-1 CA_j u_k and the posterior dispersion.
void finaltaupi(const std::vector<double>& V, const std::vector<double>& Suk, const std::vector<double>& tkk,
                const std::vector<double>& rt, double s2, long usable2) {
  const int P = terms.P, Q = terms.Q;
  const long K = static_cast<long>(l3store.J.size());
  std::vector<double>& tp = est.taupi;
  std::vector<double> M(static_cast<size_t>(Q) * Q), Mi(static_cast<size_t>(Q) * Q), Aj(static_cast<size_t>(P) * Q);
  std::vector<double> R2(static_cast<size_t>(P) * P, 0.0), D2(static_cast<size_t>(P) * P, 0.0), v(Q), Av(P),
      AMA(static_cast<size_t>(P) * P), AM(static_cast<size_t>(P) * Q);
  for (long k = 0; k < K; ++k) {
    const double* Sk = l3store.S.data() + static_cast<size_t>(k) * Q * Q;
    const double* Su = Suk.data() + static_cast<size_t>(k) * Q * Q;
    const double* tt = tkk.data() + static_cast<size_t>(k) * Q;
    // V is s2 times the inverse of TauBeta and Su_k is the sum of CA_j' C_j^-1 CA_j from pass B.
    // Subtracting Su_k takes out of S_k the part that the level-2 coefficients of the unit account
    // for.
    for (int i = 0; i < Q * Q; ++i) M[i] = Sk[i] + V[i] - Su[i];
    std::vector<double> work(std::max(3, Q * (Q + 1) / 2));
    // tkk starts at zero and stays zero for a unit that was singular in pass B, so a zero first
    // element skips the whole unit. The test on Q keeps tt from being read when there are no
    // level-3 random effects.
    if (syminvdet(Q, M.data(), Mi.data(), work.data(), Q, Q) == 1 || (Q > 0 && tt[0] == 0.0)) continue;
    mv(Q, Q, Mi.data(), tt, v.data());
    for (int j = l3store.first[k]; j < l3store.first[k] + l3store.J[k]; ++j) {
      const double* Ci = l2store.cinv(j);
      if (marked(Ci)) continue;
      const double* r = rt.data() + static_cast<size_t>(j) * P;
      matmulc(P, P, Q, Ci, l2store.ca(j), Aj.data());
      // A residual marked in pass B adds nothing to the outer products R2, while the dispersion
      // below is still added for its unit.
      if (r[0] != missingval) {
        mv(P, Q, Aj.data(), v.data(), Av.data());
        for (int p = 0; p < P; ++p) Av[p] += r[p];
        for (int a = 0; a < P; ++a)
          for (int c = 0; c < P; ++c) R2[a + c * P] += Av[a] * Av[c];
      }
      matmulc(P, Q, Q, Aj.data(), Mi.data(), AM.data());
      for (int a = 0; a < P; ++a)
        for (int c = 0; c < P; ++c) {
          // Dispersion of one level-2 unit without the factor s2: C_j^-1 plus A_j M^-1 A_j', where
          // A_j = C_j^-1 CA_j. The second term carries the uncertainty of u_k into the level-2
          // coefficients.
          double s = Ci[a + c * P];
          for (int q = 0; q < Q; ++q) s += AM[a + q * P] * Aj[c + q * P];
          D2[a + c * P] += s;
        }
    }
  }
  // The mean outer product less the part due to estimation error. With R2/usable2 = 1.2, s2 = 2
  // and D2/usable2 = 0.3 the result is 1.2 - 0.6 = 0.6. It overwrites the first estimate and can
  // be unacceptable as a covariance matrix, which is why startingvaluesblock runs taucheck on it.
  for (int i = 0; i < P * P; ++i) tp[i] = R2[i] / usable2 - s2 * D2[i] / usable2;
}

}  // namespace

// Sets sigma2, the usable counts, TauPi and TauBeta from the stored cross-products alone, without
// reading records again. est.gammas and both stores must be filled beforehand. The order matters:
// sigma2 is needed to correct TauPi, TauPi to correct TauBeta, and TauBeta to shrink the level-3
// residuals behind the final TauPi.
void startvalues() {
  const int P = terms.P, Q = terms.Q, F = terms.F;
  const long K = static_cast<long>(l3store.J.size()), J = static_cast<long>(l2store.n.size());
  const std::vector<double>& g0 = est.gammas;
  std::vector<double> U(static_cast<size_t>(Q) * Q, 0.0), R(static_cast<size_t>(P) * P, 0.0),
      D(static_cast<size_t>(P) * P, 0.0), h(F, 0.0), e(F, 0.0);
  std::vector<double> Sinv(static_cast<size_t>(K) * Q * Q, 0.0), uh(static_cast<size_t>(K) * Q, 0.0);
  std::vector<char> usable(K, 0);
  // The counts start at the full totals and are lowered as units drop out. With three level-2
  // units of 10 records each and one of them marked, usable2 ends at 2 and usable1 at 20.
  long usable1 = nrecords, usable2 = J, usable3 = K;
  // acc builds the level-1 residual sum of squares by expanding the square of y less its fitted
  // parts. It starts from y'y, and each later addition is a quadratic or cross term in gamma, u or
  // r.
  double acc = 0.0, Gall = 0.0;
  for (double v : l3store.yy) acc += v;
  std::vector<double> tk(Q), rhs(Q), tmpF(F), beta(Q), cab(P), rr(P), tq(Q);
  for (long k = 0; k < K; ++k) {
    const double* Sk = l3store.S.data() + static_cast<size_t>(k) * Q * Q;
    const double* sk = l3store.s.data() + static_cast<size_t>(k) * Q;
    const double* SWk = l3store.SW.data() + static_cast<size_t>(k) * Q * F;
    double* Si = Sinv.data() + static_cast<size_t>(k) * Q * Q;
    double ld = 0.0, cond = 0.0;
    // A level-3 unit counts only if S_k inverts, passes badcovmat and has a condition value of at
    // most 1e7 per random effect, so 2e7 when Q is 2. Near-singular units would otherwise give
    // huge u_k that swamp the moments.
    bool ok = invsym(Q, Sk, Si, &ld) && !badcovmat(Q, Sk, &cond, Q) && cond / Q <= 1.0e7;
    double* u = uh.data() + static_cast<size_t>(k) * Q;
    if (ok) {
      usable[k] = 1;
      mv(Q, F, SWk, g0.data(), rhs.data());
      for (int q = 0; q < Q; ++q) rhs[q] = sk[q] - rhs[q];
      // Least-squares u_k = S_k^-1 (s_k - SW_k gamma), with no shrinkage. Units that fail the
      // check keep u_k at zero from the initialisation.
      mv(Q, Q, Si, rhs.data(), u);
      mtv(F, Q, SWk, u, tmpF.data());
      for (int f = 0; f < F; ++f) h[f] += tmpF[f];
      for (int a = 0; a < Q; ++a)
        for (int b = 0; b < Q; ++b) U[a + b * Q] += u[a] * u[b];
    } else {
      --usable3;
      Si[0] = missingval;
    }
    std::fill(tk.begin(), tk.end(), 0.0);
    for (int j = l3store.first[k]; j < l3store.first[k] + l3store.J[k]; ++j) {
      const double* Ci = l2store.cinv(j);
      // A level-3 unit that failed takes all its level-2 units with it, and their records leave
      // usable1 too.
      if (!ok || marked(Ci)) {
        --usable2;
        usable1 -= l2store.n[j];
        continue;
      }
      const double* C = l2store.c(j);
      const double* b = l2store.bv(j);
      for (int i = 0; i < P * P; ++i) D[i] += Ci[i];
      // r = C^-1 (b - CAW g0 - CA u)
      mv(P, F, l2store.caw(j), g0.data(), cab.data());
      std::vector<double> cau(P);
      mv(P, Q, l2store.ca(j), u, cau.data());
      for (int p = 0; p < P; ++p) cab[p] = b[p] - cab[p] - cau[p];
      mv(P, P, Ci, cab.data(), rr.data());
      for (int a = 0; a < P; ++a)
        for (int c = 0; c < P; ++c) R[a + c * P] += rr[a] * rr[c];
      std::vector<double> Cr(P);
      mv(P, P, C, rr.data(), Cr.data());
      // Adds r'Cr - 2r'b. For four records y = 1, 1, 3, 3 with x = 1 and no other effects, C = 4,
      // b = 8 and r = 2, so 16 - 32 = -16 is added to y'y = 20 and leaves the residual sum of
      // squares 4.
      acc += dot(P, rr.data(), Cr.data()) - 2.0 * dot(P, rr.data(), b);
      mtv(Q, P, l2store.ca(j), rr.data(), tq.data());
      for (int q = 0; q < Q; ++q) tk[q] += tq[q];
      mtv(F, P, l2store.caw(j), rr.data(), tmpF.data());
      for (int f = 0; f < F; ++f) e[f] += tmpF[f];
    }
    if (ok) {
      std::vector<double> Su(Q);
      mv(Q, Q, Sk, u, Su.data());
      // The terms in u_k need tk, the sum of CA_j' r_j, so they can be added only after the loop
      // over the level-2 units.
      acc += dot(Q, u, Su.data()) - 2.0 * dot(Q, u, sk) + 2.0 * dot(Q, u, tk.data());
    }
  }
  {
    std::vector<double> G(static_cast<size_t>(F) * F, 0.0), g(F, 0.0), Gg(F);
    for (long k = 0; k < K; ++k) {
      for (size_t i = 0; i < G.size(); ++i) G[i] += l3store.G[static_cast<size_t>(k) * F * F + i];
      for (int f = 0; f < F; ++f) g[f] += l3store.g[static_cast<size_t>(k) * F + f];
    }
    mv(F, F, G.data(), g0.data(), Gg.data());
    Gall = dot(F, g0.data(), Gg.data());
    // The terms in gamma close the expansion. h and e hold the sums of SW_k' u_k and CAW_j' r_j,
    // so both loops must have finished.
    acc += Gall - 2.0 * dot(F, g0.data(), g.data()) + 2.0 * dot(F, g0.data(), h.data()) +
           2.0 * dot(F, g0.data(), e.data());
  }
  double s2;
  if (settings.fixsigma2 != 0.0) {
    s2 = settings.fixsigma2;
  } else {
    if (usable2 < 1 || usable1 < 1) fatalexit(kExitStartValues, "1");
    // Each usable level-2 unit costs P degrees of freedom for its own coefficients: 1000 records
    // in 50 units with P = 2 leave 900.
    const long df = usable1 - usable2 * P;
    if (df <= 0) fatalexit(kExitNoSigma2Df);
    s2 = acc / df;
  }
  // A weighted run starts from 1.0 where the weighted moments leave no positive variance.
  if (weightedrun() && s2 <= 0.0) s2 = 1.0;
  if (!weightedrun() && s2 <= 1.0e-8) {
    if (outfile) std::fputs("Sigma_squared(0) is virtually zero. Please examine your level-1 model\n", outfile);
    veq::listedexit("Sigma_squared(0) is virtually zero. Please examine your level-1 model");
  }
  est.sigma2 = s2;
  // Repeated here because a fixed sigma2 bypasses the check above, and the moments below divide by
  // usable2 and usable3.
  if (usable2 < 1) fatalexit(kExitStartValues, "1");
  if (usable3 < 1) fatalexit(kExitStartValues, "2");
  est.usable1 = static_cast<int>(usable1);
  est.usable2 = static_cast<int>(usable2);
  est.usable3 = static_cast<int>(usable3);
  // TauPi, first estimate.
  std::vector<double>& tp = est.taupi;
  tp.assign(static_cast<size_t>(P) * P, 0.0);
  std::vector<double> refpi(static_cast<size_t>(P) * P);
  for (int i = 0; i < P * P; ++i) {
    // refpi keeps the uncorrected mean outer product, which cannot have a negative diagonal, as
    // the reference for repairs. The estimate subtracts the sampling variance of r_j: 0.9 with s2
    // = 2 and a mean C^-1 of 0.25 gives 0.4.
    refpi[i] = R[i] / usable2;
    tp[i] = refpi[i] - s2 * D[i] / usable2;
  }
  // A negative scalar variance is replaced by 1.0 at once; larger matrices are left to acceptloop.
  if (P == 1 && tp[0] < 0.0) tp[0] = 1.0;
  maskedcopy(P, tp.data(), settings.esttaupi);
  acceptloop(P, tp, refpi, 1, settings.esttaupi, settings.contaupi);
  // TauBeta, first estimate.
  std::vector<double>& tb = est.taubeta;
  tb.assign(static_cast<size_t>(Q) * Q, 0.0);
  std::vector<double> B(static_cast<size_t>(Q) * Q, 0.0), refb(static_cast<size_t>(Q) * Q), tmpPQ(static_cast<size_t>(P) * Q),
      CTC(static_cast<size_t>(Q) * Q), X(static_cast<size_t>(Q) * Q), Y(static_cast<size_t>(Q) * Q);
  for (long k = 0; k < K; ++k) {
    if (!usable[k]) continue;
    const double* Si = Sinv.data() + static_cast<size_t>(k) * Q * Q;
    std::fill(CTC.begin(), CTC.end(), 0.0);
    for (int j = l3store.first[k]; j < l3store.first[k] + l3store.J[k]; ++j) {
      matmulc(P, P, Q, tp.data(), l2store.ca(j), tmpPQ.data());
      // Accumulates CA_j' TauPi CA_j, the spread that the level-2 effects add to the level-3
      // totals. It uses the accepted TauPi, so that step has to come first.
      matmuladdatbsum(Q, P, Q, l2store.ca(j), tmpPQ.data(), CTC.data());
    }
    matmulc(Q, Q, Q, Si, CTC.data(), X.data());
    matmulc(Q, Q, Q, X.data(), Si, Y.data());
    // Sampling covariance of the least-squares u_k: s2 S_k^-1 for level-1 noise plus S_k^-1 CTC
    // S_k^-1 for the level-2 effects. Its mean is taken off the mean of u_k u_k' below.
    for (int i = 0; i < Q * Q; ++i) B[i] += s2 * Si[i] + Y[i];
  }
  for (int i = 0; i < Q * Q; ++i) {
    refb[i] = U[i] / usable3;
    tb[i] = refb[i] - B[i] / usable3;
  }
  maskedcopy(Q, tb.data(), settings.esttaubeta);
  acceptloop(Q, tb, refb, 2, settings.esttaubeta, settings.contaubeta);
  std::vector<double> V(static_cast<size_t>(Q) * Q);
  double ld = 0.0;
  invsym(Q, tb.data(), V.data(), &ld);
  for (double& v : V) v *= s2;
  // Pass B: empirical Bayes level-3 residuals, and the level-1 residuals around them.
  std::vector<double> Suk(static_cast<size_t>(K) * Q * Q, 0.0), tkk(static_cast<size_t>(K) * Q, 0.0);
  std::vector<double> rt(static_cast<size_t>(J) * P, 0.0);
  std::vector<double> M(static_cast<size_t>(Q) * Q), Mi(static_cast<size_t>(Q) * Q), us(Q), Aj(static_cast<size_t>(P) * Q);
  for (long k = 0; k < K; ++k) {
    const double* Sk = l3store.S.data() + static_cast<size_t>(k) * Q * Q;
    const double* sk = l3store.s.data() + static_cast<size_t>(k) * Q;
    const double* SWk = l3store.SW.data() + static_cast<size_t>(k) * Q * F;
    // Adding V shrinks u_k towards zero. With Q = 1, S_k = 10, s2 = 2 and TauBeta = 0.5, V is 4
    // and the right-hand side is divided by 14 instead of 10.
    for (int i = 0; i < Q * Q; ++i) M[i] = Sk[i] + V[i];
    std::vector<double> work(std::max(3, Q * (Q + 1) / 2));
    const bool sing = syminvdet(Q, M.data(), Mi.data(), work.data(), Q, Q) == 1;
    if (!sing) {
      mv(Q, F, SWk, est.gammas.data(), rhs.data());
      for (int q = 0; q < Q; ++q) rhs[q] = sk[q] - rhs[q];
      mv(Q, Q, Mi.data(), rhs.data(), us.data());
    }
    double* Su = Suk.data() + static_cast<size_t>(k) * Q * Q;
    double* tt = tkk.data() + static_cast<size_t>(k) * Q;
    for (int j = l3store.first[k]; j < l3store.first[k] + l3store.J[k]; ++j) {
      double* r = rt.data() + static_cast<size_t>(j) * P;
      const double* Ci = l2store.cinv(j);
      if (sing || marked(Ci)) {
        // Marks the residual as absent for finaltaupi. Su and tt get nothing from this unit and
        // keep the sums of the others.
        r[0] = missingval;
        continue;
      }
      matmulc(P, P, Q, Ci, l2store.ca(j), Aj.data());
      matmuladdatbsum(Q, P, Q, Aj.data(), l2store.ca(j), Su);
      mv(P, F, l2store.caw(j), est.gammas.data(), cab.data());
      std::vector<double> cau(P);
      mv(P, Q, l2store.ca(j), us.data(), cau.data());
      for (int p = 0; p < P; ++p) cab[p] = l2store.bv(j)[p] - cab[p] - cau[p];
      mv(P, P, Ci, cab.data(), r);
      mtv(Q, P, l2store.ca(j), r, tq.data());
      for (int q = 0; q < Q; ++q) tt[q] += tq[q];
    }
  }
  // Pass C: the final TauPi.
  finaltaupi(V, Suk, tkk, rt, s2, usable2);
}

// TauBeta by moments given TauPi (step 9 of the starting values).
void taubetamoments() {
  const int P = terms.P, Q = terms.Q, F = terms.F;
  const long K = static_cast<long>(l3store.J.size());
  const double s2 = est.sigma2;
  std::vector<double> Vp(static_cast<size_t>(P) * P), M(static_cast<size_t>(P) * P), Mi(static_cast<size_t>(P) * P),
      MCA(static_cast<size_t>(P) * Q), Bk(static_cast<size_t>(Q) * Q), Bi(static_cast<size_t>(Q) * Q), r(Q), x(P), Mx(P),
      tmpQ(Q), Uu(static_cast<size_t>(Q) * Q, 0.0), SB(static_cast<size_t>(Q) * Q, 0.0), u(Q);
  double ld = 0.0;
  if (!invsym(P, est.taupi.data(), Vp.data(), &ld)) return;
  for (double& v : Vp) v *= s2;
  for (long k = 0; k < K; ++k) {
    const double* Sk = l3store.S.data() + static_cast<size_t>(k) * Q * Q;
    const double* sk = l3store.s.data() + static_cast<size_t>(k) * Q;
    const double* SWk = l3store.SW.data() + static_cast<size_t>(k) * Q * F;
    std::copy(Sk, Sk + Q * Q, Bk.begin());
    mv(Q, F, SWk, est.gammas.data(), r.data());
    for (int q = 0; q < Q; ++q) r[q] = sk[q] - r[q];
    for (int j = l3store.first[k]; j < l3store.first[k] + l3store.J[k]; ++j) {
      for (int i = 0; i < P * P; ++i) M[i] = l2store.c(j)[i] + Vp[i];
      if (!invsym(P, M.data(), Mi.data(), &ld)) continue;
      matmulc(P, P, Q, Mi.data(), l2store.ca(j), MCA.data());
      // Bk becomes S_k less the sum of CA_j' (C_j + Vp)^-1 CA_j, and r gets the matching reduction
      // below. Both must skip the same level-2 units, hence the continue before either is changed.
      matmulsubatbsum(Q, P, Q, l2store.ca(j), MCA.data(), Bk.data());
      mv(P, F, l2store.caw(j), est.gammas.data(), x.data());
      for (int p = 0; p < P; ++p) x[p] = l2store.bv(j)[p] - x[p];
      mtv(Q, P, MCA.data(), x.data(), tmpQ.data());
      for (int q = 0; q < Q; ++q) r[q] -= tmpQ[q];
    }
    double cond = 0.0;
    if (!invsym(Q, Bk.data(), Bi.data(), &ld) || badcovmat(Q, Bk.data(), &cond, Q) || cond / Q > 1.0e7) continue;
    mv(Q, Q, Bi.data(), r.data(), u.data());
    for (int a = 0; a < Q; ++a)
      for (int b = 0; b < Q; ++b) {
        Uu[a + b * Q] += u[a] * u[b];
        SB[a + b * Q] += Bi[a + b * Q];
      }
  }
  // s2 Bk^-1 is the sampling covariance of u_k, so its sum is subtracted from the sum of outer
  // products before dividing.
  for (int i = 0; i < Q * Q; ++i) est.taubeta[i] = (Uu[i] - s2 * SB[i]) / est.usable3;
  maskedcopy(Q, est.taubeta.data(), settings.esttaubeta);
  packlower(Q, est.taubeta.data(), settings.contaubeta);
}

namespace {

// The tau check of the starting values with the run's action (5: show the matrix once).
void taucheck(int n, std::vector<double>& tau, int& action, int kind, const std::vector<double>& esttau,
              const std::vector<int>& contau, const std::vector<double>& ref) {
  std::vector<double> inv(static_cast<size_t>(n) * n);
  double ld = 0.0;
  const bool acceptable = invsym(n, tau.data(), inv.data(), &ld) && !badcovmat(n, tau.data(), nullptr, n);
  bool ran = false;
  if (action == 5) {
    // action refers to the run's own setting, so clearing it here makes 5 work once and leaves 0
    // for later users of that setting. In this case fixtau runs even when the matrix is
    // acceptable.
    action = 0;
    fixtau(inv.data(), n, tau.data(), ref.data(), 0, &est.sigma2, kind, esttau, contau);
    ran = true;
  } else if (!acceptable) {
    fixtau(inv.data(), n, tau.data(), ref.data(), action, &est.sigma2, kind, esttau, contau);
    ran = true;
  }
  if (ran && settings.fulloutput && outfile) {
    if (kind == 1) fitobserver().printtaupi(2, 1, n, tau.data());
    else fitobserver().printnewtau(2, 1, n, tau.data());
  }
}

}  // namespace

// Produces the starting values from a file or by computation, lists them, then checks TauPi before
// TauBeta. That order is needed because taubetamoments inverts TauPi and so must see the checked
// matrix.
void startingvaluesblock() {
  const int P = terms.P, Q = terms.Q;
  est.sigma2 = 0.0;
  // A named file that exists replaces the computed values; a name alone (the file a first run
  // writes) still leaves out the moment estimate and the "For starting values" line.
  const bool named = !settings.startvalsname.empty();
  if (named && veq::startvalsexist(settings.startvalsname)) {
    readstartvals();
    // No unit is screened when the values come from a file, so the usable counts are simply the
    // full totals.
    est.usable1 = static_cast<int>(nrecords);
    est.usable2 = static_cast<int>(l2store.n.size());
    est.usable3 = static_cast<int>(l3store.J.size());
  } else {
    startvalues();
  }
  maskedcopy(P, est.taupi.data(), settings.esttaupi);
  packlower(P, est.taupi.data(), settings.contaupi);
  FILE* o = outfile;
  if (o) {
    if (named) {
      // Values read from a file (or about to be written to one) carry no record counts.
    } else if (htmlmode) {
      outnewline(o);
      outnewline(o);
      std::fprintf(o, "For starting values, data from %ld level-1 and %ld level-2 records were used",
                   static_cast<long>(est.usable1), static_cast<long>(est.usable2));
      outnewline(o);
    } else {
      std::fprintf(o, "\n For starting values, data from %ld level-1 and %ld level-2 records were used\n",
                   static_cast<long>(est.usable1), static_cast<long>(est.usable2));
    }
    if (settings.fulloutput) {
      if (htmlmode) {
        std::fputs("<h3>Starting Values</h3>\n", o);
        std::fprintf(o, "%s<sub><small>(0)</small></sub> = %12.5lf", notation.sigma2name.c_str(), est.sigma2);
        outnewline(o);
      } else {
        std::fputs("\n\n\n STARTING VALUES\n ---------------\n", o);
        std::fprintf(o, " %s(0) = %12.5lf\n\n", notation.sigma2name.c_str(), est.sigma2);
      }
      fitobserver().printtaupi(0, 1, P, est.taupi.data());
    }
  }
  std::vector<double> refpi(est.taupi);
  // The reference copies TauPi but makes its diagonal strictly positive: -0.2 becomes 0.20000001,
  // and an exact zero becomes 1e-8. It is taken before taucheck can change TauPi.
  for (int i = 0; i < P; ++i) refpi[i + i * P] = std::fabs(est.taupi[i + i * P]) + 1e-8;
  taucheck(P, est.taupi, settings.fixtau2, 1, settings.esttaupi, settings.contaupi, refpi);
  if (!named) taubetamoments();
  if (o && settings.fulloutput) {
    fitobserver().printnewtau(0, 1, Q, est.taubeta.data());
    if (!htmlmode) std::fputs("\n\n", o);
  }
  // Built only now, so that it reflects the moment estimate when taubetamoments has replaced
  // TauBeta.
  std::vector<double> refb(est.taubeta);
  for (int i = 0; i < Q; ++i) refb[i + i * Q] = std::fabs(est.taubeta[i + i * Q]) + 1e-8;
  taucheck(Q, est.taubeta, settings.fixtau3, 2, settings.esttaubeta, settings.contaubeta, refb);
}

}  // namespace veq3
