// The MDM header reader: counts, flags, name lists and raw-file names; the files it refuses; the
// default residual-file names of each package.
#include <string>
#include <vector>

#include "veqzuk/tests/vzunit.h"

namespace {

using namespace veqzuk;
using vzunit::loadbytes;
using vzunit::loadheader;
using vzunit::VzTest;

// Feeds MDM images built in memory to the header reader and checks the global state it fills, or
// the exit code and text when it refuses one. Most images start from the default layout, changed
// in a few fields or damaged at chosen bytes. The last test needs no image: it sets the run
// options and checks the names that are filled in.
TEST_F(VzTest, HeaderGivesCountsFlagsAndNames) {
  vztest::MdmLayout m;
  m.rawtype = 8;
  // The two flags get opposite values, so reading one in place of the other would show.
  m.missingflag = 1;
  m.deletenow = 0;
  ASSERT_EQ(loadheader(m).code, -1);
  EXPECT_EQ(counts.nvar[kL1], 3);
  EXPECT_EQ(counts.nvar[kL2], 2);
  EXPECT_EQ(counts.nvar[kRow], 2);
  EXPECT_EQ(counts.nvar[kCol], 2);
  EXPECT_EQ(counts.nrec[kL1], 5);
  EXPECT_EQ(counts.nrec[kL2], 3);
  EXPECT_EQ(counts.nrec[kRow], 2);
  EXPECT_EQ(counts.nrec[kCol], 3);
  EXPECT_EQ(mdm.rawtype, 8);
  EXPECT_EQ(mdm.numericids, 1);
  EXPECT_EQ(mdm.missingflag, 1);
  EXPECT_EQ(mdm.deletenow, 0);
  EXPECT_EQ(mdm.maxunitsize, 2);
  // slotname gives the padded 12-character form with the intercept in slot 0, while listname gives
  // the bare name.
  EXPECT_EQ(slotname(kL1, 0), "INTRCPT1    ");
  EXPECT_EQ(slotname(kRow, 0), " ICPTROW    ");
  EXPECT_EQ(listname(kL2, 2), "SIZE");
  EXPECT_EQ(listname(kCol, 1), "C1");
  EXPECT_EQ(mdm.rawfilenames[3], "col.sav");
  // Four intercepts and 3 + 2 + 2 + 2 variables make 13 names of 13 bytes: 62 + 169 + 4 + 1040 =
  // 1275.
  EXPECT_EQ(mdm.dataoffset, 62 + 13 * (4 + 3 + 2 + 2 + 2) + 4 + 4 * 260);
}

TEST_F(VzTest, FilesTheHeaderReaderRefuses) {
  const std::string good = vztest::mdmbytes({});
  std::string other = good;
  other.replace(0, 6, "SSZUK3");
  std::string hugecount = good;
  hugecount[34] = '\x7f';  // N2 far beyond what the file holds
  std::string negative = good;
  // The count is a little-endian integer at offset 14, after the magic and the version, so offset
  // 17 holds its sign bit.
  negative[14 + 3] = '\x80';  // n1 below 0
  // The cut lengths follow the default layout: names start at 62 and end at 231, and the paths end
  // at 1275, so 30, 80 and 700 each fall inside the part named.
  const struct {
    const char* what;
    std::string bytes;
    int code;
    const char* out;
  } cases[] = {
      {"another program's magic", other, 100, ""},
      {"a file shorter than the magic", good.substr(0, 4), 100, ""},
      {"cut in the counts", good.substr(0, 30), 4, ""},
      {"cut in the name lists", good.substr(0, 80), 4, ""},
      {"cut in the raw-file names", good.substr(0, 700), 4, ""},
      {"cut in the unit blocks", good.substr(0, good.size() - 20), 4, ""},
      {"a level-2 count the file cannot hold", hugecount, 4, ""},
      {"a negative count", negative, 4, ""},
  };
  for (const auto& c : cases) {
    const vzunit::Result r = loadbytes(c.bytes);
    EXPECT_EQ(r.code, c.code) << c.what;
    // Code 100 carries the whole message, code 4 only the file name, which the exit table puts
    // into its own sentence.
    EXPECT_EQ(r.text, c.code == 100 ? "Not a valid mdm file: vzunit.mdm\n" : "vzunit.mdm") << c.what;
  }
  // Any version of a file with the magic is read.
  for (double v : {0.01, 7.01, 99.0}) {
    vztest::MdmLayout m;
    m.version = v;
    EXPECT_EQ(loadheader(m).code, -1) << v;
  }
}

TEST_F(VzTest, DefaultResidualFileNamesOfEachPackage) {
  const struct {
    int kind;
    std::vector<std::string> want;
  } cases[] = {
      {3, {"RESFIL1.CMD", "RESFIL2.CMD", "RESROW.CMD", "RESCOL.CMD"}},
      {5, {"resfil1.sas", "resfil2.sas", "resrow.sas", "rescol.sas"}},
      {6, {"resfil1.sps", "resfil2.sps", "resrow.sps", "rescol.sps"}},
      // Stata files get names too: a Stata file without one could not be written.
      {8, {"resfil1.dta", "given.dta", "resrow.dta", "rescol.dta"}},
  };
  for (const auto& c : cases) {
    // Names filled in by the previous pass would otherwise count as given and be kept.
    options = RunOptions{};
    options.resfiltype = c.kind;
    // The Stata case supplies one name beforehand, to show that only blank names receive a
    // default.
    options.resfil2name = c.kind == 8 ? "given.dta" : "";
    setresfilnames();
    EXPECT_EQ((std::vector<std::string>{options.resfil1name, options.resfil2name, options.resrowname,
                                        options.rescolname}),
              c.want)
        << c.kind;
  }
}

}  // namespace
