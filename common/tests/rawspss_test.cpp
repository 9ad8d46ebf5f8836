// SPSS system files: dictionary, cases compressed and not, user-missing values, long string
// IDs, the skipped dictionary records and the refusals.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/rawdata/spss.h"
#include "rawtestutil.h"

using namespace rawtest;
using veq::missingval;

namespace {

struct SpssRawTest : RawTest {};

// Opens and reads header and dictionary of a fixture as the level-1 file; returns the
// number of variables.
int opensav(const std::string& path, int level = 0) {
  openlevel(level, path);
  veq::spsshead(level);
  auto& lv = veq::rawreaders.level[level];
  return veq::spssdict(lv.fp, level, lv.spss.casesize, lv.spss.vars);
}

// A 176-byte header.
Bytes spssheader(int32_t layout, int32_t slots, int32_t compression) {
  Bytes h;
  h.str("$FL2", 4).str("@(#) test writer", 60).i32(layout).i32(slots).i32(compression).i32(0).i32(-1).f64(100.0);
  h.str("", 84);
  return h;
}

void numvar(Bytes& b, const std::string& name, int nmiss = 0, std::vector<double> miss = {}) {
  b.i32(2).i32(0).i32(0).i32(nmiss).i32(0x050802).i32(0x050802).str(name, 8);
  for (double m : miss) b.f64(m);
}

}  // namespace

TEST_F(SpssRawTest, DictionaryOfHavenFiles) {
  for (const char* f : {"base_plain.sav", "base_byte.sav"}) {
    SCOPED_TRACE(f);
    ASSERT_EQ(opensav(fixture(f)), 4);
    const auto& sp = veq::rawreaders.level[0].spss;
    EXPECT_EQ(veq::rawreaders.level[0].nvars, 5);  // the 12-character cid takes two slots
    ASSERT_EQ(sp.vars.size(), 5u);
    const char* names[] = {"ID", "CID", "", "XV", "YV"};
    const int kinds[] = {1, 2, 2, 1, 1};
    const int widths[] = {0, 12, -1, 0, 0};
    for (int i = 0; i < 5; ++i) {
      if (i != 2) {
        EXPECT_EQ(std::string(sp.vars[i].name.c), normvar(names[i])) << i;
      }
      EXPECT_EQ(sp.vars[i].kind, kinds[i]) << i;
      EXPECT_EQ(sp.vars[i].width, widths[i]) << i;
    }
    EXPECT_EQ(sp.vars[3].nmissing, 1);
    EXPECT_EQ(sp.vars[3].missing[0], 99.0);
    EXPECT_EQ(sp.vars[4].nmissing, -2);
    EXPECT_EQ(sp.vars[4].missing[0], 35.0);
    EXPECT_EQ(sp.vars[4].missing[1], 45.0);
    EXPECT_EQ(sp.compression, std::string(f) == "base_byte.sav" ? 1 : 0);
  }
}

TEST_F(SpssRawTest, CasesWithNumericAndCharacterIds) {
  const double xv[] = {1.5, missingval, 3.25, -4, missingval};   // 99 declared missing
  const double yv[] = {10, 20, missingval, missingval, 50};       // 40 within 35..45
  const double ids[] = {1, 2, 3, 17, 42};
  const char* cids[] = {"a17", "b2", "c3", "ABCDEFGHIJKL", "e5"};
  for (const char* f : {"base_plain.sav", "base_byte.sav"}) {
    for (int numeric = 0; numeric <= 1; ++numeric) {
      SCOPED_TRACE(std::string(f) + (numeric ? " numeric" : " character"));
      veq::resetrawreaders();
      opensav(fixture(f));
      auto& vars = veq::rawreaders.level[0].spss.vars;
      veq::rawreaders.numericids = numeric;
      vars[numeric ? 0 : 1].code = veq::kSelId;
      vars[3].code = veq::kSelKeep;
      vars[4].code = veq::kSelKeep;
      for (int k = 0; k < 5; ++k) {
        char id[13];
        double data[2];
        ASSERT_EQ(veq::readspssrecord(id, data, 0), 0) << k;
        if (numeric)
          EXPECT_EQ(veq::loadnumid(id), ids[k]);
        else
          EXPECT_EQ(idtext(id), normid(cids[k]));
        EXPECT_EQ(data[0], xv[k]) << k;
        EXPECT_EQ(data[1], yv[k]) << k;
      }
      char id[13];
      double data[2];
      EXPECT_EQ(veq::readspssrecord(id, data, 0), 1);
    }
  }
}

TEST_F(SpssRawTest, VariableAfterLongStringIsFoundAtItsSlot) {
  veq::rawreaders.rawdatatype = 6;
  ASSERT_EQ(opensav(fixture("longstr.sav")), 2);
  EXPECT_EQ(veq::findrawvar(0, "id"), 3);
  EXPECT_EQ(veq::findrawvar(0, "txt"), 0);
  EXPECT_EQ(veq::findrawvar(0, "none"), -1);
}

TEST_F(SpssRawTest, RefusedFiles) {
  // A big-endian file shows its layout code as 0x02000000.
  auto be = readall(fixture("base_plain.sav"));
  be[64] = 0; be[65] = 0; be[66] = 0; be[67] = 2;
  TempFile bigendian(be);
  TempFile notspss(std::vector<unsigned char>(200, 'x'));
  for (const std::string& path : {fixture("base.zsav"), bigendian.path, notspss.path}) {
    SCOPED_TRACE(path);
    veq::resetrawreaders();
    openlevel(1, path);
    Outcome o = run([] { veq::spsshead(1); });
    EXPECT_EQ(o.out, "The level-2 file does not seem to be a SPSS file!\n");
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.text, path);
  }
}

TEST_F(SpssRawTest, DictionaryRecordsSkippedOrRefused) {
  // Each case: the records between the variable records and the end record, the outcome.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> records;
    int nvars;
    const char* out;
  };
  const Case cases[] = {
      {"labels, documents and extensions of subtypes 3, 4, 9, 13, 20",
       [](Bytes& b) {
         b.i32(3).i32(2).f64(1.0).u8(3).str("one", 7).f64(2.0).u8(9).str("two twice", 15);
         b.i32(4).i32(1).i32(1);
         b.i32(6).i32(1).str("a document line", 80);
         b.i32(7).i32(3).i32(4).i32(8).zeros(32);
         b.i32(7).i32(4).i32(8).i32(3).zeros(24);
         b.i32(7).i32(9).i32(4).i32(3).i32(2).i32(1).i32(0);  // read over as size x count
         b.i32(7).i32(13).i32(1).i32(40).str("X=XVERYLONGNAME\tY=YANOTHERLONGNAMEXX", 40);
         b.i32(7).i32(20).i32(1).i32(5).str("UTF-8", 5);
       },
       2, ""},
      {"subtype outside 3..24", [](Bytes& b) { b.i32(7).i32(99).i32(1).i32(0); }, 0,
       "Invalid dictionary subtype 99 in SPSS level-1 file.  This is\n"
       "probably due to a new version of SPSS that VEQ does not know about yet.\n"},
      {"labels without their variables", [](Bytes& b) { b.i32(3).i32(1).f64(1.0).u8(3).str("one", 7).i32(6).i32(0); },
       0, "The level-1 SPSS has a strange header.\n"},
      {"unknown record type", [](Bytes& b) { b.i32(5); }, 0, "The level-1 SPSS has a strange header.\n"},
      {"extension longer than the file", [](Bytes& b) { b.i32(7).i32(11).i32(4).i32(1000000); }, 0,
       "The level-1 SPSS has a strange header.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    veq::resetrawreaders();
    Bytes b = spssheader(2, 2, 0);
    numvar(b, "X");
    numvar(b, "Y");
    c.records(b);
    b.i32(999).i32(0).f64(5.0).f64(6.0);
    TempFile f(b.b);
    openlevel(0, f.path);
    int n = -1;
    Outcome o = run([&] { n = opensav(f.path); });
    EXPECT_EQ(o.code, -1);
    EXPECT_EQ(n, c.nvars);
    EXPECT_EQ(o.out, c.out);
    if (c.nvars) {
      auto& vars = veq::rawreaders.level[0].spss.vars;
      vars[0].code = vars[1].code = veq::kSelKeep;
      char id[13];
      double data[2];
      ASSERT_EQ(veq::readspssrecord(id, data, 0), 0);
      EXPECT_EQ(data[0], 5.0);
      EXPECT_EQ(data[1], 6.0);
    }
  }
}

// A damaged missing-value count is refused before any value is read: -2^31 has no absolute value
// and would otherwise read values beyond the record's three.
TEST_F(SpssRawTest, MissingValueCountOutOfRangeIsRefused) {
  for (int32_t nmiss : {INT32_MIN, 4, -4}) {
    SCOPED_TRACE(nmiss);
    veq::resetrawreaders();
    Bytes b = spssheader(2, 2, 0);
    numvar(b, "X", nmiss, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0});
    numvar(b, "Y");
    b.i32(999).i32(0).f64(5.0).f64(6.0);
    TempFile f(b.b);
    int n = -1;
    Outcome o = run([&] { n = opensav(f.path); });
    EXPECT_EQ(n, 0);
    EXPECT_EQ(o.out, "The level-1 SPSS has a strange header.\n");
  }
}

TEST_F(SpssRawTest, CompressedCommandsAndPadding) {
  Bytes b = spssheader(2, 3, 1);
  numvar(b, "A");
  numvar(b, "B");
  numvar(b, "C");
  b.i32(999).i32(0);
  // Case 1: 101, 255, 253 (value behind the block); a padding 0; case 2: 110, 111, 112; end.
  b.u8(101).u8(255).u8(253).u8(0).u8(110).u8(111).u8(112).u8(252).f64(2.75);
  TempFile f(b.b);
  ASSERT_EQ(opensav(f.path), 3);
  for (auto& v : veq::rawreaders.level[0].spss.vars) v.code = veq::kSelKeep;
  char id[13];
  double d[3];
  ASSERT_EQ(veq::readspssrecord(id, d, 0), 0);
  EXPECT_EQ(d[0], 1.0);
  EXPECT_EQ(d[1], missingval);
  EXPECT_EQ(d[2], 2.75);
  ASSERT_EQ(veq::readspssrecord(id, d, 0), 0);
  EXPECT_EQ(d[0], 10.0);
  EXPECT_EQ(d[1], 11.0);
  EXPECT_EQ(d[2], 12.0);
  EXPECT_EQ(veq::readspssrecord(id, d, 0), 1);
}

TEST_F(SpssRawTest, UserMissingRules) {
  Bytes b = spssheader(2, 4, 0);
  numvar(b, "R", -2, {97, 99});
  numvar(b, "RD", -3, {1, 2, 50});
  numvar(b, "D", 3, {7, 8, 9});
  numvar(b, "N");
  b.i32(999).i32(0);
  const double rows[][4] = {{98, 1.5, 8, -1.7976931348623157e308}, {100, 50, 10, 4}, {97, 3, 7, 0}};
  for (const auto& r : rows)
    for (double v : r) b.f64(v);
  TempFile f(b.b);
  ASSERT_EQ(opensav(f.path), 4);
  for (auto& v : veq::rawreaders.level[0].spss.vars) v.code = veq::kSelKeep;
  const double want[][4] = {{missingval, missingval, missingval, missingval},
                            {100, missingval, 10, 4},
                            {missingval, 3, missingval, 0}};
  for (const auto& w : want) {
    char id[13];
    double d[4];
    ASSERT_EQ(veq::readspssrecord(id, d, 0), 0);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(d[j], w[j]) << j;
  }
}

// SPSS's system-missing value.
constexpr double sysmis = -1.7976931348623157e308;

// A file of the numeric variables ID, A and B (99 declared missing for B) with n cases, case i's
// values from idof, aof and bof; plain or compressed. Compressed, a padding command stands before
// case i when i % padevery == padat, and with blockpercase each case's commands are padded to a
// block of their own.
Bytes threenumbers(int compression, int n, const std::function<double(int)>& idof,
                   const std::function<double(int)>& aof, const std::function<double(int)>& bof, int padevery,
                   int padat, bool blockpercase) {
  Bytes b = spssheader(2, 3, compression);
  numvar(b, "ID");
  numvar(b, "A");
  numvar(b, "B", 1, {99.0});
  b.i32(999).i32(0);
  // A block of eight bytecodes, then the values its 253s stand for.
  std::vector<int> cmds;
  std::vector<double> vals;
  const auto flush = [&] {
    if (cmds.empty()) return;
    while (cmds.size() < 8) cmds.push_back(0);
    for (int c : cmds) b.u8(c);
    for (double v : vals) b.f64(v);
    cmds.clear();
    vals.clear();
  };
  const auto put = [&](double v) {
    if (compression == 0) {
      b.f64(v);
      return;
    }
    if (v == sysmis) cmds.push_back(255);
    else if (v == std::floor(v) && v >= -99 && v <= 151) cmds.push_back(static_cast<int>(v) + 100);
    else {
      cmds.push_back(253);
      vals.push_back(v);
    }
    if (cmds.size() == 8) flush();
  };
  for (int i = 0; i < n; ++i) {
    if (compression && i % padevery == padat) {
      cmds.push_back(0);
      if (cmds.size() == 8) flush();
    }
    put(idof(i));
    put(aof(i));
    put(bof(i));
    if (blockpercase) flush();
  }
  if (compression) {
    cmds.push_back(252);
    flush();
  }
  return b;
}

// A file of threenumbers opened as level 0 with a stream buffer of bufsize bytes, numeric IDs,
// ID its ID and A and B kept.
veq::RawReaderLevel& openthree(const std::string& path, size_t bufsize) {
  veq::resetrawreaders();
  openlevel(0, path);
  auto& lv = veq::rawreaders.level[0];
  EXPECT_EQ(std::setvbuf(lv.fp, nullptr, _IOFBF, bufsize), 0);
  veq::spsshead(0);
  EXPECT_EQ(veq::spssdict(lv.fp, 0, lv.spss.casesize, lv.spss.vars), 3);
  veq::rawreaders.numericids = 1;
  if (lv.spss.vars.size() < 3) return lv;
  lv.spss.vars[0].code = veq::kSelId;
  lv.spss.vars[1].code = lv.spss.vars[2].code = veq::kSelKeep;
  return lv;
}

// Cases read a slot at a time from the stream's buffer: a case whose bytecodes or values stand
// across the buffer's end, at every buffer size, compressed and plain, read as the file says;
// codes changed between two cases take effect at the next case.
TEST_F(SpssRawTest, CasesAcrossTheStreamBuffersEnd) {
  constexpr int kCases = 300;
  // Case i: ID i + 1; A i / 4; B system-missing, 99 (declared missing) or a small whole number.
  const auto idof = [](int i) { return static_cast<double>(i + 1); };
  const auto aof = [](int i) { return i * 0.25; };
  const auto bof = [&](int i) { return i % 5 == 0 ? sysmis : i % 5 == 1 ? 99.0 : static_cast<double>(i % 50); };
  for (int compression : {0, 1}) {
    const Bytes b = threenumbers(compression, kCases, idof, aof, bof, 7, 3, false);
    TempFile f(b.b);
    for (size_t bufsize : {1, 3, 8, 13, 64, 4096}) {
      SCOPED_TRACE("compression " + std::to_string(compression) + ", buffer " + std::to_string(bufsize));
      auto& lv = openthree(f.path, bufsize);
      auto& vars = lv.spss.vars;
      for (int i = 0; i < kCases; ++i) {
        // From the middle on B alone.
        if (i == kCases / 2) vars[1].code = veq::kSelNone;
        char id[13];
        double d[2] = {0.0, 0.0};
        ASSERT_EQ(veq::readspssrecord(id, d, 0), 0) << i;
        EXPECT_EQ(veq::loadnumid(id), idof(i)) << i;
        const double bwant = i % 5 < 2 ? missingval : bof(i);
        if (i < kCases / 2) {
          EXPECT_EQ(d[0], aof(i)) << i;
          EXPECT_EQ(d[1], bwant) << i;
        } else {
          EXPECT_EQ(d[0], bwant) << i;
        }
      }
      char id[13];
      double d[2];
      EXPECT_EQ(veq::readspssrecord(id, d, 0), 1);
      EXPECT_EQ(lv.spss.nread, kCases);
    }
  }
}

// A unit's cases read as runs (readspssrun after each case read singly) give the cases the
// single reader gives, at every stream buffer size and room for a run, compressed with the
// commands running on or each case padded to a block of its own (then mostly read in one
// stride), now and then a padding command within a block, and plain: IDs in runs of seven,
// values behind their bytecodes, small whole numbers, system-missing and declared-missing ones.
TEST_F(SpssRawTest, RunsGiveTheCasesOfTheSingleReader) {
  constexpr int kCases = 300;
  const auto idof = [](int i) { return static_cast<double>(200 + i / 7); };
  const auto aof = [](int i) { return i * 0.25 + 0.125; };
  const auto bof = [&](int i) {
    return i % 5 == 0 ? sysmis : i % 5 == 1 ? 99.0 : i % 3 == 0 ? i + 0.5 : static_cast<double>(i % 50);
  };
  using Read = std::vector<std::array<double, 3>>;
  for (int layout : {0, 1, 2}) {  // plain, compressed, compressed and padded
    const int compression = layout == 0 ? 0 : 1;
    const Bytes b = threenumbers(compression, kCases, idof, aof, bof, 11, 4, layout == 2);
    TempFile f(b.b);
    const auto open = [&](size_t bufsize) -> veq::RawReaderLevel& { return openthree(f.path, bufsize); };
    Read single;
    open(4096);
    for (;;) {
      char id[13];
      double d[2];
      if (veq::readspssrecord(id, d, 0) != 0) break;
      single.push_back({veq::loadnumid(id), d[0], d[1]});
    }
    ASSERT_EQ(single.size(), static_cast<size_t>(kCases));
    for (size_t bufsize : {1, 3, 8, 13, 64, 4096}) {
      for (size_t most : {1, 2, 100}) {
        SCOPED_TRACE("layout " + std::to_string(layout) + ", buffer " + std::to_string(bufsize) + ", most " +
                     std::to_string(most));
        auto& lv = open(bufsize);
        Read runs;
        char id[13];
        double d[2];
        ASSERT_EQ(veq::readspssrecord(id, d, 0), 0);
        runs.push_back({veq::loadnumid(id), d[0], d[1]});
        std::vector<double> block(2 * most);
        for (int after = -1; after <= 0;) {
          const double unit = runs.back()[0];
          char uid[13];
          std::memcpy(uid, id, 13);
          const size_t k = veq::readspssrun(block.data(), 2, most, 0, true, uid, unit, id, after);
          ASSERT_LE(k, most);
          for (size_t i = 0; i < k; ++i) runs.push_back({unit, block[2 * i], block[2 * i + 1]});
          if (after == 0) {
            ASSERT_LT(k, most);
            runs.push_back({veq::loadnumid(id), block[2 * k], block[2 * k + 1]});
          }
        }
        EXPECT_EQ(lv.spss.nread, kCases);
        ASSERT_EQ(runs.size(), single.size());
        for (size_t i = 0; i < single.size(); ++i) EXPECT_EQ(runs[i], single[i]) << "case " << i;
      }
    }
  }
}
