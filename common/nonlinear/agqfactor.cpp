/*
 * Matrix work for a scoring step taken in the elements of lower-triangular factors L of
 * dispersions T = LL'. Full matrices are stored by columns, while the parameter vectors hold each
 * factor's lower triangle packed by rows. Off-diagonal elements are fixed by editing the score and
 * information, so that must come before the step is solved from them. The inverse information that
 * the step yields is in terms of L, and a Jacobian product carries it over to T. The remaining
 * helpers apply matrices and move points from one factor's coordinates to another's.
 */
#include "common/nonlinear/agqfactor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/linalg/matcheck.h"
#include "common/nonlinear/finite.h"

namespace veq {

namespace {
// Needs a >= b: (1,0) is slot 1, (1,1) slot 2 and (2,0) slot 3.
int packedat(int a, int b) { return a * (a + 1) / 2 + b; }
}  // namespace

// Compares the smallest diagonal element of the Cholesky factor with its largest absolute element,
// so the test does not depend on the scale of T; a failed factorization counts as singular.
bool agqnearsingular(int n, const std::vector<double>& T) {
  if (n == 0) return false;
  std::vector<double> L(static_cast<size_t>(n) * n);
  if (!cholfactor(n, T.data(), L.data())) return true;
  double big = 0.0, small = std::numeric_limits<double>::infinity();
  for (int a = 0; a < n; ++a) {
    small = std::min(small, L[a + a * n]);
    for (int b = 0; b <= a; ++b) big = std::max(big, std::fabs(L[a + b * n]));
  }
  return small < kAgqNearSingular * big;
}

void lowerinverse(int n, const std::vector<double>& L, std::vector<double>& Li) {
  Li.assign(static_cast<size_t>(n) * n, 0.0);
  for (int c = 0; c < n; ++c)
    for (int a = c; a < n; ++a) {
      // Forward substitution down column c: the rows above a are already solved. The diagonal of L
      // must not be 0.
      double t = a == c ? 1.0 : 0.0;
      for (int b = c; b < a; ++b) t -= L[a + b * n] * Li[b + c * n];
      Li[a + c * n] = t / L[a + a * n];
    }
}

bool agqfactornewton(const std::vector<double>& g, const std::vector<double>& R, std::vector<double>& st,
                     double& gain, std::vector<double>& inv) {
  const int K = static_cast<int>(g.size());
  std::vector<double> raised(R);
  inv.assign(static_cast<size_t>(K) * K, 0.0);
  double ld = 0.0;
  bool inverted = spdinverse(K, R.data(), inv.data(), &ld) != 0, raisedstep = false;
  // Each try raises the diagonal of the original R, so the additions do not accumulate; the floor
  // of 1 lets even a zero diagonal element grow.
  for (double mu = 1.0 / 64.0; !inverted && mu <= 1024.0; mu *= 2.0) {
    for (int a = 0; a < K; ++a) {
      const size_t dd = static_cast<size_t>(a) * (K + 1);
      raised[dd] = R[dd] + mu * std::max(std::fabs(R[dd]), 1.0);
    }
    inverted = raisedstep = spdinverse(K, raised.data(), inv.data(), &ld) != 0;
  }
  if (!inverted) return false;
  st.assign(K, 0.0);
  gain = 0.0;
  for (int i = 0; i < K; ++i) {
    for (int k = 0; k < K; ++k) st[i] += inv[i + static_cast<size_t>(k) * K] * g[k];
    // Half of g'R^-1g is the rise the quadratic model predicts for the full step.
    gain += 0.5 * g[i] * st[i];
  }
  if (!allfinite(st)) return false;
  // A raised matrix gives no valid prediction, and an infinite gain cannot pass for a small one.
  if (raisedstep) gain = std::numeric_limits<double>::infinity();
  return true;
}

void agqfactordispersion(const std::vector<em::CovBlock>& blocks, const std::vector<double>& lambda,
                         const std::vector<double>& inv, std::vector<double>& Rinv) {
  const int K = static_cast<int>(lambda.size());
  std::vector<double> Jac(static_cast<size_t>(K) * K, 0.0), JI(Jac.size(), 0.0);
  std::vector<bool> inblock(K, false);
  for (const em::CovBlock& bl : blocks) {
    const int r = bl.n, o = bl.offset;
    auto L = [&](int a, int b) { return lambda[o + packedat(a, b)]; };
    for (int i = 0; i < r; ++i)
      for (int j = 0; j <= i; ++j) {
        inblock[o + packedat(i, j)] = true;
        for (int p = 0; p < r; ++p)
          for (int q = 0; q <= p; ++q) {
            // From T(i,j) = sum of L(i,q)L(j,q). On the diagonal both terms add up: a 1 x 1 factor
            // 3 gives the derivative 6, so a variance of 0.01 becomes 0.36. The tests on q keep
            // L's indices within the packed triangle.
            double v = 0.0;
            if (i == p && q <= j) v += L(j, q);
            if (j == p && q <= i) v += L(i, q);
            Jac[o + packedat(i, j) + static_cast<size_t>(o + packedat(p, q)) * K] = v;
          }
      }
  }
  // Parameters outside the blocks carry over unchanged.
  for (int c = 0; c < K; ++c)
    if (!inblock[c]) Jac[c + static_cast<size_t>(c) * K] = 1.0;
  for (int c = 0; c < K; ++c)
    for (int k = 0; k < K; ++k)
      for (int a = 0; a < K; ++a)
        JI[a + static_cast<size_t>(c) * K] += Jac[a + static_cast<size_t>(k) * K] * inv[k + static_cast<size_t>(c) * K];
  Rinv.assign(static_cast<size_t>(K) * K, 0.0);
  for (int c = 0; c < K; ++c)
    for (int k = 0; k < K; ++k)
      for (int a = 0; a < K; ++a)
        Rinv[a + static_cast<size_t>(c) * K] += JI[a + static_cast<size_t>(k) * K] * Jac[c + static_cast<size_t>(k) * K];
}

void agqfactorfixoffdiagonal(int n, int off, std::vector<double>& g, std::vector<double>& R) {
  const int K = static_cast<int>(g.size());
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < a; ++b) {
      const int p = off + packedat(a, b);
      g[p] = 0.0;
      for (int k = 0; k < K; ++k) R[p + static_cast<size_t>(k) * K] = R[k + static_cast<size_t>(p) * K] = 0.0;
      // Set after the clearing, which also zeroes this element; the 1 keeps R invertible while the
      // parameter's step comes out 0.
      R[p + static_cast<size_t>(p) * K] = 1.0;
    }
}

// y = A x of the n x n A.
void agqapply(int n, const std::vector<double>& A, const double* x, double* y) {
  // The buffer lets y be the same array as x.
  std::vector<double> t(n, 0.0);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) t[a] += A[a + b * n] * x[b];
  std::copy(t.begin(), t.end(), y);
}

// V = A V B' of the a x b V, A (a x a) and B (b x b).
void agqsandwich(int a, int b, const std::vector<double>& A, const std::vector<double>& B, double* V) {
  // The whole of AV is formed before V is overwritten.
  std::vector<double> AV(static_cast<size_t>(a) * b, 0.0);
  for (int c = 0; c < b; ++c)
    for (int i = 0; i < a; ++i)
      for (int k = 0; k < a; ++k) AV[i + c * a] += A[i + k * a] * V[k + c * a];
  for (int c = 0; c < b; ++c)
    for (int i = 0; i < a; ++i) {
      double x = 0.0;
      for (int k = 0; k < b; ++k) x += AV[i + k * a] * B[c + k * b];
      V[i + c * a] = x;
    }
}

// M = L1 L0^-1, which carries a point in the coordinates of the factor L0 to those of L1.
std::vector<double> agqcarrier(int n, const std::vector<double>& L0, const std::vector<double>& L1) {
  // L0 needs a nonzero diagonal. With n = 1, L0 = 2 and L1 = 3, M is 1.5 and carries 4 to 6.
  std::vector<double> Li, M(static_cast<size_t>(n) * n, 0.0);
  lowerinverse(n, L0, Li);
  for (int c = 0; c < n; ++c)
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) M[a + c * n] += L1[a + b * n] * Li[b + c * n];
  return M;
}

}  // namespace veq
