// Random intercepts and time slopes whose correlation has its maximum at 1, on the boundary of the
// covariance matrices, where a scoring step in the elements of tau leaves the positive definite
// matrices: the homogeneous model of nokt (tau of the persons) and of nokt2 (tau(beta) of the
// groups) reaches lme4's maximum there, says it converged and reports every table. Figures:
// tools/nokt/corrboundary.R and tools/nokt2/corrboundary.R -> corrboundary.ref.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "noktfixtures.h"
#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

const std::string kData = std::string(VEQ_TEST_DATA);

using e2e::after;

constexpr const char* kHomo = "OUTPUT FOR RANDOM EFFECTS MODEL WITH HOMOGENEOUS LEVEL-1 VARIANCE";
constexpr const char* kDeviance = "Deviance                       =";

// The homogeneous model's part of a listing: it converged, and it lists its fixed effects and
// deviance.
std::string homogeneouspart(const std::string& out) {
  const size_t at = out.find(kHomo);
  EXPECT_NE(at, std::string::npos) << out;
  if (at == std::string::npos) return "";
  const std::string part = out.substr(at);
  EXPECT_NE(part.find("Iterations stopped due to small change in likelihood function"), std::string::npos) << part;
  EXPECT_EQ(part.find("unable to produce acceptable estimates"), std::string::npos) << part;
  EXPECT_NE(part.find("Final estimation of fixed effects"), std::string::npos) << part;
  return part;
}

TEST(NoktCorrelationBoundary, PersonsTauWithCorrelationOneReachesTheMaximum) {
  const auto ref = e2e::readrefs("nokt/corrboundary.ref");
  const auto v = [&](const std::string& k) { return ref.at(k).at(0); };
  const std::string d = kData + "/nokt/";
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), "#NOKT MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:" + d + "cb1.dat\nl2fname:" + d +
                                  "cb2.dat\nnuml1var:7\nnuml2var:1\nl1format:(A4,3F10.4,4F4.0)\nl2format:(A4,F10.4)\n"
                                  "mdmname:p.mdm\n*begin l1vars\ny\ntime\nx\no1\no2\no3\no4\n*end l1vars\n"
                                  "*begin l2vars\nw\n*end l2vars\n*begin indicvars\no1\no2\no3\no4\n*end indicvars\n");
  writefile(w.path("m.nkt"), "LEVEL1:Y=INTRCPT1+TIME+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM\n"
                             "LEVEL2:TIME=INTRCPT2+RANDOM\nLEVEL2:X=INTRCPT2\nR_E_MODEL:HOMOL1VAR\nNUMIT:1000\n"
                             "STOPVAL:0.0000000001\nHYPOTH:N\nLVR:N\nTITLE:t\nOUTPUT:out.txt\n");
  ASSERT_EQ(e2e::runin(w, "nokt", {"-r", "t.mdmt"}).exitcode, 0);
  const e2e::ProgResult r = e2e::runin(w, "nokt", {"p.mdm", "m.nkt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(r.out.find("Unable to compute valid new phi."), std::string::npos) << r.out;
  const std::string out = readfile(w.path("out.txt"));
  const std::string homo = homogeneouspart(out);
  EXPECT_NEAR(after(homo, kDeviance, 0), v("homo.deviance"), 1e-5);
  EXPECT_NEAR(after(homo, " sigma^2 =", 0), v("homo.sigma2"), 1e-5);
  const std::vector<double> tau0 = e2e::numbersafter(homo, "\ntau\n INTRCPT1,r0");
  const std::vector<double> tau1 = e2e::numbersafter(homo, " TIME,r1 ");
  ASSERT_EQ(tau0.size(), 2u);
  ASSERT_EQ(tau1.size(), 2u);
  EXPECT_NEAR(tau0[0], v("homo.tau.11"), 2e-5);
  EXPECT_NEAR(tau0[1], v("homo.tau.21"), 2e-5);
  EXPECT_NEAR(tau1[1], v("homo.tau.22"), 2e-5);
  EXPECT_NE(homo.find("tau (as correlations)\n  1.000  1.000\n  1.000  1.000"), std::string::npos) << homo;
  EXPECT_NEAR(after(homo, "INTRCPT2, B00", 0), v("homo.gamma00"), 1e-5);
  EXPECT_NEAR(after(homo, "INTRCPT2, B10", 0), v("homo.gamma10"), 1e-5);
  // In the comparison with the unrestricted model the homogeneous fit carries no mark.
  EXPECT_NE(out.find(" 2. Homogeneous sigma_squared              8            811.93608\n"), std::string::npos) << out;
}

// The listing of nokt2's homogeneous model (examples/occ.nkt) on the groups whose intercept and
// slope are perfectly correlated, with or without the unrestricted model first.
std::string nokt2run(bool unrestricted) {
  const std::string d = kData + "/nokt2/";
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), "#NOKT2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:" + d + "cb1.dat\nl2fname:" + d +
                                  "cb2.dat\nl3fname:" + d +
                                  "cb3.dat\nnuml1var:6\nnuml2var:1\nnuml3var:1\nl1format:(A4,A5,2F12.6,4F3.0)\n"
                                  "l2format:(A4,A5,F12.6)\nl3format:(A4,F12.6)\nmdmname:n.mdm\n*begin l1vars\ny\ntime\n"
                                  "o1\no2\no3\no4\n*end l1vars\n*begin l2vars\nw\n*end l2vars\n*begin l3vars\ng\n"
                                  "*end l3vars\n*begin indicvars\no1\no2\no3\no4\n*end indicvars\n");
  writefile(w.path("m.nkt"), std::string(unrestricted ? "" : "UNRESTRICTED:N\n") +
                                 "LEVEL1:Y=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM\n"
                                 "LEVEL3:INTRCPT2=INTRCPT3+G+RANDOM\nLEVEL3:W=INTRCPT3\nLEVEL2:TIME=INTRCPT2+RANDOM\n"
                                 "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nR_E_MODEL:HOMOL1VAR\nNUMIT:1000\n"
                                 "STOPVAL:0.0000001\nHYPOTH:N\nTITLE:t\nOUTPUT:out.txt\n");
  EXPECT_EQ(e2e::runin(w, "nokt2", {"-r", "t.mdmt"}).exitcode, 0);
  const e2e::ProgResult r = e2e::runin(w, "nokt2", {"n.mdm", "m.nkt"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(r.out.find("Unable to compute valid new phi."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Invalid info, score, or likelihood"), std::string::npos) << r.out;
  return readfile(w.path("out.txt"));
}

TEST(NoktCorrelationBoundary, Nokt2GroupsTauBetaWithCorrelationOneReachesTheMaximum) {
  const auto ref = e2e::readrefs("nokt2/corrboundary.ref");
  const auto v = [&](const std::string& k) { return ref.at(k).at(0); };
  for (const bool unrestricted : {true, false}) {
    SCOPED_TRACE(unrestricted);
    const std::string out = nokt2run(unrestricted);
    const std::string homo = homogeneouspart(out);
    EXPECT_NEAR(after(homo, kDeviance, 0), v("homo.deviance"), 1e-5);
    EXPECT_NEAR(after(homo, " sigma^2 =", 0), v("homo.sigma2"), 1e-5);
    const size_t tb = homo.find("\n tau(beta)\n");
    ASSERT_NE(tb, std::string::npos) << homo;
    const std::vector<double> tau = e2e::numbers(homo.substr(homo.find("INTRCPT2,B10\n", tb) + 13));
    ASSERT_GE(tau.size(), 4u);
    EXPECT_NEAR(tau[0], v("homo.taubeta.11"), 2e-5);
    EXPECT_NEAR(tau[1], v("homo.taubeta.21"), 2e-5);
    EXPECT_NEAR(tau[3], v("homo.taubeta.22"), 2e-5);
    EXPECT_NE(homo.find("     TIME/INTRCPT2,B10  1.000  1.000\n"), std::string::npos) << homo;
    EXPECT_NEAR(after(homo, "INTRCPT3, G000", 0), v("homo.gamma000"), 1e-5);
    EXPECT_NEAR(after(homo, "G, G001", 0), v("homo.gamma001"), 1e-5);
    EXPECT_NEAR(after(homo, "INTRCPT3, G100", 0), v("homo.gamma100"), 1e-5);
    // The unrestricted model reaches the iteration limit first; the homogeneous fit is compared
    // with it unmarked.
    if (unrestricted)
      EXPECT_NE(out.find(" 2. Homogeneous sigma_squared             11           1976.74015\n"), std::string::npos) << out;
  }
}

}  // namespace
