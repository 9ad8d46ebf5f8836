// The sparse kit: conversions between dense arrays and CSparse records, the solve with a factor,
// the log-determinant, the inverses from a factor and the block routines.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/linalg/sparsekit.h"

namespace {

// A symmetric positive definite 5 x 5 matrix with zeros (column-major).
std::vector<double> spd() {
  return {4, 1, 0, 0, 0.5, 1, 5, 2, 0, 0, 0, 2, 6, 1, 0, 0, 0, 1, 3, 0.2, 0.5, 0, 0, 0.2, 2};
}

struct Factor {
  cs* A = nullptr;
  css* S = nullptr;
  csn* N = nullptr;
  explicit Factor(const std::vector<double>& a, int n) {
    A = veq::spfromdense(a.data(), n, n);
    S = cs_schol(0, A);
    N = cs_chol(A, S);
  }
  ~Factor() {
    cs_nfree(N);
    cs_sfree(S);
    cs_spfree(A);
  }
};

TEST(SparseKit, DenseToSparseAndBack) {
  const std::vector<double> a = spd();
  EXPECT_EQ(veq::spnnz(5, a.data(), 5), 15);
  cs* A = veq::spfromdense(a.data(), 5, 5);
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->nz, -1);
  std::vector<double> back(25, 7.0);
  veq::sptodense(A, back.data());
  EXPECT_EQ(back, a);
  std::vector<double> blk(4);
  veq::spgetblock(A, 1, 2, blk.data());
  EXPECT_EQ(blk, (std::vector<double>{6, 1, 1, 3}));
  // The last block of order 2 of a 5 x 5 matrix stops at the matrix's end: block 0 of order 1.
  veq::spgetblock(A, 4, 1, blk.data());
  EXPECT_EQ(blk[0], 2.0);
  cs_spfree(A);
  const std::vector<double> zero(9, 0.0);
  cs* Z = veq::spfromdense(zero.data(), 3, 3);
  ASSERT_NE(Z, nullptr);
  EXPECT_EQ(Z->nzmax, 1);
  EXPECT_EQ(Z->p[3], 0);
  cs_spfree(Z);
}

TEST(SparseKit, SolveLogdetAndInverseFromTheFactor) {
  const std::vector<double> a = spd();
  Factor f(a, 5);
  ASSERT_NE(f.N, nullptr);
  // Two right-hand sides side by side: x = (1..5) and x = (1, 0, 0, 0, -1).
  const double x1[5] = {1, 2, 3, 4, 5}, x2[5] = {1, 0, 0, 0, -1};
  std::vector<double> B(10, 0.0), X(10, 0.0);
  for (int i = 0; i < 5; ++i)
    for (int k = 0; k < 5; ++k) {
      B[i * 2] += a[i + 5 * k] * x1[k];
      B[i * 2 + 1] += a[i + 5 * k] * x2[k];
    }
  ASSERT_EQ(veq::cholsol(X.data(), 5, 2, f.A, B.data(), f.S, f.N), 1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(X[i * 2], x1[i], 1e-12);
    EXPECT_NEAR(X[i * 2 + 1], x2[i], 1e-12);
  }
  EXPECT_EQ(veq::cholsol(X.data(), 5, 0, f.A, B.data(), f.S, f.N), 1);
  EXPECT_EQ(veq::cholsol(X.data(), 5, 1, f.A, B.data(), f.S, nullptr), 0);
  // ln det by the factor against the product of the pivots of a dense elimination.
  std::vector<double> m = a;
  double ld = 0.0;
  for (int k = 0; k < 5; ++k) {
    ld += std::log(m[k + 5 * k]);
    for (int i = k + 1; i < 5; ++i) {
      const double f2 = m[i + 5 * k] / m[k + 5 * k];
      for (int j = k; j < 5; ++j) m[i + 5 * j] -= f2 * m[k + 5 * j];
    }
  }
  EXPECT_NEAR(veq::splogdet(f.N->L), ld, 1e-12);
  // The two inverses from the factor agree and invert A.
  std::vector<double> U(25), Q1(25), Q2(25), W(50);
  veq::sptodense(f.N->L, U.data());
  veq::trinvert(U.data(), 5);
  veq::lowerprod(5, U.data(), Q1.data());
  veq::spfactorinverse(f.N->L, W.data(), Q2.data());
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      EXPECT_NEAR(Q1[i + 5 * j], Q2[i + 5 * j], 1e-13);
      double s = 0.0;
      for (int k = 0; k < 5; ++k) s += a[i + 5 * k] * Q2[k + 5 * j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
}

TEST(SparseKit, FailedFactorAndIdentity) {
  const std::vector<double> indef = {1, 2, 2, 1};
  Factor f(indef, 2);
  EXPECT_EQ(f.N, nullptr);
  std::vector<double> X(2, 9.0);
  const double B[2] = {1, 1};
  EXPECT_EQ(veq::cholsol(X.data(), 2, 1, f.A, B, f.S, f.N), 0);
  EXPECT_EQ(X[0], 9.0);
  const std::vector<double> eye = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Factor g(eye, 3);
  EXPECT_EQ(veq::splogdet(g.N->L), 0.0);
  EXPECT_EQ(veq::splogdet(nullptr), 0.0);
}

TEST(SparseKit, Blocks) {
  std::vector<double> M(16, 0.0);
  const double V[4] = {1, 2, 3, 4};
  veq::mataddblock(1, V, 2, 2, 2, 4, M.data());
  EXPECT_EQ(M[1 * 4 + 2], 1);
  EXPECT_EQ(M[1 * 4 + 3], 2);
  EXPECT_EQ(M[2 * 4 + 2], 3);
  EXPECT_EQ(M[2 * 4 + 3], 4);
  veq::subblock(1, V, 2, 2, 2, 4, M.data());
  EXPECT_EQ(M, std::vector<double>(16, 0.0));
  const std::vector<double> src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<double> b(4);
  veq::getdiagblock(4, 1, 2, src.data(), b.data());
  EXPECT_EQ(b, (std::vector<double>{11, 12, 15, 16}));
}

}  // namespace
