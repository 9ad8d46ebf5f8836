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

// Two units side by side in the lanes of a Pair: each lane gives that unit's scalar result to the
// bit, the sums over the lanes meet unit j before unit j+1, and a pair with one unit that is not
// positive definite fails as a whole, leaving its outputs alone.
template <int N>
void checkpair(std::mt19937& gen) {
  const int n = N, F = 4;
  std::vector<double> A0 = randomvec(gen, n * F), A1 = randomvec(gen, n * F), x0 = randomvec(gen, F),
                      x1 = randomvec(gen, F);
  std::vector<sk::Pair> Ap(n * F), xp(F), yp(n), Cp(n * F);
  sk::pairload(n * F, A0.data(), A1.data(), Ap.data());
  sk::pairload(F, x0.data(), x1.data(), xp.data());
  sk::mvl<N, 4>(n, F, Ap.data(), xp.data(), yp.data());
  std::vector<double> y0(n), y1(n), w0(n), w1(n);
  sk::pairstore(n, yp.data(), y0.data(), y1.data());
  veq::mv(n, F, A0.data(), x0.data(), w0.data());
  veq::mv(n, F, A1.data(), x1.data(), w1.data());
  EXPECT_TRUE(samebits(y0, w0) && samebits(y1, w1)) << "mv lanes n " << n;
  const sk::Pair d = sk::dotl<N>(n, Ap.data(), Ap.data() + n);
  EXPECT_EQ(d[0], veq::dot(n, A0.data(), A0.data() + n));
  EXPECT_EQ(d[1], veq::dot(n, A1.data(), A1.data() + n));
  const std::vector<double> P0 = spd(gen, n), P1 = spd(gen, n);
  std::vector<sk::Pair> Pp(n * n), Ip(n * n);
  sk::pairload(n * n, P0.data(), P1.data(), Pp.data());
  sk::Pair ld;
  ASSERT_TRUE(sk::spdinversel<N>(Pp.data(), Ip.data(), &ld));
  std::vector<double> I0(n * n), I1(n * n), W0(n * n), W1(n * n);
  sk::pairstore(n * n, Ip.data(), I0.data(), I1.data());
  double l0 = 0.0, l1 = 0.0;
  veq::spdinverse(n, P0.data(), W0.data(), &l0);
  veq::spdinverse(n, P1.data(), W1.data(), &l1);
  EXPECT_TRUE(samebits(I0, W0) && samebits(I1, W1)) << "spdinverse lanes n " << n;
  EXPECT_EQ(ld[0], l0);
  EXPECT_EQ(ld[1], l1);
  // Sums over the units: lane 0 meets the sum first, as in a loop over the units (the other
  // order gives 1e16 + 2 and 1 here).
  double acc = 1.0;
  sk::addunits(acc, sk::Pair{1.0e16, 1.0});
  EXPECT_EQ(acc, (1.0 + 1.0e16) + 1.0);
  acc = 1.0;
  sk::subunits(acc, sk::Pair{-1.0e16, -1.0});
  EXPECT_EQ(acc, (1.0 + 1.0e16) + 1.0);
  // Two neighbouring sums at once: each meets its own value of unit j, then of unit j+1.
  double acc2[2] = {1.0, -1.0};
  sk::subunits2(acc2, sk::Pair{-1.0e16, -1.0}, sk::Pair{1.0e16, 1.0});
  EXPECT_EQ(acc2[0], (1.0 + 1.0e16) + 1.0);
  EXPECT_EQ(acc2[1], (-1.0 - 1.0e16) - 1.0);
  for (int bad = 0; bad < 2; ++bad) {
    std::vector<double> Q0 = P0, Q1 = P1;
    (bad == 0 ? Q0 : Q1)[(n - 1) + (n - 1) * n] = -1.0;
    sk::pairload(n * n, Q0.data(), Q1.data(), Pp.data());
    std::vector<sk::Pair> Jp(n * n, sk::Pair{9.0, 9.0});
    sk::Pair l = {5.0, 5.0};
    EXPECT_FALSE(sk::spdinversel<N>(Pp.data(), Jp.data(), &l)) << "lane " << bad;
    EXPECT_EQ(l[0], 5.0);
    EXPECT_EQ(Jp[0][bad], 9.0);
  }
}

TEST(SmallKernels, TwoUnitsInTheLanesGiveEachUnitsResultToTheBit) {
  std::mt19937 gen(41);
  for (int rep = 0; rep < 20; ++rep) {
    checkpair<1>(gen);
    checkpair<2>(gen);
    checkpair<3>(gen);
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
