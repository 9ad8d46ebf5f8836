// The result extras of Bernoulli PQL runs of veq3: the residual files of the unit-specific phase
// against the posterior means, linear predictor and working outcome of the R PQL loop
// (tools/veq3/veq3_pql_fixtures.R), in every kind; the graph file with its four fixed-effects
// vectors read from its layout; latent variable regression after the unit-specific and the
// population-average results; the averaged reports of an imputation series and of plausible values
// (outcome and predictor swaps) against mice::pool.scalar on the per-set PQL estimates
// (tools/veq3/veq3_pqlseries_fixture.R).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "tests/support/testsupport.h"
#include "veq3support.h"

using e2e::binpath;
using e2e::buildmdm3;
using e2e::buildmdm3rows;
using e2e::Cols;
using e2e::exists;
using e2e::expectnear;
using e2e::filenumbers;
using e2e::FreeFile;
using e2e::readfile;
using e2e::readfree;
using e2e::runprog;
using e2e::writefile;

namespace {

e2e::ProgResult veq3(const e2e::WorkDir& w, std::vector<std::string> args) {
  return e2e::runveq3(w, std::move(args), 180);
}

// pql3_bern (l3,l2,y,n,x,w2,z3) as bern.mdm.
void bernmdm(const e2e::WorkDir& w) {
  buildmdm3(w, "veq3/pql3_bern.csv", "bern.mdm", {{2, "Y"}, {3, "N"}, {4, "X"}}, {{5, "W2"}}, {{6, "Z3"}});
}

// The Bernoulli model of pql3_bern with the dispersion fixed at 1: a random intercept at levels 2
// and 3, a random X slope at level 2.
std::string bernmodel(const std::string& extra) {
  return "NONLIN:BERNOULLI\nMACROIT:300\nMICROIT:5000\nSTOPMICRO:0.0000000001\nSTOPMACRO:0.0000001\n"
         "FIXSIGMA2:1\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W2+RANDOM/\n"
         "LEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/\nLEVEL3:W2=INTRCPT3/\nLEVEL2:X=INTRCPT2+RANDOM/\n"
         "LEVEL3:INTRCPT2=INTRCPT3/\nLEVEL1DELETION:NONE\nHYPOTH:n\nCONSTRAIN:N\nTITLE:pql extras\n" +
         extra;
}

std::string residcommand(const std::string& kind, const std::string& extra = "") {
  return bernmodel("RESFIL1:Y/Y,X/W2/Z3\nRESFIL2:Y/W2/Z3\nRESFIL3:Y/Z3\nRESFILTYPE:" + kind +
                   "\nLVR-BETA:N\nFULLOUTPUT:N\nOUTPUT:pql.lis\n" + extra);
}

}  // namespace

// The residual files of a Bernoulli run hold the unit-specific results: the level-2 and level-3
// EB columns are the posterior means of the R PQL loop, FITVAL its linear predictor and
// L1RESID + FITVAL its working outcome; SIGMA is 1; the chosen level-1 values are the MDM's.
TEST(Veq3PqlResidFiles, UnitSpecificResidualsEqualTheRLoop) {
  e2e::WorkDir w;
  bernmdm(w);
  writefile(w.path("pql.veq"), residcommand("FREEFORMAT"));
  auto r = veq3(w, {"bern.mdm", "pql.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  auto ref = e2e::readrefs("veq3/pql3_bern_eb.ref");
  const FreeFile f1 = readfree(w.path("resfil1.dat")), f2 = readfree(w.path("resfil2.dat")),
                 f3 = readfree(w.path("resfil3.dat"));
  EXPECT_EQ(f1.names, (std::vector<std::string>{"L3ID", "L2ID", "L1RESID", "FITVAL", "SIGMA", "Y", "X", "W2", "Z3"}));
  expectnear(f2.column("EBINTRCP"), ref["eb2_0"], 1e-4, "EBINTRCP");
  expectnear(f2.column("EBX"), ref["eb2_1"], 1e-4, "EBX");
  expectnear(f3.column("EB00"), ref["eb3"], 1e-4, "EB00");
  expectnear(f1.column("FITVAL"), ref["eta"], 1e-4, "FITVAL");
  {
    const std::vector<double> res = f1.column("L1RESID"), fit = f1.column("FITVAL");
    std::vector<double> z;
    for (size_t i = 0; i < res.size() && i < fit.size(); ++i) z.push_back(res[i] + fit[i]);
    expectnear(z, ref["z"], 1e-4, "working outcome");
  }
  const auto csv = e2e::readcsv("veq3/pql3_bern.csv");
  std::vector<double> y, x;
  for (const auto& row : csv) {
    y.push_back(row[2]);
    x.push_back(row[4]);
  }
  expectnear(f1.column("Y"), y, 1e-9, "chosen Y");
  expectnear(f1.column("X"), x, 1e-9, "chosen X");
  for (double s : f1.column("SIGMA")) ASSERT_EQ(s, 1.0);
  double njk = 0.0;
  for (double v : f2.column("NJK")) njk += v;
  EXPECT_EQ(njk, static_cast<double>(csv.size()));
  EXPECT_EQ(f3.rows.size(), ref["eb3"].size());
}

// A Poisson run with exposure N: FITVAL is the linear predictor of the log link and L1RESID the
// working outcome less it, Z = eta + (y - N exp(eta)) / (N exp(eta)) at the converged estimates.
TEST(Veq3PqlResidFiles, PoissonWorkingOutcomeWithExposure) {
  e2e::WorkDir w;
  buildmdm3(w, "veq3/pql3_pois.csv", "pois.mdm", {{2, "Y"}, {3, "N"}, {4, "X"}}, {{5, "W2"}}, {{6, "Z3"}});
  std::string cmd = residcommand("FREEFORMAT");
  cmd.replace(cmd.find("NONLIN:BERNOULLI"), 16, "NONLIN:POISSON,N");
  cmd.replace(cmd.find("LEVEL2:X=INTRCPT2+RANDOM/"), 25, "LEVEL2:X=INTRCPT2/");
  writefile(w.path("pois.veq"), cmd);
  auto r = veq3(w, {"pois.mdm", "pois.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const FreeFile f1 = readfree(w.path("resfil1.dat"));
  const auto csv = e2e::readcsv("veq3/pql3_pois.csv");
  const std::vector<double> res = f1.column("L1RESID"), fit = f1.column("FITVAL");
  ASSERT_EQ(fit.size(), csv.size());
  std::vector<double> z, want;
  for (size_t i = 0; i < csv.size(); ++i) {
    const double mu = csv[i][3] * std::exp(fit[i]);
    want.push_back(fit[i] + (csv[i][2] - mu) / mu);
    z.push_back(res[i] + fit[i]);
  }
  expectnear(z, want, 1e-4, "working outcome");
  EXPECT_EQ(f1.column("SIGMA")[0], 1.0);
}

// Over-dispersed: the EB columns are the random effects of the working model of MASS::glmmPQL
// (nlme::lme, iterated to convergence) and SIGMA the square root of the estimated level-1
// variance of the unit-specific phase (tauvc.dat ends with it).
TEST(Veq3PqlResidFiles, OverDispersedSigmaIsTheEstimatedOne) {
  e2e::WorkDir w;
  bernmdm(w);
  std::string cmd = residcommand("FREEFORMAT", "PRINTVARIANCE-COVARIANCE:Y\n");
  cmd.replace(cmd.find("FIXSIGMA2:1"), 11, "FIXSIGMA2:N");
  writefile(w.path("pql.veq"), cmd);
  auto r = veq3(w, {"bern.mdm", "pql.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::vector<double> t = filenumbers(w.path("tauvc.dat"));
  ASSERT_FALSE(t.empty());
  const std::vector<double> s = readfree(w.path("resfil1.dat")).column("SIGMA");
  ASSERT_FALSE(s.empty());
  EXPECT_NEAR(s[0], std::sqrt(t.back()), 1e-6);
  EXPECT_NE(t.back(), 1.0);
  auto ref = e2e::readrefs("veq3/pql3_bern_od_eb.ref");
  expectnear(readfree(w.path("resfil2.dat")).column("EBINTRCP"), ref["eb2_0"], 1e-4, "EBINTRCP");
  expectnear(readfree(w.path("resfil2.dat")).column("EBX"), ref["eb2_1"], 1e-4, "EBX");
  expectnear(readfree(w.path("resfil3.dat")).column("EB00"), ref["eb3"], 1e-4, "EB00");
  expectnear(readfree(w.path("resfil1.dat")).column("FITVAL"), ref["eta"], 1e-4, "FITVAL");
}

// Every kind holds the free-format values: SYSTAT and SAS end with their terminator lines and
// list the level-1 values of a record on its first line; ReadStat lists the SPSS and Stata files
// as the free-format ones.
TEST(Veq3PqlResidFiles, EveryKindHoldsTheFreeFormatValues) {
  e2e::WorkDir w;
  bernmdm(w);
  writefile(w.path("pql.veq"), residcommand("FREEFORMAT"));
  ASSERT_EQ(veq3(w, {"bern.mdm", "pql.veq"}).exitcode, 0);
  const FreeFile free[3] = {readfree(w.path("resfil1.dat")), readfree(w.path("resfil2.dat")),
                            readfree(w.path("resfil3.dat"))};
  for (const char* kind : {"SYSTAT", "SAS"}) {
    writefile(w.path("pql.veq"), residcommand(kind));
    auto r = veq3(w, {"bern.mdm", "pql.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const bool systat = std::strcmp(kind, "SYSTAT") == 0;
    for (int level = 1; level <= 3; ++level) {
      const std::string name = systat ? "RESFIL" + std::to_string(level) + ".CMD" : "resfil" + std::to_string(level) + ".sas";
      const std::string text = readfile(w.path(name));
      ASSERT_GT(text.size(), 2u) << name;
      EXPECT_EQ(text.substr(text.size() - 2), systat ? "~\n" : ";\n") << name;
    }
    // The first level-1 record: the IDs, then L1RESID, FITVAL and SIGMA in "%11.5lf".
    const std::string text = readfile(w.path(systat ? "RESFIL1.CMD" : "resfil1.sas"));
    const size_t at = text.find(systat ? "RUN\n" : ");\ncards;\n");
    ASSERT_NE(at, std::string::npos) << kind;
    const std::vector<double> first = e2e::numbers(text.substr(at + (systat ? 4 : 10)));
    ASSERT_GE(first.size(), 5u) << kind;
    for (int c = 2; c < 5; ++c) EXPECT_NEAR(first[c], free[0].rows[0][c], 6e-6) << kind << " column " << c;
  }
  if (std::system("readstat --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "readstat is not installed";
  for (const char* kind : {"SPSS", "STATA"}) {
    writefile(w.path("pql.veq"), residcommand(kind));
    auto r = veq3(w, {"bern.mdm", "pql.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string ext = std::strcmp(kind, "SPSS") == 0 ? ".sav" : ".dta";
    for (int level = 1; level <= 3; ++level) {
      const std::string file = "resfil" + std::to_string(level) + ext, csv = w.path("l" + std::to_string(level) + ".csv");
      std::remove(csv.c_str());
      ASSERT_EQ(std::system(("readstat " + w.path(file) + " " + csv + " >/dev/null 2>&1").c_str()), 0) << file;
      std::string unquoted;
      for (char c : readfile(csv))
        if (c != '"') unquoted += c;
      writefile(csv, unquoted);
      const FreeFile got = readfree(csv);
      const FreeFile& want = free[level - 1];
      ASSERT_EQ(got.names.size(), want.names.size()) << file;
      ASSERT_EQ(got.rows.size(), want.rows.size()) << file;
      // The IDs are text in these files: the values from the third column on.
      for (size_t c = level == 3 ? 1 : 2; c < want.names.size(); ++c) {
        std::vector<double> a, b;
        for (size_t i = 0; i < want.rows.size(); ++i) {
          a.push_back(want.rows[i][c]);
          b.push_back(got.rows[i][c]);
        }
        expectnear(b, a, 1e-6, file + " " + want.names[c]);
      }
      std::remove(csv.c_str());
    }
  }
}

namespace {

// A reader of the graph file written from its layout: the header, the four fixed-effects vectors
// of a non-linear run, the three variable blocks, the unit data and the fitted values.
struct GraphFile {
  std::string magic;
  float version = 0.0f;
  std::vector<double> gammas[4];
  struct Block {
    std::vector<std::string> names;
    std::vector<double> means, sds;
    std::vector<std::vector<double>> tables;
  } blocks[3];
  std::vector<int32_t> flags1, flags2;
  std::vector<double> eb3, ls3, fit3, pv3;
  std::vector<double> fitted;
  bool whole = false;  // the reader ended exactly at the end of the file
};

class Reader {
 public:
  explicit Reader(std::string s) : s_(std::move(s)) {}
  bool ok() const { return ok_; }
  bool atend() const { return at_ == s_.size(); }
  template <class T>
  T get() {
    T v{};
    if (at_ + sizeof v > s_.size()) {
      ok_ = false;
      return v;
    }
    std::memcpy(&v, s_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::vector<double> doubles(size_t n) {
    std::vector<double> v(n);
    for (double& x : v) x = get<double>();
    return v;
  }
  std::string text(size_t n) {
    if (at_ + n > s_.size()) {
      ok_ = false;
      return "";
    }
    std::string t = s_.substr(at_, n);
    at_ += n;
    return t;
  }

 private:
  std::string s_;
  size_t at_ = 0;
  bool ok_ = true;
};

// W1 level-1 and X level-2 coefficients, q1 and q2 random effects, J3 level-3 and J2 level-2 units.
GraphFile readgraph(const std::string& path, int W1, int X, int q1, int q2, int J3, int J2) {
  GraphFile g;
  Reader r(readfile(path));
  g.magic = r.text(6);
  g.version = r.get<float>();
  const int p = r.get<int32_t>();
  for (auto& v : g.gammas) v = r.doubles(static_cast<size_t>(p));
  for (auto& b : g.blocks) {
    const int k = r.get<int32_t>();
    for (int i = 0; i < k; ++i) {
      std::string n = r.text(13);
      n = n.substr(0, n.find('\0'));
      n.erase(0, n.find_first_not_of(' '));
      n = n.substr(0, n.find(' '));
      b.names.push_back(n);
    }
    b.means = r.doubles(static_cast<size_t>(k));
    b.sds = r.doubles(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) b.tables.push_back(r.doubles(101));
  }
  for (int i = 0; i < W1; ++i) g.flags1.push_back(r.get<int32_t>());
  for (int i = 0; i < X; ++i) g.flags2.push_back(r.get<int32_t>());
  g.eb3 = r.doubles(static_cast<size_t>(J3) * q2);
  g.ls3 = r.doubles(static_cast<size_t>(J3) * q2);
  g.fit3 = r.doubles(static_cast<size_t>(J3) * X);
  g.pv3 = r.doubles(static_cast<size_t>(J3) * q2);
  for (int j = 0; j < J2; ++j) r.doubles(static_cast<size_t>(3 * q1 + W1));
  const int T = r.get<int32_t>();
  if (T > 0 && T < 10000000) g.fitted = r.doubles(static_cast<size_t>(T));
  g.whole = r.ok() && r.atend();
  return g;
}

std::vector<double> firstn(const std::vector<double>& v, size_t n) {
  return std::vector<double>(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size())));
}

}  // namespace

// The graph file of a Bernoulli run, written in the population-average pass: the unit-specific
// gammas of gamvcus.dat, -1e36 for the Laplace-6 and quadrature vectors that did not run, the
// population-average gammas of gamvcpa.dat; the level-1 block describes X; the fitted values of
// all records close the file.
TEST(Veq3PqlGraphFile, FourFixedEffectsVectors) {
  e2e::WorkDir w;
  bernmdm(w);
  writefile(w.path("pql.veq"), bernmodel("GRAPHGAMMAS:pql.grf\nPRINTVARIANCE-COVARIANCE:Y\nLVR-BETA:N\nRESFIL2:N\nRESFIL3:N\n"
                                         "FULLOUTPUT:N\nOUTPUT:pql.lis\n"));
  auto r = veq3(w, {"bern.mdm", "pql.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const auto csv = e2e::readcsv("veq3/pql3_bern.csv");
  const GraphFile g = readgraph(w.path("pql.grf"), 2, 3, 2, 1, 30, 180);
  ASSERT_TRUE(g.whole);
  EXPECT_EQ(g.magic, "GRVEQ3");
  EXPECT_FLOAT_EQ(g.version, 7.01f);
  expectnear(g.gammas[0], firstn(filenumbers(w.path("gamvcus.dat")), 4), 1e-6, "unit-specific gammas");
  EXPECT_EQ(g.gammas[1][0], -1e36);
  EXPECT_EQ(g.gammas[2][0], -1e36);
  expectnear(g.gammas[3], firstn(filenumbers(w.path("gamvcpa.dat")), 4), 1e-6, "population-average gammas");
  ASSERT_EQ(g.blocks[0].names, std::vector<std::string>{"X"});
  EXPECT_EQ(g.blocks[1].names, std::vector<std::string>{"W2"});
  EXPECT_EQ(g.blocks[2].names, std::vector<std::string>{"Z3"});
  double mean = 0.0;
  for (const auto& row : csv) mean += row[4] / static_cast<double>(csv.size());
  EXPECT_NEAR(g.blocks[0].means[0], mean, 1e-9);
  EXPECT_EQ(g.flags1, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(g.flags2, (std::vector<int32_t>{0, 1, 1}));
  EXPECT_EQ(g.fitted.size(), csv.size());
}

// With Laplace-6 and quadrature after the unit-specific phase, their vectors are those of
// gamvcl6.dat and gamvcagq.dat.
TEST(Veq3PqlGraphFile, LaplaceAndQuadratureVectors) {
  e2e::WorkDir w;
  const auto csv = e2e::readcsv("veq3/lap6_small.csv");
  buildmdm3(w, "veq3/lap6_small.csv", "l6.mdm", {{2, "Y"}, {3, "M"}, {4, "X"}}, {{5, "W"}}, {{-1, "Z3"}});
  writefile(w.path("l6.veq"),
            "NONLIN:BERNOULLI\nMACROIT:100\nMICROIT:500\nLAPLACE:Y,50\nAGQ:Y,100,10\nSTOPMACRO:0.000001\n"
            "GRAPHGAMMAS:l6.grf\nPRINTVARIANCE-COVARIANCE:Y\nFULLOUTPUT:N\nOUTPUT:l6.lis\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
            "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL3:W=INTRCPT3/\n"
            "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL1DELETION:NONE\nHYPOTH:n\nCONSTRAIN:N\n"
            "LVR-BETA:N\nRESFIL2:N\nRESFIL3:N\nTITLE:l6\n");
  auto r = veq3(w, {"l6.mdm", "l6.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  int J3 = 0, J2 = 0, last3 = -1, last2 = -1;
  for (const auto& row : csv) {
    if (row[0] != last3) ++J3;
    if (row[1] != last2 || row[0] != last3) ++J2;
    last3 = static_cast<int>(row[0]);
    last2 = static_cast<int>(row[1]);
  }
  const GraphFile g = readgraph(w.path("l6.grf"), 2, 3, 1, 1, J3, J2);
  ASSERT_TRUE(g.whole);
  expectnear(g.gammas[0], firstn(filenumbers(w.path("gamvcus.dat")), 3), 1e-6, "unit-specific gammas");
  expectnear(g.gammas[1], firstn(filenumbers(w.path("gamvcl6.dat")), 3), 1e-6, "Laplace-6 gammas");
  expectnear(g.gammas[2], firstn(filenumbers(w.path("gamvcagq.dat")), 3), 1e-6, "quadrature gammas");
  expectnear(g.gammas[3], firstn(filenumbers(w.path("gamvcpa.dat")), 3), 1e-6, "population-average gammas");
}

namespace {

// The Bernoulli model of the series fixture: random intercepts at levels 2 and 3, X at level 1
// and Z3 at level 3, the dispersion fixed at 1.
std::string seriesmodel(const std::string& y, const std::string& x, const std::string& extra) {
  return "NONLIN:BERNOULLI\nMACROIT:300\nMICROIT:5000\nSTOPMICRO:0.0000000001\nSTOPMACRO:0.0000001\n"
         "FIXSIGMA2:1\nLEVEL1:" + y + "=INTRCPT1+" + x + "+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
         "LEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/\nLEVEL2:" + x + "=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
         "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nFULLOUTPUT:N\n"
         "TITLE:pql series\n" + extra;
}

// pqlseries.csv: l3, l2, y1, y2, y3, x, z3.
void seriesmdm(const e2e::WorkDir& w, const std::string& mdm, const Cols& l1,
               const std::function<void(std::vector<double>&)>& edit = {}) {
  buildmdm3(w, "veq3/pqlseries.csv", mdm, l1, {{-1, "W"}}, {{6, "Z3"}}, edit);
}

const char* const kSeriesRows[3] = {"INTRCPT3, G000", "Z3, G001", "INTRCPT3, G100"};

// The rows (coefficient, standard error, t-ratio, df, p) of the n-th table (from 0) headed
// " Final estimation of fixed effects:" of a listing.
std::vector<std::vector<double>> fixedtable(const std::string& lis, int n, const char* const* labels = kSeriesRows) {
  std::vector<std::vector<double>> rows;
  size_t p = lis.find(" Final estimation of fixed effects:");
  for (int i = 0; i < n && p != std::string::npos; ++i) p = lis.find(" Final estimation of fixed effects:", p + 1);
  if (p == std::string::npos) return rows;
  for (int i = 0; i < 3; ++i) rows.push_back(e2e::numbersafter(lis, labels[i], p));
  return rows;
}

// The unit-specific (table 0) and population-average (table 1) averages of a report against the
// pooled values of the series ("y" or "x") in pqlseries.ref; own the fixed effects' own df.
void checkpooled(const std::string& avg, const std::string& series, const std::vector<double>& own) {
  auto ref = e2e::readrefs("veq3/pqlseries.ref");
  for (int table = 0; table < 2; ++table) {
    const std::string tag = series + (table == 0 ? "_us" : "_pa");
    const auto rows = fixedtable(avg, table);
    ASSERT_EQ(rows.size(), 3u) << tag << "\n" << avg;
    for (int i = 0; i < 3; ++i) {
      ASSERT_GE(rows[i].size(), 4u) << tag << " " << kSeriesRows[i] << "\n" << avg;
      EXPECT_NEAR(rows[i][0], ref[tag + "_qbar"][i], 1e-5) << tag << " " << kSeriesRows[i];
      EXPECT_NEAR(rows[i][1], ref[tag + "_se"][i], 1e-5) << tag << " " << kSeriesRows[i];
      EXPECT_EQ(rows[i][3], std::min(std::floor(ref[tag + "_df"][i]), own[i])) << tag << " " << kSeriesRows[i];
    }
  }
}

std::vector<double> owndf(const std::string& lis) {
  std::vector<double> df;
  for (const auto& row : fixedtable(lis, 0)) df.push_back(row.size() > 3 ? row[3] : -1.0);
  return df;
}

}  // namespace

// Three imputed data sets, one run each, the last with -e: the averaged report holds the
// unit-specific and the population-average fixed effects combined by Rubin's rules as
// mice::pool.scalar combines the three runs' estimates; the state file is gone afterwards. When the
// second run fails (an outcome without ones), the report averages the other two and names it. The
// text and HTML reports are kept as golden files.
TEST(Veq3PqlSeries, ImputationSeriesEqualsPoolScalar) {
  for (int mode : {0, 1, 2}) {
    const int failsecond = mode == 1, html = mode == 2;
    e2e::WorkDir w;
    for (int k = 1; k <= 3; ++k)
      seriesmdm(w, "mi" + std::to_string(k) + ".mdm", {{1 + k, "Y"}, {5, "X"}}, [&](std::vector<double>& row) {
        if (failsecond && k == 2) row[3] = 0.0;
      });
    writefile(w.path("mi.veq"), seriesmodel("Y", "X", html ? "OUTPUT:mi.html\n" : "OUTPUT:mi.lis\n"));
    for (int k = 0; k < 3; ++k) {
      std::vector<std::string> args{"-mi" + std::to_string(k)};
      if (k == 2) args.push_back("-e");
      args.push_back("mi" + std::to_string(k + 1) + ".mdm");
      args.push_back("mi.veq");
      auto r = veq3(w, args);
      ASSERT_EQ(r.exitcode, failsecond && k == 1 ? 100 : 0) << k << r.out;
    }
    EXPECT_FALSE(exists(w.path("mixyzzy.dat")));
    if (html) {
      veqtest::comparegolden(readfile(w.path("mi_avg.html")), "veq3/golden/pql_mi_avg.html");
      continue;
    }
    const std::string avg = readfile(w.path("mi.avg"));
    EXPECT_NE(avg.find("\fTHE AVERAGED RESULTS FOR THIS MULTIPLE IMPUTATION RUN\n"), std::string::npos) << avg;
    // Each run's listing holds its own results once.
    const std::string lis1 = readfile(w.path("mi.1"));
    EXPECT_EQ(lis1.find("RESULTS FOR POPULATION-AVERAGE MODEL"), lis1.rfind("RESULTS FOR POPULATION-AVERAGE MODEL"));
    // The odds ratios of the averaged fixed effects follow each table.
    EXPECT_NE(avg.find("Odds           Confidence"), std::string::npos) << avg;
    if (!failsecond) {
      EXPECT_EQ(avg.find("These results do not reflect"), std::string::npos);
      checkpooled(avg, "y", owndf(lis1));
      veqtest::comparegolden(avg, "veq3/golden/pql_mi_avg.txt");
      continue;
    }
    EXPECT_NE(avg.find("\nThese results do not reflect the failed sub analysis: 2 \n\n"), std::string::npos) << avg;
    // The averages of the two runs that succeeded, unit-specific then population-average.
    auto ref = e2e::readrefs("veq3/pqlseries.ref");
    for (int table = 0; table < 2; ++table) {
      const std::string tag = table == 0 ? "y_us" : "y_pa";
      const auto rows = fixedtable(avg, table);
      ASSERT_EQ(rows.size(), 3u) << avg;
      for (int i = 0; i < 3; ++i) {
        ASSERT_FALSE(rows[i].empty()) << avg;
        EXPECT_NEAR(rows[i][0], (ref[tag + "_set1_gamma"][i] + ref[tag + "_set3_gamma"][i]) / 2.0, 1e-6) << tag << i;
      }
    }
  }
}

// Plausible values of a predictor in a linear run: each pass puts the next value in the place of
// the last one, with its results in its own listing; the five imputed predictors of the linear
// series fixture (tools/veq3/veq3_resultfiles_fixture.R) average as mice::pool.scalar combines
// their five lmer fits.
TEST(Veq3Series, PlausiblePredictorsAverageInOneRun) {
  e2e::WorkDir w;
  std::vector<std::vector<std::vector<double>>> sets;
  for (int k = 1; k <= 5; ++k) sets.push_back(e2e::readcsv("veq3/series_mi" + std::to_string(k) + ".csv"));
  // l3, l2, y, x1 ... x5, z
  std::vector<std::vector<double>> rows;
  for (size_t i = 0; i < sets[0].size(); ++i) {
    std::vector<double> row = {sets[0][i][0], sets[0][i][1], sets[0][i][2]};
    for (const auto& set : sets) row.push_back(set[i][3]);
    row.push_back(sets[0][i][4]);
    rows.push_back(row);
  }
  buildmdm3rows(w, rows, "pv.mdm", {{2, "Y"}, {3, "X1"}, {4, "X2"}, {5, "X3"}, {6, "X4"}, {7, "X5"}}, {{-1, "W"}},
               {{8, "Z"}});
  writefile(w.path("pv.veq"),
            "NUMIT:2000\nSTOPVAL:0.0000000001\nLEVEL1:Y=INTRCPT1+X1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
            "LEVEL3:INTRCPT2=INTRCPT3+Z+RANDOM/\nLEVEL2:X1=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
            "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nFULLOUTPUT:N\n"
            "TITLE:series\nOUTPUT:pv.lis\nPLAUSVALS:X1,X2,X3,X4,X5\n");
  auto r = veq3(w, {"pv.mdm", "pv.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  for (int k = 1; k <= 5; ++k) {
    const std::string lis = readfile(w.path("pv." + std::to_string(k)));
    EXPECT_NE(lis.find("For       X" + std::to_string(k) + " slope"), std::string::npos) << k << lis;
  }
  static const char* const rowsof[3] = {"INTRCPT3, G000", "Z, G001", "INTRCPT3, G100"};
  const auto own = fixedtable(readfile(w.path("pv.1")), 0, rowsof);
  const std::string avg = readfile(w.path("pv.avg"));
  const auto got = fixedtable(avg, 0, rowsof);
  auto ref = e2e::readrefs("veq3/series.ref");
  ASSERT_EQ(got.size(), 3u) << avg;
  for (int i = 0; i < 3; ++i) {
    ASSERT_GE(got[i].size(), 4u) << rowsof[i] << avg;
    ASSERT_GE(own[i].size(), 4u) << rowsof[i];
    EXPECT_NEAR(got[i][0], ref["mi_qbar"][i], 1e-4) << rowsof[i];
    EXPECT_NEAR(got[i][1], ref["mi_seprod"][i], 1e-4) << rowsof[i];
    EXPECT_EQ(got[i][3], std::min(std::floor(ref["mi_dfprod"][i]), own[i][3])) << rowsof[i];
  }
}

// LVR-BETA: in a Bernoulli run: the tables follow the unit-specific results and the
// population-average ones; with one outcome and one predictor the coefficient is
// tau_PO / tau_PP and the residual variance tau_OO - tau_OP^2 / tau_PP of the unit-specific
// tau(beta) in tauvc.dat. The listing is kept as a golden file.
TEST(Veq3PqlLvr, TablesAfterTheUnitSpecificAndPopulationAverageResults) {
  e2e::WorkDir w;
  bernmdm(w);
  std::string cmd = bernmodel("LVR-BETA:o,p\nRESFIL2:N\nRESFIL3:N\nPRINTVARIANCE-COVARIANCE:Y\nFULLOUTPUT:N\n"
                              "OUTPUT:lvr.lis\n");
  // The X slope varies over level-3 units too.
  cmd.replace(cmd.find("LEVEL3:INTRCPT2=INTRCPT3/"), 25, "LEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/");
  writefile(w.path("lvr.veq"), cmd);
  auto r = veq3(w, {"bern.mdm", "lvr.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = readfile(w.path("lvr.lis"));
  const size_t us = lis.find("Unit-Specific Model, PQL Estimation"), pa = lis.find("RESULTS FOR POPULATION-AVERAGE MODEL");
  const size_t lvr1 = lis.find("Latent Variable Regression Results");
  const size_t lvr2 = lis.find("Latent Variable Regression Results", lvr1 + 1);
  ASSERT_NE(pa, std::string::npos) << lis;
  ASSERT_NE(lvr2, std::string::npos) << lis;
  EXPECT_LT(us, lvr1);
  EXPECT_LT(lvr1, pa);
  EXPECT_LT(pa, lvr2);
  EXPECT_EQ(lis.find("Latent Variable Regression Results", lvr2 + 1), std::string::npos);
  // tauvc.dat: the rows of tau(pi) (2 x 2), then of tau(beta) (2 x 2).
  const std::vector<double> t = filenumbers(w.path("tauvc.dat"));
  ASSERT_GT(t.size(), 8u);
  const double too = t[4], top = t[5], tpp = t[7];
  for (size_t at : {lvr1, lvr2}) {
    const std::vector<double> b = e2e::numbersafter(lis, "B10,G002*", at);
    ASSERT_FALSE(b.empty()) << lis;
    EXPECT_NEAR(b[0], top / tpp, 2e-5);
    const std::vector<double> v = e2e::numbersafter(lis, "INTRCPT1/INTRCPT2,B00  ", lis.find("Var(u*)", at));
    ASSERT_FALSE(v.empty());
    EXPECT_NEAR(v[0], too - top * top / tpp, 2e-5);
  }
  veqtest::comparegolden(lis, "veq3/golden/pql_lvr.lis");
}
