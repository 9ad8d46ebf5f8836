// A heterogeneous level-1 variance model as a user runs it: MDM file from raw data, a command file
// with HETEROL1VAR:, the listing in text and HTML (golden files), the command file of the run and
// the exit of a run whose variance model cannot be fitted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"
#include "tests/support/testsupport.h"

namespace {

using Work = e2e::WorkDir;

void writeinputs(const Work& w, const std::string& cvars, const std::string& out, const char* stopmacro) {
  ASSERT_EQ(e2e::buildmdm(w, "veq2/hetl1.csv", {"Y", "X", "C1", "C2"}, {"W"}, "h.mdm").exitcode, 0);
  std::ofstream(w.path("h.veq")) << "MACROIT:500,N\nMICROIT:2000\nSTOPMICRO:0.0000001\nSTOPMACRO:" << stopmacro
                                 << "\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                                    "LEVEL2:X=INTRCPT2+RANDOM/\nHETEROL1VAR:"
                                 << cvars
                                 << "\nHYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\nFULLOUTPUT:N\n"
                                    "OUTPUT:"
                                 << out << "\nTITLE:heterogeneous level-1 variance\n";
}

TEST(Veq2Hetl1Var, GoldenListingsInTextAndHtml) {
  auto ref = e2e::readrefs("veq2/hetl1.ref");
  for (bool html : {false, true}) {
    SCOPED_TRACE(html ? "html" : "text");
    Work w;
    const std::string out = html ? "h.html" : "h.lis";
    writeinputs(w, "C1,C2", out, "0.000001");
    e2e::ProgResult r = e2e::runveq2(w, "h.mdm h.veq");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    std::string lis = e2e::readfile(w.path(out));
    veqtest::comparegolden(lis, html ? "veq2/golden/hetl1.html" : "veq2/golden/hetl1.txt");
    if (html) continue;
    // The heterogeneous fit's alpha against nlme (the run converges less tightly than the
    // in-process fixture test).
    size_t p = lis.find(" INTRCPT1    ,alpha0");
    ASSERT_NE(p, std::string::npos);
    double a0 = 0;
    ASSERT_EQ(std::sscanf(lis.c_str() + p + 20, "%lf", &a0), 1);
    EXPECT_NEAR(a0, ref["two_alpha"][0], 1e-3);
    // The command file of the run repeats the variance predictors.
    std::string cmd = e2e::readfile(w.path("newcmd.veq"));
    EXPECT_NE(cmd.find("HETEROL1VAR:C1,C2\n"), std::string::npos) << cmd;
  }
}

// The residual files of a heterogeneous run: a row per kept record and per unit, each level-1
// residual the outcome less the fitted value of the final estimates.
TEST(Veq2Hetl1Var, ResidualFilesHoldEveryRecordAndUnit) {
  Work w;
  ASSERT_EQ(e2e::buildmdm(w, "veq2/hetl1.csv", {"Y", "X", "C1", "C2"}, {"W"}, "h.mdm").exitcode, 0);
  std::ofstream(w.path("h.veq")) << "MACROIT:50,N\nMICROIT:500\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
                                    "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2+RANDOM/\nHETEROL1VAR:C1\n"
                                    "HYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nRESFILTYPE:FREEFORMAT\nRESFIL1:Y/Y/\n"
                                    "RESFIL1NAME:r1.csv\nRESFIL2:Y\nRESFIL2NAME:r2.csv\nOUTPUT:h.lis\n";
  e2e::ProgResult r = e2e::runveq2(w, "h.mdm h.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  std::ifstream l1(w.path("r1.csv"));
  std::string line;
  std::getline(l1, line);
  EXPECT_EQ(line.rfind("L2ID,L1RESID,FITVAL,SIGMA,Y", 0), 0u) << line;
  long rows = 0;
  while (std::getline(l1, line)) {
    double id, res, fit, sig, y;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf", &id, &res, &fit, &sig, &y), 5) << line;
    EXPECT_NEAR(res + fit, y, 2e-6) << line;
    ++rows;
  }
  EXPECT_EQ(rows, 436);
  std::string l2 = e2e::readfile(w.path("r2.csv"));
  long units = 0;
  for (char c : l2) units += c == '\n';
  EXPECT_EQ(units, 40 + 1);
}

// A variance predictor constant over all records: code 100 with the message, and a listing
// that ends where the run stopped.
TEST(Veq2Hetl1Var, ConstantVariancePredictorEndsWithCode100) {
  Work w;
  ASSERT_EQ(e2e::buildmdm(w, "veq2/hetl1.csv", {"Y", "X", "C1", "C2"}, {"W"}, "h.mdm",
                          [](std::vector<double>& row) { row[3] = 1.5; })
                .exitcode,
            0);
  std::ofstream(w.path("h.veq")) << "MACROIT:50,N\nMICROIT:500\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
                                    "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:X=INTRCPT2+RANDOM/\nHETEROL1VAR:C2\n"
                                    "HYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\nOUTPUT:h.lis\n";
  e2e::ProgResult r = e2e::runveq2(w, "h.mdm h.veq");
  EXPECT_EQ(r.exitcode, 100);
  EXPECT_NE(r.out.find("Unable to compute inv[H] for hetl1sig2"), std::string::npos) << r.out;
  std::string lis = e2e::readfile(w.path("h.lis"));
  EXPECT_NE(lis.find("RESULTS FOR HOMOGENEOUS SIGMA-SQUARED"), std::string::npos);
  EXPECT_EQ(lis.find("RESULTS FOR HETEROGENEOUS"), std::string::npos);
}

// The variance model with known variances, level-1 weights or no random effects, from the command
// file: alpha of the table against nlme (tools/veq2/hetl1_combo_fixtures.R; the raw file keeps four
// decimals of each weight, so the unit means of the weights are 1 to about 1e-4).
TEST(Veq2Hetl1Var, CombinationsFromTheCommandFile) {
  auto ref = e2e::readrefs("veq2/hetl1x.ref");
  struct Case {
    const char* key;
    const char* model;
    const char* extra;
  } cases[] = {
      {"known", "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2+RANDOM/\n",
       "VARIANCEKNOWN:VK\n"},
      {"weights", "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2+RANDOM/\n",
       "LEVEL1WEIGHT:WT\n"},
      {"fixed", "LEVEL1:Y=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+W/\nLEVEL2:X=INTRCPT2/\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Work w;
    // unit, y, x, c1, c2, w, vk, wt: level-1 Y X C1 C2 VK WT, level-2 W.
    auto split = [](const std::vector<double>& row, int, std::vector<double>& l1, std::vector<double>& l2) {
      l1 = {row[1], row[2], row[3], row[4], row[6], row[7]};
      l2 = {row[5]};
    };
    ASSERT_EQ(e2e::buildmdm(w, "veq2/hetl1x.csv", {"Y", "X", "C1", "C2", "VK", "WT"}, {"W"}, "h.mdm", split).exitcode, 0);
    std::ofstream(w.path("h.veq")) << "MACROIT:500,N\nMICROIT:5000\nSTOPMICRO:0.0000000001\nSTOPMACRO:0.00000001\n"
                                      "NONLIN:n\n"
                                   << c.model << "HETEROL1VAR:C1\n"
                                   << c.extra
                                   << "HYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\nFULLOUTPUT:N\n"
                                      "OUTPUT:h.lis\nTITLE:combination\n";
    e2e::ProgResult r = e2e::runveq2(w, "h.mdm h.veq");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    std::string lis = e2e::readfile(w.path("h.lis"));
    for (int k = 0; k < 2; ++k) {
      std::string label = ",alpha" + std::to_string(k);
      size_t p = lis.find(label, lis.find(" Model for level-1 variance"));
      ASSERT_NE(p, std::string::npos) << lis;
      EXPECT_NEAR(std::atof(lis.c_str() + p + label.size()), ref[std::string(c.key) + "_alpha"][static_cast<size_t>(k)],
                  1e-3)
          << label;
    }
  }
}

}  // namespace
