// zuk3 fitting the design "row by (column within clusters)" as a user runs it: the exit code, the
// end of the iterations and the deviance of lme4 in the listing, the command file it writes
// running again to the same listing, and a model without random cluster effects refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "../../zuk3/tests/fitdata.h"
#include "runprog.h"

using e2e::readfile;
using e2e::writefile;

namespace {

const char* kModel =
    "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=THETA+W+V+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+Z+RANDOMD\n"
    "ROWCOL:X=THETA\nNUMIT:5000\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\nTITLE:fit\nOUTPUT:out.txt\n"
    "DEFLECTION:INDEPENDENT\nNONLIN:N\n";

e2e::ProgResult run(const e2e::WorkDir& w, const std::string& cmdfile) {
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  return e2e::runprog({e2e::binpath("zuk3"), "-nowait", "data.mdm", cmdfile}, o);
}

TEST(Zuk3FitRun, FitsToTheDevianceOfLme4AndRerunsFromItsCommandFile) {
  e2e::WorkDir w;
  z3test::writefile(w.path("data.mdm"), z3test::mdmbytes(z3fit::layout("fit_a")));
  writefile(w.path("m.cmd"), kModel);
  const e2e::ProgResult r = run(w, "m.cmd");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string l = readfile(w.path("out.txt"));
  EXPECT_NE(l.find("Iterations stopped due to small change in likelihood function"), std::string::npos) << l;
  EXPECT_EQ(l.find("nan"), std::string::npos);
  EXPECT_EQ(l.find("inf"), std::string::npos);
  const std::string key = " Deviance                       = ";
  const size_t at = l.find(key);
  ASSERT_NE(at, std::string::npos) << l;
  const double deviance = std::strtod(l.c_str() + at + key.size(), nullptr);
  const double want = z3fit::reference("fit_a").at("deviance")[0];
  EXPECT_NEAR(deviance, want, 1e-6 * want);
  // The command file the run wrote gives the same listing.
  const e2e::ProgResult again = run(w, "newcmd.veq");
  ASSERT_EQ(again.exitcode, 0) << again.out;
  const std::string l2 = readfile(w.path("out.txt"));
  // The same listing but for the name of the command file, degrees of freedom of the fixed
  // effects included: W and V, which have no cluster equation, get no CLUS: line in the rerun file.
  std::string same = l2;
  const std::string rerunname = "The command file for this run = newcmd.veq";
  const size_t at2 = same.find(rerunname);
  ASSERT_NE(at2, std::string::npos) << l2;
  same.replace(at2, rerunname.size(), "The command file for this run = m.cmd");
  EXPECT_EQ(same, l);
  const std::string written = readfile(w.path("newcmd.veq"));
  EXPECT_EQ(written.find("CLUS:W="), std::string::npos) << written;
  EXPECT_EQ(written.find("CLUS:V="), std::string::npos) << written;
}

TEST(Zuk3FitRun, NothingRandomAtTheClusterLevelEndsTheRun) {
  e2e::WorkDir w;
  z3test::writefile(w.path("data.mdm"), z3test::mdmbytes(z3fit::layout("fit_a")));
  std::string cmd = kModel;
  cmd.replace(cmd.find("+RANDOMD"), 8, "");
  writefile(w.path("m.cmd"), cmd);
  const e2e::ProgResult r = run(w, "m.cmd");
  EXPECT_EQ(r.exitcode, 100) << r.out;
  const std::string l = readfile(w.path("out.txt"));
  EXPECT_NE(l.find("Nothing random in cluster level.\nSome variables must be specified as random at each level.\n"),
            std::string::npos)
      << l;
}

// A Bernoulli run by PQL with both engines: the linear results of the first macro iteration are
// headed as the linear model's, those of the last as the unit-specific model's.
TEST(Zuk3FitRun, LaterMacroIterationsAreHeadedAsTheUnitSpecificModel) {
  const char* const kLinear = " Estimation of fixed effects: (linear model with identity link function)\n";
  const char* const kUnit = " Final estimation of fixed effects: (Unit-specific model)\n";
  for (const char* name : {"pql_b", "pqlw_b"}) {
    SCOPED_TRACE(name);
    e2e::WorkDir w;
    z3test::MdmLayout m = z3fit::layout(name);
    m.designflag = name[3] == 'w' ? 1 : 0;
    z3test::writefile(w.path("data.mdm"), z3test::mdmbytes(m));
    writefile(w.path("m.cmd"),
              "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+RANDOMD\n"
              "ROWCOL:X=THETA\nNUMIT:5000\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\nTITLE:pql\n"
              "OUTPUT:out.txt\nDEFLECTION:INDEPENDENT\nNONLIN:BERNOULLI\nMACROIT:3,N\nLEVEL1WEIGHT:NONE\n");
    const e2e::ProgResult r = run(w, "m.cmd");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string l = readfile(w.path("out.txt"));
    const size_t macro3 = l.find("(macro iteration 3)");
    ASSERT_NE(macro3, std::string::npos) << l;
    const size_t linear = l.find(kLinear);
    EXPECT_LT(linear, macro3) << l;
    EXPECT_EQ(l.find(kLinear, linear + 1), std::string::npos) << l;
    EXPECT_NE(l.find(kUnit, macro3), std::string::npos) << l;
  }
}

}  // namespace
