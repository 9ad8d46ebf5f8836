// VEQZUK's residual files from a hand-made fit: two level-2 units in two rows and one column,
// q2 = 2, qr = 1, qc = 3, eight chosen level-1 variables (a second line of values), a level-2
// variable named like an EB column. Every kind is kept as a byte golden; R (haven, foreign;
// tools/veqzuk/residread.R) has read the SPSS and Stata goldens back into
// tests/data/veqzuk/golden/resid/*.csv, which must hold the values worked out by hand.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "veqzuk/model/estimstate.h"
#include "veqzuk/model/runstate.h"
#include "veqzuk/results/residfiles.h"
#include "veqzuk/results/residhook.h"
#include "veqzuk/tests/vzunit.h"

namespace {

using namespace veqzuk;

std::vector<veq::VarName13> names(std::vector<std::string> n) {
  std::vector<veq::VarName13> out;
  for (const std::string& s : n) {
    veq::VarName13 v = veq::blankname;
    for (size_t i = 0; i < s.size() && i < 12; ++i) v.c[i] = s[i];
    out.push_back(v);
  }
  return out;
}

std::string readall(const std::string& path) { return vzunit::readfile_or_empty(path); }

// FITVAL = x'gamma + z'u + w'b + c'v: 2.87, 4.29 (unit 1) and 1.16 (unit 2); SIGMA = 2.
ResidInput analysis(int kind, bool numeric) {
  ResidInput in;
  in.kind = kind;
  in.numericids = numeric;
  in.names[0] = names({"INTRCPT1", "X", "V2", "V3", "V4", "V5", "V6", "V7", "V8"});
  in.names[1] = names({"INTRCPT2", "EB0"});
  in.names[2] = names({"INTRCPTR", "RV"});
  in.names[3] = names({"INTRCPTC", "CV"});
  const char* ext = kind == 3 ? "sys" : kind == 5 ? "sas" : kind == 6 ? "sav" : "dta";
  in.resfil1 = {true, std::string("r1.") + ext};
  in.resfil2 = {true, std::string("r2.") + ext};
  in.resrow = {true, std::string("rr.") + ext};
  in.rescol = {true, std::string("rc.") + ext};
  in.l1vars = {1, 2, 3, 4, 5, 6, 7, 8};
  in.l1l2vars = {1};
  in.l1rowvars = {1};
  in.l1colvars = {0};
  in.l2vars = {1};
  in.rowvars = {1};
  in.colvars = {1};
  in.q2 = 2;
  in.qr = 1;
  in.qc = 3;
  in.tausub = {"0", "1"};
  in.omegasub = {"00"};
  in.deltasub = {"00", "01", "02"};
  in.sigma2 = 4.0;
  in.gamma = {1.0, 0.5};
  in.units.numids = {101, 102};
  in.rows.numids = {1, 2};
  in.cols.numids = {7};
  in.units.charids = {"U1          ", "U2          "};
  in.rows.charids = {"R1          ", "R2          "};
  in.cols.charids = {"C7          "};
  in.units.nvars = in.rows.nvars = in.cols.nvars = 1;
  in.units.data = {5.5, 6.5};
  in.rows.data = {10, 20};
  in.cols.data = {99};
  in.units.nrecords = {2, 1};
  in.rows.nrecords = {1, 1};
  in.cols.nrecords = {2};
  in.units.rowindex = {0, 1};
  in.units.colindex = {0, 0};
  in.units.eb = {0.1, 0.2, -0.1, 0.0};
  in.units.postvar = {0.5, 0.1, 0.1, 0.25, 0.5, 0.1, 0.1, 0.25};
  in.rows.eb = {0.3, -0.3};
  in.rows.postvar = {0.25, 0.25};
  in.cols.eb = {0.05, 0.01, 0.0};
  in.cols.postvar = {0.25, 0, 0, 0, 0.5, 0, 0, 0, 0.75};
  const double xs[3] = {2, 4, 1}, ys[3] = {3, 2, 1};
  int rec = 0;
  for (int u = 0; u < 2; ++u) {
    ResidL1Unit j;
    j.count = u == 0 ? 2 : 1;
    for (int k = 0; k < j.count; ++k, ++rec) {
      const double x = xs[rec];
      j.values.push_back(x);
      for (int v = 2; v <= 8; ++v) j.values.push_back(10.0 * rec + v);
      j.outcome.push_back(ys[rec]);
      j.xfixed.insert(j.xfixed.end(), {1.0, x});
      j.z.insert(j.z.end(), {1.0, x});
      j.w.push_back(1.0);
      j.c.insert(j.c.end(), {1.0, x, 0.0});
    }
    in.l1units.push_back(j);
  }
  return in;
}

// What R reads: one line per record.
const char* const kWant[4] = {
    // RESFIL1: L2ID, ROWID, COLID, L1RESID, FITVAL, SIGMA, X, V2..V8, the level-2 and row values
    "101,1,7,0.13,2.87,2,2,2,3,4,5,6,7,8,5.5,10\n"
    "101,1,7,-2.29,4.29,2,4,12,13,14,15,16,17,18,5.5,10\n"
    "102,2,7,-0.16,1.16,2,1,22,23,24,25,26,27,28,6.5,20\n",
    // RESFIL2: L2ID, ROWID, COLID, NJK, EB0, EB1, PV (2, 0.4, 1), the renamed level-2 EB0
    "101,1,7,2,0.1,0.2,2,0.4,1,5.5\n"
    "102,2,7,1,-0.1,0,2,0.4,1,6.5\n",
    // RESROW: ROWID, NJ, EB0, PV0, RV
    "1,1,0.3,1,10\n"
    "2,1,-0.3,1,20\n",
    // RESCOL: COLID, NK, EB0..EB2, six PV, CV
    "7,2,0.05,0.01,0,1,0,2,0,0,3,99\n"};

const std::string kData = std::string(VEQ_TEST_DATA) + "/veqzuk/golden/resid/";

struct KindCase {
  const char* name;
  int kind;
  bool numeric;
};

class ResidKinds : public testing::TestWithParam<KindCase> {};

TEST_P(ResidKinds, FilesAreTheGoldensThatRReadsAsTheHandValues) {
  const KindCase& c = GetParam();
  veq::runtime = std::tm{};
  testing::internal::CaptureStdout();
  writeresiduals(analysis(c.kind, c.numeric));
  const std::string console = testing::internal::GetCapturedStdout();
  const char* files[4] = {"r1", "r2", "rr", "rc"};
  const char* ext = c.kind == 3 ? ".sys" : c.kind == 5 ? ".sas" : c.kind == 6 ? ".sav" : ".dta";
  for (int f = 0; f < 4; ++f) {
    const std::string path = std::string(files[f]) + ext;
    const std::string base = std::string("veqzuk/golden/resid/") + c.name + "_" + files[f] + ext;
    veqtest::comparegolden(readall(path), base);
    std::remove(path.c_str());
    if (c.kind < 6 || std::getenv("VEQ_UPDATE_GOLDEN")) continue;
    std::ifstream in(kData + c.name + "_" + files[f] + ".csv");
    ASSERT_TRUE(in) << base << ".csv: run tools/veqzuk/residread.R";
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), std::string(kWant[f])) << base;
  }
  // The level-2 variable EB0 does not repeat the EB0 column's name.
  EXPECT_NE(console.find("EB0"), std::string::npos) << console;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ResidKinds,
                         testing::Values(KindCase{"systat_num", 3, true}, KindCase{"systat_chr", 3, false},
                                         KindCase{"sas_num", 5, true}, KindCase{"sas_chr", 5, false},
                                         KindCase{"spss_num", 6, true}, KindCase{"stata_num", 8, true}),
                         [](const testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

// The hook hands over the fit's state: covariances in units of sigma2, NJ and NK counted from
// the units' rows and columns, the level-1 records split by unit.
TEST(ResidHook, FillsTheInputFromTheFit) {
  resetestimation();
  resetmodelstate();
  sizes.q2 = 1;
  sizes.qr = 1;
  sizes.qc = 1;
  sizes.Nr = 2;
  sizes.Nc = 1;
  counts.nvar[kL1] = 1;
  est.Sigma2 = 2.0;
  est.Gammas = {1.0};
  est.unitsize = {2, 1, 3};
  est.unitrow = {0, 1, 1};
  est.unitcol = {0, 0, 0};
  est.ucov = {2.0, 4.0, 6.0};
  est.bcov = {1.0, 3.0};
  est.ccov = {8.0};
  residdata.l1values = {1, 2, 3, 4, 5, 6};
  residdata.outcome = {11, 12, 13, 14, 15, 16};
  options.resfil1 = 1;
  options.resfiltype = 8;
  const FitResult fit = fitresult();
  EXPECT_TRUE(fit.residfiles);
  const ResidInput in = residinput(fit);
  EXPECT_EQ(in.units.postvar, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(in.cols.postvar, (std::vector<double>{4.0}));
  EXPECT_EQ(in.units.nrecords, (std::vector<long>{2, 1, 3}));
  EXPECT_EQ(in.rows.nrecords, (std::vector<long>{1, 2}));
  EXPECT_EQ(in.cols.nrecords, (std::vector<long>{3}));
  ASSERT_EQ(in.l1units.size(), 3u);
  EXPECT_EQ(in.l1units[1].outcome, (std::vector<double>{13}));
  EXPECT_EQ(in.l1units[2].values, (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(in.kind, 8);
  resetestimation();
}

}  // namespace
