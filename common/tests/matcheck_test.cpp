// Matrix checks and the symmetric inverse against R (eigen(symmetric = TRUE), determinant,
// solve, leading minors) on positive definite, indefinite, singular and near-threshold
// matrices, and the closed-form cases of each routine.
#include "common/linalg/matcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/run/runinit.h"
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

// The n x n compact M laid into a buffer of leading dimension ld (other places NaN, so that a
// read outside the block shows).
std::vector<double> withld(const RefMatrix& M, int ld) {
  std::vector<double> out(static_cast<size_t>(ld) * M.cols, NAN);
  for (int j = 0; j < M.cols; ++j)
    for (int i = 0; i < M.rows; ++i) out[i + static_cast<size_t>(j) * ld] = M(i, j);
  return out;
}

}  // namespace

TEST(MatrixChecks, SymmetricTableMatchesR) {
  initrun();
  removetempnames();  // only the special values are needed
  const RefData& R = ref();
  for (int c = 0; c < R.count("nsym"); ++c) {
    const std::string p = "sym" + std::to_string(c) + "_";
    const RefMatrix& A = R[p + "A"];
    const int n = A.rows, ld = n + 2;
    const auto As = withld(A, ld);
    const auto before = As;
    const RefMatrix& ev = R[p + "ev"];
    const double evmax = ev.v.front(), evmin = ev.v.back();
    SCOPED_TRACE(p);

    double cond = -1.0;
    EXPECT_EQ(posdefcheck(n, As.data(), &cond, ld), R[p + "posdef"].scalar());
    // The condition number is only defined well enough to compare away from singularity.
    if (std::fabs(evmin) > 1e-8 * std::fabs(evmax)) {
      EXPECT_NEAR(cond, R[p + "cond"].scalar(), 1e-9 * R[p + "cond"].scalar());
    }
    EXPECT_EQ(posdefcheck(n, As.data(), nullptr, ld), R[p + "posdef"].scalar());

    std::vector<double> work(n * n + 3);
    const double det = R[p + "det"].scalar();
    const double scale = std::pow(maxabs(A.v), n);
    EXPECT_NEAR(matdet(n, As.data(), work.data(), ld), det, 1e-12 * scale);

    EXPECT_EQ(badcorr(n, As.data(), ld), R[p + "badcorr"].scalar());
    cond = -1.0;
    EXPECT_EQ(badcovmat(n, As.data(), &cond, ld), R[p + "badcov"].scalar());
    if (R[p + "badcorr"].scalar() == 1.0) {
      EXPECT_EQ(cond, bigval);
    }

    const RefMatrix& inv = R[p + "inv"];
    if (inv.hasnan()) continue;  // singular: the return code is checked in the closed cases
    std::vector<double> Ainv(static_cast<size_t>(n + 1) * n, -5.0);
    std::vector<double> w(std::max(3, n * (n + 1) / 2));
    const int rc = syminvdet(n, As.data(), Ainv.data(), w.data(), ld, n + 1);
    EXPECT_EQ(rc, det > 0 ? 0 : 2);
    const double kappa = std::fabs(evmax / evmin);
    // Bordering does not pivot: its relative error grows with the condition number kappa.
    EXPECT_NEAR(w[0], det, (1e-12 + 1e-14 * kappa) * std::fabs(det));
    EXPECT_NEAR(w[1], R[p + "logpos"].scalar(), 1e-11 + 1e-14 * kappa);
    EXPECT_EQ(w[2], R[p + "negflag"].scalar());
    std::vector<double> got;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        got.push_back(Ainv[i + j * (n + 1)]);
        EXPECT_EQ(Ainv[i + j * (n + 1)], Ainv[j + i * (n + 1)]) << "inverse exactly symmetric";
      }
    EXPECT_LE(maxdiff(got.data(), inv.v.data(), got.size()), 1e-13 * kappa * maxabs(inv.v));
    for (int i = 0; i < n; ++i) EXPECT_EQ(Ainv[n + i * (n + 1)], -5.0) << "padding row kept";
    for (size_t q = 0; q < As.size(); ++q) {
      if (!std::isnan(before[q])) {
        EXPECT_EQ(As[q], before[q]);
      }
    }
  }
}

TEST(MatrixChecks, PosdefcheckClosedCases) {
  initrun();
  removetempnames();  // only the special values are needed
  struct Case {
    int n;
    std::vector<double> A;
    int want;
    double cond;
  };
  const double at = 1e-13 / 2;
  const Case cases[] = {
      {1, {1e-36}, 0, 1e-36},  // one element: its value is the condition number
      {1, {2.0}, 1, 2.0},
      {1, {-3.0}, 0, -3.0},
      {2, {4, 0, 0, 1}, 1, 4.0},
      {2, {1, 0, 0, 0}, 0, 1e36},  // lambda_min exactly 0
      {2, {1, 0, 0, at}, 0, 1.0 / at},  // exactly 1e-13/n is not positive
      {2, {1, 0, 0, std::nextafter(at, 1.0)}, 1, 1.0 / std::nextafter(at, 1.0)},
      {3, {2, 0, 0, 0, 2, 0, 0, 0, 2}, 1, 1.0},
      {2, {NAN, 0, 0, 1}, 0, 1e36},  // no convergence: not positive definite, no hang
  };
  for (const Case& t : cases) {
    double cond = 0.0;
    EXPECT_EQ(posdefcheck(t.n, t.A.data(), &cond, t.n), t.want) << t.A[0] << " " << t.A.back();
    EXPECT_DOUBLE_EQ(cond, t.cond) << t.A[0] << " " << t.A.back();
  }
}

TEST(MatrixChecks, SyminvdetClosedCases) {
  // 1 x 1 negative: inverse -0.5, det -2, no positive pivot, negative flag.
  double A1 = -2.0, inv1 = 0.0, w[6];
  EXPECT_EQ(syminvdet(1, &A1, &inv1, w, 1, 1), 2);
  EXPECT_EQ(inv1, -0.5);
  EXPECT_EQ(w[0], -2.0);
  EXPECT_EQ(w[1], 0.0);
  EXPECT_EQ(w[2], 1.0);

  // A leading element of 0 stops at once: det 0, the inverse holds A's copied values.
  const double A2[4] = {0, 1, 1, 3};
  double inv2[4] = {};
  EXPECT_EQ(syminvdet(2, A2, inv2, w, 2, 2), 1);
  EXPECT_EQ(w[0], 0.0);
  EXPECT_EQ(std::vector<double>(inv2, inv2 + 4), std::vector<double>(A2, A2 + 4));

  // A pivot of exactly 0 after the first: (1 2; 2 4) has p = 4 - 2*2 = 0.
  const double A3[4] = {1, 2, 2, 4};
  double inv3[4];
  EXPECT_EQ(syminvdet(2, A3, inv3, w, 2, 2), 1);
  EXPECT_EQ(w[0], 0.0);
  EXPECT_EQ(w[1], 0.0);

  // Two negative pivots: det > 0, yet the flag is set and only the positive pivot is logged.
  const double A4[4] = {-1, 0, 0, -4};
  double inv4[4];
  EXPECT_EQ(syminvdet(2, A4, inv4, w, 2, 2), 0);
  EXPECT_EQ(w[0], 4.0);
  EXPECT_EQ(w[1], 0.0);
  EXPECT_EQ(w[2], 1.0);
  EXPECT_EQ(std::vector<double>(inv4, inv4 + 4), (std::vector<double>{-1, 0, 0, -0.25}));

  // An underflowing product keeps the last determinant instead of becoming 0.
  const double A5[4] = {1e-200, 0, 0, 1e-200};
  double inv5[4];
  EXPECT_EQ(syminvdet(2, A5, inv5, w, 2, 2), 0);
  EXPECT_EQ(w[0], 1e-200);
  EXPECT_NEAR(w[1], 2 * std::log(1e-200), 1e-9);
  EXPECT_EQ(inv5[3], 1e200);
}

TEST(MatrixChecks, BadcorrAndBadcovmat) {
  initrun();
  removetempnames();  // only the special values are needed
  const double one[4] = {1, 1, 1, 1};
  const double half[4] = {1, 0.5, 0.5, 1};
  EXPECT_EQ(badcorr(2, one, 2), 1) << "correlation exactly 1";
  EXPECT_EQ(badcorr(2, half, 2), 0);
  const double negone[4] = {4, -2, -2, 1};
  EXPECT_EQ(badcorr(2, negone, 2), 1) << "correlation exactly -1";

  double cond = 0.0;
  EXPECT_EQ(badcovmat(2, half, &cond, 2), 0);
  EXPECT_DOUBLE_EQ(cond, 3.0) << "eigenvalues 1.5 and 0.5";
  // A negative variance is bad before any eigenvalue is computed: even a NaN elsewhere does not
  // reach posdefcheck, and cond stays bigval.
  const double negdiag[4] = {-1, NAN, NAN, 1};
  cond = 0.0;
  EXPECT_EQ(badcovmat(2, negdiag, &cond, 2), 1);
  EXPECT_EQ(cond, bigval);
  EXPECT_EQ(badcovmat(2, negdiag, nullptr, 2), 1);
}

// The boundary of the covariance matrices: a variance of 0 given the effects before it, judged on
// the scale of the linear predictor (the variance times the mean square of the design values).
TEST(MatrixChecks, TauOnBoundary) {
  struct Case {
    const char* what;
    int r;
    std::vector<double> T, zsq;
    int want;
  };
  const Case cases[] = {
      {"no random effect", 0, {}, {}, 0},
      {"an interior variance", 1, {0.5}, {}, 0},
      {"a variance that EM took towards 0", 1, {2.1e-13}, {}, 1},
      {"a variance of exactly 0", 1, {0.0}, {}, 1},
      {"a negative variance", 1, {-0.1}, {}, 1},
      {"a small variance of a widely spread predictor", 1, {1e-9}, {100.0}, 0},
      {"the same variance of a predictor near 0", 1, {1e-9}, {0.01}, 1},
      {"two effects with a correlation of 0.5", 2, {1, 0.5, 0.5, 1}, {}, 0},
      {"a correlation of 1", 2, {1, 1, 1, 1}, {}, 1},
      {"a correlation short of 1 by 1e-12", 2, {1, 1 - 1e-12, 1 - 1e-12, 1}, {}, 1},
      {"a second variance at 0", 2, {1, 0, 0, 1e-12}, {1, 1}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tauonboundary(c.r, c.T.data(), c.zsq.empty() ? nullptr : c.zsq.data()), c.want) << c.what;
}

TEST(MatrixChecks, Gradcheck) {
  const double H[4] = {0.5, 0, 0, 400};
  struct Case {
    double f;
    double g0, g1;
    int want;
  };
  const Case cases[] = {
      {0.1, 0.99e-4, 0.0, 0},  // |2f| < 1 and |H00| < 1: both factors 1
      {0.1, 1e-4, 0.0, 1},     // exactly the bound counts as large
      {0.1, 0.0, 1.99e-3, 0},  // sqrt(400) = 20
      {0.1, 0.0, 2e-3, 1},
      {-50.0, 0.99e-3, 0.0, 0},  // sqrt(|2f|) = 10
      {-50.0, 1e-3, 0.2, 2},
  };
  for (const Case& t : cases) {
    const double g[2] = {t.g0, t.g1};
    EXPECT_EQ(gradcheck(2, t.f, H, g), t.want) << t.f << " " << t.g0 << " " << t.g1;
  }
}

// Work storage that cannot be had ends the run with code 3 and an empty message.
TEST(MatrixChecks, NoMemoryForWorkIsFatal) {
  const double A[1] = {1.0};
  try {
    posdefcheck(1 << 30, A, nullptr, 1);
    FAIL() << "no fatalexit";
  } catch (const FatalExit& e) {
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(e.text, "");
  }
}

// ---- Cholesky factor and the symmetric inverses of the unit passes ----

TEST(Cholesky, FactorsAndRefusesANonPositivePivot) {
  double M[4] = {4.0, 2.0, 2.0, 5.0}, L[4];
  ASSERT_EQ(veq::cholfactor(2, M, L), 1);
  EXPECT_DOUBLE_EQ(L[0], 2.0);
  EXPECT_DOUBLE_EQ(L[1], 1.0);
  EXPECT_DOUBLE_EQ(L[2], 0.0);
  EXPECT_DOUBLE_EQ(L[3], 2.0);
  double S[4] = {1.0, 1.0, 1.0, 1.0};
  EXPECT_EQ(veq::cholfactor(2, S, L), 0);
}

TEST(Cholesky, ReproducesTheMatrixWithAZeroUpperTriangle) {
  const double A[9] = {4, 2, -2, 2, 10, 5, -2, 5, 9};
  double L[9];
  ASSERT_EQ(veq::cholfactor(3, A, L), 1);
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      double s = 0.0;
      for (int c = 0; c < 3; ++c) s += L[a + c * 3] * L[b + c * 3];
      EXPECT_NEAR(s, A[a + b * 3], 1e-13);
      if (b > a) {
        EXPECT_EQ(L[a + b * 3], 0.0);
      }
    }
  const double S[4] = {1, 1, 1, 1};  // singular: second pivot 0
  EXPECT_EQ(veq::cholfactor(2, S, L), 0);
  const double N[1] = {-1};
  EXPECT_EQ(veq::cholfactor(1, N, L), 0);
  EXPECT_EQ(veq::cholfactor(0, nullptr, nullptr), 1);
}

namespace {

// A symmetric positive definite n x n matrix: 1 + n on the diagonal, 1/(1 + |i - j|) off it.
std::vector<double> spdmatrix(int n) {
  std::vector<double> A(static_cast<size_t>(n) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) A[i + static_cast<size_t>(j) * n] = i == j ? 1.0 + n : 1.0 / (1 + std::abs(i - j));
  return A;
}

double maxoffidentity(int n, const std::vector<double>& A, const std::vector<double>& Ainv) {
  double worst = 0.0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int l = 0; l < n; ++l) s += A[i + static_cast<size_t>(l) * n] * Ainv[l + static_cast<size_t>(j) * n];
      worst = std::max(worst, std::fabs(s - (i == j ? 1.0 : 0.0)));
    }
  return worst;
}

}  // namespace

// Both inverses on the small stack path and past it (spdinverse keeps 8 x 8 on the stack,
// invsym 64 packed values, that is n = 10): inverse, symmetry and ln det agree with the pivots.
TEST(SymmetricInverse, SpdinverseAndInvsymInvertOnEitherSideOfTheirStackBuffers) {
  for (int n : {1, 2, 8, 9, 10, 11, 14}) {
    const auto A = spdmatrix(n);
    std::vector<double> S(A.size()), I(A.size()), L(A.size());
    double lds = 0.0, ldi = 0.0;
    ASSERT_EQ(spdinverse(n, A.data(), S.data(), &lds), 1) << n;
    ASSERT_TRUE(invsym(n, A.data(), I.data(), &ldi)) << n;
    EXPECT_LT(maxoffidentity(n, A, S), 1e-13) << n;
    EXPECT_LT(maxoffidentity(n, A, I), 1e-13) << n;
    ASSERT_EQ(cholfactor(n, A.data(), L.data()), 1);
    double want = 0.0;
    for (int i = 0; i < n; ++i) want += 2.0 * std::log(L[i + static_cast<size_t>(i) * n]);
    EXPECT_NEAR(lds, want, 1e-12 * n) << n;
    EXPECT_NEAR(ldi, want, 1e-12 * n) << n;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) EXPECT_EQ(S[i + static_cast<size_t>(j) * n], S[j + static_cast<size_t>(i) * n]);
  }
}

// invsym is syminvdet on a compact matrix: the same inverse bit for bit, ln det from its work.
TEST(SymmetricInverse, InvsymIsSyminvdetOnACompactMatrix) {
  const int n = 5;
  const auto A = spdmatrix(n);
  std::vector<double> I(A.size()), J(A.size()), work(n * (n + 1) / 2);
  double ld = 0.0;
  ASSERT_TRUE(invsym(n, A.data(), I.data(), &ld));
  ASSERT_EQ(syminvdet(n, A.data(), J.data(), work.data(), n, n), 0);
  EXPECT_EQ(I, J);
  EXPECT_EQ(ld, work[1]);
}

TEST(SymmetricInverse, RefusalsAndTheEmptyMatrix) {
  const double indefinite[4] = {1, 2, 2, 1};  // det -3
  const double singular[4] = {1, 1, 1, 1};
  double inv[4], ld = 7.0;
  EXPECT_EQ(spdinverse(2, indefinite, inv, &ld), 0);
  EXPECT_EQ(spdinverse(2, singular, inv, &ld), 0);
  EXPECT_FALSE(invsym(2, indefinite, inv, &ld));
  EXPECT_FALSE(invsym(2, singular, inv, &ld));
  EXPECT_TRUE(invsym(0, nullptr, nullptr, &ld));
  EXPECT_EQ(ld, 0.0);
}
