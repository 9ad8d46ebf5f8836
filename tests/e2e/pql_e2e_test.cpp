// veq2 fits a Bernoulli model as a user runs it: MDM file from raw data, a command file with
// NONLIN:BERNOULLI, a contrast, free-format residual files and variance-covariance files.
#include <gtest/gtest.h>

#include "e2efixture.h"
#include "runprog.h"
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Work = e2e::WorkDir;

// veq2 in the folder; its console output is kept in console.txt for failure messages.
int run(const Work& w, const std::string& args) {
  e2e::ProgResult r = e2e::runveq2(w, args);
  e2e::writefile(w.path("console.txt"), r.out);
  return r.exitcode;
}

std::string slurp(const std::string& p) { return e2e::readfile(p); }

long lines(const std::string& text) {
  long n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

void writeinputs(const Work& w) {
  e2e::writerawfiles(w, "veq2/pql_bern.csv", 2, 1);
  e2e::writefile(w.path("t.mdmt"), e2e::mdmtemplate("b.mdm", {"Y", "X"}, {"W"}));
  std::ofstream(w.path("b.veq")) << "MACROIT:100,N\nMICROIT:1000\nSTOPMICRO:0.000000001\nSTOPMACRO:0.000001\n"
                                    "NONLIN:BERNOULLI\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                                    "LEVEL2:X=INTRCPT2+RANDOM/\nFIXSIGMA2:1.0\nHYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\n"
                                    "GAMMA1:0,1,0\nRESFILTYPE:FREEFORMAT\nRESFIL1:Y\nRESFIL1NAME:r1.csv\nRESFIL2:Y\n"
                                    "RESFIL2NAME:r2.csv\nPRINTVARIANCE-COVARIANCE:Y\nPOPAVIT:1\nFULLOUTPUT:N\n"
                                    "OUTPUT:b.lis\nTITLE:bernoulli\n";
}

TEST(Veq2Pql, BernoulliRunWritesUnitSpecificAndPopulationAverageResults) {
  Work w;
  writeinputs(w);
  ASSERT_EQ(run(w, "-r t.mdmt"), 0) << slurp(w.path("console.txt"));
  ASSERT_EQ(run(w, "b.mdm b.veq"), 0) << slurp(w.path("console.txt"));
  std::string lis = slurp(w.path("b.lis"));
  size_t us = lis.find("RESULTS FOR NON-LINEAR MODEL WITH THE LOGIT LINK FUNCTION:\n  Unit-Specific Model, PQL Estimation");
  size_t pa = lis.find("RESULTS FOR POPULATION-AVERAGE MODEL");
  ASSERT_NE(us, std::string::npos);
  ASSERT_NE(pa, std::string::npos);
  EXPECT_LT(us, pa);
  // One copy of the unit-specific results: each macro iteration replaced the one before.
  EXPECT_EQ(lis.find("RESULTS FOR NON-LINEAR MODEL", us + 1), std::string::npos);
  auto gamma = e2e::refrow("veq2/pql_bern.ref", "gamma");
  double g00 = std::atof(lis.c_str() + lis.find("    INTRCPT2, G00   ", us) + 20);
  EXPECT_NEAR(g00, gamma[0], 1e-3 * std::fabs(gamma[0]));
  EXPECT_NE(lis.find("Odds         Confidence"), std::string::npos);
  EXPECT_NE(lis.find("Results of General Linear Hypothesis Testing"), std::string::npos);
  // Residual files: a row per level-1 record and per unit, after the header line.
  EXPECT_EQ(lines(slurp(w.path("r1.csv"))), 942 + 1);
  EXPECT_EQ(lines(slurp(w.path("r2.csv"))), 50 + 1);
  // Unit-specific gamma file: gamma, then the 3 x 3 dispersion.
  std::stringstream gv(slurp(w.path("gamvcus.dat")));
  double g;
  gv >> g;
  EXPECT_NEAR(g, gamma[0], 1e-3 * std::fabs(gamma[0]));
  for (const char* f : {"gamvcusr.dat", "gamvcpa.dat", "gamvcpar.dat", "tauvc.dat"})
    EXPECT_TRUE(fs::exists(w.path(f))) << f;
}

}  // namespace
