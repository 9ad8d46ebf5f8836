// The pass over the persons at the current Delta (EM) and the Fisher scoring evaluation.
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/linalg/matrix.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "nokt/estimation/fisher.h"
#include "nokt/model/estimstate.h"
#include "nokt/model/exitcodes.h"

namespace nokt {

using veq::syminvdet;
using Vec = std::vector<double>;

void covbasis(int n, double* B, int K) {
  for (long k = 0; k < static_cast<long>(n) * n * K; ++k) B[k] = 0.0;
  int k = 0;
  for (int i = 0; i < n; ++i)
    for (int ip = 0; ip <= i; ++ip, ++k) {
      B[(i * n + ip) * K + k] = 1.0;
      B[(ip * n + i) * K + k] = 1.0;
    }
}

void covbasisindex(int k, int* i, int* ip) {
  int r = 0;
  while ((r + 1) * (r + 2) / 2 <= k) ++r;
  *i = r;
  *ip = k - r * (r + 1) / 2;
}

namespace {

// Sums of one pass over the persons at Delta D. Each is added to person after person, in the
// order of the persons, from the addends that person's steps compute on their own.
struct PassSums {
  Vec S;   // T x T: N*Delta - sum Delta M_j Delta (the e_j e_j' follow in the second step)
  Vec Q;   // T^2 x T^2: sum M_j (x) M_j (only when asked for)
  Vec G;   // F x F: sum X_j' V_j^-1 X_j
  Vec g;   // F: sum X_j' V_j^-1 y_j
  double L1 = 0.0;  // sum ln det V_j
  long failed = -1; // the person whose V_j could not be inverted
};

// One person's addends to the pass sums, in the order they are added; the person's slots
// (vinvstore, fullresid) are written by its steps directly.
struct PersonTerms {
  int n = 0;
  double ldV = 0.0;  // ln det V_j, to L1
  Vec Gadd, gadd;    // X_j' V_j^-1 X_j and X_j' V_j^-1 y_j, to G and g
  Vec DMD;           // Delta M_j Delta, subtracted from S
  Vec M;             // M_j = A_j' V_j^-1 A_j: M_j (x) M_j to Q
  Vec L2add;         // (V_j^-1 y_j)_a (y_j - X_j gamma)_a for each record a, to L2
  Vec e;             // e_j = Delta A_j' V_j^-1 (y_j - X_j gamma): e_j e_j' to S
};

// Work arrays of a person's steps.
struct PersonWork {
  Vec AD, V, XtV, AtV, MD, work, r, w, aw;
};

void sizeperson(int T, int F, PersonTerms& pt, PersonWork& pw) {
  const size_t T2 = static_cast<size_t>(T) * T;
  pt.Gadd.resize(static_cast<size_t>(F) * F);
  pt.gadd.resize(static_cast<size_t>(F));
  pt.DMD.resize(T2);
  pt.M.resize(T2);
  pt.L2add.resize(static_cast<size_t>(T));
  pt.e.resize(static_cast<size_t>(T));
  pw.AD.resize(T2);
  pw.V.resize(T2);
  pw.XtV.resize(static_cast<size_t>(F) * T);
  pw.AtV.resize(T2);
  pw.MD.resize(T2);
  pw.work.resize(T2 + 3);
  pw.r.resize(static_cast<size_t>(T));
  pw.w.resize(static_cast<size_t>(T));
  pw.aw.resize(static_cast<size_t>(T));
}

// First step for person j: V_j = A_j Delta A_j', its inverse into vinvstore and the person's
// addends to L1, G, g, S and Q; false when V_j is not positive definite.
bool personfirst(const UnitStore& u, const double* D, long j, PersonTerms& pt, PersonWork& pw) {
  const int T = est.ntime, F = est.ngamma;
  const int T2 = T * T;
  const int n = est.unitsizes[j];
  pt.n = n;
  const auto [y, Xp, Ap] = veq::multivar::personblocks(u, j, T, F);
  double* Vinv = &est.vinvstore[static_cast<size_t>(j) * T2];
  veq::matmulatb(n, T, T, Ap, D, pw.AD.data(), T, T, n);
  veq::matmul(n, T, n, pw.AD.data(), Ap, pw.V.data(), n, T, n);
  if (syminvdet(n, pw.V.data(), Vinv, pw.work.data(), n, T) != 0) return false;
  pt.ldV = pw.work[1];
  // X_j' V_j^-1 (F x n) into the G and g addends.
  const Vec& XtV = pw.XtV;
  veq::matmul(F, n, n, Xp, Vinv, pw.XtV.data(), F, T, F);
  for (int b = 0; b < F; ++b)
    for (int a = 0; a < F; ++a) {
      double s = 0.0;
      for (int r = 0; r < n; ++r) s += XtV[a + r * F] * Xp[b + r * F];
      pt.Gadd[a + b * F] = s;
    }
  for (int a = 0; a < F; ++a) {
    double s = 0.0;
    for (int r = 0; r < n; ++r) s += XtV[a + r * F] * y[r];
    pt.gadd[a] = s;
  }
  // M_j = A_j' V_j^-1 A_j (T x T) and Delta M_j Delta.
  veq::matmul(T, n, n, Ap, Vinv, pw.AtV.data(), T, T, T);
  veq::matmulabt(T, n, T, pw.AtV.data(), Ap, pt.M.data(), T, T, T);
  veq::matmulc(T, T, T, pt.M.data(), D, pw.MD.data());
  veq::matmulc(T, T, T, D, pw.MD.data(), pt.DMD.data());
  return true;
}

// Adds person part pt of the first step to the sums.
void reducefirst(const PersonTerms& pt, bool wantQ, PassSums& p) {
  const int T = est.ntime, F = est.ngamma;
  const int T2 = T * T;
  p.L1 += pt.ldV;
  for (int x = 0; x < F * F; ++x) p.G[x] += pt.Gadd[x];
  for (int a = 0; a < F; ++a) p.g[a] += pt.gadd[a];
  for (int k = 0; k < T2; ++k) p.S[k] -= pt.DMD[k];
  if (!wantQ) return;
  // Q((i,k),(j,l)) += M(i,j) M(k,l), rows and columns numbered i*T + k.
  const Vec& M = pt.M;
  for (int i = 0; i < T; ++i)
    for (int jj = 0; jj < T; ++jj) {
      const double mij = M[i + jj * T];
      if (mij == 0.0) continue;
      for (int k = 0; k < T; ++k)
        for (int l = 0; l < T; ++l) p.Q[(i * T + k) + static_cast<size_t>(jj * T + l) * T2] += mij * M[k + l * T];
    }
}

// First loop: the persons' first steps added in their order; stops at the first V_j that is not
// positive definite.
void firstloop(const UnitStore& u, const double* D, bool wantQ, PassSums& p) {
  const int T = est.ntime, F = est.ngamma;
  const int T2 = T * T;
  p.S.assign(static_cast<size_t>(T2), 0.0);
  for (int k = 0; k < T2; ++k) p.S[k] = static_cast<double>(est.N) * D[k];
  if (wantQ) p.Q.assign(static_cast<size_t>(T2) * T2, 0.0);
  p.G.assign(static_cast<size_t>(F) * F, 0.0);
  p.g.assign(static_cast<size_t>(F), 0.0);
  p.L1 = 0.0;
  p.failed = -1;
  PersonTerms pt;
  PersonWork pw;
  sizeperson(T, F, pt, pw);
  for (long j = 0; j < est.N; ++j) {
    if ((j & 1023) == 0) veq::checkinterrupt();
    if (!personfirst(u, D, j, pt, pw)) {
      p.failed = j;
      return;
    }
    reducefirst(pt, wantQ, p);
  }
}

// Second step for person j at est.Gammas: the L2 addends, e_j into fullresid and the addend.
void personsecond(const UnitStore& u, const double* D, long j, PersonTerms& pt, PersonWork& pw) {
  const int T = est.ntime, F = est.ngamma;
  const int T2 = T * T;
  const int n = est.unitsizes[j];
  pt.n = n;
  const auto [y, Xp, Ap] = veq::multivar::personblocks(u, j, T, F);
  const double* Vinv = &est.vinvstore[static_cast<size_t>(j) * T2];
  Vec& r = pw.r;
  for (int a = 0; a < n; ++a) {
    double s = y[a];
    for (int f = 0; f < F; ++f) s -= Xp[f + a * F] * est.Gammas[f];
    r[a] = s;
  }
  for (int a = 0; a < n; ++a) {
    double vy = 0.0, vr = 0.0;
    for (int b = 0; b < n; ++b) {
      vy += Vinv[a + b * T] * y[b];
      vr += Vinv[a + b * T] * r[b];
    }
    pt.L2add[a] = vy * r[a];
    pw.w[a] = vr;
  }
  // e_j = Delta A_j' V_j^-1 r_j over all T occasions.
  for (int t = 0; t < T; ++t) {
    double s = 0.0;
    for (int a = 0; a < n; ++a) s += Ap[t + a * T] * pw.w[a];
    pw.aw[t] = s;
  }
  double* e = &est.fullresid[static_cast<size_t>(j) * T];
  for (int t = 0; t < T; ++t) {
    double s = 0.0;
    for (int k = 0; k < T; ++k) s += D[t + k * T] * pw.aw[k];
    e[t] = s;
    pt.e[t] = s;
  }
}

// Adds person part pt of the second step to L2 and S.
void reducesecond(const PersonTerms& pt, double& L2, Vec& S) {
  const int T = est.ntime;
  for (int a = 0; a < pt.n; ++a) L2 += pt.L2add[a];
  for (int b = 0; b < T; ++b)
    for (int a = 0; a < T; ++a) S[a + b * T] += pt.e[a] * pt.e[b];
}

// Second loop at est.Gammas: L2 = sum (V_j^-1 y_j)'(y_j - X_j gamma), fullresid and S += e_j e_j',
// the persons' second steps added in their order.
double secondloop(const UnitStore& u, const double* D, Vec& S) {
  PersonTerms pt;
  PersonWork pw;
  sizeperson(est.ntime, est.ngamma, pt, pw);
  double L2 = 0.0;
  for (long j = 0; j < est.N; ++j) {
    personsecond(u, D, j, pt, pw);
    reducesecond(pt, L2, S);
  }
  return L2;
}

// gammacov = G^-1, Gammas = G^-1 g; check: the inverse must be an acceptable covariance matrix.
bool gammastep(const Vec& G, const Vec& g, bool check) {
  const int F = est.ngamma;
  Vec work(static_cast<size_t>(F * (F + 1) / 2 + 3));
  if (syminvdet(F, G.data(), est.gammacov.data(), work.data(), F, F) != 0) return false;
  if (check && veq::badcovmat(F, est.gammacov.data(), nullptr, F)) return false;
  veq::mv(F, F, est.gammacov.data(), g.data(), est.Gammas.data());
  return true;
}

}  // namespace

void printmatrixtable(int nrow, int ncol, const double* M, const std::vector<std::string>& labels) {
  FILE* fp = veq::outfile;
  if (!fp) return;
  if (veq::htmlmode) std::fputs("<table border=0 cellpadding=0><tbody>", fp);
  for (int i = 0; i < nrow; ++i) {
    const char* lab = i < static_cast<int>(labels.size()) ? labels[static_cast<size_t>(i)].c_str() : "";
    if (veq::htmlmode) {
      std::fprintf(fp, "<tr><td>%s</td>", lab);
      for (int k = 0; k < ncol; ++k) std::fprintf(fp, "<td align=right>&nbsp;&nbsp;%12.5lf</td>", M[i + k * nrow]);
      std::fputs("</tr>\n", fp);
    } else {
      std::fprintf(fp, " %.9s ", lab);
      for (int k = 0; k < ncol; ++k) std::fprintf(fp, " %12.5lf", M[i + k * nrow]);
      std::fputs("\n", fp);
    }
  }
  if (veq::htmlmode) std::fputs("</tbody></table><br>\n", fp);
  else std::fputs("\n", fp);
}

void empass(const FitModel& model, const UnitStore& units, double* S) {
  const int T = est.ntime;
  const double* D = est.OccasionCov.data();
  PassSums p;
  firstloop(units, D, false, p);
  if (p.failed >= 0) {
    observer().failedv(model, D);
    veq::fatalexit(kExitCovComp);
  }
  if (!gammastep(p.G, p.g, false)) veq::fatalexit(kExitCovComp);
  const double L2 = secondloop(units, D, p.S);
  const double L = -0.5 * (est.loglik2pi + p.L1 + L2);
  if (!std::isfinite(L)) veq::fatalexit(kExitCovComp);
  est.prevloglik = est.loglik;
  est.loglik = L;
  for (int k = 0; k < T * T; ++k) S[k] = p.S[k];
}

double loglikat(const UnitStore& units) {
  const EstimState saved = est;
  PassSums p;
  double L = std::nan("");
  firstloop(units, est.OccasionCov.data(), false, p);
  if (p.failed < 0 && gammastep(p.G, p.g, false))
    L = -0.5 * (est.loglik2pi + p.L1 + secondloop(units, est.OccasionCov.data(), p.S));
  est = saved;
  return L;
}

int fisherscore(const UnitStore& units, int mode) {
  const int T = est.ntime, K = est.K;
  const int T2 = T * T;
  const double* D = est.OccasionCov.data();
  PassSums p;
  firstloop(units, D, true, p);
  if (p.failed >= 0) return 0;
  // infomat = 0.5 D' Q D over the derivative columns.
  const double* B = est.derivmat.data();
  Vec QB(static_cast<size_t>(T2) * K, 0.0);  // Q * derivmat, T^2 x K column-major
  for (int q = 0; q < T2; ++q)
    for (int l = 0; l < K; ++l) {
      const double b = B[q * K + l];
      if (b == 0.0) continue;
      for (int pp = 0; pp < T2; ++pp) QB[pp + static_cast<size_t>(l) * T2] += p.Q[pp + static_cast<size_t>(q) * T2] * b;
    }
  est.infomat.assign(static_cast<size_t>(K) * K, 0.0);
  est.infoinv.assign(static_cast<size_t>(K) * K, 0.0);
  for (int l = 0; l < K; ++l)
    for (int k = 0; k < K; ++k) {
      double s = 0.0;
      for (int pp = 0; pp < T2; ++pp) s += B[pp * K + k] * QB[pp + static_cast<size_t>(l) * T2];
      est.infomat[k + l * K] = 0.5 * s;
    }
  {
    Vec work(static_cast<size_t>(K * (K + 1) / 2 + 3));
    if (syminvdet(K, est.infomat.data(), est.infoinv.data(), work.data(), K, K) != 0) return 0;
    if (veq::badcovmat(K, est.infomat.data(), nullptr, K)) return 0;
  }
  if (mode == 1) return 1;
  if (!gammastep(p.G, p.g, true)) return 0;
  const double L2 = secondloop(units, D, p.S);
  // H = N Delta^-1 (Delta_EM - Delta) Delta^-1 = Delta^-1 (S - N Delta) Delta^-1.
  Vec Dinv(static_cast<size_t>(T2)), work(static_cast<size_t>(T2 + 3)), E(static_cast<size_t>(T2)),
      EDi(static_cast<size_t>(T2)), H(static_cast<size_t>(T2));
  if (syminvdet(T, D, Dinv.data(), work.data(), T, T) != 0) return 0;
  for (int k = 0; k < T2; ++k) E[k] = p.S[k] - static_cast<double>(est.N) * D[k];
  veq::matmulc(T, T, T, E.data(), Dinv.data(), EDi.data());
  veq::matmulc(T, T, T, Dinv.data(), EDi.data(), H.data());
  est.scorevec.assign(static_cast<size_t>(K), 0.0);
  for (int k = 0; k < K; ++k) {
    double s = 0.0;
    for (int t = 0; t < T; ++t)
      for (int tp = 0; tp < T; ++tp) s += H[t + tp * T] * B[(t * T + tp) * K + k];
    est.scorevec[k] = 0.5 * s;
  }
  const double L = -0.5 * (est.loglik2pi + p.L1 + L2);
  if (!std::isfinite(L)) return 0;
  for (int k = 0; k < K; ++k)
    if (!std::isfinite(est.scorevec[k])) return 0;
  est.prevloglik = est.loglik;
  est.loglik = L;
  return 1;
}

}  // namespace nokt
