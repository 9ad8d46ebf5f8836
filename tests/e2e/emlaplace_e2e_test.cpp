// veq2 refines a Bernoulli PQL fit by EM-Laplace as a user runs it (MDM file from raw data, a
// command file with LAPLACE:, the variance-covariance files), and an imputation series whose
// Laplace-6 stage gives no results in one run and EM-Laplace in another averages each stage
// over the runs in which it gave results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"

namespace {

using Work = e2e::WorkDir;

using e2e::numbers;

// The Bernoulli data of the fixture as fixed-format raw files and the MDM file b.mdm.
void buildmdm(const Work& w) {
  e2e::ProgResult r = e2e::buildmdm(w, "veq2/eml_bern.csv", {"Y", "X"}, {"W"}, "b.mdm");
  ASSERT_EQ(r.exitcode, 0) << r.out;
}

void writecmd(const Work& w, const std::string& name, const std::string& stages) {
  std::ofstream(w.path(name)) << "MACROIT:100,N\nMICROIT:1000\nSTOPMICRO:0.000000001\nSTOPMACRO:0.000001\n"
                                 "NONLIN:BERNOULLI\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                                 "LEVEL2:X=INTRCPT2/\nFIXSIGMA2:1.0\nHYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\n"
                                 "RESFIL1:N\nRESFIL2:N\n"
                              << stages << "PRINTVARIANCE-COVARIANCE:Y\nPOPAVIT:1\nFULLOUTPUT:N\nOUTPUT:b.lis\nTITLE:eml\n";
}

// Counts of several hundred (tools/veq2/eml_bigcounts_fixture.R): the log-likelihood carries the
// whole ln(y!) of every count, so that the stage's deviance is that of glmer's Laplace fit, and
// the quadrature's on the same data is next to it.
TEST(Veq2EmLaplace, CountsAbove170KeepTheirWholeFactorial) {
  Work w;
  e2e::ProgResult b = e2e::buildmdm(w, "veq2/eml_bigcounts.csv", {"Y", "X"}, {"W"}, "b.mdm");
  ASSERT_EQ(b.exitcode, 0) << b.out;
  const double glmer = 3522.570604;  // -2 logLik + N ln 2pi of glmer(nAGQ = 1)
  for (const char* stage : {"LAPLACE:Y,200\n", "AGQ:Y,100,10\n"}) {
    SCOPED_TRACE(stage);
    std::ofstream(w.path("p.veq")) << "MACROIT:100,N\nMICROIT:1000\nSTOPMICRO:0.000000001\nSTOPMACRO:0.000001\n"
                                      "NONLIN:POISSON\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                                      "LEVEL2:X=INTRCPT2/\nFIXSIGMA2:1.0\nHYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\n"
                                      "RESFIL1:N\nRESFIL2:N\n"
                                   << stage << "POPAVIT:1\nFULLOUTPUT:N\nOUTPUT:p.lis\nTITLE:big counts\n";
    e2e::ProgResult r = e2e::runveq2(w, "b.mdm p.veq");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string lis = e2e::readfile(w.path("p.lis"));
    const size_t at = lis.find(" Deviance                       = ");
    ASSERT_NE(at, std::string::npos) << lis;
    const double dev = std::atof(lis.c_str() + at + 34);
    EXPECT_NEAR(dev, glmer, 0.5) << lis.substr(at, 60);
  }
}

TEST(Veq2EmLaplace, StageFollowsPqlAndWritesItsFiles) {
  Work w;
  buildmdm(w);
  writecmd(w, "b.veq", "LAPLACE:Y,500\nGRAPHGAMMAS:b.grf\n");
  e2e::ProgResult r = e2e::runveq2(w, "b.mdm b.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_NE(r.out.find("The log-likelihood at EM Laplace-2 iteration 1 is "), std::string::npos);
  std::string lis = e2e::readfile(w.path("b.lis"));
  size_t us = lis.find("Unit-Specific Model, PQL Estimation");
  size_t em = lis.find("RESULTS FOR EM LAPLACE-2 ITERATION");
  size_t pa = lis.find("RESULTS FOR POPULATION-AVERAGE MODEL");
  ASSERT_NE(em, std::string::npos);
  EXPECT_LT(us, em);
  EXPECT_LT(em, pa);
  EXPECT_EQ(lis.find("RESULTS FOR EM LAPLACE-2 ITERATION", em + 1), std::string::npos);
  EXPECT_NE(lis.find("Standard error of", em), std::string::npos);
  std::vector<double> t = numbers(e2e::readfile(w.path("tauvcl.dat")));
  std::vector<double> g = numbers(e2e::readfile(w.path("gamvceml.dat")));
  ASSERT_EQ(t.size(), 1u);
  ASSERT_EQ(g.size(), 12u);
  EXPECT_GT(t[0], 0.5);
  EXPECT_LT(t[0], 1.5);
  // The graph file's gamma vectors after its header (26 bytes): unit-specific, Laplace stages
  // (here EM-Laplace), quadrature (not run: led by missingval), final.
  std::string grf = e2e::readfile(w.path("b.grf"));
  ASSERT_GE(grf.size(), 26u + 4 * 3 * 8);
  auto at = [&](int vec, int c) {
    double x;
    std::memcpy(&x, grf.data() + 26 + (vec * 3 + c) * 8, 8);
    return x;
  };
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(1, c), g[c], 1e-6) << c;
  EXPECT_LT(at(2, 0), -1e34);
}

// The first number after the heading in the averaged listing (the averaged T of a stage).
double avgtau(const std::string& lis, const std::string& head) {
  size_t p = lis.find(head);
  if (p == std::string::npos) return NAN;
  std::stringstream s(lis.substr(p + head.size()));
  std::string tok;
  while (s >> tok) {
    char* end = nullptr;
    double x = std::strtod(tok.c_str(), &end);
    if (end && *end == '\0' && tok.find('.') != std::string::npos) return x;
  }
  return NAN;
}

TEST(Veq2EmLaplace, ImputationSeriesAveragesTheStagesThatGaveResults) {
  Work w;
  buildmdm(w);
  // Run 1: both stages give results; run 2: Laplace-6 none (no iteration allowed); run 3:
  // EM-Laplace none.
  writecmd(w, "r1.veq", "LAPLACE6:Y,200\nLAPLACE:Y,500\n");
  writecmd(w, "r2.veq", "LAPLACE6:Y,0\nLAPLACE:Y,500\n");
  writecmd(w, "r3.veq", "LAPLACE6:Y,200\nLAPLACE:Y,0\n");
  std::vector<double> l6, eml;
  const char* runs[] = {"-m i0 b.mdm r1.veq", "-m i1 b.mdm r2.veq", "-m i2 -e b.mdm r3.veq"};
  for (int k = 0; k < 3; ++k) {
    std::filesystem::remove(w.path("tauvcl6.dat"));
    std::filesystem::remove(w.path("tauvcl.dat"));
    e2e::ProgResult r = e2e::runveq2(w, runs[k]);
    ASSERT_EQ(r.exitcode, 0) << r.out;
    bool has6 = std::filesystem::exists(w.path("tauvcl6.dat"));
    bool hasem = std::filesystem::exists(w.path("tauvcl.dat"));
    EXPECT_EQ(has6, k != 1) << k;
    EXPECT_EQ(hasem, k != 2) << k;
    if (has6) l6.push_back(numbers(e2e::readfile(w.path("tauvcl6.dat")))[0]);
    if (hasem) eml.push_back(numbers(e2e::readfile(w.path("tauvcl.dat")))[0]);
  }
  ASSERT_EQ(l6.size(), 2u);
  ASSERT_EQ(eml.size(), 2u);
  std::string avg = e2e::readfile(w.path("b.avg"));
  EXPECT_NEAR(avgtau(avg, "\nLaplace Results\n"), (l6[0] + l6[1]) / 2.0, 2e-5);
  EXPECT_NEAR(avgtau(avg, "\nEM Laplace Results\n"), (eml[0] + eml[1]) / 2.0, 2e-5);
}

}  // namespace

namespace {

// The standard errors of the EM-Laplace stage are those of the empirical information of the
// units' sixth-order Laplace scores, evaluated independently (numDeriv, tools/veq2/
// emlaplace_se_fixture.R) at the stage's estimates; lme4's Hessian-based ones differ (README).
// The stage's listing names the outcome.
TEST(Veq2EmLaplace, StandardErrorsFromTheUnitsScoreCrossProducts) {
  Work w;
  e2e::ProgResult b = e2e::buildmdm(w, "veq2/eml_ri.csv", {"USE", "AGE", "URBAN"}, {"W"}, "c.mdm");
  ASSERT_EQ(b.exitcode, 0) << b.out;
  std::ofstream(w.path("c.veq")) << "MACROIT:100,N\nMICROIT:1000\nSTOPMICRO:0.000000001\nSTOPMACRO:0.000001\n"
                                    "NONLIN:BERNOULLI\nLEVEL1:USE=INTRCPT1+AGE+URBAN+RANDOM\n"
                                    "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:AGE=INTRCPT2/\nLEVEL2:URBAN=INTRCPT2/\n"
                                    "FIXSIGMA2:1.0\nHYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\n"
                                    "LAPLACE:Y,500\nPRINTVARIANCE-COVARIANCE:Y\nPOPAVIT:1\nFULLOUTPUT:N\nOUTPUT:c.lis\n"
                                    "TITLE:eml se\n";
  e2e::ProgResult r = e2e::runveq2(w, "c.mdm c.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  auto ref = e2e::readrefs("veq2/eml_ri.ref");
  // The estimates at which the fixture evaluated the formula.
  std::vector<double> g = numbers(e2e::readfile(w.path("gamvceml.dat")));
  std::vector<double> t = numbers(e2e::readfile(w.path("tauvcl.dat")));
  ASSERT_GE(g.size(), 3u);
  ASSERT_EQ(t.size(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(g[i], ref["point"][i], 2e-7) << i;
  EXPECT_NEAR(t[0], ref["point"][3], 2e-7);
  const std::string lis = e2e::readfile(w.path("c.lis"));
  const size_t em = lis.find("RESULTS FOR EM LAPLACE-2 ITERATION");
  ASSERT_NE(em, std::string::npos);
  const char* rows[] = {"INTRCPT2, G00", "INTRCPT2, G10", "INTRCPT2, G20"};
  for (int i = 0; i < 3; ++i) {
    std::vector<double> v = e2e::numbersafter(lis, rows[i], em);
    ASSERT_GE(v.size(), 2u) << rows[i];
    EXPECT_NEAR(v[1], ref["opg_se"][i], 1.5e-6) << rows[i];
  }
  std::vector<double> tse = e2e::numbersafter(lis, " INTRCPT1,B0", lis.find("Standard error of tau", em));
  ASSERT_EQ(tse.size(), 1u);
  EXPECT_NEAR(tse[0], ref["opg_se"][3], 1.5e-5);
  const size_t out = lis.find(" The outcome variable is", em);
  ASSERT_NE(out, std::string::npos);
  EXPECT_EQ(lis.substr(out, lis.find('\n', out) - out), " The outcome variable is      USE");
}

// Without a level-2 variance (tools/veq2/lap8_notau_fixture.R) EM-Laplace takes tau to 0, the
// boundary, where the information matrix of the sixth-order standard errors does not hold: the
// listing has no standard errors of tau but a note, and the fixed effects' standard errors are
// those of the stage's own dispersion of gamma, the one of gamvceml.dat.
TEST(Veq2EmLaplace, TauAtZeroListsTheStandardErrorsOfItsOwnDispersion) {
  Work w;
  e2e::ProgResult b = e2e::buildmdm(w, "veq2/lap8_notau.csv", {"Y", "X"}, {"W"}, "b.mdm");
  ASSERT_EQ(b.exitcode, 0) << b.out;
  writecmd(w, "b.veq", "LAPLACE:Y,200\n");
  e2e::ProgResult r = e2e::runveq2(w, "b.mdm b.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  std::vector<double> t = numbers(e2e::readfile(w.path("tauvcl.dat")));
  std::vector<double> g = numbers(e2e::readfile(w.path("gamvceml.dat")));
  ASSERT_EQ(t.size(), 1u);
  ASSERT_EQ(g.size(), 12u);
  EXPECT_LT(t[0], 1e-6);
  const std::string lis = e2e::readfile(w.path("b.lis"));
  const size_t em = lis.find("RESULTS FOR EM LAPLACE-2 ITERATION");
  ASSERT_NE(em, std::string::npos);
  const size_t pa = lis.find("RESULTS FOR POPULATION-AVERAGE MODEL", em);
  EXPECT_GT(lis.find("Standard error of tau", em), pa);
  EXPECT_LT(lis.find("The standard errors of tau are not computed: tau lies on the boundary", em), pa);
  const char* rows[] = {"INTRCPT2, G00", "W, G01", "INTRCPT2, G10"};
  for (int i = 0; i < 3; ++i) {
    std::vector<double> v = e2e::numbersafter(lis, rows[i], em);
    ASSERT_GE(v.size(), 2u) << rows[i];
    EXPECT_NEAR(v[1], std::sqrt(g[3 + 4 * i]), 2e-6) << rows[i];
  }
}

}  // namespace
