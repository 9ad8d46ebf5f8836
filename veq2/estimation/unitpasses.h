// Design rows of a unit and the passes over the unit work store (gamma, T, sigma2 from est).
#pragma once
#include <vector>

#include "common/linalg/smallkernels.h"

namespace veq2 {

// Row of coefficient q (counted over all equation sets) in the per-set model index arrays:
// set k starts at k * n1p.
int coefrow(int q);
// out (F x Q, column q = row q of W_j) maps gamma onto the level-1 coefficients of unit j.
void designrow(int F, int Q, long j, double* full, double* out);
// designrow's layout found once for a pass over the units: which element of the rows takes
// which level-2 value (slot 0: the constant 1).
class DesignRows {
 public:
  DesignRows(int F, int Q);
  // designrow(F, Q, j, full, out).
  void row(long j, double* full, double* out) const;
  // Without constraints each gamma c multiplies one coefficient, gq[c], and the rows have no
  // other nonzero element: gq (F values) then, else null.
  const int* onecoef() const { return D_ == 0 && static_cast<int>(gq_.size()) == F_ ? gq_.data() : nullptr; }

 private:
  int F_, Q_, D_, cols_;
  std::vector<int> gq_;
  std::vector<size_t> at_;
  std::vector<int> slot_;
};
// Unit j's weighted cross-products through its design rows W (F x Q, column q = row q of W_j):
// GW = G W_j' (Q x F), Wxy = W_j g (F) and Wxxw = W_j G W_j' (F x F), each sum in index order.
// gq, when given, says that W's only nonzero element in row c is (c, gq[c]) (DesignRows::onecoef).
void unitcrossw(int F, int Q, const double* G, const double* W, const double* g, double* GW, double* Wxy,
                double* Wxxw, const int* gq = nullptr);
// Removes, in place, the columns of fixed-only coefficients from m (Q columns of F doubles).
void dropfixedrows(int perset, int F, int Q, double* m);
// df[0..F-1]: degrees of freedom of each gamma's t-test; df[F..2F-1]: approximation flags.
void gammamap(int* df, int Q);
// GLS gamma and Vg at the current C_j: 1 when accepted, 0 when M is not a covariance matrix.
int vtheta1(int f, int F, double* work);
// Fisher-scoring quantities of full maximum likelihood (mode 0: information, inverse, score
// and log-likelihood; mode 1: information and inverse only). 1 on success.
int mlfpass(int mode, double* loglik, double* oldloglik, double sumyy);
// Restricted information of (vech T, sigma2) under REML, I_kl = 1/2 tr(P dV_k P dV_l) with
// P = V^-1 - V^-1 X (X'V^-1 X)^-1 X'V^-1, gathered unit by unit from A_j, U_j and C_j
// (V_j^-1 = (I - X_R C_j X_R') / sigma2) in a pass where Vg (= (X'V^-1X)^-1 / sigma2) is known.
struct RestrictedInfo {
  int f = 0, F = 0, H = 0;
  std::vector<int> pa, pb;           // tau parameter k is element (pa[k], pb[k]), pa >= pb
  std::vector<double> KK;            // H x H: sum tr(R E_k R E_l) - 2 tr(R E_k S E_l)
  std::vector<double> Hk, H2k;       // H blocks F x F: sum Q'E_k Q (lower triangle) and sum Q'E_k Y
  std::vector<double> T2, QCU, YCU;  // sum X_R'V^-2 X_R (f x f); sum Q'C U, sum Y'C U (F x F)
  double trTCTC = 0.0;
  std::vector<double> w1, w2, w3, w4, w5, w6, w7, w8;
};
void reminfostart(RestrictedInfo& ri, int f, int F);
// reminfounit with the number of random coefficients FS and of fixed effects FX fixed at compile
// time (0: any, ri.f and ri.F); instantiated for FS up to 3 and FX up to 8.
template <int FS, int FX>
void reminfounitsized(RestrictedInfo& ri, const double* A, const double* U, const double* C, const double* Tinv,
                      const double* Vg, double s2);
// Two units at once, side by side in the lanes of each argument (T^-1, Vg and sigma2 the same in
// both): the same sums as reminfounitsized of unit j and then of unit j+1, to the bit. Both sizes
// fixed, FS up to 3 and FX up to 8.
template <int FS, int FX>
void reminfopairsized(RestrictedInfo& ri, const veq::small::Pair* A, const veq::small::Pair* U,
                      const veq::small::Pair* C, const veq::small::Pair* Tinv, const veq::small::Pair* Vg,
                      veq::small::Pair s2);
// reminfopairsized for four units side by side, in AVX2 code (veq::small::haveavx2), called
// through pointers and plain values only: T^-1, Vg and sigma2 as plain values, which every lane
// shares. The target is given here as well as on the definition: a function template takes it
// from its first declaration.
template <int FS, int FX>
__attribute__((target("avx2"))) void reminfoquadsized(RestrictedInfo& ri, const veq::small::Quad* A, const veq::small::Quad* U,
                      const veq::small::Quad* C, const double* Tinv, const double* Vg, double s2);
// Adds unit j (A_j, U_j, C_j) at T^-1, Vg and sigma2.
void reminfounit(RestrictedInfo& ri, const double* A, const double* U, const double* C, const double* Tinv,
                 const double* Vg, double s2);
// The np x np information (np = H, or H + 1 with sigma2 last) from the sums; Mg = Vg^-1.
void reminfofinish(const RestrictedInfo& ri, const double* Mg, const double* Vg, double s2, long N, long J, int np,
                   double* I);

// sum over OLS units of 2bF'XF'y - bF'XF'XF bF - 2 beta'XR'XF bF - beta'A beta.
double olsunitpass();
// beta_j -= Ainv_j XR'XF bF for every OLS unit (bF the fixed-only coefficients at gamma).
void ebunitpass();

// out[j] = each unit's residual variance about its fixed part W_j gamma, RSS_j / (n_j - 1); with a
// level-1 intercept the unit's own mean takes the intercept's place (y and x about their means).
void l2residpass(double* out);

}  // namespace veq2
