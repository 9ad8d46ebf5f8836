// The MDM header reader: what it keeps, the files it refuses (other kinds, old versions, truncated
// or damaged files, persons out of order or split) and where it leaves the file.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "nokt/tests/nkunit.h"

namespace {

using namespace nokt;
using nkunit::loadbytes;
using nkunit::loadheader;
using nktest::MdmLayout;
using nkunit::NkTest;

// Bytes of the fixed part, the occasion table and the name lists of a layout.
long datastart(const MdmLayout& m) {
  const long n1 = static_cast<long>(m.l1.size()), n2 = static_cast<long>(m.l2.size());
  const long T = static_cast<long>(m.occasions.size()), N2 = static_cast<long>(m.persons.size());
  return 42 + 2 * (n1 + 1) + 8 * T * (n1 + 1) + 13 * (n1 + 1 + n2 + 1 + T) + 4 + 2 * m.pathlen + 8 * (n1 + n2) +
         (m.numericids ? 8 : 13) * N2 + 8 * N2 * n2;
}

TEST_F(NkTest, KeepsCountsNamesOccasionsAndPersons) {
  long pos = 0;
  const MdmLayout m;
  ASSERT_EQ(loadbytes(nktest::mdmbytes(m), &pos).code, -1);
  EXPECT_EQ(mdm.n1, 5);
  EXPECT_EQ(mdm.n2, 2);
  EXPECT_EQ(mdm.N1, 5);
  EXPECT_EQ(mdm.N2, 3);
  EXPECT_EQ(mdm.ntime, 2);
  EXPECT_EQ(mdm.rawdatatype, 6);
  EXPECT_EQ(mdm.numericids, 1);
  EXPECT_EQ(std::vector<short>(mdm.occflags.begin(), mdm.occflags.end()), (std::vector<short>{1, 0, 1, 1, 1, 0}));
  EXPECT_EQ(l1name(0), "INTRCPT1");
  EXPECT_EQ(l1name(4), "TIME");
  EXPECT_EQ(l2name(2), "W2");
  EXPECT_EQ(veq::leftnamestr(mdm.occasionnames[1]), "O2");
  EXPECT_EQ(mdm.rawfilenames[1], "level2.sav");
  EXPECT_EQ(mdm.occmeans[1 * 6 + 2], 0.5 * 2 + 1);  // occasion 2, variable 2
  EXPECT_EQ(mdm.grandmeans2, (std::vector<double>{2, 3}));
  EXPECT_EQ(mdm.numids, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(mdm.level2data[2 * 2 + 1], 30);
  // The file is left at the first unit block.
  EXPECT_EQ(mdm.datastart, datastart(m));
  EXPECT_EQ(pos, datastart(m));
}

TEST_F(NkTest, CharacterIdsMoveTheDataStart) {
  MdmLayout m;
  m.numericids = false;
  m.persons[0].charid = "ann";
  m.persons[1].charid = "BOB";
  m.persons[2].charid = "cyd";
  long pos = 0;
  ASSERT_EQ(loadbytes(nktest::mdmbytes(m), &pos).code, -1);
  EXPECT_EQ(mdm.numericids, 0);
  EXPECT_EQ(std::string(mdm.charids[1].c), std::string(veq::makename("bob", 12).c));
  EXPECT_EQ(pos, datastart(m));
  EXPECT_EQ(datastart(m) - datastart(MdmLayout{}), 5 * 3);
}

TEST_F(NkTest, MagicAndVersionDecideWhetherTheFileIsRead) {
  const struct {
    const char* magic;
    float version;
    int code;
    const char* text;
  } cases[] = {
      {"SSNOKT", 7.01f, -1, ""},
      {"SSPOW2", 7.01f, -1, ""},
      {"SSNOKT", 1.399f, -1, ""},
      // The float nearest 1.398 lies just above it: still read.
      {"SSNOKT", 1.398f, -1, ""},
      {"SSNOKT", 1.397f, 100, "Sorry, you will have to remake this mdm file\n"},
      {"SSNOKT", 1.0f, 100, "Sorry, you will have to remake this mdm file\n"},
      {"SSNOKT", std::numeric_limits<float>::quiet_NaN(), 100, "Sorry, you will have to remake this mdm file\n"},
      {"SSNOK2", 7.01f, 100, "Not a valid mdm file: nkunit.mdm\n "},
      {"SSZUK3", 7.01f, 100, "Not a valid mdm file: nkunit.mdm\n "},
  };
  for (const auto& c : cases) {
    MdmLayout m;
    std::memcpy(m.magic, c.magic, 6);
    m.version = c.version;
    const nkunit::Result r = loadheader(m);
    EXPECT_EQ(r.code, c.code) << c.magic << " " << c.version;
    EXPECT_EQ(r.text, c.text) << c.magic << " " << c.version;
  }
  const float nearest = 1.398f;
  EXPECT_GT(static_cast<double>(nearest), 1.398);
}

TEST_F(NkTest, EveryTruncationEndsWithItsCode) {
  const std::string whole = nktest::mdmbytes(MdmLayout{});
  for (size_t n = 0; n < whole.size(); ++n) {
    const nkunit::Result r = loadbytes(whole.substr(0, n));
    // Shorter than the magic: not an MDM file at all; any later cut: an unexpected end.
    EXPECT_EQ(r.code, n < 6 ? 100 : 4) << n << " bytes";
  }
}

// Offsets of the fixed part: n1 10, n2 14, N1 18, N2 22, raw type 34, T 38.
std::string patched(int offset, int32_t v) {
  std::string b = nktest::mdmbytes(MdmLayout{});
  for (int i = 0; i < 4; ++i) b[static_cast<size_t>(offset + i)] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
  return b;
}

TEST_F(NkTest, DamagedCountsAreRefusedBeforeAnyBufferIsSized) {
  const struct {
    const char* what;
    int offset;
    int32_t value;
  } cases[] = {
      {"n1 negative", 10, -1},       {"n1 huge", 10, 2000000000}, {"n2 huge", 14, 100000000},
      {"N2 huge", 22, 2000000000},   {"T zero", 38, 0},           {"T huge", 38, 1000000000},
      {"raw type INT32_MIN", 34, INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(loadbytes(patched(c.offset, c.value)).code, 4) << c.what;
}

TEST_F(NkTest, UnitBlocksMustMatchTheHeader) {
  // A block with more records than occasions.
  MdmLayout more;
  more.persons[1].records.assign(3, {1, 1, 0, 0, 0});
  more.persons[1].indicators.assign(3, {1, 0});
  EXPECT_EQ(loadheader(more).code, 4);
  // Blocks holding fewer records than N1 says.
  nkunit::Result r = loadbytes(patched(18, 6));
  EXPECT_EQ(r.code, 100);
  EXPECT_NE(r.text.find("do not match its 3 persons and 6 records"), std::string::npos) << r.text;
  // A person whose records came in two groups: one block more than there are persons.
  std::string split = nktest::mdmbytes(MdmLayout{});
  std::string extra;
  nktest::put32(extra, 1);
  for (int i = 0; i < 5 + 2 + 5; ++i) nktest::putf64(extra, 1.0);
  r = loadbytes(patched(18, 6).substr(0, split.size()) + extra);
  EXPECT_EQ(r.code, 100);
  EXPECT_NE(r.text.find("split into two groups"), std::string::npos) << r.text;
}

TEST_F(NkTest, PersonsOutOfOrderAreRefused) {
  const struct {
    const char* what;
    bool numeric;
    std::vector<std::string> charids;
    std::vector<double> numids;
  } cases[] = {
      {"numeric descending", true, {}, {3, 2, 1}},
      {"numeric repeated", true, {}, {1, 2, 2}},
      {"character out of order", false, {"b", "a", "c"}, {}},
      {"character repeated in another case", false, {"a", "B", "b"}, {}},
  };
  for (const auto& c : cases) {
    MdmLayout m;
    m.numericids = c.numeric;
    for (size_t j = 0; j < 3; ++j) {
      if (c.numeric) m.persons[j].numid = c.numids[j];
      else m.persons[j].charid = c.charids[j];
    }
    const nkunit::Result r = loadheader(m);
    EXPECT_EQ(r.code, 100) << c.what;
    EXPECT_NE(r.text.find("not in ascending order"), std::string::npos) << c.what;
  }
}

TEST_F(NkTest, ValuesThatAreNotNumbersAreRefused) {
  MdmLayout m;
  m.persons[1].l2[1] = std::nan("");
  nkunit::Result r = loadheader(m);
  EXPECT_EQ(r.code, 100);
  EXPECT_NE(r.text.find("a level-2 value of person 2, value 2, is not a number"), std::string::npos) << r.text;
  m = MdmLayout{};
  m.persons[2].numid = std::numeric_limits<double>::infinity();
  EXPECT_EQ(loadheader(m).code, 100);
}

}  // namespace
