// zuk2 fitting a cross-classified model as a user runs it: the iteration lines of the listing
// at the iteration limit, the starting-values file written and read back, the exit code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../zuk2/tests/fitdata.h"
#include "../support/testsupport.h"
#include "runprog.h"

using e2e::readfile;
using e2e::writefile;

namespace {

const std::string kData = std::string(VEQ_TEST_DATA) + "/zuk2/";

e2e::ProgResult run(const e2e::WorkDir& w, const std::string& cmd) {
  writefile(w.path("m.cmd"), cmd + "DEFLECTION:INDEPENDENT\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nTITLE:fit\n");
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  return e2e::runprog({e2e::binpath("zuk2"), "-nowait", "data.mdm", "m.cmd"}, o);
}

void writemdm(const e2e::WorkDir& w) {
  z2test::writefile(w.path("data.mdm"), z2test::mdmbytes(zuk2fit::layout(kData, "fit_a")));
}

std::string itline(int t) { return "The value of the log-likelihood function at iteration " + std::to_string(t) + " = "; }

TEST(Zuk2FitRun, AtTheIterationLimitTheListingSkipsTheMiddleIterations) {
  e2e::WorkDir w;
  writemdm(w);
  const std::string cmd = std::string(zuk2fit::kSlopeModel).replace(0, 10, "NUMIT:12,N\n") + "ACCEL:100000\nOUTPUT:out.txt\n";
  const e2e::ProgResult r = run(w, cmd);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string l = readfile(w.path("out.txt"));
  size_t at = 0;
  auto next = [&](const std::string& s) {
    const size_t p = l.find(s, at);
    EXPECT_NE(p, std::string::npos) << s;
    if (p != std::string::npos) at = p + s.size();
  };
  for (int t = 1; t <= 5; ++t) next(itline(t));
  for (int k = 0; k < 3; ++k) next(std::string(51, ' ') + ".\n");
  for (int t = 8; t <= 11; ++t) next(itline(t));
  next("******* ITERATION 12 *******");
  next("WARNING: the iterations were stopped prior to convergence.");
  next(itline(12));
  next("Statistics for the current model");
  EXPECT_EQ(l.find(itline(6)), std::string::npos);
  EXPECT_EQ(l.find(itline(7)), std::string::npos);
  EXPECT_EQ(l.find("nan"), std::string::npos);
}

// A level-1 centring code applies to the variable it is written on, never to the outcome:
// centring X1 on its grand mean leaves the slope and the deviance and moves the intercept by the
// slope times the grand mean of X1.
TEST(Zuk2FitRun, GrandMeanCentringMovesOnlyTheIntercept) {
  auto after = [](const std::string& l, const std::string& label) {
    const size_t p = l.find(label, l.find("Final estimation of fixed effects:"));
    EXPECT_NE(p, std::string::npos) << label << "\n" << l;
    return p == std::string::npos ? 0.0 : std::strtod(l.c_str() + p + label.size(), nullptr);
  };
  double icpt[2], slope[2], dev[2];
  for (int k = 0; k < 2; ++k) {
    e2e::WorkDir w;
    writemdm(w);
    const e2e::ProgResult r = run(w, std::string("NUMIT:2000\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1") + (k ? ",2" : "") +
                                         "+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\nROWCOL:X1=THETA\nOUTPUT:out.txt\n");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string l = readfile(w.path("out.txt"));
    icpt[k] = after(l, "INTERCEPT,theta0");
    slope[k] = after(l, "INTERCEPT,theta1");
    dev[k] = after(l, "Deviance                       =");
  }
  // The grand mean of X1 that the header of the fixture MDM file stores (tests/support/zuk2mdm.h
  // writes 0.5 * i for variable i, 0 for the outcome Y).
  const double mean = 0.5;
  EXPECT_NEAR(slope[1], slope[0], 2e-6);
  EXPECT_NEAR(dev[1], dev[0], 1e-5);
  EXPECT_NEAR(icpt[1], icpt[0] + slope[0] * mean, 1e-5);
}

// One variable marked D puts the whole chosen level-1 design through the double-mean
// projection (here X1 and the second predictor WT): the fit equals the one with every predictor marked D, while the listing's notes and
// the rerun command file keep the codes as written.
TEST(Zuk2FitRun, DoubleMeanCentringSpreadsToEveryChosenPredictor) {
  std::string listing[2];
  for (int k = 0; k < 2; ++k) {
    e2e::WorkDir w;
    z2test::writefile(w.path("data.mdm"), z2test::mdmbytes(zuk2fit::layout(kData, "fit_w")));
    const e2e::ProgResult r = run(w, std::string("NUMIT:2000\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1,D+WT") + (k ? ",D" : "") +
                                         "+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\nROWCOL:X1=THETA\n"
                                         "ROWCOL:WT=THETA\nOUTPUT:out.txt\n");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    listing[k] = readfile(w.path("out.txt"));
    const std::string cmd = readfile(w.path("newcmd.veq"));
    EXPECT_NE(cmd.find(k ? "X1,D+WT,D+" : "X1,D+WT+"), std::string::npos) << cmd;
  }
  auto block = [](const std::string& l) {
    const size_t p = l.find("Final estimation of fixed effects:");
    const size_t q = l.find("Deviance", p);
    return p == std::string::npos || q == std::string::npos ? std::string() : l.substr(p, q - p);
  };
  EXPECT_FALSE(block(listing[0]).empty());
  EXPECT_EQ(block(listing[0]), block(listing[1]));
  EXPECT_NE(listing[0].find("\nX1 has been double-mean centered."), std::string::npos);
  EXPECT_NE(listing[1].find("\nX1 WT have been double-mean centered."), std::string::npos);
}

TEST(Zuk2FitRun, StartingValuesFileWrittenAndReadBack) {
  e2e::WorkDir w;
  writemdm(w);
  const std::string cmd = std::string(zuk2fit::kSlopeModel) + "STARTVALS:sv.txt\nOUTPUT:out.txt\n";
  ASSERT_EQ(run(w, cmd).exitcode, 0);
  const std::string sv = readfile(w.path("sv.txt"));
  EXPECT_EQ(sv.rfind("#SIGMA2\n", 0), 0u) << sv;
  EXPECT_NE(sv.find("\n#TAU(ROWS)\n"), std::string::npos);
  EXPECT_NE(sv.find("\n#TAU(COLUMNS)\n"), std::string::npos);
  EXPECT_NE(sv.find("\n#GAMMA\n"), std::string::npos);
  const std::string first = readfile(w.path("out.txt"));
  EXPECT_NE(first.find("For starting values, data from 600 level-1, 40 row-level"), std::string::npos);
  const e2e::ProgResult again = run(w, cmd);
  ASSERT_EQ(again.exitcode, 0) << again.out;
  const std::string second = readfile(w.path("out.txt"));
  EXPECT_EQ(second.find("For starting values"), std::string::npos);
  // From the estimates of the first run the second one stops within a few iterations, at the
  // same deviance.
  const size_t d1 = first.find(" Deviance  "), d2 = second.find(" Deviance  ");
  ASSERT_NE(d1, std::string::npos);
  ASSERT_NE(d2, std::string::npos);
  EXPECT_EQ(first.substr(d1, 50), second.substr(d2, 50));
  EXPECT_EQ(second.find(itline(15)), std::string::npos);
}

TEST(Zuk2FitRun, OnlyRandomRowEffectsStopsTheRun) {
  e2e::WorkDir w;
  writemdm(w);
  const e2e::ProgResult r =
      run(w, "NUMIT:20\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB\nROWCOL:X1=THETA\nOUTPUT:out.txt\n");
  EXPECT_EQ(r.exitcode, 100);
  const std::string l = readfile(w.path("out.txt"));
  EXPECT_NE(l.find("Nothing left in column model!\nSome variables must be specified as random.\n"), std::string::npos) << l;
}

// GRAPHGAMMAS: after a fit: the level-1 block describes the fit's own records (held in memory),
// so the mean of X1 is the mean of the fixture's X1 column.
TEST(Zuk2FitRun, GraphFileDescribesTheRecordsOfTheFit) {
  e2e::WorkDir w;
  writemdm(w);
  const std::string cmd = std::string(zuk2fit::kSlopeModel) + "OUTPUT:out.txt\nGRAPHGAMMAS:g.dat\n";
  const e2e::ProgResult r = run(w, cmd);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string g = readfile(w.path("g.dat"));
  ASSERT_GE(g.size(), 14u);
  EXPECT_EQ(g.substr(0, 6), "GRZUK2");
  int32_t nf = 0, k = 0;
  std::memcpy(&nf, g.data() + 10, 4);
  const size_t at = 14 + 8 * static_cast<size_t>(nf);
  ASSERT_GE(g.size(), at + 4 + 13 + 8);
  std::memcpy(&k, g.data() + at, 4);
  ASSERT_EQ(k, 1);  // X1, the one level-1 predictor
  EXPECT_NE(std::string(g.data() + at + 4, 12).find("X1"), std::string::npos);
  double mean = 0.0;
  std::memcpy(&mean, g.data() + at + 4 + 13, 8);
  const z2test::MdmLayout m = zuk2fit::layout(kData, "fit_a");
  double sum = 0.0;
  long n = 0;
  size_t x1 = 0;
  while (x1 < m.l1.size() && m.l1[x1] != "X1" && m.l1[x1] != "x1") ++x1;
  ASSERT_LT(x1, m.l1.size());
  for (const auto& block : m.blocks)
    for (const auto& rec : block) {
      sum += rec.second[x1];
      ++n;
    }
  ASSERT_GT(n, 0);
  EXPECT_NEAR(mean, sum / static_cast<double>(n), 1e-12);
}

// The residual files of a fit, as the user asks for them: RESFIL1 in free format holds one
// record per level-1 record, and its fitted value and residual add up to the outcome.
TEST(Zuk2FitRun, ResidualFileOfTheFitAddsUpToTheOutcome) {
  e2e::WorkDir w;
  writemdm(w);
  const std::string cmd = std::string(zuk2fit::kSlopeModel) + "OUTPUT:out.txt\n";
  writefile(w.path("m.cmd"), cmd + "DEFLECTION:INDEPENDENT\nHYPOTH:N\nRESFIL1:Y\nRESROW:Y\nRESCOL:Y\n"
                                  "RESFILTYPE:FREEFORMAT\nRESFIL1NAME:r1.dat\nRESROWNAME:rr.dat\nRESCOLNAME:rc.dat\nTITLE:fit\n");
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  const e2e::ProgResult r = e2e::runprog({e2e::binpath("zuk2"), "-nowait", "data.mdm", "m.cmd"}, o);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string r1 = readfile(w.path("r1.dat"));
  EXPECT_FALSE(readfile(w.path("rr.dat")).empty());
  EXPECT_FALSE(readfile(w.path("rc.dat")).empty());
  // ROWID, COLID, L1RESID, FITVAL, ...: record by record in the MDM's order.
  const z2test::MdmLayout m = zuk2fit::layout(kData, "fit_a");
  size_t y = 0;
  while (y < m.l1.size() && m.l1[y] != "Y") ++y;
  ASSERT_LT(y, m.l1.size());
  std::vector<double> want;
  for (const auto& block : m.blocks)
    for (const auto& rec : block) want.push_back(rec.second[y]);
  size_t n = 0, at = 0;
  while (at < r1.size()) {
    const size_t end = r1.find('\n', at);
    const std::string line = r1.substr(at, end - at);
    at = end == std::string::npos ? r1.size() : end + 1;
    double id = 0, col = 0, res = 0, fit = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf", &id, &col, &res, &fit), 4) << line;
    ASSERT_LT(n, want.size());
    EXPECT_NEAR(res + fit, want[n], 1e-5) << "record " << n;
    ++n;
  }
  EXPECT_EQ(n, want.size());
}

// The whole report of a fit as the user reads it, in text (every block) and in HTML with
// hypothesis tests. Set VEQ_UPDATE_GOLDEN=1 to rewrite the goldens after a deliberate change.
TEST(Zuk2FitRun, WholeReportsMatchTheirGoldens) {
  e2e::WorkDir w;
  writemdm(w);
  const e2e::ProgResult a = run(w, std::string(zuk2fit::kSlopeModel) + "OUTPUT:a.txt\nFULLOUTPUT:Y\n");
  ASSERT_EQ(a.exitcode, 0) << a.out;
  veqtest::comparegolden(readfile(w.path("a.txt")), "zuk2/golden/report_full.txt");
  const e2e::ProgResult b =
      run(w, std::string(zuk2fit::kSlopeModel) + "OUTPUT:b.html\nFULLOUTPUT:N\nGAMMA1:0,1,0,0\nGAMMA1:0,0,1,0\nGAMMA2:0,0,0,1\n");
  ASSERT_EQ(b.exitcode, 0) << b.out;
  const std::string page = readfile(w.path("b.html"));
  // A normal end closes the page.
  EXPECT_TRUE(page.ends_with("</body></html>\n")) << page.substr(page.size() > 80 ? page.size() - 80 : 0);
  veqtest::comparegolden(page, "zuk2/golden/report_glht.html");
}

}  // namespace
