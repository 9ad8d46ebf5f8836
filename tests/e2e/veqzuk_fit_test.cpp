// veqzuk fits the MDM file its own build wrote from four ASCII files with predictors at every
// level (x, x2, the row variable w1 and the column variable z1), as lme4 fits the same data
// (tools/veqzuk/rowcolfit.R): the listing's fixed effects, standard errors, variance components
// and deviance; the EB effects in the level-2, row and column residual files, and the fitted
// values of the level-1 file, as haven reads the SPSS and Stata files (tools/veqzuk/rowcolresid.R
// reads the goldens the files are compared with).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

const std::string kData = std::string(VEQ_TEST_DATA) + "/veqzuk/rowcol/";

std::string buildtemplate() {
  return "#VEQZUK MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:" + kData + "l1.dat\nl2fname:" + kData +
         "l2.dat\nrowfname:" + kData + "row.dat\ncolfname:" + kData +
         "col.dat\nnuml1var:2\nnuml2var:1\nnumrowvar:1\nnumcolvar:1\nl1format:(A4,2F10.4)\n"
         "l2format:(3A4,F10.4)\nrowformat:(A4,F10.4)\ncolformat:(A4,F10.4)\nmdmname:x.mdm\n"
         "*begin l1vars\nY\nX\n*end l1vars\n*begin l2vars\nX2\n*end l2vars\n*begin rowvars\nW1\n*end rowvars\n"
         "*begin colvars\nZ1\n*end colvars\n";
}

// y ~ x + x2 + w1 + z1 + (1 + x | unit) + (1 | row) + (1 | col), with the residual files of kind.
std::string command(const std::string& kind, const std::string& ext) {
  return "NUMIT:5000,N\nSTOPVAL:0.0000000001\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
         "level2:INTRCPT1=INTRCPT2+X2+random\nROWCOL:INTRCPT2=THETA+W1+Z1+RANDOMB+RANDOMC\nROWCOL:X2=THETA\n"
         "level2:X=INTRCPT2+random\nROWCOL:INTRCPT2=THETA\nHYPOTH:N\nRESFILTYPE:" +
         kind + "\nRESFIL1:Y\nRESFIL1NAME:r1." + ext + "\nRESFIL2:Y\nRESFIL2NAME:r2." + ext + "\nRESROW:Y\nRESROWNAME:rr." +
         ext + "\nRESCOL:Y\nRESCOLNAME:rc." + ext + "\nTITLE:rows and columns\nOUTPUT:out.txt\n";
}

e2e::ProgResult runveqzuk(const e2e::WorkDir& w, const std::vector<std::string>& args) {
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-12-18T01:02:03"};
  std::vector<std::string> all = {e2e::binpath("veqzuk"), "-nowait"};
  all.insert(all.end(), args.begin(), args.end());
  return e2e::runprog(all, o);
}

std::map<std::string, double> expected() {
  std::map<std::string, double> want;
  std::ifstream in(kData + "fit.expected");
  std::string name;
  double v;
  while (in >> name >> v) want[name] = v;
  return want;
}

// The numbers on the rest of the line behind the first key at or after from.
std::vector<double> numbersafter(const std::string& listing, const std::string& key, size_t from = 0) {
  const size_t at = listing.find(key, from);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  std::istringstream line(listing.substr(start, listing.find('\n', start) - start));
  std::vector<double> out;
  std::string word;
  while (line >> word) {
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (end && *end == '\0') out.push_back(v);
  }
  return out;
}

// The lines of a CSV file split at commas.
std::vector<std::vector<std::string>> csv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream s(line);
    std::string cell;
    while (std::getline(s, cell, ',')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

class VeqzukFit : public testing::Test {
 protected:
  e2e::WorkDir w;
  void SetUp() override {
    writefile(w.path("t.mdmt"), buildtemplate());
    const e2e::ProgResult b = runveqzuk(w, {"-r", "t.mdmt"});
    ASSERT_EQ(b.exitcode, 0) << b.out;
    ASSERT_NE(b.out.find(" 290 level-1 records have been processed\n 60 level-2 records have been processed\n"
                         " 8 row records have been processed\n 6 column records have been processed\n"),
              std::string::npos)
        << b.out;
  }
};

// The row and column tables of the file are read as the build lays them out: the row and column
// predictors get lme4's estimates (a misread table leaves X'X singular or the estimates wrong).
TEST_F(VeqzukFit, RowAndColumnPredictorsGetTheEstimatesOfLme4) {
  writefile(w.path("m.veq"), command("SPSS", "sav"));
  const e2e::ProgResult r = runveqzuk(w, {"x.mdm", "m.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string listing = readfile(w.path("out.txt"));
  const std::map<std::string, double> want = expected();
  // Listing order of the gammas: the intercept's THETA, W1, Z1, then X2's THETA and X's THETA.
  const struct {
    const char* key;
    const char* name;
  } gammas[] = {{"INTERCEPT, theta00", "icpt"}, {"W1, G001", "w1"}, {"Z1, B002", "z1"},
                {"INTERCEPT, theta01", "x2"}, {"INTERCEPT, theta10", "x"}};
  for (const auto& g : gammas) {
    const std::vector<double> v = numbersafter(listing, g.key);
    ASSERT_GE(v.size(), 2u) << g.key << "\n" << listing;
    const double gw = want.at(std::string("gamma_") + g.name), sw = want.at(std::string("se_") + g.name);
    EXPECT_NEAR(v[0], gw, 1e-5 * std::max(1.0, std::fabs(gw)) + 5e-7) << g.key;
    EXPECT_NEAR(v[1], sw, 1e-5 * std::max(1.0, sw) + 5e-7) << g.key;
  }
  const size_t tau = listing.find("\ntau\n");
  ASSERT_NE(tau, std::string::npos) << listing;
  const std::vector<double> t0 = numbersafter(listing, "INTRCPT2,e1\n", tau);
  const std::vector<double> t1 = numbersafter(listing, "\n", listing.find("INTRCPT2,e1\n", tau) + 12);
  ASSERT_EQ(t0.size(), 2u);
  ASSERT_EQ(t1.size(), 2u);
  const std::map<std::string, double> got{{"tau00", t0[0]},
                                          {"tau10", t0[1]},
                                          {"tau11", t1[1]},
                                          {"omega", numbersafter(listing, "ICPTROW,b000\n", tau).at(0)},
                                          {"delta", numbersafter(listing, "ICPTCOL,c000\n", tau).at(0)},
                                          {"sigma2", numbersafter(listing, " sigma^2 = ").at(0)},
                                          {"deviance", numbersafter(listing, " Deviance                       = ").at(0)}};
  for (const auto& [name, v] : got) EXPECT_NEAR(v, want.at(name), 1e-5 * std::max(1.0, want.at(name)) + 5e-6) << name;
  EXPECT_EQ(listing.find("nan"), std::string::npos) << listing;
}

// The residual files of both binary kinds equal their goldens, and what haven reads from the
// goldens carries lme4's EB effects (ranef) and fitted values.
TEST_F(VeqzukFit, ResidualFilesCarryTheEbEffectsOfLme4) {
  const bool update = std::getenv("VEQ_UPDATE_GOLDEN") != nullptr;
  for (const auto& [kind, ext] : {std::pair<std::string, std::string>{"SPSS", "sav"}, {"STATA", "dta"}}) {
    SCOPED_TRACE(kind);
    writefile(w.path("m.veq"), command(kind, ext));
    const e2e::ProgResult r = runveqzuk(w, {"x.mdm", "m.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    for (const char* f : {"r1", "r2", "rr", "rc"}) {
      const std::string name = std::string(f) + "." + ext, golden = kData + "golden/" + name;
      const std::string made = readfile(w.path(name));
      ASSERT_FALSE(made.empty()) << name;
      if (update) writefile(golden, made);
      EXPECT_TRUE(made == readfile(golden)) << name << " differs from its golden";
    }
  }
  // haven's view of the goldens: the EB columns against ranef, unit by unit in file order.
  const struct {
    const char* file;
    const char* ranef;
    size_t ebcol;  // column of EB0 (after the IDs and the count)
    size_t q;
  } levels[] = {{"r2", "ranef_unit.csv", 4, 2}, {"rr", "ranef_row.csv", 2, 1}, {"rc", "ranef_col.csv", 2, 1}};
  for (const char* ext : {"sav", "dta"})
    for (const auto& l : levels) {
      SCOPED_TRACE(std::string(l.file) + "." + ext);
      const auto read = csv(kData + "golden/" + l.file + "_" + ext + ".csv");
      const auto want = csv(kData + l.ranef);
      ASSERT_EQ(read.size(), want.size());
      for (size_t k = 0; k < read.size(); ++k) {
        ASSERT_GE(read[k].size(), l.ebcol + l.q);
        EXPECT_EQ(read[k][0], want[k][0]) << k;
        for (size_t a = 0; a < l.q; ++a)
          EXPECT_NEAR(std::stod(read[k][l.ebcol + a]), std::stod(want[k][1 + a]), 1e-4) << k << " EB" << a;
      }
    }
  // The level-1 file: FITVAL (after L2ID, ROWID, COLID and L1RESID) against lme4's fitted values.
  const auto fitted = csv(kData + "fitted.csv");
  for (const char* ext : {"sav", "dta"}) {
    const auto read = csv(kData + "golden/r1_" + ext + ".csv");
    ASSERT_EQ(read.size(), fitted.size()) << ext;
    for (size_t k = 0; k < read.size(); ++k) {
      ASSERT_GE(read[k].size(), 5u);
      EXPECT_NEAR(std::stod(read[k][4]), std::stod(fitted[k][0]), 1e-4) << ext << " record " << k;
    }
  }
}

// The hypotheses of a command file are tested (a single contrast on one gamma gives its squared
// t ratio), whether HYPOTH:N stands beside them or not, and the rerun file the run writes tests
// them again.
TEST_F(VeqzukFit, HypothesesOfTheCommandFileAreTestedAndRerun) {
  const std::string model =
      "NUMIT:5000,N\nSTOPVAL:0.0000000001\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
      "level2:INTRCPT1=INTRCPT2+X2+random\nROWCOL:INTRCPT2=THETA+W1+Z1+RANDOMB+RANDOMC\nROWCOL:X2=THETA\n"
      "level2:X=INTRCPT2+random\nROWCOL:INTRCPT2=THETA\nRESFIL1:N\nRESFIL2:N\nRESROW:N\nRESCOL:N\n"
      "TITLE:rows and columns\nOUTPUT:out.txt\n";
  const struct {
    const char* what;
    std::string lines;
  } cases[] = {{"GAMMA lines", "GAMMA1:0,0,0,1,0\nGAMMA2:0,1,0,0,0\nGAMMA2:0,0,1,0,0\n"},
               {"MGLHTEST lines after HYPOTH:N", "HYPOTH:N\nMGLHTEST1:0,0,0,1,0\nMGLHTEST2:0,1,0,0,0\nMGLHTEST2:0,0,1,0,0\n"}};
  const std::string head = "Results of General Linear Hypothesis Testing";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writefile(w.path("m.veq"), model + c.lines);
    const e2e::ProgResult r = runveqzuk(w, {"x.mdm", "m.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string listing = readfile(w.path("out.txt"));
    const size_t tests = listing.find(head);
    ASSERT_NE(tests, std::string::npos) << listing;
    EXPECT_NE(listing.find(head, tests + head.size()), std::string::npos) << listing;
    const std::vector<double> x2 = numbersafter(listing, "INTERCEPT, theta01");
    ASSERT_GE(x2.size(), 2u) << listing;
    const double chisq = numbersafter(listing, "Chi-square statistic = ", tests).at(0);
    EXPECT_NEAR(chisq, (x2[0] / x2[1]) * (x2[0] / x2[1]), 1e-4 * chisq);
    EXPECT_EQ(numbersafter(listing, "Degrees of freedom   = ", listing.find(head, tests + 1)).at(0), 2.0);
    const std::string rerun = readfile(w.path("newcmd.veq"));
    EXPECT_NE(rerun.find("MGLHTEST1:0.0000,0.0000,0.0000,1.0000,0.0000\n"), std::string::npos) << rerun;
    writefile(w.path("n.veq"), rerun);
    const e2e::ProgResult again = runveqzuk(w, {"x.mdm", "n.veq"});
    ASSERT_EQ(again.exitcode, 0) << again.out;
    const std::string second = readfile(w.path("out.txt"));
    const size_t at = second.find(head);
    ASSERT_NE(at, std::string::npos) << second;
    EXPECT_EQ(second.substr(at, second.find("Final estimation", at) - at),
              listing.substr(tests, listing.find("Final estimation", tests) - tests));
  }
}

// One design fitted as given (6 rows with a random intercept and slope, 30 columns with a random
// intercept, one unit per cell; lme4's fit in tests/data/veqzuk/exchange/fit.expected) and with its
// rows and columns exchanged in the raw files: the fit
// solves the smaller side jointly whatever the user calls it, and the two listings show the same
// estimates, the row tables of one being the column tables of the other.
std::string crossedrun(const e2e::WorkDir& w, bool exchanged) {
  const int R = 6, C = 30, n = 3;
  std::mt19937 gen(64);
  auto normal = [&](double sd) {
    const double u1 = (gen() + 1.0) / 4294967297.0, u2 = (gen() + 1.0) / 4294967297.0;
    return sd * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  };
  std::vector<double> rb(R), rs(R), w1(R), cb(C), z1(C);
  for (int r = 0; r < R; ++r) rb[r] = normal(0.8), rs[r] = normal(0.4), w1[r] = normal(1.0);
  for (int k = 0; k < C; ++k) cb[k] = normal(0.6), z1[k] = normal(1.0);
  std::string l1, l2, rows, cols;
  char line[64];
  int unit = 0;
  for (int r = 0; r < R; ++r)
    for (int k = 0; k < C; ++k) {
      ++unit;
      const double u0 = normal(0.7), x2 = normal(1.0);
      std::snprintf(line, sizeof line, "U%03dR%03dC%03d%10.4f\n", unit, (exchanged ? k : r) + 1, (exchanged ? r : k) + 1, x2);
      l2 += line;
      for (int i = 0; i < n; ++i) {
        const double x = normal(1.0);
        const double y = 2 + 0.5 * x + 0.3 * x2 + 0.4 * w1[r] - 0.2 * z1[k] + u0 + rb[r] + rs[r] * x + cb[k] + normal(1.0);
        std::snprintf(line, sizeof line, "U%03d%10.4f%10.4f\n", unit, y, x);
        l1 += line;
      }
    }
  for (int r = 0; r < R; ++r) std::snprintf(line, sizeof line, "%c%03d%10.4f\n", exchanged ? 'C' : 'R', r + 1, w1[r]), rows += line;
  for (int k = 0; k < C; ++k) std::snprintf(line, sizeof line, "%c%03d%10.4f\n", exchanged ? 'R' : 'C', k + 1, z1[k]), cols += line;
  writefile(w.path("l1.dat"), l1);
  writefile(w.path("l2.dat"), l2);
  writefile(w.path("row.dat"), exchanged ? cols : rows);
  writefile(w.path("col.dat"), exchanged ? rows : cols);
  // W1 is the variable of the 6, Z1 that of the 30, whichever file holds them.
  const std::string rv = exchanged ? "Z1" : "W1", cv = exchanged ? "W1" : "Z1";
  writefile(w.path("t.mdmt"), "#VEQZUK MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\n"
                              "rowfname:row.dat\ncolfname:col.dat\nnuml1var:2\nnuml2var:1\nnumrowvar:1\nnumcolvar:1\n"
                              "l1format:(A4,2F10.4)\nl2format:(3A4,F10.4)\nrowformat:(A4,F10.4)\ncolformat:(A4,F10.4)\n"
                              "mdmname:x.mdm\n*begin l1vars\nY\nX\n*end l1vars\n*begin l2vars\nX2\n*end l2vars\n"
                              "*begin rowvars\n" + rv + "\n*end rowvars\n*begin colvars\n" + cv + "\n*end colvars\n");
  writefile(w.path("m.veq"), std::string("NUMIT:5000,N\nSTOPVAL:0.0000000001\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
                                         "level2:INTRCPT1=INTRCPT2+X2+random\n"
                                         "ROWCOL:INTRCPT2=THETA+W1+Z1+RANDOMB+RANDOMC\nROWCOL:X2=THETA\n"
                                         "level2:X=INTRCPT2\nROWCOL:INTRCPT2=THETA+") +
                                 (exchanged ? "RANDOMC" : "RANDOMB") + "\nHYPOTH:N\nRESFIL1:N\nRESFIL2:N\nRESROW:N\nRESCOL:N\nTITLE:crossed\nOUTPUT:out.txt\n");
  const e2e::ProgResult built = runveqzuk(w, {"-r", "t.mdmt"});
  EXPECT_EQ(built.exitcode, 0) << built.out;
  const e2e::ProgResult fit = runveqzuk(w, {"x.mdm", "m.veq"});
  EXPECT_EQ(fit.exitcode, 0) << fit.out;
  return readfile(w.path("out.txt"));
}

// The numbers of the lines from the first key after the final results' heading up to the end key.
std::vector<double> numbersbetween(const std::string& listing, const std::string& key, const std::string& end) {
  const size_t from = listing.find(key, listing.rfind(" sigma^2 = "));
  std::vector<double> out;
  if (from == std::string::npos) return out;
  std::istringstream in(listing.substr(from + key.size(), listing.find(end, from + key.size()) - from - key.size()));
  std::string word;
  while (in >> word) {
    char* stop = nullptr;
    const double v = std::strtod(word.c_str(), &stop);
    if (stop && *stop == '\0' && word.find_first_of("0123456789") != std::string::npos) out.push_back(v);
  }
  return out;
}

TEST(VeqzukExchange, RowsAndColumnsExchangedGiveTheSameEstimates) {
  const e2e::WorkDir wa, wb;
  const std::string a = crossedrun(wa, false), b = crossedrun(wb, true);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  const struct {
    const char* what;
    std::vector<double> got, want;
  } cases[] = {
      {"sigma2", numbersafter(a, " sigma^2 = ", a.rfind(" sigma^2 = ")), numbersafter(b, " sigma^2 = ", b.rfind(" sigma^2 = "))},
      {"tau", numbersbetween(a, "\ntau\n", "\n\n"), numbersbetween(b, "\ntau\n", "\n\n")},
      {"the 6's matrix", numbersbetween(a, "\nomega\n", "\n\n"), numbersbetween(b, "\nDelta\n", "\n\n")},
      {"the 30's matrix", numbersbetween(a, "\nDelta\n", "The value"), numbersbetween(b, "\nomega\n", "\n\n")},
      {"fixed effects", numbersbetween(a, "Fixed Effect", "\n\n"), numbersbetween(b, "Fixed Effect", "\n\n")},
      {"deviance", numbersafter(a, " Deviance                       = "), numbersafter(b, " Deviance                       = ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.got.empty()) << a;
    ASSERT_EQ(c.got.size(), c.want.size()) << a << b;
    for (size_t k = 0; k < c.got.size(); ++k)
      EXPECT_NEAR(c.got[k], c.want[k], 2e-6 * std::max(1.0, std::fabs(c.want[k]))) << k;
  }
  // Both orientations reproduce lme4's fit of the same data (tools/veqzuk/exchangefit.R reads the
  // raw files of the user's orientation, stored beside its results).
  const std::string fx = std::string(VEQ_TEST_DATA) + "/veqzuk/exchange/";
  for (const char* f : {"l1.dat", "l2.dat", "row.dat", "col.dat"})
    EXPECT_TRUE(readfile(wa.path(f)) == readfile(fx + f)) << f << " is not the data lme4 fitted";
  std::map<std::string, double> lme4;
  {
    std::ifstream in(fx + "fit.expected");
    std::string name;
    double v;
    while (in >> name >> v) lme4[name] = v;
  }
  for (const bool exchanged : {false, true}) {
    SCOPED_TRACE(exchanged ? "exchanged" : "as given");
    const std::string& l = exchanged ? b : a;
    const std::vector<double> six = numbersbetween(l, exchanged ? "\nDelta\n" : "\nomega\n", "\n\n");
    const std::vector<double> thirty =
        numbersbetween(l, exchanged ? "\nomega\n" : "\nDelta\n", exchanged ? "\n\n" : "The value");
    ASSERT_EQ(six.size(), 4u) << l;
    ASSERT_FALSE(thirty.empty()) << l;
    const std::pair<const char*, double> got[] = {
        {"gamma_icpt", numbersafter(l, "INTERCEPT, theta00").at(0)},
        {"gamma_x2", numbersafter(l, "INTERCEPT, theta01").at(0)},
        {"gamma_x", numbersafter(l, "INTERCEPT, theta10").at(0)},
        {"gamma_w1", numbersafter(l, "W1, ").at(0)},
        {"gamma_z1", numbersafter(l, "Z1, ").at(0)},
        {"sigma2", numbersafter(l, " sigma^2 = ", l.rfind(" sigma^2 = ")).at(0)},
        {"tau", numbersbetween(l, "\ntau\n", "\n\n").at(0)},
        {"omega00", six[0]},
        {"omega10", six[1]},
        {"omega11", six[3]},
        {"delta", thirty[0]},
        {"deviance", numbersafter(l, " Deviance                       = ").at(0)}};
    for (const auto& [name, v] : got)
      EXPECT_NEAR(v, lme4.at(name), 1e-5 * std::max(1.0, std::fabs(lme4.at(name))) + 5e-6) << name;
  }
  // The chi-squares of the run solved the other way round are those of the user's way (the two
  // orientations' differ by their definition: a row's is taken with the columns at their own
  // estimates, a column's with the rows absorbed).
  const size_t tables = a.find("Final estimation of level-1 and level-2 variance components");
  ASSERT_NE(tables, std::string::npos) << a;
  const struct {
    const char* key;
    double chisq;
  } chisq[] = {{" INTRCPT1,        e0 ", 339.52343},
               {"INTRCPT2/ ICPTROW,b000 ", 135.89343},
               {"INTRCPT2/ ICPTROW,b100 ", 82.62591},
               {"INTRCPT2/ ICPTCOL,c000 ", lme4.at("chisq_col")}};
  for (const auto& c : chisq) {
    const std::vector<double> v = numbersafter(a, c.key, tables);
    ASSERT_GE(v.size(), 4u) << c.key << "\n" << a;
    // The columns' statistic against its dense computation at lme4's estimates
    // (tools/veqzuk/exchangefit.R), which differ from the fit's in their sixth digit.
    EXPECT_NEAR(v[3], c.chisq, std::string(c.key).find("ICPTCOL") != std::string::npos ? 1e-4 : 5e-6) << c.key;
  }
}

}  // namespace
