// The MDM file: header written and read back, version gates, and damaged files.
#include "veq2/mdm/mdmfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/rawdata/rawfile.h"
#include "common/run/runinit.h"
#include "veq2/model/mdmstate.h"

namespace {

using namespace veq;
using namespace veq2;

std::string bytesof(FILE* fp) {
  std::fflush(fp);
  long n = std::ftell(fp);
  std::string s(static_cast<size_t>(n), '\0');
  std::rewind(fp);
  EXPECT_EQ(std::fread(s.data(), 1, s.size(), fp), s.size());
  return s;
}

FILE* fileof(const std::string& bytes) {
  FILE* fp = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), fp);
  std::rewind(fp);
  return fp;
}

int exitcode(const std::string& bytes) {
  FILE* fp = fileof(bytes);
  int code = -1;
  try {
    readmdmheaderfrom(fp);
  } catch (const FatalExit& e) {
    code = e.code;
  }
  std::fclose(fp);
  return code;
}

// A character-ID file: n1 = 2, n2 = 1, two units with 2 and 1 records; spatial when asked.
std::string samplefile(bool spatial) {
  resetmdmstate();
  counts.n1 = 2;
  counts.n2 = 1;
  counts.N = 3;
  counts.J = 2;
  varnames.l1names = {blankname, makename("x"), makename("y")};
  varnames.l2names = {blankname, makename("w")};
  l2.l1means = {1.5, 2.5};
  l2.l2means = {7.0};
  l2.l2charids = {makename("u1", 12), makename("u2", 12)};
  l2.l2numids = {11, 12};
  l2.l2data = {6.0, 8.0};
  mdmflags.missingflag = 1;
  mdmflags.deletenow = 0;
  mdmflags.mdmtype = 2;
  mdmflags.rawkind = kRawAscii;
  mdmflags.maxunitsize = 2;
  mdmflags.rawfilenames[0] = "l1.dat";
  mdmflags.rawfilenames[1] = "l2.dat";
  if (spatial) {
    mdmflags.spatialflag = 1;
    mdmflags.nspatvar = 1;
    mdmflags.numericids = 1;
    mdmflags.rawkind = kRawSystat;
    mdmflags.rawfilenames[2] = "sp.dat";
    l2.spatdata = {1, 0};
    l2.spatlow = -1;
    l2.spathigh = 1;
  }
  FILE* fp = std::tmpfile();
  writemdmheader(fp);
  const double m1[] = {1.5, 2.5}, r1[] = {1, 2, 2, 3};
  const double m2[] = {3, missingval}, r2[] = {3, missingval};
  writeunitblock(fp, 2, 2, m1, r1);
  writeunitblock(fp, 2, 1, m2, r2);
  std::string s = bytesof(fp);
  std::fclose(fp);
  resetmdmstate();
  return s;
}

TEST(MdmFile, HeaderAndUnitBlocksReadBack) {
  std::string bytes = samplefile(false);
  // Offsets of the layout: magic, version, the counts, flags, names.
  ASSERT_EQ(bytes.substr(0, 6), "SSVEQ2");
  EXPECT_EQ(load_u32le(reinterpret_cast<const unsigned char*>(bytes.data()) + 42), 2u);  // rawdatatype
  EXPECT_EQ(bytes.substr(50, 13), std::string("INTRCPT1    \0", 13));
  FILE* fp = fileof(bytes);
  readmdmheaderfrom(fp);
  EXPECT_FLOAT_EQ(mdmflags.version, 7.01f);
  EXPECT_EQ(counts.n1, 2);
  EXPECT_EQ(counts.J, 2);
  EXPECT_EQ(counts.nwork, 3);
  EXPECT_EQ(mdmflags.mdmtype, 2);
  EXPECT_EQ(mdmflags.deletenow, 0);
  EXPECT_EQ(leftnamestr(varnames.l1names[2]), "Y");
  EXPECT_EQ(mdmflags.rawfilenames[1], "l2.dat");
  EXPECT_EQ(std::string(l2.l2charids[1].c), "          U2");
  EXPECT_EQ(l2.l2data[1], 8.0);
  EXPECT_EQ(l2.l1means[1], 2.5);
  EXPECT_EQ(createsettings.n2, 1);
  int count = 0;
  double means[2], recs[4];
  ASSERT_EQ(std::ftell(fp), mdmflags.dataoffset);
  ASSERT_EQ(readunitblockfrom(fp, 2, &count, means, recs), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(recs[3], 3.0);
  ASSERT_EQ(readunitblockfrom(fp, 2, &count, means, recs), 1);
  EXPECT_EQ(recs[1], missingval);
  EXPECT_EQ(readunitblockfrom(fp, 2, &count, means, recs), 0);
  std::fclose(fp);
}

TEST(MdmFile, SpatialFileWithNumericIds) {
  std::string bytes = samplefile(true);
  FILE* fp = fileof(bytes);
  readmdmheaderfrom(fp);
  EXPECT_EQ(mdmflags.numericids, 1);
  EXPECT_EQ(mdmflags.rawkind, kRawSystat);
  EXPECT_EQ(mdmflags.nspatvar, 1);
  EXPECT_EQ(mdmflags.rawfilenames[2], "sp.dat");
  EXPECT_EQ(l2.l2numids[1], 12.0);
  EXPECT_EQ(l2.spatdata[0], 1.0);
  EXPECT_EQ(l2.spathigh, 1.0);
  std::fclose(fp);
}

// The room a build leaves for the header is the size the writer writes (the sample's two unit
// blocks take 52 and 36 bytes).
TEST(MdmFile, HeaderSizeForeseen) {
  for (bool spatial : {false, true}) {
    const std::string bytes = samplefile(spatial);
    EXPECT_EQ(mdmheadersize(2, 1, 2, spatial, spatial, spatial ? 1 : 0), static_cast<long>(bytes.size()) - 88)
        << spatial;
  }
}

// A header of an older version: version as a float, then n1 = n2 = 0, N = J = 0 and the
// fields that version carries, missingflag 0.
std::string oldheader(float version, bool withtype, bool withspatial, int spatialflag) {
  FILE* fp = std::tmpfile();
  put_bytes(fp, "SSVEQ2", 6);
  put_f32(fp, version);
  for (int i = 0; i < 6; ++i) put_i32(fp, 0);
  if (withtype) put_i32(fp, 3);
  if (withspatial) put_i32(fp, spatialflag);
  if (spatialflag) put_i32(fp, 0);
  put_i32(fp, 2);  // rawdatatype
  put_i32(fp, 0);  // maxunitsize
  put_bytes(fp, "INTRCPT1    \0INTRCPT2    \0", 26);
  put_i32(fp, 4);
  put_bytes(fp, "abc\0def\0", 8);
  if (spatialflag) put_f64(fp, -0.5), put_f64(fp, 0.5);
  std::string s = bytesof(fp);
  std::fclose(fp);
  return s;
}

TEST(MdmFile, VersionGatesCompareTheWidenedFloat) {
  resetmdmstate();
  // 6.209 as a float is above 6.209: the spatial flag is read; below 6.281 only two names.
  FILE* fp = fileof(oldheader(6.209f, true, true, 1));
  readmdmheaderfrom(fp);
  EXPECT_EQ(mdmflags.spatialflag, 1);
  EXPECT_EQ(mdmflags.mdmtype, 3);
  EXPECT_EQ(mdmflags.rawfilenames[2], "");
  EXPECT_EQ(mdmflags.deletenow, 1);  // missingflag 0
  EXPECT_EQ(l2.spathigh, 0.5);
  std::fclose(fp);
  // 5.349 as a float is below 5.349: no mdmtype, no spatial flag.
  resetmdmstate();
  fp = fileof(oldheader(5.349f, false, false, 0));
  readmdmheaderfrom(fp);
  EXPECT_EQ(mdmflags.mdmtype, 0);
  EXPECT_EQ(mdmflags.rawkind, 2);
  std::fclose(fp);
  EXPECT_EQ(exitcode(oldheader(5.3295f, false, false, 0)), -1);
  EXPECT_EQ(exitcode(oldheader(5.3f, false, false, 0)), 100);
}

TEST(MdmFile, DamagedFilesEndTheRunCleanly) {
  const std::string good = samplefile(false);
  EXPECT_EQ(exitcode("SSVEQ3" + good.substr(6)), 100);
  EXPECT_EQ(exitcode("SSV"), 100);
  // Cut anywhere in the header: unexpected end of file.
  const long headerlen = 50 + 5 * 13 + 4 + 2 * 260 + 3 * 8 + 2 * 13 + 2 * 8;
  for (long cut : {8L, 20L, 45L, 60L, 200L, 600L, headerlen - 1})
    EXPECT_EQ(exitcode(good.substr(0, static_cast<size_t>(cut))), 4) << cut;
  // Negative counts and unit or record counts beyond the file.
  struct Patch {
    size_t at;
    int32_t value;
    int code;
  } patches[] = {{10, -1, 100}, {14, -3, 100}, {22, -2, 100}, {46, -1, 100}, {22, 2000000000, 4},
                 {10, 1000000000, 4}, {42, INT32_MIN, 100}, {46, 100000000, 4},
                 // One level-1 record more than the unit blocks hold, and far more.
                 {18, 4, 4}, {18, 2000000000, 4}};
  for (const auto& p : patches) {
    std::string b = good;
    store_u32le(reinterpret_cast<unsigned char*>(b.data()) + p.at, static_cast<uint32_t>(p.value));
    EXPECT_EQ(exitcode(b), p.code) << p.at << " " << p.value;
  }
}

TEST(MdmFile, UnitBlocksAreChecked) {
  const std::string good = samplefile(false);
  FILE* fp = fileof(good);
  readmdmheaderfrom(fp);
  const long off = mdmflags.dataoffset;
  std::fclose(fp);
  double means[2], recs[4];
  int count = 0;
  struct Case {
    int32_t count;
    size_t keep;  // bytes of the blocks kept
    int code;
  } cases[] = {{3, 1000, 100}, {-1, 1000, 100}, {2, 20, 4}};
  for (const auto& c : cases) {
    std::string b = good.substr(0, static_cast<size_t>(off) + c.keep);
    store_u32le(reinterpret_cast<unsigned char*>(b.data()) + off, static_cast<uint32_t>(c.count));
    FILE* f = fileof(b);
    std::fseek(f, off, SEEK_SET);
    try {
      readunitblockfrom(f, 2, &count, means, recs);
      ADD_FAILURE() << c.count;
    } catch (const FatalExit& e) {
      EXPECT_EQ(e.code, c.code) << c.count;
    }
    std::fclose(f);
  }
}

// Inputs that once made the reader hang or allocate without bound: each ends the run cleanly.
TEST(MdmFile, FuzzRegressions) {
  const std::filesystem::path dir = std::filesystem::path(VEQ_TEST_DATA) / "veq2" / "mdm" / "crashes";
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    resetmdmstate();
    const int code = exitcode(ss.str());
    EXPECT_TRUE(code == -1 || code == 4 || code == 100) << e.path() << " " << code;
    EXPECT_LE(varnames.spatnames.size(), ss.str().size()) << e.path();
    ++n;
  }
  EXPECT_GT(n, 0);
}

}  // namespace
