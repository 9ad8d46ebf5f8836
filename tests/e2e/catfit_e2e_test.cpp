// veq2 fits multinomial, ordinal and QORVA models on two-level data (tests/data/veq2/catpql.csv) and
// agrees with the references of tools/veq2/catpql_ref.R: with random effects an R transcription of
// the same penalized quasi-likelihood loop (each macro iteration's Gaussian model maximised
// directly), without random effects MASS::polr / ordinal::clm, nnet::multinom and the QORVA
// working-data fixed point. gamma is read from gamvc.dat and tau from tauvc.dat.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"
#include "tests/support/testsupport.h"

namespace {

using Work = e2e::WorkDir;

const std::string kTail =
    "HYPOTH:N\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nFULLOUTPUT:N\nLEVEL1DELETION:NONE\nPRINTVARIANCE-COVARIANCE:Y\n"
    "OUTPUT:c.lis\nTITLE:categories\n";
const std::string kTight = "MACROIT:200,N\nMICROIT:3000\nSTOPMICRO:1e-13\nSTOPMACRO:1e-7\n";

std::string ordinal(const char* icpt, const char* xline) {
  return "NONLIN:ORDINAL,3\n" + kTight + "LEVEL1:YO=INTRCPT1+X+THOLD2+RANDOM\n" + icpt + xline +
         "LEVEL2:THOLD2=INTRCPT2/\n";
}
const char* kRandomIcpt = "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n";
std::string multinomial(const char* icpt) {
  std::string set = std::string("LEVEL1:YM=INTRCPT1+X+RANDOM\n") + icpt + "LEVEL2:X=INTRCPT2/\n";
  return "NONLIN:MULTINOMIAL,3\n" + kTight + set + set;
}

struct Case {
  const char* name;
  std::string model;
  const char* gammakey;
  const char* taukey;  // nullptr: no random effects
  double tol;
  const char* heading;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<double> readnumbers(const std::string& path, size_t n) {
  std::ifstream in(path);
  std::vector<double> v;
  double x;
  while (v.size() < n && in >> x) v.push_back(x);
  return v;
}

class CategoryFit : public ::testing::TestWithParam<Case> {};

TEST_P(CategoryFit, AgreesWithR) {
  const Case& c = GetParam();
  Work w;
  ASSERT_EQ(e2e::buildmdm(w, "veq2/catpql.csv", {"YO", "YM", "YQ", "X"}, {"W"}, "c.mdm").exitcode, 0);
  e2e::writefile(w.path("c.veq"), c.model + kTail + "RESFIL1:N\nRESFIL2:N\n");
  e2e::ProgResult r = e2e::runveq2(w, "c.mdm c.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(r.out.find("macro iterations were stopped"), std::string::npos);
  std::vector<double> g = e2e::refrow("veq2/catpql.ref", c.gammakey);
  ASSERT_FALSE(g.empty());
  std::vector<double> got = readnumbers(w.path("gamvc.dat"), g.size());
  ASSERT_EQ(got.size(), g.size());
  for (size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(got[k], g[k], c.tol) << "gamma " << k;
  if (c.taukey) {
    std::vector<double> t = e2e::refrow("veq2/catpql.ref", c.taukey);
    std::vector<double> tg = readnumbers(w.path("tauvc.dat"), t.size());
    ASSERT_EQ(tg.size(), t.size());
    for (size_t k = 0; k < t.size(); ++k) EXPECT_NEAR(tg[k], t[k], c.tol) << "tau " << k;
  }
  // One copy of the results: each macro iteration replaced the one before.
  std::string lis = e2e::readfile(w.path("c.lis"));
  size_t at = lis.find(c.heading);
  ASSERT_NE(at, std::string::npos) << lis;
  EXPECT_EQ(lis.find(c.heading, at + 1), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Veq2, CategoryFit,
    ::testing::Values(
        Case{"ordinal_random_intercept", ordinal(kRandomIcpt, "LEVEL2:X=INTRCPT2/\n"), "ord_ri_gamma", "ord_ri_tau", 1e-5,
             "RESULTS FOR ORDINAL ITERATION"},
        Case{"ordinal_random_slope", ordinal(kRandomIcpt, "LEVEL2:X=INTRCPT2+RANDOM/\n"), "ord_rs_gamma", "ord_rs_tau", 1e-5,
             "RESULTS FOR ORDINAL ITERATION"},
        Case{"multinomial_random_intercepts", multinomial("LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"), "mult_ri_gamma",
             "mult_ri_tau", 1e-5, "RESULTS FOR MULTINOMIAL ITERATION"},
        Case{"ordinal_fixed", ordinal("LEVEL2:INTRCPT1=INTRCPT2+W/\n", "LEVEL2:X=INTRCPT2/\n"),
             "ord_fixed", nullptr, 1e-6, "RESULTS FOR ORDINAL ITERATION"},
        Case{"multinomial_fixed", multinomial("LEVEL2:INTRCPT1=INTRCPT2/\n"), "mult_fixed", nullptr, 1e-6,
             "RESULTS FOR MULTINOMIAL ITERATION"},
        Case{"qorva_fixed",
             "NONLIN:QORVA,5\n" + kTight +
                 "LEVEL1:YQ=INTRCPT1+X+THOLD2+THOLD3+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2/\nLEVEL2:X=INTRCPT2/\n"
                 "LEVEL2:THOLD2=INTRCPT2/\nLEVEL2:THOLD3=INTRCPT2/\n",
             "qorva_fixed", nullptr, 1e-6, "RESULTS FOR QORVA SPECIAL ITERATION"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The level-1 residual file of a multinomial run: a residual and a fitted probability per
// category but the last, equal to the R loop's fitted probabilities at its fixed point; the
// level-2 file names its columns with the categories.
TEST(CategoryFitResiduals, MultinomialFreeFormat) {
  Work w;
  ASSERT_EQ(e2e::buildmdm(w, "veq2/catpql.csv", {"YO", "YM", "YQ", "X"}, {"W"}, "c.mdm").exitcode, 0);
  e2e::writefile(w.path("c.veq"), multinomial("LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n") + kTail +
                                      "RESFILTYPE:FREEFORMAT\nRESFIL1:Y\nRESFIL1NAME:r1.csv\nRESFIL2:Y\n"
                                      "RESFIL2NAME:r2.csv\n");
  ASSERT_EQ(e2e::runveq2(w, "c.mdm c.veq").exitcode, 0);
  std::istringstream r1(e2e::readfile(w.path("r1.csv")));
  std::string line;
  std::getline(r1, line);
  EXPECT_EQ(line, "L2ID,L1RES_1,L1RES_2,FITVAL_1,FITVAL_2,SIGMA,YM,X");
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(std::getline(r1, line));
    for (char& ch : line)
      if (ch == ',') ch = ' ';
    std::vector<double> row = e2e::numbers(line);
    std::vector<double> ref = e2e::refrow("veq2/catpql.ref", "mult_fit" + std::to_string(i));
    ASSERT_EQ(ref.size(), 4u);
    ASSERT_GE(row.size(), 6u);
    EXPECT_NEAR(row[3], ref[0], 1e-5);  // FITVAL_1
    EXPECT_NEAR(row[4], ref[1], 1e-5);  // FITVAL_2
    EXPECT_NEAR(row[1], ref[2], 1e-5);  // L1RES_1
    EXPECT_NEAR(row[2], ref[3], 1e-5);  // L1RES_2
    EXPECT_DOUBLE_EQ(row[5], 1.0);      // SIGMA
  }
  std::string r2 = e2e::readfile(w.path("r2.csv"));
  EXPECT_EQ(r2.substr(0, r2.find('\n')),
            "ID,NJ,CHIPCT,MDIST,EB1INTRC,EB2INTRC,OL1INTRC,OL2INTRC,FV1INTRC,FV1X,FV2INTRC,FV2X,EC1INTRC,EC1X,"
            "EC2INTRC,EC2X,PV1INTRCPT1INTRCPT1,PV2INTRCPT1INTRCPT1,PV2INTRCPT1INTRCPT12,PVC1INTRCPT1INTRCPT1,"
            "PVC2INTRCPT1INTRCPT1,PVC2INTRCPT1INTRCPT12");
  long rows = 0;
  for (char ch : r2) rows += ch == '\n';
  EXPECT_EQ(rows, 40 + 1);
}

// The SYSTAT commands and the SAS program of a multinomial level-1 file name and read every value
// of a record: the ID, C - 1 residuals, C - 1 fitted probabilities and SIGMA on its first line.
TEST(CategoryFitResiduals, MultinomialSystatAndSasReadEveryValue) {
  struct Case {
    const char* kind;
    const char* file;
    const char* input;
    const char* format;
  };
  const Case cases[] = {
      {"SYSTAT", "RESFIL1.CMD", "INPUT (L2ID$,L1RES_1,L1RES_2,FITVAL_1,FITVAL_2,SIGMA,\n", "),($12,5*#11/,\n"},
      {"SAS", "resfil1.sas", "INPUT (L2ID L1RES_1 L1RES_2 FITVAL_1 FITVAL_2 SIGMA\n", ") ($12. 5*11.5 #2"},
  };
  for (const Case& c : cases) {
    Work w;
    ASSERT_EQ(e2e::buildmdm(w, "veq2/catpql.csv", {"YO", "YM", "YQ", "X"}, {"W"}, "c.mdm").exitcode, 0);
    e2e::writefile(w.path("c.veq"), multinomial("LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n") + kTail + "RESFILTYPE:" + c.kind +
                                        "\nRESFIL1:Y\nRESFIL2:N\n");
    ASSERT_EQ(e2e::runveq2(w, "c.mdm c.veq").exitcode, 0) << c.kind;
    std::string text = e2e::readfile(w.path(c.file));
    EXPECT_NE(text.find(c.input), std::string::npos) << text.substr(0, 300);
    EXPECT_NE(text.find(c.format), std::string::npos) << text.substr(0, 300);
    std::string data = text.substr(text.find(c.kind == std::string("SAS") ? "\ncards;\n" : "RUN\n"));
    data = data.substr(data.find('\n', 1) + 1);
    EXPECT_EQ(e2e::numbers(data.substr(0, data.find('\n'))).size(), 6u) << c.kind;
  }
}

}  // namespace

namespace {

// Listings of an ordinal and a multinomial run, text and HTML: the model summary with the
// category names, the labels of the fixed effects and thresholds, and one copy of the results.
TEST(CategoryFitGolden, Listings) {
  Work w;
  ASSERT_EQ(e2e::buildmdm(w, "veq2/catpql.csv", {"YO", "YM", "YQ", "X"}, {"W"}, "c.mdm").exitcode, 0);
  const std::string loose = "MACROIT:30,N\nMICROIT:50\n";
  const struct {
    const char* name;
    std::string model;
  } runs[] = {
      {"ordinal", "NONLIN:ORDINAL,3\n" + loose + "LEVEL1:YO=INTRCPT1+X+THOLD2+RANDOM\n" + kRandomIcpt +
                      "LEVEL2:X=INTRCPT2/\nLEVEL2:THOLD2=INTRCPT2/\n"},
      {"multinomial", "NONLIN:MULTINOMIAL,3\n" + loose +
                          "LEVEL1:YM=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2/\n"
                          "LEVEL1:YM=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2/\n"},
  };
  for (const auto& r : runs)
    for (const char* ext : {"txt", "html"}) {
      SCOPED_TRACE(std::string(r.name) + "." + ext);
      std::string out = std::string("g.") + (ext[0] == 'h' ? "html" : "lis");
      e2e::writefile(w.path("g.veq"), r.model +
                                          "HYPOTH:N\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nFULLOUTPUT:N\nLEVEL1DELETION:NONE\n"
                                          "RESFIL1:N\nRESFIL2:N\nOUTPUT:" + out + "\nTITLE:categories\n");
      ASSERT_EQ(e2e::runveq2(w, "c.mdm g.veq").exitcode, 0);
      veqtest::comparegolden(e2e::readfile(w.path(out)), std::string("veq2/golden/cat_") + r.name + "." + ext);
    }
}

}  // namespace
