// ZUK3's residual files in every kind for a small hand-made analysis (3 rows, 3 columns in 2
// clusters, 5 level-1 records; two random row effects, one random column effect, one random
// cluster effect): each file is kept as a byte golden, and R (haven, foreign, PSPP, the fixed
// fields of the SYSTAT and SAS data; tools/zuk3/residread.R) has read every golden back into
// tests/data/zuk3/golden/resid/*.csv (the column names, then one line per record), which must hold
// the names and values worked out by hand below.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "zuk3/results/residfiles.h"

namespace {

const std::string kData = std::string(VEQ_TEST_DATA) + "/zuk3/";

std::string readall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* const kFiles[4] = {"r1", "rr", "rc", "rk"};
const char* const kTags[4] = {"resfil1", "resrow", "rescol", "resclus"};

// A small analysis in the given kind; the files of an earlier test are gone and the clock of the
// SPSS header is fixed.
zuk3::ResidInput analysis(int kind, bool numeric) {
  for (const char* f : kFiles) std::filesystem::remove(f);
  veq::runtime = std::tm{};
  zuk3::ResidInput in;
  in.kind = kind;
  in.numericids = numeric;
  for (const char* n : {"INTRCPT1", "SCORE", "SES", "AUX"}) in.names[0].push_back(veq::makename(n, 8));
  for (const char* n : {"ICPTROW", "W1"}) in.names[1].push_back(veq::makename(n, 8));
  for (const char* n : {"ICPTCOL", "Z1"}) in.names[2].push_back(veq::makename(n, 8));
  for (const char* n : {"ICPTCLUS", "CV1", "CV2"}) in.names[3].push_back(veq::makename(n, 8));
  in.l1vars = {1, 2, 3};
  in.l1rowvars = {1};
  in.l1colvars = {1};
  in.l1clusvars = {0, 1};
  in.rowvars = {1, 0};
  in.colvars = {1};
  in.clusvars = {2};
  in.qrow = 2;
  in.qcol = 1;
  in.qclus = 1;
  in.rowlabels = {"        ", "        ", "INTRCPT1", "     SES", "        ", " ICPTROW"};
  in.collabels = {"INTRCPT1", " ICPTCOL"};
  in.cluslabels = {"INTRCPT1", " ICPTCOL", "ICPTCLUS"};
  in.sigma2 = 4.0;
  in.gamma = {1.0, 0.5};
  auto& r = in.rows;
  r.numids = {1, 2, 3};
  r.charids = {"          R1", "          R2", "          R3"};
  r.nvars = 1;
  r.data = {10, 20, 30};
  r.nrecords = {2, 2, 1};
  r.eb = {0.1, 0.01, -0.2, 0.02, 0.3, -0.03};
  r.postvar = {0.1, 0.01, 0.01, 0.02, 0.2, 0.02, 0.02, 0.04, 0.3, 0.0, 0.0, 0.06};
  auto& c = in.cols;
  c.numids = {101, 102, 103};
  c.charids = {"          C1", "          C2", "          C3"};
  c.nvars = 1;
  c.data = {0.5, 1.5, 2.5};
  c.nrecords = {2, 2, 1};
  c.eb = {0.05, -0.05, 0.0};
  c.postvar = {0.05, 0.1, 0.25};
  c.clusindex = {0, 0, 1};
  auto& k = in.clusters;
  k.numids = {1001, 1002};
  k.charids = {"          K1", "          K2"};
  k.nvars = 2;
  k.data = {100, 7, 200, 8};
  k.nrecords = {4, 1};
  k.eb = {0.2, -0.1};
  k.postvar = {0.5, 0.25};
  // Per record: column, SCORE, SES, AUX; the design rows are (1, SES) for the fixed part and the
  // random row effects and (1) for the random column and cluster effects.
  const double recs[3][2][4] = {{{0, 5, 1, 1}, {1, 6, -1, 2}}, {{0, 7, 0.5, 3}, {2, 8, 1, veq::missingval}}, {{1, 9, 2, 5}}};
  const int counts[3] = {2, 2, 1};
  for (int u = 0; u < 3; ++u) {
    zuk3::ResidL1Unit j;
    j.count = counts[u];
    for (int m = 0; m < counts[u]; ++m) {
      const double* x = recs[u][m];
      const int col = static_cast<int>(x[0]);
      j.colindex.push_back(col);
      j.clusindex.push_back(c.clusindex[static_cast<size_t>(col)]);
      j.values.insert(j.values.end(), {x[1], x[2], x[3]});
      j.outcome.push_back(x[1]);
      j.xfixed.insert(j.xfixed.end(), {1.0, x[2]});
      j.zrow.insert(j.zrow.end(), {1.0, x[2]});
      j.zcol.push_back(1.0);
      j.zclus.push_back(1.0);
    }
    in.l1units.push_back(j);
  }
  in.resfil1 = {true, "r1"};
  in.resrow = {true, "rr"};
  in.rescol = {true, "rc"};
  in.resclus = {true, "rk"};
  return in;
}

// The records as R sees them: one line per record, the values separated by commas (IDs as text).
// FITVAL = 1 + 0.5 SES + the row's EB0 + EB1 SES + the column's EB + the cluster's EB, and
// L1RESID = SCORE - FITVAL; the PV values are the posterior variances times sigma2 = 4.
const char* const kRecords[4] = {
    "R1,C1,K1,3.14,1.86,2,5,1,1,10,0.5,100\n"
    "R1,C2,K1,5.26,0.74,2,6,-1,2,10,1.5,100\n"
    "R2,C1,K1,5.69,1.31,2,7,0.5,3,20,0.5,100\n"
    "R2,C3,K2,6.78,1.22,2,8,1,NA,20,2.5,200\n"
    "R3,C2,K1,6.61,2.39,2,9,2,5,30,1.5,100\n",
    "R1,2,0.1,0.01,0.4,0.04,0.08,10\n"
    "R2,2,-0.2,0.02,0.8,0.08,0.16,20\n"
    "R3,1,0.3,-0.03,1.2,0,0.24,30\n",
    "C1,K1,2,0.05,0.2,0.5\n"
    "C2,K1,2,-0.05,0.4,1.5\n"
    "C3,K2,1,0,1,2.5\n",
    "K1,4,0.2,2,7\n"
    "K2,1,-0.1,1,8\n"};

// The column names as each package reads them: SYSTAT and SAS from the INPUT list, SPSS with its
// long names, Stata.
struct Names {
  const char* text;
  const char* spss;
  const char* stata;
};
const Names kNames[4] = {
    {"ROWID,COLID,CLUSID,L1RESID,FITVAL,SIGMA,SCORE,SES,AUX,W1,Z1,CV1",
     "ROWID,COLID,CLUSID,L1RESID,FITVAL,SIGMA,SCORE,SES,AUX,W1,Z1,CV1",
     "ROWID,COLID,CLUSID,L1RESID,FITVAL,SIGMA,SCORE,SES,AUX,W1,Z1,CV1"},
    {"ROWID,NJ,EB0,EB1,PV0,PV1,PV2,W1", "ROWID,NJK,EBINTRCPT1,EBSES_ICPTROW,PV00,PV10,PV11,W1",
     "ROWID,NJ,EB0,EB1,PV00,PV10,PV11,W1"},
    {"COLID,CLUSID,JK,EB0,PV0,Z1", "COLID,CLUSID,JK,EBINTRCPT1_ICPTCOL,PV00,Z1", "COLID,CLUSID,NJK,EB0,PV00,Z1"},
    {"CLUSID,K,EB0,PV0,CV2", "CLUSID,K,EBINTRCPT1_ICPTCOL_ICPTCLUS,PV00,CV2", "CLUSID,NK,EB0,PV00,CV2"}};

struct KindCase {
  const char* name;
  int kind;
  bool numeric;
  const char* ext;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class ResidKinds : public testing::TestWithParam<KindCase> {};

// "R2" -> "2", "C3" -> "103", "K1" -> "1001": the IDs of the numeric-ID run.
std::string numericview(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string f, row;
    while (std::getline(ls, f, ',')) {
      if (f.size() == 2 && (f[0] == 'R' || f[0] == 'C' || f[0] == 'K'))
        f = std::to_string((f[0] == 'C' ? 100 : f[0] == 'K' ? 1000 : 0) + (f[1] - '0'));
      row += (row.empty() ? "" : ",") + f;
    }
    out += row + "\n";
  }
  return out;
}

TEST_P(ResidKinds, FilesAreTheGoldensThatThePackagesReadAsTheHandValues) {
  const KindCase& c = GetParam();
  zuk3::writeresidfiles(analysis(c.kind, c.numeric));
  for (int f = 0; f < 4; ++f) {
    const std::string base = std::string("zuk3/golden/resid/") + c.name + "_" + kTags[f];
    veqtest::comparegolden(readall(kFiles[f]), base + c.ext);
    if (std::getenv("VEQ_UPDATE_GOLDEN")) continue;
    const char* names = c.kind == 6 ? kNames[f].spss : c.kind == 8 ? kNames[f].stata : kNames[f].text;
    std::string want = std::string(names) + "\n" + (c.numeric ? numericview(kRecords[f]) : kRecords[f]);
    const std::string seen = readall(kData + "golden/resid/" + c.name + "_" + kTags[f] + ".csv");
    ASSERT_FALSE(seen.empty()) << base << ".csv: run tools/zuk3/residread.R";
    EXPECT_EQ(seen, want) << base;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ResidKinds,
                         testing::Values(KindCase{"systat_chr", 3, false, ".cmd"}, KindCase{"systat_num", 3, true, ".cmd"},
                                         KindCase{"sas_chr", 5, false, ".sas"}, KindCase{"sas_num", 5, true, ".sas"},
                                         KindCase{"spss_chr", 6, false, ".sav"}, KindCase{"spss_num", 6, true, ".sav"},
                                         KindCase{"stata_chr", 8, false, ".dta"}, KindCase{"stata_num", 8, true, ".dta"}),
                         [](const testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

int32_t i32at(const std::string& s, size_t off) {
  int32_t v = 0;
  if (off + 4 <= s.size()) std::memcpy(&v, s.data() + off, 4);
  return v;
}

// The case count of the SPSS and Stata files is the number of records written, whatever the
// unit tables say: a row table that claims more records than the rows hold changes nothing.
TEST(Zuk3ResidFiles, CaseCountIsTheRecordsWritten) {
  const struct {
    int kind;
    size_t offset;  // of the int32 case count
  } cases[] = {{6, 80}, {8, 6}};
  for (const auto& k : cases) {
    zuk3::ResidInput in = analysis(k.kind, true);
    in.rows.nrecords = {5, 5, 5};
    zuk3::writeresidfiles(in);
    const int32_t want[4] = {5, 3, 3, 2};
    for (int f = 0; f < 4; ++f) EXPECT_EQ(i32at(readall(kFiles[f]), k.offset), want[f]) << k.kind << " " << kTags[f];
  }
}

TEST(Zuk3ResidFiles, OnlyTheWantedFilesAreWrittenAndNoneReplacesAnInput) {
  zuk3::ResidInput in = analysis(5, true);
  in.resfil1.on = false;
  in.rescol.on = false;
  zuk3::writeresidfiles(in);
  EXPECT_FALSE(std::filesystem::exists("r1"));
  EXPECT_TRUE(std::filesystem::exists("rr"));
  EXPECT_FALSE(std::filesystem::exists("rc"));
  EXPECT_TRUE(std::filesystem::exists("rk"));
  std::ofstream("data.mdm") << "mdm";
  in.inputs = {"data.mdm"};
  in.resclus.name = "data.mdm";
  EXPECT_EQ(veqtest::fatalcode([&] { zuk3::writeresidfiles(in); }), veq::kExitMessage);
  EXPECT_EQ(readall("data.mdm"), "mdm");
  // Two files of one name would leave one of them lost.
  in.inputs.clear();
  in.resclus.name = "same";
  in.rescol = {true, "same"};
  EXPECT_EQ(veqtest::fatalcode([&] { zuk3::writeresidfiles(in); }), veq::kExitMessage);
}

TEST(Zuk3ResidFiles, ColumnNamesThatCoincideAreMadeUnique) {
  zuk3::ResidInput in = analysis(8, true);
  in.names[3][2] = veq::makename("EB0", 8);  // a cluster variable named like the EB column
  in.resfil1.on = in.resrow.on = in.rescol.on = false;
  testing::internal::CaptureStdout();
  zuk3::writeresidfiles(in);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("column name EB0 is used twice in rk; the later one is named EB02"), std::string::npos) << out;
  EXPECT_NE(readall("rk").find(std::string("EB02\0", 5)), std::string::npos);
}

// Without random row effects and without chosen level-1 variables: the row file holds ROWID, NJ
// and the chosen row variables, and a level-1 record is one line whose FITVAL has no row part.
TEST(Zuk3ResidFiles, NoRandomRowEffectsAndNoChosenVariables) {
  zuk3::ResidInput in = analysis(5, true);
  in.qrow = 0;
  in.rows.eb.clear();
  in.rows.postvar.clear();
  for (auto& j : in.l1units) j.zrow.clear();
  in.l1vars.clear();
  in.l1rowvars.clear();
  in.l1colvars.clear();
  in.l1clusvars.clear();
  zuk3::writeresidfiles(in);
  const std::string rr = readall("rr");
  EXPECT_NE(rr.find("INPUT (ROWID NJ\n      W1 \n) (12. 5.\n#2  1*11.5 \n);\ncards;\n"), std::string::npos) << rr;
  EXPECT_NE(rr.find("           1    2\n   10.00000\n"), std::string::npos) << rr;
  const std::string r1 = readall("r1");
  // Row 1's first record: 1 + 0.5 + 0.05 + 0.2 = 1.75, 5 - 1.75 = 3.25.
  EXPECT_NE(r1.find("cards;\n           1         101        1001    3.25000    1.75000    2.00000\n           1"),
            std::string::npos)
      << r1;
}

}  // namespace
