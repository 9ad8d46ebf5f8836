// The sparse route of the column systems against the dense one on small systems: the
// log-determinant, solves, the selected inverse on the system's pattern, a system that is not
// positive definite refused, refactoring new values on the analysed pattern, the choice of route.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/linalg/densechol.h"
#include "common/linalg/sparsechol.h"
#include "common/linalg/sparsekit.h"

namespace {

// A random symmetric diagonally dominant matrix with a share of its off-diagonal pairs non-zero
// (column-major, both triangles).
std::vector<double> randomsparsespd(int n, double share, std::mt19937& gen) {
  std::uniform_real_distribution<double> U(-1, 1);
  std::bernoulli_distribution keep(share);
  std::vector<double> A(static_cast<size_t>(n) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i)
      if (keep(gen)) A[i + static_cast<size_t>(j) * n] = A[j + static_cast<size_t>(i) * n] = U(gen);
  for (int i = 0; i < n; ++i) {
    double s = 1.0;
    for (int j = 0; j < n; ++j) s += std::fabs(A[i + static_cast<size_t>(j) * n]);
    A[i + static_cast<size_t>(i) * n] = s;
  }
  return A;
}

// The dense factor and X = L^-1 of A, the reference for every entry of the inverse.
struct DenseRef {
  std::vector<double> L, X;
  DenseRef(int n, const std::vector<double>& A) : L(A), X(A.size()) {
    EXPECT_TRUE(veq::densefactor(n, L.data()));
    EXPECT_TRUE(veq::densefactorinverse(n, L.data(), X.data()));
  }
};

TEST(SparseChol, FactorSolvesAndSelectedInverseAgreeWithTheDenseRoute) {
  std::mt19937 gen(41);
  std::uniform_real_distribution<double> U(-2, 2);
  struct Case {
    int n;
    double share;
  } cases[] = {{1, 0.0}, {7, 0.3}, {60, 0.05}, {300, 0.01}, {120, 0.5}};
  for (const Case& c : cases) {
    const int n = c.n;
    const std::vector<double> A = randomsparsespd(n, c.share, gen);
    cs* S = veq::spfromdense(A.data(), n, n);
    veq::SparseChol chol;
    ASSERT_TRUE(chol.analyse(S));
    ASSERT_TRUE(chol.layout(S));
    ASSERT_TRUE(chol.factor(S)) << n;
    DenseRef ref(n, A);
    const double ld = veq::denselogdet(n, ref.L.data());
    EXPECT_NEAR(chol.logdet(), ld, 1e-12 * std::fabs(ld) + 1e-13) << n;
    for (int r : {1, 3}) {
      std::vector<double> B(static_cast<size_t>(n) * r), Xs(B.size()), Xd(B.size());
      for (double& v : B) v = U(gen);
      chol.solve(r, B.data(), Xs.data());
      veq::densesolve(n, ref.L.data(), r, B.data(), Xd.data());
      for (size_t k = 0; k < B.size(); ++k) EXPECT_NEAR(Xs[k], Xd[k], 1e-12) << n;
      chol.solve(r, B.data(), B.data());  // in place
      EXPECT_EQ(B, Xs) << n;
    }
    ASSERT_TRUE(chol.selectedinverse());
    // Every diagonal entry, and every pair that is non-zero in A, as 1 x 1 and 2 x 2 blocks.
    for (long j = 0; j < n; ++j) {
      double v = 0.0;
      ASSERT_TRUE(chol.inverseblock(1, &j, &v));
      EXPECT_NEAR(v, veq::inverseentry(n, ref.X.data(), j, j), 1e-13) << n;
      for (long i = j + 1; i < n; ++i) {
        if (A[i + static_cast<size_t>(j) * n] == 0.0) continue;
        const long idx[2] = {i, j};
        double blk[4];
        ASSERT_TRUE(chol.inverseblock(2, idx, blk)) << n << " " << i << " " << j;
        EXPECT_NEAR(blk[1], veq::inverseentry(n, ref.X.data(), i, j), 1e-13) << n;
        EXPECT_EQ(blk[1], blk[2]);
        EXPECT_NEAR(blk[3], veq::inverseentry(n, ref.X.data(), j, j), 1e-13) << n;
      }
    }
    cs_spfree(S);
  }
}

// Shapes whose factors have supernodes of every size: a full matrix (one supernode), bands, an
// arrow (a dense border below a diagonal), dense diagonal blocks joined by a chain, and crossed
// groups (every pair of units met by one group joined, as the column systems are). Every entry
// the factor's pattern holds (not only those of A) equals the dense inverse's.
std::vector<double> shapedspd(const std::string& shape, int n, std::mt19937& gen) {
  std::uniform_real_distribution<double> U(-1, 1);
  std::vector<double> A(static_cast<size_t>(n) * n, 0.0);
  auto join = [&](int i, int j) {
    if (i != j) A[i + static_cast<size_t>(j) * n] = A[j + static_cast<size_t>(i) * n] = U(gen);
  };
  if (shape == "full") {
    for (int j = 0; j < n; ++j)
      for (int i = j + 1; i < n; ++i) join(i, j);
  } else if (shape == "band3" || shape == "band12") {
    const int w = shape == "band3" ? 3 : 12;
    for (int j = 0; j < n; ++j)
      for (int i = j + 1; i < n && i <= j + w; ++i) join(i, j);
  } else if (shape == "arrow") {
    for (int j = 0; j < n; ++j)
      for (int i = n - 7; i < n; ++i) join(i, j);
  } else if (shape == "blocks") {
    for (int b = 0; b < n; b += 9) {
      for (int j = b; j < std::min(n, b + 9); ++j)
        for (int i = j + 1; i < std::min(n, b + 9); ++i) join(i, j);
      if (b + 9 < n) join(b + 8, b + 9);
    }
  } else if (shape == "crossed") {
    // Groups of 2 to 6 units, most of them within one of four departments.
    std::uniform_int_distribution<int> size(2, 6), dept(0, 3), within(0, n / 4 - 1), any(0, n - 1);
    std::bernoulli_distribution stray(0.1);
    for (int g = 0; g < n; ++g) {
      const int d = dept(gen), k = size(gen);
      std::vector<int> u;
      for (int t = 0; t < k; ++t) u.push_back(stray(gen) ? any(gen) : d * (n / 4) + within(gen));
      for (int a : u)
        for (int b : u) join(a, b);
    }
  }
  for (int i = 0; i < n; ++i) {
    double s = 1.0;
    for (int j = 0; j < n; ++j) s += std::fabs(A[i + static_cast<size_t>(j) * n]);
    A[i + static_cast<size_t>(i) * n] = s;
  }
  return A;
}

TEST(SparseChol, TheSelectedInverseEqualsTheDenseInverseOnTheFactorsPattern) {
  std::mt19937 gen(29);
  struct Case {
    const char* shape;
    int n;
  } cases[] = {{"full", 1}, {"full", 2}, {"full", 150}, {"band3", 200}, {"band12", 300}, {"arrow", 120},
               {"blocks", 200}, {"crossed", 240}, {"crossed", 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + " " + std::to_string(c.n));
    const int n = c.n;
    const std::vector<double> A = shapedspd(c.shape, n, gen);
    cs* S = veq::spfromdense(A.data(), n, n);
    veq::SparseChol chol;
    ASSERT_TRUE(chol.analyse(S));
    ASSERT_TRUE(chol.layout(S));
    ASSERT_TRUE(chol.factor(S));
    ASSERT_TRUE(chol.selectedinverse());
    DenseRef ref(n, A);
    long held = 0;
    for (long j = 0; j < n; ++j)
      for (long i = j; i < n; ++i) {
        const long p = chol.inverseindex(i, j);
        if (A[i + static_cast<size_t>(j) * n] != 0.0) ASSERT_GE(p, 0) << i << " " << j;
        if (p < 0) continue;
        ++held;
        EXPECT_EQ(chol.inverseindex(j, i), p);
        const double z = veq::inverseentry(n, ref.X.data(), i, j);
        EXPECT_NEAR(chol.inverse()[p], z, 1e-13 * (1.0 + std::fabs(z))) << i << " " << j;
      }
    EXPECT_GE(held, static_cast<long>(chol.factornonzeros()));
    // The places of a set of unknowns at once: those of every pair, in the set's own order, and
    // a refusal where a pair lies off the pattern.
    std::vector<long> set;
    for (long k = n - 1; k >= 0; k -= 3) set.push_back(k);
    for (size_t a = 0; a < set.size(); ++a) {
      std::vector<long> pick;
      for (size_t b = 0; b <= a; ++b) pick.push_back(set[(a + b * 7) % set.size()]);
      std::sort(pick.begin(), pick.end());
      pick.erase(std::unique(pick.begin(), pick.end()), pick.end());
      std::reverse(pick.begin(), pick.end());
      const int m = static_cast<int>(pick.size());
      bool onpattern = true;
      for (int x = 0; x < m; ++x)
        for (int y = 0; y < m; ++y) onpattern = onpattern && chol.inverseindex(pick[x], pick[y]) >= 0;
      std::vector<int> places(static_cast<size_t>(m) * m, -1);
      ASSERT_EQ(chol.inverseindices(m, pick.data(), places.data()), onpattern) << m;
      for (int x = 0; onpattern && x < m; ++x)
        for (int y = 0; y < m; ++y)
          EXPECT_EQ(places[x + static_cast<size_t>(y) * m], chol.inverseindex(pick[x], pick[y])) << x << " " << y;
    }
    cs_spfree(S);
  }
}

TEST(SparseChol, ABlockOffTheFactorsPatternIsRefused) {
  // Diagonal: nothing fills in, no off-diagonal entry of the inverse is kept.
  const int n = 4;
  std::vector<double> A(n * n, 0.0);
  for (int i = 0; i < n; ++i) A[i + i * n] = i + 1.0;
  cs* S = veq::spfromdense(A.data(), n, n);
  veq::SparseChol chol;
  ASSERT_TRUE(chol.analyse(S));
  ASSERT_TRUE(chol.layout(S));
  ASSERT_TRUE(chol.factor(S));
  ASSERT_TRUE(chol.selectedinverse());
  const long idx[2] = {0, 3};
  double blk[4];
  EXPECT_FALSE(chol.inverseblock(2, idx, blk));
  ASSERT_TRUE(chol.inverseblock(1, idx + 1, blk));
  EXPECT_DOUBLE_EQ(blk[0], 0.25);
  cs_spfree(S);
}

TEST(SparseChol, NewValuesOnTheAnalysedPatternAndANonPositiveDefiniteSystem) {
  std::mt19937 gen(5);
  const int n = 40;
  std::vector<double> A = randomsparsespd(n, 0.1, gen);
  cs* S = veq::spfromdense(A.data(), n, n);
  veq::SparseChol chol;
  ASSERT_TRUE(chol.analyse(S));
  ASSERT_TRUE(chol.layout(S));
  ASSERT_TRUE(chol.factor(S));
  // The same pattern with the diagonal halved and then made negative at one unknown.
  for (int j = 0; j < n; ++j)
    for (int p = S->p[j]; p < S->p[j + 1]; ++p)
      if (S->i[p] == j) S->x[p] = A[j + static_cast<size_t>(j) * n] *= 0.75;
  ASSERT_TRUE(chol.factor(S));
  DenseRef ref(n, A);
  EXPECT_NEAR(chol.logdet(), veq::denselogdet(n, ref.L.data()), 1e-11);
  for (int p = S->p[n / 2]; p < S->p[n / 2 + 1]; ++p)
    if (S->i[p] == n / 2) S->x[p] = -1.0;
  EXPECT_FALSE(chol.factor(S));
  cs_spfree(S);
  // Indefinite 2 x 2 (eigenvalues 3 and -1).
  std::vector<double> B = {1.0, 2.0, 2.0, 1.0};
  cs* T = veq::spfromdense(B.data(), 2, 2);
  veq::SparseChol c2;
  ASSERT_TRUE(c2.analyse(T));
  ASSERT_TRUE(c2.layout(T));
  EXPECT_FALSE(c2.factor(T));
  cs_spfree(T);
}

TEST(SparseChol, OnlyTheUpperTriangleIsRead) {
  // A system stored with both triangles, its lower one then overwritten: the factor is that of
  // the upper triangle, digit for digit, on the first factorisation and on a later one.
  std::mt19937 gen(17);
  const int n = 50;
  const std::vector<double> A = randomsparsespd(n, 0.15, gen);
  cs* Full = veq::spfromdense(A.data(), n, n);
  // spfromdense reads entry (i, j) at i*n + j.
  std::vector<double> U = A;
  for (int j = 0; j < n; ++j)
    for (int i = j + 1; i < n; ++i) U[static_cast<size_t>(i) * n + j] = 0.0;
  cs* Up = veq::spfromdense(U.data(), n, n);
  for (int j = 0; j < n; ++j)
    for (int p = Full->p[j]; p < Full->p[j + 1]; ++p)
      if (Full->i[p] > j) Full->x[p] = 1e3;
  veq::SparseChol a, b;
  ASSERT_TRUE(a.analyse(Full));
  ASSERT_TRUE(b.analyse(Up));
  ASSERT_TRUE(a.layout(Full));
  ASSERT_TRUE(b.layout(Up));
  std::vector<double> rhs(n), xa(n), xb(n);
  for (int i = 0; i < n; ++i) rhs[static_cast<size_t>(i)] = 1.0 + i % 3;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(a.factor(Full)) << round;
    ASSERT_TRUE(b.factor(Up)) << round;
    EXPECT_EQ(a.logdet(), b.logdet()) << round;
    a.solve(1, rhs.data(), xa.data());
    b.solve(1, rhs.data(), xb.data());
    EXPECT_EQ(xa, xb) << round;
  }
  DenseRef ref(n, A);
  EXPECT_NEAR(a.logdet(), veq::denselogdet(n, ref.L.data()), 1e-11);
  cs_spfree(Full);
  cs_spfree(Up);
}

TEST(SparseChol, TheDenseRouteIsChosenByThePredictedWork) {
  std::mt19937 gen(3);
  struct Case {
    int n;
    double share;  // of non-zero off-diagonal pairs; 0: tridiagonal
    bool dense;
  } cases[] = {{200, 1.0, true}, {200, 0.3, true}, {200, 0.0, false}, {1000, 0.0, false}, {500, 0.002, false}};
  for (const Case& c : cases) {
    std::vector<double> A = c.share > 0.0 ? randomsparsespd(c.n, c.share, gen)
                                          : std::vector<double>(static_cast<size_t>(c.n) * c.n, 0.0);
    if (c.share == 0.0)
      for (int i = 0; i < c.n; ++i) {
        A[i + static_cast<size_t>(i) * c.n] = 4.0;
        if (i + 1 < c.n) A[i + 1 + static_cast<size_t>(i) * c.n] = A[i + static_cast<size_t>(i + 1) * c.n] = 1.0;
      }
    cs* S = veq::spfromdense(A.data(), c.n, c.n);
    veq::SparseChol chol;
    ASSERT_TRUE(chol.analyse(S));
    EXPECT_EQ(veq::densefaster(chol), c.dense) << c.n << " " << c.share;
    // A factorisation waits for the layout, which takes only the pattern analysed.
    EXPECT_FALSE(chol.factor(S)) << c.n << " " << c.share;
    std::vector<double> I(static_cast<size_t>(c.n) * c.n, 0.0);
    for (int i = 0; i < c.n; ++i) I[i + static_cast<size_t>(i) * c.n] = 1.0;
    cs* D = veq::spfromdense(I.data(), c.n, c.n);
    EXPECT_FALSE(chol.layout(D)) << c.n << " " << c.share;
    cs_spfree(D);
    ASSERT_TRUE(chol.layout(S));
    EXPECT_TRUE(chol.factor(S)) << c.n << " " << c.share;
    cs_spfree(S);
  }
}

}  // namespace
