// veq2 fits a spatial dependence model as a user runs it: an MDM file with a spatial neighbour
// file built from ASCII raw data, a Bernoulli model with DOSPATIALCORRELATION:Y, and the
// spatial residual files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"

namespace {

using Work = e2e::WorkDir;

// Stata raw files (tools/veq2/spatial_e2e_fixture.R; spatial MDM files need numeric IDs): level 1
// YB, XV of tests/data/veq2/spat_pql.csv, level 2 a unit dummy GRP, and the lattice's neighbour lists.
void writeinputs(const Work& w) {
  for (const char* f : {"spat1.dta", "spat2.dta", "spat3.dta"})
    e2e::writefile(w.path(f), e2e::readfile(std::string(VEQ_TEST_DATA) + "/veq2/rawdata/" + f));
  e2e::writefile(w.path("t.mdmt"),
                 "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:stata\nl1fname:spat1.dta\nl2fname:spat2.dta\n"
                 "spatcorrfname:spat3.dta\nl1missing:n\nmdmname:s.mdm\n*begin l1vars\nlevel2id:UNIT\nYB\nXV\n"
                 "*end l1vars\n*begin l2vars\nlevel2id:UNIT\nGRP\n*end l2vars\n*begin spatcorrvars\nlevel2id:UNIT\n"
                 "N1\nN2\nN3\nN4\n*end spatcorrvars\n");
  e2e::writefile(w.path("s.veq"),
                 "MACROIT:1000,N\nMICROIT:20000\nSTOPMICRO:0.0000000001\nSTOPMACRO:0.0000001\nNONLIN:BERNOULLI\n"
                 "LEVEL1:YB=INTRCPT1+XV+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:XV=INTRCPT2/\nFIXSIGMA2:1.0\n"
                 "HYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nMLF:Y\nDOSPATIALCORRELATION:Y\nRESFILTYPE:FREEFORMAT\n"
                 "RESFIL1:Y\nRESFIL1NAME:r1.csv\nRESFIL2:Y\nRESFIL2NAME:r2.csv\nPOPAVIT:1\nFULLOUTPUT:N\n"
                 "OUTPUT:s.lis\nTITLE:spatial\n");
}

double after(const std::string& text, const std::string& key, size_t from = 0) {
  size_t at = text.find(key, from);
  if (at == std::string::npos) return NAN;
  std::vector<double> v = e2e::numbers(text.substr(at + key.size()));
  return v.empty() ? NAN : v[0];
}

TEST(Veq2Spatial, BernoulliRunReachesTheRPqlLoopAndWritesItsFiles) {
  Work w;
  writeinputs(w);
  e2e::ProgResult b = e2e::runveq2(w, "-r t.mdmt");
  ASSERT_EQ(b.exitcode, 0) << b.out;
  e2e::ProgResult r = e2e::runveq2(w, "s.mdm s.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  std::string lis = e2e::readfile(w.path("s.lis"));
  size_t sp = lis.find("VEQ with spatial dependence model results");
  ASSERT_NE(sp, std::string::npos) << lis;
  EXPECT_EQ(lis.find("VEQ with spatial dependence model results", sp + 1), std::string::npos);
  auto ref = e2e::readrefs("veq2/spat_pql.ref");
  EXPECT_NEAR(after(lis, "INTRCPT1,B0", lis.find("Rho", sp)), ref["bern_rho"][0], 2e-5) << lis.substr(sp);
  EXPECT_NEAR(after(lis, "INTRCPT1,B0", lis.find("tau", sp)), ref["bern_tau"][0], 2e-5) << lis.substr(sp);
  EXPECT_NEAR(after(lis, "INTRCPT2, G00", sp), ref["bern_gamma"][0], 2e-5) << lis.substr(sp);
  EXPECT_NEAR(after(lis, "INTRCPT2, G10", sp), ref["bern_gamma"][1], 2e-5) << lis.substr(sp);
  // The listing ends with the spatial report's last line.
  EXPECT_NE(lis.rfind("Average Level-2 Covariance = "), std::string::npos);
  EXPECT_GT(lis.rfind("Average Level-2 Covariance = "), lis.size() - 60);
  std::string r2 = e2e::readfile(w.path("r2.csv"));
  EXPECT_EQ(r2.substr(0, r2.find('\n')), "ID,NJ,U_INTRCP,B_INTRCP,FVINTRCP,FVXV");
  // B_ is u-hat; one row per unit.
  std::istringstream rows(r2);
  std::string line;
  std::getline(rows, line);
  size_t j = 0;
  for (; std::getline(rows, line); ++j) {
    std::vector<double> v;
    std::istringstream f(line);
    std::string x;
    while (std::getline(f, x, ',')) v.push_back(std::stod(x));
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0], static_cast<double>(j + 1));
    EXPECT_NEAR(v[3], ref["bern_uhat"][j], 2e-5) << j;
  }
  EXPECT_EQ(j, 40u);
  // The chosen level-1 variables hold the data as read, not the working data.
  std::string r1 = e2e::readfile(w.path("r1.csv"));
  EXPECT_EQ(r1.substr(0, r1.find('\n')), "L2ID,L1RESID,FITVAL,SIGMA,YB,XV");
  std::string first = r1.substr(r1.find('\n') + 1);
  first = first.substr(0, first.find('\n'));
  EXPECT_EQ(first.substr(first.size() - 17), "0.000000,0.045400") << first;
}

// The weighted runs: level 1 YB, XV, WT1 (a level-1 weight) and ONE (a constant), level 2 GRP and
// WT2 (a level-2 weight), made by tools/veq2/spatial_wpql_fixture.R; weights names the run's weight
// keywords.
void writeweighted(const Work& w, const std::string& weights) {
  for (const char* f : {"spatw1.dta", "spatw2.dta", "spat3.dta"})
    e2e::writefile(w.path(f), e2e::readfile(std::string(VEQ_TEST_DATA) + "/veq2/rawdata/" + f));
  e2e::writefile(w.path("t.mdmt"),
                 "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:stata\nl1fname:spatw1.dta\nl2fname:spatw2.dta\n"
                 "spatcorrfname:spat3.dta\nl1missing:n\nmdmname:s.mdm\n*begin l1vars\nlevel2id:UNIT\nYB\nXV\nWT1\n"
                 "ONE\n*end l1vars\n*begin l2vars\nlevel2id:UNIT\nGRP\nWT2\n*end l2vars\n*begin spatcorrvars\n"
                 "level2id:UNIT\nN1\nN2\nN3\nN4\n*end spatcorrvars\n");
  e2e::writefile(w.path("s.veq"),
                 "MACROIT:1000,N\nMICROIT:20000\nSTOPMICRO:0.0000000001\nSTOPMACRO:0.0000001\nNONLIN:BERNOULLI\n"
                 "LEVEL1:YB=INTRCPT1+XV+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:XV=INTRCPT2/\nFIXSIGMA2:1.0\n"
                 "HYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nMLF:Y\nDOSPATIALCORRELATION:Y\nRESFIL1:N\nRESFIL2:N\n"
                 "POPAVIT:1\nFULLOUTPUT:N\n" +
                     weights + "OUTPUT:s.lis\nTITLE:spatial\n");
}

// The spatial part of the listing of a weighted run (empty weights: an unweighted one).
std::string weightedrun(const std::string& weights) {
  Work w;
  writeweighted(w, weights);
  e2e::ProgResult b = e2e::runveq2(w, "-r t.mdmt");
  EXPECT_EQ(b.exitcode, 0) << b.out;
  e2e::ProgResult r = e2e::runveq2(w, "s.mdm s.veq");
  EXPECT_EQ(r.exitcode, 0) << r.out;
  std::string lis = e2e::readfile(w.path("s.lis"));
  size_t sp = lis.find("VEQ with spatial dependence model results");
  EXPECT_NE(sp, std::string::npos) << lis;
  return sp == std::string::npos ? std::string() : lis.substr(sp);
}

// The numbers of the row that starts with key in the report (coefficient, standard error, ...).
std::vector<double> row(const std::string& text, const std::string& key, size_t from = 0) {
  size_t at = text.find(key, from);
  if (at == std::string::npos) return {NAN, NAN};
  size_t end = text.find('\n', at);
  std::vector<double> v = e2e::numbers(text.substr(at + key.size(), end - at - key.size()));
  v.resize(std::max<size_t>(v.size(), 2), NAN);
  return v;
}

// Level-1 and level-2 weights: gamma with the standard errors the table prints, tau and rho are
// those of the R loop over the weighted working model; a constant weight gives the unweighted run;
// the type-1 engine refuses weighted non-linear runs.
TEST(Veq2Spatial, WeightedBernoulliRunReachesTheRPqlLoop) {
  auto ref = e2e::readrefs("veq2/spat_wpql.ref");
  std::string rep = weightedrun("LEVEL1WEIGHT:WT1\nLEVEL2WEIGHT:WT2\n");
  ASSERT_FALSE(rep.empty());
  EXPECT_NEAR(row(rep, "INTRCPT1,B0", rep.find("Rho"))[0], ref["w_rho"][0], 2e-5) << rep;
  EXPECT_NEAR(row(rep, "INTRCPT1,B0", rep.find("tau"))[0], ref["w_tau"][0], 2e-5) << rep;
  std::vector<double> g0 = row(rep, "INTRCPT2, G00"), g1 = row(rep, "INTRCPT2, G10");
  EXPECT_NEAR(g0[0], ref["w_gamma"][0], 2e-5) << rep;
  EXPECT_NEAR(g1[0], ref["w_gamma"][1], 2e-5) << rep;
  EXPECT_NEAR(g0[1], ref["w_se"][0], 2e-5) << rep;
  EXPECT_NEAR(g1[1], ref["w_se"][1], 2e-5) << rep;

  std::string one = weightedrun("LEVEL1WEIGHT:ONE\n");
  EXPECT_EQ(one, weightedrun(""));
  EXPECT_NEAR(row(one, "INTRCPT2, G00")[0], ref["one_gamma"][0], 2e-5) << one;
  EXPECT_NEAR(row(one, "INTRCPT2, G00")[1], ref["one_se"][0], 2e-5) << one;

  Work w;
  writeweighted(w, "LEVEL1WEIGHT:WT1\nSPATCORRTYPE:1\n");
  ASSERT_EQ(e2e::runveq2(w, "-r t.mdmt").exitcode, 0);
  e2e::ProgResult r = e2e::runveq2(w, "s.mdm s.veq");
  EXPECT_EQ(r.exitcode, 100);
  EXPECT_NE(r.out.find("Weighted non-linear spatial dependence models of type 1 (SPATCORRTYPE:1) is not available in "
                       "this version of VEQ2."),
            std::string::npos)
      << r.out;
}

}  // namespace
