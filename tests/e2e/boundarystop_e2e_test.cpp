// Linear fits that stop where the likelihood has settled must be at its maximum, or say that
// they are not: a random-slope variance of 0 puts the maximum on the boundary (tau at a
// correlation of -1), an outcome near 1e6 puts every variance near 1e7 (fixtures by
// tools/veq2/boundary_stop_fixtures.R, lme4 with tight tolerances).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "veq3support.h"

namespace {

const char* kStopped = "Iterations stopped due to small change in likelihood function";

// -2 times the last log-likelihood line of a veq2 listing (7 significant digits).
double listeddeviance(const std::string& lis) {
  const std::string key = "The value of the log-likelihood function at iteration ";
  size_t p = lis.rfind(key);
  if (p == std::string::npos) return NAN;
  p = lis.find("= ", p);
  return -2.0 * std::stod(lis.substr(p + 2));
}

struct Veq2Case {
  int seed;
  bool ml;
};

class Veq2BoundaryStop : public ::testing::TestWithParam<Veq2Case> {};

// veq2, REML (the default) and ML: converged, at lme4's maximum to the printed digits (the
// log-likelihood line under REML, the deviance under ML), tau to 3 places.
TEST_P(Veq2BoundaryStop, ConvergedAtTheMaximum) {
  const Veq2Case c = GetParam();
  e2e::WorkDir w;
  const std::string name = "veq2/bslope" + std::to_string(c.seed);
  e2e::ProgResult b = e2e::buildmdm(w, name + ".csv", {"Y", "X"}, {"W"}, "b.mdm");
  ASSERT_EQ(b.exitcode, 0) << b.out;
  std::ofstream(w.path("b.veq")) << "NUMIT:100000,N\nNONLIN:N\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
                                    "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2+RANDOM/\n"
                                 << (c.ml ? "MLF:Y\n" : "")
                                 << "HETEROL1VAR:N\nLEV1OLS:10\nCONSTRAIN:N\nHYPOTH:n\nLVR:N\nRESFIL1:N\n"
                                    "RESFIL2:N\nFULLOUTPUT:N\nPRINTVARIANCE-COVARIANCE:Y\nOUTPUT:b.lis\nTITLE:boundary\n";
  e2e::ProgResult r = e2e::runveq2(w, "b.mdm b.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = e2e::readfile(w.path("b.lis"));
  auto ref = e2e::readrefs(name + ".ref");
  const std::string key = c.ml ? "ml_" : "reml_";
  EXPECT_NE(lis.find(kStopped), std::string::npos) << lis;
  if (c.ml) {
    std::vector<double> dev = e2e::numbersafter(lis, " Deviance                       = ");
    ASSERT_FALSE(dev.empty()) << lis;
    EXPECT_NEAR(dev[0], ref[key + "deviance"][0], 1e-4);
  } else {
    EXPECT_NEAR(listeddeviance(lis), ref[key + "deviance"][0], 2e-3);
  }
  std::vector<double> t = e2e::numbers(e2e::readfile(w.path("tauvc.dat")));
  ASSERT_GE(t.size(), 4u);
  EXPECT_NEAR(t[0], ref[key + "tau"][0], 1e-3);
  EXPECT_NEAR(t[1], ref[key + "tau"][1], 1e-3 * ref[key + "tau"][0]);
  EXPECT_NEAR(t[3], ref[key + "tau"][2], 1e-3 * ref[key + "tau"][0]);
}

INSTANTIATE_TEST_SUITE_P(Fits, Veq2BoundaryStop,
                         ::testing::Values(Veq2Case{3, false}, Veq2Case{1, false}, Veq2Case{3, true},
                                           Veq2Case{1, true}));

struct LimitCase {
  const char* name;  // tests/data/veq2/<name>.csv and .ref
  bool ml;
  bool slope;  // the slope of X is random
  bool w;      // W predicts the intercept
};

class Veq2BoundaryLimit : public ::testing::TestWithParam<LimitCase> {};

// veq2 with the examples' NUMIT:1000,N and STOPVAL:0.0000001, where EM alone would creep for
// thousands of iterations (a variance of 0, tau at a correlation of 1 or -1; fixtures by
// tools/veq2/boundary_iteration_fixtures.R): converged, at the maximum to 1e-4 in the deviance.
TEST_P(Veq2BoundaryLimit, ReachesTheMaximumWithinTheExamplesLimit) {
  const LimitCase c = GetParam();
  e2e::WorkDir w;
  const std::string name = std::string("veq2/") + c.name;
  e2e::ProgResult b = e2e::buildmdm(w, name + ".csv", {"Y", "X"}, {"W"}, "b.mdm");
  ASSERT_EQ(b.exitcode, 0) << b.out;
  std::ofstream(w.path("b.veq")) << "NUMIT:1000,N\nSTOPVAL:0.0000001\nNONLIN:N\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
                                 << (c.w ? "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n" : "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n")
                                 << (c.slope ? "LEVEL2:X=INTRCPT2+RANDOM/\n" : "LEVEL2:X=INTRCPT2/\n") << (c.ml ? "MLF:Y\n" : "")
                                 << "HETEROL1VAR:N\nLEV1OLS:0\nCONSTRAIN:N\nHYPOTH:N\nLVR:N\nRESFIL1:N\nRESFIL2:N\n"
                                    "FULLOUTPUT:N\nOUTPUT:b.lis\nTITLE:boundary\n";
  e2e::ProgResult r = e2e::runveq2(w, "b.mdm b.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = e2e::readfile(w.path("b.lis"));
  EXPECT_NE(lis.find(kStopped), std::string::npos) << lis;
  std::vector<double> dev = e2e::numbersafter(lis, " Deviance                       = ");
  ASSERT_FALSE(dev.empty()) << lis;
  EXPECT_NEAR(dev[0], e2e::readrefs(name + ".ref")["deviance"][0], 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Fits, Veq2BoundaryLimit,
                         ::testing::Values(LimitCase{"mlzero", true, false, true}, LimitCase{"mlcorr", true, true, true},
                                           LimitCase{"remlcorr", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Veq3Case {
  const char* name;  // tests/data/veq3/<name>.csv and .ref
  double taurel;     // tolerance of tau(pi), relative to its first element
};

class Veq3Stop : public ::testing::TestWithParam<Veq3Case> {};

// veq3, ML: a slope variance of 0 (the maximum on the boundary) and an outcome near 1e6 (whose
// information was refused as singular for its scale, so that no Fisher step confirmed the stop):
// the deviance of lme4 to 1e-4 and its tau(pi).
TEST_P(Veq3Stop, ReachesTheMaximum) {
  const Veq3Case c = GetParam();
  e2e::WorkDir w;
  std::string l1, l2, l3;
  char buf[96];
  int last2 = -1, last3 = -1;
  for (const auto& row : e2e::readcsv(std::string("veq3/") + c.name + ".csv")) {
    const int k3 = static_cast<int>(row[0]), k2 = static_cast<int>(row[1]);
    std::snprintf(buf, sizeof buf, "%4d%4d%14.4f%14.4f\n", k3, k2, row[2], row[3]);
    l1 += buf;
    if (k2 != last2) {
      std::snprintf(buf, sizeof buf, "%4d%4d%14.4f\n", k3, k2, k2 / 1000.0);
      l2 += buf;
    }
    if (k3 != last3) {
      std::snprintf(buf, sizeof buf, "%4d%14.4f\n", k3, k3 / 1000.0);
      l3 += buf;
    }
    last2 = k2;
    last3 = k3;
  }
  e2e::makemdm3(w, l1, l2, l3,
                "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
                "numl1var:2\nnuml2var:1\nnuml3var:1\nl1format:(A4,A4,2F14.4)\nl2format:(A4,A4,F14.4)\n"
                "l3format:(A4,F14.4)\nl1missing:n\nmdmname:d.mdm\n*begin l1vars\nY\nX\n*end l1vars\n"
                "*begin l2vars\nW\n*end l2vars\n*begin l3vars\nZ\n*end l3vars\n");
  e2e::writefile(w.path("d.veq"),
                 "NUMIT:100000\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                 "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:X=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
                 "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nFULLOUTPUT:N\n"
                 "OUTPUT:d.lis\nTITLE:stop\n");
  e2e::ProgResult r = e2e::runveq3(w, {"d.mdm", "d.veq"}, 120);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = e2e::readfile(w.path("d.lis"));
  auto ref = e2e::readrefs(std::string("veq3/") + c.name + ".ref");
  EXPECT_NE(lis.find(kStopped), std::string::npos) << lis;
  std::vector<double> dev = e2e::numbersafter(lis, " Deviance                       = ");
  ASSERT_FALSE(dev.empty()) << lis;
  EXPECT_NEAR(dev[0], ref["deviance"][0], 1e-4);
  // tau(pi) as listed, row by row: its lower triangle against lme4's.
  std::vector<double> t0 = e2e::numbersafter(lis, " INTRCPT1,P0"), t1 = e2e::numbersafter(lis, "        X,P1");
  ASSERT_EQ(t0.size(), 2u);
  ASSERT_EQ(t1.size(), 2u);
  const double scale = c.taurel * ref["taupi"][0];
  EXPECT_NEAR(t0[0], ref["taupi"][0], scale);
  EXPECT_NEAR(t1[0], ref["taupi"][1], scale);
  EXPECT_NEAR(t1[1], ref["taupi"][2], scale);
  // The information is not refused: the standard errors of tau(pi) are listed.
  EXPECT_NE(lis.find("Standard errors of tau(pi)"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Fits, Veq3Stop, ::testing::Values(Veq3Case{"big6", 1e-5}, Veq3Case{"bslope3", 1e-3}));

}  // namespace

namespace {

class Veq3BoundaryLimit : public ::testing::TestWithParam<const char*> {};

// veq3 with the demo's command file (NUMIT:1000,N, STOPVAL:0.0000001): a school variance of 0 and
// a class tau at a correlation of 1, which EM alone approaches in thousands of iterations
// (tools/veq2/boundary_iteration_fixtures.R): converged, at the maximum to 1e-4 in the deviance.
TEST_P(Veq3BoundaryLimit, ReachesTheMaximumWithinTheDemosLimit) {
  const std::string name = GetParam();
  e2e::WorkDir w;
  std::string l1, l2, l3;
  char buf[96];
  int last2 = -1, last3 = -1;
  for (const auto& row : e2e::readcsv("veq3/" + name + ".csv")) {
    const int k3 = static_cast<int>(row[0]), k2 = static_cast<int>(row[1]);
    std::snprintf(buf, sizeof buf, "%4d%4d%14.4f%14.4f\n", k3, k2, row[2], row[3]);
    l1 += buf;
    if (k2 != last2) {
      std::snprintf(buf, sizeof buf, "%4d%4d%14.4f\n", k3, k2, row[4]);
      l2 += buf;
    }
    if (k3 != last3) {
      std::snprintf(buf, sizeof buf, "%4d%14.4f\n", k3, row[5]);
      l3 += buf;
    }
    last2 = k2;
    last3 = k3;
  }
  e2e::makemdm3(w, l1, l2, l3,
                "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
                "numl1var:2\nnuml2var:1\nnuml3var:1\nl1format:(A4,A4,2F14.4)\nl2format:(A4,A4,F14.4)\n"
                "l3format:(A4,F14.4)\nl1missing:n\nmdmname:d.mdm\n*begin l1vars\nY\nX\n*end l1vars\n"
                "*begin l2vars\nW\n*end l2vars\n*begin l3vars\nZ\n*end l3vars\n");
  e2e::writefile(w.path("d.veq"),
                 "NUMIT:1000,N\nSTOPVAL:0.0000001\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                 "LEVEL3:INTRCPT2=INTRCPT3+Z+RANDOM/\nLEVEL3:W=INTRCPT3/\nLEVEL2:X=INTRCPT2+RANDOM/\n"
                 "LEVEL3:INTRCPT2=INTRCPT3/\nCONSTRAIN:N\nHYPOTH:N\nLVR-BETA:N\nRESFIL2:N\nRESFIL3:N\nFULLOUTPUT:N\n"
                 "OUTPUT:d.lis\nTITLE:boundary\n");
  e2e::ProgResult r = e2e::runveq3(w, {"d.mdm", "d.veq"}, 60);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = e2e::readfile(w.path("d.lis"));
  EXPECT_NE(lis.find(kStopped), std::string::npos) << lis;
  std::vector<double> dev = e2e::numbersafter(lis, " Deviance                       = ");
  ASSERT_FALSE(dev.empty()) << lis;
  EXPECT_NEAR(dev[0], e2e::readrefs("veq3/" + name + ".ref")["deviance"][0], 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Fits, Veq3BoundaryLimit, ::testing::Values("v3zero", "v3corr"));

}  // namespace
