// VARIANCEKNOWN: in Bernoulli and Poisson runs as a user runs them: MDM file from raw data with a
// known variance per record, the penalized quasi-likelihood fit, and its estimates against the
// fixed point of the same working model computed in R (tools/veq2/vknown/pql_vknown_fixtures.R), or
// against glm with prior weights 1 / v when the model has no random effects.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"

namespace {

using e2e::WorkDir;

// Gamma and its standard error of the first table of fixed effects after heading (F rows).
std::vector<std::vector<double>> gammarows(const std::string& lis, size_t at, size_t F) {
  std::vector<std::vector<double>> rows;
  std::stringstream in(lis.substr(at));
  std::string line;
  while (rows.size() < F && std::getline(in, line)) {
    size_t p = line.find(", G");
    if (p == std::string::npos) continue;
    double g = 0, se = 0;
    if (std::sscanf(line.c_str() + p + 6, "%lf %lf", &g, &se) == 2) rows.push_back({g, se});
  }
  return rows;
}

// The lower triangle, row by row, of the first tau block after at.
std::vector<double> taublock(const std::string& lis, size_t at) {
  std::vector<double> out;
  size_t p = lis.find("\ntau\n", at);
  if (p == std::string::npos) return out;
  std::stringstream in(lis.substr(p + 5));
  std::string line;
  for (int r = 0; std::getline(in, line) && !line.empty(); ++r) {
    size_t c = line.find(',');
    std::vector<double> v = e2e::numbers(line.substr(line.find(' ', c == std::string::npos ? 0 : c)));
    for (int k = 0; k <= r && k < static_cast<int>(v.size()); ++k) out.push_back(v[static_cast<size_t>(k)]);
  }
  return out;
}

TEST(Veq2VarianceKnownPql, AgreesWithTheWorkingModelsFixedPoint) {
  struct Case {
    const char* name;
    const char* csv;
    const char* nonlin;
    const char* model;
    const char* ref;
    const char* gkey;
    const char* sekey;
    bool random;
  } cases[] = {
      {"Bernoulli, random intercept", "veq2/vknown/pqlvk_bern.csv", "BERNOULLI",
       "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2/\n", "veq2/vknown/pqlvk_bern.ref",
       "gamma", "se", true},
      {"Poisson, random intercept and slope", "veq2/vknown/pqlvk_pois.csv", "POISSON",
       "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2+RANDOM/\n",
       "veq2/vknown/pqlvk_pois.ref", "gamma", "se", true},
      {"Bernoulli without random effects (glm)", "veq2/vknown/pqlvk_bern.csv", "BERNOULLI",
       "LEVEL1:Y=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+W/\nLEVEL2:X=INTRCPT2/\n", "veq2/vknown/pqlvk_bern.ref",
       "glm_gamma", "glm_se", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir w;
    ASSERT_EQ(e2e::buildmdm(w, c.csv, {"Y", "X", "V"}, {"W"}, "p.mdm").exitcode, 0);
    e2e::writefile(w.path("p.veq"), std::string("MACROIT:200,N\nMICROIT:5000\nSTOPMICRO:0.0000000001\n"
                                                 "STOPMACRO:0.00000001\nNONLIN:") +
                                         c.nonlin + "\n" + c.model +
                                         "VARIANCEKNOWN:V\nHYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nRESFIL1:N\n"
                                         "RESFIL2:N\nFULLOUTPUT:N\nOUTPUT:p.lis\nTITLE:known variances\n");
    e2e::ProgResult r = e2e::runveq2(w, "p.mdm p.veq");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    std::string lis = e2e::readfile(w.path("p.lis"));
    auto ref = e2e::readrefs(c.ref);
    // The unit-specific results (model-based standard errors, before the robust table).
    size_t at = lis.find("RESULTS FOR NON-LINEAR MODEL");
    ASSERT_NE(at, std::string::npos) << lis;
    auto rows = gammarows(lis, lis.find(" Final estimation of fixed effects:", at), ref[c.gkey].size());
    ASSERT_EQ(rows.size(), ref[c.gkey].size()) << lis;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_NEAR(rows[i][0], ref[c.gkey][i], 2e-5) << i;
      EXPECT_NEAR(rows[i][1], ref[c.sekey][i], 2e-5) << i;
    }
    if (!c.random) continue;
    auto tau = taublock(lis, at);
    ASSERT_EQ(tau.size(), ref["tau"].size()) << lis;
    for (size_t i = 0; i < tau.size(); ++i) EXPECT_NEAR(tau[i], ref["tau"][i], 2e-5) << i;
  }
}

// Laplace-6, Laplace-8, EM-Laplace and quadrature have no level-1 variance to fix: a run that asks
// for one of them with known variances ends before the first macro iteration instead of printing
// estimates that ignore the variances.
TEST(Veq2VarianceKnownPql, LikelihoodEnginesAreRefused) {
  WorkDir w;
  ASSERT_EQ(e2e::buildmdm(w, "veq2/vknown/pqlvk_bern.csv", {"Y", "X", "V"}, {"W"}, "p.mdm").exitcode, 0);
  for (const char* extra : {"LAPLACE6:Y,10\n", "LAPLACE8:Y,10\n", "AGQ:Y,10,7\n", "EMLAPLACE2:Y,10\n"}) {
    SCOPED_TRACE(extra);
    e2e::writefile(w.path("p.veq"), std::string("MACROIT:20,N\nMICROIT:50\nNONLIN:BERNOULLI\n"
                                                 "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                                                 "LEVEL2:X=INTRCPT2/\nVARIANCEKNOWN:V\n") +
                                         extra +
                                         "HYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\n"
                                         "FULLOUTPUT:N\nOUTPUT:p.lis\nTITLE:known variances\n");
    e2e::ProgResult r = e2e::runveq2(w, "p.mdm p.veq");
    EXPECT_EQ(r.exitcode, 100) << r.out;
    EXPECT_NE(r.out.find("Known level-1 variances with LAPLACE6:, LAPLACE8:, EMLAPLACE or AGQ: are not available"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("MACRO ITERATION"), std::string::npos) << r.out;
  }
}

}  // namespace
