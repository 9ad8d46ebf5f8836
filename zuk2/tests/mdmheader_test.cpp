// The header reader on files of the build's layout: what it keeps, and damaged files.
#include <cstring>

#include "zuk2/model/notation.h"
#include "zuk2/tests/z2unit.h"

namespace {

using z2test::MdmLayout;
using z2unit::loadheader;
using zuk2::counts;
using zuk2::mdm;

// Builds MDM files in memory from an MdmLayout, has the header reader read them and checks the
// globals it fills or the exit it takes. The first two tests go through loadheader with whole
// files. The damage test changes or cuts good bytes, writes them to disk and calls readmdmheader
// itself, so that it can catch the FatalExit. The last one holds the lower edge of the accepted
// versions.
TEST(Zuk2MdmHeader, KeepsCountsNamesTablesAndTheDataOffset) {
  veq::htmlmode = 0;
  MdmLayout layout;
  ASSERT_EQ(loadheader(layout), -1);
  EXPECT_EQ(counts.n1, 4);
  EXPECT_EQ(counts.nrow, 2);
  EXPECT_EQ(counts.ncol, 2);
  EXPECT_EQ(counts.N1, 5);
  EXPECT_EQ(counts.Nrow, 2);
  EXPECT_EQ(counts.Ncol, 3);
  EXPECT_EQ(mdm.numericids, 1);
  EXPECT_EQ(mdm.rawtype, 6);
  EXPECT_EQ(mdm.maxunitsize, 3);
  // Names are padded to 12 characters; with the terminator that makes the 13 bytes a name counted
  // in the offset below.
  EXPECT_STREQ(mdm.names[0][0].c, "INTRCPT1    ");
  EXPECT_STREQ(mdm.names[1][0].c, " ICPTROW    ");
  EXPECT_STREQ(mdm.names[2][2].c, "      Z2    ");
  EXPECT_EQ(mdm.rawfilenames[1], "row.sav");
  EXPECT_EQ(mdm.l1means, (std::vector<double>{0, 0.5, 1, 1.5}));
  EXPECT_EQ(mdm.colmeans, (std::vector<double>{3, 3.5}));
  EXPECT_EQ(mdm.rowids.nums, (std::vector<double>{1, 2}));
  EXPECT_EQ(mdm.rowdata, (std::vector<double>{1, 10, 3, 20}));
  EXPECT_EQ(mdm.coldata, (std::vector<double>{0.5, 1, 1.5, 2, 2.5, 3}));
  // The blocks follow: 6 + 4 + 10 ints, 3 x 13 + 2 x 3 x 13 names, 4 + 780 name block,
  // 8 means, 2 + 4 row doubles, 3 + 6 column doubles.
  EXPECT_EQ(mdm.dataoffset, 6 + 4 + 40 + 13 * (5 + 3 + 3) + 4 + 780 + 8 * 8 + 8 * 6 + 8 * 9);
  EXPECT_EQ(zuk2::notation.rowrand, "b");
}

TEST(Zuk2MdmHeader, CharacterIdsAndNoRowVariables) {
  MdmLayout layout;
  layout.numericids = false;
  layout.rows.clear();
  // One empty vector for each of the two row units: the units stay although they have no
  // variables.
  layout.rowdata = {{}, {}};
  ASSERT_EQ(loadheader(layout), -1);
  EXPECT_EQ(mdm.numericids, 0);
  EXPECT_EQ(counts.nrow, 0);
  // The intercept's name is kept even with no row variables.
  ASSERT_EQ(mdm.names[1].size(), 1u);
  EXPECT_STREQ(mdm.names[1][0].c, " ICPTROW    ");
  EXPECT_TRUE(mdm.rowdata.empty());
  ASSERT_EQ(mdm.rowids.names.size(), 2u);
  EXPECT_STREQ(mdm.rowids.names[1].c, "           2");
  EXPECT_EQ(mdm.colids.names.size(), 3u);
}

// Byte offset of an int32 field of the opening (0-based field number after the version).
size_t fieldat(int k) { return 10 + 4 * static_cast<size_t>(k); }

// Takes the bytes by value, so the good file stays whole for the next case.
std::string withint(std::string b, size_t at, int32_t v) {
  std::memcpy(&b[at], &v, 4);
  return b;
}

TEST(Zuk2MdmHeader, RefusesOtherAndDamagedFiles) {
  const std::string good = z2test::mdmbytes(MdmLayout{});
  MdmLayout other;
  std::memcpy(other.magic, "SSZUK3", 6);
  MdmLayout old;
  old.version = 0.1f;
  const struct {
    const char* what;
    std::string bytes;
    // A wrong magic or version ends with kExitMessage, a file that runs out with kExitEof. The
    // counts fill bytes 10 to 49, the names 50 to 192 and the column doubles 1089 to 1160, so cuts
    // at 20, 100 and 1150 fall inside them.
    int code;
  } cases[] = {
      {"another program's file", z2test::mdmbytes(other), veq::kExitMessage},
      {"too old a version", z2test::mdmbytes(old), veq::kExitMessage},
      {"shorter than the magic", good.substr(0, 4), veq::kExitMessage},
      {"cut in the counts", good.substr(0, 20), veq::kExitEof},
      {"cut in the names", good.substr(0, 100), veq::kExitEof},
      {"cut in the column data", good.substr(0, 1150), veq::kExitEof},
      {"negative level-1 count", withint(good, fieldat(0), -3), veq::kExitEof},
      {"row units beyond the file", withint(good, fieldat(4), 1 << 30), veq::kExitEof},
      {"row variables beyond the file", withint(good, fieldat(1), 2000000000), veq::kExitEof},
  };
  for (const auto& c : cases) {
    const std::string path = "damaged.mdm";
    z2test::writefile(path, c.bytes);
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    testing::internal::CaptureStdout();
    int code = -1;
    std::string text;
    try {
      zuk2::readmdmheader(fp, path);
    } catch (const veq::FatalExit& e) {
      code = e.code;
      text = e.text;
    }
    testing::internal::GetCapturedStdout();
    // Reached after a FatalExit too, as it is caught above; the file is closed before it is
    // removed.
    std::fclose(fp);
    std::remove(path.c_str());
    EXPECT_EQ(code, c.code) << c.what;
    if (std::string(c.what) == "another program's file") EXPECT_EQ(text, "Not a valid mdm file: damaged.mdm") << c.what;
  }
}

TEST(Zuk2MdmHeader, AcceptsTheOldestVersionItReads) {
  MdmLayout layout;
  layout.version = 0.14f;
  EXPECT_EQ(loadheader(layout), -1);
}

}  // namespace
