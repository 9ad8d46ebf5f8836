// The MDM build on small files made in the test: the order the merge needs (an unsorted level-1
// or level-2 file stops the build rather than losing records), character IDs, the column file's
// order, missing data, no unit left, and the refusals of a template.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buildview.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "veqzuk/mdm/build.h"
#include "veqzuk/mdm/template.h"

namespace {

using vzbuild::kBuildData;
using vzbuild::Mdm;
using vzbuild::readall;
using vzbuild::writeall;

struct Outcome {
  int code = -1;  // -1: the build returned
  std::string out;
};

Outcome buildwith(const std::string& templ) {
  veq::initrun();
  writeall("t.mdmt", templ);
  Outcome r;
  testing::internal::CaptureStdout();
  try {
    veqzuk::readmdmtemplate("t.mdmt");
    veqzuk::makemdm();
  } catch (const veq::FatalExit& e) {
    r.code = e.code;
    r.out = e.text;
  }
  r.out = testing::internal::GetCapturedStdout() + r.out;
  return r;
}

// An ASCII template over l1.dat, l2.dat, row.dat and col.dat of the test's folder, one value per
// file; extra goes before the variable blocks.
std::string asciitemplate(const std::string& extra = "", int n1 = 1) {
  return "#VEQZUK MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nrowfname:row.dat\n"
         "colfname:col.dat\nnuml1var:" +
         std::to_string(n1) + "\nnuml2var:1\nnumrowvar:1\nnumcolvar:1\nl1format:(A4," + std::to_string(n1) +
         "F8.2)\nl2format:(3A4,F8.2)\nrowformat:(A4,F8.2)\ncolformat:(A4,F8.2)\n" + extra +
         "mdmname:out.mdm\n*begin l1vars\ny\n" + (n1 > 1 ? "x\n" : "") +
         "*end l1vars\n*begin l2vars\nu\n*end l2vars\n*begin rowvars\nw\n*end rowvars\n*begin colvars\nz\n"
         "*end colvars\n";
}

std::string lines(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

// Units G1..G3 in rows R1, R2 and columns C1, C2; level-1 records "unit value" as given.
void writesmall(const std::vector<std::string>& l1, const std::vector<std::string>& l2 = {
                                                        "G1  R1  C1      0.10", "G2  R2  C1      0.20",
                                                        "G3  R1  C2      0.30"}) {
  writeall("l1.dat", lines(l1));
  writeall("l2.dat", lines(l2));
  writeall("row.dat", "R1      1.00\nR2      2.00\n");
  writeall("col.dat", "C1      1.50\nC2      2.50\n");
}

// Records out of the order of the level-2 ID would be passed over unmatched: either file out of
// order stops the build with the file to sort, also when the disorder lies behind the end of the
// other file.
TEST(VeqzukBuildEdges, FilesOutOfTheOrderOfTheLevelTwoIdStopTheBuild) {
  struct Case {
    const char* name;
    std::vector<std::string> l1, l2;
    const char* message;
  } cases[] = {
      {"level-1 record of an earlier unit", {"G1      1.00", "G2      2.00", "G1      3.00"}, {},
       " It looks like your level-1 file is not sorted. Please sort this file\n by the level-2 ID and re-run.\n"},
      {"level-1 disorder after the last unit", {"G1      1.00", "G3      2.00", "G2      3.00"},
       {"G1  R1  C1      0.10", "G3  R1  C2      0.30"},
       " It looks like your level-1 file is not sorted."},
      {"level-2 file", {"G1      1.00", "G2      2.00", "G3      3.00"},
       {"G1  R1  C1      0.10", "G3  R1  C2      0.30", "G2  R2  C1      0.20"},
       " It looks like your level-2 file is not sorted. Please sort this file\n by the level-2 ID and re-run.\n"},
      {"level-2 disorder after the last record", {"G1      1.00", "G2      2.00"},
       {"G1  R1  C1      0.10", "G3  R1  C2      0.30", "G2  R2  C1      0.20"},
       " It looks like your level-2 file is not sorted."},
  };
  for (const auto& c : cases) {
    if (c.l2.empty()) writesmall(c.l1);
    else writesmall(c.l1, c.l2);
    const Outcome r = buildwith(asciitemplate());
    EXPECT_EQ(r.code, veq::kExitMessage) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_NE(readall(veqzuk::kStsName).find(c.message), std::string::npos) << c.name;
  }
}

// Character IDs compare in their normalised form: 9 before 10 as in a file sorted by number; an
// inner blank makes another ID and survives in the file; a leading blank or lower case do not.
TEST(VeqzukBuildEdges, CharacterIdsKeepInnerBlanksAndSortByNumber) {
  writesmall({"01      7.00", "9       1.00", " 9      2.00", "10      3.00", "A 1     4.00", "a 1     5.00",
              "A1      6.00"},
             {"01  R1  C1      0.50", "9   R1  C1      0.10", "10  R2  C1      0.20", "A 1 R1  C2      0.30",
              "A1  R2  C2      0.40"});
  const Outcome ok = buildwith(asciitemplate());
  ASSERT_EQ(ok.code, -1) << ok.out;
  Mdm m("out.mdm");
  std::vector<std::string> ids;
  std::vector<size_t> sizes;
  for (const auto& b : m.blocks) {
    ids.push_back(b.id);
    sizes.push_back(m.records(b));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"01", "9", "10", "A 1", "A1"}));
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 2, 1, 2, 1}));
  EXPECT_EQ(m.bytes.substr(m.bytes.find("A 1") - 9, 13), std::string("         A 1\0", 13));
}

// The column file is looked up, not merged: descents earn a notice each and the file is used in
// its own order; rows and columns without records leave and the blocks point into what is left.
TEST(VeqzukBuildEdges, ColumnFileOutOfOrderIsUsedAndUnusedUnitsLeave) {
  writesmall({"G1      1.00", "G2      2.00", "G3      3.00"});
  writeall("col.dat", "C9      9.50\nC2      2.50\nC0      0.50\nC1      1.50\n");
  writeall("row.dat", "R0      0.00\nR1      1.00\nR2      2.00\n");
  const Outcome r = buildwith(asciitemplate());
  ASSERT_EQ(r.code, -1) << r.out;
  size_t notices = 0;
  for (size_t p = 0; (p = r.out.find("The level-3 file is not sorted!\n", p)) != std::string::npos; ++p) ++notices;
  EXPECT_EQ(notices, 2u);
  Mdm m("out.mdm");
  EXPECT_EQ(m.rowids, (std::vector<std::string>{"R1", "R2"}));
  EXPECT_EQ(m.colids, (std::vector<std::string>{"C2", "C1"}));
  EXPECT_EQ(m.coldata, (std::vector<double>{2.5, 1.5}));
  ASSERT_EQ(m.blocks.size(), 3u);
  EXPECT_EQ(m.blocks[0].row, 0);
  EXPECT_EQ(m.blocks[0].col, 1);
  EXPECT_EQ(m.blocks[1].row, 1);
  EXPECT_EQ(m.blocks[2].col, 0);
}

// ASCII codes given per variable: a record with either code is passed over, the unit's count and
// means cover its complete records.
TEST(VeqzukBuildEdges, DeclaredAsciiMissingCodesPassRecordsOver) {
  writesmall({"G1      1.00    5.00", "G1    -99.00    6.00", "G1      3.00    7.00", "G2      2.00     -9.00",
              "G2      4.00    8.00"});
  ASSERT_EQ(buildwith(asciitemplate("l1missing:y/DIFFERENT\n-99\n-9\n", 2)).code, -1);
  Mdm m("out.mdm");
  EXPECT_EQ(m.missing, 1);
  EXPECT_EQ(m.N[0], 3);
  ASSERT_EQ(m.blocks.size(), 2u);
  EXPECT_EQ(m.blocks[0].values, (std::vector<double>{1.0, 5.0, 3.0, 7.0}));
  EXPECT_EQ(m.blocks[0].means, (std::vector<double>{2.0, 6.0}));
  EXPECT_EQ(m.blocks[1].values, (std::vector<double>{4.0, 8.0}));
  EXPECT_NE(readall("creatmdm.mdmt").find("l1missing:y/DIFFERENT\n-99.000000\n-9.000000\n"), std::string::npos);
}

TEST(VeqzukBuildEdges, NoUnitLeftStopsWithTheMessageOnTheConsoleAndInTheStatisticsFile) {
  writesmall({"G1      1.00", "G2      2.00"}, {"G1  R7  C1      0.10", "G2  R7  C1      0.20"});
  const Outcome r = buildwith(asciitemplate());
  EXPECT_EQ(r.code, veq::kExitMessage);
  EXPECT_NE(r.out.find("No groups left for analysis\n"), std::string::npos) << r.out;
  EXPECT_EQ(readall(veqzuk::kStsName), " Group           R7 not in row file.\nNo groups left for analysis\n");
}

// SPSS files: a missing level-1 value without missing data declared stops the build; declared,
// the record is passed over. A level-2 unit or a row with a missing value is dropped and counted;
// the pupils of the row's classes then lie in an unknown row.
TEST(VeqzukBuildEdges, MissingValuesOfPackageFiles) {
  auto spss = [](const std::string& l1, const std::string& l2, const std::string& row, const char* missing) {
    const std::string d = kBuildData;
    return "#VEQZUK MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + d + l1 + "\nl2fname:" + d + l2 +
           "\nrowfname:" + d + row + "\ncolfname:" + d + "col.sav\nl1missing:" + missing +
           "\nmdmname:out.mdm\n*begin l1vars\nlevel2id:l2id\nscore\nses\n*end l1vars\n*begin l2vars\nlevel2id:l2id\n"
           "rowid:rowid\ncolid:colid\nx2a\nx2b\n*end l2vars\n*begin rowvars\nrowid:rowid\nw1\n*end rowvars\n"
           "*begin colvars\ncolid:colid\nz1\n*end colvars\n";
  };
  Outcome r = buildwith(spss("miss_l1.sav", "l2.sav", "row.sav", "n"));
  EXPECT_EQ(r.code, veq::kExitMessage);
  EXPECT_NE(r.out.find("There are missing data at level-1. Unable to continue.\n"), std::string::npos) << r.out;
  ASSERT_EQ(buildwith(spss("miss_l1.sav", "l2.sav", "row.sav", "y")).code, -1);
  Mdm a("out.mdm");
  EXPECT_EQ(a.missing, 1);
  EXPECT_EQ(a.N[0], 125);
  EXPECT_EQ(a.blocks[0].values.size(), 12u);

  ASSERT_EQ(buildwith(spss("l1.sav", "miss_l2.sav", "row.sav", "n")).code, -1);
  EXPECT_EQ(veqzuk::buildstate.l2deleted, 1);
  Mdm b("out.mdm");
  EXPECT_EQ(b.N[1], 19);
  EXPECT_EQ(b.blocks[2].id, "U 04");

  ASSERT_EQ(buildwith(spss("l1.sav", "l2.sav", "miss_row.sav", "n")).code, -1);
  EXPECT_EQ(veqzuk::buildstate.rowdeleted, 1);
  Mdm c("out.mdm");
  EXPECT_EQ(c.rowids, (std::vector<std::string>{"R01", "R03", "R04", "R05", "R06"}));
  const std::string sts = readall(veqzuk::kStsName);
  EXPECT_NE(sts.find(" Group          R02 not in row file.\n"), std::string::npos) << sts;
}

TEST(VeqzukBuildEdges, Refusals) {
  writesmall({"G1      1.00"});
  const std::string d = kBuildData;
  std::string nol2 = asciitemplate();
  nol2.replace(nol2.find("*begin l2vars\nu\n"), 16, "*begin l2vars\n");
  nol2.replace(nol2.find("numl2var:1"), 10, "numl2var:0");
  nol2.replace(nol2.find("(3A4,F8.2)"), 10, "(3A4)");
  struct Case {
    const char* name;
    std::string templ;
    int code;
    const char* message;
  } cases[] = {
      {"deletion at analysis time", asciitemplate("timeofdeletion:analysis\n"), veq::kExitMessage,
       "VEQ-ZUK cannot delete level-1 data at analysis time yet.\n"},
      {"no level-2 variable", nol2, veq::kExitMessage, "You must select at least one level-2 variable!\n"},
      {"another program's template", "#ZUK3 MDM CREATION TEMPLATE\n", veq::kExitMessage,
       "does not seem to be a VEQZUK mdm template file!"},
      {"mixed ID kinds",
       "#VEQZUK MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + d + "l1.sav\nl2fname:" + d +
           "num_l2.sav\n*begin l1vars\nlevel2id:l2id\nscore\n*end l1vars\n*begin l2vars\nlevel2id:l2id\n",
       veq::kExitMessage, "ID's must be both be character or both numeric!"},
      {"row ID line first",
       "#VEQZUK MDM CREATION TEMPLATE\nrawdattype:spss\nl2fname:" + d + "l2.sav\n*begin l2vars\nrowid:rowid\n",
       veq::kExitMessage, "ID specification must immediately follow *begin line!"},
      {"row format against its count", asciitemplate().replace(asciitemplate().find("numrowvar:1"), 11, "numrowvar:2"),
       veq::kExitMessage, "The row format (A4,F8.2) reads 1 values but NUMROWVAR: gives 2!\n"},
      {"MDM file is a raw file", asciitemplate().replace(asciitemplate().find("mdmname:out.mdm"), 15, "mdmname:l2.dat"),
       veq::kExitMessage, "l2.dat"},
  };
  for (const auto& c : cases) {
    const std::string l2before = readall("l2.dat");
    const Outcome r = buildwith(c.templ);
    EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(readall("l2.dat"), l2before) << c.name;
  }
  writeall("l1.dat", "");
  const Outcome empty = buildwith(asciitemplate());
  EXPECT_EQ(empty.code, veq::kExitEmptyFile);
  EXPECT_NE(empty.out.find("l1.dat"), std::string::npos) << empty.out;
}

}  // namespace
