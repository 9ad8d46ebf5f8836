// veqzuk fits the MDM file its own build wrote from four ASCII files with predictors at every
// level (x, x2, the row variable w1 and the column variable z1), as lme4 fits the same data
// (tools/veqzuk/rowcolfit.R): the listing's fixed effects, standard errors, variance components
// and deviance; the EB effects in the level-2, row and column residual files, and the fitted
// values of the level-1 file, as haven reads the SPSS and Stata files (tools/veqzuk/rowcolresid.R
// reads the goldens the files are compared with).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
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

}  // namespace
