// veq2 as a user runs it: build an MDM file from raw data, fit a random-slope model, compare the
// listing's numbers with lme4 (fixtures of tools/veq2/lmer_fixtures.R), and rerun with -i.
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


using Work = e2e::WorkDir;

// veq2 in the folder; its console output is kept in console.txt for failure messages.
int run(const Work& w, const std::string& args) {
  e2e::ProgResult r = e2e::runveq2(w, args);
  e2e::writefile(w.path("console.txt"), r.out);
  return r.exitcode;
}

std::string slurp(const std::string& p) { return e2e::readfile(p); }

// The em_rs data as fixed-format raw files, a creation template and a command file.
void writeinputs(const Work& w, bool ml) {
  e2e::writerawfiles(w, "veq2/em_rs.csv", 3, 1);
  e2e::writefile(w.path("t.mdmt"), e2e::mdmtemplate("rs.mdm", {"Y", "X", "Z"}, {"W"}));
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
  auto ref = e2e::readrefs(ml ? "veq2/em_rs_ml.ref" : "veq2/em_rs_reml.ref");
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
