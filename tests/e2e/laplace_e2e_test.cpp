// veq2 refines a Bernoulli PQL fit by Laplace-6 and Laplace-8 estimation as a user runs it: MDM
// file from raw data, a command file with LAPLACE6: and LAPLACE8:, variance-covariance files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runprog.h"

namespace {

namespace fs = std::filesystem;

std::vector<double> refrow(const std::string& key) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/lap_ri.ref");
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ls(line);
    std::string k;
    ls >> k;
    std::vector<double> v;
    double x;
    while (ls >> x) v.push_back(x);
    if (k == key) return v;
  }
  return {};
}

std::vector<double> numbers(const std::string& text) {
  std::stringstream s(text);
  std::vector<double> v;
  double x;
  while (s >> x) v.push_back(x);
  return v;
}

void writeinputs(const e2e::WorkDir& w) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/lap_ri.csv");
  std::string line;
  std::getline(in, line);
  FILE* l1 = std::fopen(w.path("l1.dat").c_str(), "w");
  FILE* l2 = std::fopen(w.path("l2.dat").c_str(), "w");
  int last = -1;
  while (std::getline(in, line)) {
    int unit;
    double y, x, wv;
    std::sscanf(line.c_str(), "%d,%lf,%lf,%lf", &unit, &y, &x, &wv);
    std::fprintf(l1, "%4d%10.4f%10.4f\n", unit, y, x);
    if (unit != last) std::fprintf(l2, "%4d%10.4f\n", unit, wv);
    last = unit;
  }
  std::fclose(l1);
  std::fclose(l2);
  std::ofstream(w.path("t.mdmt")) << "#VEQ2 MDM CREATION TEMPLATE\nRAWDATTYPE:ASCII\nL1FNAME:l1.dat\nL2FNAME:l2.dat\n"
                                     "NUML1VAR:2\nNUML2VAR:1\nL1FORMAT:(A4,2F10.4)\nL2FORMAT:(A4,F10.4)\nL1MISSING:N\n"
                                     "MDMNAME:b.mdm\n*BEGIN L1VARS\nY\nX\n*END L1VARS\n*BEGIN L2VARS\nW\n*END L2VARS\n";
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
    auto mx = refrow(std::string("max") + stage);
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

}  // namespace
