// The sparse kit against LAPACK's dense Cholesky routines on random symmetric positive definite
// matrices with many zeros: solves with many right-hand sides, the log-determinant, both
// inverses from the factor and the diagonal blocks taken from the sparse matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/linalg/sparsekit.h"
#include "common/linalg/lapackcalls.h"

namespace {

// A random n x n SPD matrix (column-major) with zeros: B B' + (n/2) I for a B whose off-diagonal
// elements are non-zero with probability 0.3.
std::vector<double> randomspd(int n, std::mt19937& gen) {
  std::uniform_real_distribution<double> U(-1, 1);
  std::bernoulli_distribution keep(0.3);
  std::vector<double> B(static_cast<size_t>(n) * n, 0.0), A(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i == j || keep(gen)) B[i + j * n] = U(gen);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = i == j ? 0.5 * n : 0.0;
      for (int k = 0; k < n; ++k) s += B[i + k * n] * B[j + k * n];
      A[i + j * n] = s;
    }
  return A;
}

TEST(SparseKitLapack, SolveLogdetInverseAndBlocksOnRandomMatrices) {
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> U(-2, 2);
  for (int n : {1, 2, 5, 12, 30}) {
    for (int rep = 0; rep < 3; ++rep) {
      const std::vector<double> A = randomspd(n, gen);
      cs* S = veq::spfromdense(A.data(), n, n);
      ASSERT_NE(S, nullptr);
      css* sym = cs_schol(0, S);
      csn* num = cs_chol(S, sym);
      ASSERT_NE(num, nullptr);
      // LAPACK's factor, solve and inverse.
      std::vector<double> L = A;
      int info = 0;
      dpotrf_("L", &n, L.data(), &n, &info);
      ASSERT_EQ(info, 0);
      double ld = 0.0;
      for (int i = 0; i < n; ++i) ld += 2.0 * std::log(L[i + i * n]);
      EXPECT_NEAR(veq::splogdet(num->L), ld, 1e-10 * std::max(1.0, std::fabs(ld))) << n;
      const int r = 3;
      std::vector<double> Bcm(static_cast<size_t>(n) * r), Brm(static_cast<size_t>(n) * r), X(static_cast<size_t>(n) * r);
      for (int k = 0; k < n; ++k)
        for (int t = 0; t < r; ++t) Bcm[k + t * n] = Brm[k * r + t] = U(gen);
      dpotrs_("L", &n, &r, L.data(), &n, Bcm.data(), &n, &info);
      ASSERT_EQ(veq::cholsol(X.data(), n, r, S, Brm.data(), sym, num), 1);
      for (int k = 0; k < n; ++k)
        for (int t = 0; t < r; ++t) EXPECT_NEAR(X[k * r + t], Bcm[k + t * n], 1e-10) << n;
      std::vector<double> Inv = L;
      dpotri_("L", &n, Inv.data(), &n, &info);
      ASSERT_EQ(info, 0);
      std::vector<double> U1(static_cast<size_t>(n) * n), Q1(U1.size()), Q2(U1.size()), W(2 * U1.size());
      veq::sptodense(num->L, U1.data());
      veq::trinvert(U1.data(), n);
      veq::lowerprod(n, U1.data(), Q1.data());
      veq::spfactorinverse(num->L, W.data(), Q2.data());
      for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) {
          EXPECT_NEAR(Q1[i + j * n], Inv[i + j * n], 1e-12) << n;
          EXPECT_NEAR(Q2[i + j * n], Inv[i + j * n], 1e-12) << n;
          EXPECT_EQ(Q2[j + i * n], Q2[i + j * n]);
        }
      // Diagonal blocks of two from the sparse matrix and from the dense one.
      for (int a = 0; a + 1 < n && a < 3; a += 2) {
        double sp[4], de[4];
        veq::spgetblock(S, a / 2, 2, sp);
        veq::getdiagblock(n, a / 2, 2, A.data(), de);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(sp[k], de[k]);
      }
      cs_nfree(num);
      cs_sfree(sym);
      cs_spfree(S);
    }
  }
}

}  // namespace
