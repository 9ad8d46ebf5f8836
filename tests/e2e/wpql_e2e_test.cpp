// veq2 fits Bernoulli and ordinal outcomes with level-1 and level-2 sampling weights by penalized
// quasi-likelihood: the estimates against an R computation of the same weighted working models
// (tools/veq2/wpql_fixture.R), constant weights against the unweighted run, the golden listing of a
// weighted run, and the refusal of the engines without a weighted likelihood.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "tests/support/testsupport.h"
#include "veq3support.h"

using e2e::expectrel;
using e2e::filenumbers;
using e2e::readfile;
using e2e::withoutweighting;
using e2e::writefile;

namespace {

// wpql.mdm from tests/data/veq2/wpql.csv (unit, y, x, v1, yo, yp, w, v2): level-1 Y X V1 YO YP, level-2
// W V2.
// With constant, V1 is 2.5 and V2 0.5 everywhere.
void buildmdm(const e2e::WorkDir& w, bool constant = false) {
  auto edit = [constant](std::vector<double>& row) {
    if (!constant) return;
    row[2] = 2.5;
    row[6] = 0.5;
  };
  ASSERT_EQ(e2e::buildmdm(w, "veq2/wpql.csv", {"Y", "X", "V1", "YO", "YP"}, {"W", "V2"}, "wpql.mdm", edit).exitcode, 0);
}

const char* const kBoth = "LEVEL1WEIGHT:V1\nLEVEL2WEIGHT:V2\n";

std::string tail(const std::string& out) {
  return "MACROIT:300,N\nMICROIT:5000\nSTOPMICRO:0.0000000001\nSTOPMACRO:0.0000001\nFIXSIGMA2:1.0\nMLF:Y\n"
         "PRINTVARIANCE-COVARIANCE:Y\nFULLOUTPUT:N\nHYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\n"
         "LEVEL1DELETION:NONE\nTITLE:weighted pql\nOUTPUT:" +
         out + "\n";
}

// Y on X, the intercept on W; random intercept and X slope.
std::string bernoulli(const std::string& weights, const std::string& out, const std::string& extra = "") {
  return "NONLIN:BERNOULLI\nPOPAVIT:1\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
         "LEVEL2:X=INTRCPT2+RANDOM/\n" +
         weights + extra + tail(out);
}

// YP on X, the intercept on W with a random intercept.
std::string poisson(const std::string& weights, const std::string& out) {
  return "NONLIN:POISSON\nPOPAVIT:1\nLEVEL1:YP=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
         "LEVEL2:X=INTRCPT2/\n" +
         weights + tail(out);
}

// Three ordered categories of YO on X, the intercept on W with a random intercept.
std::string ordinal(const std::string& weights, const std::string& out) {
  return "NONLIN:ORDINAL,3\nLEVEL1:YO=INTRCPT1+X+THOLD2+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
         "LEVEL2:X=INTRCPT2/\nLEVEL2:THOLD2=INTRCPT2/\n" +
         weights + tail(out);
}

// Baseline logits of YO (the highest category the reference) on X, the intercept on W; a random
// intercept in the first equation set only.
std::string multinomial(const std::string& weights, const std::string& out) {
  return "NONLIN:MULTINOMIAL,3\nLEVEL1:YO=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
         "LEVEL2:X=INTRCPT2/\nLEVEL1:YO=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W/\nLEVEL2:X=INTRCPT2/\n" +
         weights + tail(out);
}

// A gamma file: the F gammas and the standard errors from its F x F dispersion.
void gammafile(const std::string& path, size_t F, std::vector<double>& g, std::vector<double>& se) {
  const std::vector<double> v = filenumbers(path);
  ASSERT_EQ(v.size(), F + F * F) << path;
  g.assign(v.begin(), v.begin() + static_cast<long>(F));
  se.clear();
  for (size_t i = 0; i < F; ++i) se.push_back(std::sqrt(v[F + i * F + i]));
}

// Coefficients and standard errors of the fixed-effect table that follows heading.
void table(const std::string& lis, const std::string& heading, const std::vector<const char*>& labels,
           std::vector<double>& g, std::vector<double>& se) {
  const size_t at = lis.find(heading);
  ASSERT_NE(at, std::string::npos) << heading << "\n" << lis;
  g.clear();
  se.clear();
  for (const char* label : labels) {
    const std::vector<double> row = e2e::numbersafter(lis, label, at);
    ASSERT_GE(row.size(), 2u) << label;
    g.push_back(row[0]);
    se.push_back(row[1]);
  }
}

// Unit-specific and population-average Bernoulli and Poisson estimates, and the ordinal fit: gammas from the
// files and the listing, model-based standard errors (gamvc files), the weighted ones of the
// tables, the robust ones (gamvc...r files) and the taus.
TEST(Veq2WeightedPql, EstimatesAgreeWithTheRComputation) {
  e2e::WorkDir w;
  buildmdm(w);
  auto ref = e2e::readrefs("veq2/wpql.ref");
  std::vector<double> g, se;
  const struct {
    const char* tag;
    std::string (*model)(const std::string&, const std::string&);
    std::vector<size_t> tau;  // the entries of tauvc.dat that hold the lower triangle of tau
  } cases[] = {
      {"bern", [](const std::string& wt, const std::string& o) { return bernoulli(wt, o); }, {0, 1, 3}},
      {"pois", poisson, {0}},
  };
  const std::vector<const char*> labels = {"G00", "G01", "G10"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string t = c.tag;
    writefile(w.path("b.veq"), c.model(kBoth, "b.lis"));
    auto r = e2e::runveq2(w, "wpql.mdm b.veq");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string lis = readfile(w.path("b.lis"));
    gammafile(w.path("gamvcus.dat"), 3, g, se);
    expectrel(g, ref[t + "_us_gamma"], 1e-4, "unit-specific gamma");
    expectrel(se, ref[t + "_us_se"], 1e-3, "unit-specific model-based se");
    gammafile(w.path("gamvcusr.dat"), 3, g, se);
    expectrel(se, ref[t + "_us_rse"], 1e-3, "unit-specific robust se");
    table(lis, "Final estimation of fixed effects: (Unit-specific model)", labels, g, se);
    expectrel(g, ref[t + "_us_gamma"], 1e-4, "printed unit-specific gamma");
    expectrel(se, ref[t + "_us_wse"], 1e-3, "printed unit-specific weighted se");
    const std::vector<double> tv = filenumbers(w.path("tauvc.dat"));
    std::vector<double> tau;
    for (size_t k : c.tau) tau.push_back(k < tv.size() ? tv[k] : 0.0);
    expectrel(tau, ref[t + "_us_tau"], 1e-3, "tau");
    gammafile(w.path("gamvcpa.dat"), 3, g, se);
    expectrel(g, ref[t + "_pa_gamma"], 1e-4, "population-average gamma");
    expectrel(se, ref[t + "_pa_se"], 1e-3, "population-average model-based se");
    gammafile(w.path("gamvcpar.dat"), 3, g, se);
    expectrel(se, ref[t + "_pa_rse"], 1e-3, "population-average robust se");
    table(lis, "Final estimation of fixed effects: (Population-average model)", labels, g, se);
    expectrel(g, ref[t + "_pa_gamma"], 1e-4, "printed population-average gamma");
    expectrel(se, ref[t + "_pa_wse"], 1e-3, "printed population-average weighted se");
  }
  {
    SCOPED_TRACE("ordinal");
    writefile(w.path("o.veq"), ordinal(kBoth, "o.lis"));
    auto r = e2e::runveq2(w, "wpql.mdm o.veq");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string lis = readfile(w.path("o.lis"));
    gammafile(w.path("gamvc.dat"), 4, g, se);
    expectrel(g, ref["ord_gamma"], 1e-4, "gamma");
    expectrel(se, ref["ord_se"], 1e-3, "model-based se");
    gammafile(w.path("gamvcr.dat"), 4, g, se);
    expectrel(se, ref["ord_rse"], 1e-3, "robust se");
    table(lis, "Final estimation of fixed effects:", {"G00", "G01", "G10", "d(2    )"}, g, se);
    expectrel(g, ref["ord_gamma"], 1e-4, "printed gamma");
    expectrel(se, ref["ord_wse"], 1e-3, "printed weighted se");
    const std::vector<double> tv = filenumbers(w.path("tauvc.dat"));
    ASSERT_GE(tv.size(), 1u);
    expectrel({tv[0]}, ref["ord_tau"], 1e-3, "tau");
  }
}

// Weights constant at both levels normalise to 1: the run is the unweighted one, file for file and
// line for line but the weighting table.
TEST(Veq2WeightedPql, ConstantWeightsReproduceTheUnweightedRun) {
  e2e::WorkDir w;
  buildmdm(w, true);
  const struct {
    const char* name;
    std::string (*model)(const std::string&, const std::string&);
    std::vector<const char*> files;
  } cases[] = {
      {"bernoulli", [](const std::string& wt, const std::string& o) { return bernoulli(wt, o); },
       {"gamvcus.dat", "gamvcusr.dat", "gamvcpa.dat", "gamvcpar.dat", "tauvc.dat"}},
      {"ordinal", ordinal, {"gamvc.dat", "gamvcr.dat", "tauvc.dat"}},
      {"multinomial", multinomial, {"gamvc.dat", "gamvcr.dat", "tauvc.dat"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writefile(w.path("u.veq"), c.model("", "u.lis"));
    auto u = e2e::runveq2(w, "wpql.mdm u.veq");
    ASSERT_EQ(u.exitcode, 0) << u.out;
    const std::string ulis = readfile(w.path("u.lis"));
    std::map<std::string, std::string> files;
    for (const char* f : c.files) files[f] = readfile(w.path(f));
    writefile(w.path("u.veq"), c.model(kBoth, "u.lis"));
    auto k = e2e::runveq2(w, "wpql.mdm u.veq");
    ASSERT_EQ(k.exitcode, 0) << k.out;
    const std::string klis = readfile(w.path("u.lis"));
    EXPECT_NE(klis.find("Weighting Specification"), std::string::npos);
    EXPECT_EQ(withoutweighting(klis), ulis);
    for (const auto& [name, text] : files) EXPECT_EQ(readfile(w.path(name)), text) << name;
  }
}

// Records deleted at analysis time weigh as if absent: unit 3 loses every record (X missing) and
// the first record of unit 5 its weight; both models then equal the runs on the data without
// those records.
TEST(Veq2WeightedPql, RecordsDeletedAtRunTimeWeighAsIfAbsent) {
  e2e::WorkDir w;
  const std::vector<std::vector<double>> rows = e2e::readcsv("veq2/wpql.csv");
  auto mdm = [&](const std::string& name, bool removed) {
    FILE* l1 = std::fopen(w.path("l1.dat").c_str(), "w");
    FILE* l2 = std::fopen(w.path("l2.dat").c_str(), "w");
    ASSERT_TRUE(l1 && l2);
    int last = 0;
    bool first5 = true;
    for (const auto& r : rows) {
      const int unit = static_cast<int>(r[0]);
      double x = r[2], v1 = r[3];
      const bool gone = unit == 3 || (unit == 5 && first5);
      if (unit == 3) x = -9.0;
      if (unit == 5 && first5) {
        v1 = -9.0;
        first5 = false;
      }
      if (removed && gone) continue;
      std::fprintf(l1, "%4d%10.4f%10.4f%10.4f%10.4f%10.4f\n", unit, r[1], x, v1, r[4], r[5]);
      if (unit != last) std::fprintf(l2, "%4d%10.4f%10.4f\n", unit, r[6], r[7]);
      last = unit;
    }
    std::fclose(l1);
    std::fclose(l2);
    writefile(w.path("t.mdmt"),
              "#VEQ2 MDM CREATION TEMPLATE\nRAWDATTYPE:ASCII\nL1FNAME:l1.dat\nL2FNAME:l2.dat\nNUML1VAR:5\nNUML2VAR:2\n"
              "L1FORMAT:(A4,5F10.4)\nL2FORMAT:(A4,2F10.4)\nMDMNAME:" +
                  name + "\n*BEGIN L1VARS\nY\nX\nV1\nYO\nYP\n*END L1VARS\n*BEGIN L2VARS\nW\nV2\n*END L2VARS\n" +
                  (removed ? "L1MISSING:N\n" : "L1MISSING:Y/SAME\n-9\nTIMEOFDELETION:A\n"));
    ASSERT_EQ(e2e::runveq2(w, "-r t.mdmt").exitcode, 0);
  };
  mdm("miss.mdm", false);
  mdm("gone.mdm", true);
  const struct {
    const char* name;
    std::string (*model)(const std::string&, const std::string&);
    const char* file;
  } cases[] = {
      {"bernoulli", [](const std::string& wt, const std::string& o) { return bernoulli(wt, o); }, "gamvcpa.dat"},
      {"ordinal", ordinal, "gamvc.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> want;
    for (const char* m : {"gone.mdm", "miss.mdm"}) {
      writefile(w.path("d.veq"), c.model(kBoth, "d.lis"));
      auto r = e2e::runveq2(w, std::string(m) + " d.veq");
      ASSERT_EQ(r.exitcode, 0) << r.out;
      const std::vector<double> got = filenumbers(w.path(c.file));
      if (want.empty()) {
        want = got;
        continue;
      }
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9 * std::max(1.0, std::fabs(want[i]))) << i;
    }
  }
}

// The listing of the weighted Bernoulli run, text and HTML.
TEST(Veq2WeightedPql, ListingGoldens) {
  e2e::WorkDir w;
  buildmdm(w);
  for (const char* ext : {"lis", "html"}) {
    const std::string out = std::string("w.") + ext;
    writefile(w.path("w.veq"), bernoulli(kBoth, out));
    auto r = e2e::runveq2(w, "wpql.mdm w.veq");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    veqtest::comparegolden(readfile(w.path(out)), std::string("veq2/golden/wpql_bern.") + ext);
  }
}

// Laplace-6, Laplace-8 and the quadrature have no weighted likelihood: a weighted run asking for
// them ends before its first pass.
TEST(Veq2WeightedPql, EnginesWithoutAWeightedLikelihoodAreRefused) {
  e2e::WorkDir w;
  buildmdm(w);
  for (const char* extra : {"LAPLACE6:Y,10\n", "LAPLACE8:Y,10\n", "AGQ:Y,10,7\n"}) {
    SCOPED_TRACE(extra);
    writefile(w.path("w.veq"), bernoulli("LEVEL2WEIGHT:V2\n", "w.lis", extra));
    auto r = e2e::runveq2(w, "wpql.mdm w.veq");
    EXPECT_EQ(r.exitcode, 100) << r.out;
    EXPECT_NE(r.out.find("Sampling weights with LAPLACE6:, LAPLACE8: or AGQ: are not available in this version of VEQ2."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("MACRO ITERATION"), std::string::npos) << r.out;
  }
}

}  // namespace
