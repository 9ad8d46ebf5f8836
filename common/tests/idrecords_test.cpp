#include "common/mdm/idrecords.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/rawdata/rawreaders.h"

namespace {

using veq::RecordIds;

// A character ID as the readers leave it: right-justified in 12 places.
void putid(char* slot, const char* text) {
  std::memset(slot, ' ', 12);
  const size_t n = std::strlen(text);
  std::memcpy(slot + 12 - n, text, n);
  slot[12] = '\0';
}

TEST(RecordIds, CharacterIdsSortAsTheirFilesAre) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"2", "10", -1},     // all digits: by value
      {"010", "10", -1},   // equal value: by characters
      {"10", "10", 0},
      {"abc", "ABC", 0},   // case is ignored
      {"ab", "abc", -1},   // a prefix first
      {"B7", "a9", 1},
      {"9", "a", -1},      // digits against text: by characters
  };
  for (const auto& c : cases) {
    char a[13], b[13];
    putid(a, c.a);
    putid(b, c.b);
    EXPECT_EQ(veq::cmpid(false, a, b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(veq::cmpid(false, b, a), -c.want) << c.b << " vs " << c.a;
  }
  char a[13];
  putid(a, "  ab c ");
  EXPECT_EQ(veq::idtext(a), "ab c");
  EXPECT_EQ(veq::idmatchkey(a), "AB C");
}

TEST(RecordIds, SeveralSlotsCompareInTurnAndAMissingNumericIdMatchesNothing) {
  RecordIds x{}, y{};
  putid(x.s[0], "1");
  putid(y.s[0], "1");
  putid(x.s[1], "5");
  putid(y.s[1], "40");
  putid(x.s[2], "z");
  putid(y.s[2], "a");
  EXPECT_EQ(veq::cmpids(false, x, y, 1), 0);
  EXPECT_EQ(veq::cmpids(false, x, y, 2), -1);
  putid(y.s[1], "5");
  EXPECT_EQ(veq::cmpids(false, x, y, 2), 0);
  EXPECT_EQ(veq::cmpids(false, x, y, 3), 1);

  RecordIds n{};
  veq::storenumid(n.s[0], 3.0);
  veq::storenumid(n.s[1], -99.0);
  EXPECT_FALSE(veq::missingids(true, n, 1, -99.0));
  EXPECT_TRUE(veq::missingids(true, n, 2, -99.0));
  EXPECT_FALSE(veq::missingids(false, n, 2, -99.0));
  EXPECT_EQ(veq::showid(true, n.s[0], false), "3.000000");
  EXPECT_EQ(veq::showid(true, n.s[0], true), "           3");
}

}  // namespace
