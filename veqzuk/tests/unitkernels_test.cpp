// The units' accumulating products must give the dense kit's results to the bit (the listings
// do not change with them), at the sizes compiled in and through the run-time fallback, and
// starting from whatever the result held.
#include "veqzuk/estimation/unitkernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/linalg/matrix.h"

namespace {

namespace uk = veqzuk::unitk;

// Dividing by 7 leaves long binary fractions, so a product that adds in another order or rounds at
// another step can show up in the last bits.
std::vector<double> randomvec(std::mt19937& gen, int n) {
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(gen) / 7.0;
  return v;
}

// The sizes are compared first, so memcmp stays within both arrays. Comparing bytes is stricter
// than ==: 0.0 and -0.0 differ here, while two NaNs with the same bits agree.
bool samebits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// m x k times k x n (and the transposed forms) at fixed M and K (0: run-time sizes).
template <int M, int K>
void checksizes(int m, int k, int n, std::mt19937& gen) {
  // The transposed factors have the counts of the plain ones with the dimensions swapped. For m =
  // 2, k = 3, n = 4 that is 6 values in A and At, 12 in B and Bt, and 8 in C0.
  const std::vector<double> A = randomvec(gen, m * k), At = randomvec(gen, k * m), B = randomvec(gen, k * n),
                            Bt = randomvec(gen, n * k), C0 = randomvec(gen, m * n);
  // Both results start from the same random C0, so a kernel that overwrites instead of
  // accumulating fails.
  std::vector<double> got = C0, want = C0;
  uk::matmulacc<M, K, true>(m, k, n, A.data(), B.data(), got.data());
  veq::matmulsub(m, k, n, A.data(), B.data(), want.data());
  EXPECT_TRUE(samebits(got, want)) << "matmulsub " << m << " " << k << " " << n;
  // Both go back to C0 before each product, so that a difference in one does not carry into the
  // next check.
  got = want = C0;
  uk::matmulacc<M, K, false>(m, k, n, A.data(), B.data(), got.data());
  veq::matmuladd(m, k, n, A.data(), B.data(), want.data());
  EXPECT_TRUE(samebits(got, want)) << "matmuladd " << m << " " << k << " " << n;
  got = want = C0;
  uk::matmulatbacc<M, K, true>(m, k, n, At.data(), B.data(), got.data());
  veq::matmulsubatb(m, k, n, At.data(), B.data(), want.data());
  EXPECT_TRUE(samebits(got, want)) << "matmulsubatb " << m << " " << k << " " << n;
  got = want = C0;
  uk::matmulatbacc<M, K, false>(m, k, n, At.data(), B.data(), got.data());
  veq::matmuladdatb(m, k, n, At.data(), B.data(), want.data());
  EXPECT_TRUE(samebits(got, want)) << "matmuladdatb " << m << " " << k << " " << n;
  got = want = C0;
  uk::matmuladdabt<M, K>(m, k, n, A.data(), Bt.data(), got.data());
  veq::matmuladdabt(m, k, n, A.data(), Bt.data(), want.data());
  EXPECT_TRUE(samebits(got, want)) << "matmuladdabt " << m << " " << k << " " << n;
}

TEST(UnitKernels, AccumulatingProductsEqualTheDenseKitToTheBit) {
  std::mt19937 gen(81);
  for (int rep = 0; rep < 20; ++rep)
    for (int n : {1, 2, 4, 5}) {
      checksizes<1, 1>(1, 1, n, gen);
      checksizes<2, 1>(2, 1, n, gen);
      checksizes<1, 2>(1, 2, n, gen);
      checksizes<2, 2>(2, 2, n, gen);
      checksizes<3, 2>(3, 2, n, gen);
      // A 0 in either place takes that size from the argument: here M = 2 is compiled in and k = 3
      // is passed at run time.
      checksizes<2, 0>(2, 3, n, gen);
      checksizes<0, 2>(4, 2, n, gen);
      checksizes<0, 0>(5, 4, n, gen);
      checksizes<0, 0>(17, 3, n, gen);  // the dense kit's long-column form
    }
}

TEST(UnitKernels, WithunitsizesFixesTheModelsSizes) {
  struct Case {
    int q2, qr, qc, f, Q, R, C, F;
  };
  // The expected sizes show what falls back to 0: f = 9 clears F alone, qr = 2 or qc = 2 clears
  // both R and C, and q2 = 4 clears all four.
  for (const Case& c : {Case{2, 1, 1, 4, 2, 1, 1, 4}, Case{1, 2, 1, 3, 1, 0, 0, 3}, Case{3, 1, 1, 9, 3, 1, 1, 0},
                        Case{4, 1, 1, 2, 0, 0, 0, 0}, Case{2, 1, 2, 1, 2, 0, 0, 1}}) {
    // The four template sizes come back as the digits of one number: 2, 1, 1, 4 gives 2114. This
    // works because each expected size is below 10.
    const int got = uk::withunitsizes(c.q2, c.qr, c.qc, c.f, []<int Q, int R, int C, int F>() {
      return Q * 1000 + R * 100 + C * 10 + F;
    });
    EXPECT_EQ(got, c.Q * 1000 + c.R * 100 + c.C * 10 + c.F) << c.q2 << " " << c.qr << " " << c.qc << " " << c.f;
  }
}

}  // namespace
