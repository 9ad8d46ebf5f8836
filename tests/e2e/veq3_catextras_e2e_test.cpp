// veq3's result extras after ordinal and multinomial runs on tools/veq3/veq3_catpql.R's data: the
// hypothesis tests (model-based against the R category PQL loop of tools/veq3/veq3_catresults.R,
// robust against R's Wald statistics from the run's own gamvcr.dat), the residual files of three
// levels (fitted probabilities and posterior means against that loop), the graph-equation file
// read by a reader written from its layout, a latent variable regression of an ordinal run, and
// the averaging of an imputation series against mice::pool.scalar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"
#include "tests/support/testsupport.h"
#include "veq3support.h"

using e2e::binpath;
using e2e::buildcatmdm;
using e2e::CatRecord;
using e2e::catrecords;
using e2e::exists;
using e2e::expectnear;
using e2e::FreeFile;
using e2e::readfile;
using e2e::readfree;
using e2e::readrows;
using e2e::runprog;
using e2e::writefile;

namespace {

e2e::ProgResult veq3(const e2e::WorkDir& w, std::vector<std::string> args) {
  return e2e::runveq3(w, std::move(args), 120);
}

const std::string kTail =
    "LEVEL1DELETION:NONE\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nFULLOUTPUT:N\n"
    "MACROIT:200\nMICROIT:5000\nSTOPMACRO:0.000001\nSTOPMICRO:0.000000001\n";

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

struct CatRun {
  const char* tag;             // key prefix in catextras.ref
  const std::string* model;
  const char* hypotheses;      // GAMMAk: lines of the two hypotheses of the reference
};
const CatRun kRuns[] = {
    {"ord4", &kOrdinal, "GAMMA1:0,1,0,0\nGAMMA2:0,0,1,0\nGAMMA2:0,0,0,1\n"},
    {"mult4", &kMultinomial,
     "GAMMA1:0,1,0,-1,0,0\nGAMMA2:0,1,0,0,0,0\nGAMMA2:0,0,0,1,0,0\nGAMMA2:0,0,0,0,0,1\n"},
};

// Every number that follows label in the text, in order.
std::vector<double> valuesafter(const std::string& text, const std::string& label) {
  std::vector<double> v;
  for (size_t p = text.find(label); p != std::string::npos; p = text.find(label, p + 1))
    v.push_back(std::atof(text.c_str() + p + label.size()));
  return v;
}

// The ordinal listing's hypothesis sections, from each heading to its p-value line.
std::string hypothesissections(const std::string& lis, bool html) {
  const std::string head = html ? "<h5>Results of General Linear Hypothesis Testing" : "\f                Results of General Linear Hypothesis Testing";
  const std::string end = html ? "-value              = " : "P-value              = ";
  std::string out;
  for (size_t p = lis.find(head); p != std::string::npos; p = lis.find(head, p + 1)) {
    size_t e = lis.find(end, p);
    if (e == std::string::npos) break;
    e = lis.find('\n', e);
    out += lis.substr(p, e + 1 - p);
  }
  return out;
}

// GAMMA hypotheses in a category run: the model-based chi-squares are Wald statistics of the R
// loop's estimates and covariance, the robust ones R's Wald statistics from the run's own
// gamvcr.dat (stored with the reference); the ordinal run's test sections are golden.
TEST(Veq3CategoryExtras, HypothesisTestsModelBasedAndRobust) {
  e2e::WorkDir w;
  buildcatmdm(w);
  auto ref = e2e::readrefs("veq3/catextras.ref");
  auto files = e2e::readrefs("veq3/catfiles.ref");
  for (const CatRun& run : kRuns) {
    SCOPED_TRACE(run.tag);
    for (const char* ext : {"lis", "html"}) {
      const std::string out = std::string(run.tag) + "." + ext;
      writefile(w.path("m.veq"), *run.model + kTail + run.hypotheses + "RESFIL2:N\nRESFIL3:N\nPRINTVARIANCE-COVARIANCE:Y\nOUTPUT:" + out + "\n");
      auto r = veq3(w, {"cat.mdm", "m.veq"});
      ASSERT_EQ(r.exitcode, 0) << r.out;
      const std::string lis = readfile(w.path(out));
      const bool html = ext[0] == 'h';
      if (std::string(run.tag) == "ord4")
        veqtest::comparegolden(hypothesissections(lis, html), std::string("veq3/golden/cat_glht.") + ext);
      if (html) continue;
      const std::vector<double> chi = valuesafter(lis, "Chi-square statistic = ");
      ASSERT_EQ(chi.size(), 4u) << lis;
      for (int h = 0; h < 2; ++h) {
        const double model = ref[std::string(run.tag) + "_wald" + std::to_string(h + 1)][0];
        const double robust = files[std::string(run.tag) + "_rwald" + std::to_string(h + 1)][0];
        EXPECT_NEAR(chi[static_cast<size_t>(h)], model, 2e-3 * model) << "model-based " << h + 1;
        EXPECT_NEAR(chi[static_cast<size_t>(h) + 2], robust, 1e-5 * robust + 2e-6) << "robust " << h + 1;
      }
      // The robust matrix R read is this run's.
      const auto got = readrows(readfile(w.path("gamvcr.dat")));
      const auto want = readrows(readfile(std::string(VEQ_TEST_DATA) + "/veq3/catextras_" + run.tag + "_gamvcr.dat"));
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), want[i].size());
        for (size_t j = 0; j < got[i].size(); ++j)
          EXPECT_NEAR(got[i][j], want[i][j], 1e-6 * std::fabs(want[i][j]) + 1e-9) << i << "," << j;
      }
    }
  }
}


// Every q-th value of v from position i.
std::vector<double> strided(const std::vector<double>& v, size_t i, size_t q) {
  std::vector<double> out;
  for (size_t k = i; k < v.size(); k += q) out.push_back(v[k]);
  return out;
}

const char* const kResidLists = "RESFIL1:Y/X/W2/Z3\nRESFIL2:Y/W2/Z3\nRESFIL3:Y/Z3\n";

struct ResidCase {
  const char* tag;
  const std::string* model;
  std::vector<std::string> names1, names2, names3;
  // Random effects per unit (level 2 and level 3) and their EB columns.
  std::vector<std::string> eb2, eb3;
};

// The free-format residual files of an ordinal and a multinomial run: the category column
// names, FITVAL_c the fitted probabilities of the R loop's last pass and L1RES_c + FITVAL_c the
// record's indicator, the level-2 and level-3 EB columns its posterior means; NJK and NK the
// counts of the units; SIGMA 1; the chosen level-1 values the MDM's.
TEST(Veq3CategoryExtras, ResidualFilesOfOrdinalAndMultinomialRuns) {
  e2e::WorkDir w;
  buildcatmdm(w);
  auto ref = e2e::readrefs("veq3/catextras.ref");
  const std::vector<CatRecord> recs = catrecords();
  const ResidCase cases[] = {
      {"ord4", &kOrdinal,
       {"L3ID", "L2ID", "L1RES_1", "L1RES_2", "L1RES_3", "FITVAL_1", "FITVAL_2", "FITVAL_3", "SIGMA", "YO", "X", "W2",
        "Z3"},
       {"L3ID", "L2ID", "NJK", "EBINTRCP", "OLINTRCP", "FVINTRCPT1", "FVX", "ECINTRCPT1", "ECX", "PV200", "W2", "Z3"},
       {"L3ID", "NK", "EB00", "OL00", "FV00", "FV10", "FV20", "FV30", "EC00", "EC10", "EC20", "EC30", "PV30000", "Z3"},
       {"EBINTRCP"},
       {"EB00"}},
      {"mult4", &kMultinomial,
       {"L3ID", "L2ID", "L1RES_1", "L1RES_2", "L1RES_3", "FITVAL_1", "FITVAL_2", "FITVAL_3", "SIGMA", "YM", "X", "W2",
        "Z3"},
       {"L3ID", "L2ID", "NJK", "EB1INTRC", "EB2INTRC", "EB3INTRC", "OL1INTRC", "OL2INTRC", "OL3INTRC", "FV1INTRCPT1",
        "FV1X", "FV2INTRCPT1", "FV2X", "FV3INTRCPT1", "FV3X", "EC1INTRCPT1", "EC1X", "EC2INTRCPT1", "EC2X",
        "EC3INTRCPT1", "EC3X", "PV2100", "PV2210", "PV2211", "PV2320", "PV2321", "PV2322", "W2", "Z3"},
       {"L3ID", "NK", "EB100", "EB220", "EB340", "OL100", "OL220", "OL340", "FV100", "FV110", "FV220", "FV230",
        "FV340", "FV350", "EC100", "EC110", "EC220", "EC230", "EC340", "EC350", "PV3100", "PV3210", "PV3211",
        "PV3320", "PV3321", "PV3322", "Z3"},
       {"EB1INTRC", "EB2INTRC", "EB3INTRC"},
       {"EB100", "EB220", "EB340"}},
  };
  for (const ResidCase& c : cases) {
    SCOPED_TRACE(c.tag);
    for (const char* f : {"resfil1.dat", "resfil2.dat", "resfil3.dat"}) std::remove(w.path(f).c_str());
    writefile(w.path("m.veq"), *c.model + kTail + kResidLists + "RESFILTYPE:FREEFORMAT\nOUTPUT:m.lis\n");
    auto r = veq3(w, {"cat.mdm", "m.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const FreeFile f1 = readfree(w.path("resfil1.dat")), f2 = readfree(w.path("resfil2.dat")),
                   f3 = readfree(w.path("resfil3.dat"));
    EXPECT_EQ(f1.names, c.names1);
    EXPECT_EQ(f2.names, c.names2);
    EXPECT_EQ(f3.names, c.names3);
    ASSERT_EQ(f1.rows.size(), recs.size());
    ASSERT_EQ(f2.rows.size(), 48u);
    ASSERT_EQ(f3.rows.size(), 12u);
    const bool ordinal = std::string(c.tag) == "ord4";
    const std::vector<double>& p = ref[std::string(c.tag) + "_p"];
    ASSERT_EQ(p.size(), 3 * recs.size());
    for (size_t k = 0; k < 3; ++k) {
      const std::vector<double> fit = f1.column("FITVAL_" + std::to_string(k + 1));
      const std::vector<double> res = f1.column("L1RES_" + std::to_string(k + 1));
      expectnear(fit, strided(p, k, 3), 1e-3, "FITVAL_" + std::to_string(k + 1));
      for (size_t i = 0; i < recs.size(); ++i) {
        const int y = ordinal ? recs[i].yo : recs[i].ym;
        const double indicator = ordinal ? (y <= static_cast<int>(k) + 1) : (y == static_cast<int>(k) + 1);
        EXPECT_NEAR(res[i] + fit[i], indicator, 2e-6) << i;
      }
    }
    const std::vector<double> x = f1.column("X"), sigma = f1.column("SIGMA"), l3 = f1.column("L3ID");
    for (size_t i = 0; i < recs.size(); ++i) {
      EXPECT_NEAR(x[i], recs[i].x, 1e-9) << i;
      EXPECT_EQ(sigma[i], 1.0) << i;
      EXPECT_EQ(l3[i], recs[i].k3) << i;
    }
    const std::vector<double>& r2 = ref[std::string(c.tag) + "_r"];
    const std::vector<double>& u3 = ref[std::string(c.tag) + "_u"];
    for (size_t e = 0; e < c.eb2.size(); ++e)
      expectnear(f2.column(c.eb2[e]), strided(r2, e, c.eb2.size()), 1e-3, c.eb2[e]);
    for (size_t e = 0; e < c.eb3.size(); ++e)
      expectnear(f3.column(c.eb3[e]), strided(u3, e, c.eb3.size()), 1e-3, c.eb3[e]);
    for (double n : f2.column("NJK")) EXPECT_EQ(n, 8.0);
    for (double n : f3.column("NK")) EXPECT_EQ(n, 4.0);
    const std::vector<double> w2 = f2.column("W2"), z3 = f3.column("Z3"), id2 = f2.column("L2ID");
    for (size_t j = 0; j < w2.size(); ++j) EXPECT_EQ(w2[j], static_cast<double>(static_cast<int>(id2[j]) % 3)) << j;
    for (size_t k = 0; k < z3.size(); ++k) EXPECT_EQ(z3[k], static_cast<double>((k + 1) % 2)) << k;
  }
}


// Reads the fields of a binary file in order, little-endian as written.
struct BinReader {
  const std::string& s;
  size_t at = 0;
  bool ok = true;
  template <class T>
  T get() {
    T v{};
    if (at + sizeof(T) > s.size()) {
      ok = false;
      return v;
    }
    std::memcpy(&v, s.data() + at, sizeof(T));
    at += sizeof(T);
    return v;
  }
  std::vector<double> doubles(size_t n) {
    std::vector<double> v(n);
    for (double& d : v) d = get<double>();
    return v;
  }
  std::vector<int32_t> ints(size_t n) {
    std::vector<int32_t> v(n);
    for (int32_t& d : v) d = get<int32_t>();
    return v;
  }
};

// A variable block of the graph file.
struct GraphBlock {
  std::vector<std::string> names;
  std::vector<double> means, sds;
  std::vector<std::vector<double>> tables;
};

GraphBlock readblock(BinReader& r) {
  GraphBlock b;
  const int32_t k = r.get<int32_t>();
  if (k < 0 || k > 100) {
    r.ok = false;
    return b;
  }
  for (int32_t i = 0; i < k; ++i) {
    char name[13];
    for (char& c : name) c = r.get<char>();
    b.names.emplace_back(name, strnlen(name, 13));
  }
  b.means = r.doubles(static_cast<size_t>(k));
  b.sds = r.doubles(static_cast<size_t>(k));
  for (int32_t i = 0; i < k; ++i) b.tables.push_back(r.doubles(101));
  return b;
}

// Mean, SD (divisor n - 1, the mean over divisor) and percentile table of values as the layout
// describes them.
void expectblockvariable(const GraphBlock& b, size_t i, const std::string& name, std::vector<double> values,
                         double divisor) {
  ASSERT_GT(b.names.size(), i);
  const std::string n = b.names[i].substr(b.names[i].find_first_not_of(' '));
  EXPECT_EQ(n.substr(0, n.find(' ')), name);
  double sum = 0.0, sq = 0.0;
  for (double v : values) {
    sum += v;
    sq += v * v;
  }
  const double mean = sum / divisor;
  EXPECT_NEAR(b.means[i], mean, 1e-12) << name;
  EXPECT_NEAR(b.sds[i], std::sqrt((sq - divisor * mean * mean) / (divisor - 1)), 1e-12) << name;
  std::sort(values.begin(), values.end());
  for (size_t e = 0; e < 100; ++e)
    EXPECT_EQ(b.tables[i][e], values[e * values.size() / 100]) << name << " " << e;
  EXPECT_EQ(b.tables[i][100], values.back()) << name;
}

// The graph-equation file of a multinomial run, read field by field from its layout: one fixed
// effects vector (that of gamvcus.dat), the blocks of X, W2 and Z3 with R-free statistics of the
// raw values, the coefficient flags, the per-unit values equal to the residual files' EB, FV and
// PV columns, and nothing after the level-2 records (no fitted values of a category run).
TEST(Veq3CategoryExtras, GraphFileOfMultinomialRun) {
  e2e::WorkDir w;
  buildcatmdm(w);
  const std::string model =
      "NONLIN:MULTINOMIAL,4\n"
      "LEVEL1:YM=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/\n"
      "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
      "LEVEL1:YM=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+W2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
      "LEVEL3:W2=INTRCPT3/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
      "LEVEL1:YM=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
      "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
      "TITLE:multinomial graph\n";
  writefile(w.path("m.veq"), model + kTail +
                                 "RESFIL2:Y\nRESFIL3:Y\nRESFILTYPE:FREEFORMAT\nPRINTVARIANCE-COVARIANCE:Y\n"
                                 "GRAPHGAMMAS:m.grf\nOUTPUT:m.lis\n");
  auto run = veq3(w, {"cat.mdm", "m.veq"});
  ASSERT_EQ(run.exitcode, 0) << run.out;
  const std::string g = readfile(w.path("m.grf"));
  const FreeFile f2 = readfree(w.path("resfil2.dat")), f3 = readfree(w.path("resfil3.dat"));
  const auto vcv = readrows(readfile(w.path("gamvcus.dat")));
  ASSERT_FALSE(vcv.empty());
  BinReader r{g};
  ASSERT_EQ(g.substr(0, 6), "GRVEQ3");
  r.at = 6;
  EXPECT_EQ(r.get<float>(), 7.01f);
  const int32_t p = r.get<int32_t>();
  ASSERT_EQ(p, 8);
  expectnear(r.doubles(8), vcv[0], 6e-8, "fixed effects");
  const GraphBlock b1 = readblock(r), b2 = readblock(r), b3 = readblock(r);
  ASSERT_TRUE(r.ok);
  const std::vector<CatRecord> recs = catrecords();
  std::vector<double> x, w2, z3;
  for (size_t i = 0; i < recs.size(); ++i) {
    x.push_back(recs[i].x);
    if (i == 0 || recs[i].k2 != recs[i - 1].k2) w2.push_back(recs[i].k2 % 3);
    if (i == 0 || recs[i].k3 != recs[i - 1].k3) z3.push_back(recs[i].k3 % 2);
  }
  ASSERT_EQ(b1.names.size(), 1u);
  ASSERT_EQ(b2.names.size(), 1u);
  ASSERT_EQ(b3.names.size(), 1u);
  expectblockvariable(b1, 0, "X", x, static_cast<double>(x.size()));
  expectblockvariable(b2, 0, "W2", w2, 48.0);
  expectblockvariable(b3, 0, "Z3", z3, 12.0);
  // W' = 2 flags (one category's INTRCPT1 random, X fixed); one per level-2 coefficient.
  EXPECT_EQ(r.ints(2), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(r.ints(7), (std::vector<int32_t>{0, 1, 0, 1, 1, 0, 1}));
  const char* const eb3[3] = {"EB100", "EB220", "EB340"};
  const char* const pv3[3] = {"PV3100", "PV3211", "PV3322"};
  const char* const eb2[3] = {"EB1INTRC", "EB2INTRC", "EB3INTRC"};
  const char* const pv2[3] = {"PV2100", "PV2211", "PV2322"};
  const char* const fv2[2] = {"FV1INTRCPT1", "FV1X"};
  // Per level-3 unit (12): effects, least squares, the 7 fitted level-2 coefficients, posterior
  // variances; then per level-2 unit (48): effects, least squares, 2 fitted coefficients,
  // posterior variances.
  std::vector<std::vector<double>> l3(4);
  for (size_t part : {0u, 1u, 2u, 3u}) {
    const size_t n = part == 2 ? 7 : 3;
    for (int k = 0; k < 12; ++k)
      for (double v : r.doubles(n)) l3[part].push_back(v);
  }
  for (size_t e = 0; e < 3; ++e) {
    expectnear(strided(l3[0], e, 3), f3.column(eb3[e]), 1e-6, eb3[e]);
    expectnear(strided(l3[3], e, 3), f3.column(pv3[e]), 1e-6, pv3[e]);
  }
  expectnear(strided(l3[2], 0, 7), f3.column("FV100"), 1e-6, "FV100");
  std::vector<double> effects, fitted, variances;
  for (int j = 0; j < 48; ++j) {
    for (double v : r.doubles(3)) effects.push_back(v);
    r.doubles(3);
    for (double v : r.doubles(2)) fitted.push_back(v);
    for (double v : r.doubles(3)) variances.push_back(v);
  }
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.at, g.size()) << "bytes after the level-2 records";
  for (size_t e = 0; e < 3; ++e) {
    expectnear(strided(effects, e, 3), f2.column(eb2[e]), 1e-6, eb2[e]);
    expectnear(strided(variances, e, 3), f2.column(pv2[e]), 1e-6, pv2[e]);
  }
  for (size_t e = 0; e < 2; ++e) expectnear(strided(fitted, e, 2), f2.column(fv2[e]), 1e-6, fv2[e]);
}


// Gammas, their standard errors and df of the first fixed-effects table after from in a listing.
std::vector<std::vector<double>> fixedrows(const std::string& lis, int n, size_t from = 0) {
  std::vector<std::vector<double>> rows;
  const size_t p = lis.find("Final estimation of fixed effects", from);
  if (p == std::string::npos) return rows;
  for (int i = 0; i < n; ++i) rows.push_back(e2e::numbersafter(lis, "INTRCPT3, G" + std::to_string(i) + "00", p));
  return rows;
}

// An imputation series of an ordinal model over three versions of the data (x perturbed per
// set), one run each, the last with -e: the averaged gammas, standard errors and df equal
// mice::pool.scalar of the runs' own estimates and variances (their gamvcus.dat, stored with the
// reference), df capped by the fixed effect's own; the hypothesis test is averaged too, and the
// state file is gone.
TEST(Veq3CategoryExtras, ImputationSeriesOfOrdinalRunsEqualsPoolScalar) {
  auto ref = e2e::readrefs("veq3/catfiles.ref");
  {
    e2e::WorkDir w;
    for (int k = 1; k <= 3; ++k)
      buildcatmdm(w, "mi" + std::to_string(k) + ".mdm", [&](CatRecord& r, size_t i) {
        r.x += 0.1 * k * (static_cast<double>(i % 7) - 3.0) / 3.0;
      });
    writefile(w.path("mi.veq"), kOrdinal + kTail + "GAMMA1:0,1,0,0\nRESFIL2:N\nRESFIL3:N\nPRINTVARIANCE-COVARIANCE:Y\nOUTPUT:mi.lis\n");
    std::vector<double> own;
    for (int k = 0; k < 3; ++k) {
      std::vector<std::string> args{"-mi" + std::to_string(k)};
      if (k == 2) args.push_back("-e");
      args.push_back("mi" + std::to_string(k + 1) + ".mdm");
      args.push_back("mi.veq");
      auto r = veq3(w, args);
      ASSERT_EQ(r.exitcode, 0) << k << r.out;
      // The estimates averaged are those R pooled.
      const auto got = readrows(readfile(w.path("gamvcus.dat")));
      const auto want = readrows(readfile(std::string(VEQ_TEST_DATA) + "/veq3/catextras_mi" + std::to_string(k + 1) +
                                          "_gamvcus.dat"));
      ASSERT_EQ(got.size(), 5u);
      ASSERT_EQ(want.size(), 5u);
      for (size_t a = 0; a < 5; ++a)
        for (size_t b = 0; b < 4; ++b) EXPECT_NEAR(got[a][b], want[a][b], 1e-6 * std::fabs(want[a][b]) + 1e-9);
      if (k == 0)
        for (const auto& row : fixedrows(readfile(w.path("mi.1")), 4)) own.push_back(row.size() > 3 ? row[3] : 0.0);
    }
    ASSERT_EQ(own.size(), 4u);
    EXPECT_FALSE(exists(w.path("mixyzzy.dat")));
    const std::string avg = readfile(w.path("mi.avg"));
    EXPECT_NE(avg.find("\fTHE AVERAGED RESULTS FOR THIS MULTIPLE IMPUTATION RUN\n"), std::string::npos) << avg;
    EXPECT_EQ(avg.find("These results do not reflect"), std::string::npos) << avg;
    const std::string tag = "mi";
    const auto rows = fixedrows(avg, 4);
    ASSERT_EQ(rows.size(), 4u) << avg;
    for (size_t i = 0; i < 4; ++i) {
      ASSERT_GE(rows[i].size(), 4u) << avg;
      EXPECT_NEAR(rows[i][0], ref[tag + "_qbar"][i], 2e-6) << i;
      EXPECT_NEAR(rows[i][1], ref[tag + "_se"][i], 2e-6) << i;
      EXPECT_EQ(rows[i][3], std::min(std::floor(ref[tag + "_df"][i]), own[i])) << i;
    }
    // The single-contrast test of the averages: (qbar_1)^2 / t_1.
    const std::vector<double> chi = valuesafter(avg, "Chi-square statistic = ");
    ASSERT_FALSE(chi.empty()) << avg;
    const double t1 = ref[tag + "_se"][1];
    EXPECT_NEAR(chi[0], ref[tag + "_qbar"][1] * ref[tag + "_qbar"][1] / (t1 * t1), 1e-5 * chi[0]);
  }
}


// LVR-BETA: in an ordinal run (only a multinomial run refuses it): one outcome (the intercept's
// level-2 intercept) and one predictor (its W2 slope), both random over level-3 units. The
// regression coefficient is tau_PO / tau_PP, the adjusted intercept gamma_O - B' gamma_P, the
// residual variance tau_OO - tau_OP^2 / tau_PP, from the run's tauvc.dat and gamvcus.dat; the
// section is golden.
TEST(Veq3CategoryExtras, LatentVariableRegressionOfOrdinalRun) {
  e2e::WorkDir w;
  buildcatmdm(w);
  const std::string model =
      "NONLIN:ORDINAL,4\nLEVEL1:YO=INTRCPT1+X+THOLD2+THOLD3\nLEVEL2:INTRCPT1=INTRCPT2+W2+RANDOM/\n"
      "LEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL3:W2=INTRCPT3+RANDOM/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
      "LEVEL2:THOLD2=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL2:THOLD3=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
      "TITLE:ordinal lvr\nLEVEL1DELETION:NONE\nHYPOTH:n\nCONSTRAIN:N\nFULLOUTPUT:N\nRESFIL2:N\nRESFIL3:N\n"
      "MACROIT:100\nMICROIT:2000\nSTOPMACRO:0.000001\nSTOPMICRO:0.0000001\n";
  writefile(w.path("l.veq"), model + "LVR-BETA:o,p\nPRINTVARIANCE-COVARIANCE:Y\nOUTPUT:l.lis\n");
  auto r = veq3(w, {"cat.mdm", "l.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = readfile(w.path("l.lis"));
  const size_t at = lis.find("\n\nLatent Variable Regression Results\n\n");
  ASSERT_NE(at, std::string::npos) << lis;
  const std::string section = lis.substr(at);
  veqtest::comparegolden(section, "veq3/golden/cat_lvr.lis");
  const auto tau = readrows(readfile(w.path("tauvc.dat")));
  const auto gam = readrows(readfile(w.path("gamvcus.dat")));
  ASSERT_GE(tau.size(), 3u);
  ASSERT_FALSE(gam.empty());
  ASSERT_EQ(gam[0].size(), 5u);
  const double too = tau[1][0], top = tau[2][0], tpp = tau[2][1];
  const double b = top / tpp;
  const std::vector<double> coef = e2e::numbersafter(section, "B01,G001*");
  ASSERT_FALSE(coef.empty()) << section;
  EXPECT_NEAR(coef[0], b, 2e-6);
  const std::vector<double> comp = e2e::numbersafter(section, "INTRCPT1/INTRCPT2,B00  INTRCPT3", section.find("Comparison"));
  ASSERT_GE(comp.size(), 3u) << section;
  EXPECT_NEAR(comp[0], gam[0][0], 1e-5);
  EXPECT_NEAR(comp[1], gam[0][0] - b * gam[0][1], 1e-5);
  EXPECT_NEAR(comp[2], b * gam[0][1], 1e-5);
  const std::vector<double> var = e2e::numbersafter(section, "INTRCPT1/INTRCPT2,B00 ", section.find("Var(u*)"));
  ASSERT_FALSE(var.empty()) << section;
  EXPECT_NEAR(var[0], too - top * top / tpp, 1e-5);
}


// The SYSTAT command files and SAS programs of an ordinal and a multinomial run: their heads (up
// to the first record) are golden: the category columns, the INPUT lists and formats, the -99
// rules of the OL columns.
TEST(Veq3CategoryExtras, SystatAndSasHeadsOfCategoryRuns) {
  e2e::WorkDir w;
  buildcatmdm(w);
  struct Kind {
    const char* word;
    const char* files[3];
    const char* end;  // the line that ends the head
  };
  const Kind kinds[] = {{"SYSTAT", {"RESFIL1.CMD", "RESFIL2.CMD", "RESFIL3.CMD"}, "RUN\n"},
                        {"SAS", {"resfil1.sas", "resfil2.sas", "resfil3.sas"}, "cards;\n"}};
  for (const CatRun& run : kRuns)
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(run.tag) + " " + k.word);
      writefile(w.path("m.veq"), *run.model + kTail + kResidLists + "RESFILTYPE:" + k.word + "\nOUTPUT:m.lis\n");
      auto r = veq3(w, {"cat.mdm", "m.veq"});
      ASSERT_EQ(r.exitcode, 0) << r.out;
      std::string heads;
      for (const char* f : k.files) {
        const std::string text = readfile(w.path(f));
        const size_t e = text.find(k.end);
        ASSERT_NE(e, std::string::npos) << f << "\n" << text.substr(0, 2000);
        heads += std::string("== ") + f + "\n" + text.substr(0, e + std::strlen(k.end));
      }
      veqtest::comparegolden(heads, std::string("veq3/golden/cat_") + run.tag + "_" + k.word + ".txt");
    }
}


// A level-3 unit whose records all drop out (outcome missing, deleted at analysis time) takes
// no part in the fit and has no records in the files; the units after it keep their own level-3
// values and designs (FV00 = G000 + G001 Z3 of the unit itself), and the chosen level-1 values
// of RESFIL1 stay with their records.
TEST(Veq3CategoryExtras, ResidualFilesWithALevel3UnitDroppedOut) {
  e2e::WorkDir w;
  buildcatmdm(w, "cat.mdm", [](CatRecord& r, size_t) {
    if (r.k3 == 2) r.yo = -99;
  }, true);
  const std::string model =
      "NONLIN:ORDINAL,4\nLEVEL1:YO=INTRCPT1+X+THOLD2+THOLD3\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
      "LEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
      "LEVEL2:THOLD2=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL2:THOLD3=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
      "TITLE:ordinal\n";
  writefile(w.path("m.veq"), model + kTail + kResidLists +
                                 "RESFILTYPE:FREEFORMAT\nPRINTVARIANCE-COVARIANCE:Y\nGRAPHGAMMAS:m.grf\nOUTPUT:m.lis\n");
  auto r = veq3(w, {"cat.mdm", "m.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const FreeFile f1 = readfree(w.path("resfil1.dat")), f3 = readfree(w.path("resfil3.dat"));
  const auto gam = readrows(readfile(w.path("gamvcus.dat")));
  ASSERT_FALSE(gam.empty());
  ASSERT_EQ(gam[0].size(), 5u);
  const std::vector<double> id3 = f3.column("L3ID"), fv = f3.column("FV00"), z3 = f3.column("Z3");
  ASSERT_EQ(id3.size(), 11u);
  for (size_t k = 0; k < id3.size(); ++k) {
    const int id = static_cast<int>(id3[k]);
    EXPECT_EQ(id, k == 0 ? 1 : static_cast<int>(k) + 2);
    EXPECT_EQ(z3[k], id % 2) << id;
    EXPECT_NEAR(fv[k], gam[0][0] + gam[0][1] * (id % 2), 2e-6) << id;
  }
  std::vector<double> kept;
  for (const CatRecord& c : catrecords())
    if (c.k3 != 2) kept.push_back(c.x);
  const std::vector<double> x = f1.column("X"), l3 = f1.column("L3ID");
  ASSERT_EQ(x.size(), kept.size());
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(x[i], kept[i], 1e-9) << i;
    EXPECT_NE(l3[i], 2.0) << i;
  }
  // The ordinal graph file: W' = W + 2 - C level-1 flags (INTRCPT1 random, X fixed; no
  // thresholds), the 11 level-3 units and their 44 level-2 units, and nothing after them.
  const std::string g = readfile(w.path("m.grf"));
  BinReader br{g};
  br.at = 10;
  ASSERT_EQ(br.get<int32_t>(), 5);
  expectnear(br.doubles(5), gam[0], 6e-8, "fixed effects");
  const GraphBlock b1 = readblock(br), b2 = readblock(br), b3 = readblock(br);
  ASSERT_TRUE(br.ok);
  EXPECT_EQ(b1.names.size(), 1u);
  EXPECT_EQ(b2.names.size(), 0u);
  ASSERT_EQ(b3.names.size(), 1u);
  expectblockvariable(b3, 0, "Z3", {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, 12.0);
  EXPECT_EQ(br.ints(2), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(br.ints(4), (std::vector<int32_t>{0, 1, 1, 1}));
  const std::vector<double> eb3 = f3.column("EB00");
  for (int k = 0; k < 11; ++k) EXPECT_NEAR(br.doubles(1)[0], eb3[static_cast<size_t>(k)], 1e-6) << k;
  br.doubles(11 * (1 + 4 + 1));
  br.doubles(44 * (1 + 1 + 2 + 1));
  EXPECT_TRUE(br.ok);
  EXPECT_EQ(br.at, g.size());
}

}  // namespace
