// The graph-equation file of a linear fit (REML and full ML) and of a Bernoulli fit, read by a
// parser written from its layout: gammas, the predictors' distributions, per-unit coefficients
// and residuals, the fitted values; kept as byte goldens (tools/veq2/graphread.R checks them in R).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"
#include "tests/support/testsupport.h"

namespace {

using Work = e2e::WorkDir;

// One level's predictors, with names, mean, sd and table running in parallel. Each table row has
// 101 values: entry p below 100 is the sorted value p hundredths of the way through the data, and
// the last is the largest.
struct Block {
  std::vector<std::string> names;
  std::vector<double> mean, sd;
  std::vector<std::vector<double>> table;
};

// The items parse takes from the file. Per-unit vectors are flat: the tests find value q of unit j
// at 3 * j + q in fixedparts and at 2 * j + q in u. pvc stays empty unless parse is told reml.
struct GraphFile {
  std::string magic;
  float version = 0;
  int F = 0, mdmtype = 0, N = 0, J = 0;
  std::vector<std::vector<double>> gammas;
  Block l1, l2;
  std::vector<int> fixedcoef;
  std::vector<double> fixedparts, u, ols, pv, pvc, fitted;
  int N2 = 0;
  size_t left = 0;  // bytes after the last item
};

// Reads the bytes front to back. The first read past the end clears ok for good; after that reads
// return zero or nothing and the position stays put, so one check at the end of parse covers them
// all.
struct Reader {
  std::string b;
  size_t at = 0;
  bool ok = true;
  void need(size_t n) {
    if (at + n > b.size()) ok = false;
  }
  int i32() {
    need(4);
    if (!ok) return 0;
    int32_t v;
    // Copied bytewise because numbers lie at unaligned offsets: the first integer follows 6 + 4
    // bytes, at offset 10.
    std::memcpy(&v, b.data() + at, 4);
    at += 4;
    return v;
  }
  double f64() {
    need(8);
    if (!ok) return 0;
    double v;
    std::memcpy(&v, b.data() + at, 8);
    at += 8;
    return v;
  }
  std::vector<double> f64s(size_t n) {
    std::vector<double> v;
    for (size_t i = 0; i < n && ok; ++i) v.push_back(f64());
    return v;
  }
  std::string text(size_t n) {
    need(n);
    if (!ok) return "";
    std::string s = b.substr(at, n);
    at += n;
    return s;
  }
  Block block() {
    Block k;
    int n = i32();
    // A count outside 0 to 1000 is taken as a misread file, which stops the reading before it
    // builds a huge table.
    if (n < 0 || n > 1000) ok = false;
    if (!ok || n == 0) return k;
    // c_str() ends the name at the first zero byte of its 13-byte field; the tests expect the 12
    // characters before it, padding included.
    for (int i = 0; i < n; ++i) k.names.push_back(text(13).c_str());
    k.mean = f64s(n);
    k.sd = f64s(n);
    for (int i = 0; i < n; ++i) k.table.push_back(f64s(101));
    return k;
  }
};

// nongammas: number of gamma vectors (1, or 4 for Bernoulli); Q1 and r of the model; reml.
GraphFile parse(const std::string& bytes, int ngammas, int Q1, int r, bool reml) {
  Reader rd{bytes};
  GraphFile g;
  g.magic = rd.text(6);
  float v;
  std::string vb = rd.text(4);
  std::memcpy(&v, vb.data(), 4);
  g.version = v;
  g.F = rd.i32();
  g.mdmtype = rd.i32();
  g.N = rd.i32();
  g.J = rd.i32();
  for (int k = 0; k < ngammas; ++k) g.gammas.push_back(rd.f64s(g.F));
  g.l1 = rd.block();
  g.l2 = rd.block();
  for (int q = 0; q < Q1; ++q) g.fixedcoef.push_back(rd.i32());
  g.fixedparts = rd.f64s(static_cast<size_t>(g.J) * Q1);
  g.u = rd.f64s(static_cast<size_t>(g.J) * r);
  g.ols = rd.f64s(static_cast<size_t>(g.J) * r);
  g.pv = rd.f64s(static_cast<size_t>(g.J) * r);
  // With J = 60 and r = 2 these are 120 values. A wrong flag would make the next line read N2 from
  // the wrong place.
  if (reml) g.pvc = rd.f64s(static_cast<size_t>(g.J) * r);
  g.N2 = rd.i32();
  g.fitted = rd.f64s(g.N2 > 0 ? g.N2 : 0);
  EXPECT_TRUE(rd.ok) << "short file";
  g.left = bytes.size() - rd.at;
  return g;
}

// The CSV columns of a test data file.
std::map<std::string, std::vector<double>> readcsv(const std::string& name) {
  std::map<std::string, std::vector<double>> c;
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/" + name);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> names;
  std::stringstream hs(line);
  // The headings are quoted, so the first and last characters are dropped to get the bare key,
  // such as x.
  for (std::string t; std::getline(hs, t, ',');) names.push_back(t.substr(1, t.size() - 2));
  while (std::getline(in, line)) {
    std::stringstream ls(line);
    std::string t;
    for (const auto& n : names) {
      std::getline(ls, t, ',');
      c[n].push_back(std::stod(t));
    }
  }
  return c;
}

// The level-1 residual file's FITVAL column.
std::vector<double> fitval(const std::string& path) {
  std::vector<double> v;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream ls(line);
    std::string t;
    for (int k = 0; k < 3; ++k) std::getline(ls, t, ',');
    v.push_back(std::stod(t));
  }
  return v;
}

// x is a copy because it is sorted here. For 1, 2, 3 the sums are s = 6 and ss = 14, so m = 2 and
// the expected sd is sqrt((14 - 12) / 2) = 1.
void checkdistribution(const Block& b, size_t i, std::vector<double> x, const std::string& what) {
  double s = 0, ss = 0;
  for (double a : x) s += a, ss += a * a;
  double n = static_cast<double>(x.size()), m = s / n;
  EXPECT_NEAR(b.mean[i], m, 1e-12 * (1 + std::fabs(m))) << what;
  EXPECT_NEAR(b.sd[i], std::sqrt((ss - n * m * m) / (n - 1)), 1e-9) << what;
  std::sort(x.begin(), x.end());
  // With 693 values entry 50 is the sorted value at index 34650 / 100 = 346. Entry 100 would index
  // one past the end, so it is compared with the largest value instead. Equality is exact, which
  // needs fixture values that survive the four decimals of the raw files.
  for (int p = 0; p < 100; ++p) EXPECT_EQ(b.table[i][p], x[static_cast<size_t>(p) * x.size() / 100]) << what << p;
  EXPECT_EQ(b.table[i][100], x.back()) << what;
}

// The em_rs raw files and MDM (y, x, z; w).
void rsinputs(const Work& w) {
  e2e::writerawfiles(w, "veq2/em_rs.csv", 3, 1);
  e2e::writefile(w.path("t.mdmt"), e2e::mdmtemplate("rs.mdm", {"Y", "X", "Z"}, {"W"}));
}

TEST(GraphFileE2e, LinearFitUnderRemlAndFullMl) {
  auto ref = e2e::readrefs("veq2/em_rs_extra.ref");
  auto c = readcsv("veq2/em_rs.csv");
  for (bool ml : {false, true}) {
    Work w;
    rsinputs(w);
    e2e::ProgResult r = e2e::runveq2(w, "-r t.mdmt");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    std::string name = ml ? "rs_ml.geq" : "rs_reml.geq";
    e2e::writefile(w.path("g.veq"),
                   "NUMIT:5000,N\nSTOPVAL:0.0000000001\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+Z+RANDOM\n"
                   "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2+W+RANDOM/\nLEVEL2:Z=INTRCPT2/\n"
                   "LEV1OLS:0\nHYPOTH:n\nCONSTRAIN:N\nHETEROL1VAR:n\nLVR:n\nRESFILTYPE:FREEFORMAT\nRESFIL1:Y\n"
                   "RESFIL2:N\nGRAPHGAMMAS:" + name + "\n" + (ml ? "MLF:Y\n" : "MLF:N\n") +
                   "FULLOUTPUT:N\nOUTPUT:g.lis\nTITLE:graph\n");
    r = e2e::runveq2(w, "rs.mdm g.veq");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    std::string bytes = e2e::readfile(w.path(name));
    // One gamma vector, three level-1 coefficients (INTRCPT1, X, Z) and two of them with RANDOM;
    // the reml flag mirrors the MLF line.
    GraphFile g = parse(bytes, 1, 3, 2, !ml);
    EXPECT_EQ(g.left, 0u);
    EXPECT_EQ(g.magic, "GRVEQ2");
    EXPECT_EQ(g.version, 7.01f);
    EXPECT_EQ(g.F, 5);
    EXPECT_EQ(g.N, 693);
    EXPECT_EQ(g.J, 60);
    EXPECT_EQ(g.N2, 693);
    ASSERT_EQ(g.l1.names, (std::vector<std::string>{"       X    ", "       Z    "}));
    ASSERT_EQ(g.l2.names, (std::vector<std::string>{"       W    "}));
    checkdistribution(g.l1, 0, c["x"], "x");
    checkdistribution(g.l1, 1, c["z"], "z");
    std::vector<double> wj;
    // Takes w from each unit's first row, the same row that fills the level-2 raw file, so wj has
    // one value per unit in file order.
    for (size_t i = 0; i < c["unit"].size(); ++i)
      if (i == 0 || c["unit"][i] != c["unit"][i - 1]) wj.push_back(c["w"][i]);
    checkdistribution(g.l2, 0, wj, "w");
    // The 1 marks Z, whose level-2 equation has no RANDOM.
    EXPECT_EQ(g.fixedcoef, (std::vector<int>{0, 0, 1}));
    const std::vector<double>& ga = g.gammas[0];
    // The gammas run equation by equation: ga[0] and ga[1] are the intercept and W slope for
    // INTRCPT1, ga[2] and ga[3] those for X, and ga[4] the lone intercept for Z.
    for (int j = 0; j < 60; ++j) {
      EXPECT_NEAR(g.fixedparts[3 * j], ga[0] + ga[1] * wj[j], 1e-12) << j;
      EXPECT_NEAR(g.fixedparts[3 * j + 1], ga[2] + ga[3] * wj[j], 1e-12) << j;
      EXPECT_NEAR(g.fixedparts[3 * j + 2], ga[4], 1e-12) << j;
      if (!ml) {
        EXPECT_NEAR(g.u[2 * j], ref["eb0"][j], 1e-4) << j;
        EXPECT_NEAR(g.u[2 * j + 1], ref["eb1"][j], 1e-4) << j;
      }
    }
    if (!ml) {
      for (int k = 0; k < 5; ++k) EXPECT_NEAR(ga[k], ref["gamma"][k], 2e-6) << k;
    }
    std::vector<double> fv = fitval(w.path("resfil1.dat"));
    ASSERT_EQ(fv.size(), g.fitted.size());
    for (size_t i = 0; i < fv.size(); ++i) EXPECT_NEAR(g.fitted[i], fv[i], 5e-7) << i;
    // The golden also covers ols, pv and pvc, which no expectation above looks at.
    veqtest::comparegolden(bytes, "veq2/golden/graph/" + name);
  }
}

TEST(GraphFileE2e, BernoulliFitHasFourGammaVectors) {
  Work w;
  auto c = readcsv("veq2/pql_bern.csv");
  e2e::writerawfiles(w, "veq2/pql_bern.csv", 2, 1);
  e2e::writefile(w.path("t.mdmt"), e2e::mdmtemplate("b.mdm", {"Y", "X"}, {"W"}));
  e2e::writefile(w.path("b.veq"),
                 "MACROIT:100,N\nMICROIT:1000\nSTOPMICRO:0.000000001\nSTOPMACRO:0.000001\n"
                 "NONLIN:BERNOULLI\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                 "LEVEL2:X=INTRCPT2+RANDOM/\nFIXSIGMA2:1.0\nHYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\n"
                 "RESFILTYPE:FREEFORMAT\nRESFIL1:Y\nRESFIL2:N\nGRAPHGAMMAS:bern.geq\nPOPAVIT:1\nFULLOUTPUT:N\n"
                 "OUTPUT:b.lis\nTITLE:bernoulli\n");
  e2e::ProgResult r = e2e::runveq2(w, "-r t.mdmt");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  r = e2e::runveq2(w, "b.mdm b.veq");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  std::string bytes = e2e::readfile(w.path("bern.geq"));
  // Both level-1 coefficients have RANDOM here, and reml is true because this file holds the pvc
  // values too.
  GraphFile g = parse(bytes, 4, 2, 2, true);
  EXPECT_EQ(g.left, 0u);
  EXPECT_EQ(g.F, 3);
  EXPECT_EQ(g.N, 942);
  EXPECT_EQ(g.J, 50);
  auto ref = e2e::readrefs("veq2/pql_bern.ref");
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(g.gammas[0][k], ref["gamma"][k], 1e-3 * std::fabs(ref["gamma"][k])) << k;
  // The command file asks for no Laplace or quadrature stage, so vectors 1 and 2 start with the
  // missing value -1.0e36 instead of an estimate.
  EXPECT_EQ(g.gammas[1][0], -1.0e36);
  EXPECT_EQ(g.gammas[2][0], -1.0e36);
  // The last vector is the population-average gamma: closer to zero than the unit-specific one.
  EXPECT_LT(std::fabs(g.gammas[3][2]), std::fabs(g.gammas[0][2]));
  ASSERT_EQ(g.l1.names, (std::vector<std::string>{"       X    "}));
  checkdistribution(g.l1, 0, c["x"], "x");
  veqtest::comparegolden(bytes, "veq2/golden/graph/bern.geq");
}

}  // namespace
