// The first-order autoregressive model on Orthodont with 16 of its records deleted at random:
// DISTANCE on AGE with a random intercept and AGE slope per person. The scoring steps must climb
// to nlme's maximum (rho < 0 here) and report estimates, log-likelihood and deviance of one and
// the same point. Figures: tools/nokt/orthodont_ar1.R -> orthar1.ref.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "e2efixture.h"
#include "noktfixtures.h"
#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

using e2e::after;

TEST(NoktAutoregressive, ClimbsToTheMaximumOnOrthodontWithMissingOccasions) {
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), e2e::orthodonttemplate());
  writefile(w.path("ar.nkt"),
            "LEVEL1:DISTANCE=INTRCPT1+AGE+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:AGE=INTRCPT2+RANDOM\n"
            "R_E_MODEL:AUTOREG\nNUMIT:200,N\nSTOPVAL:0.0000000001\nLVR:N\nTITLE:ar1\nOUTPUT:out.txt\n");
  ASSERT_EQ(e2e::runin(w, "nokt", {"-r", "t.mdmt"}).exitcode, 0);
  const e2e::ProgResult r = e2e::runin(w, "nokt", {"o.mdm", "ar.nkt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(r.out.find("Unable to compute valid new phi."), std::string::npos) << r.out;

  const auto ref = e2e::readrefs("nokt/orthar1.ref");
  const auto v = [&](const char* k) { return ref.at(k).at(0); };
  const std::string out = readfile(w.path("out.txt"));
  const size_t part = out.find("FIRST-ORDER AUTOREGRESSIVE MODEL\n FOR LEVEL-1 VARIANCE");
  ASSERT_NE(part, std::string::npos) << out;
  EXPECT_NE(out.find("Iterations stopped due to small change in likelihood function", part), std::string::npos);
  EXPECT_NEAR(after(out, " rho           =", part), v("ar.rho"), 2e-4);
  EXPECT_NEAR(after(out, " sigma^2       =", part), v("ar.sigma2"), 2e-4);
  const std::vector<double> tau0 = e2e::numbersafter(out, " INTRCPT1,r0", out.find("\ntau\n", part));
  const std::vector<double> tau1 = e2e::numbersafter(out, " AGE,r1", out.find("\ntau\n", part));
  ASSERT_GE(tau0.size(), 2u);
  ASSERT_GE(tau1.size(), 2u);
  EXPECT_NEAR(tau0[0], v("ar.tau00"), 1e-3);
  EXPECT_NEAR(tau0[1], v("ar.tau10"), 1e-4);
  EXPECT_NEAR(tau1[1], v("ar.tau11"), 1e-5);
  EXPECT_NEAR(after(out, "INTRCPT2, B00", part), v("ar.gamma0"), 1e-4);
  EXPECT_NEAR(after(out, "INTRCPT2, B10", part), v("ar.gamma1"), 1e-5);

  // The deviance is -2 times the log-likelihood the last iteration line shows.
  const size_t fixed = out.find("Final estimation of fixed effects", part);
  const size_t lastline = out.rfind("The value of the log-likelihood function at iteration", fixed);
  ASSERT_GT(lastline, part);
  const double L = after(out, " = ", lastline);
  const double dev = after(out, "Deviance                       =", part);
  EXPECT_NEAR(dev, -2.0 * L, 2e-4);  // the line shows seven digits
  EXPECT_NEAR(dev, v("ar.deviance"), 1e-3);

  // Every model of the comparison at nlme's maximum, none marked.
  const size_t sum = out.find("Summary of Model Fit", part);
  ASSERT_NE(sum, std::string::npos);
  EXPECT_NEAR(e2e::numbersafter(out, " 1. Unrestricted", sum).at(1), v("unr.deviance"), 1e-3);
  EXPECT_NEAR(e2e::numbersafter(out, " 2. Homogeneous sigma_squared", sum).at(1), v("homo.deviance"), 1e-3);
  EXPECT_NEAR(e2e::numbersafter(out, " 3. First-order Autoregressive", sum).at(1), v("ar.deviance"), 1e-3);
  EXPECT_EQ(out.find(" *", sum), std::string::npos);
  EXPECT_NE(out.find(" Model 2 vs Model 3", sum), std::string::npos);
}

}  // namespace
