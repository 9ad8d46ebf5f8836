// The header of a VEQ4 MDM file: what is read, and the end of a run on a file that is not one,
// truncated or damaged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/run/fatal.h"
#include "tests/support/testsupport.h"
#include "veq4/model/mdmheader.h"
#include "veq4/model/notation.h"
#include "veq4/model/runstate.h"
#include "veq4/tests/mdm4writer.h"
#include "veq4/tests/veq4fixture.h"

namespace {

using namespace veq4;

// Reads the header of path; the exit code, -1 when it was read.
int readheader(const std::string& path, std::string* console = nullptr) {
  // The reader takes its input from global run state, so each call resets that state first;
  // otherwise values of an earlier file could satisfy the checks of the next.
  resetrunstate();
  runfiles.mdmname = path;
  runfiles.mdmfile = std::fopen(path.c_str(), "rb");
  testing::internal::CaptureStdout();
  const int code = veqtest::fatalcode([] { readmdmheader(); });
  const std::string out = testing::internal::GetCapturedStdout();
  if (console) *console = out;
  // The stream is closed here on both outcomes, a normal read and a fatal end, and the pointer is
  // cleared so that a closed stream does not stay in the run state.
  std::fclose(runfiles.mdmfile);
  runfiles.mdmfile = nullptr;
  return code;
}

TEST(Veq4MdmHeader, ReadsCountsFlagsNamesAndPaths) {
  struct Case {
    const char* what;
    double version;
    int mdmtype;
    bool numeric;
    int rawtype;
    const char* subscripts;
  };
  const Case cases[] = {
      {"numeric IDs, SPSS", 7.01, 0, true, 6, "ijkl"},
      {"character IDs, Stata, type 2", 7.01, 2, false, 8, "tijk"},
      {"version 0.29 has no type field", 0.29, 3, true, 2, "ijkl"},
  };
  for (const Case& c : cases) {
    mdm4test::Mdm4 m;
    m.version = c.version;
    m.mdmtype = c.mdmtype;
    m.numericids = c.numeric;
    m.rawtype = c.rawtype;
    m.names[2].clear();  // a level without variables still has its intercept
    mdm4test::writemdm4("h.mdm", m);
    ASSERT_EQ(readheader("h.mdm"), -1) << c.what;
    EXPECT_EQ(counts.n[0], 3) << c.what;
    EXPECT_EQ(counts.n[1], 2);
    EXPECT_EQ(counts.n[2], 0);
    EXPECT_EQ(counts.n[3], 1);
    EXPECT_EQ(counts.N[0], 24);
    EXPECT_EQ(counts.N[1], 8);
    EXPECT_EQ(counts.N[2], 4);
    EXPECT_EQ(counts.N[3], 2);
    // The type counts only above version 0.29: the third case sets type 3 and must still report 0,
    // and its subscripts stay ijkl.
    EXPECT_EQ(mdm.mdmtype, c.version > 0.29 ? c.mdmtype : 0) << c.what;
    EXPECT_EQ(mdm.numericids, c.numeric ? 1 : 0) << c.what;
    EXPECT_EQ(mdm.rawdatatype, c.rawtype) << c.what;
    EXPECT_EQ(mdm.maxunitsize, 3);
    EXPECT_EQ(mdm.deletenow, 1);
    // The intercept sits at index 0 of a level's names and is not part of n: level 3 has n = 0 but
    // one name. Variables therefore start at index 1.
    ASSERT_EQ(mdm.names[2].size(), 1u);
    EXPECT_EQ(varname(2, 0), "INTRCPT3");
    EXPECT_EQ(varname(0, 2), "X1");
    EXPECT_EQ(varname(3, 1), "V1");
    EXPECT_EQ(mdm.rawfilenames[3], "l4.sav");
    EXPECT_EQ(notation.subscripts, c.subscripts) << c.what;
  }
}

// Every cut of the file inside the header, or before the tables the counts promise, ends with
// code 4.
TEST(Veq4MdmHeader, TruncatedFileEndsWithCode4) {
  mdm4test::writemdm4("whole.mdm", mdm4test::Mdm4{});
  const std::string whole = v4test::slurp("whole.mdm");
  // The sum is 6 + 8 + 32 + 20 + 143 + 4 + 1040 = 1253 bytes. It holds for the default Mdm4 only,
  // since the 143 are eleven names of 13 bytes.
  const size_t header = 6 + 8 + 4 * 8 + 4 * 5 + 13 * (4 + 3 + 2 + 1 + 1) + 4 + 4 * 260;
  // The cuts fall in different fields: 7 in the version, 20 in the counts, 60 in the five integers
  // after them, 80 in the names, 953 and 1252 in the last 1040 bytes. At 1253 and 1261 the header
  // is complete and only the data behind it is short.
  for (size_t cut : {size_t{7}, size_t{20}, size_t{60}, size_t{80}, header - 300, header - 1, header, header + 8}) {
    v4test::writetext("cut.mdm", whole.substr(0, cut));
    std::string out;
    EXPECT_EQ(readheader("cut.mdm", &out), veq::kExitEof) << cut;
  }
  ASSERT_EQ(readheader("whole.mdm"), -1);
}

TEST(Veq4MdmHeader, DamagedFilesAreRefusedBeforeAnythingIsSized) {
  mdm4test::writemdm4("whole.mdm", mdm4test::Mdm4{});
  const std::string whole = v4test::slurp("whole.mdm");
  struct Case {
    const char* what;
    size_t at;       // byte offset patched
    int32_t value;   // int32 written there
    int code;
  };
  // Offsets follow the header sum: n1 to n4 start at 14, N1 to N4 at 30, and the name field length
  // is at 14 + 32 + 20 + 143 = 209. 0x7fffffff is the largest int32, so adding to it or
  // multiplying it would overflow.
  const Case cases[] = {
      {"negative n1", 14, -1, veq::kExitEof},
      {"huge n2", 18, 0x7fffffff, veq::kExitEof},
      {"huge N3", 14 + 16 + 8, 0x7fffffff, veq::kExitEof},
      {"negative N2", 14 + 16 + 4, -5, veq::kExitEof},
      {"huge name field length", 14 + 32 + 20 + 13 * 11, 0x7fffffff, veq::kExitEof},
  };
  for (const Case& c : cases) {
    std::string bad = whole;
    std::memcpy(&bad[c.at], &c.value, 4);
    v4test::writetext("bad.mdm", bad);
    EXPECT_EQ(readheader("bad.mdm"), c.code) << c.what;
  }
  std::string nan = whole;
  // Ordered comparisons with a NaN are false, so a check that only rejects versions too small or
  // too large would let it pass.
  const double q = std::numeric_limits<double>::quiet_NaN();
  std::memcpy(&nan[6], &q, 8);
  v4test::writetext("bad.mdm", nan);
  EXPECT_EQ(readheader("bad.mdm"), veq::kExitEof) << "version not a number";
  std::string other = whole;
  // Byte 5 is the last of the six before the version. A mismatch there ends with the message code,
  // while damage further on ends with the end-of-file code.
  other[5] = '3';
  v4test::writetext("bad.mdm", other);
  std::string out;
  EXPECT_EQ(readheader("bad.mdm", &out), veq::kExitMessage);
  EXPECT_EQ(out, "Not a valid mdm file: bad.mdm\n");
  // An empty file also counts as not an MDM file, unlike the 7-byte cut above, which has its first
  // six bytes intact.
  v4test::writetext("bad.mdm", "");
  EXPECT_EQ(readheader("bad.mdm"), veq::kExitMessage);
}

TEST(Veq4MdmHeader, CentringNotes) {
  v4test::setheader();
  FILE* fp = std::tmpfile();
  veq::outfile = fp;
  // The codes are indexed like the names, intercept first: Y has 5, X1 has 2, X2 has 0 and X3 has
  // 5. Notes come out by code, so X1 precedes Y, and two names take "have".
  centernote(4, {0, 5, 2, 0, 5}, mdm.names[0]);
  centernote(2, {0, 0, 3}, mdm.names[1]);
  veq::outfile = nullptr;
  // C requires a repositioning between writing and reading the same stream; the read then leaves
  // the last zero of buf as terminator.
  std::rewind(fp);
  char buf[512] = {};
  (void)!std::fread(buf, 1, sizeof buf - 1, fp);
  std::fclose(fp);
  EXPECT_STREQ(buf,
               "\nX1 has been centered around the level-2 mean.\n"
               "\nY X3 have been centered around the grand mean.\n"
               "\nZ2 has been centered around the level-3 mean.\n");
}

}  // namespace
