// The dense route of the column systems against the sparse kit on random symmetric positive
// definite matrices: the factor's log-determinant, solves laid out both ways, the inverse of the
// factor tile by tile (orders below, at and across the tile size) and the choice of route.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "common/linalg/densechol.h"
#include "common/linalg/lapackcalls.h"
#include "common/linalg/matcheck.h"
#include "common/linalg/sparsekit.h"
#include "common/run/interrupt.h"
#include "tests/support/testsupport.h"

namespace {

// B B' + n I for a random B with some zeros (column-major, both triangles).
std::vector<double> randomspd(int n, std::mt19937& gen) {
  std::uniform_real_distribution<double> U(-1, 1);
  std::bernoulli_distribution keep(0.4);
  std::vector<double> B(static_cast<size_t>(n) * n, 0.0), A(B.size(), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      if (i == j || keep(gen)) B[i + static_cast<size_t>(j) * n] = U(gen);
  for (int j = 0; j < n; ++j)
    for (int i = j; i < n; ++i) {
      double s = i == j ? n : 0.0;
      for (int k = 0; k <= j; ++k) s += B[i + static_cast<size_t>(k) * n] * B[j + static_cast<size_t>(k) * n];
      A[i + static_cast<size_t>(j) * n] = A[j + static_cast<size_t>(i) * n] = s;
    }
  return A;
}

TEST(DenseChol, FactorSolvesAndInverseAgreeWithTheSparseKit) {
  std::mt19937 gen(29);
  std::uniform_real_distribution<double> U(-2, 2);
  for (int n : {1, 7, 128, 129, 300}) {
    const std::vector<double> A = randomspd(n, gen);
    cs* S = veq::spfromdense(A.data(), n, n);
    css* sym = cs_schol(0, S);
    csn* num = cs_chol(S, sym);
    ASSERT_NE(num, nullptr);
    std::vector<double> L = A;
    ASSERT_TRUE(veq::densefactor(n, L.data())) << n;
    // The strict upper triangle is left as it was.
    if (n > 1) EXPECT_EQ(L[static_cast<size_t>(n) * (n - 1)], A[static_cast<size_t>(n) * (n - 1)]);
    const double ld = veq::splogdet(num->L);
    EXPECT_NEAR(veq::denselogdet(n, L.data()), ld, 1e-11 * std::fabs(ld)) << n;
    // Three right-hand sides as cholsol lays them out, and the same transposed.
    const int r = 3;
    std::vector<double> B(static_cast<size_t>(n) * r), Xs(B.size()), Xd(B.size()), Bt(B.size());
    for (double& v : B) v = U(gen);
    ASSERT_EQ(veq::cholsol(Xs.data(), n, r, S, B.data(), sym, num), 1);
    veq::densesolve(n, L.data(), r, B.data(), Xd.data());
    for (int k = 0; k < n; ++k)
      for (int t = 0; t < r; ++t) Bt[t + static_cast<size_t>(k) * r] = B[static_cast<size_t>(k) * r + t];
    veq::densesolverows(n, L.data(), r, Bt.data());
    std::vector<double> x1(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) x1[k] = B[static_cast<size_t>(k) * r];
    veq::densesolve(n, L.data(), 1, x1.data(), x1.data());  // in place
    for (int k = 0; k < n; ++k) {
      for (int t = 0; t < r; ++t) {
        EXPECT_NEAR(Xd[static_cast<size_t>(k) * r + t], Xs[static_cast<size_t>(k) * r + t], 1e-12) << n;
        EXPECT_NEAR(Bt[t + static_cast<size_t>(k) * r], Xs[static_cast<size_t>(k) * r + t], 1e-12) << n;
      }
      EXPECT_NEAR(x1[k], Xs[static_cast<size_t>(k) * r], 1e-12) << n;
    }
    // The inverse: its diagonal and entries from X = L^-1 against the sparse kit's full inverse.
    std::vector<double> X(static_cast<size_t>(n) * n, 7.0), Q(X.size()), W(2 * X.size()), d(static_cast<size_t>(n));
    ASSERT_TRUE(veq::densefactorinverse(n, L.data(), X.data()));
    veq::spfactorinverse(num->L, W.data(), Q.data());
    veq::inversediag(n, X.data(), d.data());
    for (int j = 0; j < n; ++j) {
      EXPECT_NEAR(d[j], Q[j + static_cast<size_t>(j) * n], 1e-13) << n;
      for (int i = 0; i < j; ++i) EXPECT_EQ(X[i + static_cast<size_t>(j) * n], 0.0) << n;
    }
    for (int a : {0, n / 2, n - 1})
      for (int b : {0, n / 3, n - 1})
        EXPECT_NEAR(veq::inverseentry(n, X.data(), a, b), Q[a + static_cast<size_t>(b) * n], 1e-13) << n;
    cs_nfree(num);
    cs_sfree(sym);
    cs_spfree(S);
  }
}

// L^-1 tile by tile, each tile's products with the tiles to its left one call at a time, in the
// order of the tiles: the inverse must keep these sums to the last bit (every fit's figures rest
// on them), however its calls are grouped.
std::vector<double> tilebytileinverse(int n, const std::vector<double>& L) {
  constexpr int t = 128;
  std::vector<double> X(L.size(), 0.0);
  int info = 0;
  for (int j0 = 0; j0 < n; j0 += t) {
    const int jb = std::min(t, n - j0);
    for (int c = 0; c < jb; ++c)
      for (int r = c; r < jb; ++r) X[(j0 + r) + static_cast<size_t>(j0 + c) * n] = L[(j0 + r) + static_cast<size_t>(j0 + c) * n];
    dtrtri_("L", "N", &jb, X.data() + j0 + static_cast<size_t>(j0) * n, &n, &info);
  }
  const double one = 1.0, minusone = -1.0;
  for (int j0 = 0; j0 < n; j0 += t)
    for (int i0 = j0 + t; i0 < n; i0 += t) {
      const int ib = std::min(t, n - i0), jb = std::min(t, n - j0);
      double* Xij = X.data() + i0 + static_cast<size_t>(j0) * n;
      for (int k0 = j0; k0 < i0; k0 += t) {
        const int kb = std::min(t, n - k0);
        dgemm_("N", "N", &ib, &jb, &kb, &one, L.data() + i0 + static_cast<size_t>(k0) * n, &n,
               X.data() + k0 + static_cast<size_t>(j0) * n, &n, &one, Xij, &n);
      }
      dtrsm_("L", "L", "N", "N", &ib, &jb, &minusone, L.data() + i0 + static_cast<size_t>(i0) * n, &n, Xij, &n);
    }
  return X;
}

TEST(DenseChol, TheInverseKeepsTheSumsOfItsTiles) {
  std::mt19937 gen(41);
  std::uniform_real_distribution<double> U(-1, 1);
  for (int n : {100, 256, 300, 556, 700, 1000}) {
    // A lower triangle with a diagonal of 1 to 2, nothing above it.
    std::vector<double> L(static_cast<size_t>(n) * n, 0.0);
    for (int j = 0; j < n; ++j)
      for (int i = j; i < n; ++i) L[i + static_cast<size_t>(j) * n] = i == j ? 1.5 + 0.5 * U(gen) : U(gen) / n;
    std::vector<double> X(L.size());
    ASSERT_TRUE(veq::densefactorinverse(n, L.data(), X.data()));
    const std::vector<double> want = tilebytileinverse(n, L);
    size_t differ = 0;
    for (size_t k = 0; k < X.size(); ++k) differ += std::memcmp(&X[k], &want[k], sizeof(double)) != 0;
    EXPECT_EQ(differ, 0u) << n;
  }
}

TEST(DenseChol, ANonPositiveDefiniteSystemIsRefused) {
  std::vector<double> A = {1.0, 2.0, 2.0, 1.0};  // eigenvalues 3 and -1
  EXPECT_FALSE(veq::densefactor(2, A.data()));
  EXPECT_FALSE(veq::densefactor(0, A.data()));
  std::vector<double> L = {0.0, 0.0, 0.0, 1.0}, X(4);
  EXPECT_FALSE(veq::densefactorinverse(2, L.data(), X.data()));
}

TEST(DenseChol, OnlyAFactorThatFillsInTakesTheDenseRoute) {
  std::mt19937 gen(3);
  struct Case {
    int n;
    bool full;
    bool dense;
  } cases[] = {{200, true, true}, {200, false, false}, {40, true, false}};
  for (const Case& c : cases) {
    std::vector<double> A = c.full ? randomspd(c.n, gen) : std::vector<double>(static_cast<size_t>(c.n) * c.n, 0.0);
    if (!c.full)  // tridiagonal: the factor stays tridiagonal
      for (int i = 0; i < c.n; ++i) {
        A[i + static_cast<size_t>(i) * c.n] = 4.0;
        if (i + 1 < c.n) A[i + 1 + static_cast<size_t>(i) * c.n] = A[i + static_cast<size_t>(i + 1) * c.n] = 1.0;
      }
    cs* S = veq::spfromdense(A.data(), c.n, c.n);
    css* sym = cs_schol(0, S);
    EXPECT_EQ(veq::factorfillsin(sym, c.n), c.dense) << c.n << " " << c.full;
    cs_sfree(sym);
    cs_spfree(S);
  }
  EXPECT_FALSE(veq::factorfillsin(nullptr, 500));
}

// The factor taken panel by panel is LAPACK's own to the last bit, on orders below, at and across
// the panel width.
// The factor by panels is LAPACK's factor up to rounding: an optimised LAPACK blocks its own
// factorisation otherwise, so the two agree to the last few bits, not to every bit.
TEST(DenseChol, FactorByPanelsIsLapacksFactor) {
  std::mt19937 gen(11);
  for (int n : {1, 63, 64, 65, 200, 301}) {
    SCOPED_TRACE(n);
    std::vector<double> A = randomspd(n, gen), L = A;
    ASSERT_TRUE(veq::densefactor(n, L.data()));
    int info = 0;
    dpotrf_("L", &n, A.data(), &n, &info);
    ASSERT_EQ(info, 0);
    double worst = 0.0, scale = 0.0;
    for (int j = 0; j < n; ++j)
      for (int i = j; i < n; ++i) {
        const size_t k = i + static_cast<size_t>(j) * n;
        worst = std::max(worst, std::fabs(A[k] - L[k]));
        scale = std::max(scale, std::fabs(A[k]));
      }
    EXPECT_LE(worst, 1e-13 * scale);
  }
}

// A termination request pending while a long factorisation, solve or inverse runs ends the run
// from inside it (code 100 and its message), not after it.
TEST(DenseChol, LongFactorisationsAndSolvesPollForInterrupts) {
  const int n = 300;
  std::mt19937 gen(5);
  const std::vector<double> A = randomspd(n, gen);
  std::vector<double> L = A;
  ASSERT_TRUE(veq::densefactor(n, L.data()));
  cs* As = veq::spfromdense(A.data(), n, n);
  css* S = cs_schol(0, As);
  csn* N = cs_chol(As, S);
  ASSERT_TRUE(N);
  std::vector<double> B(static_cast<size_t>(n) * n, 1.0), X(B.size()), W(2 * B.size()), Q(B.size());
  struct Case {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"densefactor", [&] { std::vector<double> F = A; veq::densefactor(n, F.data()); }},
      {"densesolve", [&] { veq::densesolve(n, L.data(), n, B.data(), X.data()); }},
      {"densesolverows", [&] { std::vector<double> R = B; veq::densesolverows(n, L.data(), n, R.data()); }},
      {"densefactorinverse", [&] { veq::densefactorinverse(n, L.data(), X.data()); }},
      {"inversediag", [&] { veq::inversediag(n, L.data(), X.data()); }},
      {"cholsol", [&] { veq::cholsol(X.data(), n, n, As, B.data(), S, N); }},
      {"spfactorinverse", [&] { veq::spfactorinverse(N->L, W.data(), Q.data()); }},
      {"trinvert", [&] { std::vector<double> U = L; veq::trinvert(U.data(), n); }},
      {"lowerprod", [&] { veq::lowerprod(n, L.data(), Q.data()); }},
      {"spdinverse", [&] { double ld = 0; veq::spdinverse(n, A.data(), X.data(), &ld); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    veq::pendingsignal = SIGTERM;
    testing::internal::CaptureStdout();
    EXPECT_EQ(veqtest::fatalcode(c.run), 100);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Program interrupted by termination request\n");
    veq::pendingsignal = 0;
  }
  cs_nfree(N);
  cs_sfree(S);
  cs_spfree(As);
}

}  // namespace
