// VEQ3's residual files of the three levels in the five kinds, from the lmer fit of
// tools/veq3/veq3_resid_fixture.R: FITVAL equals lme4's fitted values, the level-2 OL the per-unit OLS
// intercept; byte goldens of every kind (tools/veq3/veq3_residread.R reads them with haven, foreign and
// PSPP); column-name clashes, category runs and the reader of the analysis data file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/run/runinit.h"
#include "common/report/strfmt.h"
#include "common/tests/refdata.h"
#include "tests/support/testsupport.h"
#include "veq3/results/resid3.h"

namespace {

using namespace veq3;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Fixture {
  veqtest::RefData ref{"veq3/veq3_resid_ref.txt"};
  ResidModel3 m;
  std::vector<Level3UnitData> units;

  explicit Fixture(int numericids = 1) {
    std::ifstream csv(std::string(VEQ_TEST_DATA) + "/veq3/veq3_resid.csv");
    std::string line;
    std::getline(csv, line);
    std::vector<std::vector<double>> rows;
    while (std::getline(csv, line)) {
      std::vector<double> r;
      std::stringstream ss(line);
      std::string cell;
      while (std::getline(ss, cell, ',')) r.push_back(std::stod(cell));
      rows.push_back(r);  // l3 l2 y x t w z s
    }
    m.numericids = numericids;
    m.names[0] = {veq::makename("INTRCPT1"), veq::makename("Y"), veq::makename("X"), veq::makename("T")};
    m.names[1] = {veq::makename("INTRCPT2"), veq::makename("W")};
    m.names[2] = {veq::makename("INTRCPT3"), veq::makename("Z"), veq::makename("S")};
    m.pis = {{"INTRCPT1", 0, 0}};
    m.betas = {{0, 0, 0}};
    m.coefs1 = {{"INTRCPT1", 0, 0, 0}, {"X", 0, 2, 1}};
    m.coefs2 = {{0, 0, 0, 0}, {0, 1, 0, 1}, {1, 0, 0, 1}};
    m.groups[0] = {{3}, {}, {1}};  // T and Z, none of level 2
    m.groups[1] = {{}, {1, 2}};    // Z and S, none of level 2
    m.groups[2] = {{2}};
    m.outcomecol = 1;
    m.sigma2 = ref["sigma2"].scalar();
    m.gamma = ref["gamma"].v;
    std::vector<double> nrec = ref["nrec"].v, r2 = ref["r2"].v, u3 = ref["u3"].v, P = ref["P"].v, V = ref["V"].v,
                        ols3 = ref["ols3"].v;
    size_t row = 0;
    for (int k = 0; k < 6; ++k) {
      Level3UnitData l3;
      const auto& first = rows[row];
      l3.numid = first[0];
      l3.charid = veq::strfmt("%12s", veq::strfmt("K%d", static_cast<int>(first[0])).c_str());
      double z = first[6];
      l3.uhat = {u3[k]};
      l3.ols = {k == 3 ? veq::missingval : ols3[k]};  // unit 4 has no OLS estimate
      l3.V = {V[k]};
      l3.W = {1, 0, 0, z, 0, 0, 0, 1, 0, 0, 0, 1};
      l3.l3values = {z, first[7]};
      for (int j = 0; j < 3; ++j) {
        int u = k * 3 + j;
        Level2UnitData l2;
        l2.count = static_cast<int>(nrec[u]);
        l2.numid = rows[row][1];
        l2.charid = veq::strfmt("%12s", veq::strfmt("J%d", static_cast<int>(rows[row][1])).c_str());
        double w = rows[row][5];
        double sy = 0.0;
        std::vector<double> F(4, 0.0);
        for (int r = 0; r < l2.count; ++r, ++row) {
          const auto& rr = rows[row];
          l2.l1records.insert(l2.l1records.end(), {rr[2], rr[3], rr[4]});
          sy += rr[2];
          F[0] += 1.0;
          F[1] += rr[6];
          F[2] += rr[5];
          F[3] += rr[3];
        }
        // The unit's level-1 cross products of its random intercept: M = 1/m, c = sum y,
        // F = sum of the fixed-effect design rows, G = m.
        l2.M = {1.0 / l2.count};
        l2.c = {sy};
        l2.F = F;
        l2.G = {static_cast<double>(l2.count)};
        l2.rhat = {r2[u]};
        l2.P = {P[u]};
        l2.D = {1, 0, w, 0, 0, 1};
        l2.l2values = {w};
        l3.units.push_back(l2);
      }
      if (k == 0) {  // a level-2 unit without records: no RESFIL2 record, counted in NK
        Level2UnitData empty;
        empty.numid = 999;
        empty.charid = veq::strfmt("%12s", "J999");
        empty.rhat = {0.0};
        empty.M = {veq::missingval};
        empty.c = {0.0};
        empty.F = {0, 0, 0, 0};
        empty.G = {0.0};
        empty.P = {0.0};
        empty.D = {1, 0, 0, 0, 0, 1};
        empty.l2values = {0.0};
        l3.units.push_back(empty);
      }
      units.push_back(l3);
    }
  }
};

std::string kindext(int kind) {
  switch (kind) {
    case kResFree: return "dat";
    case kResSystat: return "cmd";
    case kResSas: return "sas";
    case kResSpss: return "sav";
    default: return "dta";
  }
}

void setclock() {
  veq::runtime = std::tm{};
  veq::runtime.tm_year = 126;
  veq::runtime.tm_mon = 11;
  veq::runtime.tm_mday = 17;
  veq::runtime.tm_hour = 2;
  veq::runtime.tm_min = 5;
  veq::runtime.tm_sec = 9;
}

TEST(Resid3, FittedValuesEqualLmerAndOlsThePerUnitIntercept) {
  Fixture fx;
  std::vector<double> fit = l1fitted3(fx.m, fx.units);
  const auto& want = fx.ref["fitted"];
  ASSERT_EQ(fit.size(), want.v.size());
  EXPECT_LT(veqtest::maxdiff(fit.data(), want.v.data(), fit.size()), 1e-8);
  // RESFIL2 in free format: the OL column is M (c - F'gamma - G'u) = mean(y - X gamma - u_k).
  fx.m.kind = kResFree;
  ResidFiles3 files;
  files.on[1] = 1;
  writeresidfiles3(fx.m, files, fx.units);
  std::ifstream f("resfil2.dat");
  std::string line;
  std::getline(f, line);
  EXPECT_EQ(line, "L3ID,L2ID,NJK,EBINTRCP,OLINTRCP,FVINTRCPT1,FVX,ECINTRCPT1,ECX,PV200,Z,S");
  std::vector<double> ol;
  while (std::getline(f, line)) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string c;
    while (std::getline(ss, c, ',')) cells.push_back(c);
    ASSERT_EQ(cells.size(), 12u) << line;
    ol.push_back(std::stod(cells[4]));
  }
  ASSERT_EQ(ol.size(), 18u);  // the unit without records has no record
  EXPECT_LT(veqtest::maxdiff(ol.data(), fx.ref["ol2"].v.data(), 18), 1e-5);
  std::remove("resfil2.dat");
}

TEST(Resid3, FilesOfEveryKindAndLevel) {
  setclock();
  for (int ids : {1, 0}) {
    for (int kind : {kResFree, kResSystat, kResSas, kResSpss, kResStata}) {
      if (!ids && (kind == kResSystat || kind == kResSas)) continue;
      Fixture fx(ids);
      fx.m.kind = kind;
      ResidFiles3 files;
      files.on[0] = files.on[1] = files.on[2] = 1;
      writeresidfiles3(fx.m, files, fx.units);
      ResidFiles3 names;
      setresfilnames(kind, names);
      for (int f = 0; f < 3; ++f) {
        std::string got = slurp(names.name[f]);
        veqtest::comparegolden(got, veq::strfmt("veq3/golden/resid/%s%d.%s", ids ? "num" : "chr", f + 1,
                                                kindext(kind).c_str()));
        std::remove(names.name[f].c_str());
      }
    }
  }
}

TEST(Resid3, DefaultNames) {
  ResidFiles3 f;
  f.name[1] = "mine.dat";
  setresfilnames(kResSystat, f);
  EXPECT_EQ(f.name[0], "RESFIL1.CMD");
  EXPECT_EQ(f.name[1], "mine.dat");
  EXPECT_EQ(f.name[2], "RESFIL3.CMD");
  ResidFiles3 g;
  setresfilnames(7, g);  // an unknown kind leaves the names alone
  EXPECT_EQ(g.name[0], "");
}

TEST(Resid3, ClashingColumnNamesBecomeUnique) {
  ResidModel3 m;
  m.names[0] = {veq::makename("INTRCPT1"), veq::makename("SESTAT01"), veq::makename("SESTAT02")};
  m.names[1] = {veq::makename("INTRCPT2")};
  m.names[2] = {veq::makename("INTRCPT3")};
  m.pis = {{"SESTAT01", 0, 1}, {"SESTAT02", 0, 2}};
  m.coefs1 = {{"SESTAT01", 0, 1, 0}, {"SESTAT02", 0, 2, 0}};
  m.kind = kResStata;
  std::vector<std::string> cols = residcolumns(m, 2);
  // Before the rule EBSESTAT twice, OLSESTAT twice and FVSESTAT, ECSESTAT twice once cut to 8.
  EXPECT_EQ(cols[3], cols[4]);
  Level3UnitData k;
  k.numid = 1;
  k.W = {};
  Level2UnitData j;
  j.count = 1;
  j.numid = 2;
  j.rhat = {0.1, 0.2};
  j.M = {veq::missingval, 0, 0, 0};
  j.c = {0, 0};
  j.P = {1, 0, 0, 1};
  j.D = {};
  k.units = {j};
  ResidFiles3 files;
  files.on[1] = 1;
  testing::internal::CaptureStdout();
  writeresidfiles3(m, files, {k});
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("Note: column name EBSESTAT is used twice in resfil2.dta; the later one is named EBSESTA2"),
            std::string::npos)
      << console;
  std::string dta = slurp("resfil2.dta");
  std::remove("resfil2.dta");
  // Names start after the 4 + 2 + 4 + 81 + 18 header bytes and nvar type bytes.
  size_t nvar = static_cast<unsigned char>(dta[4]);
  size_t at = 109 + nvar;
  std::vector<std::string> names;
  for (size_t i = 0; i < nvar; ++i) names.push_back(std::string(dta.c_str() + at + 33 * i));
  std::vector<std::string> want = {"L3ID", "L2ID", "NJK", "EBSESTAT", "EBSESTA2", "OLSESTAT", "OLSESTA2", "FVSESTAT",
                                   "FVSESTA2", "ECSESTAT", "ECSESTA2", "PV211", "PV221", "PV222"};
  EXPECT_EQ(names, want);
  // A free-format file keeps names that do not clash as they are.
  m.kind = kResFree;
  m.pis = {{"SESTAT01", 0, 1}};
  m.coefs1 = {{"SESTAT01", 0, 1, 0}};
  std::vector<std::string> free = residcolumns(m, 2);
  EXPECT_EQ(free, (std::vector<std::string>{"L3ID", "L2ID", "NJK", "EBSESTAT", "OLSESTAT", "FVSESTAT01", "ECSESTAT01",
                                            "PV211"}));
}

TEST(Resid3, CategoryRuns) {
  ResidModel3 m;
  m.names[0] = {veq::makename("INTRCPT1"), veq::makename("Y")};
  m.names[1] = {veq::makename("INTRCPT2")};
  m.names[2] = {veq::makename("INTRCPT3")};
  m.ncat = 3;
  m.multinomial = 1;
  m.catnames = {"LOW", "MID", "HIGH"};
  m.pis = {{"INTRCPT1", 1, 0}, {"INTRCPT1", 2, 0}};
  m.betas = {{0, 0, 1}};
  m.coefs1 = {{"INTRCPT1", 1, 0, 0}, {"INTRCPT1", 2, 0, 0}};
  m.coefs2 = {{0, 0, 1, 0}, {0, 0, 2, 1}};
  EXPECT_EQ(residcolumns(m, 1), (std::vector<std::string>{"L3ID", "L2ID", "L1RES_1", "L1RES_2", "FITVAL_1", "FITVAL_2",
                                                          "SIGMA"}));
  EXPECT_EQ(residcolumns(m, 2),
            (std::vector<std::string>{"L3ID", "L2ID", "NJK", "EBLOWINTRC", "EBMIDINTRC", "OLLOWINTRC", "OLMIDINTRC",
                                      "FV1INTRCPT1", "FV2INTRCPT1", "EC1INTRCPT1", "EC2INTRCPT1", "PV2LOW00",
                                      "PV2MID10", "PV2MID11"}));
  EXPECT_EQ(residcolumns(m, 3), (std::vector<std::string>{"L3ID", "NK", "EBLOW00", "OLLOW00", "FV100", "FV200",
                                                          "EC100", "EC200", "PV3LOW00"}));
  m.kind = kResSpss;
  EXPECT_EQ(residcolumns(m, 1)[4], "FITVAL1");
  // Level-1 values of a category run: indicator minus probability, and the probability.
  Level3UnitData k;
  k.numid = 1;
  k.uhat = {0.0};
  k.V = {0.0};
  Level2UnitData j;
  j.count = 2;
  j.numid = 7;
  j.l1records = {1.0, 2.0};
  j.l1cat = {1, 0, 0.6, 0.3, 0, 0, 0.2, 0.5};
  k.units = {j};
  m.kind = kResFree;
  m.sigma2 = 1.0;
  ResidFiles3 files;
  files.on[0] = 1;
  writeresidfiles3(m, files, {k});
  EXPECT_EQ(slurp("resfil1.dat"),
            "L3ID,L2ID,L1RES_1,L1RES_2,FITVAL_1,FITVAL_2,SIGMA\n"
            "1.000000,7.000000,0.400000,-0.300000,0.600000,0.300000,1.000000\n"
            "1.000000,7.000000,-0.200000,-0.500000,0.200000,0.500000,1.000000\n");
  std::remove("resfil1.dat");
  // An ordinal run has no FV or EC columns for its thresholds.
  ResidModel3 o;
  o.names[0] = {veq::makename("INTRCPT1"), veq::makename("Y"), veq::makename("THOLD2")};
  o.ncat = 3;
  o.pis = {{"INTRCPT1", 0, 0}};
  o.coefs1 = {{"INTRCPT1", 0, 0, 0}, {"THOLD2", 0, 2, 1}};
  EXPECT_EQ(residcolumns(o, 2), (std::vector<std::string>{"L3ID", "L2ID", "NJK", "EBINTRCP", "OLINTRCP", "FVINTRCPT1",
                                                          "ECINTRCPT1", "PV200"}));
}

TEST(Resid3, AnalysisDataFileBlocks) {
  FILE* fp = std::tmpfile();
  veq::put_i32(fp, 2);
  for (double v : {1.0, 2.0, 3.0, 4.0}) veq::put_f64(fp, v);
  veq::put_f64(fp, 11.0);  // level-3 ID
  veq::put_f64(fp, 22.0);  // level-2 ID
  veq::put_f64(fp, 0.5);   // level-2 value
  std::rewind(fp);
  Level2UnitData j;
  EXPECT_EQ(readanalysisunit(fp, 2, 1, 1, j), 1);
  EXPECT_EQ(j.count, 2);
  EXPECT_EQ(j.l1records, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(j.numid, 22.0);
  EXPECT_EQ(j.l2values, (std::vector<double>{0.5}));
  EXPECT_EQ(readanalysisunit(fp, 2, 1, 1, j), 0);  // the end of the file
  // Two bytes where a record count should be: "uhoh" and code 4.
  std::fwrite("\1\0", 1, 2, fp);
  std::fseek(fp, -2, SEEK_END);
  testing::internal::CaptureStdout();
  EXPECT_EQ(veqtest::fatalcode([&] { readanalysisunit(fp, 2, 1, 1, j); }), 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "uhoh\n");
  std::fclose(fp);
}

}  // namespace
