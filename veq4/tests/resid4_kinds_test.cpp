// VEQ4's four residual files in every kind for the small hand-made analysis of resid4state.h:
// each file is kept as a byte golden (the SYSTAT and SAS heads among them), and R (haven,
// foreign, PSPP, read.csv and the fixed fields; tools/veq4/residread.R) has read every golden
// back into tests/data/veq4/golden/resid/*.csv, which must hold the values worked out by hand.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "resid4state.h"
#include "tests/support/testsupport.h"
#include "veq4/results/resid4.h"

namespace {

std::string readall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The records as R sees them (character IDs without blanks, a missing value as NA). RESFIL1:
// FITVAL = 1 + 0.5 X1c + v_l + u_k + r_j0 + r_j1 X1c with X1c = X1 minus its unit mean over the
// records kept; every -99 in an EB or PV list reads as NA in free format only.
const char* const kWant[4] = {
    // L4ID L3ID L2ID L1RESID FITVAL SIGMA X2 Z2 V1
    "D1 x,C1,B1,108.155,-98.155,2,0,-1.5,100\n"
    "D1 x,C1,B1,108.645,-97.645,2,0.5,-1.5,100\n"
    "D1 x,C2,B3,110.51,-98.51,2,2,-1.5,100\n"
    "D1 x,C2,B3,111,-98,2,NA,-1.5,100\n"
    "D1 x,C2,B3,111.49,-97.49,2,3,-1.5,100\n"
    "D2,C3,B4,-37.89,50.89,2,3,-1.5,200\n"
    "D2,C3,B4,61.61,-47.61,2,3.5,-1.5,200\n",
    // L4ID L3ID L2ID NJKL EB0 EB1 PV00 PV10 PV11 Z1 W2 V1
    "D1 x,C1,B1,2,0,0.01,4,2,1,5,10,100\n"
    "D1 x,C1,B2,0,0.1,0.01,4,2,2,6,10,100\n"
    "D1 x,C2,B3,3,0.2,0.01,4,2,3,7,20,100\n"
    "D2,C3,B4,2,0.3,-99,4,2,4,8,30,200\n",
    // L4ID L3ID NKL EB0 PV00 W1
    "D1 x,C1,2,0.1,1,1\n"
    "D1 x,C2,1,-0.2,2,2\n"
    "D2,C3,1,0.3,3,3\n",
    // L4ID NL EB0 PV00 V2
    "D1 x,2,-99,0.5,0.5\n"
    "D2,1,0.04,0.25,-99\n"};

struct KindCase {
  const char* name;
  int kind;
  bool numeric;
  const char* ext;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

std::string replaceall(std::string s, const std::string& a, const std::string& b) {
  for (size_t at = s.find(a); at != std::string::npos; at = s.find(a, at + b.size())) s.replace(at, a.size(), b);
  return s;
}

std::string want(const KindCase& c, int f) {
  std::string w = kWant[f];
  if (c.kind == veq::kResidFree) {
    // Free format writes an EB or PV value of -99 as ".".
    if (f == 1) w = replaceall(w, "0.3,-99,", "0.3,NA,");
    if (f == 3) w = replaceall(w, "2,-99,", "2,NA,");
  }
  if (c.numeric) {
    const char* from[] = {"D1 x", "D2", "C1", "C2", "C3", "B1", "B2", "B3", "B4"};
    const char* to[] = {"41", "42", "31", "32", "33", "21", "22", "23", "24"};
    for (int i = 0; i < 9; ++i) w = replaceall(w, std::string(from[i]) + ",", std::string(to[i]) + ",");
  } else if (c.kind == veq::kResidSpss) {
    // SPSS cuts a character ID at its first blank.
    w = replaceall(w, "D1 x,", "D1,");
  }
  return w;
}

class ResidKinds4 : public testing::TestWithParam<KindCase> {};

TEST_P(ResidKinds4, FilesAreTheGoldensThatRReadsAsTheHandValues) {
  const KindCase& c = GetParam();
  v4res::setanalysis(c.kind, c.numeric);
  v4res::setlevel1(c.numeric);
  veq::ResidFile f1 = veq::openresidfile("resfil1", veq4::residlayout(1, "resfil1"), veq4::sizes.N1);
  veq4::writel1resid(f1, veq4::L1Access{v4res::testblock, v4res::testdesign});
  veq::closeresidfile(f1);
  for (int f = 1; f < 4; ++f) veq4::settings.resfil[f] = 1;
  veq4::writeresidfiles();
  v4res::closestreams();
  for (int f = 0; f < 4; ++f) {
    const std::string tag = "resfil" + std::to_string(f + 1);
    const std::string base = std::string("veq4/golden/resid/") + c.name + "_" + tag;
    veqtest::comparegolden(readall(tag), base + c.ext);
    if (std::getenv("VEQ_UPDATE_GOLDEN")) continue;
    const std::string csv = std::string(VEQ_TEST_DATA) + "/" + base + ".csv";
    std::ifstream in(csv);
    ASSERT_TRUE(in) << csv << ": run tools/veq4/residread.R";
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), want(c, f)) << base;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ResidKinds4,
                         testing::Values(KindCase{"free_chr", 2, false, ".dat"}, KindCase{"free_num", 2, true, ".dat"},
                                         KindCase{"systat_chr", 3, false, ".cmd"}, KindCase{"systat_num", 3, true, ".cmd"},
                                         KindCase{"sas_chr", 5, false, ".sas"}, KindCase{"sas_num", 5, true, ".sas"},
                                         KindCase{"spss_chr", 6, false, ".sav"}, KindCase{"spss_num", 6, true, ".sav"},
                                         KindCase{"stata_chr", 8, false, ".dta"}, KindCase{"stata_num", 8, true, ".dta"}),
                         [](const testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

}  // namespace
