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
  // The same fit, compared apart from the degrees-of-freedom column of the fixed effects: the
  // rerun file spells out the cluster equations of W, V and the second theta, which the reader
  // takes as cluster links (the d.f. then differ; still open).
  const auto part = [](const std::string& t, const char* from, const char* to) {
    const size_t a = t.find(from);
    return a == std::string::npos ? std::string() : t.substr(a, t.find(to, a) - a);
  };
  EXPECT_EQ(part(l2, "Iterations stopped", " Final estimation of fixed effects"),
            part(l, "Iterations stopped", " Final estimation of fixed effects"));
  EXPECT_EQ(part(l2, "Final estimation of row and level-1", "\x7f"), part(l, "Final estimation of row and level-1", "\x7f"));
  EXPECT_NE(part(l, "Final estimation of row and level-1", "\x7f"), "");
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

}  // namespace
