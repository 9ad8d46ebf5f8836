// Grand-mean centring of the row and column tables, category term counts, packed matrices.
#include <cstdio>
#include <vector>

#include "zuk2/model/centering.h"
#include "zuk2/tests/z2unit.h"

namespace {

using namespace zuk2;

class Zuk2Centering : public z2unit::Z2Test {};

TEST_F(Zuk2Centering, CentredVariablesLoseTheirGrandMean) {
  // Means of the fixture: rows 2, 2.5; columns 3, 3.5.
  ASSERT_EQ(z2unit::readtext("LEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+W2,2+Z2,2\n").code, -1);
  centerrowcol();
  // Values run unit by unit, W1 then W2. Only W2 carries the 2 flag, so it drops by the mean 2.5
  // (10 to 7.5, 20 to 17.5) while W1 stays 1 and 3.
  EXPECT_EQ(mdm.rowdata, (std::vector<double>{1, 7.5, 3, 17.5}));
  EXPECT_EQ(mdm.coldata, (std::vector<double>{0.5, -2.5, 1.5, -1.5, 2.5, -0.5}));
}

TEST_F(Zuk2Centering, CategoryTermCountsFollowTheEquations) {
  ASSERT_EQ(z2unit::readtext("MACROIT:10\nMICROIT:5\nNONLIN:MULTINOMIAL,3\nLEVEL1:Y=INTRCPT1+RANDOM\n"
                             "ROWCOL:INTRCPT1=THETA+W1\nLEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA\n"
                             "ROWCOL:X1=THETA+Z1+W2\n")
                .code,
            -1);
  // ncat slots each; the last category is the reference and has no equation.
  const CategoryTermCounts c = countcatterms(settings.ncat);
  // The second LEVEL1 line starts category 2: a THETA in both equations plus Z1 and W2 make 4,
  // against THETA and W1 before it.
  EXPECT_EQ(c.catgammas, (std::vector<int>{2, 4, 0}));
  // These values fit a count that skips row predictors: THETA gives 1, two THETAs and Z1 give 3.
  EXPECT_EQ(c.catrowterms, (std::vector<int>{1, 3, 0}));
  EXPECT_EQ(c.catcolterms, (std::vector<int>{2, 3, 0}));
}

TEST(Zuk2Packed, LowerTriangleColumnByColumn) {
  const double a[9] = {11, 21, 31, 12, 22, 32, 13, 23, 33};
  std::vector<double> buffer;
  std::FILE* fp = std::tmpfile();
  writepacked(3, a, buffer, fp);
  std::rewind(fp);
  double got[7] = {};
  // Seven are requested so that a surplus value would show; order 3 packs to 3*4/2 = 6.
  EXPECT_EQ(std::fread(got, 8, 7, fp), 6u);
  std::fclose(fp);
  // Taken from a[0], then a[3] and a[4], then a[6] to a[8].
  EXPECT_EQ(std::vector<double>(got, got + 6), (std::vector<double>{11, 12, 22, 13, 23, 33}));
}

}  // namespace

namespace {

TEST(Zuk2Names, InterceptListsHaveOneSlotMoreThanTheCount) {
  // This test has no fixture, so it resets the global counts itself; ncol must start at 0 for the
  // single column slot below.
  zuk2::counts = zuk2::LevelCounts{};
  zuk2::counts.n1 = 5;
  zuk2::counts.nrow = 2;
  zuk2::initintercepts(-1);
  ASSERT_EQ(zuk2::mdm.names[0].size(), 6u);
  EXPECT_STREQ(zuk2::mdm.names[0][0].c, "INTRCPT1    ");
  EXPECT_STREQ(zuk2::mdm.names[0][5].c, "            ");
  EXPECT_STREQ(zuk2::mdm.names[1][0].c, " ICPTROW    ");
  ASSERT_EQ(zuk2::mdm.names[2].size(), 1u);
  EXPECT_STREQ(zuk2::mdm.names[2][0].c, " ICPTCOL    ");
  zuk2::counts.ncol = 3;
  zuk2::initintercepts(2);
  EXPECT_EQ(zuk2::mdm.names[2].size(), 4u);
  EXPECT_EQ(zuk2::mdm.names[0].size(), 6u);
}

}  // namespace
