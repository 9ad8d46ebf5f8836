// veq3 multinomial runs as a user runs them (tools/veq3/veq3_catpql.R's data, raw files, MDM build,
// command file): the category labels of the covariance-component, reliability and
// variance-component tables (golden listings, text and HTML), and the options of a category run:
// a starting-values file written and read back, equality constraints on the gammas against the
// PQL loop of tools/veq3/veq3_catpql.R, and the heterogeneous tau(pi) phase of the first pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"
#include "tests/support/testsupport.h"
#include "veq3support.h"

using e2e::binpath;
using e2e::readfile;
using e2e::readrows;
using e2e::writefile;

namespace {

e2e::ProgResult veq3(const e2e::WorkDir& w, std::vector<std::string> args) {
  return e2e::runveq3(w, std::move(args), 120);
}

// The raw files of the fixture and the MDM build: YO and YM (4 categories), Y3 (YM with its last two
// categories joined, coded 1, 10250 and 20500, so that one label is longer than four
// characters), X; W2 at level 2, Z3 at level 3.
void buildmdm(const e2e::WorkDir& w) { e2e::buildcatmdm(w, "cat.mdm", {}, false, true); }

const std::string kTail =
    "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nLVR-BETA:N\nFULLOUTPUT:N\n"
    "MACROIT:100\nMICROIT:2000\nSTOPMACRO:0.000001\nSTOPMICRO:0.0000001\n";

// One equation set of MULTINOMIAL,4 on YM: the intercept random at levels 2 and 3 (at level 3
// only when l3random), X fixed.
std::string ymset(bool l3random) {
  return std::string("LEVEL1:YM=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3") +
         (l3random ? "+RANDOM/\n" : "/\n") + "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n";
}
const std::string kMultinomial4 = "NONLIN:MULTINOMIAL,4\n" + ymset(true) + ymset(true) + ymset(true) + "TITLE:m4\n";
// ORDINAL,4 on YO: intercept random at levels 2 and 3, X and the thresholds fixed.
const std::string kOrdinal4 =
    "NONLIN:ORDINAL,4\nLEVEL1:YO=INTRCPT1+X+THOLD2+THOLD3\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
    "LEVEL2:THOLD2=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL2:THOLD3=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
    "TITLE:ordinal\n";
// Iterations run to a tight end, where the estimates no longer depend on the starting values.
const std::string kTight = "MACROIT:200\nMICROIT:5000\nSTOPMACRO:0.000001\nSTOPMICRO:0.000000001\n";

// MULTINOMIAL,3 on Y3 with a random X slope at level 2 and random level-2 intercepts and X
// slopes at level 3: every table carries the category of its rows; the ordinal listings of
// veq3_catfit_e2e_test.cpp stay without labels.
TEST(Veq3CategoryOptions, CategoryLabelsInTheCovarianceAndVarianceComponentTables) {
  e2e::WorkDir w;
  buildmdm(w);
  const std::string set =
      "LEVEL1:Y3=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+W2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
      "LEVEL3:W2=INTRCPT3/\nLEVEL2:X=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n";
  const std::string model = "NONLIN:MULTINOMIAL,3\n" + set + set + "TITLE:labels\nCONSTRAIN:N\n";
  for (const char* ext : {"lis", "html"}) {
    SCOPED_TRACE(ext);
    const std::string out = std::string("m3.") + ext;
    writefile(w.path("m.veq"), model + kTail + "OUTPUT:" + out + "\n");
    auto r = veq3(w, {"cat.mdm", "m.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    veqtest::comparegolden(readfile(w.path(out)), std::string("veq3/golden/cat_multinomial3.") + ext);
  }
}

// STARTVALS: a first run writes the file with its final estimates; a second run starts from it
// and ends at the same estimates (an ordinal run, whose variances lie well inside their range).
TEST(Veq3CategoryOptions, StartingValuesFileWrittenAndReadBack) {
  e2e::WorkDir w;
  buildmdm(w);
  const std::string cmd = kOrdinal4 + kTail + kTight + "CONSTRAIN:N\nPRINTVARIANCE-COVARIANCE:Y\nSTARTVALS:sv.txt\n";
  writefile(w.path("m.veq"), cmd + "OUTPUT:a.lis\n");
  auto a = veq3(w, {"cat.mdm", "m.veq"});
  ASSERT_EQ(a.exitcode, 0) << a.out;
  const std::string sva = readfile(w.path("sv.txt"));
  const std::vector<std::vector<double>> ga = readrows(readfile(w.path("gamvcus.dat")));
  ASSERT_EQ(ga.size(), 5u);
  // The file of the last pass: sigma2 1, the two 1 x 1 taus, four gammas.
  std::istringstream in(sva);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 1u + 1 + 1 + 1 + 1 + 1 + 1 + 4) << sva;
  EXPECT_EQ(lines[0], "#SIGMA2");
  EXPECT_EQ(lines[1], "     1.00000");
  EXPECT_EQ(lines[2], "#TAUPI");
  EXPECT_EQ(lines[4], "#TAUBETA");
  EXPECT_EQ(lines[6], "#GAMMA");
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(std::stod(lines[7 + i]), ga[0][i], 5.1e-7) << i;
  const std::vector<std::vector<double>> ta = readrows(readfile(w.path("tauvc.dat")));
  ASSERT_GE(ta.size(), 2u);
  EXPECT_NEAR(std::stod(lines[3]), ta[0][0], 5.1e-6);
  EXPECT_NEAR(std::stod(lines[5]), ta[1][0], 5.1e-6);

  writefile(w.path("m.veq"), cmd + "OUTPUT:b.lis\n");
  auto b = veq3(w, {"cat.mdm", "m.veq"});
  ASSERT_EQ(b.exitcode, 0) << b.out;
  const std::vector<std::vector<double>> gb = readrows(readfile(w.path("gamvcus.dat")));
  ASSERT_EQ(gb.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(gb[0][i], ga[0][i], 1e-6) << i;
    EXPECT_NEAR(gb[i + 1][i], ga[i + 1][i], 1e-6) << i;
  }
  EXPECT_EQ(readfile(w.path("sv.txt")), sva);
}

// The file is read in a category run: a file whose first line is not #SIGMA2 ends the run.
TEST(Veq3CategoryOptions, StartingValuesFileReadInTheFirstPass) {
  e2e::WorkDir w;
  buildmdm(w);
  writefile(w.path("sv.txt"), "#TAUPI\n1\n");
  writefile(w.path("m.veq"), kMultinomial4 + kTail + "CONSTRAIN:N\nSTARTVALS:sv.txt\nOUTPUT:a.lis\n");
  auto r = veq3(w, {"cat.mdm", "m.veq"});
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find("sigma2 value must be preceded with a line #SIGMA2"), std::string::npos) << r.out;
}

// CONSTRAIN: the X slopes of categories 1 and 3 held equal: gammas, their standard errors and
// the taus of the last pass as the PQL loop of tools/veq3/veq3_catpql.R gives them with the same
// constraint (1e-3, relative to values of at least 1).
TEST(Veq3CategoryOptions, ConstrainedGammasAgreeWithThePqlLoop) {
  e2e::WorkDir w;
  buildmdm(w);
  writefile(w.path("m.veq"), kMultinomial4 + kTail + kTight +
                                 "CONSTRAIN:0,1,0,0,0,1\nPRINTVARIANCE-COVARIANCE:Y\nOUTPUT:c.lis\n");
  auto r = veq3(w, {"cat.mdm", "m.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = readfile(w.path("c.lis"));
  EXPECT_NE(lis.find("The \"*\" gammas have been constrained."), std::string::npos);
  auto ref = e2e::readrefs("veq3/catpql3.ref");
  const std::vector<double> gam = ref["mult4con_gamma"], se = ref["mult4con_se"];
  const std::vector<double> tp = ref["mult4con_taupi"], tb = ref["mult4con_taubeta"];
  ASSERT_EQ(gam.size(), 5u);
  auto near = [](double got, double want, const std::string& what) {
    EXPECT_NEAR(got, want, 1e-3 * std::max(1.0, std::fabs(want))) << what;
  };
  const std::vector<std::vector<double>> g = readrows(readfile(w.path("gamvcus.dat")));
  ASSERT_EQ(g.size(), 6u);
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_EQ(g[i + 1].size(), 5u);
    near(g[0][i], gam[i], "gamma " + std::to_string(i));
    near(std::sqrt(g[i + 1][i]), se[i], "se " + std::to_string(i));
  }
  // tauvc.dat: the three rows of tau(pi), then of tau(beta).
  const std::vector<std::vector<double>> t = readrows(readfile(w.path("tauvc.dat")));
  ASSERT_GE(t.size(), 6u);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) {
      ASSERT_EQ(t[i].size(), 3u);
      near(t[i][j], tp[i + 3 * j], "tau(pi) " + std::to_string(i) + std::to_string(j));
      near(t[3 + i][j], tb[i + 3 * j], "tau(beta) " + std::to_string(i) + std::to_string(j));
    }
}

// HETIT: the heterogeneous tau(pi) phase runs in the first pass only (its hettau.dat holds one
// row per level-3 unit) and the run ends at the estimates of a run without it; it needs enough
// level-2 units beside (Q + 1) K Q / 2 level-3 parameters: with three random level-2
// coefficients in 12 level-3 units of 48 level-2 units it ends the run.
TEST(Veq3CategoryOptions, HeterogeneousPhaseOfTheFirstPass) {
  e2e::WorkDir w;
  buildmdm(w);
  const std::string oneq = "NONLIN:MULTINOMIAL,4\n" + ymset(true) + ymset(false) + ymset(false) + "TITLE:het\n";
  const std::string tail = kTail + "CONSTRAIN:N\nPRINTVARIANCE-COVARIANCE:Y\n";
  writefile(w.path("m.veq"), oneq + tail + "OUTPUT:plain.lis\n");
  auto plain = veq3(w, {"cat.mdm", "m.veq"});
  ASSERT_EQ(plain.exitcode, 0) << plain.out;
  const std::vector<std::vector<double>> g0 = readrows(readfile(w.path("gamvcus.dat")));
  writefile(w.path("m.veq"), oneq + tail + "HETIT:5\nOUTPUT:het.lis\n");
  auto het = veq3(w, {"cat.mdm", "m.veq"});
  ASSERT_EQ(het.exitcode, 0) << het.out;
  const std::vector<std::vector<double>> h = readrows(readfile(w.path("hettau.dat")));
  EXPECT_EQ(h.size(), 12u);
  for (const std::vector<double>& row : h) EXPECT_EQ(row.size(), 1u + 6u);
  const std::vector<std::vector<double>> g1 = readrows(readfile(w.path("gamvcus.dat")));
  ASSERT_EQ(g1.size(), g0.size());
  ASSERT_EQ(g0.size(), 7u);
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(g1[0][i], g0[0][i], 1e-4) << i;
  const std::string lis = readfile(w.path("het.lis"));
  EXPECT_EQ(lis.find("RESULTS FOR HETEROGENEOUS TAU(PI)"), std::string::npos);

  writefile(w.path("m.veq"), kMultinomial4 + tail + "HETIT:5\nOUTPUT:few.lis\n");
  auto few = veq3(w, {"cat.mdm", "m.veq"});
  EXPECT_EQ(few.exitcode, 100) << few.out;
  const std::string fl = readfile(w.path("few.lis"));
  EXPECT_NE(fl.find("***Unable to perform heterogeneous iterations."), std::string::npos) << fl;
  EXPECT_NE(fl.find("The level-2/level-3 ratio is too small for the number of random effects"), std::string::npos);
}

}  // namespace

// Candidates of the second category's X slope (W2 at level 2, Z3 at level 3): the exploratory
// tables find them in that category's equation, number the rows as the tau tables do, and the
// level-2 regression is that of the category's EB residuals of X (RESFIL2) on W2 within the
// level-3 units.
TEST(Veq3CategoryOptions, ExploratoryAnalysisOfALaterCategory) {
  e2e::WorkDir w;
  buildmdm(w);
  const std::string head = "LEVEL1:Y3=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+W2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
                           "LEVEL3:W2=INTRCPT3/\n";
  const std::string set1 = head + "LEVEL2:X=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n";
  const std::string set2 = head + "LEVEL2:X=INTRCPT2+RANDOM/W2\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/Z3\n";
  writefile(w.path("m.veq"), "NONLIN:MULTINOMIAL,3\n" + set1 + set2 + "TITLE:explore\nCONSTRAIN:N\n" + kTail +
                                 "RESFIL2:Y/W2\nRESFILTYPE:FREEFORMAT\nOUTPUT:m.lis\n");
  auto r = veq3(w, {"cat.mdm", "m.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = readfile(w.path("m.lis"));
  const size_t e2 = lis.find("Exploratory Analysis: estimated level-2 coefficients");
  const size_t e3 = lis.find("Exploratory Analysis: estimated level-3 coefficients");
  ASSERT_NE(e2, std::string::npos);
  ASSERT_NE(e3, std::string::npos);
  EXPECT_NE(lis.find("\n        X, P1\n", e2), std::string::npos);
  EXPECT_NE(lis.find("\nINTRCPT2/       X, B10\n", e3), std::string::npos);
  const std::vector<double> b = e2e::numbersafter(lis, "    Coefficient", e2);
  const std::vector<double> se = e2e::numbersafter(lis, "    Standard Error", e2);
  ASSERT_FALSE(b.empty());
  ASSERT_FALSE(se.empty());

  // The free-format level-2 file: a header of names, then one line per level-2 unit.
  std::istringstream in(readfile(w.path("resfil2.dat")));
  std::string line;
  std::getline(in, line);
  std::vector<std::string> names;
  {
    std::istringstream hs(line);
    for (std::string n; std::getline(hs, n, ',');) names.push_back(n.substr(n.find_first_not_of(' ')));
  }
  auto col = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  const long k3 = col("L3ID"), eb = col("EB10250X"), w2 = col("W2");
  ASSERT_LT(eb, static_cast<long>(names.size()));
  ASSERT_LT(w2, static_cast<long>(names.size()));
  std::map<double, std::vector<std::pair<double, double>>> byk;
  long n = 0;
  while (std::getline(in, line)) {
    std::vector<double> v;
    std::istringstream ls(line);
    for (std::string f; std::getline(ls, f, ',');) v.push_back(std::stod(f));
    byk[v[static_cast<size_t>(k3)]].push_back({v[static_cast<size_t>(w2)], v[static_cast<size_t>(eb)]});
    ++n;
  }
  double sxx = 0, sxy = 0, syy = 0;
  for (const auto& [k, units] : byk) {
    double mx = 0, my = 0;
    for (const auto& [x, y] : units) {
      mx += x;
      my += y;
    }
    mx /= static_cast<double>(units.size());
    my /= static_cast<double>(units.size());
    for (const auto& [x, y] : units) {
      sxx += (x - mx) * (x - mx);
      sxy += (x - mx) * (y - my);
      syy += (y - my) * (y - my);
    }
  }
  const double slope = sxy / sxx;
  // The listing prints three decimals, the residual file six.
  EXPECT_NEAR(b[0], slope, 1e-3);
  EXPECT_NEAR(se[0], std::sqrt((syy - slope * slope * sxx) / static_cast<double>(n - 2) / sxx), 1e-3);
}
