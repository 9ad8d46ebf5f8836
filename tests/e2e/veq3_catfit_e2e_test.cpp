// veq3 with ordinal and multinomial outcomes as a user runs them: raw files of three levels
// (tools/veq3_catpql.R's data), the MDM build, the command file and the fit; the text and HTML
// listings against golden files, and the ordinal fit's signs and threshold order against
// ordinal::clmm.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"
#include "tests/support/testsupport.h"

using e2e::binpath;
using e2e::readfile;
using e2e::runprog;
using e2e::writefile;

namespace {

e2e::ProgResult veq3(const e2e::WorkDir& w, std::vector<std::string> args) {
  args.insert(args.begin(), {binpath("veq3"), "-nowait"});
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  o.timeout = 120;
  return runprog(args, o);
}

// The raw files of the fixture with yo and ym as two outcomes, and the MDM build.
void buildmdm(const e2e::WorkDir& w) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/veq3/catpql3.csv");
  std::string line;
  std::getline(in, line);
  std::string l1, l2, l3;
  int last2 = -1, last3 = -1;
  char buf[128];
  while (std::getline(in, line)) {
    int k3, k2, yb, yo, ym;
    double x;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%d,%d,%d,%lf", &k3, &k2, &yb, &yo, &ym, &x), 6) << line;
    std::snprintf(buf, sizeof buf, "%4d%6d%3d%3d%10.3f\n", k3, k2, yo, ym, x);
    l1 += buf;
    if (k2 != last2) {
      std::snprintf(buf, sizeof buf, "%4d%6d%4d\n", k3, k2, k2 % 3);
      l2 += buf;
    }
    if (k3 != last3) {
      std::snprintf(buf, sizeof buf, "%4d%4d\n", k3, k3 % 2);
      l3 += buf;
    }
    last2 = k2;
    last3 = k3;
  }
  writefile(w.path("l1.dat"), l1);
  writefile(w.path("l2.dat"), l2);
  writefile(w.path("l3.dat"), l3);
  writefile(w.path("t.mdmt"),
            "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
            "numl1var:3\nnuml2var:1\nnuml3var:1\nl1format:(A4,A6,2F3.0,F10.3)\nl2format:(A4,A6,F4.0)\n"
            "l3format:(A4,F4.0)\nl1missing:n\nmdmname:cat.mdm\n*begin l1vars\nYO\nYM\nX\n*end l1vars\n"
            "*begin l2vars\nW2\n*end l2vars\n*begin l3vars\nZ3\n*end l3vars\n");
  auto b = veq3(w, {"-r", "t.mdmt"});
  ASSERT_EQ(b.exitcode, 0) << b.out;
}

const std::string kTail =
    "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nFULLOUTPUT:N\n"
    "MACROIT:100\nMICROIT:2000\nSTOPMACRO:0.000001\nSTOPMICRO:0.0000001\n";

const std::string kOrdinal =
    "NONLIN:ORDINAL,4\nLEVEL1:YO=INTRCPT1+X+THOLD2+THOLD3\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
    "LEVEL2:THOLD2=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL2:THOLD3=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
    "TITLE:ordinal\n";

const std::string kMultinomial =
    "NONLIN:MULTINOMIAL,4\n"
    "LEVEL1:YM=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
    "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
    "LEVEL1:YM=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
    "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
    "LEVEL1:YM=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
    "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
    "TITLE:multinomial\n";

TEST(Veq3CategoryFit, ListingsOfOrdinalAndMultinomialRuns) {
  e2e::WorkDir w;
  buildmdm(w);
  struct Run {
    const char* name;
    const std::string& model;
  };
  for (const Run& run : {Run{"ordinal", kOrdinal}, Run{"multinomial", kMultinomial}})
    for (const char* ext : {"lis", "html"}) {
      const std::string out = std::string(run.name) + "." + ext;
      writefile(w.path("m.veq"), run.model + kTail + "OUTPUT:" + out + "\n");
      auto r = veq3(w, {"cat.mdm", "m.veq"});
      ASSERT_EQ(r.exitcode, 0) << r.out;
      veqtest::comparegolden(readfile(w.path(out)), std::string("veq3/golden/cat_") + run.name + "." + ext);
    }
}

// The ordinal fit models logit P(Y <= c_k): its slope has the sign opposite to clmm's beta
// (clmm models theta_k - beta x), and the thresholds rise like clmm's.
TEST(Veq3CategoryFit, OrdinalSignsAndThresholdsAsClmm) {
  e2e::WorkDir w;
  buildmdm(w);
  writefile(w.path("m.veq"), kOrdinal + kTail + "OUTPUT:o.lis\n");
  auto r = veq3(w, {"cat.mdm", "m.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = readfile(w.path("o.lis"));
  const size_t p = lis.find("Final estimation of fixed effects");
  ASSERT_NE(p, std::string::npos) << lis;
  const std::string table = lis.substr(p);
  std::vector<double> g;
  for (const char* label : {"INTRCPT3, G000", "INTRCPT3, G100", "INTRCPT3, G200", "INTRCPT3, G300"}) {
    std::vector<double> row = e2e::numbersafter(table, label);
    ASSERT_FALSE(row.empty()) << label << "\n" << table;
    g.push_back(row[0]);
  }
  auto ref = e2e::readrefs("veq3/catpql3.ref");
  const double beta = ref["clmm_beta"][0];
  const std::vector<double> theta = ref["clmm_theta"];
  ASSERT_EQ(theta.size(), 3u);
  EXPECT_LT(g[1] * beta, 0.0);
  EXPECT_GT(g[2], 0.0);
  EXPECT_GT(g[3], g[2]);
  EXPECT_GT(theta[1], theta[0]);
  EXPECT_GT(theta[2], theta[1]);
  // The intercept is the first cut point (clmm's theta_1), THOLD2 and THOLD3 the distances of the
  // second and third from it.
  EXPECT_GT(g[0] * theta[0], 0.0);
}

}  // namespace
