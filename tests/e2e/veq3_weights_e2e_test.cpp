// veq3 with sampling weights, from raw files: the weighted fit of all three weight variables
// (its listing as a golden file and its gammas and standard errors against the R computation
// of tools/veq3/veq3_weights_fixture.R), and level-1 with level-3 weights refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "tests/support/testsupport.h"
#include "veq3support.h"

using e2e::binpath;
using e2e::readfile;
using e2e::runprog;
using e2e::writefile;

namespace {

// Each analysis is given 60 seconds; the MDM build goes through makemdm3, which has its own limit.
e2e::ProgResult veq3(const e2e::WorkDir& w, std::vector<std::string> args) {
  return e2e::runveq3(w, std::move(args), 60);
}

// The MDM file "w.mdm" of tests/data/veq3/weights.csv, built by veq3 -r from three raw files.
void buildmdm(const e2e::WorkDir& w) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/veq3/weights.csv");
  std::string line, l1, l2, l3;
  std::getline(in, line);
  // -1 stands for "no unit yet", so the first record opens a unit at both levels provided the IDs
  // are not negative.
  int last2 = -1, last3 = -1;
  char buf[160];
  while (std::getline(in, line)) {
    int k3, k2;
    double y, x, w1, w2, z3, w3;
    // A malformed row ends only this function, which must return void for ASSERT_EQ to compile;
    // the calling test goes on.
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%lf,%lf,%lf,%lf,%lf,%lf", &k3, &k2, &y, &x, &w1, &w2, &z3, &w3), 8);
    // The widths must match l1format below: A4, A5 and 3F10.4 make 39 characters. A wider value
    // would shift the columns after it.
    std::snprintf(buf, sizeof buf, "%4d%5d%10.4f%10.4f%10.4f\n", k3, k2, y, x, w1);
    l1 += buf;
    // Only a change of ID from the row before opens a unit, so the CSV must keep the rows of a
    // unit together.
    if (k2 != last2) {
      std::snprintf(buf, sizeof buf, "%4d%5d%10.4f\n", k3, k2, w2);
      l2 += buf;
    }
    if (k3 != last3) {
      std::snprintf(buf, sizeof buf, "%4d%10.4f%10.4f\n", k3, z3, w3);
      l3 += buf;
    }
    last2 = k2;
    last3 = k3;
  }
  e2e::makemdm3(w, l1, l2, l3,
                "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
                "numl1var:3\nnuml2var:1\nnuml3var:2\nl1format:(A4,A5,3F10.4)\nl2format:(A4,A5,F10.4)\n"
                "l3format:(A4,2F10.4)\nl1missing:n\nmdmname:w.mdm\n*begin l1vars\nY\nX\nW1\n*end l1vars\n"
                "*begin l2vars\nW2\n*end l2vars\n*begin l3vars\nZ3\nW3\n*end l3vars\n");
}

// The weights argument is spliced in between complete lines, so it must be empty or end with a
// newline. The small STOPVAL lets the estimates settle well below the 2e-6 tolerance of the
// comparison.
std::string command(const std::string& weights, const std::string& out) {
  return "NUMIT:5000\nSTOPVAL:0.000000000001\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
         "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/\n"
         "LEVEL2:X=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3/\n" +
         weights +
         "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nFULLOUTPUT:N\n"
         "OUTPUT:" + out + "\nTITLE:weighted\n";
}

TEST(Veq3Weights, WeightedFitListingAndEstimates) {
  e2e::WorkDir w;
  buildmdm(w);
  // The model and weights are the same in both passes; only the extension of the output name
  // differs, and each listing has its own golden file.
  for (const char* out : {"w.lis", "w.html"}) {
    writefile(w.path("w.veq"), command("LEVEL1WEIGHT:W1\nLEVEL2WEIGHT:W2\nLEVEL3WEIGHT:W3\n", out));
    auto r = veq3(w, {"w.mdm", "w.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string lis = readfile(w.path(out));
    veqtest::comparegolden(lis, std::string("veq3/golden/weighted_") + out);
    // The comparison with the R values reads the text listing; the HTML one is held to its golden
    // file alone.
    if (std::string(out) != "w.lis") continue;
    EXPECT_NE(lis.find(" Level 2       yes"), std::string::npos) << lis;
    // The fixed-effect table: each gamma as printed (6 places) and its standard error from the
    // weighted covariance.
    auto ref = e2e::readrefs("veq3/weights.ref");
    const size_t p = lis.find("Final estimation of fixed effects:");
    ASSERT_NE(p, std::string::npos) << lis;
    // Cutting the table off at the next "The outcome variable" keeps the labels from matching in a
    // later table. If that text is not found, the count runs past the end and substr stops at the
    // end of the listing.
    const std::string table = lis.substr(p, lis.find("The outcome variable", p) - p);
    const std::vector<double>& g = ref["fit111_gamma"];
    const std::vector<double>& v = ref["fit111_wgamcov"];
    int i = 0;
    for (const char* label : {"INTRCPT3, G000", "Z3, G001", "INTRCPT3, G100"}) {
      std::vector<double> row = e2e::numbersafter(table, label);
      ASSERT_GE(row.size(), 2u) << label << "\n" << table;
      EXPECT_NEAR(row[0], g[static_cast<size_t>(i)], 2e-6) << label;
      // The covariance is a 3 x 3 matrix stored as one vector, so its diagonal lies at 0, 4 and 8:
      // for i = 2, v[8] is the variance of G100 and its root the standard error.
      EXPECT_NEAR(row[1], std::sqrt(v[static_cast<size_t>(i) * 4]), 2e-6) << label;
      ++i;
    }
  }
}

TEST(Veq3Weights, LevelOneAndThreeWeightsAloneAreRefused) {
  e2e::WorkDir w;
  buildmdm(w);
  // The MDM file is the one the weighted fit accepts, so the refusal comes from the missing
  // LEVEL2WEIGHT line alone.
  writefile(w.path("w.veq"), command("LEVEL1WEIGHT:W1\nLEVEL3WEIGHT:W3\n", "w.lis"));
  auto r = veq3(w, {"w.mdm", "w.veq"});
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find("\nUnable to do only level-1 and level-3 weights.\n"
                       "To run the analysis VEQ3 must be able to compute W(i|jk), W(j|k) and W(k).\n"
                       "We cannot compute these three quantities based on the information provided.\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
