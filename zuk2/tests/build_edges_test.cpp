// The MDM build's edges on small ASCII files written here: what it refuses (with its code and
// message), what it drops and reports, and how it keeps blocks and units paired.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/rawdata/rawfile.h"
#include "common/run/fatal.h"
#include "mdmview.h"
#include "tests/support/testsupport.h"
#include "zuk2/mdm/build.h"
#include "zuk2/mdm/template.h"
#include "zuk2testutil.h"

namespace {

using zuk2test::Mdm;
using zuk2test::readall;
using zuk2test::writeall;

struct BuildRun {
  int code = -1;  // -1: the build ended normally
  std::string out;
};

// Builds e.mdm from the level-1, row and column files (formats (A3,A3,F5.1), (A3,F5.1),
// (A3,F5.1); one value each); extra goes into the template before the blocks.
BuildRun build(const std::string& l1, const std::string& row, const std::string& col, const std::string& extra = "",
          const std::string& mdm = "e.mdm") {
  writeall("e1.dat", l1);
  writeall("e2.dat", row);
  writeall("e3.dat", col);
  writeall("e.mdmt", std::string("#ZUK2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:e1.dat\nrowfname:e2.dat\n"
                                 "colfname:e3.dat\nnuml1var:1\nnumrowvar:1\nnumcolvar:1\nl1format:(A3,A3,F5.1)\n"
                                 "rowformat:(A3,F5.1)\ncolformat:(A3,F5.1)\n") +
                         extra + "mdmname:" + mdm + "\n*begin l1vars\nY\n*end l1vars\n*begin rowvars\nW\n"
                         "*end rowvars\n*begin colvars\nZ\n*end colvars\n");
  BuildRun r;
  testing::internal::CaptureStdout();
  try {
    zuk2::readmdmtemplate("e.mdmt");
    zuk2::makemdm();
  } catch (const veq::FatalExit& e) {
    r.code = e.code;
    r.out = e.text;
  }
  r.out = testing::internal::GetCapturedStdout() + r.out;
  return r;
}

const std::string kRows = "r1   1.0\nr2   2.0\nr3   3.0\n";
const std::string kCols = "c1   0.5\nc2   1.5\nc3   2.5\n";

TEST(BuildEdges, RefusalsEndTheRunWithTheirCodeAndMessage) {
  struct Case {
    const char* name;
    std::string l1, row;
    int code;
    const char* message;  // on the console (or in the exit text)
    const char* sts;      // in ZUK2MDM.STS ("" none)
  } cases[] = {
      {"level-1 file out of row order", "r2 c1  1.0\nr1 c1  2.0\n", kRows, veq::kExitMessage,
       " It looks like your level-1 file is not sorted. Please sort this file\n by the row ID and re-run.\n",
       " It looks like your level-1 file is not sorted."},
      {"empty level-1 file", "", kRows, veq::kExitEmptyFile, "e1.dat", ""},
      // The console says why the build ends, not only the statistics file.
      {"no row unit read", "r1 c1  1.0\n", "", veq::kExitMessage, "No row cells left for analysis\n",
       "No row cells left for analysis\n"},
      {"no row unit with records", "r9 c1  1.0\n", kRows, veq::kExitMessage, "No rows left for analysis\n",
       "No rows left for analysis\n"},
  };
  for (const Case& c : cases) {
    BuildRun r = build(c.l1, c.row, kCols);
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
    if (*c.sts) {
      EXPECT_NE(readall(zuk2::kStsName).find(c.sts), std::string::npos) << c.name;
    }
  }
  // A row file of which no variable is chosen.
  writeall("n.mdmt", "#ZUK2 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + zuk2test::kData + "l1.sav\nrowfname:" +
                         zuk2test::kData + "row.sav\ncolfname:" + zuk2test::kData + "col.sav\nmdmname:n.mdm\n"
                         "*begin l1vars\nrowid:rowid\ncolid:colid\nscore\n*end l1vars\n*begin rowvars\nrowid:rowid\n"
                         "*end rowvars\n*begin colvars\ncolid:colid\nz1\n*end colvars\n");
  testing::internal::CaptureStdout();
  const int code = veqtest::fatalcode([] {
    zuk2::readmdmtemplate("n.mdmt");
    zuk2::makemdm();
  });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, veq::kExitMessage);
  EXPECT_NE(out.find("You must select at least one row variable!\n"), std::string::npos) << out;
}

TEST(BuildEdges, UnknownRowsAreReportedOncePerRunOfOneIdAndUnitsWithoutRecordsLeave) {
  // r1's records are interrupted by an unknown column; x7 twice, x8, then x7 again; row r2 and
  // column c2 have no record left.
  BuildRun r = build("r1 c1  1.0\nr1 c9  2.0\nr1 c3  3.0\nr2 c9  4.0\nr3 c3  5.0\nx7 c1  6.0\nx7 c1  6.0\nx8 c1  6.0\n"
                "x7 c1  6.0\n",
                kRows, kCols);
  ASSERT_EQ(r.code, -1) << r.out;
  const std::string want =
      " Cell           C9 not in column file.\n Cell           C9 not in column file.\n"
      " Cell           X7 not in row file.\n Cell           X8 not in row file.\n Cell           X7 not in row file.\n\n";
  EXPECT_EQ(readall(zuk2::kStsName).substr(0, want.size()), want);
  EXPECT_NE(r.out.find("There are extra messages in ZUK2MDM.STS"), std::string::npos);
  Mdm m("e.mdm");
  EXPECT_EQ(m.rowids, (std::vector<std::string>{"R1", "R3"}));
  EXPECT_EQ(m.colids, (std::vector<std::string>{"C1", "C3"}));
  ASSERT_EQ(m.blocks.size(), 2u);
  // One block for r1 despite the record between; c3 is column 1 once c2 has left.
  EXPECT_EQ(m.blocks[0].cols, (std::vector<int>{0, 1}));
  EXPECT_EQ(m.blocks[0].values, (std::vector<double>{1.0, 3.0}));
  EXPECT_EQ(m.blocks[1].cols, (std::vector<int>{1}));
  EXPECT_EQ(m.N[0], 3);
  EXPECT_EQ(m.maxunit, 2);
}

TEST(BuildEdges, RowFileOutOfOrderIsPutInOrderSoBlocksPairWithTheirRows) {
  BuildRun r = build("r1 c1  1.0\nr2 c2  2.0\nr3 c3  3.0\n", "r3   3.0\nr1   1.0\nr2   2.0\n", kCols);
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_NE(r.out.find("The level-2 file is not sorted!\n"), std::string::npos) << r.out;
  Mdm m("e.mdm");
  EXPECT_EQ(m.rowids, (std::vector<std::string>{"R1", "R2", "R3"}));
  EXPECT_EQ(m.rowdata, (std::vector<double>{1.0, 2.0, 3.0}));
  ASSERT_EQ(m.blocks.size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(m.blocks[k].values, (std::vector<double>{k + 1.0})) << k;
}

TEST(BuildEdges, DeclaredMissingCodeDropsTheWholeRecordAndCountsItNowhere) {
  BuildRun r = build("r1 c1  1.0\nr1 c2-99.0\nr2 c2  2.0\n", kRows, kCols, "l1missing:y/SAME\n-99\n");
  ASSERT_EQ(r.code, -1) << r.out;
  Mdm m("e.mdm");
  EXPECT_EQ(m.missing, 1);
  EXPECT_EQ(m.N[0], 2);
  EXPECT_EQ(m.rowids, (std::vector<std::string>{"R1", "R2"}));
  EXPECT_DOUBLE_EQ(m.means[0], 1.5);
}

TEST(BuildEdges, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  writeall("e1.dat", "r1 c1  1.0\n");
  BuildRun r = build("r1 c1  1.0\n", kRows, kCols, "", "e1.dat");
  EXPECT_EQ(r.code, veq::kExitMessage);
  EXPECT_EQ(readall("e1.dat"), "r1 c1  1.0\n");
}

}  // namespace

namespace {

// A damaged level-1 file (cut inside its dictionary, or inside its data) of each statistics
// package: the build ends with a message and a code (SPSS, Stata and SAS files cut inside their
// data with code 4), or a SYSTAT file builds from the records before the cut; it never reads
// past the end.
TEST(BuildEdges, TruncatedLevel1FilesEndCleanly) {
  struct Case {
    const char* kind;
    const char* file;
    const char* idsuffix;
  } cases[] = {{"spss", "l1.sav", ""}, {"stata", "l1.dta", ""}, {"sas", "l1.xpt", ""}, {"systat", "l1.sys", "$"}};
  for (const Case& c : cases) {
    const std::string whole = readall(zuk2test::kData + c.file);
    for (size_t cut : {size_t{60}, whole.size() / 2, whole.size() / 2 + 41}) {
      writeall(std::string("cut_") + c.file, whole.substr(0, cut));
      const std::string id = std::string("rowid:ROWID") + c.idsuffix + "\ncolid:COLID" + c.idsuffix + "\n";
      const std::string rid = std::string("rowid:ROWID") + c.idsuffix + "\n";
      const std::string cid = std::string("colid:COLID") + c.idsuffix + "\n";
      const std::string ext = std::string(c.file).substr(2);
      writeall("c.mdmt", std::string("#ZUK2 MDM CREATION TEMPLATE\nrawdattype:") + c.kind + "\nl1fname:cut_" + c.file +
                             "\nrowfname:" + zuk2test::kData + "row" + ext + "\ncolfname:" + zuk2test::kData + "col" +
                             ext + "\nmdmname:c.mdm\n*begin l1vars\n" + id + "SCORE\n*end l1vars\n*begin rowvars\n" +
                             rid + "W1\n*end rowvars\n*begin colvars\n" + cid + "Z1\n*end colvars\n");
      testing::internal::CaptureStdout();
      const int code = veqtest::fatalcode([] {
        zuk2::readmdmtemplate("c.mdmt");
        zuk2::makemdm();
      });
      const std::string out = testing::internal::GetCapturedStdout();
      if (cut == 60) {
        EXPECT_TRUE(code == veq::kExitEmptyFile || code == veq::kExitEof || code == veq::kExitMessage)
            << c.file << " cut at " << cut << ": code " << code << "\n" << out;
      } else if (std::string(c.kind) == "spss" || std::string(c.kind) == "stata" ||
                 (std::string(c.kind) == "sas" && cut % 80 != 0)) {
        // The header counts the cases (SPSS, Stata) or the file is made of whole cards (SAS): a
        // file that ends before them is refused, never built from the records before the cut.
        EXPECT_EQ(code, veq::kExitEof) << c.file << " cut at " << cut << "\n" << out;
      } else if (code == -1) {
        zuk2test::Mdm m("c.mdm");
        EXPECT_GT(m.N[0], 0) << c.file;
        EXPECT_LT(m.N[0], 298) << c.file;
      } else {
        EXPECT_TRUE(code == veq::kExitEof || code == veq::kExitMessage) << c.file << ": code " << code << "\n" << out;
      }
    }
  }
}

}  // namespace

namespace {

// Stata files with missing values (tools/zuk2/make_missing_fixtures.R): without missing data
// declared a missing level-1 value ends the build; declared, its record is skipped whole; a row
// with a missing value leaves the row table and is counted.
TEST(BuildEdges, MissingValuesInStatisticsPackageFiles) {
  auto templ = [](const char* missing) {
    const std::string d = zuk2test::kData;
    return "#ZUK2 MDM CREATION TEMPLATE\nrawdattype:stata\nl1fname:" + d + "miss_l1.dta\nrowfname:" + d +
           "miss_row.dta\ncolfname:" + d + "col.dta\nl1missing:" + missing +
           "\nmdmname:m.mdm\n*begin l1vars\nrowid:ROWID\ncolid:COLID\nSCORE\nSES\n*end l1vars\n*begin rowvars\n"
           "rowid:ROWID\nW1\nW2\n*end rowvars\n*begin colvars\ncolid:COLID\nZ1\n*end colvars\n";
  };
  auto run = [](const std::string& t) {
    writeall("m.mdmt", t);
    testing::internal::CaptureStdout();
    const int code = veqtest::fatalcode([] {
      zuk2::readmdmtemplate("m.mdmt");
      zuk2::makemdm();
    });
    return std::make_pair(code, testing::internal::GetCapturedStdout());
  };
  auto [code, out] = run(templ("n"));
  EXPECT_EQ(code, veq::kExitMessage);
  EXPECT_NE(out.find("There are missing data at level-1. Unable to continue.\n"), std::string::npos) << out;
  EXPECT_NE(readall(zuk2::kStsName).find("There are missing data at level-1. Unable to continue.\n"), std::string::npos);
  std::tie(code, out) = run(templ("y"));
  ASSERT_EQ(code, -1) << out;
  int records = 0, rows = 0;
  ASSERT_EQ(std::sscanf(readall(zuk2test::kData + "miss.ref").c_str(), "records %d rows %d", &records, &rows), 2);
  zuk2test::Mdm m("m.mdm");
  EXPECT_EQ(m.N[0], records);
  EXPECT_EQ(m.N[1], rows);
  EXPECT_EQ(m.missing, 1);
  EXPECT_EQ(zuk2::buildstate.rowdeleted, 1);
  EXPECT_EQ(zuk2::buildstate.coldeleted, 0);
}

}  // namespace
