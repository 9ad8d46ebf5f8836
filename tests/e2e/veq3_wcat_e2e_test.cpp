// veq3 fits an ordinal outcome with sampling weights, from raw files: the gammas, their
// model-based covariance (gamvcus.dat), the taus (tauvc.dat) and the weighted standard errors of
// the listing against an R computation of the same weighted PQL loop
// (tools/veq3/veq3_wcat_fixture.R), and constant weights against the unweighted run.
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

// How the MDM file treats the records of level-2 unit 101 and the third record of unit 205.
enum class Gone { none, missing, absent };

// Raw files and the MDM file wcat.mdm of tests/data/veq3/wcatpql3.csv (columns l3, l2, yb, yo,
// ym, x, v1, v2, v3): level-1 YO, X, V1; level-2 V2; level-3 V3. With constant, every weight
// variable holds one value. gone: the chosen records have a missing X (deleted when the analysis
// runs), or are left out of the raw file.
void buildmdm(const e2e::WorkDir& w, bool constant = false, Gone gone = Gone::none) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/veq3/wcatpql3.csv");
  std::string line, l1, l2, l3;
  std::getline(in, line);
  int last2 = -1, last3 = -1, inunit = 0;
  char buf[160];
  while (std::getline(in, line)) {
    int k3, k2, yb, yo, ym;
    double x, v1, v2, v3;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%d,%d,%d,%lf,%lf,%lf,%lf", &k3, &k2, &yb, &yo, &ym, &x, &v1, &v2, &v3), 9)
        << line;
    if (constant) {
      v1 = 1.5;
      v2 = 3.0;
      v3 = 0.25;
    }
    inunit = k2 == last2 ? inunit + 1 : 0;
    const bool chosen = gone != Gone::none && (k2 == 101 || (k2 == 205 && inunit == 2));
    if (chosen && gone == Gone::missing) x = -99.0;
    std::snprintf(buf, sizeof buf, "%4d%6d%3d%10.3f%10.3f\n", k3, k2, yo, x, v1);
    if (!(chosen && gone == Gone::absent)) l1 += buf;
    if (k2 != last2) {
      std::snprintf(buf, sizeof buf, "%4d%6d%10.3f\n", k3, k2, v2);
      l2 += buf;
    }
    if (k3 != last3) {
      std::snprintf(buf, sizeof buf, "%4d%10.3f\n", k3, v3);
      l3 += buf;
    }
    last2 = k2;
    last3 = k3;
  }
  e2e::makemdm3(w, l1, l2, l3,
                "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
                "numl1var:3\nnuml2var:1\nnuml3var:1\nl1format:(A4,A6,F3.0,2F10.3)\nl2format:(A4,A6,F10.3)\n"
                "l3format:(A4,F10.3)\n" +
                    std::string(gone == Gone::missing ? "l1missing:y/SAME\n-99\ntimeofdeletion:analysis\n" : "l1missing:n\n") +
                    "mdmname:wcat.mdm\n*begin l1vars\nYO\nX\nV1\n*end l1vars\n"
                "*begin l2vars\nV2\n*end l2vars\n*begin l3vars\nV3\n*end l3vars\n");
}

// ORDINAL,4: random intercepts at levels 2 and 3, X and the thresholds fixed.
std::string command(const std::string& weights, const std::string& out) {
  return "NONLIN:ORDINAL,4\nLEVEL1:YO=INTRCPT1+X+THOLD2+THOLD3\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
         "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
         "LEVEL2:THOLD2=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL2:THOLD3=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
         "TITLE:weighted ordinal\nLEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\n"
         "FULLOUTPUT:N\nMACROIT:200\nMICROIT:5000\nSTOPMACRO:0.0000001\nSTOPMICRO:0.0000000001\n"
         "PRINTVARIANCE-COVARIANCE:Y\n" +
         weights + "OUTPUT:" + out + "\n";
}

const char* const kAll = "LEVEL1WEIGHT:V1\nLEVEL2WEIGHT:V2\nLEVEL3WEIGHT:V3\n";

// Level-2 weights alone, and all three weights.
TEST(Veq3WeightedCategories, OrdinalEstimatesAgreeWithTheRComputation) {
  e2e::WorkDir w;
  buildmdm(w);
  auto ref = e2e::readrefs("veq3/wcatpql3.ref");
  const struct {
    const char* tag;
    const char* weights;
  } cases[] = {{"o010", "LEVEL2WEIGHT:V2\n"}, {"o111", kAll}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string t = c.tag;
    writefile(w.path("w.veq"), command(c.weights, "w.lis"));
    auto r = veq3(w, {"wcat.mdm", "w.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::vector<double> gv = filenumbers(w.path("gamvcus.dat"));
    ASSERT_EQ(gv.size(), 20u);
    expectrel({gv.begin(), gv.begin() + 4}, ref[t + "_gamma"], 1e-3, "gamma");
    expectrel({gv.begin() + 4, gv.end()}, ref[t + "_gamcov"], 1e-3, "gamcov");
    // tauvc.dat: TauPi, TauBeta, the covariance rows of the two taus, sigma2 (1).
    const std::vector<double> tv = filenumbers(w.path("tauvc.dat"));
    ASSERT_EQ(tv.size(), 7u);
    expectrel({tv[0]}, ref[t + "_taupi"], 1e-3, "taupi");
    expectrel({tv[1]}, ref[t + "_taubeta"], 1e-3, "taubeta");
    EXPECT_EQ(tv.back(), 1.0);
    // The fixed-effect table of the listing: the gammas with their weighted standard errors.
    const std::string lis = readfile(w.path("w.lis"));
    const size_t at = lis.find("Final estimation of fixed effects");
    ASSERT_NE(at, std::string::npos) << lis;
    std::vector<double> g, se;
    for (const char* label : {"G000", "G100", "G200", "G300"}) {
      const std::vector<double> row = e2e::numbersafter(lis, label, at);
      ASSERT_GE(row.size(), 2u) << label;
      g.push_back(row[0]);
      se.push_back(row[1]);
    }
    expectrel(g, ref[t + "_gamma"], 1e-3, "printed gamma");
    expectrel(se, ref[t + "_se"], 1e-3, "printed weighted se");
  }
}

// Weights constant at every level normalise to 1: the run is the unweighted one, its files and
// its listing but the weighting table.
TEST(Veq3WeightedCategories, ConstantWeightsReproduceTheUnweightedRun) {
  e2e::WorkDir w;
  buildmdm(w, true);
  writefile(w.path("u.veq"), command("", "u.lis"));
  auto u = veq3(w, {"wcat.mdm", "u.veq"});
  ASSERT_EQ(u.exitcode, 0) << u.out;
  const std::string ulis = readfile(w.path("u.lis"));
  std::map<std::string, std::string> files;
  for (const char* f : {"gamvcus.dat", "gamvcr.dat", "tauvc.dat"}) files[f] = readfile(w.path(f));
  writefile(w.path("u.veq"), command(kAll, "u.lis"));
  auto c = veq3(w, {"wcat.mdm", "u.veq"});
  ASSERT_EQ(c.exitcode, 0) << c.out;
  const std::string clis = readfile(w.path("u.lis"));
  EXPECT_NE(clis.find("Weighting Specification"), std::string::npos);
  EXPECT_EQ(withoutweighting(clis), ulis);
  for (const auto& [name, text] : files) EXPECT_EQ(readfile(w.path(name)), text) << name;
}

// Records deleted at run time for a missing value (-99 in X, which would move every estimate
// were it kept) leave the weights of the others as if they had never been there: a whole level-2
// unit and one record of another.
TEST(Veq3WeightedCategories, RecordsDeletedAtRunTimeAsIfAbsent) {
  std::map<std::string, std::string> files[2];
  int i = 0;
  for (Gone gone : {Gone::missing, Gone::absent}) {
    e2e::WorkDir w;
    buildmdm(w, false, gone);
    writefile(w.path("w.veq"), command(kAll, "w.lis"));
    auto r = veq3(w, {"wcat.mdm", "w.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    for (const char* f : {"gamvcus.dat", "gamvcr.dat", "tauvc.dat"}) files[i][f] = readfile(w.path(f));
    ++i;
  }
  for (const auto& [name, text] : files[0]) EXPECT_EQ(text, files[1][name]) << name;
}

}  // namespace
