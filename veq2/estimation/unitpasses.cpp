#include "veq2/estimation/unitpasses.h"

#include <cmath>
#include <vector>

#include "common/run/runinit.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/hetl1var.h"
#include "common/linalg/matrix.h"
#include "common/linalg/matcheck.h"
#include "common/linalg/smallkernels.h"
#include "common/nested/unitpass.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

using veq::dot;
using veq::matmulc;
using veq::mv;
using veq::spdinverse;

namespace {
// unitcrossw of design rows in which gamma c multiplies coefficient gq[c] alone (W's other
// elements exact zeros), both sizes fixed. Each full sum starts at 0 and adds the products in
// index order; all but one of them are a zero times a finite value, which leave the sum as it is,
// so that each sum is 0 plus its one product, to the bit. False, with nothing usable written,
// when some value is not finite (the full sums are made then).
template <int Q, int F>
bool unitcrossone(const int* gq, const double* G, const double* W, const double* g, double* GW, double* Wxy,
                  double* Wxxw) {
  // A sum of the values is finite only when every value is.
  double chk = 0.0;
  for (int i = 0; i < Q * Q; ++i) chk += G[i];
  for (int i = 0; i < Q; ++i) chk += g[i];
  for (int c = 0; c < F; ++c) chk += W[c + gq[c] * F];
  if (!std::isfinite(chk)) return false;
  for (int c = 0; c < F; ++c) {
    const double w = W[c + gq[c] * F];
    for (int r = 0; r < Q; ++r) {
      GW[r + c * Q] = 0.0 + G[r + gq[c] * Q] * w;
      chk += GW[r + c * Q];
    }
  }
  if (!std::isfinite(chk)) return false;
  for (int c = 0; c < F; ++c) {
    Wxy[c] = 0.0 + W[c + gq[c] * F] * g[gq[c]];
    for (int r = 0; r < F; ++r) Wxxw[r + c * F] = 0.0 + W[r + gq[r] * F] * GW[gq[r] + c * Q];
  }
  return true;
}

// unitcrossw with the number of level-1 coefficients QS and of gammas FX fixed at compile time
// (0: any, Q and F).
template <int QS, int FX>
void unitcrosswk(int F, int Q, const double* G, const double* W, const double* g, double* GW, double* Wxy,
                 double* Wxxw, const int* gq) {
  if constexpr (QS > 0 && FX > 0)
    if (gq && unitcrossone<QS, FX>(gq, G, W, g, GW, Wxy, Wxxw)) return;
  Q = veq::small::dim<QS>(Q);
  F = veq::small::dim<FX>(F);
  for (int c = 0; c < F; ++c)
    for (int r = 0; r < Q; ++r) {
      double s = 0.0;
      for (int k = 0; k < Q; ++k) s += G[r + static_cast<size_t>(k) * Q] * W[c + static_cast<size_t>(k) * F];
      GW[r + static_cast<size_t>(c) * Q] = s;
    }
  for (int c = 0; c < F; ++c) {
    double s = 0.0;
    for (int k = 0; k < Q; ++k) s += W[c + static_cast<size_t>(k) * F] * g[k];
    Wxy[c] = s;
    for (int r = 0; r < F; ++r) {
      double t = 0.0;
      for (int k = 0; k < Q; ++k) t += W[r + static_cast<size_t>(k) * F] * GW[k + static_cast<size_t>(c) * Q];
      Wxxw[r + static_cast<size_t>(c) * F] = t;
    }
  }
}
}  // namespace

void unitcrossw(int F, int Q, const double* G, const double* W, const double* g, double* GW, double* Wxy,
                double* Wxxw, const int* gq) {
  veq::small::withsizes(Q, F, [&]<int QS, int FX>() { unitcrosswk<QS, FX>(F, Q, G, W, g, GW, Wxy, Wxxw, gq); });
}

int coefrow(int q) {
  if (mc.neqsets <= 1 || mc.ncoef <= 0) return q;
  return (q / mc.ncoef) * mc.n1p + q % mc.ncoef;
}

namespace {

// The elements of the design rows that take a level-2 value, in the layout's order: place(at, q,
// slot) for each, at its index in the (F + D) x Q rows, q its coefficient, slot the value's
// (0: the constant 1).
template <class Place>
void forlayout(int cols, Place&& place) {
  const int n2p = mc.n2p > 0 ? mc.n2p : counts.n2 + 1;
  const int perset = mc.ncoef;
  int r = 0;
  for (int k = 0; k < mc.neqsets; ++k)
    for (int c = 0; c < perset; ++c) {
      const int q = k * perset + c;
      const int nt = mia.nl2terms[coefrow(q)];
      for (int t = 0; t < nt; ++t) {
        place(static_cast<size_t>(q) * cols + r, q, mia.l2map[static_cast<size_t>(coefrow(q)) * n2p + t]);
        ++r;
      }
    }
}

// Unit j's level-2 value of a slot (0: the constant 1).
inline double slotvalue(const double* row, int slot) { return slot == 0 ? 1.0 : row[slot - 1]; }

// The target the rows are laid out in (full with constraints, else out), cleared.
double* cleartarget(int Q, int cols, int D, double* full, double* out) {
  double* target = D > 0 ? full : out;
  for (long i = 0; i < static_cast<long>(Q) * cols; ++i) target[i] = 0.0;
  return target;
}

// Unit j's row of level-2 values.
const double* unitl2row(long j) {
  return l2.l2data.empty() ? nullptr : l2.l2data.data() + static_cast<size_t>(j) * counts.n2;
}

// With constraints: out = constraintmat (F x (F+D)) times full ((F+D) x Q).
void constrainrows(int F, int Q, int cols, const double* full, double* out) {
  const double* cm = cons.constraintmat.data();
  for (int q = 0; q < Q; ++q)
    for (int i = 0; i < F; ++i) {
      double s = 0.0;
      for (int l = 0; l < cols; ++l) s += cm[i + static_cast<size_t>(l) * cols] * full[static_cast<size_t>(q) * cols + l];
      out[static_cast<size_t>(q) * F + i] = s;
    }
}

}  // namespace

DesignRows::DesignRows(int F, int Q) : F_(F), Q_(Q), D_(cons.ndropped), cols_(F + cons.ndropped) {
  forlayout(cols_, [&](size_t at, int q, int slot) {
    at_.push_back(at);
    gq_.push_back(q);
    slot_.push_back(slot);
  });
}

void DesignRows::row(long j, double* full, double* out) const {
  double* target = cleartarget(Q_, cols_, D_, full, out);
  const double* row = unitl2row(j);
  for (size_t i = 0; i < at_.size(); ++i) target[at_[i]] = slotvalue(row, slot_[i]);
  if (D_ > 0) constrainrows(F_, Q_, cols_, full, out);
}

void designrow(int F, int Q, long j, double* full, double* out) {
  const int D = cons.ndropped, cols = F + D;
  double* target = cleartarget(Q, cols, D, full, out);
  const double* row = unitl2row(j);
  forlayout(cols, [&](size_t at, int, int slot) { target[at] = slotvalue(row, slot); });
  if (D > 0) constrainrows(F, Q, cols, full, out);
}

void dropfixedrows(int perset, int F, int Q, double* m) {
  int nsets = mc.neqsets > 0 ? mc.neqsets : 1;
  if (nsets == 1) perset = Q;
  int n1p = mc.n1p;
  for (int k = nsets - 1; k >= 0; --k)
    for (int c = perset - 1; c >= 0; --c) {
      int i = k * perset + c;
      if (!mia.fixedcoef[static_cast<size_t>(k) * n1p + c]) continue;
      for (int col = i; col < Q - 1; ++col)
        for (int r = 0; r < F; ++r) m[static_cast<size_t>(col) * F + r] = m[static_cast<size_t>(col + 1) * F + r];
      --Q;
    }
}

void gammamap(int* df, int Q) {
  int F = est.F;
  // J and N of the analysis (after run-time deletion); N_mdm as the MDM header gives it.
  long J = est.J, N = est.N;
  long Nmdm = counts.N;
  int f = est.f;
  long cfix = 0;
  for (int q = 0; q < Q; ++q)
    if (mia.fixedcoef[coefrow(q)]) cfix += mia.nl2terms[coefrow(q)];
  int gi = 0;   // index among all specified gammas
  int out = 0;  // index among estimated gammas
  for (int q = 0; q < Q; ++q) {
    int nt = mia.nl2terms[coefrow(q)];
    int removed = 0;
    for (int t = 0; t < nt; ++t)
      if (cons.ndropped > 0 && static_cast<size_t>(gi + t) < cons.constraincode.size() &&
          cons.constraincode[gi + t] < 0)
        ++removed;
    for (int t = 0; t < nt; ++t, ++gi) {
      if (removed > 0 && cons.constraincode[gi] < 0) continue;
      if (out >= F) continue;
      long d;
      int flag = 0;
      if (!mia.fixedcoef[coefrow(q)]) {
        d = J - nt;
      } else {
        d = N - static_cast<long>(f) * J - cfix;
        if (d <= 0) {
          flag = 1;
          d = (cfix >= N ? Nmdm : N) - cfix;
        }
      }
      df[out] = static_cast<int>(d + removed);
      df[F + out] = flag;
      ++out;
    }
  }
}

namespace {

// Record j of a kind of the unit store: in place when the store is in memory, else read into buf.
const double* storerecord(UnitKind& kind, long j, double* buf) {
  if (kind.inmemory()) return kind.at(j);
  kind.get(j, buf);
  return buf;
}

// vtheta1's pass: M -= U_j' C_j U_j and v -= (C_j U_j)' b_j, unit after unit; FS and FX fix f
// and F at compile time (0: any).
template <int FS, int FX>
void vthetaunits(int f, int F, double* M, double* v) {
  namespace sk = veq::small;
  f = sk::dim<FS>(f);
  F = sk::dim<FX>(F);
  std::vector<double> Cj(static_cast<size_t>(f) * f), Uj(static_cast<size_t>(f) * F), CU(static_cast<size_t>(f) * F);
  est.C.rewind();
  est.U.rewind();
  veq::nested::inorder(est.J, [&](long j) {
    const double* C = storerecord(est.C, j, Cj.data());
    const double* U = storerecord(est.U, j, Uj.data());
    sk::matmulc<FS, FS>(f, f, F, C, U, CU.data());
    for (int c = 0; c < F; ++c)
      for (int r = 0; r < F; ++r) {
        double s = 0.0;
        for (int a = 0; a < f; ++a) s += U[a + static_cast<size_t>(r) * f] * CU[a + static_cast<size_t>(c) * f];
        M[r + static_cast<size_t>(c) * F] -= s;
      }
    const double* bj = est.b.data() + static_cast<size_t>(j) * f;
    for (int c = 0; c < F; ++c) v[c] -= sk::dot<FS>(f, CU.data() + static_cast<size_t>(c) * f, bj);
  });
}

// The sums of mlfpass's first pass over the units.
struct MlInfoSums {
  double L1 = 0.0;                // - sum ln det(C_j^-1)
  std::vector<double> S1, S2, KB;  // sum T^-1 C A C T^-1, sum T^-1 C C T^-1, sum B (x) B
};

// Unit j's C_j = (A_j + sigma2 T^-1)^-1 (stored) and B = T^-1 C A, then its terms of the
// information sums, unit after unit; false when some A_j + sigma2 T^-1 is not positive definite.
template <int FS>
bool mlinfounits(int f, double s2, const double* Tinv, MlInfoSums& z) {
  namespace sk = veq::small;
  f = sk::dim<FS>(f);
  const int f2 = f * f;
  const bool cmem = est.C.inmemory();
  std::vector<double> Aj(f2), Cj(f2), M(f2), TC(f2), B(f2);
  double* S1 = z.S1.data();
  double* S2 = z.S2.data();
  double* KB = z.KB.data();
  est.A.rewind();
  est.C.rewind();
  return veq::nested::inorder(est.J, [&](long j) {
    const double* A = storerecord(est.A, j, Aj.data());
    for (int i = 0; i < f2; ++i) M[i] = A[i] + s2 * Tinv[i];
    // A failed inverse writes nothing: the store keeps unit j's C_j.
    double* C = cmem ? est.C.at(j) : Cj.data();
    double ld = 0.0;
    if (!sk::spdinverse<FS>(f, M.data(), C, &ld)) return false;
    if (!cmem) est.C.put(j, C);
    sk::matmulc<FS, FS>(f, f, f, Tinv, C, TC.data());     // T^-1 C
    sk::matmulc<FS, FS>(f, f, f, TC.data(), A, B.data());  // B = T^-1 C A
    z.L1 -= ld;
    // S1 += T^-1 C A C T^-1 = B (C T^-1)  (C T^-1 = (T^-1 C)')
    for (int c = 0; c < f; ++c)
      for (int r = 0; r < f; ++r) {
        double s = 0.0, s2b = 0.0;
        for (int k = 0; k < f; ++k) {
          s += B[r + k * f] * TC[c + k * f];
          s2b += TC[r + k * f] * TC[k + c * f];
        }
        S1[r + c * f] += s;
        S2[r + c * f] += s2b;
      }
    // sum of B (x) B: block (a, b) of size f x f is B(a, b) B.
    for (int bc = 0; bc < f; ++bc)
      for (int ar = 0; ar < f; ++ar) {
        double s = B[ar + bc * f];
        for (int l = 0; l < f; ++l)
          for (int k = 0; k < f; ++k) KB[(ar * f + k) + static_cast<size_t>(bc * f + l) * f2] += s * B[k + l * f];
      }
    return true;
  });
}

// The sums of mlfpass's second pass over the units.
struct MlScoreSums {
  std::vector<double> Suu, S3, S4, Sxu;  // sum u u', sum T^-1 C, sum T^-1 C A, sum U'u
  double Sub = 0.0, Suau = 0.0;          // sum u'b, sum u'A u
};

// Unit j's posterior mean u_j = C_j (b_j - U_j gamma) (stored) and its terms of the residual and
// score sums, unit after unit.
template <int FS, int FX>
void mlscoreunits(int f, int F, const double* Tinv, const double* gam, MlScoreSums& z) {
  namespace sk = veq::small;
  f = sk::dim<FS>(f);
  F = sk::dim<FX>(F);
  const int f2 = f * f;
  std::vector<double> Aj(f2), Cj(f2), Uj(static_cast<size_t>(f) * F), d(f), TC(f2), B(f2);
  double *Suu = z.Suu.data(), *S3 = z.S3.data(), *S4 = z.S4.data(), *Sxu = z.Sxu.data();
  est.A.rewind();
  est.U.rewind();
  est.C.rewind();
  veq::nested::inorder(est.J, [&](long j) {
    const double* A = storerecord(est.A, j, Aj.data());
    const double* U = storerecord(est.U, j, Uj.data());
    const double* C = storerecord(est.C, j, Cj.data());
    const double* bj = est.b.data() + static_cast<size_t>(j) * f;
    double* uj = est.u.data() + static_cast<size_t>(j) * f;
    sk::mv<FS, FX>(f, F, U, gam, d.data());
    for (int a = 0; a < f; ++a) d[a] = bj[a] - d[a];
    sk::mv<FS, FS>(f, f, C, d.data(), uj);
    sk::matmulc<FS, FS>(f, f, f, Tinv, C, TC.data());
    sk::matmulc<FS, FS>(f, f, f, TC.data(), A, B.data());
    for (int i = 0; i < f2; ++i) {
      S3[i] += TC[i];
      S4[i] += B[i];
    }
    for (int c = 0; c < f; ++c)
      for (int r = 0; r < f; ++r) Suu[r + c * f] += uj[r] * uj[c];
    for (int c = 0; c < F; ++c) Sxu[c] += sk::dot<FS>(f, U + static_cast<size_t>(c) * f, uj);
    z.Sub += sk::dot<FS>(f, uj, bj);
    sk::mv<FS, FS>(f, f, A, uj, d.data());
    z.Suau += sk::dot<FS>(f, uj, d.data());
  });
}

}  // namespace

int vtheta1(int f, int F, double* work) {
  (void)work;
  std::vector<double> M(est.Swxxw), v(est.Swxy);
  // Unit j's C_j U_j; M -= U' C U, v -= (C U)' b.
  veq::small::withsizes(f, F, [&]<int FS, int FX>() { vthetaunits<FS, FX>(f, F, M.data(), v.data()); });
  std::vector<double> Minv(static_cast<size_t>(F) * F);
  double ld = 0.0;
  if (!spdinverse(F, M.data(), Minv.data(), &ld)) return 0;
  est.Vg = Minv;
  mv(F, F, Minv.data(), v.data(), est.gamma.data());
  return 1;
}

int mlfpass(int mode, double* loglik, double* oldloglik, double sumyy) {
  int f = est.f, F = est.F;
  long J = est.J, N = est.N;
  int H = f * (f + 1) / 2;
  bool s2est = settings.fixsigma2 == 0.0;
  int np = s2est ? H + 1 : H;
  int f2 = f * f;
  double s2 = est.sigma2;
  std::vector<double> Tinv(f2);
  double ldT = 0.0;
  if (!spdinverse(f, est.T.data(), Tinv.data(), &ldT)) return 0;
  double logdetT = static_cast<double>(J) * ldT;
  std::vector<double> tmp(f2);
  MlInfoSums is;
  is.S1.assign(f2, 0.0);
  is.S2.assign(f2, 0.0);
  is.KB.assign(static_cast<size_t>(f2) * f2, 0.0);
  if (!veq::small::withsize(f, [&]<int FS>() { return mlinfounits<FS>(f, s2, Tinv.data(), is); })) return 0;
  const double L1 = is.L1;
  const std::vector<double>& S1 = is.S1;
  const std::vector<double>& S2 = is.S2;
  const std::vector<double>& KB = is.KB;
  // Duplication: parameter p (lower triangle row by row) occupies vec positions of (i,j),(j,i).
  std::vector<int> pi(H), pj(H);
  {
    int p = 0;
    for (int i = 0; i < f; ++i)
      for (int j = 0; j <= i; ++j, ++p) {
        pi[p] = i;
        pj[p] = j;
      }
  }
  auto dcol = [&](int p, int pos) -> double {
    int r = pos % f, c = pos / f;
    return ((r == pi[p] && c == pj[p]) || (r == pj[p] && c == pi[p])) ? 1.0 : 0.0;
  };
  std::vector<double> I(static_cast<size_t>(np) * np, 0.0);
  for (int p = 0; p < H; ++p)
    for (int q = 0; q < H; ++q) {
      double s = 0.0;
      for (int x = 0; x < f2; ++x) {
        double dx = dcol(p, x);
        if (dx == 0.0) continue;
        for (int y = 0; y < f2; ++y) {
          double dy = dcol(q, y);
          if (dy != 0.0) s += KB[x + static_cast<size_t>(y) * f2];
        }
      }
      I[p + q * np] = s;
    }
  if (s2est) {
    for (int p = 0; p < H; ++p) {
      double s = 0.0;
      for (int x = 0; x < f2; ++x) s += dcol(p, x) * S1[x];
      I[p + H * np] = s;
      I[H + p * np] = s;
    }
    double tr = 0.0;
    for (int a = 0; a < f; ++a) tr += S2[a + a * f];
    I[H + H * np] = tr + static_cast<double>(N - static_cast<long>(f) * J) / (s2 * s2);
  }
  for (double& x : I) x *= 0.5;
  std::vector<double> Iinv(static_cast<size_t>(np) * np);
  double ldI = 0.0;
  if (!spdinverse(np, I.data(), Iinv.data(), &ldI)) return 0;
  // Keep the information of all H + 1 parameters (sigma2 row zero when fixed).
  int full = H + 1;
  est.info.assign(static_cast<size_t>(full) * full, 0.0);
  est.infoinv.assign(static_cast<size_t>(full) * full, 0.0);
  for (int c = 0; c < np; ++c)
    for (int r = 0; r < np; ++r) {
      est.info[r + c * full] = I[r + c * np];
      est.infoinv[r + c * full] = Iinv[r + c * np];
    }
  est.hasinfo = 1;
  if (mode == 1) return 1;
  double w = -static_cast<double>(N - static_cast<long>(f) * J) * std::log(s2);
  if (hetl1weighting()) w = hetl1varterm();
  // Second pass: u_j; pooled residual sums from the stored products.
  const double* gam = est.gamma.data();
  MlScoreSums ss;
  ss.Suu.assign(f2, 0.0);
  ss.S3.assign(f2, 0.0);
  ss.S4.assign(f2, 0.0);
  ss.Sxu.assign(F, 0.0);
  veq::small::withsizes(f, F, [&]<int FS, int FX>() { mlscoreunits<FS, FX>(f, F, Tinv.data(), gam, ss); });
  const std::vector<double>& Suu = ss.Suu;
  const std::vector<double>& S3 = ss.S3;
  const std::vector<double>& S4 = ss.S4;
  const std::vector<double>& Sxu = ss.Sxu;
  const double Sub = ss.Sub, Suau = ss.Suau;
  std::vector<double> Wg(F);
  mv(F, F, est.Swxxw.data(), gam, Wg.data());
  double gWg = dot(F, gam, Wg.data()), gWy = dot(F, gam, est.Swxy.data()), gXu = dot(F, gam, Sxu.data());
  double RSS = sumyy - 2.0 * gWy + gWg - 2.0 * Sub + 2.0 * gXu + Suau;
  double E = sumyy - 2.0 * gWy + gWg + gXu - Sub;
  // Score.
  est.score.assign(static_cast<size_t>(full), 0.0);
  matmulc(f, f, f, Tinv.data(), Suu.data(), tmp.data());
  std::vector<double> TSuT(f2);
  matmulc(f, f, f, tmp.data(), Tinv.data(), TSuT.data());
  for (int p = 0; p < H; ++p) {
    double s = 0.0;
    for (int x = 0; x < f2; ++x) s += dcol(p, x) * (TSuT[x] - S4[x]);
    est.score[p] = 0.5 * s;
  }
  if (s2est) {
    double tr3 = 0.0;
    for (int a = 0; a < f; ++a) tr3 += S3[a + a * f];
    est.score[H] = 0.5 * (RSS / (s2 * s2) - tr3 - static_cast<double>(N - static_cast<long>(f) * J) / s2);
  }
  if (!vtheta1(f, F, nullptr)) return 0;
  *oldloglik = *loglik;
  *loglik = 0.5 * (L1 + w - logdetT - E / s2) - est.c0;
  return 1;
}

namespace {
// The vec positions (row, column) of tau parameter k: both triangles for a covariance.
int parampos(const RestrictedInfo& ri, int k, int* p, int* q) {
  p[0] = ri.pa[k];
  q[0] = ri.pb[k];
  if (ri.pa[k] == ri.pb[k]) return 1;
  p[1] = ri.pb[k];
  q[1] = ri.pa[k];
  return 2;
}
// tr(X Y) of two n x n matrices.
double trprod(int n, const double* X, const double* Y) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) s += X[i + static_cast<size_t>(j) * n] * Y[j + static_cast<size_t>(i) * n];
  return s;
}
}  // namespace

void reminfostart(RestrictedInfo& ri, int f, int F) {
  ri.f = f;
  ri.F = F;
  ri.H = f * (f + 1) / 2;
  ri.pa.clear();
  ri.pb.clear();
  for (int i = 0; i < f; ++i)
    for (int j = 0; j <= i; ++j) {
      ri.pa.push_back(i);
      ri.pb.push_back(j);
    }
  size_t f2 = static_cast<size_t>(f) * f, FF = static_cast<size_t>(F) * F, fF = static_cast<size_t>(f) * F;
  ri.KK.assign(static_cast<size_t>(ri.H) * ri.H, 0.0);
  ri.Hk.assign(ri.H * FF, 0.0);
  ri.H2k.assign(ri.H * FF, 0.0);
  ri.T2.assign(f2, 0.0);
  ri.QCU.assign(FF, 0.0);
  ri.YCU.assign(FF, 0.0);
  ri.trTCTC = 0.0;
  ri.w1.assign(f2, 0.0);  // T^-1 C
  ri.w2.assign(f2, 0.0);  // R = X_R'V^-1 X_R
  ri.w3.assign(fF, 0.0);  // C U
  ri.w4.assign(fF, 0.0);  // Q = X_R'V^-1 X W = T^-1 C U
  ri.w5.assign(fF, 0.0);  // Q Vg, then Y = X_R'V^-2 X W = T^-1 C Q
  ri.w6.assign(f2, 0.0);  // S = Q G Q'
  ri.w7.assign(f2, 0.0);  // scratch f x f
  ri.w8.assign(f2, 0.0);  // scratch f x f
}

namespace {
// sum over x < nk of a[pk[x]] b[qk[x]], the term of tau parameter k (vec positions (pk, qk)) in
// columns a and b, in the lanes of T as reminfokernel; always inlined like it.
template <class T>
[[gnu::always_inline]] inline T pairterm(int nk, const int* pk, const int* qk, const T* a, const T* b) {
  T s = T{};
  for (int x = 0; x < nk; ++x) s += a[pk[x]] * b[qk[x]];
  return s;
}

// One unit's terms of the restricted information (T = double), or two or four units' side by
// side in the lanes of T = veq::small::Pair or Quad; each sum of ri meets the units in their
// order. Always inlined into its callers, and it calls nothing that is not (no lambdas): its
// four-lane form then lies wholly inside the AVX2 function that gives it Quads, in every build,
// and no 256-bit value crosses a call. s2 comes by reference, for a compiler that checks a
// 256-bit argument's convention before inlining.
template <int FS, int FX, class T>
[[gnu::always_inline]] inline void reminfokernel(RestrictedInfo& ri, const T* A, const T* U, const T* C, const T* Tinv,
                                                 const T* Vg, const T& s2) {
  namespace sk = veq::small;
  using sk::addunits;
  const int f = sk::dim<FS>(ri.f), F = sk::dim<FX>(ri.F), H = ri.H;
  // With both sizes fixed the unit's work arrays are locals: the compiler then knows that the
  // sums it adds to do not overlap them, and keeps their values in registers.
  constexpr bool local = FS > 0 && FX > 0;
  constexpr int ff = local ? FS * FS : 1, fF = local ? FS * FX : 1;
  T lTC[ff], lR[ff], lCU[fF], lQ[fF], lQV[fF], lS[ff], lt1[ff];
  T *TC = lTC, *R = lR, *CU = lCU, *Q = lQ, *QV = lQV, *S = lS, *t1 = lt1;
  if constexpr (!local) {
    TC = ri.w1.data();
    R = ri.w2.data();
    CU = ri.w3.data();
    Q = ri.w4.data();
    QV = ri.w5.data();
    S = ri.w6.data();
    t1 = ri.w7.data();
  }
  sk::matmulcl<FS, FS>(f, f, f, Tinv, C, TC);
  sk::matmulcl<FS, FS>(f, f, f, TC, Tinv, t1);
  for (int i = 0; i < f * f; ++i) R[i] = Tinv[i] - s2 * t1[i];
  sk::matmulcl<FS, FS>(f, f, F, C, U, CU);
  sk::matmulcl<FS, FS>(f, f, F, Tinv, CU, Q);
  sk::matmulcl<FS, FX>(f, F, F, Q, Vg, QV);
  for (int c = 0; c < f; ++c)
    for (int r = 0; r < f; ++r) {
      T s = T{};
      for (int l = 0; l < F; ++l) s += QV[r + static_cast<size_t>(l) * f] * Q[c + static_cast<size_t>(l) * f];
      S[r + c * f] = s2 * s;
    }
  // X_R'V^-2 X_R = T^-1 C A C T^-1 and tr V_j^-2 (its part beyond (n_j - f) / sigma2^2).
  sk::matmulcl<FS, FS>(f, f, f, TC, A, t1);
  for (int c = 0; c < f; ++c)
    for (int r = 0; r < f; ++r) {
      T s = T{};
      for (int k = 0; k < f; ++k) s += t1[r + k * f] * TC[c + k * f];
      addunits(ri.T2[r + c * f], s);
    }
  addunits(ri.trTCTC, sk::trprodl<FS>(f, TC, TC));
  T* Y = QV;  // Q Vg is no longer needed
  sk::matmulcl<FS, FS>(f, f, F, TC, Q, Y);
  // Tau parameter k is element (i, j), i >= j, in the order of reminfostart (ri.pa, ri.pb); its
  // vec positions are (i, j) and, for a covariance, (j, i).
#pragma GCC unroll 4
  for (int i = 0, k = 0; i < f; ++i)
#pragma GCC unroll 4
    for (int j = 0; j <= i; ++j, ++k) {
      const int nk = i == j ? 1 : 2, pk[2] = {i, j}, qk[2] = {j, i};
#pragma GCC unroll 4
      for (int i2 = 0, l = 0; i2 < f; ++i2)
#pragma GCC unroll 4
        for (int j2 = 0; j2 <= i2; ++j2, ++l) {
          const int nl = i2 == j2 ? 1 : 2, pl[2] = {i2, j2}, ql[2] = {j2, i2};
          T s = T{};
          for (int x = 0; x < nk; ++x)
            for (int y = 0; y < nl; ++y) {
              T Rsp = R[ql[y] + pk[x] * f];
              s += Rsp * (R[qk[x] + pl[y] * f] - 2.0 * S[qk[x] + pl[y] * f]);
            }
          addunits(ri.KK[k + static_cast<size_t>(l) * H], s);
        }
      // Q'E_k Q is symmetric, and its (c, d) and (d, c) terms are the same products added in
      // swapped order, equal to the bit: only c >= d is summed (reminfofinish mirrors it).
      double* Hb = ri.Hk.data() + static_cast<size_t>(k) * F * F;
      double* H2b = ri.H2k.data() + static_cast<size_t>(k) * F * F;
      // Neighbouring elements of a column are summed together.
      for (int d = 0; d < F; ++d) {
        const T* Yd = Y + static_cast<size_t>(d) * f;
        int c = 0;
        for (; c + 1 < F; c += 2)
          sk::addunits2(H2b + c + static_cast<size_t>(d) * F, pairterm(nk, pk, qk, Q + static_cast<size_t>(c) * f, Yd),
                        pairterm(nk, pk, qk, Q + static_cast<size_t>(c + 1) * f, Yd));
        if (c < F) addunits(H2b[c + static_cast<size_t>(d) * F], pairterm(nk, pk, qk, Q + static_cast<size_t>(c) * f, Yd));
      }
      for (int d = 0; d < F; ++d) {
        const T* Qd = Q + static_cast<size_t>(d) * f;
        int c = d;
        for (; c + 1 < F; c += 2)
          sk::addunits2(Hb + c + static_cast<size_t>(d) * F, pairterm(nk, pk, qk, Q + static_cast<size_t>(c) * f, Qd),
                        pairterm(nk, pk, qk, Q + static_cast<size_t>(c + 1) * f, Qd));
        if (c < F) addunits(Hb[c + static_cast<size_t>(d) * F], pairterm(nk, pk, qk, Q + static_cast<size_t>(c) * f, Qd));
      }
    }
  for (int d = 0; d < F; ++d) {
    const T* CUd = CU + static_cast<size_t>(d) * f;
    double* qcu = ri.QCU.data() + static_cast<size_t>(d) * F;
    double* ycu = ri.YCU.data() + static_cast<size_t>(d) * F;
    int c = 0;
    for (; c + 1 < F; c += 2) {
      sk::addunits2(qcu + c, sk::dotl<FS>(f, Q + static_cast<size_t>(c) * f, CUd),
                    sk::dotl<FS>(f, Q + static_cast<size_t>(c + 1) * f, CUd));
      sk::addunits2(ycu + c, sk::dotl<FS>(f, Y + static_cast<size_t>(c) * f, CUd),
                    sk::dotl<FS>(f, Y + static_cast<size_t>(c + 1) * f, CUd));
    }
    if (c < F) {
      addunits(qcu[c], sk::dotl<FS>(f, Q + static_cast<size_t>(c) * f, CUd));
      addunits(ycu[c], sk::dotl<FS>(f, Y + static_cast<size_t>(c) * f, CUd));
    }
  }
}
}  // namespace

template <int FS, int FX>
void reminfounitsized(RestrictedInfo& ri, const double* A, const double* U, const double* C, const double* Tinv,
                      const double* Vg, double s2) {
  reminfokernel<FS, FX, double>(ri, A, U, C, Tinv, Vg, s2);
}

template <int FS, int FX>
void reminfopairsized(RestrictedInfo& ri, const veq::small::Pair* A, const veq::small::Pair* U,
                      const veq::small::Pair* C, const veq::small::Pair* Tinv, const veq::small::Pair* Vg,
                      veq::small::Pair s2) {
  reminfokernel<FS, FX, veq::small::Pair>(ri, A, U, C, Tinv, Vg, s2);
}

template <int FS, int FX>
__attribute__((target("avx2"), flatten)) void reminfoquadsized(RestrictedInfo& ri, const veq::small::Quad* A,
                                                               const veq::small::Quad* U, const veq::small::Quad* C,
                                                               const double* Tinv, const double* Vg, double s2) {
  namespace sk = veq::small;
  sk::Quad Tinvq[FS * FS], Vgq[FX * FX];
  sk::lanesplat(FS * FS, Tinv, Tinvq);
  sk::lanesplat(FX * FX, Vg, Vgq);
  const sk::Quad s2q{s2, s2, s2, s2};
  reminfokernel<FS, FX, sk::Quad>(ri, A, U, C, Tinvq, Vgq, s2q);
}

#define VEQ_REMINFO_PAIR(FS, FX)                                                                             \
  template void reminfopairsized<FS, FX>(RestrictedInfo&, const veq::small::Pair*, const veq::small::Pair*, \
                                         const veq::small::Pair*, const veq::small::Pair*,                  \
                                         const veq::small::Pair*, veq::small::Pair);                        \
  template void reminfoquadsized<FS, FX>(RestrictedInfo&, const veq::small::Quad*, const veq::small::Quad*, \
                                         const veq::small::Quad*, const double*, const double*, double);
#define VEQ_REMINFO_PAIRS(FS) \
  VEQ_REMINFO_PAIR(FS, 1)     \
  VEQ_REMINFO_PAIR(FS, 2)     \
  VEQ_REMINFO_PAIR(FS, 3)     \
  VEQ_REMINFO_PAIR(FS, 4)     \
  VEQ_REMINFO_PAIR(FS, 5)     \
  VEQ_REMINFO_PAIR(FS, 6)     \
  VEQ_REMINFO_PAIR(FS, 7)     \
  VEQ_REMINFO_PAIR(FS, 8)
VEQ_REMINFO_PAIRS(1)
VEQ_REMINFO_PAIRS(2)
VEQ_REMINFO_PAIRS(3)
#undef VEQ_REMINFO_PAIRS
#undef VEQ_REMINFO_PAIR

#define VEQ_REMINFO_SIZED(FS)                                                                                    \
  template void reminfounitsized<FS, 0>(RestrictedInfo&, const double*, const double*, const double*, const double*, \
                                        const double*, double);                                                  \
  template void reminfounitsized<FS, 1>(RestrictedInfo&, const double*, const double*, const double*, const double*, \
                                        const double*, double);                                                  \
  template void reminfounitsized<FS, 2>(RestrictedInfo&, const double*, const double*, const double*, const double*, \
                                        const double*, double);                                                  \
  template void reminfounitsized<FS, 3>(RestrictedInfo&, const double*, const double*, const double*, const double*, \
                                        const double*, double);                                                  \
  template void reminfounitsized<FS, 4>(RestrictedInfo&, const double*, const double*, const double*, const double*, \
                                        const double*, double);                                                  \
  template void reminfounitsized<FS, 5>(RestrictedInfo&, const double*, const double*, const double*, const double*, \
                                        const double*, double);                                                  \
  template void reminfounitsized<FS, 6>(RestrictedInfo&, const double*, const double*, const double*, const double*, \
                                        const double*, double);                                                  \
  template void reminfounitsized<FS, 7>(RestrictedInfo&, const double*, const double*, const double*, const double*, \
                                        const double*, double);                                                  \
  template void reminfounitsized<FS, 8>(RestrictedInfo&, const double*, const double*, const double*, const double*, \
                                        const double*, double);
VEQ_REMINFO_SIZED(0)
VEQ_REMINFO_SIZED(1)
VEQ_REMINFO_SIZED(2)
VEQ_REMINFO_SIZED(3)
#undef VEQ_REMINFO_SIZED

void reminfounit(RestrictedInfo& ri, const double* A, const double* U, const double* C, const double* Tinv,
                 const double* Vg, double s2) {
  veq::small::withsizes(ri.f, ri.F, [&]<int FS, int FX>() { reminfounitsized<FS, FX>(ri, A, U, C, Tinv, Vg, s2); });
}

void reminfofinish(const RestrictedInfo& ri, const double* Mg, const double* Vg, double s2, long N, long J, int np,
                   double* I) {
  int f = ri.f, F = ri.F, H = ri.H;
  size_t FF = static_cast<size_t>(F) * F;
  // G = (X'V^-1X)^-1 = sigma2 Vg; N2 = X'V^-2X; N3 = X'V^-3X.
  std::vector<double> G(FF), N2(FF), N3(FF), GN2(FF), GH(H * FF), GN3(FF);
  for (size_t i = 0; i < FF; ++i) {
    G[i] = s2 * Vg[i];
    N2[i] = (Mg[i] / s2 - ri.QCU[i]) / s2;
    N3[i] = (N2[i] - ri.YCU[i]) / s2;
  }
  matmulc(F, F, F, G.data(), N2.data(), GN2.data());
  matmulc(F, F, F, G.data(), N3.data(), GN3.data());
  // The unit sums fill the lower triangle of each Q'E_k Q block.
  std::vector<double> Hk(ri.Hk);
  for (int k = 0; k < H; ++k)
    for (int d = 0; d < F; ++d)
      for (int c = d + 1; c < F; ++c) Hk[k * FF + d + static_cast<size_t>(c) * F] = Hk[k * FF + c + static_cast<size_t>(d) * F];
  for (int k = 0; k < H; ++k) matmulc(F, F, F, G.data(), Hk.data() + k * FF, GH.data() + k * FF);
  for (int k = 0; k < H; ++k)
    for (int l = 0; l < H; ++l)
      I[k + static_cast<size_t>(l) * np] =
          0.5 * (ri.KK[k + static_cast<size_t>(l) * H] + trprod(F, GH.data() + k * FF, GH.data() + l * FF));
  if (np > H) {
    int pk[2], qk[2];
    for (int k = 0; k < H; ++k) {
      int nk = parampos(ri, k, pk, qk);
      double t = 0.0;
      for (int x = 0; x < nk; ++x) t += ri.T2[qk[x] + pk[x] * f];
      double x = 0.5 * (t - 2.0 * trprod(F, G.data(), ri.H2k.data() + k * FF) + trprod(F, GH.data() + k * FF, GN2.data()));
      I[k + static_cast<size_t>(H) * np] = x;
      I[H + static_cast<size_t>(k) * np] = x;
    }
    double trv2 = ri.trTCTC + static_cast<double>(N - static_cast<long>(f) * J) / (s2 * s2);
    double trGN3 = 0.0;
    for (int i = 0; i < F; ++i) trGN3 += GN3[i + static_cast<size_t>(i) * F];
    I[H + static_cast<size_t>(H) * np] = 0.5 * (trv2 - 2.0 * trGN3 + trprod(F, GN2.data(), GN2.data()));
  }
}

namespace {
// bF = W_F gamma for unit j (P values) from the unit's design.
void fixedpart(const DesignRows& design, long j, std::vector<double>& W, std::vector<double>& full, double* bF) {
  int F = est.F;
  design.row(j, full.data(), W.data());
  for (int p = 0; p < est.P; ++p) bF[p] = dot(F, W.data() + static_cast<size_t>(est.fixcoef[p]) * F, est.gamma.data());
}
}  // namespace

double olsunitpass() {
  if (mc.neqsets > 1) return 0.0;
  int Q = est.Q, f = est.f, P = est.P, F = est.F;
  std::vector<double> W(static_cast<size_t>(Q) * F), full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)), bF(P),
      Gbuf(static_cast<size_t>(Q) * Q), gbuf(Q);
  const double* G = Gbuf.data();
  const double* g = gbuf.data();
  const DesignRows design(F, Q);
  double s = 0.0;
  est.G.rewind();
  est.g.rewind();
  for (long j = 0; j < est.J; ++j) {
    // Every unit's record is read, so that the files stay in step.
    est.g.get(j, gbuf.data());
    est.G.get(j, Gbuf.data());
    const double* bj = est.beta.data() + static_cast<size_t>(j) * f;
    if (veq::ismissing(bj[0])) continue;
    fixedpart(design, j, W, full, bF.data());
    double t = 0.0;
    for (int p = 0; p < P; ++p) {
      int qp = est.fixcoef[p];
      t += 2.0 * bF[p] * g[qp];
      for (int p2 = 0; p2 < P; ++p2) t -= bF[p] * G[qp + static_cast<size_t>(est.fixcoef[p2]) * Q] * bF[p2];
      for (int a = 0; a < f; ++a) t -= 2.0 * bj[a] * G[est.randcoef[a] + static_cast<size_t>(qp) * Q] * bF[p];
    }
    for (int a = 0; a < f; ++a)
      for (int c = 0; c < f; ++c) t -= bj[a] * G[est.randcoef[a] + static_cast<size_t>(est.randcoef[c]) * Q] * bj[c];
    s += t;
  }
  return s;
}

void ebunitpass() {
  if (mc.neqsets > 1) return;
  int Q = est.Q, f = est.f, P = est.P, F = est.F;
  std::vector<double> W(static_cast<size_t>(Q) * F), full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)), bF(P),
      Ainv(f * f), h(f), d(f), Gbuf(static_cast<size_t>(Q) * Q);
  const double* G = Gbuf.data();
  const DesignRows design(F, Q);
  est.Ainv.rewind();
  est.G.rewind();
  for (long j = 0; j < est.J; ++j) {
    est.Ainv.get(j, Ainv.data());
    est.G.get(j, Gbuf.data());
    double* bj = est.beta.data() + static_cast<size_t>(j) * f;
    if (veq::ismissing(bj[0]) || veq::ismissing(Ainv[0])) continue;
    fixedpart(design, j, W, full, bF.data());
    for (int a = 0; a < f; ++a) {
      double s = 0.0;
      for (int p = 0; p < P; ++p) s += G[est.randcoef[a] + static_cast<size_t>(est.fixcoef[p]) * Q] * bF[p];
      h[a] = s;
    }
    mv(f, f, Ainv.data(), h.data(), d.data());
    for (int a = 0; a < f; ++a) bj[a] -= d[a];
  }
}

// out[j] = RSS_j / (n_j - 1), RSS_j the unit's residual sum of squares about its fixed part
// beta_j = W_j gamma. With a level-1 intercept the unit's own mean stands in for it:
// RSS_j = sum ((y - ybar_j) - beta_j'(x - xbar_j))^2 = S_j + beta'Gc beta - 2 beta'gc with Gc, gc
// the cross-products about the unit's means (their intercept row and column vanish). Without
// one, RSS_j = y'y + beta'G beta - 2 beta'g. Units with fewer than 2 records get the missing marker.
void l2residpass(double* out) {
  int Q = est.Q, f = est.f, P = est.P, F = est.F;
  if (mc.neqsets > 1 || flags.catmodel) {
    for (long j = 0; j < est.J; ++j) out[j] = veq::missingval;
    return;
  }
  // With fixed-only coefficients the full G_j and g_j; otherwise A_j and b_j over the f columns.
  int m = P > 0 ? Q : f;
  std::vector<double> G(static_cast<size_t>(m) * m), g(m), W(static_cast<size_t>(Q) * F),
      full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)), Wg(m), GWg(m);
  bool intercept = !mia.l1sel.empty() && mia.l1sel[0] > 0;
  const DesignRows design(F, Q);
  est.G.rewind();
  est.g.rewind();
  est.A.rewind();
  for (long j = 0; j < est.J; ++j) {
    if (P > 0) {
      est.g.get(j, g.data());
      est.G.get(j, G.data());
    } else {
      est.A.get(j, G.data());
      std::copy(est.b.begin() + static_cast<size_t>(j) * f, est.b.begin() + static_cast<size_t>(j + 1) * f, g.begin());
    }
    if (est.nj[j] < 2) {
      out[j] = veq::missingval;
      continue;
    }
    // Coefficient 0 of the record (column 0 of G) is the level-1 intercept when the model has
    // one: its column holds the sums of the columns (its diagonal the count), from which the
    // others are taken about the unit's means.
    bool centred = intercept && m > 0 && (P > 0 || est.randcoef[0] == 0);
    if (centred) {
      const double n0 = G[0];
      if (n0 > 0.0) {
        for (int c = 1; c < m; ++c) {
          for (int r = 1; r < m; ++r) G[r + static_cast<size_t>(c) * m] -= G[r] * G[c] / n0;
          g[c] -= G[c] * g[0] / n0;
        }
      }
      for (int k = 0; k < m; ++k) G[k] = G[static_cast<size_t>(k) * m] = 0.0;
      g[0] = 0.0;
    }
    design.row(j, full.data(), W.data());
    if (P == 0) dropfixedrows(mc.ncoef, F, Q, W.data());
    // Wg = W_j gamma over the m coefficients of G.
    for (int q = 0; q < m; ++q) Wg[q] = dot(F, W.data() + static_cast<size_t>(q) * F, est.gamma.data());
    mv(m, m, G.data(), Wg.data(), GWg.data());
    const double sy = centred ? est.Sj[j] : est.yy[j];
    out[j] = (sy + dot(m, Wg.data(), GWg.data()) - 2.0 * dot(m, Wg.data(), g.data())) /
             static_cast<double>(est.nj[j] - 1);
  }
}

}  // namespace veq2
