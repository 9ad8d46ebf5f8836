// Matrix kit against base R (%*%, crossprod, tcrossprod, kronecker, row deletion) and closed forms.
#include "common/linalg/matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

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

constexpr double kTol = 1e-12;
constexpr double kPad = -777.0;  // marks the rows between a block and its leading dimension

// Lays the compact m x n M into a padded buffer of leading dimension ld.
std::vector<double> strided(const RefMatrix& M, int ld) {
  std::vector<double> out(static_cast<size_t>(ld) * (M.cols > 0 ? M.cols : 1), kPad);
  for (int j = 0; j < M.cols; ++j)
    for (int i = 0; i < M.rows; ++i) out[i + static_cast<size_t>(j) * ld] = M(i, j);
  return out;
}

// The m x n block of a padded buffer, compacted; and whether every pad value survived.
std::vector<double> compact(const std::vector<double>& buf, int m, int n, int ld, bool* padok) {
  std::vector<double> out;
  *padok = true;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < ld; ++i) {
      const double x = buf[i + static_cast<size_t>(j) * ld];
      if (i < m)
        out.push_back(x);
      else if (x != kPad)
        *padok = false;
    }
  return out;
}

void expectnear(const std::vector<double>& got, const RefMatrix& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.v.size()) << what;
  EXPECT_LE(maxdiff(got.data(), want.v.data(), got.size()), kTol * (1.0 + maxabs(want.v))) << what;
}

std::string pre(int c) { return "prod" + std::to_string(c) + "_"; }

}  // namespace

// Every compact product and accumulator against R on shapes with inner sizes 1 to 20.
TEST(MatrixKit, CompactProductsMatchR) {
  using Fn = std::function<void(int, int, int, const double*, const double*, double*)>;
  struct Case {
    const char* name;
    Fn fn;
    const char* a;
    const char* b;
    bool fromc0;  // accumulates into C0
    const char* want;
  };
  const Case cases[] = {
      {"matmulc", matmulc, "A", "B", false, "AB"},
      {"matmulabtc", matmulabtc, "A", "Bt", false, "ABt"},
      {"matmulatbc", matmulatbc, "At", "B", false, "AtB"},
      {"matmuladd", matmuladd, "A", "B", true, "addAB"},
      {"matmuladdabt", matmuladdabt, "A", "Bt", true, "addABt"},
      {"matmuladdatb", matmuladdatb, "At", "B", true, "addAtB"},
      {"matmulsub", matmulsub, "A", "B", true, "subAB"},
      {"matmulsubatb", matmulsubatb, "At", "B", true, "subAtB"},
  };
  const RefData& R = ref();
  for (int c = 0; c < R.count("nprod"); ++c) {
    const RefMatrix& A = R[pre(c) + "A"];
    const RefMatrix& B = R[pre(c) + "B"];
    const int m = A.rows, k = A.cols, n = B.cols;
    for (const Case& t : cases) {
      std::vector<double> C = t.fromc0 ? R[pre(c) + "C0"].v : std::vector<double>(m * n, 99.0);
      t.fn(m, k, n, R[pre(c) + t.a].v.data(), R[pre(c) + t.b].v.data(), C.data());
      expectnear(C, R[pre(c) + t.want], pre(c) + t.name);
    }
    std::vector<double> y(R[pre(c) + "C0"].v.begin(), R[pre(c) + "C0"].v.begin() + m);
    vecsubmatvec(m, k, A.v.data(), R[pre(c) + "x"].v.data(), y.data());
    expectnear(y, R[pre(c) + "ymx"], pre(c) + "vecsubmatvec");
    EXPECT_NEAR(mattrace(std::min(m, n), R[pre(c) + "C0"].v.data(), m),
                R[pre(c) + "trace"].scalar(), kTol * 10)
        << pre(c);
  }
}

// Strided members read and write only inside their blocks.
// Every element of a product is one sum of its terms in the order of the inner index, started
// from C (accumulating forms) or from zero, whatever path the kit takes for the shape: four
// columns at a time and the rest, inner counts compiled in (1 to 4) or not, many contiguous rows
// of A taken a column at a time, up to 3 rows and 8 inner terms in the small kernels; so the
// listings do not depend on the path. Checked to the bit.
TEST(MatrixKit, EveryProductSumsItsTermsInOrder) {
  struct Shape {
    int m, k, n;
  };
  const Shape shapes[] = {{2, 2, 1}, {3, 1, 6}, {5, 3, 4}, {4, 4, 9}, {7, 6, 3}, {16, 1, 5},
                          {17, 3, 4}, {20, 4, 9}, {33, 7, 6}, {18, 2, 1}, {40, 0, 3}, {1, 3, 2},
                          {3, 3, 3}, {2, 1, 4}, {1, 1, 1}, {3, 4, 2}, {4, 3, 2}, {2, 5, 1}, {3, 8, 2},
                          {1, 9, 2}};
  enum Op { Set, Add, Sub };
  struct Form {
    const char* name;
    std::function<void(int, int, int, const double*, const double*, double*)> fn;
    bool at, bt;  // A given as k x m, B as n x k
    Op op;
  };
  const Form forms[] = {
      {"matmulc", matmulc, false, false, Set},          {"matmulabtc", matmulabtc, false, true, Set},
      {"matmulatbc", matmulatbc, true, false, Set},     {"matmuladd", matmuladd, false, false, Add},
      {"matmuladdabt", matmuladdabt, false, true, Add}, {"matmuladdatb", matmuladdatb, true, false, Add},
      {"matmulsub", matmulsub, false, false, Sub},      {"matmulsubatb", matmulsubatb, true, false, Sub},
      // y = A x and y = A'x column by column of B.
      {"mv",
       [](int m, int k, int n, const double* A, const double* B, double* C) {
         for (int j = 0; j < n; ++j) mv(m, k, A, B + j * k, C + j * m);
       },
       false, false, Set},
      {"mtv",
       [](int m, int k, int n, const double* A, const double* B, double* C) {
         for (int j = 0; j < n; ++j) mtv(m, k, A, B + j * k, C + j * m);
       },
       true, false, Set}};
  std::mt19937 gen(8);
  std::uniform_real_distribution<double> U(-2.0, 2.0);
  for (const Shape& sh : shapes)
    for (const Form& f : forms) {
      const int m = sh.m, k = sh.k, n = sh.n;
      std::vector<double> A(static_cast<size_t>(std::max(1, m * k))), B(static_cast<size_t>(std::max(1, k * n))),
          C0(static_cast<size_t>(m * n));
      for (double& x : A) x = U(gen);
      for (double& x : B) x = U(gen);
      for (double& x : C0) x = U(gen);
      std::vector<double> got = C0, want = C0;
      f.fn(m, k, n, A.data(), B.data(), got.data());
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
          double s = f.op == Set ? 0.0 : C0[static_cast<size_t>(i + j * m)];
          for (int l = 0; l < k; ++l) {
            const double a = f.at ? A[static_cast<size_t>(l + i * k)] : A[static_cast<size_t>(i + l * m)];
            const double b = f.bt ? B[static_cast<size_t>(j + l * n)] : B[static_cast<size_t>(l + j * k)];
            if (f.op == Sub)
              s -= a * b;
            else
              s += a * b;
          }
          want[static_cast<size_t>(i + j * m)] = s;
        }
      EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0)
          << f.name << " " << m << " x " << k << " x " << n;
    }
}

TEST(MatrixKit, StridedProductsMatchRAndKeepPadding) {
  using Fn = std::function<void(int, int, int, const double*, const double*, double*, int, int, int)>;
  struct Case {
    const char* name;
    Fn fn;
    const char* a;
    const char* b;
    const char* want;
  };
  const Case cases[] = {
      {"matmul", matmul, "A", "B", "AB"},
      {"matmulabt", matmulabt, "A", "Bt", "ABt"},
      {"matmulatb", matmulatb, "At", "B", "AtB"},
  };
  const RefData& R = ref();
  for (int c = 0; c < R.count("nprod"); ++c) {
    const int m = R[pre(c) + "A"].rows, k = R[pre(c) + "A"].cols, n = R[pre(c) + "B"].cols;
    for (const Case& t : cases) {
      const RefMatrix& A = R[pre(c) + t.a];
      const RefMatrix& B = R[pre(c) + t.b];
      const int lda = A.rows + 2, ldb = B.rows + 1, ldc = m + 3;
      auto As = strided(A, lda), Bs = strided(B, ldb);
      std::vector<double> Cs(static_cast<size_t>(ldc) * n, kPad);
      t.fn(m, k, n, As.data(), Bs.data(), Cs.data(), lda, ldb, ldc);
      bool padok;
      expectnear(compact(Cs, m, n, ldc, &padok), R[pre(c) + t.want], pre(c) + t.name);
      EXPECT_TRUE(padok) << pre(c) + t.name;
    }
    // C = A + B with three different leading dimensions.
    const RefMatrix& A = R[pre(c) + "AB"];
    const RefMatrix& C0 = R[pre(c) + "C0"];
    auto As = strided(A, m + 1), Bs = strided(C0, m + 2);
    std::vector<double> Cs(static_cast<size_t>(m + 4) * n, kPad);
    mataddstr(m, n, As.data(), Bs.data(), Cs.data(), m + 1, m + 2, m + 4);
    bool padok;
    auto got = compact(Cs, m, n, m + 4, &padok);
    EXPECT_TRUE(padok);
    std::vector<double> sum(A.v.size());
    matadd(m, n, A.v.data(), C0.v.data(), sum.data());
    EXPECT_EQ(got, sum) << "mataddstr and matadd agree bit for bit";
  }
}

// The symmetric products equal R and are symmetric bit for bit; a general X'Y gets its lower
// triangle mirrored.
TEST(MatrixKit, SymmetricProductsAreExactlySymmetric) {
  const RefData& R = ref();
  for (int c = 0; c < R.count("nprod"); ++c) {
    const RefMatrix& X = R[pre(c) + "X"];  // k x m
    const RefMatrix& Y = R[pre(c) + "Y"];
    const int k = X.rows, n = X.cols;
    // X' as an n x k matrix, strided and compact.
    RefMatrix Xt;
    Xt.rows = n;
    Xt.cols = k;
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < n; ++i) Xt.v.push_back(X(j, i));
    auto Xts = strided(Xt, n + 2);

    std::vector<double> C1(n * n), C2(n * n), C3(n * n), C4(n * n);
    symcrossprod(k, n, X.v.data(), X.v.data(), C1.data());
    symcrossprod2(n, k, Xts.data(), Xt.v.data(), C2.data(), n + 2);
    symcrossprod3(n, k, Xts.data(), X.v.data(), C3.data(), n + 2);
    symcrossprod(k, n, X.v.data(), Y.v.data(), C4.data());
    expectnear(C1, R[pre(c) + "XtX"], pre(c) + "symcrossprod");
    expectnear(C2, R[pre(c) + "XtX"], pre(c) + "symcrossprod2");
    expectnear(C3, R[pre(c) + "XtX"], pre(c) + "symcrossprod3");
    const RefMatrix& XtY = R[pre(c) + "XtY"];
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        for (auto* C : {&C1, &C2, &C3, &C4}) EXPECT_EQ((*C)[i + j * n], (*C)[j + i * n]);
        EXPECT_NEAR(C4[i + j * n], XtY(std::max(i, j), std::min(i, j)), kTol * 100);
      }
  }
}

TEST(MatrixKit, KroneckerMatchesR) {
  const RefData& R = ref();
  for (std::string p : {"kron_", "kron1_"}) {
    const RefMatrix& V = R[p + "V"];
    const RefMatrix& P = R[p + "P"];
    const RefMatrix& Q = R[p + "Q"];
    auto Vs = strided(V, V.rows + 1);
    std::vector<double> Qs(static_cast<size_t>(Q.rows + 2) * Q.cols, kPad);
    kronprod(V.rows, V.cols, P.rows, P.cols, Vs.data(), P.v.data(), Qs.data(), V.rows + 1, Q.rows + 2);
    bool padok;
    auto got = compact(Qs, Q.rows, Q.cols, Q.rows + 2, &padok);
    EXPECT_TRUE(padok) << p;
    EXPECT_EQ(got, Q.v) << p << ": each element is one product, exact";
  }
}

TEST(MatrixKit, ZeroSizesTouchNothingOrWriteZeros) {
  std::vector<double> A(6, 1.5), B(6, 2.0), C(6, 7.0);
  matmulc(2, 0, 3, A.data(), B.data(), C.data());
  EXPECT_EQ(C, std::vector<double>(6, 0.0)) << "assigning product with k = 0 writes zeros";
  C.assign(6, 7.0);
  matmul(2, 0, 3, A.data(), B.data(), C.data(), 2, 1, 2);
  EXPECT_EQ(C, std::vector<double>(6, 0.0));
  for (auto fn : {matmuladd, matmuladdabt, matmuladdatb, matmulsub, matmulsubatb, matmuladdatbsum,
                  matmulsubatbsum}) {
    C.assign(6, 7.0);
    fn(2, 0, 3, A.data(), B.data(), C.data());
    EXPECT_EQ(C, std::vector<double>(6, 7.0)) << "accumulating product with k = 0 keeps C";
  }
  C.assign(6, 7.0);
  matmulc(0, 2, 3, A.data(), B.data(), C.data());
  symcrossprod(3, 0, A.data(), B.data(), C.data());
  kronprod(0, 2, 1, 1, A.data(), B.data(), C.data(), 1, 1);
  matdelrow(0, 1, 0, C.data(), 1);
  EXPECT_EQ(C, std::vector<double>(6, 7.0)) << "zero rows or columns write nothing";
  EXPECT_EQ(mattrace(0, C.data(), 1), 0.0);
}

// Deleting a row shifts the rows below it up; only the last place of the last column is zeroed.
TEST(MatrixKit, DeleteRow) {
  // The 3 x 2 case with row 0 deleted: column 0 (a10, a20, a20), column 1 (a11, a21, 0).
  std::vector<double> M = {10, 20, 30, 11, 21, 31};
  matdelrow(3, 2, 0, M.data(), 3);
  EXPECT_EQ(M, (std::vector<double>{20, 30, 30, 21, 31, 0}));
  // A vector (m = 1, ld = 1): element i removed, last place 0.
  std::vector<double> v = {1, 2, 3, 4};
  matdelrow(4, 1, 1, v.data(), 1);
  EXPECT_EQ(v, (std::vector<double>{1, 3, 4, 0}));
  // Against R's M[-i, ] on a 6 x 4 matrix, for the first, a middle and the last row.
  const RefMatrix& D = ref()["del_M"];
  for (int i : {0, 2, 5}) {
    std::vector<double> W = D.v;
    matdelrow(6, 4, i, W.data(), 6);
    const RefMatrix& want = ref()["del_" + std::to_string(i)];
    for (int j = 0; j < 4; ++j) {
      for (int r = 0; r < 5; ++r) EXPECT_EQ(W[r + 6 * j], want(r, j)) << i << "," << r << "," << j;
      EXPECT_EQ(W[5 + 6 * j], j == 3 ? 0.0 : D(5, j)) << "last place of column " << j;
    }
  }
}

TEST(MatrixKit, ElementwiseScalingAndCopying) {
  const std::vector<double> P = {1, 2, 3, 4};   // (1 3; 2 4)
  const std::vector<double> Q = {10, 20, 30, 40};  // (10 30; 20 40)
  std::vector<double> R(4);
  mataddt(2, P.data(), Q.data(), R.data(), 1);
  EXPECT_EQ(R, (std::vector<double>{11, 32, 23, 44}));
  mataddt(2, P.data(), Q.data(), R.data(), 2);
  EXPECT_EQ(R, (std::vector<double>{-9, -28, -17, -36})) << "any flag but 1 subtracts";
  matsub(2, 2, Q.data(), P.data(), R.data());
  EXPECT_EQ(R, (std::vector<double>{9, 18, 27, 36}));

  // matscale touches only the m x n block of a strided matrix.
  std::vector<double> M = {1, 2, 9, 3, 4, 9};
  matscale(2, 2, -2.0, M.data(), 3);
  EXPECT_EQ(M, (std::vector<double>{-2, -4, 9, -6, -8, 9}));
  matscalecopy(2, 2, 0.5, Q.data(), R.data());
  EXPECT_EQ(R, (std::vector<double>{5, 10, 15, 20}));

  const double one = 3.25;
  EXPECT_EQ(mattrace(1, &one, 1), 3.25);
  std::vector<double> big = {1, 9, 9, 9, 9, 2, 9, 9};
  EXPECT_EQ(mattrace(2, big.data(), 4), 3.0) << "leading 2 x 2 of a ld-4 matrix";

  // Block 1 of width 3: B(i, j) lands at column 3 + j.
  const std::vector<double> B = {1, 2, 3, 4};  // 2 x 2
  std::vector<double> T(3 * 6, 0.0);          // 3 x 6, ld 3
  matputblock(2, 2, 1, 3, B.data(), T.data(), 2, 3);
  std::vector<double> wantT(18, 0.0);
  wantT[0 + 3 * 3] = 1;
  wantT[1 + 3 * 3] = 2;
  wantT[0 + 3 * 4] = 3;
  wantT[1 + 3 * 4] = 4;
  EXPECT_EQ(T, wantT);

  // Row-by-row vector into a 2 x 3 matrix with ld 3.
  const std::vector<double> rows = {1, 2, 3, 4, 5, 6};
  std::vector<double> V(9, -1.0);
  vectomat(2, 3, rows.data(), V.data(), 3);
  EXPECT_EQ(V, (std::vector<double>{1, 4, -1, 2, 5, -1, 3, 6, -1}));
}

// Unit means skip exact missing values; an unselected or all-missing variable keeps its slot.
TEST(MatrixKit, ColumnMeans) {
  initrun();
  removetempnames();  // only the special values are needed
  const double mv = missingval;
  // 3 cases of 4 variables, case after case.
  const std::vector<double> X = {1, 5, mv, 7,  //
                                 2, mv, mv, 8,  //
                                 6, 6, mv, -1e35};
  const int sel[5] = {0, 1, 1, 1, 0};  // indexed from 1: variables 0, 1, 2 selected
  std::vector<double> means = {-3, -3, -3, -3};
  colmeans(3, 4, X.data(), sel, means.data());
  EXPECT_DOUBLE_EQ(means[0], 3.0);
  EXPECT_DOUBLE_EQ(means[1], 5.5);
  EXPECT_EQ(means[2], -3.0) << "all values missing: position unchanged";
  EXPECT_EQ(means[3], -3.0) << "not selected";
}

// The vector members are the compact products with one column, bit for bit; the summing
// accumulators add (subtract) the finished inner product once, so they equal C0 +/- A'B of
// matmulatbc exactly, which the element-by-element accumulators need not.
TEST(MatrixKit, VectorFormsAndSummingAccumulators) {
  const RefData& R = ref();
  for (int c = 0; c < R.count("nprod"); ++c) {
    const RefMatrix& A = R[pre(c) + "A"];
    const RefMatrix& At = R[pre(c) + "At"];
    const RefMatrix& B = R[pre(c) + "B"];
    const int m = A.rows, k = A.cols, n = B.cols;
    const double* x = R[pre(c) + "x"].v.data();
    std::vector<double> y1(m), y2(m);
    mv(m, k, A.v.data(), x, y1.data());
    matmulc(m, k, 1, A.v.data(), x, y2.data());
    EXPECT_EQ(y1, y2) << pre(c) << "mv";
    mtv(m, k, At.v.data(), x, y1.data());
    matmulatbc(m, k, 1, At.v.data(), x, y2.data());
    EXPECT_EQ(y1, y2) << pre(c) << "mtv";
    double d = 0.0;
    matmulatbc(1, k, 1, x, x, &d);
    EXPECT_EQ(dot(k, x, x), d) << pre(c) << "dot";

    const std::vector<double>& C0 = R[pre(c) + "C0"].v;
    std::vector<double> P(static_cast<size_t>(m) * n), add = C0, sub = C0;
    matmulatbc(m, k, n, At.v.data(), B.v.data(), P.data());
    matmuladdatbsum(m, k, n, At.v.data(), B.v.data(), add.data());
    matmulsubatbsum(m, k, n, At.v.data(), B.v.data(), sub.data());
    for (size_t e = 0; e < P.size(); ++e) {
      EXPECT_EQ(add[e], C0[e] + P[e]) << pre(c) << e;
      EXPECT_EQ(sub[e], C0[e] - P[e]) << pre(c) << e;
    }
    expectnear(add, R[pre(c) + "addAtB"], pre(c) + "matmuladdatbsum");
    expectnear(sub, R[pre(c) + "subAtB"], pre(c) + "matmulsubatbsum");
  }
}

// The two orders of accumulation are kept apart because they round differently.
TEST(MatrixKit, SummingAndElementwiseAccumulatorsRoundDifferently) {
  const double A[2] = {1.0, 1.0}, B[2] = {1e-16, 1e-16};
  double elementwise = 1.0, summed = 1.0;
  matmuladdatb(1, 2, 1, A, B, &elementwise);  // (1 + 1e-16) + 1e-16 = 1
  matmuladdatbsum(1, 2, 1, A, B, &summed);    // 1 + 2e-16 rounds up
  EXPECT_EQ(elementwise, 1.0);
  EXPECT_GT(summed, 1.0);
}

TEST(MatrixKit, TraceOfAProduct) {
  const double A[4] = {1, 2, 3, 4};  // (1 3; 2 4)
  const double B[4] = {5, 6, 7, 8};  // (5 7; 6 8)
  EXPECT_EQ(trprod(2, A, B), 1 * 5 + 3 * 6 + 2 * 7 + 4 * 8);
  EXPECT_EQ(trprod(0, A, B), 0.0);
}
