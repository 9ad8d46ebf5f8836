// veq3 with known level-1 variances (VARIANCEKNOWN:), from raw files: estimates, standard errors,
// variance components and deviance against metafor::rma.mv with studies nested in groups, by
// full maximum likelihood (tools/veq3/veq3_vknown_fixture.R), the listing of the run as golden
// files, and the runs that end with code 100.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "tests/support/testsupport.h"
#include "veq3support.h"

using e2e::readfile;
using e2e::writefile;

namespace {

e2e::ProgResult veq3(const e2e::WorkDir& w, std::vector<std::string> args) {
  return e2e::runveq3(w, std::move(args), 60);
}

// vk.mdm of tests/data/veq3/vknown3.csv (l3, l2, y, x, v, z, w); edit may change a row first.
void buildmdm(const e2e::WorkDir& w, const std::function<void(std::vector<double>&)>& edit = {}) {
  e2e::buildmdm3(w, "veq3/vknown3.csv", "vk.mdm", {{2, "Y"}, {3, "X"}, {4, "V"}}, {{5, "Z"}}, {{6, "W"}}, edit);
}

const char* const kLinear = "NUMIT:20000\nSTOPVAL:0.0000000001\nLEVEL1:Y=INTRCPT1+X+RANDOM\n";

// head: the iteration keywords and the level-1 line; tail: keywords after the model.
std::string command(const std::string& head, const std::string& out, const std::string& tail = "") {
  return head +
         "LEVEL2:INTRCPT1=INTRCPT2+Z+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+W+RANDOM/\nLEVEL3:Z=INTRCPT3/\n"
         "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nVARIANCEKNOWN:V\n" + tail +
         "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nFULLOUTPUT:N\n" +
         "OUTPUT:" + out + "\nTITLE:known variances\n";
}

// The first number after label at or after from.
double valueafter(const std::string& text, const std::string& label, size_t from = 0) {
  std::vector<double> v = e2e::numbersafter(text, label, from);
  return v.empty() ? NAN : v[0];
}

TEST(Veq3VarianceKnown, AgreesWithMetaforAndKeepsItsListing) {
  e2e::WorkDir w;
  buildmdm(w);
  for (const char* out : {"vk.lis", "vk.html"}) {
    writefile(w.path("vk.veq"), command(kLinear, out));
    auto r = veq3(w, {"vk.mdm", "vk.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string lis = readfile(w.path(out));
    veqtest::comparegolden(lis, std::string("veq3/golden/vknown3_") + out);
    if (std::string(out) != "vk.lis") continue;
    EXPECT_NE(lis.find(" Precision     yes              V         no\n"), std::string::npos) << lis;
    EXPECT_NE(lis.find("\n sigma^2 = V (Known)\n"), std::string::npos) << lis;
    EXPECT_EQ(lis.find("level-1,"), std::string::npos) << "sigma2 is not a variance component of the model";
    auto ref = e2e::readrefs("veq3/vknown3.ref");
    // Gammas and standard errors as printed (6 places).
    const size_t p = lis.find("Final estimation of fixed effects:");
    ASSERT_NE(p, std::string::npos) << lis;
    int i = 0;
    for (const char* label : {"INTRCPT3, G000", "W, G001", "INTRCPT3, G010", "INTRCPT3, G100"}) {
      std::vector<double> row = e2e::numbersafter(lis, label, p);
      ASSERT_GE(row.size(), 2u) << label;
      EXPECT_NEAR(row[0], ref["gamma"][static_cast<size_t>(i)], 2e-6) << label;
      EXPECT_NEAR(row[1], ref["se"][static_cast<size_t>(i)], 2e-6) << label;
      ++i;
    }
    // Variance components and their standard errors (5 places), from the expected information.
    EXPECT_NEAR(valueafter(lis, "\ntau(pi)\n INTRCPT1,P0"), ref["taupi"][0], 1e-5);
    EXPECT_NEAR(valueafter(lis, "Standard error of tau(pi)\n INTRCPT1,P0"), ref["setaupi"][0], 1e-5);
    EXPECT_NEAR(valueafter(lis, "\ntau(beta)\n INTRCPT1    \n INTRCPT2,B00\n"), ref["taubeta"][0], 1e-5);
    EXPECT_NEAR(valueafter(lis, "Standard error of tau(beta)\n INTRCPT1    \n INTRCPT2,B00\n"), ref["setaubeta"][0], 1e-5);
    // The likelihood is that of the records divided by sqrt(v): metafor's plus (1/2) sum log v.
    EXPECT_NEAR(valueafter(lis, " Deviance                       = "), -2.0 * ref["loglik"][0], 1e-5);
    EXPECT_EQ(valueafter(lis, " Number of estimated parameters = "), 6.0);
  }
}

// Sampling weights apply on top of the known variances: level-1 weights that are all equal leave
// the gammas and the variance components of the run without them.
TEST(Veq3VarianceKnown, EqualLevelOneWeightsLeaveTheEstimates) {
  e2e::WorkDir w;
  e2e::buildmdm3(w, "veq3/vknown3.csv", "vk.mdm", {{2, "Y"}, {3, "X"}, {4, "V"}, {7, "W1"}}, {{5, "Z"}}, {{6, "W"}},
                 [](std::vector<double>& row) { row.push_back(2.0); });
  std::vector<std::string> lis;
  for (const char* weight : {"", "LEVEL1WEIGHT:W1\n"}) {
    writefile(w.path("vk.veq"), command(kLinear, "vk.lis", weight));
    auto r = veq3(w, {"vk.mdm", "vk.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    lis.push_back(readfile(w.path("vk.lis")));
  }
  EXPECT_NE(lis[1].find(" Level 1       yes             W1        yes\n"), std::string::npos) << lis[1];
  for (const char* label : {"INTRCPT3, G000", "W, G001", "INTRCPT3, G010", "INTRCPT3, G100", "\ntau(pi)\n INTRCPT1,P0",
                            "\ntau(beta)\n INTRCPT1    \n INTRCPT2,B00\n"}) {
    // After the model section, whose table holds the same labels.
    const double a = valueafter(lis[0], label, lis[0].find("(Known)")),
                 b = valueafter(lis[1], label, lis[1].find("(Known)"));
    EXPECT_FALSE(std::isnan(a)) << label;
    EXPECT_NEAR(a, b, 2e-6) << label;
  }
}

// A known variance that is not positive; known variances with a non-linear or an ordinal outcome.
TEST(Veq3VarianceKnown, RunsThatEndWithCode100) {
  struct Case {
    const char* name;
    std::function<void(std::vector<double>&)> edit;
    std::string head;
    const char* console;
    const char* listing;
  } cases[] = {
      {"a variance of 0", [](std::vector<double>& row) { if (row[0] == 3 && row[1] == 2) row[4] = 0.0; }, kLinear,
       "Variance known Weights must be positive!\n", "Variance known Weights must be positive!\n\n"},
      {"a Bernoulli outcome", [](std::vector<double>& row) { row[2] = row[2] > 0.8 ? 1.0 : 0.0; },
       "NONLIN:BERNOULLI\nMACROIT:20\nMICROIT:50\nLEVEL1:Y=INTRCPT1+X+RANDOM\n",
       "VARIANCEKNOWN: with a non-linear outcome is not available in this version of VEQ3.", nullptr},
      {"an ordinal outcome", [](std::vector<double>& row) { row[2] = row[2] < 0.3 ? 1.0 : row[2] < 1.0 ? 2.0 : 3.0; },
       "NONLIN:ORDINAL,3\nMACROIT:5\nMICROIT:5\nLEVEL1:Y=INTRCPT1+X+THOLD2\n",
       "VARIANCEKNOWN: with a multinomial or ordinal outcome is not available in this version of VEQ3.", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::WorkDir w;
    buildmdm(w, c.edit);
    writefile(w.path("vk.veq"), command(c.head, "vk.lis"));
    auto r = veq3(w, {"vk.mdm", "vk.veq"});
    EXPECT_EQ(r.exitcode, 100) << r.out;
    EXPECT_NE(r.out.find(c.console), std::string::npos) << r.out;
    if (c.listing) {
      EXPECT_NE(readfile(w.path("vk.lis")).find(c.listing), std::string::npos);
    }
  }
}

}  // namespace
