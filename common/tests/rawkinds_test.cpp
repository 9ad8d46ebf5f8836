// The readers of every statistics-package kind behind the build's reader tables: the
// dictionary in the raw-file state, then cases by the selection codes the build sets.
#include "common/rawdata/rawkinds.h"

#include <cmath>
#include "rawtestutil.h"

using namespace rawtest;
using veq::missingval;

namespace {

// Runs each registered reader through the tables that are indexed by kind. A pass puts kind,
// keyword and file name into createsettings, calls the kind's dictionaryreader to fill the level's
// raw-file state, marks the ID and the selected variables there, and only then asks recordreader
// for one record per call. This state is global, so the tests reset it between cases. Failures are
// caught with run, which hands back the printed text and the exit code. The last test stands apart
// and compares numidof with plain floor arithmetic.
struct RawKindsTest : RawTest {
  void SetUp() override {
    RawTest::SetUp();
    veq::resetcreatesettings();
    veq::registerrawreaders();
  }
  void TearDown() override {
    // The tables outlive the fixture, so the five kinds' entries go back to null for whatever test
    // runs next.
    for (int k : {veq::kRawSystat, veq::kRawSas, veq::kRawSpss, veq::kRawStata, veq::kRawOther}) {
      veq::recordreader(k) = nullptr;
      veq::dictionaryreader(k) = nullptr;
    }
    veq::resetcreatesettings();
    RawTest::TearDown();
  }
};

// The first exact match wins. The -1 for an absent name must be caught before the cast to size_t,
// where it would turn into a huge index.
int indexof(const veq::RawFileState& rf, const std::string& name) {
  for (size_t i = 0; i < rf.vars.size(); ++i)
    if (rf.vars[i].name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace

TEST_F(RawKindsTest, EveryKindThroughTheTables) {
  struct Case {
    const char* file;
    int kind;
    const char* keyword;
    const char *id, *cid, *x, *y;  // names as the dictionary shows them
    bool spss;                     // 99 and 35..45 declared missing
  };
  const Case cases[] = {
      {"base_d.sys", veq::kRawSystat, "", "ID", "CID$", "XV", "YV", false},
      {"base.xpt", veq::kRawSas, "", "ID", "CID", "XV", "YV", false},
      {"base_byte.sav", veq::kRawSpss, "", "ID", "CID", "XV", "YV", true},
      {"base_v8.dta", veq::kRawStata, "", "ID", "CID", "XV", "YV", false},
      {"base.sas7bdat", veq::kRawOther, "sas-linux", "ID", "CID", "XV", "YV", false},
      {"base.csv", veq::kRawOther, "delim", "ID", "CID", "XV", "YV", false},
  };
  const double ids[] = {1, 2, 3, 17, 42};
  const char* cids[] = {"a17", "b2", "c3", "ABCDEFGHIJKL", "e5"};
  const double xv[] = {1.5, missingval, 3.25, -4, 100}, yv[] = {10, 20, missingval, 40, 50};
  // The SPSS file differs in two places: its fifth x is the declared-missing 99, and its fourth y,
  // 40, lies within 35..45.
  const double sxv[] = {1.5, missingval, 3.25, -4, missingval}, syv[] = {10, 20, missingval, missingval, 50};
  for (const Case& c : cases) {
    for (int numeric = 0; numeric <= 1; ++numeric) {
      SCOPED_TRACE(std::string(c.file) + (numeric ? " numeric" : " character"));
      veq::resetcreatesettings();
      veq::resetrawreaders();
      auto& cs = veq::createsettings;
      cs.rawkind = c.kind;
      cs.stkeyword = c.keyword;
      cs.numericids = numeric;
      // A reference into the settings: the marks set through it below are what the record reader
      // goes by.
      auto& rf = cs.raw[veq::kRawLevel2];
      rf.fname = fixture(c.file);
      ASSERT_TRUE(veq::dictionaryreader(c.kind)(veq::kRawLevel2));
      // SPSS stores strings in slots of eight bytes, so the 12-character cid takes two entries and
      // the count is five.
      EXPECT_EQ(rf.vars.size(), c.spss ? 5u : 4u);
      int id = indexof(rf, numeric ? c.id : c.cid), x = indexof(rf, c.x), y = indexof(rf, c.y);
      ASSERT_GE(id, 0);
      ASSERT_GE(x, 0);
      ASSERT_GE(y, 0);
      EXPECT_EQ(rf.vars[static_cast<size_t>(indexof(rf, c.id))].type, 1);
      EXPECT_EQ(rf.vars[static_cast<size_t>(indexof(rf, c.cid))].type, 2);
      if (c.spss) {
        EXPECT_EQ(x, 3);  // the cid continuation slot keeps its place
      }
      // The ID is marked twice, by idindex and by select -1. The order of sellist decides the
      // output, so x arrives in v[0] and y in v[1].
      rf.idindex = id;
      rf.vars[static_cast<size_t>(id)].select = -1;
      rf.vars[static_cast<size_t>(x)].select = 1;
      rf.vars[static_cast<size_t>(y)].select = 1;
      rf.sellist = {x, y};
      for (int k = 0; k < 5; ++k) {
        double v[2];
        char idslot[13];
        // No expected ID is -1, so a reader that leaves the value unset fails the numeric pass.
        double idvalue = -1;
        ASSERT_EQ(veq::recordreader(c.kind)(v, veq::kRawLevel2, idslot, &idvalue), 0);
        if (numeric) {
          EXPECT_EQ(idvalue, ids[k]);
        } else if (c.kind == veq::kRawStata) {
          EXPECT_EQ(std::string(idslot), cids[k]);  // Stata IDs stay as written
        } else {
          EXPECT_EQ(idtext(idslot), normid(cids[k]));
        }
        EXPECT_EQ(v[0], c.spss ? sxv[k] : xv[k]);
        EXPECT_EQ(v[1], c.spss ? syv[k] : yv[k]);
      }
      double v[2];
      char idslot[13];
      double idvalue;
      // The files hold five records, so the sixth call must answer nonzero. The exact code is left
      // open here.
      EXPECT_NE(veq::recordreader(c.kind)(v, veq::kRawLevel2, idslot, &idvalue), 0);
    }
  }
}

TEST_F(RawKindsTest, StatTransferOpenFailures) {
  struct Case {
    const char* keyword;
    std::string file;
    std::string out;
    bool openedbefore = false;  // the level's file is already open in its environment
  };
  const std::string missing = "/no/such/file.csv";
  const Case cases[] = {
      {"nosuchtype", fixture("base.csv"), "\nIncorrect Stat/Transfer file type!\n"},
      {"delim", missing, "\n" + missing + " does not exist!\n"},
      {"excel", fixture("base.csv"), "\n" + fixture("base.csv") + " cannot be opened for reading!\n"},
      {"delim", fixture("base.csv"), "\n" + fixture("base.csv") + " is already opened~\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    veq::resetcreatesettings();
    veq::resetrawreaders();
    veq::createsettings.rawkind = veq::kRawOther;
    veq::createsettings.stkeyword = c.keyword;
    veq::createsettings.raw[0].fname = c.file;
    if (c.openedbefore) {
      // This first call must succeed and leave the file open; the same call inside run then meets
      // the open file.
      ASSERT_TRUE(veq::dictionaryreader(veq::kRawOther)(0));
    }
    Outcome o = run([] { veq::dictionaryreader(veq::kRawOther)(0); });
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.code, 100);
  }
}

TEST_F(RawKindsTest, UnreadableHeadersAnswerFalse) {
  TempFile junk(std::vector<unsigned char>(40, 0));
  for (int kind : {veq::kRawSystat, veq::kRawStata}) {
    veq::resetcreatesettings();
    veq::createsettings.rawkind = kind;
    veq::createsettings.raw[0].fname = junk.path;
    // Starts as true, so only a reader that returns false passes; one that ended the run would
    // leave it true.
    bool r = true;
    run([&] { r = veq::dictionaryreader(kind)(0); });
    EXPECT_FALSE(r) << kind;
  }
  veq::createsettings.raw[0].fname = "/no/such/file.sav";
  EXPECT_FALSE(veq::dictionaryreader(veq::kRawSpss)(0));
}

// A raw value as a whole-number ID: floor(v + 0.2) at the edges of the whole part, the
// negatives, the largest doubles and missing.
TEST(NumericIds, WholeNumberOfARawValue) {
  // For example 0.7999 + 0.2 stays below 1 and gives 0, 0.8 gives 1, and -0.2000001 gives -1. From
  // 4503599627370496 (2^52) on, doubles have no fraction left.
  const double values[] = {0.0,     -0.0,   0.7999, 0.8,        -0.2,         -0.2000001, -0.5,     -1.0,
                           -1.2,    1e15,   -1e15,  4503599627370495.5, 4503599627370496.0, 9.5e15, -9.5e15,
                           1e300,   -1e30,  1.7976931348623157e308, 123456789012.9};
  for (double v : values) {
    SCOPED_TRACE(v);
    const double want = std::floor(v + 0.2);
    const double got = veq::numidof(v);
    EXPECT_EQ(got, want);
    // EXPECT_EQ takes 0.0 and -0.0 as equal, so the sign of a zero needs its own check.
    EXPECT_EQ(std::signbit(got), std::signbit(want));
  }
  EXPECT_EQ(veq::numidof(missingval), missingval);
  // Counts as missing, though -1e30 in the list above still follows the floor rule.
  EXPECT_EQ(veq::numidof(-1e35), missingval);
  EXPECT_TRUE(std::isnan(veq::numidof(std::nan(""))));
}
