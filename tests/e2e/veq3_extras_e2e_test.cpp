// veq3 runs with CONSTRAIN:, GAMMAk: and LVR-BETA: lines, from raw files to the listing: the
// constrained fit against lmer with summed predictors and the hypothesis tests against R's Wald
// statistics (tools/veq3/veq3_constrain_fixtures.R), the latent variable regression against
// numDeriv on the run's own tauvc.dat and gamvc.dat (tools/veq3/veq3_lvr_run_fixture.R).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "veq3support.h"

using e2e::binpath;
using e2e::readfile;
using e2e::runprog;
using e2e::writefile;

namespace {

e2e::ProgResult veq3(const e2e::WorkDir& w, std::vector<std::string> args) {
  return e2e::runveq3(w, std::move(args), 60);
}

// Raw files of a three-level fixture (columns l3, l2, y, x, w2, z3) in the layout of
// tools/veq3/veq3_lvr_run_fixture.R, and the MDM file t.mdm built from them.
void buildmdm(const e2e::WorkDir& w, const std::string& csv) {
  const e2e::RawLevels r = e2e::rawlevels(e2e::readcsv("veq3/" + csv), {{2, "Y"}, {3, "X"}}, {{4, "W2"}}, {{5, "Z3"}});
  e2e::makemdm3(w, r.l1, r.l2, r.l3,
                "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
                "numl1var:2\nnuml2var:1\nnuml3var:1\nl1format:(A4,A4,2F10.4)\nl2format:(A4,A4,F10.4)\n"
                "l3format:(A4,F10.4)\nl1missing:n\nmdmname:t.mdm\n*begin l1vars\nY\nX\n*end l1vars\n"
                "*begin l2vars\nW2\n*end l2vars\n*begin l3vars\nZ3\n*end l3vars\n");
}

double rel(double a, double b) { return std::fabs(a - b) / std::max(1.0, std::fabs(b)); }

// The random-slope model with the sets {G001, G100} and {G010, G110}. The hypotheses give one
// weight per gamma of the model as written; the weights of the dropped gammas G100 and G110
// (here 7 and 9) are not used.
TEST(Veq3Extras, ConstrainedFitAndHypothesisTests) {
  e2e::WorkDir w;
  buildmdm(w, "v3_rs.csv");
  writefile(w.path("con.veq"),
            "NUMIT:2000\nSTOPVAL:0.0000000001\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
            "LEVEL2:INTRCPT1=INTRCPT2+W2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/\nLEVEL3:W2=INTRCPT3/\n"
            "LEVEL2:X=INTRCPT2+W2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL3:W2=INTRCPT3/\n"
            "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:0,2,1,2,1\n"
            "GAMMA1:0,1,0,7,0\nGAMMA2:0,1,0,0,0\nGAMMA2:0,0,1,0,9\nGAMMA3:0,1,-1,0,0\n"
            "LVR-BETA:N\nFULLOUTPUT:N\nOUTPUT:con.lis\nTITLE:constraints\n");
  auto r = veq3(w, {"t.mdm", "con.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = readfile(w.path("con.lis"));
  auto ref = e2e::readrefs("veq3/v3_con.ref");
  size_t p = lis.find("Final estimation of fixed effects:");
  ASSERT_NE(p, std::string::npos) << lis;
  int g = 0;
  for (const char* label : {"INTRCPT3, G000 ", "Z3, G001*", "INTRCPT3, G010*"}) {
    std::vector<double> row = e2e::numbersafter(lis, label, p);
    ASSERT_GE(row.size(), 2u) << label << "\n" << lis;
    EXPECT_LT(rel(row[0], ref["gamma"][g]), 1e-4) << label;
    EXPECT_LT(rel(row[1], ref["se"][g]), 1e-4) << label;
    ++g;
  }
  EXPECT_EQ(lis.find("G100", p), std::string::npos);
  EXPECT_NE(lis.find(" The \"*\" gammas have been constrained. See the table on page 1.\n", p), std::string::npos);
  std::vector<double> dev = e2e::numbersafter(lis, " Deviance                       = ");
  ASSERT_FALSE(dev.empty());
  EXPECT_LT(rel(dev[0], ref["deviance"][0]), 1e-6);
  std::vector<double> chi;
  const std::string key = "Chi-square statistic = ";
  for (size_t q = lis.find(key); q != std::string::npos; q = lis.find(key, q + 1))
    chi.push_back(std::stod(lis.substr(q + key.size())));
  ASSERT_EQ(chi.size(), 6u) << lis;
  for (int t = 0; t < 3; ++t) {
    EXPECT_LT(rel(chi[t], ref["chi2"][t]), 1e-4) << t;
    EXPECT_LT(rel(chi[3 + t], ref["chi2robust"][t]), 1e-3) << t;
  }
  // The command file of the run repeats the hypotheses and the constraints as written.
  const std::string cmd = readfile(w.path("newcmd.veq"));
  EXPECT_NE(cmd.find("\nGAMMA1:0.0000,1.0000,0.0000,7.0000,0.0000\n"), std::string::npos) << cmd;
  EXPECT_NE(cmd.find("\nCONSTRAIN:0,2,1,2,1\n"), std::string::npos) << cmd;
}

// Group-mean centring of X (level 1) and W2 (level 2) and grand-mean centring of Z3 (level 3)
// from the command file: the fixed effects equal lmer's on the centred variables (v3_centred of
// tools/veq3/veq3_lmer_fixtures.R); the level-3 variable is centred once.
TEST(Veq3Extras, CentredFitFromTheCommandFile) {
  e2e::WorkDir w;
  buildmdm(w, "v3_rs.csv");
  writefile(w.path("c.veq"),
            "NUMIT:2000\nSTOPVAL:0.0000000001\nLEVEL1:Y=INTRCPT1+X,1+RANDOM\n"
            "LEVEL2:INTRCPT1=INTRCPT2+W2,1+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+Z3,2+RANDOM/\nLEVEL3:W2=INTRCPT3/\n"
            "LEVEL2:X=INTRCPT2+W2,1+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL3:W2=INTRCPT3/\n"
            "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nFULLOUTPUT:N\n"
            "OUTPUT:c.lis\nTITLE:centred\n");
  auto r = veq3(w, {"t.mdm", "c.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = readfile(w.path("c.lis"));
  auto ref = e2e::readrefs("veq3/v3_centred.ref");
  const size_t p = lis.find("Final estimation of fixed effects:");
  ASSERT_NE(p, std::string::npos) << lis;
  const char* label[] = {"INTRCPT3, G000", "Z3, G001", "INTRCPT3, G010", "INTRCPT3, G100", "INTRCPT3, G110"};
  const int rorder[] = {0, 3, 2, 1, 4};
  for (int g = 0; g < 5; ++g) {
    std::vector<double> row = e2e::numbersafter(lis, label[g], p);
    ASSERT_GE(row.size(), 2u) << label[g] << "\n" << lis;
    EXPECT_LT(rel(row[0], ref["gamma"][rorder[g]]), 1e-4) << label[g];
    EXPECT_LT(rel(row[1], ref["se"][rorder[g]]), 1e-4) << label[g];
  }
}

// B00 (INTRCPT3, Z3) the predictor, B10 (INTRCPT3) the outcome: the HTML tables against the
// regression that R computed from the same run's variance-covariance files.
TEST(Veq3Extras, LatentVariableRegressionFromTheRunsFiles) {
  e2e::WorkDir w;
  buildmdm(w, "v3_l3slope.csv");
  writefile(w.path("lvr.veq"), readfile(std::string(VEQ_TEST_DATA) + "/veq3/v3_lvr_run.veq"));
  auto r = veq3(w, {"t.mdm", "lvr.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  // The run's files are those the reference was computed from.
  for (const char* f : {"tauvc.dat", "gamvc.dat"}) {
    const std::vector<double> got = e2e::numbers(readfile(w.path(f)));
    const std::vector<double> want =
        e2e::numbers(readfile(std::string(VEQ_TEST_DATA) + "/veq3/v3_lvr_run_" + std::string(f).substr(0, 5) + ".dat"));
    ASSERT_EQ(got.size(), want.size()) << f;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9 + 1e-6 * std::fabs(want[i])) << f << i;
  }
  const std::string lis = readfile(w.path("lvr.html"));
  auto ref = e2e::readrefs("veq3/v3_lvr_run.ref");
  const size_t at = lis.find("<h4>Latent Variable Regression Results</h4>");
  ASSERT_NE(at, std::string::npos) << lis;
  // The cells of the coefficient table: estimate, standard error, t-ratio, p-value per row, in
  // the order adjusted intercept, adjusted Z3 coefficient, regression coefficient.
  std::vector<double> cells;
  const std::string cell = "<td align=right valign=bottom style='border:none;";
  const size_t end = lis.find("</tbody></table>", at);
  for (size_t q = lis.find(cell, at); q < end; q = lis.find(cell, q + 1)) {
    const size_t gt = lis.find('>', q);
    const std::vector<double> v = e2e::numbers(lis.substr(gt + 1, lis.find('<', gt) - gt - 1));
    if (!v.empty()) cells.push_back(v[0]);
  }
  ASSERT_EQ(cells.size(), 12u) << lis.substr(at, end - at);
  const int order[3] = {1, 2, 0};  // rows in the reference's order: B, adjusted 0, adjusted 1
  for (int row = 0; row < 3; ++row) {
    EXPECT_NEAR(cells[4 * row], ref["estimates"][order[row]], 2e-6) << row;
    EXPECT_NEAR(cells[4 * row + 1], ref["se"][order[row]], 2e-6) << row;
  }
}

}  // namespace
