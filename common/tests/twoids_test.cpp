// The record readers with two ID fields on files of independent writers
// (tools/common/veq3build/make_kind_fixtures.R): the rules of each kind for numeric IDs (whole numbers
// by floor(v + 0.2), SAS by truncation under VEQ3's rule; more than twelve digits refused
// except in SPSS files) and for character IDs (at most 12 characters, normalised; a longer one is
// refused).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "rawtestutil.h"

namespace {

using rawtest::idtext;
using rawtest::normid;
using rawtest::Outcome;
using rawtest::run;

const std::string kDir = std::string(VEQ_TEST_DATA) + "/common/veq3build/";

struct IdCase {
  const char* name;
  int kind;
  const char* file;
  std::vector<double> id3, id2;  // the IDs of the cases read before the refusal (if any)
  int code;                      // -1: every case read; else the exit code of the refusal
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class TwoIdReaders : public testing::TestWithParam<IdCase> {};

// Opens the file as the level-1 file of a build whose first two variables are the level-3 and
// the level-2 ID and whose third is a value.
void openlevel1(int kind, const std::string& path, int numericids) {
  veq::resetrawreaders();
  veq::resetcreatesettings();
  veq::registerrawreaders();
  auto& cs = veq::createsettings;
  cs.rawkind = kind;
  cs.numericids = numericids;
  cs.stkeyword = "spss";
  cs.raw[0].fname = path;
  ASSERT_TRUE(veq::dictionaryreader(kind)(0));
  auto& rf = cs.raw[0];
  int shown = 0;
  for (size_t i = 0; i < rf.vars.size(); ++i) {
    if (rf.vars[i].name.empty()) continue;
    rf.vars[i].select = shown == 0 ? -1 : (shown == 1 ? -2 : 1);
    if (shown == 0) rf.idindex = static_cast<int>(i);
    if (shown == 1) rf.id2index = static_cast<int>(i);
    if (shown >= 2) rf.sellist.push_back(static_cast<int>(i));
    ++shown;
  }
  veq::rawreaders.sasidtrunc = 1;
}

TEST_P(TwoIdReaders, NumericIdsFollowTheRulesOfTheKind) {
  const IdCase& c = GetParam();
  openlevel1(c.kind, kDir + c.file, 1);
  std::vector<double> got3, got2;
  double values[4];
  char ids[2][13];
  const Outcome o = run([&] {
    while (veq::recordreadern(c.kind)(values, 0, 2, ids) == 0) {
      got3.push_back(veq::loadnumid(ids[0]));
      got2.push_back(veq::loadnumid(ids[1]));
    }
  });
  EXPECT_EQ(got3, c.id3);
  EXPECT_EQ(got2, c.id2);
  EXPECT_EQ(o.code, c.code) << o.out;
  if (c.code == 100) {
    EXPECT_NE(o.out.find("ID must be no more than 12 digits long\n"), std::string::npos) << o.out;
  }
  veq::resetrawreaders();
  veq::resetcreatesettings();
}

const double k12 = 999999999999.0;

INSTANTIATE_TEST_SUITE_P(
    Kinds, TwoIdReaders,
    testing::Values(IdCase{"spss", veq::kRawSpss, "ids.sav", {12, 13, k12, 1e12}, {1, 3, 3, k12}, -1},
                    IdCase{"systat", veq::kRawSystat, "ids.sys", {12, 13, k12}, {1, 3, 3}, 100},
                    IdCase{"sas", veq::kRawSas, "ids.xpt", {12, 12, k12}, {1, 2, 3}, 100},
                    IdCase{"stata", veq::kRawStata, "ids.dta", {12, 13, k12}, {1, 3, 3}, 100},
                    IdCase{"readstat", veq::kRawOther, "ids.sav", {12, 13, k12}, {1, 3, 3}, 100}),
    [](const testing::TestParamInfo<IdCase>& i) { return std::string(i.param.name); });

// The first case's level-3 ID has 16 characters (A16): cut to 12 it could be another unit's.
TEST(TwoIdReaders, SpssCharacterIdOfSixteenCharactersRefused) {
  openlevel1(veq::kRawSpss, kDir + "cids.sav", 0);
  double values[4];
  char ids[2][13];
  const Outcome o = run([&] { veq::recordreadern(veq::kRawSpss)(values, 0, 2, ids); });
  EXPECT_EQ(o.code, 100);
  EXPECT_EQ(o.out, "Your ID variable is longer than 12 characters.\n");
  veq::resetrawreaders();
  veq::resetcreatesettings();
}

// Character IDs of 12 and 5 characters in fields of 16 and 5: each taken whole, record by record.
TEST(TwoIdReaders, SpssCharacterIdsOfTwelveCharactersInAWiderFieldAreKept) {
  openlevel1(veq::kRawSpss, kDir + "cids12.sav", 0);
  double values[4];
  char ids[2][13];
  ASSERT_EQ(veq::recordreadern(veq::kRawSpss)(values, 0, 2, ids), 0);
  EXPECT_EQ(idtext(ids[0]), "ABCDEFGHIJKL");
  EXPECT_EQ(idtext(ids[1]), normid("abcde"));
  EXPECT_EQ(values[0], 1.5);
  ASSERT_EQ(veq::recordreadern(veq::kRawSpss)(values, 0, 2, ids), 0);
  EXPECT_EQ(idtext(ids[0]), normid("xy"));
  EXPECT_EQ(idtext(ids[1]), normid("Q"));
  EXPECT_EQ(values[0], 2.5);
  EXPECT_NE(veq::recordreadern(veq::kRawSpss)(values, 0, 2, ids), 0);
  veq::resetrawreaders();
  veq::resetcreatesettings();
}

}  // namespace
