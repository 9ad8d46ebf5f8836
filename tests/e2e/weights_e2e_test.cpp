// Weighted runs of veq2 (LEVEL1WEIGHT:, LEVEL2WEIGHT:): equal weights give the unweighted fit
// (weights force full maximum likelihood), and a weighted listing keeps its form (golden files).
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

namespace {

using Work = e2e::WorkDir;

// em_rs as an MDM file: level 1 Y X Z E (2, equal) V (1 + (unit + record) mod 3);
// level 2 W Q (3, equal) R (1 + unit mod 4).
void makemdm(const Work& w) {
  auto split = [](const std::vector<double>& r, int k, std::vector<double>& l1, std::vector<double>& l2) {
    int unit = static_cast<int>(r[0]);
    l1 = {r[1], r[2], r[3], 2.0, 1.0 + (unit + k) % 3};
    l2 = {r[4], 3.0, 1.0 + unit % 4};
  };
  ASSERT_EQ(e2e::buildmdm(w, "veq2/em_rs.csv", {"Y", "X", "Z", "E", "V"}, {"W", "Q", "R"}, "w.mdm", split).exitcode, 0);
}

std::string cmdfile(const std::string& weights, const std::string& out) {
  return "NUMIT:5000,N\nSTOPVAL:0.0000000001\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
         "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2+RANDOM/\nLEV1OLS:0\nHYPOTH:n\nCONSTRAIN:N\n"
         "HETEROL1VAR:n\nLVR:n\nRESFIL1:N\nRESFIL2:N\nMLF:Y\nFULLOUTPUT:Y\nTITLE:weights\n"
         "PRINTVARIANCE-COVARIANCE:Y\nOUTPUT:" +
         out + "\n" + weights;
}

std::vector<double> numbers(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// The listing from the fixed-effects table on (the tables that the weights may change).
std::string fixedtables(const std::string& lis) {
  size_t p = lis.find("Final estimation of fixed effects");
  return p == std::string::npos ? lis : lis.substr(p);
}

TEST(WeightedRuns, EqualWeightsReproduceTheUnweightedFit) {
  Work w;
  makemdm(w);
  e2e::writefile(w.path("u.veq"), cmdfile("", "u.lis"));
  ASSERT_EQ(e2e::runveq2(w, "w.mdm u.veq").exitcode, 0);
  const std::vector<double> gam = numbers(e2e::readfile(w.path("gamvc.dat")));
  const std::vector<double> tau = numbers(e2e::readfile(w.path("tauvc.dat")));
  const std::string lis = fixedtables(e2e::readfile(w.path("u.lis")));
  for (const char* weights : {"LEVEL1WEIGHT:E\n", "LEVEL2WEIGHT:Q\n", "LEVEL1WEIGHT:E\nLEVEL2WEIGHT:Q\n"}) {
    SCOPED_TRACE(weights);
    e2e::writefile(w.path("w.veq"), cmdfile(weights, "w.lis"));
    ASSERT_EQ(e2e::runveq2(w, "w.mdm w.veq").exitcode, 0);
    const std::vector<double> g2 = numbers(e2e::readfile(w.path("gamvc.dat")));
    const std::vector<double> t2 = numbers(e2e::readfile(w.path("tauvc.dat")));
    ASSERT_EQ(g2.size(), gam.size());
    ASSERT_EQ(t2.size(), tau.size());
    for (size_t i = 0; i < gam.size(); ++i) EXPECT_NEAR(g2[i], gam[i], 1e-10 * std::max(1.0, std::fabs(gam[i]))) << i;
    for (size_t i = 0; i < tau.size(); ++i) EXPECT_NEAR(t2[i], tau[i], 1e-10 * std::max(1.0, std::fabs(tau[i]))) << i;
    // The printed standard errors (the weighted dispersion) equal the model-based ones.
    EXPECT_EQ(fixedtables(e2e::readfile(w.path("w.lis"))), lis);
  }
}

std::map<std::string, std::vector<double>> readref() {
  std::map<std::string, std::vector<double>> r;
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/veq2/weighted_ref.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ls(line);
    std::string c, k;
    ls >> c >> k;
    for (double x; ls >> x;) r[c + " " + k].push_back(x);
  }
  return r;
}

// The standard errors of the model-based fixed-effects table (the third number after each "G").
std::vector<double> tableses(const std::string& lis) {
  std::vector<double> se;
  size_t p = lis.find("Final estimation of fixed effects:");
  size_t end = lis.find("Final estimation of fixed effects", p + 10);
  std::istringstream in(lis.substr(p, end - p));
  for (std::string l; std::getline(in, l);) {
    size_t g = l.find(", G");
    if (g == std::string::npos) continue;
    std::istringstream ls(l.substr(g + 5));
    double coef, s;
    ls >> coef >> s;
    se.push_back(s);
  }
  return se;
}

// Level-1, level-2 and both weights against the R transcription (tools/veq2/weighted_fixture.R).
TEST(WeightedRuns, AgreeWithTheRTranscription) {
  Work w;
  makemdm(w);
  auto ref = readref();
  const std::pair<const char*, const char*> cases[] = {
      {"l1", "LEVEL1WEIGHT:V\n"}, {"l2", "LEVEL2WEIGHT:R\n"}, {"both", "LEVEL1WEIGHT:V\nLEVEL2WEIGHT:R\n"}};
  for (auto [name, weights] : cases) {
    SCOPED_TRACE(name);
    const std::string c = name;
    e2e::writefile(w.path("w.veq"), cmdfile(weights, "w.lis"));
    ASSERT_EQ(e2e::runveq2(w, "w.mdm w.veq").exitcode, 0);
    const std::vector<double> g = numbers(e2e::readfile(w.path("gamvc.dat")));
    const std::vector<double> t = numbers(e2e::readfile(w.path("tauvc.dat")));
    const std::vector<double> se = tableses(e2e::readfile(w.path("w.lis")));
    ASSERT_GE(g.size(), 3u);
    ASSERT_EQ(t.size(), 4u + 9u + 1u);
    ASSERT_EQ(se.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(g[i], ref[c + " gamma"][i], 1e-6) << i;
      // Printed with six decimals.
      EXPECT_NEAR(se[i], ref[c + " se"][i], 1.5e-6) << i;
    }
    EXPECT_NEAR(t[0], ref[c + " tau"][0], 1e-6);
    EXPECT_NEAR(t[2], ref[c + " tau"][1], 1e-6);
    EXPECT_NEAR(t[3], ref[c + " tau"][2], 1e-6);
    EXPECT_NEAR(t.back(), ref[c + " sigma2"][0], 1e-6);
  }
}

// Both weights varying: the listing shows the weighting table and no OLS table, in text and HTML.
TEST(WeightedRuns, WeightedListingsKeepTheirForm) {
  Work w;
  makemdm(w);
  for (const char* out : {"w.lis", "w.html"}) {
    SCOPED_TRACE(out);
    e2e::writefile(w.path("w.veq"), cmdfile("LEVEL1WEIGHT:V\nLEVEL2WEIGHT:R\n", out));
    e2e::ProgResult r = e2e::runveq2(w, "w.mdm w.veq");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string lis = e2e::readfile(w.path(out));
    EXPECT_EQ(lis.find("OLS"), std::string::npos);
    veqtest::comparegolden(lis, std::string("veq2/golden/weighted_") + (out[2] == 'h' ? "html.txt" : "text.txt"));
  }
}

// A weight that is not positive ends the run with both messages.
TEST(WeightedRuns, NonPositiveWeightEndsTheRun) {
  Work w;
  makemdm(w);
  e2e::writefile(w.path("w.veq"), cmdfile("LEVEL2WEIGHT:W\n", "w.lis"));
  e2e::ProgResult r = e2e::runveq2(w, "w.mdm w.veq");
  EXPECT_EQ(r.exitcode, 100);
  EXPECT_NE(r.out.find("Level-2 weights must be positive!"), std::string::npos);
  EXPECT_NE(e2e::readfile(w.path("w.lis")).find("Level-2 weights must be positive!"), std::string::npos);
}

}  // namespace
