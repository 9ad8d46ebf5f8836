// Residual files of every kind: the OL, FV and EC columns against R computations from the final
// gamma, the outcome of a run with trials, the column names, SPSS and Stata files read back by an
// independent reader (ReadStat), byte goldens, and the SYSTAT/SAS data lines read back by the
// group rule.
#include <gtest/gtest.h>
#include <readstat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/stats/distrib.h"
#include "common/run/runinit.h"
#include "common/io/statfiles.h"
#include "tests/support/testsupport.h"
#include "veq2/model/modelspec.h"
#include "veq2/driver/analysis.h"
#include "veq2/model/estimstate.h"
#include "veq2/model/mdmstate.h"
#include "veq2/nonlinear/workdata.h"
#include "veq2/tests/emfixture.h"
#include "veq2/tests/pqlfixture.h"

namespace {

using emtest::Model;

const Model kRs{"y", {{"", true, {"", "w"}}, {"x", true, {"", "w"}}, {"z", false, {""}}}, {"w"}};
const Model kBinom{"y", {{"", true, {"", "w"}}, {"x", false, {""}}}, {"w"}};

struct TempDir {
  std::filesystem::path old, dir;
  TempDir() {
    old = std::filesystem::current_path();
    dir = veqtest::freshtestfolder("veqrf");
    std::filesystem::current_path(dir);
  }
  ~TempDir() {
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
};

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A free-format file: header names and rows of fields.
struct Csv {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
  int col(const std::string& n) const {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == n) return static_cast<int>(i);
    return -1;
  }
};

Csv readfree(const std::string& path) {
  Csv c;
  std::ifstream in(path);
  std::string line;
  bool head = true;
  while (std::getline(in, line)) {
    std::vector<std::string> r;
    std::stringstream ls(line);
    std::string tok;
    while (std::getline(ls, tok, ',')) r.push_back(tok);
    if (head) c.names = r;
    else c.rows.push_back(r);
    head = false;
  }
  return c;
}

// A file read by ReadStat: variable names and values (numbers, strings, missing).
struct Value {
  double num = 0.0;
  std::string str;
  bool missing = false;
};
struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<Value>> rows;
  long rowcount = -1;
};

int onmeta(readstat_metadata_t* md, void* ctx) {
  static_cast<Table*>(ctx)->rowcount = readstat_get_row_count(md);
  return READSTAT_HANDLER_OK;
}
int onvar(int, readstat_variable_t* v, const char*, void* ctx) {
  static_cast<Table*>(ctx)->names.push_back(readstat_variable_get_name(v));
  return READSTAT_HANDLER_OK;
}
int onvalue(int obs, readstat_variable_t* v, readstat_value_t value, void* ctx) {
  Table* t = static_cast<Table*>(ctx);
  if (static_cast<size_t>(obs) >= t->rows.size()) t->rows.resize(obs + 1, std::vector<Value>(t->names.size()));
  Value& c = t->rows[obs][readstat_variable_get_index(v)];
  c.missing = readstat_value_is_missing(value, v) != 0;
  if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) {
    const char* s = readstat_string_value(value);
    c.str = s ? s : "";
  } else {
    c.num = readstat_double_value(value);
  }
  return READSTAT_HANDLER_OK;
}

Table readstatfile(const std::string& path) {
  Table t;
  readstat_parser_t* p = readstat_parser_init();
  readstat_set_metadata_handler(p, onmeta);
  readstat_set_variable_handler(p, onvar);
  readstat_set_value_handler(p, onvalue);
  bool sav = path.size() > 4 && path.substr(path.size() - 4) == ".sav";
  readstat_error_t err = sav ? readstat_parse_sav(p, path.c_str(), &t) : readstat_parse_dta(p, path.c_str(), &t);
  readstat_parser_free(p);
  EXPECT_EQ(err, READSTAT_OK) << path << ": " << readstat_error_message(err);
  return t;
}

std::map<std::string, std::vector<double>> ref(const std::string& name) {
  return emtest::readref(std::string(VEQ_TEST_DATA) + "/veq2/" + name);
}

void fitquiet() {
  testing::internal::CaptureStdout();
  veq2::estimate();
  testing::internal::GetCapturedStdout();
}

void askfiles(int kind, const std::string& n1, const std::string& n2) {
  veq2::settings.resfiltype = kind;
  veq2::settings.resfil1 = !n1.empty();
  veq2::settings.resfil2 = !n2.empty();
  veq2::settings.resfil1name = n1;
  veq2::settings.resfil2name = n2;
}

void chooselevel1(const std::vector<int>& slots) {
  veq2::mc.nl1res = static_cast<int>(slots.size());
  veq2::mia.l1use.assign(veq2::mc.n1p, 0);
  for (size_t k = 0; k < slots.size(); ++k) veq2::mia.l1use[k] = slots[k];
}

void chooselevel2(const std::vector<int>& forl1, const std::vector<int>& forl2) {
  veq2::mc.nl2use = static_cast<int>(forl1.size());
  veq2::mc.nl2res = static_cast<int>(forl2.size());
  veq2::mia.l2use.assign(veq2::mc.n2p, 0);
  veq2::mia.l2resuse.assign(veq2::mc.n2p, 0);
  for (size_t k = 0; k < forl1.size(); ++k) veq2::mia.l2use[k] = forl1[k];
  for (size_t k = 0; k < forl2.size(); ++k) veq2::mia.l2resuse[k] = forl2[k];
}

double field(const Csv& c, size_t row, const std::string& name) {
  int k = c.col(name);
  EXPECT_GE(k, 0) << name;
  return k < 0 ? NAN : std::stod(c.rows[row][k]);
}

// ---- OL, FV and EC from the final gamma ----

// The work stores in scratch files (one unit at a time) and in memory (the restricted passes
// take the units four or two at a time and write their posterior means and dispersions once the
// iterations end). PV against sigma2 times the units' blocks of the inverse of lme4's mixed model
// equations.
TEST(ResidOl, LinearModelWithAFixedOnlySlopeMatchesLme4) {
  for (bool inmemory : {false, true}) {
    TempDir td;
    auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
    FILE* out = std::tmpfile();
    emtest::setupmodel(d, kRs, out, inmemory);
    askfiles(2, "", "r2.dat");
    fitquiet();
    auto r = ref("resid_rs.ref");
    Csv c = readfree("r2.dat");
    ASSERT_EQ(c.rows.size(), r["ol0"].size());
    for (size_t j = 0; j < c.rows.size(); ++j) {
      EXPECT_NEAR(field(c, j, "OLINTRCP"), r["ol0"][j], 2e-5) << j << " " << inmemory;
      EXPECT_NEAR(field(c, j, "OLX"), r["ol1"][j], 2e-5) << j << " " << inmemory;
      EXPECT_NEAR(field(c, j, "FVINTRCP"), r["fv0"][j], 2e-5) << j << " " << inmemory;
      EXPECT_NEAR(field(c, j, "FVX"), r["fv1"][j], 2e-5) << j << " " << inmemory;
      EXPECT_NEAR(field(c, j, "FVZ"), r["fv2"][j], 2e-5) << j << " " << inmemory;
      EXPECT_NEAR(field(c, j, "ECINTRCP"), r["ec0"][j], 2e-5) << j << " " << inmemory;
      EXPECT_NEAR(field(c, j, "ECX"), r["ec1"][j], 2e-5) << j << " " << inmemory;
      EXPECT_NEAR(field(c, j, "PVINTRCPT1INTRCPT1"), r["pv00"][j], 2e-5) << j << " " << inmemory;
      EXPECT_NEAR(field(c, j, "PVXINTRCPT1"), r["pv10"][j], 2e-5) << j << " " << inmemory;
      EXPECT_NEAR(field(c, j, "PVXX"), r["pv11"][j], 2e-5) << j << " " << inmemory;
    }
    emtest::closeworkfiles();
    std::fclose(out);
  }
}

// CHIPCT ranks the units with a usable distance among themselves: the chi-square percentage
// point of p = (k - 0.5) / n_usable for the k-th smallest MDIST (2p for small p when r = 2).
TEST(ResidOl, ChiSquarePercentilesRankTheUsableUnitsOnly) {
  TempDir td;
  auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
  // Units 1 and 2 keep two records each: n_j - r = 0 leaves their distance missing.
  emtest::Csv cut = d;
  for (auto& col : cut.cols) col.clear();
  std::map<double, int> seen;
  for (size_t i = 0; i < d.cols[0].size(); ++i) {
    double u = d.cols[d.col("unit")][i];
    if (u <= 2 && ++seen[u] > 2) continue;
    for (size_t k = 0; k < d.cols.size(); ++k) cut.cols[k].push_back(d.cols[k][i]);
  }
  FILE* out = std::tmpfile();
  emtest::setupmodel(cut, kRs, out, true);
  askfiles(2, "", "r2.dat");
  fitquiet();
  Csv c = readfree("r2.dat");
  std::vector<std::pair<double, double>> usable;  // MDIST, CHIPCT
  size_t dots = 0;
  for (const auto& row : c.rows) {
    const std::string& m = row[c.col("MDIST")];
    if (m == ".") {
      EXPECT_EQ(row[c.col("CHIPCT")], ".");
      ++dots;
      continue;
    }
    usable.emplace_back(std::stod(m), std::stod(row[c.col("CHIPCT")]));
  }
  ASSERT_EQ(dots, 2u);
  std::sort(usable.begin(), usable.end());
  double n = static_cast<double>(usable.size());
  for (size_t k = 0; k < usable.size(); ++k) {
    int err = 0;
    EXPECT_NEAR(usable[k].second, veq::chisqpct((k + 0.5) / n, 2, veq::lngamma(1.0), &err), 1e-6) << k;
  }
  // The smallest distance of the 58 usable units: p = 0.5 / 58 (not 0.5 / 60).
  EXPECT_NEAR(usable[0].second, 2.0 * 0.5 / 58.0, 1e-6);
  std::string listing = emtest::filetext(out);
  EXPECT_NE(listing.find("A residual file, called r2.dat, has been created.  Note, some statistics\n\n"
                         "could not be computed and a value of -99 has been entered. These should be\n"
                         "recoded to 'missing values' before any analyses are performed.\n"),
            std::string::npos);
  std::fclose(out);
  // An SPSS file holds the declared missing value instead, and the note says so.
  out = std::tmpfile();
  emtest::setupmodel(cut, kRs, out, true);
  askfiles(6, "", "r2.sav");
  fitquiet();
  EXPECT_NE(emtest::filetext(out).find("A residual file, called r2.sav, has been created.  Note, some statistics\n\n"
                                       "could not be computed and have been set to missing.\n"),
            std::string::npos);
  Table t = readstatfile("r2.sav");
  size_t missing = 0;
  for (const auto& row : t.rows) missing += row[3].missing ? 1 : 0;
  EXPECT_EQ(missing, 2u);
  std::fclose(out);
}

// The binomial run with trials: OL, FV, EC from the last macro iteration's gamma (R's PQL fit),
// and the chosen outcome and trials columns of the level-1 file hold the data's values.
TEST(ResidOl, BinomialWithTrialsMatchesThePqlFitAndKeepsTheData) {
  TempDir td;
  FILE* out = std::tmpfile();
  pqltest::setuppql("pql_binom", kBinom, 1, "n", out);
  chooselevel1({1, veq2::flags.trialsvar});
  askfiles(2, "r1.dat", "r2.dat");
  fitquiet();
  auto r = ref("resid_binom.ref");
  Csv c2 = readfree("r2.dat");
  ASSERT_EQ(c2.rows.size(), r["ol0"].size());
  for (size_t j = 0; j < c2.rows.size(); ++j) {
    EXPECT_NEAR(field(c2, j, "OLINTRCP"), r["ol0"][j], 2e-5) << j;
    EXPECT_NEAR(field(c2, j, "FVINTRCP"), r["fv0"][j], 2e-5) << j;
    EXPECT_NEAR(field(c2, j, "FVX"), r["fv1"][j], 2e-5) << j;
    EXPECT_NEAR(field(c2, j, "ECINTRCP"), r["ec0"][j], 2e-5) << j;
  }
  auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/pql_binom.csv");
  Csv c1 = readfree("r1.dat");
  ASSERT_EQ(c1.names, (std::vector<std::string>{"L2ID", "L1RESID", "FITVAL", "SIGMA", "Y", "N"}));
  ASSERT_EQ(c1.rows.size(), d.cols[0].size());
  for (size_t i = 0; i < c1.rows.size(); ++i) {
    EXPECT_EQ(field(c1, i, "Y"), d.cols[d.col("y")][i]) << i;
    EXPECT_EQ(field(c1, i, "N"), d.cols[d.col("n")][i]) << i;
  }
  std::fclose(out);
}

// The outcome of a run with trials, back from the proportion the linear pass kept.
TEST(ResidOl, TrialsOutcomeIsTheDataValue) {
  struct Case {
    double y, n;
  } cases[] = {{1, 49}, {3, 7}, {0, 5}, {12, 12}, {97, 1000}};
  for (const Case& c : cases) EXPECT_EQ(veq2::trialsoutcome(c.y / c.n, c.n), c.y) << c.y << "/" << c.n;
  // A value that is not whole keeps its own rounding; it is never moved to a whole number.
  EXPECT_NEAR(veq2::trialsoutcome(2.5 / 7.0, 7.0), 2.5, 1e-15);
}

// MDRSVAR against R from lme4's final gamma: the unit's residual variance about the fixed part,
// with its own mean in the place of the intercept (every coefficient random, or a fixed-only z),
// or about the fixed part alone in a model without a level-1 intercept. Each unit has 4 to 20
// records, so that every value is there; the plain sums (x not about the unit's means against the
// centred y) had left some of them not positive, hence missing.
TEST(ResidMdrsvar, ResidualVarianceAboutTheFixedPartMatchesLme4) {
  const Model kAllRandom{"y", {{"", true, {"", "w"}}, {"x", true, {"", "w"}}}, {"w"}};
  const Model kNoIntercept{"y", {{"x", true, {"", "w"}}, {"z", false, {""}}}, {"w"}};
  struct Case {
    const char* key;
    const Model* model;
  } cases[] = {{"fixedz", &kRs}, {"allrandom", &kAllRandom}, {"nointercept", &kNoIntercept}};
  auto r = ref("resid_mdrsvar.ref");
  auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
  for (const Case& k : cases)
    for (bool inmemory : {false, true}) {
      TempDir td;
      FILE* out = std::tmpfile();
      emtest::setupmodel(d, *k.model, out, inmemory);
      askfiles(2, "", "r2.dat");
      fitquiet();
      Csv c = readfree("r2.dat");
      ASSERT_EQ(c.rows.size(), r[k.key].size()) << k.key;
      for (size_t j = 0; j < c.rows.size(); ++j) {
        const std::string& v = c.rows[j][c.col("MDRSVAR")];
        ASSERT_NE(v, ".") << k.key << " unit " << j << " " << inmemory;
        EXPECT_NEAR(std::stod(v), r[k.key][j], 2e-5) << k.key << " unit " << j << " " << inmemory;
      }
      emtest::closeworkfiles();
      std::fclose(out);
    }
}

// ---- column names ----

// The em_rs model with w renamed, the coefficient names changed, chosen variables x (level 1)
// and w (level 1 and level 2).
void namesetup(const std::string& wname, const std::string& xcoef, const std::string& zcoef) {
  auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
  emtest::setupmodel(d, kRs, nullptr, true);
  veq2::varnames.l2names[1] = veq::makename(wname);
  veq2::mia.coefnames[1] = veq::makename(xcoef);
  veq2::mia.coefnames[2] = veq::makename(zcoef);
  chooselevel1({2});
  chooselevel2({1}, {1});
  veq2::settings.fullml = 1;
}

TEST(ResidNames, FreeFormatNamesHaveNoBlanksAndRepeatsGetADigit) {
  struct Case {
    std::string w, xcoef, zcoef;
    std::vector<std::string> l1, l2;
  } cases[] = {
      {"W", "X", "Z", {"L2ID", "L1RESID", "FITVAL", "SIGMA", "X", "W"},
       {"ID", "NJ", "CHIPCT", "MDIST", "LNTOTVAR", "OLSRSVAR", "MDRSVAR", "EBINTRCP", "EBX", "OLINTRCP", "OLX",
        "FVINTRCP", "FVX", "FVZ", "ECINTRCP", "ECX", "ECZ", "PVINTRCPT1INTRCPT1", "PVXINTRCPT1", "PVXX", "W"}},
      // A level-2 variable named like a level-1 variable and like a fixed column; coefficient
      // names that agree in their first six places.
      {"X", "LONGNAM1", "LONGNAM2", {"L2ID", "L1RESID", "FITVAL", "SIGMA", "X", "X2"},
       {"ID", "NJ", "CHIPCT", "MDIST", "LNTOTVAR", "OLSRSVAR", "MDRSVAR", "EBINTRCP", "EBLONGNA", "OLINTRCP",
        "OLLONGNA", "FVINTRCP", "FVLONGNA", "FVLONGNA2", "ECINTRCP", "ECLONGNA", "ECLONGNA2", "PVINTRCPT1INTRCPT1",
        "PVLONGNAM1INTRCPT1", "PVLONGNAM1LONGNAM1", "X"}},
      {"NJ", "X", "Z", {"L2ID", "L1RESID", "FITVAL", "SIGMA", "X", "NJ"},
       {"ID", "NJ", "CHIPCT", "MDIST", "LNTOTVAR", "OLSRSVAR", "MDRSVAR", "EBINTRCP", "EBX", "OLINTRCP", "OLX",
        "FVINTRCP", "FVX", "FVZ", "ECINTRCP", "ECX", "ECZ", "PVINTRCPT1INTRCPT1", "PVXINTRCPT1", "PVXX", "NJ2"}},
  };
  for (const Case& c : cases) {
    TempDir td;
    namesetup(c.w, c.xcoef, c.zcoef);
    veq::outfile = std::tmpfile();
    askfiles(2, "r1.dat", "r2.dat");
    fitquiet();
    EXPECT_EQ(readfree("r1.dat").names, c.l1) << c.w;
    EXPECT_EQ(readfree("r2.dat").names, c.l2) << c.w;
    std::fclose(veq::outfile);
    veq::outfile = nullptr;
  }
}

TEST(ResidNames, SpssAndStataFilesReadWithUniqueNames) {
  struct Case {
    int kind;
    const char* ext;
    std::vector<std::string> l1, l2;
  } cases[] = {
      {6, "sav", {"L2ID", "L1RESID", "FITVAL", "SIGMA", "X", "X2"},
       {"L2ID", "NJ", "CHIPCT", "MDIST", "LNTOTVAR", "OLSRSVAR", "MDRSVAR", "EBINTRCPT1", "EBLONGNAM1", "OLINTRCPT1",
        "OLLONGNAM1", "FVINTRCPT1", "FVLONGNAM1", "FVLONGNAM2", "ECINTRCPT1", "ECLONGNAM1", "ECLONGNAM2",
        "PVINTRCPT1_INTRCPT1", "PVLONGNAM1_INTRCPT1", "PVLONGNAM1_LONGNAM1", "X"}},
      {8, "dta", {"L2ID", "L1RESID", "FITVAL", "SIGMA", "X", "X2"},
       {"L2ID", "NJ", "CHIPCT", "MDIST", "LNTOTVAR", "OLSRSVAR", "MDRSVAR", "EBINTRCPT1", "EBLONGNAM1", "OLINTRCPT1",
        "OLLONGNAM1", "FVINTRCPT1", "FVLONGNAM1", "FVLONGNAM2", "ECINTRCPT1", "ECLONGNAM1", "ECLONGNAM2",
        "PVINTRCPT1INTRCPT1", "PVLONGNAM1INTRCPT1", "PVLONGNAM1LONGNAM1", "X"}},
  };
  for (const Case& c : cases) {
    TempDir td;
    namesetup("X", "LONGNAM1", "LONGNAM2");
    veq::outfile = std::tmpfile();
    askfiles(c.kind, std::string("r1.") + c.ext, std::string("r2.") + c.ext);
    fitquiet();
    Table t1 = readstatfile(std::string("r1.") + c.ext);
    Table t2 = readstatfile(std::string("r2.") + c.ext);
    EXPECT_EQ(t1.names, c.l1) << c.ext;
    EXPECT_EQ(t2.names, c.l2) << c.ext;
    EXPECT_EQ(t1.rowcount, veq2::est.N);
    EXPECT_EQ(t2.rowcount, veq2::est.J);
    std::fclose(veq::outfile);
    veq::outfile = nullptr;
  }
}

// ---- every kind against the free-format file, and byte goldens ----

struct GoldenCase {
  std::string name;
  std::string csv;
  int pql;               // 0 linear, 1 Bernoulli/binomial, 2 Poisson
  bool charids;
};

// em_rs (linear) or pql_pois (exposure n); chosen level-1 variables x and a copy of x with one
// missing value (linear) or y and n (Poisson); w for both files.
void goldensetup(const GoldenCase& g) {
  auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/" + g.csv + ".csv");
  if (g.pql) {
    pqltest::setuppql(g.csv, kBinom, g.pql, "n", std::tmpfile());
    chooselevel1({1, veq2::flags.trialsvar});
  } else {
    emtest::setupmodel(d, kRs, std::tmpfile(), true);
    d.names.push_back("m");
    d.cols.push_back(d.cols[d.col("x")]);
    d.cols.back()[2] = veq::missingval;
    int m = pqltest::addlevel1(d, "m");
    chooselevel1({2, m});
  }
  chooselevel2({1}, {1});
  if (g.charids) {
    veq2::mdmflags.numericids = 0;
    veq2::l2.l2charids.clear();
    for (double id : veq2::l2.l2numids) veq2::l2.l2charids.push_back(veq::makename(veq::strfmt("U-%03.0f", id), 12));
  }
  veq::runtime = std::tm{};
  veq::runtime.tm_year = 126;
  veq::runtime.tm_mon = 2;
  veq::runtime.tm_mday = 4;
  veq::runtime.tm_hour = 5;
  veq::runtime.tm_min = 6;
  veq::runtime.tm_sec = 7;
}

const GoldenCase kGolden[] = {
    {"rs_num", "em_rs", 0, false},
    {"rs_chr", "em_rs", 0, true},
    {"pois", "pql_pois", 2, false},
};

struct KindFile {
  int kind;
  const char* ext;
};
const KindFile kKinds[] = {{2, "dat"}, {3, "cmd"}, {5, "sas"}, {6, "sav"}, {8, "dta"}};

// Writes each case's residual files of every kind (one fit per kind) into the folder.
void writeallkinds(const GoldenCase& g) {
  for (const KindFile& k : kKinds) {
    goldensetup(g);
    askfiles(k.kind, g.name + "_1." + k.ext, g.name + "_2." + k.ext);
    fitquiet();
    std::fclose(veq::outfile);
    veq::outfile = nullptr;
  }
}

bool sameid(const std::string& text, const Value& v, bool charids) {
  auto trim = [](std::string s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  };
  return charids ? trim(text) == trim(v.str) : std::stod(text) == v.num;
}

TEST(ResidKinds, SpssAndStataHoldTheFreeFormatValuesAndMatchTheirGoldens) {
  for (const GoldenCase& g : kGolden) {
    TempDir td;
    writeallkinds(g);
    for (int level : {1, 2}) {
      std::string base = g.name + "_" + std::to_string(level);
      Csv fr = readfree(base + ".dat");
      for (const char* ext : {"sav", "dta"}) {
        Table t = readstatfile(base + "." + ext);
        ASSERT_EQ(t.rows.size(), fr.rows.size()) << base << ext;
        ASSERT_EQ(t.names.size(), fr.names.size()) << base << ext;
        for (size_t i = 0; i < fr.rows.size(); ++i) {
          EXPECT_TRUE(sameid(fr.rows[i][0], t.rows[i][0], g.charids)) << base << ext << " row " << i;
          for (size_t k = 1; k < fr.names.size(); ++k) {
            const std::string& s = fr.rows[i][k];
            // A point, or -99 in a chosen column, is the kind's missing value.
            if (s == "." || s == "-99.000000") {
              EXPECT_TRUE(t.rows[i][k].missing) << base << ext << " " << fr.names[k] << " row " << i;
              continue;
            }
            EXPECT_FALSE(t.rows[i][k].missing) << base << ext << " " << fr.names[k] << " row " << i;
            EXPECT_NEAR(t.rows[i][k].num, std::stod(s), 5e-7 + 1e-9 * std::fabs(t.rows[i][k].num))
                << base << ext << " " << fr.names[k] << " row " << i;
          }
        }
      }
      for (const KindFile& k : kKinds)
        veqtest::comparegolden(slurp(base + "." + k.ext), "veq2/golden/resid/" + base + "." + k.ext);
    }
  }
}

// A reader written from the group rule: after the ID and the line's first numbers, each block of
// n values stands on ceil(n / 7) lines of 11-place fields.
struct FixedReader {
  std::vector<std::string> lines;
  size_t at = 0;
  std::vector<double> block(int n) {
    std::vector<double> v;
    for (int g = 0; g < veq::valuegroups(n); ++g) {
      const std::string& l = lines.at(at++);
      for (int k = 0; k < veq::groupcount(n, g); ++k) v.push_back(std::stod(l.substr(11 * k, 11)));
    }
    return v;
  }
};

TEST(ResidKinds, SystatAndSasDataLinesReadBackToTheFreeFormatValues) {
  for (const GoldenCase& g : kGolden) {
    if (g.pql) continue;
    TempDir td;
    writeallkinds(g);
    Csv f1 = readfree(g.name + "_1.dat"), f2 = readfree(g.name + "_2.dat");
    for (const char* ext : {"cmd", "sas"}) {
      for (int level : {1, 2}) {
        std::ifstream in(g.name + "_" + std::to_string(level) + "." + ext);
        FixedReader r;
        std::string line;
        bool data = false;
        while (std::getline(in, line)) {
          if (data && (line == "~" || line == ";")) break;
          if (data) r.lines.push_back(line);
          if (line == "RUN" || line == "cards;") data = true;
        }
        const Csv& fr = level == 1 ? f1 : f2;
        for (const auto& row : fr.rows) {
          std::string first = r.lines.at(r.at++);
          std::vector<double> want;
          for (size_t k = 1; k < row.size(); ++k) want.push_back(row[k] == "." ? -99.0 : std::stod(row[k]));
          std::vector<double> got;
          std::string rest = first.substr(12);
          if (level == 1) {
            for (int k = 0; k < 3; ++k) got.push_back(std::stod(rest.substr(11 * k, 11)));
            for (double x : r.block(2)) got.push_back(x);
            for (double x : r.block(1)) got.push_back(x);
          } else {
            got.push_back(std::stod(rest.substr(0, 5)));
            for (int k = 0; k < 5; ++k) got.push_back(std::stod(rest.substr(5 + 11 * k, 11)));
            for (int n : {2, 2, 3, 3, 3, 3, 1})
              for (double x : r.block(n)) got.push_back(x);
          }
          ASSERT_EQ(got.size(), want.size()) << ext << level;
          for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-5) << ext << level << " " << k;
        }
        EXPECT_EQ(r.at, r.lines.size()) << ext << level;
      }
    }
  }
}

// The SAS program of a level-2 file with r = 1, V = 2, the variance statistics and character IDs,
// and its SYSTAT text.
TEST(ResidKinds, Level2ProgramsWithOneRandomCoefficientAndCharacterIds) {
  for (const KindFile& k : {KindFile{3, "cmd"}, KindFile{5, "sas"}}) {
    TempDir td;
    auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
    emtest::setupmodel(d, Model{"y", {{"", true, {""}}, {"z", false, {""}}}, {"w"}}, std::tmpfile(), true);
    veq2::mdmflags.numericids = 0;
    veq2::l2.l2charids.clear();
    for (double id : veq2::l2.l2numids) veq2::l2.l2charids.push_back(veq::makename(veq::strfmt("S%.0f", id), 12));
    askfiles(k.kind, "", std::string("r2.") + k.ext);
    fitquiet();
    std::string text = slurp(std::string("r2.") + k.ext);
    std::string end = k.kind == 3 ? "\nRUN\n" : "\ncards;\n";
    std::string head = text.substr(0, text.find(end) + end.size());
    veqtest::comparegolden(head, std::string("veq2/golden/resid/r1v2_chr_2.") + k.ext + ".head");
    std::fclose(veq::outfile);
    veq::outfile = nullptr;
  }
}

// A Stata level-2 file of a random-intercept model under full maximum likelihood without chosen
// variables: 12 variables, NJ a 4-byte integer shown as "%9.0f".
TEST(ResidKinds, StataLevel2FileOfARandomInterceptModelHasTwelveVariables) {
  TempDir td;
  auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
  emtest::setupmodel(d, Model{"y", {{"", true, {""}}}, {}}, std::tmpfile(), true);
  veq2::settings.fullml = 1;
  askfiles(8, "", "r2.dta");
  fitquiet();
  std::string b = slurp("r2.dta");
  ASSERT_GT(b.size(), 109u + 12);
  EXPECT_EQ(b.substr(0, 4), std::string("\x71\x02\x01\x00", 4));
  EXPECT_EQ(static_cast<unsigned char>(b[4]) | (static_cast<unsigned char>(b[5]) << 8), 12);
  EXPECT_EQ(static_cast<unsigned char>(b[109 + 1]), 253);
  size_t fmt = 109 + 12 + 12 * 33 + 2 * 13;
  EXPECT_EQ(std::string(b.c_str() + fmt + 12), "%9.0f");
  Table t = readstatfile("r2.dta");
  EXPECT_EQ(t.names, (std::vector<std::string>{"L2ID", "NJ", "CHIPCT", "MDIST", "LNTOTVAR", "OLSRSVAR", "MDRSVAR",
                                                "EBINTRCPT1", "OLINTRCPT1", "FVINTRCPT1", "ECINTRCPT1",
                                                "PVINTRCPT1INTRCPT1"}));
  std::fclose(veq::outfile);
  veq::outfile = nullptr;
}

}  // namespace
