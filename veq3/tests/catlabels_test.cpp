// The row labels of the covariance-component and variance-component tables in category runs: a
// multinomial model with more than two categories names the category of every row and numbers
// the coefficients within their category's equation (an equation without intercept starts at
// 1); an ordinal model and a two-category multinomial model carry no category.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/report/output.h"
#include "veq3/model/notation.h"
#include "veq3/estimation/design.h"
#include "veq3/model/estimstate.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/modelterms.h"
#include "veq3/model/runstate.h"
#include "veq3/results/reports.h"

namespace {

using namespace veq3;

struct LabelCase {
  std::string name;
  int ordinal;
  int ncat;
  std::vector<int> intercept;  // per equation set: INTRCPT1 in the model (random)
  std::vector<std::string> taupi, varcomp1, varcomp2;  // the starts of the rows
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

// Level-1 variables Y (outcome) and X, level-2 W2, level-3 Z3; in every equation set X random
// at level 2, every level-2 intercept random at level 3; an ordinal model's threshold fixed.
void setup(const LabelCase& c) {
  resetrunstate();
  resetestimation();
  counts = LevelCounts{2, 1, 1, 0, 0, 0};
  const int S = c.ordinal ? 1 : c.ncat - 1;
  allocmodelarrays(2, 1, 1, S, c.ordinal ? c.ncat - 2 : 0);
  mdm.names[0] = {veq::makename("INTRCPT1"), veq::makename("Y"), veq::makename("X")};
  if (c.ordinal) mdm.names[0].push_back(veq::makename("THOLD2"));
  mdm.names[1] = {veq::makename("INTRCPT2"), veq::makename("W2")};
  mdm.names[2] = {veq::makename("INTRCPT3"), veq::makename("Z3")};
  resetrunsettings();
  settings.nltype = 3;
  settings.ordinal = c.ordinal;
  settings.ncat = c.ncat;
  settings.fixsigma2 = 1.0;
  runflags.catrun = 1;
  model.outcome = 1;
  for (int s = 0; s < S; ++s) {
    const bool in = c.intercept[static_cast<size_t>(s)] != 0;
    model.sel(s, 0) = in ? 1 : 0;
    model.sel(s, 1) = -1;
    model.sel(s, 2) = 1;
    if (c.ordinal) model.sel(s, 3) = 1;
    const int nc = (in ? 1 : 0) + 1 + (c.ordinal ? 1 : 0);
    for (int k = 0; k < nc; ++k) {
      const bool threshold = c.ordinal && k == nc - 1;
      model.fixed1(s, k) = threshold ? 1 : 0;
      model.pred2(s, k, 0) = 0;
      model.pred3(s, k, 0) = 0;
      model.fixed2(s, k) = threshold ? 1 : 0;
    }
  }
  derived.catlabels = {"1", "10250", "20500"};
  deriveterms();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < text.size()) {
    const size_t e = text.find('\n', p);
    out.push_back(text.substr(p, e - p));
    if (e == std::string::npos) break;
    p = e + 1;
  }
  return out;
}

// Lines of the captured text that begin with one of the wanted starts, in order.
std::vector<std::string> rowstarts(const std::string& text, const std::vector<std::string>& want) {
  std::vector<std::string> got;
  for (const std::string& l : lines(text))
    for (const std::string& w : want)
      if (l.compare(0, w.size(), w) == 0) got.push_back(w);
  return got;
}

class CategoryLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(CategoryLabels, RowsOfTheTables) {
  const LabelCase& c = GetParam();
  setup(c);
  std::FILE* lis = std::tmpfile();
  veq::outfile = lis;
  veq::htmlmode = 0;
  setsymbols();
  makelabels();
  const int P = terms.P, Q = terms.Q;
  ASSERT_EQ(P, static_cast<int>(c.taupi.size()));
  ASSERT_EQ(Q, static_cast<int>(c.varcomp2.size()));
  std::vector<double> tp(static_cast<size_t>(P) * P, 0.0), tb(static_cast<size_t>(Q) * Q, 0.0);
  for (int i = 0; i < P; ++i) tp[i + static_cast<size_t>(i) * P] = 1.0;
  for (int i = 0; i < Q; ++i) tb[i + static_cast<size_t>(i) * Q] = 1.0;
  std::vector<double> chi1(P, 50.0), chi2(Q, 20.0);
  std::vector<int> na1(P, 1), nb1(P, 0), na2(Q, 1);
  printtaupi(0, 0, P, tp.data());
  std::fflush(lis);
  const long mark = std::ftell(lis);
  printvarcomp(1, P, 48, 12, na1.data(), nb1.data(), tp.data(), chi1.data(), 1.0);
  printvarcomp(2, Q, 12, 1, na2.data(), na2.data(), tb.data(), chi2.data(), 1.0);
  std::fflush(lis);
  std::string text(static_cast<size_t>(std::ftell(lis)), '\0');
  std::rewind(lis);
  ASSERT_EQ(std::fread(text.data(), 1, text.size(), lis), text.size());
  std::fclose(lis);
  veq::outfile = nullptr;
  const std::string tau = text.substr(0, static_cast<size_t>(mark)), vc = text.substr(static_cast<size_t>(mark));
  EXPECT_EQ(rowstarts(tau, c.taupi), c.taupi) << tau;
  EXPECT_EQ(rowstarts(vc, c.varcomp1), c.varcomp1) << vc;
  EXPECT_EQ(rowstarts(vc, c.varcomp2), c.varcomp2) << vc;
}

INSTANTIATE_TEST_SUITE_P(
    Models, CategoryLabels,
    ::testing::Values(
        LabelCase{"multinomial3",
                  0,
                  3,
                  {1, 0},
                  {" INTRCPT1,P0(1) ", "        X,P1(1) ", "        X,P1(1025) "},
                  {" INTRCPT1(1),      r0 ", "        X(1),      r1 ", "        X(10250),      r1 "},
                  {"INTRCPT1/INTRCPT2(1),  u00", "       X/INTRCPT2(1),  u10", "       X/INTRCPT2(10250),  u10"}},
        LabelCase{"multinomial2",
                  0,
                  2,
                  {1},
                  {" INTRCPT1,P0 ", "        X,P1 "},
                  {" INTRCPT1,        r0 ", "        X slope,  r1 "},
                  {"INTRCPT1/INTRCPT2,  u00", "       X/INTRCPT2,  u10"}},
        LabelCase{"ordinal3",
                  1,
                  3,
                  {1},
                  {" INTRCPT1,P0 ", "        X,P1 "},
                  {" INTRCPT1,        r0 ", "        X slope,  r1 "},
                  {"INTRCPT1/INTRCPT2,  u00", "       X/INTRCPT2,  u10"}}));

}  // namespace
