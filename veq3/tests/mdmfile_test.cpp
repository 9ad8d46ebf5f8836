// The VEQ3 MDM file: files made with the layout writer are read back field by field; the
// version gates, ID widths, truncated and corrupt files.
#include <cstdint>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/io/names.h"
#include "tests/support/testsupport.h"
#include "veq3/mdm/mdmfile.h"
#include "veq3/model/runstate.h"

namespace {

using namespace veq3;

// A small three-level file: n1 = 2, n2 = 1, n3 = 1; two level-3 units, three level-2 units.
struct Small {
  int numeric = 0;
  int mdmtype = 2;
  int missingflag = 1;
  int deletenow = 0;
  float version = kMdm3Version;
};

std::string makefile(const Small& s) {
  resetrunstate();
  counts = LevelCounts{2, 1, 1, 5, 3, 2};
  mdm.missingflag = s.missingflag;
  mdm.deletenow = s.deletenow;
  mdm.mdmtype = s.mdmtype;
  mdm.rawdatatype = 8;
  mdm.numericids = s.numeric;
  mdm.maxunitsize = 2;
  mdm.names[0] = {veq::makename("INTRCPT1"), veq::makename("MATH"), veq::makename("SES")};
  mdm.names[1] = {veq::makename("INTRCPT2"), veq::makename("SIZE")};
  mdm.names[2] = {veq::makename("INTRCPT3"), veq::makename("SECTOR")};
  mdm.rawfilenames[0] = "l1.dta";
  mdm.rawfilenames[1] = "l2.dta";
  mdm.rawfilenames[2] = "l3.dta";
  mdm.grandmeans[0] = {1.5, 2.5};
  mdm.grandmeans[1] = {30.0};
  mdm.grandmeans[2] = {0.5};
  if (s.numeric) mdm.l3idnum = {101, 999999999999.0};
  else mdm.l3idchar = {"A1", "BBBBBBBBBBBB"};
  mdm.l3data = {0.0, 1.0};
  std::FILE* fp = std::tmpfile();
  writemdmheader(fp, s.version);
  const int sizes[3] = {2, 1, 2};
  const double l2v[3] = {10, 20, 60};
  for (int j = 0; j < 3; ++j) {
    std::vector<double> rec(static_cast<size_t>(sizes[j]) * 2);
    for (size_t i = 0; i < rec.size(); ++i) rec[i] = j * 10 + static_cast<double>(i);
    double means[2] = {static_cast<double>(j), -static_cast<double>(j)};
    UnitId l3, l2;
    l3.num = j < 2 ? 101 : 999999999999.0;
    l3.text = j < 2 ? "A1" : "BBBBBBBBBBBB";
    l2.num = 1000 + j;
    l2.text = "S" + std::to_string(j);
    writeunitblock(fp, 2, sizes[j], means, rec.data(), l3, l2, 1, &l2v[j]);
  }
  std::fflush(fp);
  long n = std::ftell(fp);
  std::rewind(fp);
  std::string bytes(static_cast<size_t>(n), '\0');
  if (std::fread(bytes.data(), 1, bytes.size(), fp) != bytes.size()) bytes.clear();
  std::fclose(fp);
  return bytes;
}

// The room a build leaves for the header is the size the writer writes: the file less its three
// unit blocks (count, 2 means, 2 values a record, two IDs, one level-2 value).
TEST(Veq3MdmFile, HeaderSizeForeseen) {
  for (bool numeric : {false, true})
    for (float version : {kMdm3Version, 6.25f}) {
      Small s;
      s.numeric = numeric;
      s.version = version;
      const long idlen = numeric ? 8 : 13;
      long blocks = 0;
      for (int size : {2, 1, 2}) blocks += 4 + 16 + 16L * size + 2 * idlen + 8;
      EXPECT_EQ(mdmheadersize(2, 1, 1, 2, numeric, version), static_cast<long>(makefile(s).size()) - blocks)
          << numeric << " " << version;
    }
}

// Reads bytes as an MDM file: the exit code (-1 when accepted) and the console output.
struct ReadResult {
  int code = -1;
  std::string out;
  std::FILE* fp = nullptr;
};
ReadResult readbytes(const std::string& bytes, bool keepopen = false) {
  resetrunstate();
  ReadResult r;
  r.fp = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), r.fp);
  std::fflush(r.fp);
  testing::internal::CaptureStdout();
  r.code = veqtest::fatalcode([&] { readmdmheaderfrom(r.fp, "test.mdm"); });
  r.out = testing::internal::GetCapturedStdout();
  if (!keepopen) {
    std::fclose(r.fp);
    r.fp = nullptr;
  }
  return r;
}

void put32(std::string& b, size_t at, int32_t v) {
  veq::store_u32le(reinterpret_cast<unsigned char*>(&b[at]), static_cast<uint32_t>(v));
}
void putf32(std::string& b, size_t at, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  veq::store_u32le(reinterpret_cast<unsigned char*>(&b[at]), u);
}

TEST(Veq3MdmFile, RoundTripsEveryFieldWithBothIdWidths) {
  // The layout byte for byte; the end-to-end tests of veq3 read this file.
  veqtest::comparegolden(makefile(Small{}), "veq3/small.mdm");
  for (int numeric : {0, 1}) {
    Small s;
    s.numeric = numeric;
    ReadResult r = readbytes(makefile(s), true);
    ASSERT_EQ(r.code, -1) << r.out;
    EXPECT_EQ(counts.n1, 2);
    EXPECT_EQ(counts.n2, 1);
    EXPECT_EQ(counts.n3, 1);
    EXPECT_EQ(counts.N1, 5);
    EXPECT_EQ(counts.N2, 3);
    EXPECT_EQ(counts.N3, 2);
    EXPECT_EQ(mdm.mdmtype, 2);
    EXPECT_EQ(mdm.numericids, numeric);
    EXPECT_EQ(mdm.rawdatatype, 8);
    EXPECT_EQ(mdm.deletenow, 0);
    EXPECT_EQ(veq::leftnamestr(mdm.names[0][2]), "SES");
    EXPECT_EQ(veq::leftnamestr(mdm.names[2][0]), "INTRCPT3");
    EXPECT_EQ(mdm.rawfilenames[1], "l2.dta");
    EXPECT_EQ(mdm.grandmeans[0][1], 2.5);
    EXPECT_EQ(mdm.grandmeans[1][0], 30.0);
    EXPECT_EQ(mdm.grandmeans[2][0], 0.5);
    if (numeric) EXPECT_EQ(mdm.l3idnum[1], 999999999999.0);
    else EXPECT_EQ(mdm.l3idchar[1], "BBBBBBBBBBBB");
    EXPECT_EQ(mdm.l3data[1], 1.0);
    EXPECT_EQ(notation.subscripts, "tij");
    // The unit blocks from the data start; after the last one 0 and untouched buffers.
    std::fseek(r.fp, mdm.datastart, SEEK_SET);
    double means[2], recs[4], l2v[1];
    UnitId l3, l2;
    int count = 0;
    const int want[3] = {2, 1, 2};
    for (int j = 0; j < 3; ++j) {
      ASSERT_EQ(readunitblockfrom(r.fp, "test.mdm", 2, &count, 1, means, recs, l2v, &l3, &l2), 1);
      EXPECT_EQ(count, want[j]);
      EXPECT_EQ(means[1], -j);
      EXPECT_EQ(recs[2 * want[j] - 1], j * 10 + 2 * want[j] - 1);
      if (numeric) EXPECT_EQ(l2.num, 1000 + j);
      else EXPECT_EQ(l2.text, "S" + std::to_string(j));
    }
    EXPECT_EQ(l2v[0], 60);
    count = -7;
    EXPECT_EQ(readunitblockfrom(r.fp, "test.mdm", 2, &count, 1, means, recs, l2v, &l3, &l2), 0);
    EXPECT_EQ(count, -7);
    std::fclose(r.fp);
  }
}

TEST(Veq3MdmFile, VersionGatesAndMissingFlag) {
  // 5.309 as float32 exceeds the double 5.309 and is accepted; 5.3 is refused.
  Small s;
  s.version = 5.3f;
  ReadResult r = readbytes(makefile(s));
  EXPECT_EQ(r.code, 100);
  EXPECT_EQ(r.out, "Sorry, you will have to remake this ssm file.\n");
  // Older than 6.295: no mdmtype field; the file written that way reads with mdmtype 0.
  for (float v : {5.309f, 6.2f}) {
    s.version = v;
    r = readbytes(makefile(s));
    EXPECT_EQ(r.code, -1) << v << r.out;
    EXPECT_EQ(mdm.mdmtype, 0) << v;
    EXPECT_EQ(counts.N3, 2) << v;
  }
  s.version = 6.295f;
  r = readbytes(makefile(s));
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(mdm.mdmtype, 2);
  // missingflag 0: deletenow is 1 whatever the file holds.
  s = Small{};
  s.missingflag = 0;
  r = readbytes(makefile(s));
  EXPECT_EQ(mdm.deletenow, 1);
}

TEST(Veq3MdmFile, BadFilesEndTheRun) {
  const std::string good = makefile(Small{});
  // Offsets of the int32 fields after the magic and the version.
  const size_t n1 = 10, N1 = 22, N2 = 26, N3 = 30, maxsize = 50;
  const size_t pathlen = 54 + 13 * (3 + 2 + 2);
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
    int code;
  };
  const Case cases[] = {
      {"negative n1", n1, -1, 100},        {"huge n1", n1, 2000000000, 100},
      {"more units than records", N2, 9, 100}, {"more level-3 units than units", N3, 4, 100},
      {"negative N1", N1, -5, 100},        {"unit size above N1", maxsize, 6, 100},
      {"zero unit size", maxsize, 0, 100}, {"path length not 260", pathlen, 256, 100},
      {"many records the file cannot hold", N1, 100000000, 4},
      {"raw kind without a positive counterpart", maxsize - 4, INT32_MIN, 100},
  };
  for (const Case& c : cases) {
    std::string b = good;
    put32(b, c.at, c.value);
    EXPECT_EQ(readbytes(b).code, c.code) << c.what;
  }
  std::string bad = good;
  bad[5] = '2';
  ReadResult r = readbytes(bad);
  EXPECT_EQ(r.code, 100);
  EXPECT_EQ(r.out, "Not a valid mdm file: test.mdm\n");
  // Truncated anywhere inside the header: code 4 with the file name.
  for (size_t cut : {size_t{3}, size_t{8}, size_t{40}, size_t{100}, pathlen + 100}) {
    r = readbytes(good.substr(0, cut));
    EXPECT_EQ(r.code, cut < 6 ? 100 : 4) << cut;
  }
  (void)putf32;
}

TEST(Veq3MdmFile, UnitBlocksAreChecked) {
  const std::string good = makefile(Small{});
  ReadResult r = readbytes(good);
  ASSERT_EQ(r.code, -1);
  const long start = mdm.datastart;
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  };
  std::string big = good;
  put32(big, static_cast<size_t>(start), 3);  // above maxunitsize 2
  std::string zero = good;
  put32(zero, static_cast<size_t>(start), 0);
  const Case cases[] = {
      {"count above the largest unit", big, 100},
      {"zero count", zero, 100},
      {"block cut short", good.substr(0, static_cast<size_t>(start) + 20), 4},
  };
  for (const Case& c : cases) {
    // The header of the whole file is in memory; the stream holds the damaged copy.
    ASSERT_EQ(readbytes(good).code, -1);
    ReadResult h;
    h.fp = std::tmpfile();
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), h.fp);
    std::fseek(h.fp, start, SEEK_SET);
    double means[2], recs[4], l2v[1];
    UnitId l3, l2;
    int count = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(veqtest::fatalcode([&] {
                readunitblockfrom(h.fp, "test.mdm", 2, &count, 1, means, recs, l2v, &l3, &l2);
              }),
              c.code)
        << c.what;
    testing::internal::GetCapturedStdout();
    std::fclose(h.fp);
  }
}

}  // namespace
