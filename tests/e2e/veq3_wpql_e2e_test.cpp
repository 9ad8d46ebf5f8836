// veq3 fits a Bernoulli outcome with sampling weights by penalized quasi-likelihood, from raw
// files: the unit-specific and population-average estimates (files and listing) against an R
// computation of the same weighted working models (tools/veq3/veq3_wpql_fixture.R), constant
// weights against the unweighted run, the golden listing of a weighted run, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "tests/support/testsupport.h"
#include "veq3support.h"

using e2e::binpath;
using e2e::expectrel;
using e2e::filenumbers;
using e2e::readfile;
using e2e::rel;
using e2e::runprog;
using e2e::withoutweighting;
using e2e::writefile;

namespace {

e2e::ProgResult veq3(const e2e::WorkDir& w, std::vector<std::string> args) {
  return e2e::runveq3(w, std::move(args), 120);
}

// Raw files and the MDM file wpql.mdm of tests/data/veq3/wpql3_bern.csv (columns l3, l2, y, x, w2,
// z3, v1, v2, v3): level-1 Y, X, V1; level-2 W2, V2; level-3 Z3, V3. With constant, every weight
// variable holds one value (V1 2.5, V2 0.5, V3 4).
void buildmdm(const e2e::WorkDir& w, bool constant = false) {
  e2e::buildmdm3(w, "veq3/wpql3_bern.csv", "wpql.mdm", {{2, "Y"}, {3, "X"}, {6, "V1"}}, {{4, "W2"}, {7, "V2"}},
                 {{5, "Z3"}, {8, "V3"}}, [constant](std::vector<double>& row) {
                   if (constant) {
                     row[6] = 2.5;
                     row[7] = 0.5;
                     row[8] = 4.0;
                   }
                 });
}

// Y on X with W2 at level 2 and Z3 at level 3; random intercepts at levels 2 and 3 and a random X
// slope at level 2; the dispersion fixed at 1.
std::string command(const std::string& weights, const std::string& out, const std::string& extra = "") {
  return "NONLIN:BERNOULLI\nMACROIT:300\nMICROIT:5000\nSTOPMICRO:0.0000000001\nSTOPMACRO:0.0000001\nFIXSIGMA2:1\n"
         "PRINTVARIANCE-COVARIANCE:Y\nFULLOUTPUT:N\n" +
         extra + weights +
         "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/\n"
         "LEVEL3:W2=INTRCPT3/\nLEVEL2:X=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
         "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:weighted pql\nOUTPUT:" +
         out + "\n";
}

const char* const kAll = "LEVEL1WEIGHT:V1\nLEVEL2WEIGHT:V2\nLEVEL3WEIGHT:V3\n";

// A gamma file: the F gammas and the F x F covariance.
void gammafile(const std::string& path, std::vector<double>& g, std::vector<double>& cov) {
  const std::vector<double> v = filenumbers(path);
  ASSERT_EQ(v.size(), 20u) << path;
  g.assign(v.begin(), v.begin() + 4);
  cov.assign(v.begin() + 4, v.end());
}

// Coefficients and standard errors of the fixed-effect table that follows heading.
void table(const std::string& lis, const std::string& heading, std::vector<double>& g, std::vector<double>& se) {
  const size_t at = lis.find(heading);
  ASSERT_NE(at, std::string::npos) << heading << "\n" << lis;
  g.clear();
  se.clear();
  for (const char* label : {"G000", "G001", "G010", "G100"}) {
    const std::vector<double> row = e2e::numbersafter(lis, label, at);
    ASSERT_GE(row.size(), 2u) << label;
    g.push_back(row[0]);
    se.push_back(row[1]);
  }
}

// Level-2 weights alone, and all three weights: the unit-specific gammas, their model-based
// covariance (gamvcus.dat) and weighted standard errors (listing), the taus (tauvc.dat), and the
// population-average gammas, covariance (gamvcpa.dat) and weighted standard errors.
TEST(Veq3WeightedPql, EstimatesAgreeWithTheRComputation) {
  e2e::WorkDir w;
  buildmdm(w);
  auto ref = e2e::readrefs("veq3/wpql3_bern.ref");
  const struct {
    const char* tag;
    const char* weights;
  } cases[] = {{"w010", "LEVEL2WEIGHT:V2\n"}, {"w111", kAll}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string t = c.tag;
    writefile(w.path("w.veq"), command(c.weights, "w.lis"));
    auto r = veq3(w, {"wpql.mdm", "w.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string lis = readfile(w.path("w.lis"));
    std::vector<double> g, cov, se;
    gammafile(w.path("gamvcus.dat"), g, cov);
    expectrel(g, ref[t + "_gamma"], 1e-4, "unit-specific gamma");
    expectrel(cov, ref[t + "_gamcov"], 1e-3, "unit-specific gamcov");
    // tauvc.dat: the TauPi rows, the TauBeta row, the covariance rows of the taus, sigma2.
    const std::vector<double> tv = filenumbers(w.path("tauvc.dat"));
    ASSERT_EQ(tv.size(), 4u + 1u + 16u + 1u);
    expectrel({tv[0], tv[2], tv[3]}, ref[t + "_taupi"], 1e-3, "taupi");
    expectrel({tv[4]}, ref[t + "_taubeta"], 1e-3, "taubeta");
    EXPECT_EQ(tv.back(), 1.0);
    table(lis, "Final estimation of fixed effects: (Unit-specific model)", g, se);
    expectrel(g, ref[t + "_gamma"], 1e-4, "printed unit-specific gamma");
    expectrel(se, ref[t + "_se"], 1e-3, "printed unit-specific weighted se");
    gammafile(w.path("gamvcpa.dat"), g, cov);
    expectrel(g, ref[t + "_pagamma"], 1e-4, "population-average gamma");
    expectrel(cov, ref[t + "_pagamcov"], 1e-3, "population-average gamcov");
    table(lis, "Final estimation of fixed effects: (Population-average model)", g, se);
    expectrel(g, ref[t + "_pagamma"], 1e-4, "printed population-average gamma");
    expectrel(se, ref[t + "_pase"], 1e-3, "printed population-average weighted se");
  }
}

// Weights that are constant at every level normalise to 1: the run is the unweighted one, file
// for file and line for line but the weighting table (and the command-file name).
TEST(Veq3WeightedPql, ConstantWeightsReproduceTheUnweightedRun) {
  e2e::WorkDir w;
  buildmdm(w, true);
  writefile(w.path("u.veq"), command("", "u.lis"));
  auto u = veq3(w, {"wpql.mdm", "u.veq"});
  ASSERT_EQ(u.exitcode, 0) << u.out;
  const std::string ulis = readfile(w.path("u.lis"));
  std::map<std::string, std::string> files;
  for (const char* f : {"gamvcus.dat", "gamvcpa.dat", "gamvcpar.dat", "tauvc.dat"}) files[f] = readfile(w.path(f));
  writefile(w.path("u.veq"), command(kAll, "u.lis"));
  auto c = veq3(w, {"wpql.mdm", "u.veq"});
  ASSERT_EQ(c.exitcode, 0) << c.out;
  const std::string clis = readfile(w.path("u.lis"));
  EXPECT_NE(clis.find("Weighting Specification"), std::string::npos);
  EXPECT_EQ(withoutweighting(clis), ulis);
  for (const auto& [name, text] : files) EXPECT_EQ(readfile(w.path(name)), text) << name;
}

// The listing of a run with all three weights, text and HTML.
TEST(Veq3WeightedPql, ListingGoldens) {
  e2e::WorkDir w;
  buildmdm(w);
  for (const char* ext : {"lis", "html"}) {
    const std::string out = std::string("w.") + ext;
    writefile(w.path("w.veq"), command(kAll, out));
    auto r = veq3(w, {"wpql.mdm", "w.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    veqtest::comparegolden(readfile(w.path(out)), std::string("veq3/golden/wpql3_bern.") + ext);
  }
}

// Refusals before the first pass: Laplace-6 and the quadrature integrate the unweighted
// likelihood, and level-1 with level-3 weights cannot be normalised without level-2 weights.
TEST(Veq3WeightedPql, RefusalsEndWithTheirMessages) {
  e2e::WorkDir w;
  buildmdm(w);
  const char* const engines = "Sampling weights with LAPLACE: or AGQ: are not available in this version of VEQ3.";
  const struct {
    const char* weights;
    const char* extra;
    const char* message;
  } cases[] = {
      {"LEVEL2WEIGHT:V2\n", "LAPLACE:Y,10\n", engines},
      {"LEVEL2WEIGHT:V2\n", "AGQ:Y,10,7\n", engines},
      {"LEVEL1WEIGHT:V1\nLEVEL3WEIGHT:V3\n", "",
       "\nUnable to do only level-1 and level-3 weights.\n"
       "To run the analysis VEQ3 must be able to compute W(i|jk), W(j|k) and W(k).\n"
       "We cannot compute these three quantities based on the information provided.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.weights) + c.extra);
    writefile(w.path("w.veq"), command(c.weights, "w.lis", c.extra));
    auto r = veq3(w, {"wpql.mdm", "w.veq"});
    EXPECT_EQ(r.exitcode, 100) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("MACRO ITERATION"), std::string::npos) << r.out;
  }
}

}  // namespace
