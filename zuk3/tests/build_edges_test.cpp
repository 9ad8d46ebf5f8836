// The MDM build on small files made in the test: the order the level-1 file needs, missing data,
// IDs read from fractions, and the refusals (mixed ID kinds, over-long template values, outputs
// that are inputs, deletion at analysis time, no rows left).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buildview.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "zuk3/mdm/build.h"
#include "zuk3/mdm/template.h"

namespace {

using zuk3test::kBuildData;
using zuk3test::Mdm;
using zuk3test::readall;
using zuk3test::writeall;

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
    zuk3::readmdmtemplate("t.mdmt");
    zuk3::makemdm();
  } catch (const veq::FatalExit& e) {
    r.code = e.code;
    r.out = e.text;
  }
  r.out = testing::internal::GetCapturedStdout() + r.out;
  return r;
}

// An ASCII template over l1.dat, row.dat, col.dat and clus.dat of the test's folder, one value
// per level; extra goes before the variable blocks.
std::string asciitemplate(const std::string& extra = "", const std::string& mdm = "out.mdm") {
  return "#ZUK3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nrowfname:row.dat\ncolfname:col.dat\n"
         "clusfname:clus.dat\nnuml1var:1\nnumrowvar:1\nnumcolvar:1\nnumclusvar:1\nl1format:(3A4,F8.2)\n"
         "rowformat:(A4,F8.2)\ncolformat:(2A4,F8.2)\nclusformat:(A4,F8.2)\n" +
         extra + "mdmname:" + mdm +
         "\n*begin l1vars\ny\n*end l1vars\n*begin rowvars\nw\n*end rowvars\n*begin colvars\nz\n*end colvars\n"
         "*begin clusvars\nk\n*end clusvars\n";
}

// Two clusters S1 (columns C1, C2) and S2 (column C3), rows R1..R3; level-1 records given as
// "row col clus value" lines.
void writesmall(const std::vector<std::string>& recs) {
  std::string l1;
  for (const auto& r : recs) l1 += r + "\n";
  writeall("l1.dat", l1);
  writeall("row.dat", "R1      1.00\nR2      2.00\nR3      3.00\n");
  writeall("col.dat", "C1  S1      1.50\nC2  S1      2.50\nC3  S2      3.50\n");
  writeall("clus.dat", "S1     10.00\nS2     20.00\n");
}

// A row whose records come back after another row's would be split or lose them: the build stops.
TEST(Zuk3BuildEdges, LevelOneFileWhoseRowsDoNotStandTogetherIsRefused) {
  writesmall({"R1  C1  S1      1.00", "R2  C3  S2      2.00", "R1  C2  S1      3.00"});
  const Outcome r = buildwith(asciitemplate());
  EXPECT_EQ(r.code, veq::kExitMessage);
  EXPECT_NE(r.out.find("It looks like your level-1 file is not sorted"), std::string::npos) << r.out;
  EXPECT_NE(readall(zuk3::kStsName).find("by the row ID and re-run."), std::string::npos);
}

// Rows that stand together but not in the order of their IDs keep every record; the blocks
// follow the level-1 file.
TEST(Zuk3BuildEdges, RowsInAnotherOrderKeepEveryRecord) {
  writesmall({"R2  C3  S2      2.00", "R2  C3  S2      4.00", "R1  C2  S1      3.00", "R1  C1  S1      5.00"});
  ASSERT_EQ(buildwith(asciitemplate()).code, -1);
  Mdm m("out.mdm");
  ASSERT_EQ(m.blocks.size(), 2u);
  EXPECT_EQ(m.blocks[0].rowid, "R2");
  EXPECT_EQ(m.blocks[0].values, (std::vector<double>{2.0, 4.0}));
  EXPECT_EQ(m.blocks[1].rowid, "R1");
  EXPECT_EQ(m.blocks[1].values, (std::vector<double>{3.0, 5.0}));
  // Columns and clusters in the order of their tables, blocks pointing at them.
  EXPECT_EQ(m.colids, (std::vector<std::string>{"C1", "C2", "C3"}));
  EXPECT_EQ(m.blocks[0].cols, (std::vector<int>{2, 2}));
  EXPECT_EQ(m.blocks[0].clus, (std::vector<int>{1, 1}));
  EXPECT_EQ(m.blocks[1].cols, (std::vector<int>{1, 0}));
  EXPECT_EQ(m.N[0], 4);
  EXPECT_EQ(m.designflag, 1);
}

// A column file whose clusters interleave is regrouped; ASCII records with the declared missing
// code are passed over; an unknown cluster ID of 0 is reported too.
TEST(Zuk3BuildEdges, InterleavedColumnsAndDeclaredMissingCodes) {
  writesmall({"R1  C1  S1      1.00", "R1  C3  S2    -99.00", "R1  C2  S1      2.00", "R2  C3  S2      3.00",
              "R2  C1  0       4.00"});
  writeall("col.dat", "C1  S1      1.50\nC3  S2      3.50\nC2  S1      2.50\n");
  const Outcome r = buildwith(asciitemplate("l1missing:y/SAME\n-99\n"));
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_NE(r.out.find("The columns of the column file have been put together by cluster."), std::string::npos);
  Mdm m("out.mdm");
  EXPECT_EQ(m.missing, 1);
  EXPECT_EQ(m.colids, (std::vector<std::string>{"C1", "C2", "C3"}));
  EXPECT_EQ(m.colclus, (std::vector<std::string>{"S1", "S1", "S2"}));
  EXPECT_EQ(m.coldata, (std::vector<double>{1.5, 2.5, 3.5}));
  ASSERT_EQ(m.blocks.size(), 2u);
  EXPECT_EQ(m.blocks[0].cols, (std::vector<int>{0, 1}));
  EXPECT_EQ(m.blocks[0].values, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(m.blocks[1].cols, (std::vector<int>{2}));
  EXPECT_EQ(m.blocks[1].clus, (std::vector<int>{1}));
  EXPECT_NE(readall(zuk3::kStsName).find(" Group            0 not in cluster file.\n"), std::string::npos);
}

TEST(Zuk3BuildEdges, NoRowLeftStopsWithTheMessageOnTheConsoleAndInTheStatisticsFile) {
  writesmall({"R1  C1  S9      1.00", "R2  C3  S9      2.00"});
  const Outcome r = buildwith(asciitemplate());
  EXPECT_EQ(r.code, veq::kExitMessage);
  EXPECT_NE(r.out.find("No groups left for analysis\n"), std::string::npos) << r.out;
  const std::string sts = readall(zuk3::kStsName);
  EXPECT_NE(sts.find(" Group           S9 not in cluster file.\nNo groups left for analysis\n"), std::string::npos)
      << sts;
}

// SPSS files: a missing level-1 value without missing data declared stops the build; declared,
// the record is passed over; a column with a missing value is dropped and counted, and its
// records then name an unknown pair.
TEST(Zuk3BuildEdges, MissingValuesOfPackageFiles) {
  auto spss = [](const std::string& l1, const std::string& col, const char* missing) {
    const std::string d = kBuildData;
    return "#ZUK3 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + d + l1 + "\nrowfname:" + d +
           "row.sav\ncolfname:" + d + col + "\nclusfname:" + d + "clus.sav\nl1missing:" + missing +
           "\nmdmname:out.mdm\n*begin l1vars\nrowid:rowid\ncolid:colid\nclusid:clusid\nscore\nses\n*end l1vars\n"
           "*begin rowvars\nrowid:rowid\nw1\n*end rowvars\n*begin colvars\ncolid:colid\nclusid:clusid\nz1\n"
           "*end colvars\n*begin clusvars\nclusid:clusid\nk1\n*end clusvars\n";
  };
  Outcome r = buildwith(spss("miss_l1.sav", "col.sav", "n"));
  EXPECT_EQ(r.code, veq::kExitMessage);
  EXPECT_NE(r.out.find("There are missing data at level-1. Unable to continue.\n"), std::string::npos) << r.out;
  ASSERT_EQ(buildwith(spss("miss_l1.sav", "col.sav", "y")).code, -1);
  EXPECT_EQ(Mdm("out.mdm").N[0], 158);
  ASSERT_EQ(buildwith(spss("l1.sav", "miss_col.sav", "n")).code, -1);
  EXPECT_EQ(zuk3::buildstate.coldeleted, 1);
  Mdm m("out.mdm");
  EXPECT_EQ(m.N[2], 10);
  EXPECT_EQ(m.colids.front(), "C05");
  EXPECT_NE(readall(zuk3::kStsName).find(" clus/col           S1/         C01 not in column file.\n"), std::string::npos);
}

// Numeric IDs are floor(value + 0.2): column IDs stored as 102.9 meet the level-1 file's 103.
TEST(Zuk3BuildEdges, NumericIdsStoredAsFractionsMeetTheirWholeNumbers) {
  for (const char* kind : {"spss", "sas"}) {
    const std::string ext = std::string(kind) == "spss" ? ".sav" : ".xpt";
    auto t = [&](const char* col) {
      const std::string d = kBuildData + "num_";
      return "#ZUK3 MDM CREATION TEMPLATE\nrawdattype:" + std::string(kind) + "\nl1fname:" + d + "l1" + ext +
             "\nrowfname:" + d + "row" + ext + "\ncolfname:" + kBuildData + col + ext + "\nclusfname:" + d + "clus" +
             ext + "\nl1missing:n\nmdmname:out.mdm\n*begin l1vars\nrowid:rowid\ncolid:colid\nclusid:clusid\nscore\n"
             "*end l1vars\n*begin rowvars\nrowid:rowid\nw1\n*end rowvars\n*begin colvars\ncolid:colid\n"
             "clusid:clusid\nz1\n*end colvars\n*begin clusvars\nclusid:clusid\nk1\n*end clusvars\n";
    };
    ASSERT_EQ(buildwith(t("num_col")).code, -1) << kind;
    const std::string whole = readall("out.mdm");
    ASSERT_EQ(buildwith(t("frac_col")).code, -1) << kind;
    const std::string frac = readall("out.mdm");
    ASSERT_GT(whole.size(), 62u + 4 * 260);
    // The same file but for the column file's name in the header.
    EXPECT_EQ(whole.size(), frac.size()) << kind;
    Mdm a("out.mdm");
    EXPECT_EQ(a.colids.front(), "101") << kind;
    EXPECT_EQ(a.N[0], 159) << kind;
  }
}

TEST(Zuk3BuildEdges, TemplateRefusals) {
  writesmall({"R1  C1  S1      1.00"});
  const std::string d = kBuildData;
  const std::string pkg = "#ZUK3 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + d + "l1.sav\nrowfname:" + d +
                          "num_row.sav\ncolfname:" + d + "col.sav\nclusfname:" + d + "clus.sav\nmdmname:out.mdm\n";
  const std::string blocks =
      "*begin l1vars\nrowid:rowid\ncolid:colid\nclusid:clusid\nscore\n*end l1vars\n*begin rowvars\nrowid:rowid\nw1\n"
      "*end rowvars\n";
  struct Case {
    const char* name;
    std::string templ;
    const char* message;
  } cases[] = {
      {"mixed ID kinds", pkg + blocks, "ID's must be both be character or both numeric!"},
      {"deletion at analysis time", asciitemplate("timeofdeletion:analysis\n"),
       "ZUK3 cannot delete level-1 data at analysis time yet."},
      {"format too long", asciitemplate("l1format:(" + std::string(1100, ' ') + "3A4,F8.2)\n"),
       "format is longer than 1023 characters!"},
      // The message names the count line the template has.
      {"format and count disagree", asciitemplate("colformat:(2A4,2F8.2)\n"),
       "The level-3 format (2A4,2F8.2) reads 2 values but NUMCOLVAR: gives 1!"},
      {"MDM name too long", asciitemplate("", std::string(300, 'm')), "The MDM file name is longer than 259"},
      {"MDM file is a raw file", asciitemplate("", "row.dat"), "row.dat"},
      {"statistics file is the MDM file", asciitemplate("", "ZUK3MDM.STS"), "ZUK3MDM.STS"},
      {"MDM file is the template", asciitemplate("", "t.mdmt"), "t.mdmt"},
      {"column ID line first", "#ZUK3 MDM CREATION TEMPLATE\nrawdattype:spss\ncolfname:" + d +
                                   "col.sav\n*begin colvars\nclusid:clusid\n",
       "ID specification must immediately follow *begin line!"},
  };
  for (const auto& c : cases) {
    const std::string rowbefore = readall("row.dat");
    const Outcome r = buildwith(c.templ);
    EXPECT_EQ(r.code, veq::kExitMessage) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(readall("row.dat"), rowbefore) << c.name;
  }
}

// The ASCII reader's refusals in ZUK3's words: one A field more than the file has IDs, a value
// that does not convert.
TEST(Zuk3BuildEdges, AsciiRecordsThatDoNotFitTheirFormat) {
  struct Case {
    const char* format;
    const char* record;
    const char* message;
  } cases[] = {
      {"(4A4,F8.2)", "R1  C1  S1  X       1.00", "\nThere should only be 3 ID field(s) specified!\n"},
      {"(3A4,F8.2)", "R1  C1  S1     abc", "\nData do not match format at F8.2)\n"},
  };
  for (const auto& c : cases) {
    writesmall({c.record});
    std::string t = asciitemplate();
    t.replace(t.find("(3A4,F8.2)"), 10, c.format);
    const Outcome r = buildwith(t);
    EXPECT_EQ(r.code, veq::kExitMessage) << c.format;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.format << "\n" << r.out;
    EXPECT_EQ(r.out.find("\n\nData do not match"), std::string::npos);
  }
}

}  // namespace
