// Rubin's rules and the run-block codec of the imputation state file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "common/stats/lvrmatrices.h"
#include "veq2/results/mistate.h"
#include "common/stats/rubin.h"
#include "veq2/tests/emfixture.h"

namespace {

using namespace veq2;
using veq::RubinPool;
using veq::rubindf;
using veq::rubinpool;

// mice::pool on lm fits of three imputed data sets: estimate, ubar, b and t.
TEST(Rubin, PoolOfLmFitsEqualsMicePool) {
  // The reference values are looked up by name. A misspelt or absent name yields an empty vector,
  // which the size checks below catch before anything is indexed.
  auto ref = emtest::readref(std::string(VEQ_TEST_DATA) + "/veq2/mi_ref.txt");
  const int m = 3, n = 3;
  std::vector<double> q, U;
  for (int k = 1; k <= m; ++k) {
    auto& c = ref["lm_coef" + std::to_string(k)];
    auto& v = ref["lm_vcov" + std::to_string(k)];
    ASSERT_EQ(c.size(), 3u);
    ASSERT_EQ(v.size(), 9u);
    // Analyses are laid end to end: q gets three estimates per analysis and U a full 3 by 3
    // matrix, so analysis k (from 0) starts at q[3k] and U[9k].
    q.insert(q.end(), c.begin(), c.end());
    U.insert(U.end(), v.begin(), v.end());
  }
  RubinPool p = rubinpool(m, n, q.data(), U.data());
  for (int i = 0; i < n; ++i) {
    // Place of the i-th diagonal element in an n by n matrix; for n = 3 these are 0, 4 and 8. The
    // reference holds variances only, so covariances are not compared.
    size_t d = i + static_cast<size_t>(i) * n;
    EXPECT_NEAR(p.qbar[i], ref["lm_estimate"][i], 1e-10);
    EXPECT_NEAR(p.W[d], ref["lm_ubar"][i], 1e-12);
    EXPECT_NEAR(p.B[d], ref["lm_b"][i], 1e-12);
    EXPECT_NEAR(p.T[d], ref["lm_t"][i], 1e-12);
  }
}

TEST(Rubin, OneAnalysisHasNoBetweenPartAndNoneGivesEmptyMeans) {
  // With the last argument true, U holds just the variances, two per analysis, and not a 2 by 2
  // matrix. The results are still full matrices, which is why the second variance is read at T[3].
  double q[2] = {1.5, -2.0}, U[2] = {0.25, 0.5};
  RubinPool one = rubinpool(1, 2, q, U, true);
  EXPECT_EQ(one.B[0], 0.0);
  EXPECT_EQ(one.T[0], 0.25);
  EXPECT_EQ(one.T[3], 0.5);
  EXPECT_EQ(one.qbar[1], -2.0);
  // With no analyses the arrays are passed but not counted, and the means come out as 0 instead of
  // a division by zero.
  RubinPool none = rubinpool(0, 2, q, U, true);
  EXPECT_EQ(none.qbar[0], 0.0);
  EXPECT_EQ(none.T[0], 0.0);
  // Two identical analyses: between part 0, total = within.
  double q2[4] = {1.5, -2.0, 1.5, -2.0}, U2[4] = {0.25, 0.5, 0.25, 0.5};
  RubinPool same = rubinpool(2, 2, q2, U2, true);
  EXPECT_EQ(same.B[0], 0.0);
  EXPECT_EQ(same.T[3], 0.5);
}

TEST(Rubin, DegreesOfFreedomRule) {
  // Serves the row where the ratio of within to between cannot be formed; the rule then falls back
  // to dfcom.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    int m;
    // The rule is (m - 1)(1 + W/Bt)^2, cut to a whole number and held to at most dfcom. Bt enters
    // as given: with m = 5 and W = Bt = 1 the result is 4 * 4 = 16, so no further factor 1 + 1/m
    // is applied.
    double W, Bt;
    long dfcom, want;
  } cases[] = {
      {"the rule", 5, 1.0, 1.0, 100, 16},            // 4 (1 + 1)^2
      {"truncated", 3, 0.5, 1.0, 100, 4},            // 2 (1.5)^2 = 4.5
      {"above dfcom", 5, 10.0, 1.0, 50, 50},         // 4 * 121
      {"between part 0", 5, 1.0, 0.0, 40, 40},
      {"one analysis", 1, 1.0, 1.0, 40, 40},
      {"not a number", 5, nan, 1.0, 40, 40},
      {"infinite between", 5, 1.0, std::numeric_limits<double>::infinity(), 40, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(rubindf(c.m, c.W, c.Bt, c.dfcom), c.want) << c.what;
}

// Blocks written by the codec's writers and read back in order, with stage records that
// succeeded or failed, so that a failed stage shifts nothing.
class StateCodec : public ::testing::Test {
 protected:
  // One temporary file per test, used for both writing and reading. C requires a rewind or seek
  // when switching from writes to reads on such a stream.
  FILE* fp = nullptr;
  void SetUp() override { fp = std::tmpfile(); }
  void TearDown() override { std::fclose(fp); }
};

// Builds a successful stage record whose values all derive from base, so a value read from the
// wrong run or stage shows up. T and vals have fixed lengths, so f must be 2; F may vary.
StageRecord stage(int f, int F, double base) {
  StageRecord r;
  r.ok = 1;
  int H = f * (f + 1) / 2;
  r.T = {base, base + 0.1, base + 0.1, base + 0.2};
  // H counts the distinct elements of the f by f matrix T, 3 for f = 2, so this dispersion matrix
  // has 9 entries.
  for (int e = 0; e < H * H; ++e) r.taudisp.push_back(base + e);
  r.vals = {base * 2, base * 3};
  for (int i = 0; i < F; ++i) r.gamma.push_back(base + 10 * i);
  r.Vg.assign(static_cast<size_t>(F) * F, base / 10);
  return r;
}

// Writes one run in the order stateread expects: least squares, EM, gammas, robust, chi-squares,
// the two stages, then population average. Changing the order here breaks every read after that
// point. T, rel and chi have sizes for f = 2 only.
void writeblock(FILE* fp, const BlockLayout& L, double base, bool l6ok, bool emlok) {
  int f = L.f, F = L.F, H = f * (f + 1) / 2;
  std::vector<double> T = {base, 0.5, 0.5, base + 1}, taud(static_cast<size_t>(H) * H, base / 2), rel = {0.7, 0.6};
  std::vector<double> g(F), V(static_cast<size_t>(F) * F, 0.0), chi = {11.0, 12.0};
  for (int i = 0; i < F; ++i) {
    g[i] = base + i;
    V[i + static_cast<size_t>(i) * F] = 0.01 * (i + 1);
  }
  // The null robust matrix is stored as missing values, so the record keeps its length; the linear
  // test checks this through robustls.
  if (L.ls) stateputls(fp, F, base * 3, g.data(), V.data(), nullptr);
  // The full set is passed whatever the layout. Without fullml the dispersions and the standard
  // error 0.13 do not come back: the reader gives an empty taudisp and a missing sigma2se.
  stateputem(fp, L, 40, base, -700.0 - base, 0.13, T.data(), taud.data(), rel.data());
  stateputgamma(fp, F, g.data(), V.data());
  stateputrobust(fp, F, V.data());
  stateputchisq(fp, f, chi.data());
  // A default record stands for a stage that failed and reads back with ok = 0.
  StageRecord failed;
  if (L.laplace6) stateputstage(fp, L, l6ok ? stage(f, F, base + 100) : failed);
  if (L.emlaplace) stateputstage(fp, L, emlok ? stage(f, F, base + 200) : failed);
  if (L.popav) {
    // Shifts the gammas so that the population-average set cannot be confused with the
    // unit-specific set written before: for base 1 the first is 1001 and not 1.
    for (double& x : g) x += 1000;
    stateputgamma(fp, F, g.data(), V.data());
    stateputrobust(fp, F, nullptr);
  }
}

TEST_F(StateCodec, BernoulliBlocksWithFailedStagesReadBackInPlace) {
  BlockLayout L;
  L.f = 2;
  L.F = 3;
  L.em = true;
  L.fullml = true;
  L.laplace6 = true;
  L.emlaplace = true;
  L.popav = true;
  // Run 1: Laplace-6 fails; run 2: EM-Laplace fails; run 3: both succeed.
  writeblock(fp, L, 1.0, false, true);
  writeblock(fp, L, 2.0, true, false);
  writeblock(fp, L, 3.0, true, true);
  std::rewind(fp);
  // Initialisers in one declaration run from left to right, so b1, b2 and b3 take the blocks in
  // the order written.
  RunBlock b1 = stateread(fp, L), b2 = stateread(fp, L), b3 = stateread(fp, L);
  // All three blocks must be used up to the last byte; a reader that took too little for a failed
  // stage would leave something behind.
  EXPECT_EQ(std::fgetc(fp), EOF);
  EXPECT_EQ(b1.laplace6.ok, 0);
  EXPECT_EQ(b1.emlaplace.ok, 1);
  // Run 1 has base 1 and its EM-Laplace stage base 201, so the third gamma is 201 + 10 * 2 = 221.
  // It follows the failed Laplace-6 record directly and would be wrong if that record were
  // misread.
  EXPECT_EQ(b1.emlaplace.gamma[2], 201.0 + 20);
  EXPECT_EQ(b2.laplace6.ok, 1);
  EXPECT_EQ(b2.laplace6.T[1], 102.1);
  EXPECT_EQ(b2.emlaplace.ok, 0);
  EXPECT_EQ(b3.laplace6.vals[1], 103.0 * 3);
  // The stage base is 3 + 200 = 203 and its matrix is filled with base / 10.
  EXPECT_EQ(b3.emlaplace.Vg[8], 20.3);
  for (const RunBlock* b : {&b1, &b2, &b3}) {
    double base = b == &b1 ? 1.0 : b == &b2 ? 2.0 : 3.0;
    EXPECT_EQ(b->nols, 40);
    EXPECT_EQ(b->sigma2, base);
    EXPECT_EQ(b->loglik, -700.0 - base);
    EXPECT_EQ(b->sigma2se, 0.13);
    EXPECT_EQ(b->T[3], base + 1);
    EXPECT_EQ(b->T[1], 0.5);
    EXPECT_EQ(b->taudisp.size(), 9u);
    EXPECT_EQ(b->chisq[1], 12.0);
    EXPECT_EQ(b->gamma[2], base + 2);
    EXPECT_EQ(b->Vg[4], 0.02);
    EXPECT_EQ(b->pagamma[0], base + 1000);
    EXPECT_TRUE(veq::ismissing(b->parobust[0]));
  }
}

TEST_F(StateCodec, LinearBlockWithLeastSquaresRecordAndReml) {
  // fullml stays off, which makes this the REML layout, and no stage is on, so the two true
  // arguments of writeblock have no effect.
  BlockLayout L;
  L.f = 2;
  L.F = 3;
  L.em = true;
  L.ls = true;
  writeblock(fp, L, 4.0, true, true);
  std::rewind(fp);
  RunBlock b = stateread(fp, L);
  EXPECT_EQ(std::fgetc(fp), EOF);
  EXPECT_EQ(b.sigma2ls, 12.0);
  EXPECT_EQ(b.gammals[1], 5.0);
  EXPECT_TRUE(veq::ismissing(b.robustls[0]));
  EXPECT_TRUE(b.taudisp.empty());
  EXPECT_TRUE(veq::ismissing(b.sigma2se));
  EXPECT_EQ(b.reliab[0], 0.7);
}

TEST_F(StateCodec, ShortBlockEndsWithCode4AndBadStageFlagToo) {
  BlockLayout L;
  L.f = 2;
  L.F = 3;
  L.em = true;
  L.laplace6 = true;
  // Only the count and one double are written, so the reader meets the end of the file inside the
  // EM record.
  veq::put_i32(fp, 40);
  veq::put_f64(fp, 1.0);
  std::rewind(fp);
  EXPECT_EQ(veqtest::fatalcode([&] { stateread(fp, L); }), 4);
  FILE* g = std::tmpfile();
  writeblock(g, L, 1.0, true, true);
  // Overwrite the Laplace-6 flag (right after the chi-squares) with 7.
  long flagpos = 4 + 8 * (2 + 3 + 2 + 3 + 6 + 6 + 2);
  // Symmetric matrices are stored as triangles: T takes 3 doubles, Vg and the robust matrix 6
  // each. With two for sigma2 and loglik, two reliabilities, three gammas and two chi-squares that
  // is 24 doubles, so the flag lies at 4 + 8 * 24 = 196. Turning on fullml or ls would move it.
  std::fseek(g, flagpos, SEEK_SET);
  veq::put_i32(g, 7);
  std::rewind(g);
  EXPECT_EQ(veqtest::fatalcode([&] { stateread(g, L); }), 4);
  std::fclose(g);
}

}  // namespace

namespace {

using namespace veq2;
using veq::LvrInput;
using veq::LvrResult;
using veq::lvrsolve;

// Two latent outcomes on two latent predictors: the analytic delta method against central
// differences of theta -> (B, B Gamma_P), and a singular T_PP.
TEST(LvrAlgebra, DeltaMethodAgreesWithNumericalJacobianAndSingularTppIsRefused) {
  LvrInput in;
  in.m = 4;
  // Role 1 marks an outcome and role 2 a predictor, so the predictors are rows 1 and 3 of T.
  in.role = {1, 2, 1, 2};
  in.T = {1.0, 0.3, 0.2, 0.1,  //
          0.3, 0.8, 0.25, 0.15,  //
          0.2, 0.25, 0.9, 0.05,  //
          0.1, 0.15, 0.05, 0.7};
  // The 4 by 4 symmetric T has 4 * 5 / 2 = 10 distinct elements, and Sigma is their covariance
  // matrix.
  int H = 10;
  in.Sigma.assign(H * H, 0.0);
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < H; ++j) in.Sigma[i + j * H] = (i == j ? 0.02 : 0.002) * (1 + 0.1 * i) * (1 + 0.1 * j);
  in.K = 2;
  in.F = 8;
  in.gidx = {0, 2, 4, 6, 1, 3, 5, 7};  // coefficient r, slot k: gamma 2r + k
  in.gamma = {1.0, 0.5, -0.4, 0.3, 0.7, 0.2, 1.1, -0.6};
  in.Vgamma.assign(64, 0.0);
  // Covariances between gammas are zero, which lets the check below add plain squared terms.
  for (int i = 0; i < 8; ++i) in.Vgamma[i + 8 * i] = 0.01 * (i + 1);
  LvrResult r = lvrsolve(in);
  ASSERT_EQ(r.ok, 1);
  // theta -> B and B Gamma_P with a perturbed symmetric T.
  auto eval = [&](const std::vector<double>& th, std::vector<double>& out) {
    LvrInput c = in;
    // Walks the lower triangle row by row and sets both halves, so T stays symmetric. The vector
    // th is built in the same order, which must also be the order of Sigma.
    int e = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j, ++e) c.T[i + 4 * j] = c.T[j + 4 * i] = th[e];
    LvrResult s = lvrsolve(c);
    // Results are stacked, with the four B elements at 0 to 3 and the four differences at 4 to 7;
    // var(4 + e) relies on this.
    out = s.B;
    out.insert(out.end(), s.diff.begin(), s.diff.end());
  };
  std::vector<double> th;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) th.push_back(in.T[i + 4 * j]);
  std::vector<double> base;
  eval(th, base);
  int n = static_cast<int>(base.size());  // 4 B elements, 4 differences
  std::vector<double> Jac(static_cast<size_t>(n) * H);
  for (int e = 0; e < H; ++e) {
    std::vector<double> up = th, dn = th, a, b;
    up[e] += 1e-6;
    dn[e] -= 1e-6;
    eval(up, a);
    eval(dn, b);
    // Column e holds the slopes for element e of theta, from two solves 2e-6 apart.
    for (int k = 0; k < n; ++k) Jac[k + static_cast<size_t>(e) * n] = (a[k] - b[k]) / 2e-6;
  }
  // The delta method variance: row k of the Jacobian times Sigma times the same row.
  auto var = [&](int k) {
    double s = 0.0;
    for (int a = 0; a < H; ++a)
      for (int b = 0; b < H; ++b) s += Jac[k + a * n] * in.Sigma[a + b * H] * Jac[k + b * n];
    return s;
  };
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(r.seB[k], std::sqrt(var(k)), 1e-7) << k;
  // Difference (o, k): theta part plus B-weighted gamma variances of the predictors.
  for (int e = 0; e < 4; ++e) {
    // Differences run over outcomes first: e = 3 is outcome 1, slot 1.
    int o = e % 2, k = e / 2;
    double g = 0.0;
    for (int p = 0; p < 2; ++p) {
      double b = r.B[o + 2 * p];
      // Predictor p is coefficient 2p + 1. For p = 0 and k = 1 the index is gidx[5] = 3, which is
      // gamma 2 * 1 + 1.
      int gi = in.gidx[(2 * p + 1) + 4 * k];
      g += b * b * in.Vgamma[gi + 8 * gi];
    }
    // The variances from theta and from the gammas are added without a cross term.
    EXPECT_NEAR(r.sediff[e], std::sqrt(var(4 + e) + g), 1e-7) << e;
    EXPECT_NEAR(r.adj[e], r.gammaO[e] - r.diff[e], 1e-15);
  }
  // A predictor block with a zero determinant.
  LvrInput sing = in;
  // Variances and covariance of both predictors become zero, so their block has no inverse. The
  // solver must report this through ok.
  sing.T[1 + 4 * 1] = 0.0;
  sing.T[3 + 4 * 3] = 0.0;
  sing.T[1 + 4 * 3] = sing.T[3 + 4 * 1] = 0.0;
  EXPECT_EQ(lvrsolve(sing).ok, 0);
}

}  // namespace

#include <filesystem>

#include "common/report/output.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/estimstate.h"
#include "veq2/results/miaverage.h"

namespace {

// A file that cannot be opened gives an empty list, so the size assertion in the test stops it
// before a line is indexed.
std::vector<std::string> filelines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> v;
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

// Counts the numbers separated by white space and stops at the first word that is not a number.
size_t count(const std::string& line) {
  std::stringstream s(line);
  double x;
  size_t n = 0;
  while (s >> x) ++n;
  return n;
}

// 61 gammas: every line of gamvcpv.dat breaks after the 60th value; without a robust matrix no
// gamvcpvr.dat is written.
TEST(WritePvVarcov, SixtyOneGammasBreakTheLinesAfterSixtyValues) {
  veq2::resetmodelspec();
  veq2::resetrunstate();
  veq2::resetestimstate();
  veq2::mi.mirun = 1;
  veq2::settings.printvc = 1;
  veq2::est.N = 500;
  const int F = 61, m = 2;
  std::vector<double> g(static_cast<size_t>(m) * F), W(static_cast<size_t>(F) * F, 0.0), Wr(W.size(), 0.0);
  for (int i = 0; i < F; ++i) {
    g[i] = 0.01 * i;
    // The two analyses differ by 0.002 in each gamma, which gives the between variance 0.002^2 / 2
    // = 0.000002.
    g[F + i] = 0.01 * i + 0.002;
    W[i + static_cast<size_t>(i) * F] = 0.0001 * (i + 1);
  }
  // A missing first element is how the writer is told that there is no robust matrix.
  Wr[0] = veq::missingval;
  std::vector<int> dfcom(2 * F, 100);
  // The test runs in the current folder, so a file left by an earlier run would make the last
  // check fail.
  std::remove("gamvcpvr.dat");
  FILE* out = std::tmpfile();
  veq::outfile = out;
  veq::htmlmode = 0;
  veq2::writepvvarcov(F, false, m, "w", dfcom, g, W, Wr);
  // The global pointer is cleared before the file is closed, so later output cannot reach a closed
  // stream.
  veq::outfile = nullptr;
  std::fclose(out);
  std::vector<std::string> lines = filelines("gamvcpv.dat");
  // One record of 61 gammas and 61 matrix rows, each broken into two lines: 2 + 2 * 61 = 124.
  ASSERT_EQ(lines.size(), 2u + 2u * F);
  EXPECT_EQ(count(lines[0]), 60u);
  EXPECT_EQ(count(lines[1]), 1u);
  EXPECT_EQ(count(lines[2]), 60u);
  EXPECT_EQ(count(lines[3]), 1u);
  // T = W + (1 + 1/m) B with B = 0.002^2 / 2 for every gamma.
  double t0;
  std::sscanf(lines[2].c_str(), "%lf", &t0);
  // The first matrix value is 0.0001 + 1.5 * 0.000002 = 0.000103.
  EXPECT_NEAR(t0, 0.0001 + 1.5 * 0.002 * 0.002 / 2.0, 1e-12);
  EXPECT_FALSE(std::filesystem::exists("gamvcpvr.dat"));
}

}  // namespace
