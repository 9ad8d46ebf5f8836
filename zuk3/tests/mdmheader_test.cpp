// The MDM header reader: counts, names and raw-file names of the four levels, the version gates,
// and the files it refuses (another kind, too old, damaged) before any buffer is sized.
#include <cstring>
#include <string>

#include "common/io/binio.h"
#include "zuk3/tests/z3unit.h"

namespace {

using namespace zuk3;
using z3unit::loadbytes;
using z3unit::loadheader;
using z3unit::Z3Test;

// No file is loaded here, so the values are those the fixture has already read. The variable
// counts leave out the intercepts: level 1 has 3 for Y, X1 and X2.
TEST_F(Z3Test, HeaderOfAFileOfTheBuild) {
  EXPECT_EQ(counts.nvar[kL1], 3);
  EXPECT_EQ(counts.nvar[kClus], 2);
  EXPECT_EQ(counts.nrec[kL1], 3);
  EXPECT_EQ(counts.nrec[kRow], 2);
  EXPECT_EQ(counts.nrec[kCol], 3);
  EXPECT_EQ(counts.nrec[kClus], 2);
  EXPECT_EQ(mdm.rawtype, 6);
  EXPECT_EQ(mdm.numericids, 1);
  EXPECT_EQ(mdm.designflag, 1);
  EXPECT_EQ(mdm.maxunitsize, 2);
  EXPECT_EQ(mdm.pathlen, 260);
  EXPECT_EQ(mdm.rawfilenames[2], "col.sav");
  EXPECT_EQ(mdm.rawfilenames[3], "clus.sav");
  // Slot 0 is the level's intercept. slotname keeps the padding to twelve characters, listname
  // gives the bare name.
  EXPECT_EQ(slotname(kRow, 0), " ICPTROW    ");
  EXPECT_EQ(listname(kClus, 2), "Z2");
  // The file stands at the grand means: header (66), names (13 slots with the intercepts),
  // the path length and the four names.
  EXPECT_EQ(mdm.meansoffset, 66 + 13 * 13 + 4 + 4 * 260);
}

TEST_F(Z3Test, OlderVersionsLackDeletenowAndTheDesignFlag) {
  z3test::MdmLayout m;
  m.version = 0.25;
  ASSERT_EQ(loadheader(m), -1);
  EXPECT_EQ(mdm.deletenow, 0);
  EXPECT_EQ(mdm.designflag, 0);
  EXPECT_EQ(mdm.rawtype, 6);
  // Between the two gates: deletenow is read from the file, while the design flag is still taken
  // as 0.
  m.version = 0.35;
  m.deletenow = 1;
  ASSERT_EQ(loadheader(m), -1);
  EXPECT_EQ(mdm.deletenow, 1);
  EXPECT_EQ(mdm.designflag, 0);
  EXPECT_EQ(mdm.rawtype, 6);
}

TEST_F(Z3Test, RefusedFiles) {
  const std::string good = z3test::mdmbytes({});
  // Changes one little-endian integer in a copy of the valid file, so that a case differs from a
  // readable file in that field alone.
  auto patched = [&](size_t at, int32_t v) {
    std::string b = good;
    unsigned char le[4];
    veq::store_u32le(le, static_cast<uint32_t>(v));
    std::memcpy(&b[at], le, 4);
    return b;
  };
  z3test::MdmLayout lower;
  std::strcpy(lower.magic, "sszuk3");
  z3test::MdmLayout old;
  old.version = 0.2;
  const struct {
    const char* what;
    std::string bytes;
    // 100 refuses a file by its magic or version, 4 one that passes both but ends early or holds
    // impossible counts. The row-unit case asks for just one unit more than the 2 present.
    int code;
  } cases[] = {
      {"magic in lower case", z3test::mdmbytes(lower), 100},
      {"version below 0.248", z3test::mdmbytes(old), 100},
      {"shorter than the magic", good.substr(0, 4), 100},
      {"ends inside the version", good.substr(0, 10), 4},
      {"ends inside the counts", good.substr(0, 40), 4},
      {"ends inside the name lists", good.substr(0, 100), 4},
      {"ends inside the raw-file names", good.substr(0, 66 + 13 * 13 + 4 + 300), 4},
      {"negative number of level-1 variables", patched(14, -1), 4},
      {"more cluster variables than the file holds", patched(26, 100000000), 4},
      {"a path length beyond the file", patched(66 + 13 * 13, 1 << 30), 4},
      {"a negative path length", patched(66 + 13 * 13, -260), 4},
      {"more column units than the file holds", patched(38, 1000000), 4},
      {"more row units than the file holds", patched(34, 3), 4},
      {"the last row block cut short", good.substr(0, good.size() - 60), 4},
  };
  for (const auto& c : cases) EXPECT_EQ(loadbytes(c.bytes), c.code) << c.what;
  std::string text;
  // Loaded again to catch the message, which the loop above does not look at.
  loadbytes(z3test::mdmbytes(lower), &text);
  EXPECT_EQ(text, "Not a valid mdm file: z3unit.mdm\n");
}

}  // namespace
