// veq2 fits a Bernoulli random-intercept model by adaptive quadrature after PQL as a user runs
// it (AGQ:Y,50,20): the stage's results in the listing between the unit-specific PQL results and
// the population-average ones, its variance-covariance files and the residual files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"

namespace {

using e2e::numbers;
using Work = e2e::WorkDir;

void writeinputs(const Work& w, const std::string& extra) {
  e2e::writerawfiles(w, "veq2/pql_bern.csv", 2, 1);
  e2e::writefile(w.path("t.mdmt"), e2e::mdmtemplate("b.mdm", {"Y", "X"}, {"W"}));
  std::ofstream(w.path("b.veq")) << "MACROIT:100,N\nMICROIT:1000\nSTOPMICRO:0.000000001\nSTOPMACRO:0.000001\n"
                                    "NONLIN:BERNOULLI\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                                    "LEVEL2:X=INTRCPT2/\nFIXSIGMA2:1.0\nHYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\n"
                                    "GAMMA1:0,1,0\nRESFILTYPE:FREEFORMAT\nRESFIL1:N\nRESFIL2:Y\nRESFIL2NAME:r2.csv\n"
                                    "PRINTVARIANCE-COVARIANCE:Y\nPOPAVIT:1\nFULLOUTPUT:N\n"
                                    "OUTPUT:b.lis\nTITLE:bernoulli\n"
                                 << extra;
}

TEST(Veq2Agq, QuadratureAfterPqlWritesItsResultsAndFiles) {
  Work w;
  writeinputs(w, "AGQ:Y,50,20\n");
  ASSERT_EQ(e2e::runveq2(w, "-r t.mdmt").exitcode, 0);
  e2e::ProgResult r = e2e::runveq2(w, "b.mdm b.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_NE(r.out.find("The AGQ value of the log-likelihood function at iteration 1 = "), std::string::npos);
  std::string lis = e2e::readfile(w.path("b.lis"));
  EXPECT_NE(lis.find("  Method of estimation: full maximum likelihood via adaptive Gaussian quadrature"), std::string::npos);
  size_t us = lis.find("Unit-Specific Model, PQL Estimation");
  size_t agq = lis.find("\fRESULTS FOR UNIT-SPECIFIC MODEL, ADAPTIVE GAUSSIAN QUADRATURE\n    Iteration ");
  size_t fit = lis.find(" Statistics for the current model", agq);
  size_t pa = lis.find("RESULTS FOR POPULATION-AVERAGE MODEL");
  ASSERT_NE(us, std::string::npos);
  ASSERT_NE(agq, std::string::npos);
  ASSERT_NE(fit, std::string::npos);
  ASSERT_NE(pa, std::string::npos);
  EXPECT_LT(us, agq);
  EXPECT_LT(fit, pa);
  EXPECT_EQ(lis.find("ADAPTIVE GAUSSIAN QUADRATURE", agq + 40), std::string::npos);
  // The stage's log-likelihood as a deviance: -2 (ln L - c0), c0 = ln(2 pi) N / 2.
  auto R = e2e::readrefs("veq2/agq_ri_bern.ref");
  double c0 = std::log(6.2831853) * 942 / 2.0;
  double dev = std::atof(lis.c_str() + lis.find("Deviance                       = ", fit) + 33);
  EXPECT_NEAR(dev, -2.0 * (R["loglik"][0] - c0), 1e-4);
  // tauvcagq.dat: T, then the dispersion of T (the T block of R^-1 comes first).
  auto tv = numbers(e2e::readfile(w.path("tauvcagq.dat")));
  ASSERT_EQ(tv.size(), 2u);
  EXPECT_NEAR(tv[0], R["tau"][0], 1e-5);
  EXPECT_NEAR(std::sqrt(tv[1]) / R["setau"][0], 1.0, 1e-3);
  // gamagq.dat: gamma, then its 3 x 3 dispersion.
  auto gv = numbers(e2e::readfile(w.path("gamagq.dat")));
  ASSERT_EQ(gv.size(), 12u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(gv[i], R["gamma"][i], 1e-5) << i;
    EXPECT_NEAR(std::sqrt(gv[3 + i * 4]) / R["se"][i], 1.0, 1e-3) << i;
  }
  // The level-2 residual file holds the quadrature's posterior means: its fitted values are the
  // stage's gamma.
  std::string r2 = e2e::readfile(w.path("r2.csv"));
  size_t row = r2.find('\n') + 1;
  std::stringstream first(r2.substr(row, r2.find('\n', row) - row));
  std::vector<double> cells;
  std::string cell;
  while (std::getline(first, cell, ',')) cells.push_back(std::atof(cell.c_str()));
  ASSERT_GE(cells.size(), 8u);
  double w1 = -1.0155;  // unit 1's W
  EXPECT_NEAR(cells[6], R["gamma"][0] + R["gamma"][1] * w1, 1e-5);
}

// One quadrature point: the likelihood pass cannot scale the units (their posterior dispersion
// from a single point is 0), so the stage fails and the PQL results stand.
TEST(Veq2Agq, AFailedStageLeavesThePqlResults) {
  Work w;
  writeinputs(w, "AGQ:Y,50,1\n");
  ASSERT_EQ(e2e::runveq2(w, "-r t.mdmt").exitcode, 0);
  e2e::ProgResult r = e2e::runveq2(w, "b.mdm b.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  std::string lis = e2e::readfile(w.path("b.lis"));
  EXPECT_NE(lis.find("Unit-Specific Model, PQL Estimation"), std::string::npos);
  EXPECT_EQ(lis.find("ADAPTIVE GAUSSIAN QUADRATURE"), std::string::npos);
  EXPECT_NE(lis.find("\nUnable to compute AGQ T(hat) for likelihood\n"), std::string::npos);
  EXPECT_NE(r.out.find("Unable to compute AGQ T(hat) for likelihood\n"), std::string::npos);
  EXPECT_NE(lis.find("RESULTS FOR POPULATION-AVERAGE MODEL"), std::string::npos);
  EXPECT_FALSE(std::ifstream(w.path("gamagq.dat")).good());
  // The residual file held back for the stage is written from the PQL estimates.
  EXPECT_TRUE(std::ifstream(w.path("r2.csv")).good());
}

}  // namespace
