// Latent variable regression as a user runs it: the random intercept regressed on the random
// slope of x with two level-2 predictors, checked against lme4 and numDeriv (fixtures of
// tools/veq2/lvr_fixtures.R), the degrees of freedom of its tests, lvralpha.dat and the report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/stats/distrib.h"
#include "e2efixture.h"
#include "runprog.h"
#include "tests/support/testsupport.h"

namespace {

using e2e::numbers;
using Work = e2e::WorkDir;

// The data set lvr<J> as an MDM file l.mdm and a command file with the given listing,
// PRINTVARIANCE-COVARIANCE: letter and CONSTRAIN: value.
void setup(const Work& w, int J, const std::string& out, const char* vc, const char* cons = "N") {
  ASSERT_EQ(e2e::buildmdm(w, "veq2/lvr" + std::to_string(J) + ".csv", {"Y", "X"}, {"W1", "W2"}, "l.mdm").exitcode, 0);
  std::ofstream(w.path("l.veq")) << "NUMIT:5000,N\nSTOPVAL:0.0000000001\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
                                    "LEVEL2:INTRCPT1=INTRCPT2+W1+W2+RANDOM/\nLEVEL2:X=INTRCPT2+W1+W2+RANDOM/\nLEV1OLS:0\n"
                                    "HYPOTH:n\nCONSTRAIN:" << cons << "\nHETEROL1VAR:n\nLVR:O,P\nRESFIL1:N\nRESFIL2:N\nMLF:Y\n"
                                    "FULLOUTPUT:N\nPRINTVARIANCE-COVARIANCE:"
                                 << vc << "\nOUTPUT:" << out << "\nTITLE:latent regression\n";
}

// The latent regression's part of a listing: from its heading to the list of files that follows.
std::string lvrsection(const std::string& lis) {
  size_t a = lis.find("Latent Variable Regression Results");
  size_t e = lis.find("tauvc.dat, containing", a);
  if (a == std::string::npos || e == std::string::npos) return {};
  return lis.substr(a, e - a);
}

// Checks lvralpha.dat ((estimate, SE) of G00*, G01*, G02*, B; then Var(u*)) and the comparison
// table of l.lis (original, adjusted, difference and its SE per level-2 slot) against the reference
// values whose keys start with pre; returns the numbers of lvralpha.dat.
std::vector<double> checkrefs(const Work& w, std::map<std::string, std::vector<double>>& ref, const std::string& pre) {
  std::vector<double> a = numbers(e2e::readfile(w.path("lvralpha.dat")));
  EXPECT_EQ(a.size(), 9u);
  if (a.size() != 9u) return a;
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(a[2 * k], ref[pre + "adj"][k], 1e-4) << k;
    EXPECT_NEAR(a[2 * k + 1], ref[pre + "seadj"][k], 1e-5) << k;
  }
  EXPECT_NEAR(a[6], ref[pre + "B"][0], 1e-4);
  EXPECT_NEAR(a[7], ref[pre + "seB"][0], 1e-5);
  EXPECT_NEAR(a[8], ref[pre + "varu"][0], 1e-4);
  std::string lis = e2e::readfile(w.path("l.lis"));
  const char* slot[3] = {"INTRCPT2", "      W1", "      W2"};
  for (int k = 0; k < 3; ++k) {
    size_t p = lis.find(std::string(slot[k]) + "   ", lis.find("Comparison of Original"));
    EXPECT_NE(p, std::string::npos) << k;
    if (p == std::string::npos) continue;
    double g, adj, diff, se;
    EXPECT_EQ(std::sscanf(lis.c_str() + p + 8, "%lf %lf %lf %lf", &g, &adj, &diff, &se), 4);
    EXPECT_NEAR(g, ref[pre + "gammaO"][k], 2e-5);
    EXPECT_NEAR(diff, ref[pre + "diff"][k], 1e-4);
    EXPECT_NEAR(se, ref[pre + "sediff"][k], 1e-5);
  }
  return a;
}

TEST(Lvr, EstimatesAndDeltaMethodErrorsAgreeWithLmerAndNumDeriv) {
  auto ref = e2e::readrefs("veq2/lvr_ref.txt");
  for (int J : {50, 200}) {
    SCOPED_TRACE(J);
    Work w;
    setup(w, J, "l.lis", "Y");
    e2e::ProgResult r = e2e::runveq2(w, "l.mdm l.veq");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    std::vector<double> a = checkrefs(w, ref, "lvr" + std::to_string(J) + "_");
    std::string lis = e2e::readfile(w.path("l.lis"));
    // p-values: t on J - K - u = J - 4 degrees of freedom, except the level-2 predictor rows
    // once that exceeds 59 (normal tail).
    const char* rowlabel[4] = {"INTRCPT2,G00*", "W1,G01*", "W2,G02*", "B1,G03*"};
    for (int k = 0; k < 4; ++k) {
      size_t p = lis.find(rowlabel[k], lis.find("Latent Variable Regression Results"));
      ASSERT_NE(p, std::string::npos);
      double e, s, t, pv;
      ASSERT_EQ(std::sscanf(lis.c_str() + p + std::string(rowlabel[k]).size(), "%lf %lf %lf %lf", &e, &s, &t, &pv), 4);
      ASSERT_EQ(a.size(), 9u);
      double tt = a[2 * k] / a[2 * k + 1];
      bool normal = (k == 1 || k == 2) && J - 4 > 59;
      double want = normal ? veq::normprob(2, 0, tt) : veq::tprob(J - 4, tt);
      char buf[16];
      std::snprintf(buf, sizeof buf, "%5.3lf", want);
      EXPECT_NEAR(pv, std::atof(buf), 1e-9) << rowlabel[k];
    }
  }
}

TEST(Lvr, AppendModeAddsABlockAndReportsMatchTheirGoldenFiles) {
  for (const char* out : {"l.lis", "l.html"}) {
    Work w;
    setup(w, 50, out, "A");
    ASSERT_EQ(e2e::runveq2(w, "l.mdm l.veq").exitcode, 0);
    ASSERT_EQ(e2e::runveq2(w, "l.mdm l.veq").exitcode, 0);
    EXPECT_EQ(numbers(e2e::readfile(w.path("lvralpha.dat"))).size(), 18u);
    std::string sec = lvrsection(e2e::readfile(w.path(out)));
    ASSERT_FALSE(sec.empty());
    veqtest::comparegolden(sec, std::string("veq2/golden/lvr_") + (out[2] == 'h' ? "html.txt" : "text.txt"));
  }
}

// A constraint that makes the outcome's and the predictor's gamma of W1 one estimated gamma
// (G01 = G11): the regression reads that shared gamma on both sides (tools/veq2/
// lvr_constrained_fixtures.R).
TEST(Lvr, ConstrainedGammaSharedByOutcomeAndPredictorAgreesWithLmer) {
  auto ref = e2e::readrefs("veq2/lvrcons_ref.txt");
  Work w;
  setup(w, 50, "l.lis", "Y", "0,1,0,0,1,0");
  e2e::ProgResult r = e2e::runveq2(w, "l.mdm l.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  std::string lis = e2e::readfile(w.path("l.lis"));
  EXPECT_NE(lis.find("\tG01 = G11\n"), std::string::npos);
  EXPECT_FALSE(lvrsection(lis).empty());
  checkrefs(w, ref, "cons_");
}

// The same in veq3 on the demo of examples/ (data from gendemo3): the random intercept and W
// slope of the level-2 intercept, with the effect of Z on both made one gamma (G001 = G011).
// The Z row of the comparison then holds the shared gamma on both sides: adjusted = (1 - B) x
// original.
TEST(Lvr, Veq3ConstrainedGammaSharedByOutcomeAndPredictor) {
  const std::string src = std::filesystem::path(VEQ_TEST_DATA).parent_path().parent_path().string();
  Work w;
  e2e::ProgOptions o;
  o.cwd = w.dir;
  e2e::writefile(w.path("demo3.mdmt"), e2e::readfile(src + "/examples/demo3.mdmt"));
  ASSERT_EQ(e2e::runprog({e2e::binpath("gendemo3"), "40", "5", "12", "2026", "."}, o).exitcode, 0);
  ASSERT_EQ(e2e::runprog({e2e::binpath("veq3"), "-nowait", "-r", "demo3.mdmt"}, o).exitcode, 0);
  e2e::writefile(w.path("c.veq"),
                 "nonlin:n\nnumit:1000,n\nstopval:0.0000001000\nlevel1:Y=INTRCPT1+X+RANDOM\n"
                 "level2:INTRCPT1=INTRCPT2+W+random/\nlevel3:INTRCPT2=INTRCPT3+Z+random/\n"
                 "level3:W=INTRCPT3+Z+random/\nlevel2:X=INTRCPT2+random/\nlevel3:INTRCPT2=INTRCPT3/\n"
                 "fixtau2:3\nfixtau3:3\nhypoth:n\nresfil1:n\nresfil2:n\nresfil3:n\nconstrain:0,1,0,1,0\n"
                 "lvr-beta:O,P\ntitle:veq3 demo\noutput:c.lis\nfulloutput:n\nfishertype:2\n");
  e2e::ProgResult r = e2e::runprog({e2e::binpath("veq3"), "-nowait", "demo3.mdm", "c.veq"}, o);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  std::string lis = e2e::readfile(w.path("c.lis"));
  EXPECT_NE(lis.find("\tG001 = G011\n"), std::string::npos);
  size_t res = lis.find("Latent Variable Regression Results");
  ASSERT_NE(res, std::string::npos) << lis;
  std::vector<double> b = e2e::numbersafter(lis, "B01,G002*", res);
  std::vector<double> z = e2e::numbersafter(lis, "  Z  ", lis.find("Comparison of Original", res));
  ASSERT_EQ(b.size(), 4u);
  ASSERT_EQ(z.size(), 4u);
  EXPECT_NE(z[0], 0.0);
  EXPECT_NEAR(z[1], (1.0 - b[0]) * z[0], 5e-4);
  EXPECT_NEAR(z[2], b[0] * z[0], 5e-4);
}

}  // namespace
