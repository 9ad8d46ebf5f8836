// The data as the engines see it: the unit tables and row blocks read from a small MDM file (and
// the refusal of damaged ones), the design rows of the four term tables (factor levels, weights,
// FIRSTCLUSEFF), the row cross-products at the units' blocks against the products of the
// explicit design matrix of both Z-structures, and the counts and degrees of freedom of the
// fixed effects.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "z3unit.h"
#include "zuk3/estimation/design.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/modelterms.h"

namespace {

using namespace zuk3;

class DesignTest : public z3unit::Z3Test {
 protected:
  void SetUp() override {
    Z3Test::SetUp();
    resetmodelstate();
  }
  void TearDown() override { std::remove("design.mdm"); }

  // Opens the MDM file of layout and reads its header.
  FILE* openmdm(const std::string& bytes) {
    z3test::writefile("design.mdm", bytes);
    runfiles.mdmname = "design.mdm";
    FILE* fp = std::fopen("design.mdm", "rb");
    readmdmheader(fp, "design.mdm");
    return fp;
  }

  // The code with which reading every block of the file ends (-1: all read, blocks counted).
  int readall(const std::string& bytes, int* blocks) {
    std::vector<double> means, records, rowvalues;
    RowId id;
    int nr = 0;
    *blocks = 0;
    FILE* fp = nullptr;
    testing::internal::CaptureStdout();
    const int code = veqtest::fatalcode([&] {
      fp = openmdm(bytes);
      readunittables(fp);
      while (readunitblock(fp, true, counts.nvar[kL1], nr, means, records, rowvalues, id)) ++*blocks;
    });
    testing::internal::GetCapturedStdout();
    if (fp) std::fclose(fp);
    return code;
  }
};

TEST_F(DesignTest, ReadsTablesAndRowBlocksUntilTheEnd) {
  z3test::MdmLayout m;
  FILE* fp = openmdm(z3test::mdmbytes(m));
  readunittables(fp);
  EXPECT_EQ(design.grandmeans, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(design.coldata, (std::vector<double>{0.5, 1.0, 1.5, 2.0, 2.5, 3.0}));
  EXPECT_EQ(design.clusdata, (std::vector<double>{10, 11, 20, 21}));
  std::vector<double> means, records, rowvalues;
  RowId id;
  int nr = 0;
  ASSERT_EQ(readunitblock(fp, true, 3, nr, means, records, rowvalues, id), 1);
  EXPECT_EQ(nr, 2);
  EXPECT_EQ(design.colindex, (std::vector<int>{0, 1}));
  EXPECT_EQ(design.clusindex, (std::vector<int>{0, 0}));
  EXPECT_EQ(means, (std::vector<double>{1.5, 2.5, 3.5}));
  EXPECT_EQ(records, (std::vector<double>{1, 2, 3, 2, 3, 4}));
  EXPECT_EQ(id.num, 1.0);
  EXPECT_EQ(rowvalues, (std::vector<double>{1.0, 10.0}));
  ASSERT_EQ(readunitblock(fp, true, 3, nr, means, records, rowvalues, id), 1);
  EXPECT_EQ(nr, 1);
  EXPECT_EQ(design.colindex, (std::vector<int>{2}));
  EXPECT_EQ(design.clusindex, (std::vector<int>{1}));
  EXPECT_EQ(id.num, 2.0);
  EXPECT_EQ(rowvalues, (std::vector<double>{3.0, 20.0}));
  EXPECT_EQ(readunitblock(fp, true, 3, nr, means, records, rowvalues, id), 0);
  std::fclose(fp);
}

TEST_F(DesignTest, DamagedBlocksEndTheRunWithCode4) {
  int blocks = 0;
  const std::string good = z3test::mdmbytes(z3test::MdmLayout{});
  EXPECT_EQ(readall(good, &blocks), -1);
  EXPECT_EQ(blocks, 2);
  // Cut inside the last block's row values (the header already finds the file too short for the
  // records it counts); cut inside the column table.
  EXPECT_EQ(readall(good.substr(0, good.size() - 4), &blocks), veq::kExitEof);
  EXPECT_EQ(blocks, 0);
  EXPECT_EQ(readall(good.substr(0, good.size() - 200), &blocks), veq::kExitEof);
  // A record naming a column or a cluster outside the tables.
  for (auto [col, clus] : {std::pair{3, 0}, std::pair{0, 2}, std::pair{-1, 0}}) {
    z3test::MdmLayout m;
    m.blocks[1][0].col = col;
    m.blocks[1][0].clus = clus;
    EXPECT_EQ(readall(z3test::mdmbytes(m), &blocks), veq::kExitEof) << col << " " << clus;
    EXPECT_EQ(blocks, 1);
  }
}

// The tables' values of the small file: records of row 0 (column 0 and 1, cluster 0).
struct RowFixture {
  std::vector<double> records{1, 2, 3, 2, 3, 4};
  std::vector<double> rowvalues{1.0, 10.0};
  RowFixture() {
    design.coldata = {0.5, 1.0, 1.5, 2.0, 2.5, 3.0};
    design.clusdata = {10, 11, 20, 21};
    design.colindex = {0, 1};
    design.clusindex = {0, 0};
  }
};

TEST_F(DesignTest, DesignRowsTakeEachFactorFromItsLevel) {
  RowFixture f;
  // Level-1 slots: 1 Y, 2 X1, 3 X2. Fixed: intercept (all factors 0), X1 * W2, X2 * V1 * Z2 and
  // X1 * W1 * V2 * Z1.
  addrecord(FixedTermTable, 0, {{kL1, 0}, {kRow, 0}});
  addrecord(FixedTermTable, 1, {{kL1, 2}, {kRow, 2}});
  addrecord(FixedTermTable, 2, {{kL1, 3}, {kCol, 1}, {kClus, 2}});
  addrecord(FixedTermTable, 1, {{kL1, 2}, {kRow, 1}, {kCol, 2}, {kClus, 1}});
  addrecord(FixedTermTable, 0, {});  // no fixed effect
  const int r = addrecord(RowTermTable, 1, {{kL1, 2}, {kRow, 0}});
  addrecord(RowTermTable, 0, {{kL1, 0}, {kRow, 0}});  // not random
  RowTermTable[r + 1].notrandom = 1;
  addrecord(ColTermTable, 0, {{kL1, 0}, {kCol, 0}});
  addrecord(ColTermTable, 0, {{kL1, 0}, {kRow, 1}});
  addrecord(ClusTermTable, 2, {{kL1, 3}, {kCol, 2}, {kClus, 0}});
  const DesignTerms t = designterms();
  ASSERT_EQ(t.fixed.size(), 4u);
  ASSERT_EQ(t.rowrand.size(), 1u);
  std::vector<double> X(8), Zr(2), Zc(4, 9.0), Zs(2, 9.0);
  const std::vector<double> w{2.0, 0.5};
  designrow(t, 2, 3, f.records.data(), f.rowvalues.data(), w.data(), X.data(), Zr.data(), Zc.data(), Zs.data());
  EXPECT_EQ(X, (std::vector<double>{2, 2 * 2 * 10, 2 * 3 * 0.5 * 11, 2 * 2 * 1 * 1.0 * 10,  //
                                    0.5, 0.5 * 3 * 10, 0.5 * 4 * 1.5 * 11, 0.5 * 3 * 1 * 2.0 * 10}));
  EXPECT_EQ(Zr, (std::vector<double>{2 * 2, 0.5 * 3}));
  EXPECT_EQ(Zc, (std::vector<double>{2, 2 * 1, 0.5, 0.5 * 1}));
  EXPECT_EQ(Zs, (std::vector<double>{2 * 3 * 1.0, 0.5 * 4 * 2.0}));
  // Without weights every multiplier is 1.
  designrow(t, 2, 3, f.records.data(), f.rowvalues.data(), nullptr, X.data(), Zr.data(), Zc.data(), Zs.data());
  EXPECT_EQ(X[0], 1.0);
  EXPECT_EQ(Zc, (std::vector<double>{1, 1, 1, 1}));
}

TEST_F(DesignTest, FirstClusEffectsLoadOnTheRowsFirstRecordUnweighted) {
  RowFixture f;
  addrecord(FixedTermTable, 0, {{kL1, 0}, {kRow, 0}});
  addrecord(ClusTermTable, 0, {{kL1, 0}, {kRow, 0}, {kClus, 0}});
  options.firstcluseff = 1;
  for (const auto& [list, want] : std::vector<std::pair<std::vector<int>, std::vector<double>>>{
           {{2}, {0, 10, 3, 0, 3, 0}},            // W2 of the row
           {{0, 1}, {0, 1, 1, 3, 0, 0}}}) {       // the intercept, then W1
    std::fill(sel.firstcluseff.begin(), sel.firstcluseff.end(), -1);
    std::copy(list.begin(), list.end(), sel.firstcluseff.begin());
    countmodelterms();
    ASSERT_EQ(randcounts.qclus, 1 + static_cast<int>(list.size()));
    const DesignTerms t = designterms();
    const size_t q = static_cast<size_t>(randcounts.qclus);
    std::vector<double> X(2), Zr, Zc, Zs(2 * q, 7.0);
    const std::vector<double> w{3.0, 3.0};
    designrow(t, 2, 3, f.records.data(), f.rowvalues.data(), w.data(), X.data(), Zr.data(), Zc.data(), Zs.data());
    std::vector<double> expect(want.begin(), want.begin() + static_cast<long>(2 * q));
    EXPECT_EQ(Zs, expect) << list.size();
  }
}

// The products of the explicit design: the unit effect of record i enters record i alone
// (independent) or every record k >= i of the row (cumulative).
std::vector<double> explicitdesign(int nr, int w, const double* Z, const int* unit, int units, bool cumulative) {
  std::vector<double> E(static_cast<size_t>(nr) * units * w, 0.0);  // nr x (units*w), record-major
  for (int k = 0; k < nr; ++k)
    for (int i = 0; i <= k; ++i) {
      if (i != k && !cumulative) continue;
      for (int u = 0; u < w; ++u) E[static_cast<size_t>(k) * units * w + unit[i] * w + u] += Z[i * w + u];
    }
  return E;
}

TEST_F(DesignTest, CrossBlocksEqualTheProductsOfTheExplicitDesign) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> U(-1, 1);
  const int nr = 4, wa = 2, wb = 3, units = 3, kunits = 2;
  std::vector<double> A(nr * wa), B(nr * wb), S(nr * 2);
  for (double& v : A) v = U(gen);
  for (double& v : B) v = U(gen);
  for (double& v : S) v = U(gen);
  const int cols[nr] = {2, 0, 2, 1}, clus[nr] = {1, 0, 1, 0};
  for (int zs : {1, 2}) {
    options.ZStructure = zs;
    const auto Eb = explicitdesign(nr, wb, B.data(), cols, units, zs == 2);
    const auto Es = explicitdesign(nr, 2, S.data(), clus, kunits, zs == 2);
    const int mb = units * wb, ms = kunits * 2;
    // B'A without last: A's own values per record.
    std::vector<double> M(static_cast<size_t>(mb) * wa, 0.0);
    addcrossblocks(A.data(), wa, B.data(), wb, nr, M.data(), wa, cols, nullptr);
    // Zb'Zb with first = last and Zs'Zb with the cluster indices as last.
    std::vector<double> BB(static_cast<size_t>(mb) * mb, 0.0), SB(static_cast<size_t>(mb) * ms, 0.0);
    addcrossblocks(B.data(), wb, B.data(), wb, nr, BB.data(), mb, cols, cols);
    addcrossblocks(S.data(), 2, B.data(), wb, nr, SB.data(), ms, cols, clus);
    for (int a = 0; a < mb; ++a) {
      for (int v = 0; v < wa; ++v) {
        double s = 0;
        for (int k = 0; k < nr; ++k) s += Eb[k * mb + a] * A[k * wa + v];
        EXPECT_NEAR(M[a * wa + v], s, 1e-12) << zs;
      }
      for (int b = 0; b < mb; ++b) {
        double s = 0;
        for (int k = 0; k < nr; ++k) s += Eb[k * mb + a] * Eb[k * mb + b];
        EXPECT_NEAR(BB[a * mb + b], s, 1e-12) << zs << " " << a << " " << b;
      }
      for (int b = 0; b < ms; ++b) {
        double s = 0;
        for (int k = 0; k < nr; ++k) s += Eb[k * mb + a] * Es[k * ms + b];
        EXPECT_NEAR(SB[a * ms + b], s, 1e-12) << zs << " " << a << " " << b;
      }
    }
  }
}

TEST_F(DesignTest, CumulativeWeightsOfThreeRecordsInThreeColumns) {
  options.ZStructure = 2;
  const std::vector<double> one{1, 1, 1};
  const int cols[3] = {0, 1, 2};
  std::vector<double> M(9, 0.0);
  addcrossblocks(one.data(), 1, one.data(), 1, 3, M.data(), 3, cols, cols);
  EXPECT_EQ(M, (std::vector<double>{3, 2, 1, 2, 2, 1, 1, 1, 1}));
  options.ZStructure = 1;
  std::fill(M.begin(), M.end(), 0.0);
  addcrossblocks(one.data(), 1, one.data(), 1, 3, M.data(), 3, cols, cols);
  EXPECT_EQ(M, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

// The model of coefficient 0 with THETA (random over rows and columns, and over clusters with
// one cluster predictor), a row predictor W1 random over columns, a column predictor V1 random
// over rows; coefficient 1 (X1) with a THETA fixed at every level.
void buildmodel() {
  int row = 0, col = 0;
  addintercepts(0, 0, 0, true, true, &row, &col);
  const int theta = addtheta(0, 0, row, col);
  addclusintercept(theta, true);
  addcluspredictor(theta, 1, false);
  addpredictor(0, 0, kRow, 1, true);
  addpredictor(0, 0, kCol, 1, true);
  int row1 = 0, col1 = 0;
  addintercepts(1, 1, termsinuse(FixedTermTable), false, false, &row1, &col1);
  addtheta(1, 1, row1, col1);
  countmodelterms();
}

TEST_F(DesignTest, CountTermsCountsFixedEffectsOfEachRandomTerm) {
  buildmodel();
  std::vector<int> colcount(3, 0), cluscount(1, 0), rowcount(3, 0), colextra(3, 0);
  ASSERT_EQ(randcounts.qrow, 2);  // intercept, V1
  ASSERT_EQ(randcounts.qcol, 2);  // intercept, W1
  countterms(colcount.data(), cluscount.data(), rowcount.data(), colextra.data());
  // The row intercept and the cluster intercept share their first two factors with THETA and
  // its cluster predictor Z1; the column intercept (second factor at the column level) with no
  // fixed effect; each predictor's term with the predictor; only the column intercept's owner
  // has a random cluster term.
  EXPECT_EQ(rowcount, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(colcount, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(cluscount, (std::vector<int>{2}));
  EXPECT_EQ(colextra, (std::vector<int>{1, 0, 0}));
}

TEST_F(DesignTest, FixedDegreesOfFreedomPerCase) {
  buildmodel();
  // THETA of coefficient 0 and its cluster predictor (without a number) share K - e.
  FixedTermTable[0].thetano = 0;
  FixedTermTable[2].thetano = 0;
  FixedTermTable[3].thetano = 0;
  FixedTermTable[4].thetano = 1;
  sizes = FitSizes{};
  sizes.N = 400;
  sizes.R = 40;
  sizes.C = 30;
  sizes.K = 10;
  sizes.qrow = 2;
  sizes.qcol = 2;
  sizes.qclus = 1;
  std::vector<int> df(10, -7);
  fixeddf(df.data());
  // THETA: K - (h + 1) with h 1; W1 and V1 have no cluster link; X1's THETA neither: all three
  // get N - n1df with n1df 0.
  EXPECT_EQ(df, (std::vector<int>{8, 8, 400, 400, 400, 0, 0, 1, 1, 1}));
}

TEST_F(DesignTest, FixedDegreesOfFreedomOfRowColumnAndLevel1Cases) {
  // Coefficient 0: THETA random over rows only with a (non-random) cluster term; coefficient 1
  // random over columns only; coefficient 2 random nowhere.
  int row = 0, col = 0;
  addintercepts(0, 0, 0, true, false, &row, &col);
  const int t0 = addtheta(0, 0, row, col);
  addclusintercept(t0, false);
  addintercepts(1, 1, 1, false, true, &row, &col);
  const int t1 = addtheta(1, 1, row, col);
  addclusintercept(t1, false);
  addintercepts(2, 2, 2, false, false, &row, &col);
  const int t2 = addtheta(2, 2, row, col);
  addclusintercept(t2, false);
  for (int i = 0; i < 3; ++i) FixedTermTable[i].thetano = i;
  countmodelterms();
  sizes = FitSizes{};
  sizes.N = 500;
  sizes.R = 50;
  sizes.C = 40;
  sizes.K = 5;
  sizes.qrow = 1;
  sizes.qcol = 1;
  sizes.qclus = 0;
  std::vector<int> df(6, -7);
  fixeddf(df.data());
  // Row case at t = 0: R - 0 - (h 1 + 1 record numbered 0 at the row level) - 1; column case at
  // t = 1: h 1 and no record numbered 1 at the column level; the level-1 value N - C - R = 410
  // less n1df 1.
  EXPECT_EQ(df, (std::vector<int>{50 - 2 - 1, 40 - 1 - 1, 409, 0, 0, 1}));
}

}  // namespace
