// The fixed-size kernels must give the generic routines' results to the bit (the listings of a
// fit do not change with them), at every size they are instantiated for and through the
// run-time fallback; and the zero-filled store block must read as zeros however it was made.
#include "common/linalg/smallkernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/linalg/matrix.h"
#include "common/linalg/zeroblock.h"

namespace {

namespace sk = veq::small;

std::vector<double> randomvec(std::mt19937& gen, int n) {
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(gen);
  return v;
}

// A positive definite n x n matrix X'X/m + I with awkward digits.
std::vector<double> spd(std::mt19937& gen, int n) {
  const int m = n + 3;
  std::vector<double> X = randomvec(gen, m * n), A(n * n);
  veq::symcrossprod(m, n, X.data(), X.data(), A.data());
  for (int i = 0; i < n * n; ++i) A[i] /= 7.0;
  for (int i = 0; i < n; ++i) A[i + i * n] += 1.0;
  return A;
}

bool samebits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Runs the kernels at the fixed size N (0: run-time size n) against the generic routines.
template <int N>
void checksize(int n, std::mt19937& gen) {
  const int F = 5;  // a run-time outer size beside the fixed one
  std::vector<double> A = randomvec(gen, n * n), B = randomvec(gen, n * F), x = randomvec(gen, n),
                      y = randomvec(gen, n), xF = randomvec(gen, F);
  EXPECT_EQ(sk::dot<N>(n, x.data(), y.data()), veq::dot(n, x.data(), y.data())) << "n " << n;
  const std::vector<double> A2 = randomvec(gen, n * n);
  EXPECT_EQ(sk::trprod<N>(n, A.data(), A2.data()), veq::trprod(n, A.data(), A2.data())) << "n " << n;
  std::vector<double> got(n), want(n);
  sk::mv<N, N>(n, n, A.data(), x.data(), got.data());
  veq::mv(n, n, A.data(), x.data(), want.data());
  EXPECT_TRUE(samebits(got, want)) << "mv n " << n;
  sk::mv<N, 0>(n, F, B.data(), xF.data(), got.data());
  veq::mv(n, F, B.data(), xF.data(), want.data());
  EXPECT_TRUE(samebits(got, want)) << "mv n x F, n " << n;
  std::vector<double> C1(n * F), C2(n * F);
  sk::matmulc<N, N>(n, n, F, A.data(), B.data(), C1.data());
  veq::matmulc(n, n, F, A.data(), B.data(), C2.data());
  EXPECT_TRUE(samebits(C1, C2)) << "matmulc n " << n;
  std::vector<double> Bt = randomvec(gen, F * F), D1(n * F), D2(n * F);
  sk::matmulc<N, 0>(n, F, F, B.data(), Bt.data(), D1.data());
  veq::matmulc(n, F, F, B.data(), Bt.data(), D2.data());
  EXPECT_TRUE(samebits(D1, D2)) << "matmulc n x F, n " << n;
  std::vector<double> P = spd(gen, n), I1(n * n, 9.0), I2(n * n, 9.0);
  double ld1 = 0.0, ld2 = 0.0;
  EXPECT_EQ(sk::spdinverse<N>(n, P.data(), I1.data(), &ld1), 1);
  EXPECT_EQ(veq::spdinverse(n, P.data(), I2.data(), &ld2), 1);
  EXPECT_TRUE(samebits(I1, I2)) << "spdinverse n " << n;
  EXPECT_EQ(ld1, ld2) << "log det n " << n;
  // Not positive definite: both fail and leave the result and the log determinant alone.
  P[(n - 1) + (n - 1) * n] = -1.0;
  std::vector<double> J1(n * n, 9.0), J2(n * n, 9.0);
  double l1 = 5.0, l2 = 5.0;
  EXPECT_EQ(sk::spdinverse<N>(n, P.data(), J1.data(), &l1), 0);
  EXPECT_EQ(veq::spdinverse(n, P.data(), J2.data(), &l2), 0);
  EXPECT_TRUE(samebits(J1, J2));
  EXPECT_EQ(l1, 5.0);
}

TEST(SmallKernels, EqualTheGenericRoutinesToTheBit) {
  std::mt19937 gen(38);
  for (int rep = 0; rep < 20; ++rep) {
    checksize<1>(1, gen);
    checksize<2>(2, gen);
    checksize<3>(3, gen);
    for (int n : {1, 2, 4, 6}) checksize<0>(n, gen);
  }
}

TEST(SmallKernels, WithsizeFixesOneToThreeAndFallsBackBeyond) {
  for (int n : {0, 1, 2, 3, 4, 9}) {
    const int fixed = sk::withsize(n, []<int N>() { return N; });
    EXPECT_EQ(fixed, n >= 1 && n <= 3 ? n : 0) << "n " << n;
  }
}

TEST(ZeroBlock, ReadsAsZerosSmallOrLargeAndAfterReuse) {
  for (std::size_t count : {std::size_t{0}, std::size_t{10}, (std::size_t{1} << 20) + 5}) {  // 8 MB: the mapped form
    veq::ZeroBlock b;
    b.assign(count);
    ASSERT_EQ(b.size(), count);
    bool zero = true;
    for (std::size_t i = 0; i < count; ++i) zero = zero && b.data()[i] == 0.0;
    EXPECT_TRUE(zero) << count;
    for (std::size_t i = 0; i < count; ++i) b.data()[i] = 1.5;
    b.assign(count);  // a second fit in the same run starts from zeros again
    zero = true;
    for (std::size_t i = 0; i < count; ++i) zero = zero && b.data()[i] == 0.0;
    EXPECT_TRUE(zero) << count;
    veq::ZeroBlock moved(std::move(b));
    EXPECT_EQ(moved.size(), count);
    EXPECT_EQ(b.size(), 0u);
  }
}

}  // namespace
