// veq2 fits a spatial dependence model as a user runs it: an MDM file with a spatial neighbour
// file built from ASCII raw data, a Bernoulli model with DOSPATIALCORRELATION:Y, and the
// spatial residual files.
#include <gtest/gtest.h>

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

}  // namespace
