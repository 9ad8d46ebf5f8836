#include "common/mdm/idrecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/mdm/leveltable.h"
#include "common/rawdata/rawfile.h"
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

namespace {

// Two records of a raw file as a reader of the build's kind delivers them: the first with a
// missing second value, both with a character ID left-justified in lower case.
int tworecords(double* values, int, int nids, char (*ids)[13]) {
  static const double recs[2][2] = {{1.0, -1.0e36}, {2.0, 3.0}};
  static int at = 0;
  if (values == nullptr) {
    at = 0;
    return 1;
  }
  if (at >= 2) return 1;
  values[0] = recs[at][0];
  values[1] = recs[at][1];
  for (int k = 0; k < nids; ++k) std::memcpy(ids[k], "ab          ", 13);
  ++at;
  return 0;
}

// The build's reading of a record: IDs in the MDM file's form, and only in the level-1 file of a
// build declared to have missing data are records with a missing value passed over.
TEST(RecordIds, ReadRecordNormalisesIdsAndPassesOverDeclaredMissingLevelOneRecords) {
  veq::RecordReaderN keep = veq::recordreadern(veq::kRawStata);
  veq::recordreadern(veq::kRawStata) = tworecords;
  veq::createsettings.rawkind = veq::kRawStata;
  struct Case {
    int level;
    int missingflag;
    double first;  // first value of the first record delivered
  } cases[] = {{veq::kRawLevel1, 1, 2.0}, {veq::kRawLevel1, 0, 1.0}, {veq::kRawLevel2, 1, 1.0}};
  for (const auto& c : cases) {
    tworecords(nullptr, 0, 0, nullptr);
    veq::createsettings.missingflag = c.missingflag;
    veq::IdRecordReader rd(c.level, 1, 2, veq::kRawStata, false);
    ASSERT_EQ(rd.readrecord(), 0);
    EXPECT_EQ(rd.values[0], c.first) << c.level << " " << c.missingflag;
    EXPECT_EQ(std::string(rd.ids.s[0], 12), "          AB");
  }
  veq::createsettings.missingflag = 0;
  veq::createsettings.rawkind = 0;
  veq::recordreadern(veq::kRawStata) = keep;
  // ASCII data count the values equal to their variable's declared code, other kinds those
  // below -1e34.
  const double v[3] = {-99.0, -2.0e34, 5.0};
  veq::createsettings.rawkind = veq::kRawAscii;
  veq::createsettings.missingflag = 1;
  veq::createsettings.l1misscodes = {-99.0, -99.0, 5.0};
  EXPECT_EQ(veq::checkmissing(3, v), 2);
  veq::createsettings.missingflag = 0;
  EXPECT_EQ(veq::checkmissing(3, v), 0);
  veq::createsettings.rawkind = veq::kRawSpss;
  EXPECT_EQ(veq::checkmissing(3, v), 1);
  // A blank ASCII field (missingval) counts, declared codes or none.
  const double blank[3] = {1.0, veq::missingval, 5.0};
  veq::createsettings.rawkind = veq::kRawAscii;
  EXPECT_EQ(veq::checkmissing(3, blank), 1);
  veq::createsettings.missingflag = 1;
  EXPECT_EQ(veq::checkmissing(3, blank), 2);
  veq::resetcreatesettings();
}

// The units of a level table: a key finds the first unit that carries it (character IDs by
// their 12 places, or by their text in any case), a two-slot key pairs the unit with the unit
// above it, and units with a missing value leave in order with the count returned.
TEST(LevelTable, KeysFindTheFirstUnitAndMissingUnitsLeaveInOrder) {
  veq::LevelTable t;
  t.nv = 2;
  const char* names[] = {"a", "B", "a", "c"};
  const double vals[] = {1, 2, -1e36, 4, 5, 6, 7, -1e36};
  for (int k = 0; k < 4; ++k) {
    RecordIds id{};
    putid(id.s[0], names[k]);
    putid(id.s[1], "G");
    t.ids.push_back(id);
    t.vals.insert(t.vals.end(), vals + 2 * k, vals + 2 * k + 2);
  }
  t.reindex(false);
  char slot[13];
  putid(slot, "a");
  EXPECT_EQ(t.find(false, slot), 0);  // the first of the two units "a"
  putid(slot, "b");
  EXPECT_EQ(t.find(false, slot), -1);  // 12 places: case counts
  t.bytext = true;
  t.reindex(false);
  EXPECT_EQ(t.find(false, slot), 1);  // by text: "b" meets "B"
  t.nids = 2;
  t.reindex(false);
  EXPECT_EQ(t.find(t.key(false, t.ids[3])), 3);
  t.used = {10, 11, 12, 13};
  EXPECT_EQ(t.dropmissing([](double v) { return v == -1e36; }), 2);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.vals, (std::vector<double>{1, 2, 5, 6}));
  EXPECT_EQ(t.used, (std::vector<long>{10, 12}));
  std::vector<int32_t> newat;
  t.keepif({0, 1}, &newat);
  EXPECT_EQ(newat, (std::vector<int32_t>{-1, 0}));
  EXPECT_EQ(t.values(0)[1], 6.0);
}

// A table in ID order is searched by its IDs as the files sort them ("2" before "10").
TEST(LevelTable, SortedTableFindsAUnitByItsIds) {
  veq::LevelTable t;
  for (const char* name : {"2", "10", "B"}) {
    RecordIds id{};
    putid(id.s[0], name);
    t.ids.push_back(id);
  }
  const struct {
    const char* id;
    long want;
  } cases[] = {{"2", 0}, {"10", 1}, {"b", 2}, {"3", -1}, {"C", -1}};
  for (const auto& c : cases) {
    RecordIds key{};
    putid(key.s[0], c.id);
    EXPECT_EQ(t.findsorted(false, key), c.want) << c.id;
  }
}

}  // namespace
