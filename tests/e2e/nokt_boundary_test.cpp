// A first fit on the build test data: SCORE on TIME with a random intercept and a homogeneous
// level-1 variance. The scores carry no person effect, so the intercept variance has its maximum
// on the boundary 0; the scoring steps keep it positive, shrink it towards 0 while sigma^2 goes on
// to its maximum, and stop there: the listing reports lme's maximum over tau >= 0. Figures:
// tools/nokt/boundaryfit.R -> boundary.ref.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "e2efixture.h"
#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

const std::string kData = std::string(VEQ_TEST_DATA) + "/nokt/";

// The number after the last occurrence of key in text at or after from (NaN when there is none).
double after(const std::string& text, const std::string& key, size_t from = 0) {
  const size_t at = text.rfind(key);
  if (at == std::string::npos || at < from) return std::nan("");
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

TEST(NoktBoundaryFit, HomogeneousModelReachesTheMaximumOnTheBoundary) {
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), "#NOKT MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + kData + "l1.sav\nl2fname:" +
                                  kData +
                                  "l2.sav\nmdmname:x.mdm\n*begin l1vars\nlevel2id:id\nscore\ntime\nxv\no1\no2\no3\no4\n"
                                  "*end l1vars\n*begin l2vars\nlevel2id:id\nw1\nw2\n*end l2vars\n*begin indicvars\n"
                                  "o1\no2\no3\no4\n*end indicvars\n");
  writefile(w.path("m.nkt"),
            "LEVEL1:SCORE=INTRCPT1+TIME+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:TIME=INTRCPT2\n"
            "R_E_MODEL:HOMOL1VAR\nNUMIT:100\nLVR:N\nTITLE:first fit\nOUTPUT:out.txt\n");
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-12-17T10:11:12"};
  ASSERT_EQ(e2e::runprog({e2e::binpath("nokt"), "-nowait", "-r", "t.mdmt"}, o).exitcode, 0);
  const e2e::ProgResult r = e2e::runprog({e2e::binpath("nokt"), "-nowait", "x.mdm", "m.nkt"}, o);
  ASSERT_EQ(r.exitcode, 0) << r.out;

  const auto ref = e2e::readrefs("nokt/boundary.ref");
  const size_t homo = r.out.find("Starting homogeneous level-1 variance iterations.");
  ASSERT_NE(homo, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Unable to compute valid new phi.", homo), std::string::npos) << r.out;

  const std::string out = readfile(w.path("out.txt"));
  const size_t part = out.find("OUTPUT FOR RANDOM EFFECTS MODEL WITH HOMOGENEOUS LEVEL-1 VARIANCE");
  ASSERT_NE(part, std::string::npos);
  EXPECT_EQ(out.find("The Fisher scoring algorithm is unable to produce acceptable estimates", part), std::string::npos);
  EXPECT_NE(out.find("Iterations stopped due to small change in likelihood function", part), std::string::npos);
  EXPECT_EQ(out.find("nan"), std::string::npos);
  EXPECT_EQ(out.find("inf"), std::string::npos);
  EXPECT_NEAR(after(out, " sigma^2 =", part), ref.at("ml.sigma2").at(0), 1e-4);
  EXPECT_NEAR(after(out, "\ntau\n INTRCPT1,r0", part), 0.0, 1e-5);
  EXPECT_NEAR(after(out, "Deviance                       =", part), -2.0 * ref.at("ml.loglik").at(0), 2e-6);
}

}  // namespace
