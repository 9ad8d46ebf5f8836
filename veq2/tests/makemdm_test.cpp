// The MDM build: missing data, unit IDs, the statistics file and the spatial table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/rawdata/rawfile.h"
#include "common/run/runinit.h"
#include "veq2/mdm/mdmtemplate.h"
#include "veq2/mdm/makemdm.h"
#include "veq2/mdm/mdmfile.h"
#include "veq2/model/mdmstate.h"
#include "veq2/tests/mdmtestutil.h"

namespace {

using namespace veq;
using namespace veq2;
using veq2test::readfile;
using veq2test::TempCwd;
using veq2test::writefile;

// An ASCII template over l1.dat "(A2,2F3.0)" and l2.dat "(A2,F3.0)".
std::string asciitemplate(const std::string& missing, const std::string& deletion) {
  // The first argument is put in as it stands and may hold several lines: "l1missing:y/same\n-99"
  // gives the setting and then the missing value code on a line of its own. The formats fix the
  // columns of the data in the tests: two for the ID and three for each value, so "AA-99  3" is
  // AA, -99 and 3.
  return "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\n"
         "numl1var:2\nnuml2var:1\nl1format:(A2,2F3.0)\nl2format:(A2,F3.0)\n" +
         missing + "\ntimeofdeletion:" + deletion + "\nmdmname:t.mdm\n" +
         "*begin l1vars\nx\ny\n*end l1vars\n*begin l2vars\nw\n*end l2vars\n";
}

// What came of one build. N and J stay 0 when the build ended early, while the statistics text is
// read in either case.
struct BuildResult {
  int code = -1;  // -1: the build returned
  long N = 0, J = 0;
  std::string sts;
};

// Writes the three input files into the current directory and runs the build from the template.
// The caller must be in a folder of its own (TempCwd), since the file names are the same for every
// build.
BuildResult build(const std::string& l1, const std::string& l2text, const std::string& tmpl) {
  writefile("l1.dat", l1);
  writefile("l2.dat", l2text);
  writefile("t.mdmt", tmpl);
  BuildResult r;
  try {
    readmdmtemplate("t.mdmt");
    runfiles.mdmfile = std::fopen("t.mdm", "wb");
    makemdm();
    // The state left in memory by the build is cleared and the header read from disk, so that N
    // and J show what was written to the file and not what the build happened to hold.
    resetmdmstate();
    runfiles.mdmfile = std::fopen("t.mdm", "rb");
    readmdmheader();
    std::fclose(runfiles.mdmfile);
    // Cleared after closing, so that the close after the catch does not touch the same file again.
    runfiles.mdmfile = nullptr;
    r.N = counts.N;
    r.J = counts.J;
  } catch (const FatalExit& e) {
    r.code = e.code;
  }
  // A FatalExit can leave the file open halfway through writing or reading. It is closed here so
  // that the next build starts with no open file.
  if (runfiles.mdmfile) std::fclose(runfiles.mdmfile);
  runfiles.mdmfile = nullptr;
  r.sts = readfile("VEQ2MDM.STS");
  return r;
}

const char* const kL2 = "AA  1\nBB  2\nCC  3\n";

// Units 01 to 40; and 01 to 09 with 05 three times.
std::string manyunits(bool repeats) {
  // IDs are padded to two digits so that their order as text is also their numeric order, which
  // the sort check needs. The value is u % 10, a single digit, to fit the three columns: unit 23
  // is "23  3".
  std::string s;
  for (int u = 1; u <= (repeats ? 9 : 40); ++u) {
    const std::string id = (u < 10 ? "0" : "") + std::to_string(u);
    // With repeats, unit 05 gets three records and the others one, 11 records for nine units.
    for (int k = 0; k < (repeats && u == 5 ? 3 : 1); ++k) s += id + "  " + std::to_string(u % 10) + "\n";
  }
  return s;
}
const std::string kL2Many = manyunits(false), kL2Repeats = manyunits(true);

// The build tests' working folders: a fresh one each time, and the test stops when none can be
// made. A fixture that went on in a shared folder would remove that folder at its end.
TEST(FreshTestFolderDeathTest, EachFolderIsNewAndNoneStopsTheTest) {
  const std::string a = veqtest::freshtestfolder("veqmdm"), b = veqtest::freshtestfolder("veqmdm");
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::filesystem::is_directory(a) && std::filesystem::is_directory(b));
  // The folders are still empty, so a plain remove is enough.
  std::filesystem::remove(a);
  std::filesystem::remove(b);
  // The statement runs in a child process, so the changed TMPDIR does not reach the other tests.
  // The pattern is the path that could not be made, which shows that the folder was tried under
  // TMPDIR and that the message names it.
  EXPECT_DEATH(
      {
        setenv("TMPDIR", "/nonexistent-veq-folder/below", 1);
        (void)veqtest::freshtestfolder("veqmdm");
      },
      "nonexistent-veq-folder/below/veqmdm");
}

// Of two bad cases the first in the file is the one refused, though the cases after a unit's
// first (level 1) and the level-2 cases are read many at a time: a value that is not finite on
// line 3, a field that is no number on line 7.
TEST(MakeMdm, TheFirstBadCaseIsTheOneRefused) {
  struct Case {
    const char* name;
    std::string l1, l2;
    const char* message;
  } cases[] = {
      {"level 1", "AA  1  2\nAA  2  2\nAAinf  2\nAA  4  2\nAA  5  2\nAA  6  2\nAA  x  2\nBB  3  4\n", kL2,
       "Level-1 file, record 3: variable X is not a finite number"},
      {"level 2", "AA  1  2\n", "AA  1\nBB  2\nCCinf\nDD  4\nEE  5\nFF  6\nGG  x\n",
       "Level-2 file, record 3: variable W is not a finite number"},
  };
  for (const Case& c : cases) {
    TempCwd cwd;
    // The refusal message goes to standard output and not to the statistics file, so it has to be
    // captured.
    testing::internal::CaptureStdout();
    // Both bad cases are in the data, so code 100 alone would not show which was met first; the
    // record number in the message does.
    const BuildResult r = build(c.l1, c.l2, asciitemplate("l1missing:n", "now"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.code, 100) << c.name << "\n" << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n" << out;
  }
}

TEST(MakeMdm, MissingDataAndUnitIds) {
  // N counts the level-1 records in the finished file and J the units. A record with -99 goes at
  // once under "now" (N is 3 of 4) and stays under "analysis" (N is 4), unless all its values are
  // missing. A blank field counts as missing too, which is why the second case is refused. A unit
  // whose records are all gone leaves J as well.
  struct Case {
    const char* name;
    std::string l1, l2, missing, deletion;
    // -1 means the build returned. The cases expect 1 for an empty level-1 file, 2 when no unit is
    // left, and 100 for unsorted files, missing data that were not declared and an empty level-2
    // file.
    int code;
    long N, J;
    const char* sts;  // text the statistics file must hold ("" none)
  } cases[] = {
      {"complete data", "AA  1  2\nAA  2  3\nBB  3  4\nCC  5  6\n", kL2, "l1missing:n", "now", -1, 4, 3, "LEVEL-1"},
      {"missing value without L1MISSING", "AA  1  2\nAA     3\nBB  3  4\nCC  5  6\n", kL2, "l1missing:n", "now",
       100, 0, 0, "There are missing data at level-1"},
      {"deleted now", "AA  1  2\nAA-99  3\nBB  3  4\nCC  5  6\n", kL2, "l1missing:y/same\n-99", "now", -1, 3, 3, ""},
      {"kept for the analysis", "AA  1  2\nAA-99  3\nBB  3  4\nCC  5  6\n", kL2, "l1missing:y/same\n-99",
       "analysis", -1, 4, 3, ""},
      {"all values missing", "AA  1  2\nAA-99 -9\nBB  3  4\nCC  5  6\n", kL2, "l1missing:y/different\n-99\n-9",
       "analysis", -1, 3, 3, ""},
      {"unit left without records", "AA  1  2\nBB-99  4\nCC  5  6\n", kL2, "l1missing:y/same\n-99", "now", -1, 2, 2,
       "Level-2 group BB has inadequate data"},
      {"IDs not in the level-2 file", "AA  1  2\nAB  1  1\nAB  1  1\nBB  3  4\nZZ  1  1\n", kL2, "l1missing:n",
       "now", -1, 2, 2, " Group           AB not in level-2 file.\n Group           ZZ not in level-2 file.\n"},
      {"unsorted level-1 file", "BB  1  2\nAA  3  4\n", kL2, "l1missing:n", "now", 100, 0, 0,
       "level-1 file is not sorted"},
      {"unit met again after another", "AA  1  2\nBB  3  4\nAB  1  1\nAA  5  6\n", kL2, "l1missing:n", "now", 100,
       0, 0, "level-1 file is not sorted"},
      {"empty level-1 file", "", kL2, "l1missing:n", "now", 1, 0, 0, ""},
      {"unsorted level-2 file", "AA  1  2\n", "BB  1\nAA  2\n", "l1missing:n", "now", 100, 0, 0,
       "level-2 file is not sorted"},
      {"lower-case IDs match", "aa  1  2\nAa  2  2\nbb  3  4\n", kL2, "l1missing:n", "now", -1, 3, 2, ""},
      // IDs compare without case: a letter that differs only by case, then a digit; a sign below
      // the small letters (and above the capitals).
      {"IDs of mixed case in order", "a1  1  2\nA2  1  1\nb1  3  4\n", "A1  1\na2  2\nB1  3\n", "l1missing:n", "now",
       -1, 3, 3, ""},
      {"a sign before a letter", "Z_  1  2\nza  3  4\n", "Z_  1\nZA  2\n", "l1missing:n", "now", -1, 2, 2, ""},
      {"repeated level-2 ID", "AA  1  2\nBB  3  4\n", "AA  1\nAA  2\nBB  3\n", "l1missing:n", "now", -1, 2, 2, ""},
      {"empty level-2 file", "AA  1  2\n", "", "l1missing:n", "now", 100, 0, 0, ""},
      {"level-2 unit with a blank value", "AA  1  2\nBB  3  4\n", "AA  1\nBB   \n", "l1missing:n", "now", -1, 1, 1,
       " Group           BB not in level-2 file."},
      {"no units left", "ZZ  1  2\n", kL2, "l1missing:n", "now", 2, 0, 0, ""},
      // A unit's records are found from the unit before it on: an ID that is no unit moves
      // nothing, whether it sorts above the next units or below the last one.
      {"unknown ID above the next unit", "AA  1  2\nZZ  1  1\nBB  3  4\nCC  5  6\n", kL2, "l1missing:n", "now", -1, 3,
       3, " Group           ZZ not in level-2 file.\n"},
      {"unknown ID below the last unit", "BB  1  2\nZZ  1  1\nAB  1  1\nCC  3  4\n", kL2, "l1missing:n", "now", -1, 2,
       2, " Group           ZZ not in level-2 file.\n Group           AB not in level-2 file.\n"},
      {"unit found again after an unknown ID", "AA  1  2\nZZ  1  1\nAA  3  4\n", kL2, "l1missing:n", "now", 100, 0,
       0, "level-1 file is not sorted"},
      {"units without records passed over", "01  1  2\n02  1  1\n29  3  4\n40  5  6\n", kL2Many, "l1missing:n",
       "now", -1, 4, 4, ""},
      {"unknown IDs among many units", "03  1  2\n3A  1  1\n07  1  1\n41  3  4\n", kL2Many, "l1missing:n", "now", -1, 2,
       2, " Group           3A not in level-2 file.\n Group           41 not in level-2 file.\n"},
      {"repeated level-2 ID among many units", "05  1  2\n06  1  1\n", kL2Repeats, "l1missing:n", "now", -1, 2, 2, ""},
  };
  for (const auto& c : cases) {
    TempCwd cwd;
    BuildResult r = build(c.l1, c.l2, asciitemplate(c.missing, c.deletion));
    EXPECT_EQ(r.code, c.code) << c.name;
    // After a refused build N and J are just the zeros of a new BuildResult, so there is nothing
    // to compare.
    if (c.code == -1) {
      EXPECT_EQ(r.N, c.N) << c.name;
      EXPECT_EQ(r.J, c.J) << c.name;
    }
    // An empty sts is found at position 0 of any text, so those cases pass this check without a
    // condition.
    EXPECT_NE(r.sts.find(c.sts), std::string::npos) << c.name << "\n" << r.sts;
  }
}

// IDs of 12 places that differ first at their 8th or 9th place (where the comparison moves from
// one word to the next) or at their last: digits and signs by their codes, letters without case.
TEST(MakeMdm, TwelvePlaceIdsInOrder) {
  // Letters compare as small letters, which places the sign _ (code 95) before b (98) although the
  // capital B (66) has a lower code than the sign. The cases with _ would come out the other way
  // round if letters were compared as capitals.
  struct Case {
    const char* name;
    std::vector<std::string> ids;  // the level-2 file's IDs, in this order; one case each
    int code;                      // -1: every unit built
  } cases[] = {
      {"digits at the 8th place", {"AAAAAAA1AAAA", "AAAAAAA2AAAA", "AAAAAAA9AAAA"}, -1},
      {"digits at the 9th place", {"AAAAAAAA1AAA", "AAAAAAAA2AAA"}, -1},
      {"case alone at the 9th, then the last", {"AAAAAAA2aaaa", "AAAAAAA2AAAB", "aaaaaaa2aaac"}, -1},
      {"a sign before a letter at the 8th", {"AAAAAAA_AAAA", "AAAAAAAbAAAA", "AAAAAAABAAAB"}, -1},
      {"a sign before a capital at the 9th", {"AAAAAAAA_AAA", "AAAAAAAABAAA"}, -1},
      {"a sign and a digit at the 8th", {"AAAAAAA-AAAA", "AAAAAAA0AAAA"}, -1},
      {"out of order at the 8th", {"AAAAAAA2AAAA", "AAAAAAA1AAAA"}, 100},
      {"out of order at the 9th: a capital above a sign", {"AAAAAAAABAAA", "AAAAAAAA_AAA"}, 100},
      {"out of order by a letter below a sign", {"AAAAAAAbAAAA", "AAAAAAA_AAAA"}, 100},
  };
  for (const auto& c : cases) {
    TempCwd cwd;
    std::string l1, l2text;
    // One record per ID in both files, in the same order, so a build that succeeds must give as
    // many units and as many records as there are IDs.
    for (const std::string& id : c.ids) {
      l1 += id + "  1  2\n";
      l2text += id + "  1\n";
    }
    std::string tmpl = asciitemplate("l1missing:n", "now");
    for (const char* f : {"l1format:(A2,", "l2format:(A2,"}) {
      // Widens the ID field from A2 to A12. The search text ends in "A2,", so its length less 2 is
      // the place of the 2: for "l1format:(A2," that is 13 - 2 = 11. Only this one character is
      // replaced, and the value fields after it stay as they are.
      const size_t at = tmpl.find(f);
      tmpl.replace(at + std::strlen(f) - 2, 1, "12");
    }
    BuildResult r = build(l1, l2text, tmpl);
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.sts;
    if (c.code == -1) {
      EXPECT_EQ(r.J, static_cast<long>(c.ids.size())) << c.name;
      EXPECT_EQ(r.N, static_cast<long>(c.ids.size())) << c.name;
    } else {
      // Both files hold the IDs in the same wrong order; the message shows that it is the level-2
      // file that is refused.
      EXPECT_NE(r.sts.find("level-2 file is not sorted"), std::string::npos) << c.name << "\n" << r.sts;
    }
  }
}

TEST(MakeMdm, MissingValuesKeptOrDroppedInTheUnitBlocks) {
  TempCwd cwd;
  BuildResult r = build("AA  1  2\nAA-99  3\nBB  3  4\n", "AA  1\nBB  2\n",
                        asciitemplate("l1missing:y/same\n-99", "analysis"));
  ASSERT_EQ(r.code, -1);
  // The build has closed its file, so the test opens it again with its own handle. The header is
  // read first, which leaves the file at the first unit block.
  FILE* fp = std::fopen("t.mdm", "rb");
  readmdmheaderfrom(fp);
  EXPECT_EQ(mdmflags.deletenow, 0);
  EXPECT_EQ(mdmflags.missingflag, 1);
  // AA keeps both its records under "analysis", so the largest unit has 2.
  EXPECT_EQ(mdmflags.maxunitsize, 2);
  // Grand means over the non-missing values; unit means divide by all records.
  EXPECT_DOUBLE_EQ(l2.l1means[0], 2.0);
  EXPECT_DOUBLE_EQ(l2.l1means[1], 3.0);
  int count = 0;
  // Room for one unit: two variables, and two records of two values stored one record after
  // another.
  double means[2], recs[4];
  ASSERT_EQ(readunitblockfrom(fp, 2, &count, means, recs), 1);
  EXPECT_EQ(count, 2);
  // Element 2 is x of the second record. The -99 of the data file has been turned into the
  // program's own missing value.
  EXPECT_EQ(recs[2], missingval);
  // The sum of x in unit AA is 1, and it is divided by both records: 1/2 = 0.5. The mean of y is
  // (2 + 3)/2 = 2.5.
  EXPECT_DOUBLE_EQ(means[0], 0.5);
  EXPECT_DOUBLE_EQ(means[1], 2.5);
  std::fclose(fp);
}

TEST(MakeMdm, RefusesReservedNameAndBadBuilds) {
  TempCwd cwd;
  std::string t = asciitemplate("l1missing:n", "now");
  // Renames the level-2 variable w to random, a word that the model commands use for a random
  // effect. The line ends on both sides make the search match the name's own line and no w
  // elsewhere in the template.
  t.replace(t.find("\nw\n"), 3, "\nrandom\n");
  EXPECT_EQ(build("AA  1  2\n", kL2, t).code, 100);
}

// Numeric unit IDs through a reader of in-memory cases (the statistics-package kinds deliver
// numeric IDs): neighbour lists become unit indices.
double m() { return veq::missingval; }

// One record as the in-memory reader delivers it: a numeric unit ID and the values.
struct MemCase {
  double id;
  std::vector<double> v;
};
// The in-memory files by level: 0 for level 1, 1 for level 2 and 2 for the neighbour lists.
std::vector<MemCase> memfiles[3];
// The next record to deliver from each file. numericbuild sets these back to 0, so a test only has
// to fill memfiles.
size_t mempos[3];

// Delivers the next record of the file for that level, and returns 0, or -1 once there are no
// more. The ID goes out as a number and the text ID is left blank. It copies as many values as the
// record holds, so records must not be longer than the variable count set in numericbuild.
int memreader(double* values, int level, char* idtext, double* idvalue) {
  auto& f = memfiles[level];
  if (mempos[level] >= f.size()) return -1;
  const MemCase& c = f[mempos[level]++];
  *idvalue = c.id;
  std::memcpy(idtext, blankname.c, 13);
  for (size_t k = 0; k < c.v.size(); ++k) values[k] = c.v[k];
  return 0;
}

// Runs a build without a template: the settings that a template would give are written straight
// into createsettings. As in build, the header is then read back from disk, so the checks see what
// the file holds. A FatalExit is not caught here but goes on to the caller.
void numericbuild(bool spatial) {
  MdmCreateSettings& cs = createsettings;
  cs.rawkind = kRawSystat;
  cs.numericids = 1;
  cs.spatialflag = spatial ? 1 : 0;
  cs.mdmname = "s.mdm";
  // Variables per file: one at each level and room for three neighbours in a spatial row.
  const int nv[3] = {1, 1, 3};
  for (int l = 0; l < 3; ++l) {
    cs.raw[l].vars.assign(static_cast<size_t>(nv[l]), RawVar{"V", 1, 0, 1});
    mempos[l] = 0;
  }
  // The variable's name stands at index 1, after a blank entry at index 0.
  varnames.l1names = {blankname, makename("x")};
  varnames.l2names = {blankname, makename("w")};
  // The build fetches its cases through the reader registered for the raw data kind, so putting
  // memreader there is all it takes to replace the file.
  recordreader(kRawSystat) = memreader;
  runfiles.mdmfile = std::fopen("s.mdm", "wb");
  makemdm();
  // Taken out again so that other tests do not find it. When makemdm throws, this line is not
  // reached, and the caller has to do it.
  recordreader(kRawSystat) = nullptr;
  resetmdmstate();
  runfiles.mdmfile = std::fopen("s.mdm", "rb");
  readmdmheader();
  std::fclose(runfiles.mdmfile);
  runfiles.mdmfile = nullptr;
}

TEST(MakeMdm, SpatialBuild) {
  TempCwd cwd;
  memfiles[0] = {{1, {1}}, {2, {2}}, {3, {3}}, {4, {4}}, {5, {5}}, {7, {1}}};
  // Unit 6 has no level-1 records. Unit 7 has records but a missing level-2 value, so it is
  // deleted, which gives the l2deleted count of 1 and leaves five units, 1 to 5.
  memfiles[1] = {{1, {1}}, {2, {2}}, {3, {3}}, {4, {4}}, {5, {5}}, {6, {6}}, {7, {missingval}}};
  // Rows out of unit order; 99 and 6 are no units of the file (6 has no records); unit 3
  // lists neighbour 5 after a gap, which closes up.
  memfiles[2] = {{2, {1, 99, 3}}, {1, {2, 3, missingval}}, {3, {4, missingval, 5}},
                 {5, {1, 4, missingval}}, {4, {5, 6, missingval}}, {8, {1, 1, 1}}};
  numericbuild(true);
  EXPECT_EQ(counts.J, 5);
  EXPECT_EQ(createsettings.l2deleted, 1);
  const double m = missingval;
  // Three places per unit, in unit order, with indices counted from 0. Unit 2 lists 1, 99 and 3,
  // which becomes 0, 2 and a missing value, since 99 is dropped and the gap closes. Unit 4 lists 5
  // and 6, and only 5 remains, as index 4.
  const std::vector<double> expect = {1, 2, m, 0, 2, m, 3, 4, m, 4, m, m, 0, 3, m};
  EXPECT_EQ(l2.spatdata, expect);
  double low = 0, high = 0;
  FILE* fx = std::fopen(VEQ_TEST_DATA "/veq2/mdm/spateigen.txt", "r");
  // Stops the test when the data file cannot be opened, since the read below needs it.
  ASSERT_NE(fx, nullptr);
  ASSERT_EQ(std::fscanf(fx, "%lf %lf", &low, &high), 2);
  std::fclose(fx);
  EXPECT_NEAR(l2.spatlow, low, 1e-12);
  EXPECT_NEAR(l2.spathigh, high, 1e-12);
  // Row 8 belongs to no unit. It is noted in the statistics file and does not stop the build.
  EXPECT_NE(readfile("VEQ2MDM.STS").find("Cannot find SD group 8 in level-2 file!"), std::string::npos);
}

TEST(MakeMdm, SpatialRecordsRepeatedOrMissing) {
  // Two ways in which rows and units fail to match one to one: unit 1 with two rows, and unit 2
  // with none. Unlike the row of an unknown unit above, both end the build.
  struct Case {
    const char* name;
    std::vector<MemCase> spat;
    int code;
  } cases[] = {
      {"repeated ID", {{1, {2, m(), m()}}, {1, {2, m(), m()}}, {2, {1, m(), m()}}}, 100},
      {"unit without a row", {{1, {2, m(), m()}}}, 100},
  };
  for (const auto& c : cases) {
    TempCwd cwd;
    memfiles[0] = {{1, {1}}, {2, {2}}};
    memfiles[1] = {{1, {1}}, {2, {2}}};
    memfiles[2] = c.spat;
    int code = -1;
    try {
      numericbuild(true);
    } catch (const FatalExit& e) {
      code = e.code;
    }
    // The exception skips the clean-up at the end of numericbuild, so the reader is taken out and
    // the file closed here, before the folder goes and the next case starts.
    recordreader(kRawSystat) = nullptr;
    if (runfiles.mdmfile) std::fclose(runfiles.mdmfile);
    runfiles.mdmfile = nullptr;
    EXPECT_EQ(code, c.code) << c.name;
  }
}

TEST(MakeMdm, IsolatedUnitFailsTheEigenvalueCheck) {
  TempCwd cwd;
  memfiles[0] = {{1, {1}}, {2, {2}}, {3, {3}}};
  memfiles[1] = {{1, {1}}, {2, {2}}, {3, {3}}};
  // Unit 3 lists only 99, which is no unit, so its row is left without neighbours. The build still
  // finishes: it notes the failed check in the statistics file and the limits come out as -1 and
  // 1.
  memfiles[2] = {{1, {2, m(), m()}}, {2, {1, m(), m()}}, {3, {99, m(), m()}}};
  numericbuild(true);
  EXPECT_EQ(l2.spatlow, -1.0);
  EXPECT_EQ(l2.spathigh, 1.0);
  EXPECT_NE(readfile("VEQ2MDM.STS").find("Spatial matrix is not invertible or has non-real eigenvalues"),
            std::string::npos);
}

}  // namespace

namespace {

// Values that are not finite numbers and lines beyond 16384 characters end the build with
// code 100 and a message naming where they stand.
TEST(MakeMdm, NonFiniteValuesAndOverlongLinesAreRefused) {
  // Fields are six columns wide here, and not three, so that values such as 1e-400 and -inf fit in
  // one field.
  const std::string tmpl =
      "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\n"
      "numl1var:2\nnuml2var:1\nl1format:(A2,2F6.0)\nl2format:(A2,F6.0)\nl1missing:n\ntimeofdeletion:now\n"
      "mdmname:t.mdm\n*begin l1vars\nx\ny\n*end l1vars\n*begin l2vars\nw\n*end l2vars\n";
  // Contents without faults for both files. A case spoils one file and takes the other from here,
  // so the message can come from one place only.
  const std::string l1 = "AA     1     2\nAA     2     3\nBB     3     4\n", l2 = "AA     1\nBB     2\n";
  // 1e400 is too large for a double and would become infinite, so it is refused like inf itself.
  // 1e-400 is too small and comes out as 0 or close to it, which is still finite, so the build
  // goes on.
  struct Case {
    const char* name;
    std::string l1, l2;
    const char* message;  // "" the build succeeds
  } cases[] = {
      {"finite values", l1, l2, ""},
      {"a tiny value is no overflow", "AA 1e-400    2\nBB     3     4\n", l2, ""},
      {"nan at level 1", "AA     1     2\nAA   nan     3\nBB     3     4\n", l2,
       "Level-1 file, record 2: variable X is not a finite number"},
      {"inf at level 1", "AA     1     2\nAA     2  -inf\n", l2, "Level-1 file, record 2: variable Y is not a finite number"},
      {"inf among a unit's later records", "AA     1     2\nAA     2     3\nAA     3     4\nAA     4  -inf\nAA     5     6\n", l2,
       "Level-1 file, record 4: variable Y is not a finite number"},
      {"1e400 at level 1", "AA 1e400     2\n", l2, "Level-1 file, record 1: variable X is not a finite number"},
      {"nan at level 2", l1, "AA     1\nBB   NaN\n", "Level-2 file, record 2: variable W is not a finite number"},
      {"1e400 at level 2", l1, "AA 1e400\n", "Level-2 file, record 1: variable W is not a finite number"},
      {"overlong level-1 line", "AA     1     2\n" + std::string(20000, ' ') + "\n", l2,
       "Line 2 of l1.dat is longer than 16384 characters"},
      {"a level-2 file with no line end", l1, std::string(40000, '\0'), "Line 1 of l2.dat is longer than 16384 characters"},
  };
  for (const auto& c : cases) {
    TempCwd cwd;
    testing::internal::CaptureStdout();
    BuildResult r = build(c.l1, c.l2, tmpl);
    std::string out = testing::internal::GetCapturedStdout();
    // An empty message marks a case that must build; the checks for a refusal below do not apply
    // to it.
    if (!*c.message) {
      EXPECT_EQ(r.code, -1) << c.name << "\n" << out;
      continue;
    }
    EXPECT_EQ(r.code, 100) << c.name;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n" << out;
  }
}

}  // namespace
