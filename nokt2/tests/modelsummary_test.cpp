// The model in equation form: the three levels and the covariance form, in text and HTML
// (goldens), the wraps of long sums, the numbering without intercepts and the saturated model.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "nokt2/model/estimstate.h"
#include "nokt2/model/modelspec.h"
#include "nokt2/model/notation.h"
#include "nokt2/results/modelsummary.h"
#include "tests/support/testsupport.h"

namespace {

using namespace nokt2;

// A name in its 12-character slot, as the MDM file holds it.
std::string slot(const std::string& n) { return (std::string(8 - n.size(), ' ') + n + "    ").substr(0, 12); }

// T occasions O1..OT; level 1 SCORE TIME; level 2 W1..W7; level 3 Z1 Z2.
FitModel basemodel(int T) {
  FitModel m;
  m.ntime = T;
  for (int t = 1; t <= T; ++t) m.occasionnames.push_back(slot("O" + std::to_string(t)));
  m.level1names = {slot("INTRCPT1"), slot("SCORE"), slot("TIME")};
  m.level2names = {slot("INTRCPT2")};
  for (int k = 1; k <= 7; ++k) m.level2names.push_back(slot("W" + std::to_string(k)));
  m.level3names = {slot("INTRCPT3"), slot("Z1"), slot("Z2")};
  m.outcome = 1;
  return m;
}

Level2Term term(int slot, bool random, std::vector<int> l3) {
  Level2Term t;
  t.slot = slot;
  t.random = random;
  t.level3 = std::move(l3);
  return t;
}

// The summary of model m with structure, written in the mode asked.
std::string summary(const FitModel& m, int structure, bool html, int nointercept2 = 0) {
  veq::htmlmode = html ? 1 : 0;
  setsymbols();
  mspec = MultivarModelSpec{};
  mspec.nointercept2 = nointercept2;
  FILE* fp = std::tmpfile();
  veq::outfile = fp;
  printmodelsummary(m, structure);
  veq::outfile = nullptr;
  std::rewind(fp);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
  std::fclose(fp);
  veq::htmlmode = 0;
  return text;
}

// Eight occasions; the intercept with two level-2 terms, TIME with seven; log-linear level-1
// variance over TIME; the design A of the two random coefficients.
FitModel loglinmodel() {
  FitModel m = basemodel(8);
  Level1Coef c0;
  c0.slot = 0;
  c0.terms = {term(0, true, {0, 1}), term(1, false, {0})};
  Level1Coef c1;
  c1.slot = 2;
  c1.terms.push_back(term(0, true, {0, 1, 2}));
  for (int k = 1; k <= 6; ++k) c1.terms.push_back(term(k, false, {0}));
  m.coefs = {c0, c1};
  m.timevars = {2};
  est = EstimState{};
  est.nrandom = 2;
  for (int t = 0; t < 8; ++t) {
    est.zmatrix.push_back(1.0);
    est.zmatrix.push_back(t);
  }
  return m;
}

TEST(Nokt2ModelSummary, GoldensOfALogLinearModel) {
  const FitModel m = loglinmodel();
  const std::string text = summary(m, kLogLinear, false);
  veqtest::comparegolden(text, "nokt2/golden/modelsummary.txt");
  veqtest::comparegolden("<html><body>\n" + summary(m, kLogLinear, true) + "</body></html>\n",
                         "nokt2/golden/modelsummary.html");
  // Eight occasions wrap once, before the sixth; seven level-2 terms wrap before the sixth.
  EXPECT_NE(text.find("O5*SCORE5* + \n\t      O6*SCORE6*"), std::string::npos) << text;
  EXPECT_NE(text.find("+ B14*(W4) \n\t      + B15*(W5) "), std::string::npos) << text;
}

TEST(Nokt2ModelSummary, CovarianceFormOfEachStructure) {
  const FitModel m = loglinmodel();
  const struct {
    int structure;
    const char* text;
  } cases[] = {
      {kHomogeneous, "Var(epsilon) = Var(A*r + e) = D = A*tau(pi)*A' + S\nwhere S = sigma^2*I\n"},
      {kHeterogeneous, "where S = diag(sigma^2(1),...,sigma^2(8))\n"},
      {kLogLinear, "where S = diag(sigma^2(1),...,sigma^2(8))\nand log(sigma^2(t)) = alpha0 + alpha1(TIME)\n"},
      {kAutoregressive, "where S = {sigma^2*rho**|t - t'|}\n"},
      {kUnrestricted, "\n\nVar(E) = D\n"},
  };
  for (const auto& c : cases) {
    const std::string text = summary(m, c.structure, false);
    EXPECT_NE(text.find(c.text), std::string::npos) << c.structure << "\n" << text;
    // Only the structured models carry the random level-1 coefficients and the design A.
    const bool structured = c.structure != kUnrestricted;
    EXPECT_EQ(text.find("+ r0\n") != std::string::npos, structured) << text;
    EXPECT_EQ(text.find("\n       O8        1.00000      7.00000\n") != std::string::npos, structured) << text;
  }
}

TEST(Nokt2ModelSummary, NumberingWithoutInterceptsAndTheSaturatedModel) {
  FitModel m = basemodel(2);
  Level1Coef time;
  time.slot = 2;
  time.terms = {term(1, true, {0})};
  m.coefs = {time};
  est = EstimState{};
  std::string text = summary(m, kHomogeneous, false, 1);
  EXPECT_NE(text.find("\tSCORE* = P1*(TIME) + epsilon\n"), std::string::npos) << text;
  EXPECT_NE(text.find("        P1 = B11*(W1) + r1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("        B11 = G110 + u11\n"), std::string::npos) << text;
  // Two coefficients over two occasions, unrestricted: no level-1 residual, u terms instead.
  Level1Coef icpt;
  icpt.slot = 0;
  icpt.terms = {term(0, false, {0, 2})};
  m.coefs = {icpt, time};
  text = summary(m, kUnrestricted, false);
  EXPECT_NE(text.find("\tSCORE* = P0 + P1*(TIME) \n\nLevel-2 Model"), std::string::npos) << text;
  EXPECT_NE(text.find("        P0 = B00 + epsilon0\n        P1 = B10*(W1) + epsilon1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("        B00 = G000 + G001*(Z2) \n"), std::string::npos) << text;
  EXPECT_NE(text.find("Var(u) = D\n"), std::string::npos) << text;
  const std::string html = summary(m, kUnrestricted, true);
  EXPECT_NE(html.find("Var(u<sub><small><i>ij</i></small></sub>) = <b>&Delta;</b><br>\n"), std::string::npos) << html;
}

}  // namespace
