// LU inverse and solve against R (solve, determinant) and the closed-form cases.
#include "common/linalg/lu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/tests/refdata.h"

using namespace veq;
using veqtest::maxabs;
using veqtest::maxdiff;
using veqtest::RefData;
using veqtest::RefMatrix;

namespace {

const RefData& ref() {
  static const RefData data("common/matrix_ref.txt");
  return data;
}

// Row after row, as luinvert takes it.
std::vector<double> rowmajor(const RefMatrix& M) {
  std::vector<double> out;
  for (int i = 0; i < M.rows; ++i)
    for (int j = 0; j < M.cols; ++j) out.push_back(M(i, j));
  return out;
}

}  // namespace

TEST(LuInverse, MatchesR) {
  const RefData& R = ref();
  for (int c = 0; c < R.count("ngen"); ++c) {
    const std::string p = "gen" + std::to_string(c) + "_";
    SCOPED_TRACE(p);
    const RefMatrix& A = R[p + "A"];
    const int n = A.rows;
    const auto Ar = rowmajor(A);
    auto Acopy = Ar;
    std::vector<double> Ainv(n * n), work(n * n);
    const int rc = luinvert(n, Acopy.data(), Ainv.data(), work.data());
    const double det = R[p + "det"].scalar();
    const double kappa = R[p + "kappa"].scalar();
    EXPECT_EQ(rc, det > 0 ? 0 : 2);
    EXPECT_EQ(Acopy, Ar) << "A unchanged";
    EXPECT_NEAR(work[0], det, 1e-13 * kappa * std::fabs(det));
    // ln|det A| over every pivot, whatever the signs of the pivots.
    EXPECT_NEAR(work[1], R[p + "logmod"].scalar(), 1e-13 * kappa);
    const auto want = rowmajor(R[p + "inv"]);
    EXPECT_LE(maxdiff(Ainv.data(), want.data(), want.size()), 1e-14 * kappa * maxabs(want));

    // The same routine on the column-major layout yields the inverse in column-major layout.
    std::vector<double> Cinv(n * n);
    luinvert(n, A.v.data(), Cinv.data(), work.data());
    const auto& wantc = R[p + "inv"].v;
    EXPECT_LE(maxdiff(Cinv.data(), wantc.data(), wantc.size()), 1e-14 * kappa * maxabs(wantc));
  }
}

TEST(LuInverse, ClosedCases) {
  std::vector<double> work(16), Ainv(16, -7.0);

  // One row interchange: the inverse is the matrix itself, det -1, both pivots positive.
  const double swap[4] = {0, 1, 1, 0};
  EXPECT_EQ(luinvert(2, swap, Ainv.data(), work.data()), 2);
  EXPECT_EQ(std::vector<double>(Ainv.begin(), Ainv.begin() + 4), (std::vector<double>{0, 1, 1, 0}));
  EXPECT_EQ(work[0], -1.0);
  EXPECT_EQ(work[1], 0.0);
  EXPECT_EQ(work[2], 0.0);

  // A zero row: det 0 at once, the inverse is not touched.
  const double zerorow[9] = {1, 2, 3, 0, 0, 0, 4, 5, 7};
  Ainv.assign(16, -7.0);
  EXPECT_EQ(luinvert(3, zerorow, Ainv.data(), work.data()), 1);
  EXPECT_EQ(work[0], 0.0);
  EXPECT_EQ(work[1], 0.0);
  EXPECT_EQ(work[2], 0.0);
  EXPECT_EQ(Ainv, std::vector<double>(16, -7.0));

  // Singular without a zero row: the zero pivot becomes 1e-20, det = -2e-20 (one interchange).
  const double singular[4] = {1, 2, 2, 4};
  EXPECT_EQ(luinvert(2, singular, Ainv.data(), work.data()), 2);
  EXPECT_DOUBLE_EQ(work[0], -2e-20);

  // Two negative pivots: det 6 > 0. ln det must be ln 6, not ln 3 (the positive pivot alone).
  const double negpiv[9] = {-1, 0, 0, 0, -2, 0, 0, 0, 3};
  EXPECT_EQ(luinvert(3, negpiv, Ainv.data(), work.data()), 0);
  EXPECT_DOUBLE_EQ(work[0], 6.0);
  EXPECT_DOUBLE_EQ(work[1], std::log(6.0));
  EXPECT_EQ(work[2], 1.0);
  EXPECT_EQ(std::vector<double>(Ainv.begin(), Ainv.begin() + 9),
            (std::vector<double>{-1, 0, 0, 0, -0.5, 0, 0, 0, 1.0 / 3}));

  // 1 x 1.
  const double one = 4.0;
  EXPECT_EQ(luinvert(1, &one, Ainv.data(), work.data()), 0);
  EXPECT_EQ(Ainv[0], 0.25);
  EXPECT_DOUBLE_EQ(work[1], std::log(4.0));
}

// lusolve on given factors and interchanges, against R's solve of the matrix they stand for.
TEST(LuInverse, SolveWithGivenFactors) {
  const RefData& R = ref();
  const RefMatrix& LU = R["solve_LU"];
  const int n = LU.rows;
  const auto LUr = rowmajor(LU);
  std::vector<int> perm;
  for (double x : R["solve_perm"].v) perm.push_back(static_cast<int>(x));
  std::vector<double> b = R["solve_b"].v;  // leading zeros exercise the skip of forward terms
  lusolve(n, LUr.data(), perm.data(), b.data());
  const auto& want = R["solve_x"].v;
  EXPECT_LE(maxdiff(b.data(), want.data(), n), 1e-12 * (1 + maxabs(want)));
}
