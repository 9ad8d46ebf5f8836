// veq2 as a user runs it: build an MDM file from raw data, fit a random-slope model, compare the
// listing's numbers with lme4 (fixtures of tools/lmer_fixtures.R), and rerun with -i.
#include <gtest/gtest.h>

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


using Work = e2e::WorkDir;

// veq2 in the folder; its console output is kept in console.txt for failure messages.
int run(const Work& w, const std::string& args) {
  e2e::ProgResult r = e2e::runveq2(w, args);
  e2e::writefile(w.path("console.txt"), r.out);
  return r.exitcode;
}

std::string slurp(const std::string& p) { return e2e::readfile(p); }

std::map<std::string, std::vector<double>> readref(const std::string& p) {
  std::map<std::string, std::vector<double>> r;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ls(line);
    std::string k;
    ls >> k;
    double x;
    while (ls >> x) r[k].push_back(x);
  }
  return r;
}

// The em_rs data as fixed-format raw files, a creation template and a command file.
void writeinputs(const Work& w, bool ml) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/em_rs.csv");
  std::string line;
  std::getline(in, line);
  FILE* l1 = std::fopen(w.path("l1.dat").c_str(), "w");
  FILE* l2 = std::fopen(w.path("l2.dat").c_str(), "w");
  int last = -1;
  while (std::getline(in, line)) {
    int unit;
    double y, x, z, wv;
    std::sscanf(line.c_str(), "%d,%lf,%lf,%lf,%lf", &unit, &y, &x, &z, &wv);
    std::fprintf(l1, "%4d%10.4f%10.4f%10.4f\n", unit, y, x, z);
    if (unit != last) std::fprintf(l2, "%4d%10.4f\n", unit, wv);
    last = unit;
  }
  std::fclose(l1);
  std::fclose(l2);
  std::ofstream(w.path("t.mdmt")) << "#VEQ2 MDM CREATION TEMPLATE\nRAWDATTYPE:ASCII\nL1FNAME:l1.dat\nL2FNAME:l2.dat\n"
                                     "NUML1VAR:3\nNUML2VAR:1\nL1FORMAT:(A4,3F10.4)\nL2FORMAT:(A4,F10.4)\nL1MISSING:N\n"
                                     "MDMNAME:rs.mdm\n*BEGIN L1VARS\nY\nX\nZ\n*END L1VARS\n*BEGIN L2VARS\nW\n*END L2VARS\n";
  std::ofstream(w.path("rs.veq")) << "NUMIT:5000,N\nSTOPVAL:0.0000000001\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+Z+RANDOM\n"
                                     "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2+W+RANDOM/\nLEVEL2:Z=INTRCPT2/\n"
                                     "LEV1OLS:0\nHYPOTH:n\nCONSTRAIN:N\nHETEROL1VAR:n\nLVR:n\nRESFIL1:N\nRESFIL2:N\n"
                                  << (ml ? "MLF:Y\n" : "MLF:N\n")
                                  << "FULLOUTPUT:N\nPRINTVARIANCE-COVARIANCE:Y\nOUTPUT:rs.lis\nTITLE:random slope\n";
}

// The number printed after "label" in the listing.
double after(const std::string& text, const std::string& label) {
  size_t p = text.find(label);
  if (p == std::string::npos) return NAN;
  return std::atof(text.c_str() + p + label.size());
}

class Veq2Fit : public ::testing::TestWithParam<bool> {};

TEST_P(Veq2Fit, ListingAgreesWithLmerAndOptionIChangesNothing) {
  bool ml = GetParam();
  Work w;
  writeinputs(w, ml);
  ASSERT_EQ(run(w, "-r t.mdmt"), 0) << slurp(w.path("console.txt"));
  ASSERT_EQ(run(w, "rs.mdm rs.veq"), 0) << slurp(w.path("console.txt"));
  std::string lis = slurp(w.path("rs.lis"));
  auto ref = readref(std::string(VEQ_TEST_DATA) + (ml ? "/em_rs_ml.ref" : "/em_rs_reml.ref"));
  EXPECT_NEAR(after(lis, " Deviance                       = "), ref["deviance"][0], 1e-3);
  EXPECT_NEAR(after(lis, "  level-1,       r    ") , std::sqrt(ref["sigma2"][0]), 1e-4);
  EXPECT_NEAR(after(lis, "    INTRCPT2, G00   "), ref["gamma"][0], 2e-6);
  EXPECT_NE(lis.find("Iterations stopped due to small change in likelihood function"), std::string::npos);
  std::string gam = slurp(w.path("gamvc.dat"));
  // The same run with the work matrices in memory writes the same listing and files.
  ASSERT_EQ(std::rename(w.path("rs.lis").c_str(), w.path("rs1.lis").c_str()), 0);
  ASSERT_EQ(std::rename(w.path("gamvc.dat").c_str(), w.path("gamvc1.dat").c_str()), 0);
  ASSERT_EQ(run(w, "-i 1 rs.mdm rs.veq"), 0);
  EXPECT_EQ(slurp(w.path("rs.lis")), slurp(w.path("rs1.lis")));
  EXPECT_EQ(slurp(w.path("gamvc.dat")), slurp(w.path("gamvc1.dat")));
}

INSTANTIATE_TEST_SUITE_P(Methods, Veq2Fit, ::testing::Bool());

}  // namespace
