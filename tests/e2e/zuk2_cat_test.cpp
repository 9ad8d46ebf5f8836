// zuk2 fitting multinomial and ordinal outcomes: the estimates of the first two macro iterations
// against an R loop that fits the same stacked working data of the two category equations
// (tools/zuk2/make_cat_fixtures.R), and the listing that keeps only the last macro iteration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../zuk2/tests/fitdata.h"
#include "../support/testsupport.h"
#include "runprog.h"

using e2e::readfile;
using e2e::writefile;

namespace {

const std::string kData = std::string(VEQ_TEST_DATA) + "/zuk2/";

const char* const kTail = "DEFLECTION:INDEPENDENT\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nTITLE:cat\nOUTPUT:out.txt\n";

// Ordinal: one equation with its threshold. Multinomial: the row effect in the equation of
// category 1, the column effect in that of category 2.
const char* const kOrdinal =
    "NONLIN:ORDINAL,3\nLEVEL1:Y=INTRCPT1+X1+THOLD2+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\n"
    "ROWCOL:X1=THETA\nROWCOL:THOLD2=THETA\n";
const char* const kMultinomial =
    "NONLIN:MULTINOMIAL,3\nLEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB\nROWCOL:X1=THETA\n"
    "LEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMC\nROWCOL:X1=THETA\n";

// weight > 0: every record gets a level-1 weight variable WT of that value.
e2e::ProgResult run(const e2e::WorkDir& w, const std::string& data, const std::string& cmd, double weight = 0.0) {
  z2test::MdmLayout m = zuk2fit::layout(kData, data);
  if (weight > 0.0) {
    m.l1.push_back("WT");
    for (auto& block : m.blocks)
      for (auto& rec : block) rec.second.push_back(weight);
  }
  z2test::writefile(w.path("data.mdm"), z2test::mdmbytes(m));
  writefile(w.path("m.cmd"), cmd + kTail);
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  return e2e::runprog({e2e::binpath("zuk2"), "-nowait", "data.mdm", "m.cmd"}, o);
}

bool isnumber(const std::string& s) {
  if (s.find('.') == std::string::npos) return false;
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return *end == '\0';
}

// The coefficients of the fixed-effects table in order: the first number of each row.
std::vector<double> gammas(const std::string& l) {
  std::vector<double> g;
  size_t at = l.find("Final estimation of fixed effects");
  if (at == std::string::npos) return g;
  at = l.find("P-value", at);
  const size_t end = l.find("Final estimation of row variance components", at);
  std::stringstream s(l.substr(at, end - at));
  std::string line;
  while (std::getline(s, line)) {
    std::stringstream t(line);
    std::string tok;
    while (t >> tok)
      if (isnumber(tok)) {
        g.push_back(std::strtod(tok.c_str(), nullptr));
        break;
      }
  }
  return g;
}

// The single element of a tau matrix of the results block: the number after its label line.
double tau(const std::string& l, const std::string& label) {
  const size_t p = l.find(label);
  if (p == std::string::npos) return NAN;
  return std::strtod(l.c_str() + l.find('\n', p), nullptr);
}

TEST(Zuk2Cat, MacroIterationsMatchTheRLoop) {
  const struct {
    const char* data;
    const char* model;
    const char* rowlabel;
    const char* collabel;
    size_t ngammas;
    double weight;  // a constant level-1 weight (normalised to 1: the same fit), 0 none
  } cases[] = {
      {"cat_ord", kOrdinal, "ICPTROW,b00", "ICPTCOL,c00", 3, 0.0},
      {"cat_mult", kMultinomial, "ICPTROW,b00(1    )", "ICPTCOL,c00(2    )", 4, 0.0},
      {"cat_ord", kOrdinal, "ICPTROW,b00", "ICPTCOL,c00", 3, 2.5},
  };
  for (const auto& c : cases) {
    const std::map<std::string, double> ref = zuk2fit::readref(kData + std::string(c.data) + ".ref");
    for (int macro = 1; macro <= 2; ++macro) {
      SCOPED_TRACE(std::string(c.data) + " macro " + std::to_string(macro) + " weight " + std::to_string(c.weight));
      e2e::WorkDir w;
      const std::string cmd = std::string(c.model) + "MACROIT:" + std::to_string(macro) +
                              ",N\nMICROIT:20000\nSTOPMICRO:0.0000000001\n" + (c.weight > 0.0 ? "LEVEL1WEIGHT:WT\n" : "");
      const e2e::ProgResult r = run(w, c.data, cmd, c.weight);
      ASSERT_EQ(r.exitcode, 0) << r.out;
      const std::string l = readfile(w.path("out.txt"));
      const std::string m = "m" + std::to_string(macro) + "_";
      const std::vector<double> g = gammas(l);
      ASSERT_EQ(g.size(), c.ngammas) << l;
      for (size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], ref.at(m + "g" + std::to_string(k)), 1e-4) << k;
      EXPECT_NEAR(tau(l, c.rowlabel), ref.at(m + "taurows"), 1e-4);
      EXPECT_NEAR(tau(l, c.collabel), ref.at(m + "taucols"), 1e-4);
    }
  }
}

size_t count(const std::string& l, const std::string& s) {
  size_t n = 0;
  for (size_t p = l.find(s); p != std::string::npos; p = l.find(s, p + 1)) ++n;
  return n;
}

// Each macro iteration's results replace those of the one before (no linear results are kept),
// and the listing ends with the last one: nothing of a longer earlier macro iteration is left.
TEST(Zuk2Cat, ListingKeepsOnlyTheLastMacroIteration) {
  const struct {
    const char* data;
    const char* model;
    const char* heading;
  } cases[] = {
      {"cat_ord", kOrdinal, "\fRESULTS FOR ORDINAL ITERATION "},
      {"cat_mult", kMultinomial, "\fRESULTS FOR MULTINOMIAL ITERATION "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    e2e::WorkDir w;
    const e2e::ProgResult r = run(w, c.data, std::string(c.model) + "MACROIT:3,N\nMICROIT:2000\n");
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string l = readfile(w.path("out.txt"));
    EXPECT_EQ(count(l, c.heading), 1u) << l;
    EXPECT_NE(l.find(std::string(c.heading) + "3\n"), std::string::npos);
    EXPECT_EQ(l.find("LINEAR MODEL"), std::string::npos);
    EXPECT_EQ(count(l, "Final estimation of fixed effects"), 1u);
    EXPECT_EQ(count(l, "WARNING: the macro iterations were stopped prior to convergence."), 1u);
    const std::string tail = "You may want to re-run the analysis with a higher number of macro iterations.\n";
    ASSERT_GE(l.size(), tail.size());
    EXPECT_EQ(l.substr(l.size() - tail.size()), tail);
    EXPECT_EQ(l.find("nan"), std::string::npos);
    EXPECT_NE(r.out.find("MACRO ITERATION 3\n"), std::string::npos);
  }
}

}  // namespace
