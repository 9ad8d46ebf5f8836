// ZUK2's residual files in every kind for a small hand-made analysis (3 row units, 3 column
// units, 5 level-1 records, two random row effects and one random column effect): each file is
// kept as a byte golden, and R (haven, foreign, read.fwf, read.csv; tools/zuk2/residread.R) has
// read every golden back into tests/data/zuk2/golden/resid/*.csv, which must hold the values
// worked out by hand below.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "zuk2/results/residfiles.h"
#include "zuk2testutil.h"

namespace {

using zuk2test::kData;
using zuk2test::readall;

zuk2::ResidInput analysis(int kind, bool numeric) {
  zuk2::ResidInput in;
  in.kind = kind;
  in.numericids = numeric;
  for (const char* n : {"INTRCPT1", "SCORE", "SES", "AUX"}) in.names[0].push_back(veq::makename(n, 8));
  for (const char* n : {"ICPTROW", "W1"}) in.names[1].push_back(veq::makename(n, 8));
  for (const char* n : {"ICPTCOL", "Z1"}) in.names[2].push_back(veq::makename(n, 8));
  in.l1vars = {1, 2, 3};
  in.l1rowvars = {1};
  in.l1colvars = {1};
  in.rowvars = {1, 0};
  in.colvars = {1};
  in.qr = 2;
  in.qc = 1;
  in.rowlabels = {"INTRCPT1", " ICPTROW", "     SES", " ICPTROW"};
  in.collabels = {"INTRCPT1", " ICPTCOL"};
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
  // Per record: column, SCORE, SES, AUX; the design rows are (1, SES) for the fixed part and the
  // random row effects and (1) for the random column effect.
  const double recs[3][2][4] = {{{0, 5, 1, 1}, {1, 6, -1, 2}}, {{0, 7, 0.5, 3}, {2, 8, 1, veq::missingval}}, {{1, 9, 2, 5}}};
  const int counts[3] = {2, 2, 1};
  for (int u = 0; u < 3; ++u) {
    zuk2::ResidL1Unit j;
    j.count = counts[u];
    for (int k = 0; k < counts[u]; ++k) {
      const double* x = recs[u][k];
      j.colindex.push_back(static_cast<int>(x[0]));
      j.values.insert(j.values.end(), {x[1], x[2], x[3]});
      j.outcome.push_back(x[1]);
      j.xfixed.insert(j.xfixed.end(), {1.0, x[2]});
      j.zrow.insert(j.zrow.end(), {1.0, x[2]});
      j.zcol.push_back(1.0);
    }
    in.l1units.push_back(j);
  }
  in.resfil1 = {true, "r1"};
  in.resrow = {true, "rr"};
  in.rescol = {true, "rc"};
  return in;
}

// The records as R sees them: one line per record, the values separated by commas (IDs as text).
const char* const kWant[3] = {
    // RESFIL1: ROWID COLID L1RESID FITVAL SIGMA SCORE SES AUX W1 Z1
    "R1,C1,3.34,1.66,2,5,1,1,10,0.5\n"
    "R1,C2,5.46,0.54,2,6,-1,2,10,1.5\n"
    "R2,C1,5.89,1.11,2,7,0.5,3,20,0.5\n"
    "R2,C3,6.68,1.32,2,8,1,NA,20,2.5\n"
    "R3,C2,6.81,2.19,2,9,2,5,30,1.5\n",
    // RESROW: ROWID NK EB0 EB1 PV0 PV1 PV2 W1
    "R1,2,0.1,0.01,0.4,0.04,0.08,10\n"
    "R2,2,-0.2,0.02,0.8,0.08,0.16,20\n"
    "R3,1,0.3,-0.03,1.2,0,0.24,30\n",
    // RESCOL: COLID NQ EB0 PV0 Z1
    "C1,2,0.05,0.2,0.5\n"
    "C2,2,-0.05,0.4,1.5\n"
    "C3,1,0,1,2.5\n"};

struct KindCase {
  const char* name;
  int kind;
  bool numeric;
  const char* ext;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class ResidKinds : public testing::TestWithParam<KindCase> {};

// "R2" -> "2", "C3" -> "103": the IDs of the numeric-ID run.
std::string numericview(std::string text) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string f;
    std::string row;
    while (std::getline(ls, f, ',')) {
      if (f.size() == 2 && (f[0] == 'R' || f[0] == 'C')) f = std::to_string((f[0] == 'C' ? 100 : 0) + (f[1] - '0'));
      row += (row.empty() ? "" : ",") + f;
    }
    out += row + "\n";
  }
  return out;
}

TEST_P(ResidKinds, FilesAreTheGoldensThatRReadsAsTheHandValues) {
  const KindCase& c = GetParam();
  // The SPSS header carries the run's clock: the same fixed one whatever ran before in this process.
  veq::runtime = std::tm{};
  zuk2::writeresidfiles(analysis(c.kind, c.numeric));
  const char* files[3] = {"r1", "rr", "rc"};
  const char* tags[3] = {"resfil1", "resrow", "rescol"};
  for (int f = 0; f < 3; ++f) {
    const std::string base = std::string("zuk2/golden/resid/") + c.name + "_" + tags[f];
    veqtest::comparegolden(readall(files[f]), base + c.ext);
    if (std::getenv("VEQ_UPDATE_GOLDEN")) continue;
    std::string want = kWant[f];
    if (c.numeric) want = numericview(want);
    std::ifstream in(kData + "golden/resid/" + c.name + "_" + tags[f] + ".csv");
    ASSERT_TRUE(in) << base << ".csv: run tools/zuk2/residread.R";
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), want) << base;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ResidKinds,
                         testing::Values(KindCase{"free_chr", 2, false, ".dat"}, KindCase{"free_num", 2, true, ".dat"},
                                         KindCase{"systat_chr", 3, false, ".cmd"}, KindCase{"systat_num", 3, true, ".cmd"},
                                         KindCase{"sas_chr", 5, false, ".sas"}, KindCase{"sas_num", 5, true, ".sas"},
                                         KindCase{"spss_chr", 6, false, ".sav"}, KindCase{"spss_num", 6, true, ".sav"},
                                         KindCase{"stata_chr", 8, false, ".dta"}, KindCase{"stata_num", 8, true, ".dta"}),
                         [](const testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

TEST(ResidFiles, OnlyTheWantedFilesAreWrittenAndNoneReplacesAnInput) {
  zuk2::ResidInput in = analysis(2, true);
  in.resfil1.on = false;
  in.rescol.on = false;
  zuk2::writeresidfiles(in);
  EXPECT_FALSE(std::ifstream("r1"));
  EXPECT_TRUE(std::ifstream("rr"));
  EXPECT_FALSE(std::ifstream("rc"));
  zuk2test::writeall("data.mdm", "mdm");
  in.inputs = {"data.mdm"};
  in.resrow.name = "data.mdm";
  EXPECT_EQ(veqtest::fatalcode([&] { zuk2::writeresidfiles(in); }), veq::kExitMessage);
  EXPECT_EQ(readall("data.mdm"), "mdm");
  // Two files of one name would leave one of them lost.
  in.inputs.clear();
  in.resrow.name = "same";
  in.rescol = {true, "same"};
  EXPECT_EQ(veqtest::fatalcode([&] { zuk2::writeresidfiles(in); }), veq::kExitMessage);
}

TEST(ResidFiles, ColumnNamesThatCoincideAreMadeUnique) {
  zuk2::ResidInput in = analysis(6, true);
  in.names[1][1] = veq::makename("EB0", 8);  // a row variable named like the first EB column
  in.resfil1.on = false;
  in.rescol.on = false;
  testing::internal::CaptureStdout();
  zuk2::writeresidfiles(in);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("column name EB0 is used twice in rr; the later one is named EB02"), std::string::npos) << out;
  EXPECT_NE(readall("rr").find("EB02    "), std::string::npos);
}

}  // namespace
