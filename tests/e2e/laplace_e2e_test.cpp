// veq2 refines a Bernoulli PQL fit by Laplace-6 and Laplace-8 estimation as a user runs it: MDM
// file from raw data, a command file with LAPLACE6: and LAPLACE8:, variance-covariance files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"

namespace {

namespace fs = std::filesystem;

using e2e::numbers;

void writeinputs(const e2e::WorkDir& w) {
  e2e::writerawfiles(w, "veq2/lap_ri.csv", 2, 1);
  e2e::writefile(w.path("t.mdmt"), e2e::mdmtemplate("b.mdm", {"Y", "X"}, {"W"}));
  std::ofstream(w.path("b.veq")) << "MACROIT:100,N\nMICROIT:1000\nSTOPMICRO:0.000000001\nSTOPMACRO:0.00000001\n"
                                    "NONLIN:BERNOULLI\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                                    "LEVEL2:X=INTRCPT2/\nFIXSIGMA2:1.0\nHYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\n"
                                    "RESFIL1:N\nRESFIL2:N\nLAPLACE6:Y,500\nLAPLACE8:Y,500\nPRINTVARIANCE-COVARIANCE:Y\nPOPAVIT:1\n"
                                    "FULLOUTPUT:N\nOUTPUT:b.lis\nTITLE:laplace\n";
}

TEST(Veq2Laplace, StagesFollowPqlAndWriteTheirFiles) {
  e2e::WorkDir w;
  writeinputs(w);
  e2e::ProgResult r = e2e::runveq2(w, "-r t.mdmt");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  r = e2e::runveq2(w, "b.mdm b.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_NE(r.out.find("The likelihood at Laplace iteration 1 is "), std::string::npos);
  EXPECT_NE(r.out.find("The likelihood at Laplace-8 iteration 1 is "), std::string::npos);
  std::string lis = e2e::readfile(w.path("b.lis"));
  size_t us = lis.find("Unit-Specific Model, PQL Estimation");
  size_t l6 = lis.find("LOGIT LINK FUNCTION: Laplace-6 Model");
  size_t l8 = lis.find("LOGIT LINK FUNCTION: Laplace-8 Model");
  size_t pa = lis.find("RESULTS FOR POPULATION-AVERAGE MODEL");
  ASSERT_NE(l6, std::string::npos);
  ASSERT_NE(l8, std::string::npos);
  EXPECT_LT(us, l6);
  EXPECT_LT(l6, l8);
  EXPECT_LT(l8, pa);
  // One copy of each stage's results.
  EXPECT_EQ(lis.find("LOGIT LINK FUNCTION: Laplace-6 Model", l6 + 1), std::string::npos);
  EXPECT_EQ(lis.find("LOGIT LINK FUNCTION: Laplace-8 Model", l8 + 1), std::string::npos);
  // gamma and T of the files: the maxima of L6 and L8.
  for (const char* stage : {"6", "8"}) {
    auto mx = e2e::refrow("veq2/lap_ri.ref", std::string("max") + stage);
    std::vector<double> g = numbers(e2e::readfile(w.path(stage[0] == '6' ? "gamvcl.dat" : "gamvcl8.dat")));
    std::vector<double> t = numbers(e2e::readfile(w.path(std::string("tauvcl") + stage + ".dat")));
    ASSERT_EQ(g.size(), 12u) << stage;
    ASSERT_EQ(t.size(), 2u) << stage;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k], mx[k], 1e-4 * std::fabs(mx[k])) << stage << " gamma " << k;
    EXPECT_NEAR(t[0], mx[3], 1e-4 * mx[3]) << stage;
  }
  // The repeat command file asks for Laplace-6 again.
  EXPECT_NE(e2e::readfile(w.path("newcmd.veq")).find("LAPLACE6:y,"), std::string::npos);
}

// The graph file's second gamma vector (after the 26-byte header and the unit-specific vector)
// holds the gamma of the last Laplace stage that gave results, the one of its gamvcl*.dat file.
TEST(Veq2Laplace, GraphFileHoldsTheGammaOfTheLastLaplaceStage) {
  struct Case {
    const char* stages;
    const char* file;
  };
  for (const Case& c : {Case{"LAPLACE6:Y,500\n", "gamvcl.dat"}, Case{"LAPLACE8:Y,500\n", "gamvcl8.dat"},
                        Case{"LAPLACE6:Y,500\nLAPLACE8:Y,500\n", "gamvcl8.dat"}}) {
    SCOPED_TRACE(c.stages);
    e2e::WorkDir w;
    e2e::writerawfiles(w, "veq2/lap_ri.csv", 2, 1);
    e2e::writefile(w.path("t.mdmt"), e2e::mdmtemplate("b.mdm", {"Y", "X"}, {"W"}));
    std::ofstream(w.path("b.veq")) << "MACROIT:100,N\nMICROIT:1000\nSTOPMICRO:0.000000001\nSTOPMACRO:0.00000001\n"
                                      "NONLIN:BERNOULLI\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                                      "LEVEL2:X=INTRCPT2/\nFIXSIGMA2:1.0\nHYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\n"
                                      "RESFIL1:N\nRESFIL2:N\n"
                                   << c.stages
                                   << "PRINTVARIANCE-COVARIANCE:Y\nGRAPHGAMMAS:b.grf\nPOPAVIT:1\n"
                                      "FULLOUTPUT:N\nOUTPUT:b.lis\nTITLE:laplace\n";
    e2e::ProgResult r = e2e::runveq2(w, "-r t.mdmt");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    r = e2e::runveq2(w, "b.mdm b.veq");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    std::vector<double> g = numbers(e2e::readfile(w.path(c.file)));
    ASSERT_EQ(g.size(), 12u);
    std::string grf = e2e::readfile(w.path("b.grf"));
    ASSERT_GE(grf.size(), 26u + 4 * 3 * 8);
    for (int k = 0; k < 3; ++k) {
      double x;
      std::memcpy(&x, grf.data() + 26 + (3 + k) * 8, 8);
      EXPECT_NEAR(x, g[k], 1e-6) << k;
    }
  }
}

// Without a level-2 variance (tools/veq2/lap8_notau_fixture.R: PQL puts tau at 0) the first
// Laplace-8 step makes T unacceptable: the listing says so where the stage's results would have
// been, and lists no deviance for a fit it does not show; the run goes on to the
// population-average results and exit 0.
TEST(Veq2Laplace, EightFailingAtOnceLeavesItsMessageAndNoDeviance) {
  e2e::WorkDir w;
  e2e::writerawfiles(w, "veq2/lap8_notau.csv", 2, 1);
  e2e::writefile(w.path("t.mdmt"), e2e::mdmtemplate("b.mdm", {"Y", "X"}, {"W"}));
  std::ofstream(w.path("b.veq")) << "MACROIT:100,N\nMICROIT:1000\nSTOPMICRO:0.000000001\nSTOPMACRO:0.000001\n"
                                    "NONLIN:BERNOULLI\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                                    "LEVEL2:X=INTRCPT2/\nFIXSIGMA2:1.0\nHYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\n"
                                    "RESFIL1:N\nRESFIL2:N\nLAPLACE8:Y,100\nPRINTVARIANCE-COVARIANCE:Y\nPOPAVIT:1\n"
                                    "FULLOUTPUT:N\nOUTPUT:b.lis\nTITLE:laplace\n";
  e2e::ProgResult r = e2e::runveq2(w, "-r t.mdmt");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  r = e2e::runveq2(w, "b.mdm b.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_NE(r.out.find("Laplace8 produced a bad tau"), std::string::npos) << r.out;
  const std::string lis = e2e::readfile(w.path("b.lis"));
  const size_t msg = lis.find("\nLaplace8 produced a bad tau\n");
  const size_t pa = lis.find("RESULTS FOR POPULATION-AVERAGE MODEL");
  ASSERT_NE(msg, std::string::npos) << lis;
  EXPECT_LT(msg, pa);
  EXPECT_EQ(lis.find("Laplace-8 Model"), std::string::npos);
  EXPECT_EQ(lis.find("Statistics for the current model"), std::string::npos) << lis.substr(msg > 600 ? msg - 600 : 0, 700);
  EXPECT_FALSE(fs::exists(w.path("gamvcl8.dat")));
}

}  // namespace
