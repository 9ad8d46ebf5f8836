// The occasion table worked by hand: which occasion a record takes, persons with a repeated or
// an unmarked occasion, the subject-invariance bound, no or one complete person, and the bytes
// the header gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/mdm/occasions.h"

namespace {

TEST(NoktOccasions, RecordTakesTheOccasionOfItsLastNonZeroIndicator) {
  const struct {
    std::vector<double> ind;
    int want;
  } cases[] = {
      {{1, 0, 0}, 0}, {{0, 0, 1}, 2}, {{0, 2.5, 0}, 1}, {{1, 0, 1}, 2}, {{0, 0, 0}, 0}, {{0, -1, 0}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(veq::occasionof(c.ind.data(), 3), c.want) << c.want;
}

TEST(NoktOccasions, IndicatorMatrixTakesTheIndicatorColumnsInLevelOneOrder) {
  const std::vector<int> cols = veq::indicatorcolumns({0, 1, 0, 1});
  ASSERT_EQ(cols, (std::vector<int>{1, 3}));
  const double recs[] = {5, 1, 7, 0, 6, 0, 8, 1};  // two records of four variables
  std::vector<double> ind;
  veq::indicatormatrix(recs, 2, 4, cols, ind);
  EXPECT_EQ(ind, (std::vector<double>{1, 0, 0, 1}));
}

// T = 2 occasions, n1 = 2 variables (y, then the indicator of occasion 2).
void addtwo(veq::OccasionTable& t, double y1, double i1, double y2, double i2) {
  const double recs[] = {y1, i1, y2, i2};
  const double ind[] = {1 - i1, i1, 1 - i2, i2};
  t.addperson(recs, ind);
}

TEST(NoktOccasions, MeansOverCompletePersonsAndTheInvarianceBound) {
  veq::OccasionTable t;
  t.start(2, 2);
  addtwo(t, 10, 0, 20, 1);
  addtwo(t, 12, 0, 20.001, 1);  // y at occasion 2 varies by 1e-3: variance 5e-7, within the bound
  t.finish();
  EXPECT_EQ(t.complete, 2);
  const std::vector<double> want{1, 11, 0, 1, 20.0005, 1};
  ASSERT_EQ(t.means.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(t.means[i], want[i], 1e-12) << i;
  EXPECT_EQ(t.flags, (std::vector<int16_t>{1, 0, 1}));  // y varies at occasion 1 (variance 2)
  veq::OccasionTable u;
  u.start(2, 2);
  addtwo(u, 10, 0, 20, 1);
  addtwo(u, 10, 0, 20.002, 1);  // variance 2e-6: past the bound
  u.finish();
  EXPECT_EQ(u.flags, (std::vector<int16_t>{1, 0, 1}));
  veq::OccasionTable v;
  v.start(2, 2);
  addtwo(v, 10, 0, 20, 1);
  addtwo(v, 10, 0, 20.001, 1);
  v.finish();
  EXPECT_EQ(v.flags, (std::vector<int16_t>{1, 1, 1}));
}

TEST(NoktOccasions, RepeatedOccasionCountsTwiceAndTheOtherRowStaysEmpty) {
  veq::OccasionTable t;
  t.start(2, 2);
  addtwo(t, 4, 0, 6, 0);  // both records at occasion 1
  addtwo(t, 8, 0, 3, 1);
  t.finish();
  // Occasion 1: (4 + 6 + 8) / 2 persons; occasion 2: 3 / 2.
  EXPECT_EQ(t.means, (std::vector<double>{1, 9, 0, 1, 1.5, 0.5}));
}

TEST(NoktOccasions, NoOrOneCompletePersonLeavesEveryFlagSet) {
  veq::OccasionTable none;
  none.start(2, 2);
  none.finish();
  EXPECT_EQ(none.means, (std::vector<double>{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(none.flags, (std::vector<int16_t>{1, 1, 1}));
  veq::OccasionTable one;
  one.start(2, 2);
  addtwo(one, 4, 0, 6, 1);
  one.finish();
  EXPECT_EQ(one.means, (std::vector<double>{1, 4, 0, 1, 6, 1}));
  EXPECT_EQ(one.flags, (std::vector<int16_t>{1, 1, 1}));
}

TEST(NoktOccasions, HeaderBytesAreFlagsThenMeansLittleEndian) {
  veq::OccasionTable t;
  t.start(1, 1);
  t.flags[1] = 0;
  t.means[1] = 2.5;
  char buf[64] = {};
  FILE* fp = fmemopen(buf, sizeof buf, "wb");
  ASSERT_NE(fp, nullptr);
  t.write(fp);
  std::fclose(fp);
  ASSERT_EQ(t.bytes(), 4u + 16u);
  const unsigned char want[4] = {1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buf, want, 4), 0);
  double m[2];
  std::memcpy(m, buf + 4, 16);
  EXPECT_EQ(m[0], 1.0);
  EXPECT_EQ(m[1], 2.5);
}

}  // namespace
