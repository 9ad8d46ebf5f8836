// veq3 with ordinal and multinomial outcomes as a user runs them: raw files of three levels
// (tools/veq3/veq3_catpql.R's data), the MDM build, the command file and the fit; the text and HTML
// listings against golden files, and the ordinal fit's signs and threshold order against
// ordinal::clmm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"
#include "tests/support/testsupport.h"
#include "veq3support.h"

using e2e::binpath;
using e2e::buildcatmdm;
using e2e::readfile;
using e2e::readrows;
using e2e::runprog;
using e2e::writefile;

namespace {

e2e::ProgResult veq3(const e2e::WorkDir& w, std::vector<std::string> args) {
  return e2e::runveq3(w, std::move(args), 120);
}

const std::string kTail =
    "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nFULLOUTPUT:N\n"
    "MACROIT:100\nMICROIT:2000\nSTOPMACRO:0.000001\nSTOPMICRO:0.0000001\n";

const std::string kOrdinal =
    "NONLIN:ORDINAL,4\nLEVEL1:YO=INTRCPT1+X+THOLD2+THOLD3\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
    "LEVEL2:THOLD2=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL2:THOLD3=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
    "TITLE:ordinal\n";

const std::string kMultinomial =
    "NONLIN:MULTINOMIAL,4\n"
    "LEVEL1:YM=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
    "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
    "LEVEL1:YM=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
    "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
    "LEVEL1:YM=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
    "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
    "TITLE:multinomial\n";

TEST(Veq3CategoryFit, ListingsOfOrdinalAndMultinomialRuns) {
  e2e::WorkDir w;
  buildcatmdm(w);
  struct Run {
    const char* name;
    const std::string& model;
  };
  for (const Run& run : {Run{"ordinal", kOrdinal}, Run{"multinomial", kMultinomial}})
    for (const char* ext : {"lis", "html"}) {
      const std::string out = std::string(run.name) + "." + ext;
      writefile(w.path("m.veq"), run.model + kTail + "OUTPUT:" + out + "\n");
      auto r = veq3(w, {"cat.mdm", "m.veq"});
      ASSERT_EQ(r.exitcode, 0) << r.out;
      veqtest::comparegolden(readfile(w.path(out)), std::string("veq3/golden/cat_") + run.name + "." + ext);
    }
}

// The ordinal fit models logit P(Y <= c_k): its slope has the sign opposite to clmm's beta
// (clmm models theta_k - beta x), and the thresholds rise like clmm's.
TEST(Veq3CategoryFit, OrdinalSignsAndThresholdsAsClmm) {
  e2e::WorkDir w;
  buildcatmdm(w);
  writefile(w.path("m.veq"), kOrdinal + kTail + "OUTPUT:o.lis\n");
  auto r = veq3(w, {"cat.mdm", "m.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = readfile(w.path("o.lis"));
  const size_t p = lis.find("Final estimation of fixed effects");
  ASSERT_NE(p, std::string::npos) << lis;
  const std::string table = lis.substr(p);
  std::vector<double> g;
  for (const char* label : {"INTRCPT3, G000", "INTRCPT3, G100", "INTRCPT3, G200", "INTRCPT3, G300"}) {
    std::vector<double> row = e2e::numbersafter(table, label);
    ASSERT_FALSE(row.empty()) << label << "\n" << table;
    g.push_back(row[0]);
  }
  auto ref = e2e::readrefs("veq3/catpql3.ref");
  const double beta = ref["clmm_beta"][0];
  const std::vector<double> theta = ref["clmm_theta"];
  ASSERT_EQ(theta.size(), 3u);
  EXPECT_LT(g[1] * beta, 0.0);
  EXPECT_GT(g[2], 0.0);
  EXPECT_GT(g[3], g[2]);
  EXPECT_GT(theta[1], theta[0]);
  EXPECT_GT(theta[2], theta[1]);
  // The intercept is the first cut point (clmm's theta_1), THOLD2 and THOLD3 the distances of the
  // second and third from it.
  EXPECT_GT(g[0] * theta[0], 0.0);
}

// The lower triangles of the matrix printed after a heading (rows of numbers, row labels
// skipped), sorted: the standard errors of the taus, whose packing order the file leaves open.
std::vector<double> printedlower(const std::string& lis, const std::string& heading, int n, bool labelled) {
  size_t p = lis.find(heading);
  EXPECT_NE(p, std::string::npos) << heading;
  std::vector<double> out;
  if (p == std::string::npos) return out;
  p = lis.find('\n', p) + 1;
  if (!labelled) p = lis.find('\n', lis.find('\n', p) + 1) + 1;  // two lines of column labels
  for (int i = 0; i < n; ++i) {
    const size_t e = lis.find('\n', p);
    std::string line = lis.substr(p, e - p);
    if (labelled) line = line.substr(line.find(' ', line.find_first_not_of(' ')));  // " INTRCPT1,P0(1)"
    std::vector<std::vector<double>> r = readrows(line);
    EXPECT_EQ(r.size(), 1u) << line;
    if (r.size() != 1u || r[0].size() != static_cast<size_t>(n)) return {};
    for (int j = 0; j <= i; ++j) out.push_back(r[0][static_cast<size_t>(j)]);
    p = e + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// PRINTVARIANCE-COVARIANCE in a category run: tauvc.dat and gamvcus.dat once, from the pass
// that ended the run, matching the printed estimates; no gamvc.dat of a linear run, and the
// listing names the files written.
TEST(Veq3CategoryFit, VarianceCovarianceFilesOfTheLastPass) {
  e2e::WorkDir w;
  buildcatmdm(w);
  for (const char* mode : {"Y", "A"}) {
    SCOPED_TRACE(mode);
    for (const char* f : {"tauvc.dat", "gamvcus.dat", "gamvcr.dat", "gamvc.dat"}) std::remove(w.path(f).c_str());
    writefile(w.path("m.veq"), kMultinomial + kTail + "PRINTVARIANCE-COVARIANCE:" + mode + "\nOUTPUT:m.lis\n");
    auto r = veq3(w, {"cat.mdm", "m.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string lis = readfile(w.path("m.lis"));
    EXPECT_FALSE(std::ifstream(w.path("gamvc.dat")).good());
    EXPECT_EQ(lis.find("gamvc.dat"), std::string::npos);
    EXPECT_NE(lis.find("gamvcus.dat, containing the unit-specific variance-covariance matrix of gamma"),
              std::string::npos);
    EXPECT_NE(lis.find("tauvc.dat, containing the taus"), std::string::npos);
    EXPECT_TRUE(std::ifstream(w.path("gamvcr.dat")).good());

    // gamvcus.dat: one row of the six gammas, then their covariance (sigma2 is 1); written once
    // even when appending, though the run took several passes.
    const std::string gtext = readfile(w.path("gamvcus.dat"));
    const std::vector<std::vector<double>> g = readrows(gtext);
    ASSERT_EQ(g.size(), 7u) << gtext;
    const size_t fe = lis.find("Final estimation of fixed effects");
    ASSERT_NE(fe, std::string::npos);
    for (int i = 0; i < 6; ++i) {
      // Each category's gammas are numbered within its equation and carry the category.
      const std::string label = "INTRCPT3, G" + std::to_string(i % 2) + "00(" + std::to_string(i / 2 + 1) + ")";
      const std::vector<double> row = e2e::numbersafter(lis, label, fe);
      ASSERT_GE(row.size(), 2u) << label;
      ASSERT_EQ(g[static_cast<size_t>(i) + 1].size(), 6u) << gtext;
      EXPECT_NEAR(g[0][static_cast<size_t>(i)], row[0], 6e-7) << label;
      EXPECT_NEAR(std::sqrt(g[static_cast<size_t>(i) + 1][static_cast<size_t>(i)]), row[1], 6e-7) << label;
      for (int j = 0; j < 6; ++j)
        EXPECT_DOUBLE_EQ(g[static_cast<size_t>(i) + 1][static_cast<size_t>(j)],
                         g[static_cast<size_t>(j) + 1][static_cast<size_t>(i)]);
    }

    // tauvc.dat: TauPi (3 rows), TauBeta (3 rows), the covariance of the 12 tau elements, sigma2.
    const std::vector<std::vector<double>> t = readrows(readfile(w.path("tauvc.dat")));
    ASSERT_EQ(t.size(), 3u + 3u + 12u + 1u);
    const std::vector<double> pi = printedlower(lis, "tau(pi)\n", 3, true);
    const std::vector<double> beta = printedlower(lis, "tau(beta)\n", 3, false);
    std::vector<double> filepi, filebeta;
    for (size_t i = 0; i < 3; ++i)
      for (size_t j = 0; j <= i; ++j) {
        filepi.push_back(t[i][j]);
        filebeta.push_back(t[3 + i][j]);
      }
    std::sort(filepi.begin(), filepi.end());
    std::sort(filebeta.begin(), filebeta.end());
    ASSERT_EQ(pi.size(), 6u);
    ASSERT_EQ(beta.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_NEAR(filepi[i], pi[i], 6e-6);
      EXPECT_NEAR(filebeta[i], beta[i], 6e-6);
    }
    std::vector<double> sepi, sebeta;
    for (size_t i = 0; i < 12; ++i) {
      ASSERT_EQ(t[6 + i].size(), 12u);
      (i < 6 ? sepi : sebeta).push_back(std::sqrt(t[6 + i][i]));
    }
    std::sort(sepi.begin(), sepi.end());
    std::sort(sebeta.begin(), sebeta.end());
    const std::vector<double> psepi = printedlower(lis, "Standard errors of tau(pi)\n", 3, true);
    const std::vector<double> psebeta = printedlower(lis, "Standard errors of tau(beta)\n", 3, false);
    ASSERT_EQ(psepi.size(), 6u);
    ASSERT_EQ(psebeta.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_NEAR(sepi[i], psepi[i], 6e-6);
      EXPECT_NEAR(sebeta[i], psebeta[i], 6e-6);
    }
    ASSERT_EQ(t.back().size(), 1u);
    EXPECT_DOUBLE_EQ(t.back()[0], 1.0);
  }
}

// The degrees of freedom of the level-1 variance components count each equation set's own
// level-2 terms: the second set's intercept has a fixed level-2 predictor more than the others.
TEST(Veq3CategoryFit, VarianceComponentDfPerEquationSet) {
  e2e::WorkDir w;
  buildcatmdm(w);
  const std::string model =
      "NONLIN:MULTINOMIAL,4\n"
      "LEVEL1:YM=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
      "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
      "LEVEL1:YM=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+W2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
      "LEVEL3:W2=INTRCPT3/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
      "LEVEL1:YM=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
      "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
      "TITLE:multinomial\n";
  writefile(w.path("m.veq"), model + kTail + "OUTPUT:m.lis\n");
  auto r = veq3(w, {"cat.mdm", "m.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = readfile(w.path("m.lis"));
  const size_t vc = lis.find("Final estimation of level-1 and level-2 variance components");
  ASSERT_NE(vc, std::string::npos) << lis;
  std::vector<double> df;
  for (const char* label : {"(1),      r0", "(2),      r0", "(3),      r0"}) {
    const std::vector<double> row = e2e::numbersafter(lis, label, vc);
    ASSERT_GE(row.size(), 3u) << label << "\n" << lis.substr(vc);
    df.push_back(row[2]);
  }
  // 48 level-2 units in 12 level-3 units: 48 - 12 for one random term, 1 more for a fixed one.
  EXPECT_EQ(df[0], 36.0);
  EXPECT_EQ(df[1], 35.0);
  EXPECT_EQ(df[2], 36.0);
}

}  // namespace
