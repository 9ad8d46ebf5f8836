// Degrees of freedom of the gamma tests, the level-2 design of a unit, and the restricted
// information of two units at once against one unit after the other.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include "veq2/model/modelspec.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/model/mdmstate.h"

namespace {

using namespace veq2;

// Coefficient 0: random, level-2 terms (intercept, W1, W2); coefficient 1: fixed, (intercept).
void twocoefs(long N, long J) {
  resetmodelspec();
  resetmdmstate();
  resetestimstate();
  counts.n2 = 2;
  counts.N = N;
  mc.n1p = 3;
  mc.n2p = 3;
  mc.ncoef = 2;
  mia.fixedcoef = {0, 1, 0};
  mia.nl2terms = {3, 1, 0};
  mia.l2map = {0, 1, 2, 0, -99, -99, -99, -99, -99};
  est.F = 4;
  est.f = 1;
  est.J = J;
  est.N = N;
}

TEST(GammaMap, DegreesOfFreedomByCoefficientKind) {
  twocoefs(400, 50);
  int df[8];
  gammamap(df, 2);
  EXPECT_EQ(df[0], 47);
  EXPECT_EQ(df[1], 47);
  EXPECT_EQ(df[2], 47);
  EXPECT_EQ(df[3], 400 - 50 - 1);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(df[i], 0);
}

TEST(GammaMap, FixedOnlyCoefficientWithoutLevel1DegreesOfFreedomIsFlagged) {
  twocoefs(50, 50);  // N - f J - c_fix = -1
  int df[8];
  gammamap(df, 2);
  EXPECT_EQ(df[3], 50 - 1);
  EXPECT_EQ(df[7], 1);
}

TEST(GammaMap, ConstrainedAwayTermsAddToTheRemainingGammas) {
  twocoefs(400, 50);
  est.F = 3;
  cons.ndropped = 1;
  cons.constraincode = {0, 1, -1, 0};  // gamma 2 joins gamma 1 and is removed
  int df[6];
  gammamap(df, 2);
  EXPECT_EQ(df[0], 48);
  EXPECT_EQ(df[1], 48);
  EXPECT_EQ(df[2], 349);
}

TEST(DesignRow, LevelTwoValuesAndConstraintMatrix) {
  twocoefs(400, 2);
  l2.l2data = {1.5, -2.0, 3.0, 4.0};  // unit 0: W1 1.5, W2 -2; unit 1: 3, 4
  double out[2 * 4], full[8];
  designrow(4, 2, 1, full, out);
  // Column 0 (coefficient 0): gammas 0..2 = 1, W1, W2; column 1: gamma 3 = 1.
  EXPECT_EQ(std::vector<double>(out, out + 8), (std::vector<double>{1, 3, 4, 0, 0, 0, 0, 1}));
  // Constraint: gamma 2 equal to gamma 1, F = 3: out = C (3 x 4) times the full design.
  cons.ndropped = 1;
  cons.constraintmat.assign(16, 0.0);
  double C[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};  // columns of length 4 (F + D)
  std::copy(C, C + 16, cons.constraintmat.begin());
  double out3[6];
  designrow(3, 2, 1, full, out3);
  EXPECT_EQ(std::vector<double>(out3, out3 + 6), (std::vector<double>{1, 7, 0, 0, 0, 1}));
}

// Design rows whose gamma c multiplies coefficient gq[c] alone: the cross-products through the
// one product of each sum equal the full sums to the bit, for level-2 values of 0 and -0, zeros
// in X'X, and (through the full sums) values that are not finite or products that overflow.
TEST(UnitCross, OneCoefficientPerGammaGivesTheFullSumsToTheBit) {
  constexpr int Q = 3, F = 5;
  const int gq[F] = {0, 0, 1, 1, 2};
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double w, g00, g21, scale;
  };
  const Case cases[] = {{"level-2 value", 1.5, 2.25, -0.75, 1.0},  {"zero value", 0.0, 2.25, -0.75, 1.0},
                        {"negative zero", -0.0, 2.25, -0.75, 1.0}, {"zero cross-products", -2.0, 0.0, -0.0, 1.0},
                        {"infinite X'X", 1.5, inf, -0.75, 1.0},    {"products overflow", 1e200, 2.25, -0.75, 1e200}};
  for (const Case& c : cases) {
    double G[Q * Q] = {c.g00, 0.5, -1.25, 0.5, 3.0, c.g21, -1.25, c.g21, 1.75};
    for (double& x : G) x *= c.scale;
    const double g[Q] = {0.3, -1.1, 2.7};
    // Column q of W is row q of W_j: (1, w) for coefficient 0, (1, -w) for 1, (w) for 2.
    double W[F * Q] = {};
    W[0 + 0 * F] = 1.0;
    W[1 + 0 * F] = c.w;
    W[2 + 1 * F] = 1.0;
    W[3 + 1 * F] = -c.w;
    W[4 + 2 * F] = c.w;
    double GW[2][Q * F], Wxy[2][F], Wxxw[2][F * F];
    unitcrossw(F, Q, G, W, g, GW[0], Wxy[0], Wxxw[0]);
    unitcrossw(F, Q, G, W, g, GW[1], Wxy[1], Wxxw[1], gq);
    EXPECT_EQ(std::memcmp(GW[0], GW[1], sizeof GW[0]), 0) << c.name;
    EXPECT_EQ(std::memcmp(Wxy[0], Wxy[1], sizeof Wxy[0]), 0) << c.name;
    EXPECT_EQ(std::memcmp(Wxxw[0], Wxxw[1], sizeof Wxxw[0]), 0) << c.name;
  }
}

// Units j and j+1 side by side in the lanes must add to every sum of the restricted information
// exactly what unit j and then unit j+1 add one at a time.
template <int FS, int FX>
void pairinfo(std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  auto rnd = [&](int n) {
    std::vector<double> v(n);
    for (double& x : v) x = u(gen);
    return v;
  };
  // A symmetric positive definite matrix with awkward digits.
  auto spd = [&](int n) {
    std::vector<double> X = rnd(n * n), S(n * n, 0.0);
    for (int c = 0; c < n; ++c)
      for (int r = 0; r < n; ++r) {
        for (int k = 0; k < n; ++k) S[r + c * n] += X[k + r * n] * X[k + c * n] / 3.0;
        if (r == c) S[r + c * n] += 1.0;
      }
    return S;
  };
  const std::vector<double> Tinv = spd(FS), Vg = spd(FX);
  const double s2 = 1.7;
  std::vector<double> A[2] = {spd(FS), spd(FS)}, U[2] = {rnd(FS * FX), rnd(FS * FX)}, C[2] = {spd(FS), spd(FS)};
  RestrictedInfo one, two;
  reminfostart(one, FS, FX);
  // Every sum starts at an awkward value (from zero, a + b and b + a are the same), so that the
  // order in which the two units meet it shows.
  for (std::vector<double>* v : {&one.KK, &one.Hk, &one.H2k, &one.T2, &one.QCU, &one.YCU})
    for (double& x : *v) x = u(gen) * 1.0e3;
  one.trTCTC = u(gen) * 1.0e3;
  two = one;
  for (int j = 0; j < 2; ++j) reminfounitsized<FS, FX>(one, A[j].data(), U[j].data(), C[j].data(), Tinv.data(), Vg.data(), s2);
  using veq::small::Pair;
  std::vector<Pair> Ap(FS * FS), Up(FS * FX), Cp(FS * FS), Tp(FS * FS), Vp(FX * FX);
  veq::small::pairload(FS * FS, A[0].data(), A[1].data(), Ap.data());
  veq::small::pairload(FS * FX, U[0].data(), U[1].data(), Up.data());
  veq::small::pairload(FS * FS, C[0].data(), C[1].data(), Cp.data());
  veq::small::pairsplat(FS * FS, Tinv.data(), Tp.data());
  veq::small::pairsplat(FX * FX, Vg.data(), Vp.data());
  reminfopairsized<FS, FX>(two, Ap.data(), Up.data(), Cp.data(), Tp.data(), Vp.data(), Pair{s2, s2});
  auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  };
  EXPECT_TRUE(same(one.KK, two.KK)) << FS << " " << FX;
  EXPECT_TRUE(same(one.Hk, two.Hk)) << FS << " " << FX;
  EXPECT_TRUE(same(one.H2k, two.H2k)) << FS << " " << FX;
  EXPECT_TRUE(same(one.T2, two.T2)) << FS << " " << FX;
  EXPECT_TRUE(same(one.QCU, two.QCU)) << FS << " " << FX;
  EXPECT_TRUE(same(one.YCU, two.YCU)) << FS << " " << FX;
  EXPECT_EQ(std::memcmp(&one.trTCTC, &two.trTCTC, sizeof(double)), 0);
}

TEST(RestrictedInfo, TwoUnitsInTheLanesAddWhatTheyAddOneAtATime) {
  std::mt19937 gen(7);
  for (int rep = 0; rep < 10; ++rep) {
    pairinfo<1, 1>(gen);
    pairinfo<1, 3>(gen);
    pairinfo<2, 5>(gen);
    pairinfo<2, 8>(gen);
    pairinfo<3, 6>(gen);
  }
}

}  // namespace
