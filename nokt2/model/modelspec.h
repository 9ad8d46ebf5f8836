// The model of a NOKT2 analysis: the level-1 equation over the occasions of each person, one
// level-2 (person) equation per level-1 coefficient, one level-3 (group) equation per level-2
// term, the level-1 covariance structure and the run's settings; what the command file gave (so
// that the dialogue asks only the rest); the labels of the fixed effects.
#pragma once
#include <string>
#include <vector>

#include "common/report/fitsummary.h"
#include "common/stats/contrastrows.h"
#include "nokt2/model/runstate.h"

namespace nokt2 {

using veq::CovStructure;
using veq::kAutoregressive;
using veq::kHeterogeneous;
using veq::kHomogeneous;
using veq::kLogLinear;
using veq::kUnrestricted;

inline constexpr int kMaxHypotheses = veq::kMaxContrastHypotheses;
using veq::ContrastMatrix;

// What the command file gave.
struct KeywordCounters : veq::multivar::ModelCounters {
  int level2 = 0;       // LEVEL2 lines
  int level2used = 0;   // LEVEL2 lines consumed by the model
  int level3 = 0;       // LEVEL3 lines
  int fixsigma2 = 0;
};

// The shared level-1 and level-2 model, and one level-3 (group) equation per level-2 term: level-2
// term t (0..nl2total-1) numbers the terms of all coefficients in coefficient order; row t of the
// level-3 map holds its level-3 terms. Fixed effect f numbers the level-3 terms of all level-2
// terms in that order.
struct MultivarModelSpec : veq::multivar::Level2Model {
  int nointercept2 = 0;            // the level-2 equations have no intercept
  int nfixedcoef = 0;
  int nl2total = 0;                // level-2 terms over all coefficients
  int l3width = 1;                 // n3+1
  std::vector<int> l3map;          // (n1+1)(n2+1) rows of n3+1: level-3 variables of term t; -99 none
  std::vector<int> nl3terms;       // per level-2 term
  std::vector<int> fixedterm;      // per level-2 term: 1 = no random effect at level 3
  int nfixedterm = 0;
  std::vector<int> l3center;       // n3+1: 2 grand mean
  int fishertype = 2;              // 0 none, 1 and 2 the two kinds of Fisher step
  double fixsigma2 = 0.0;          // 0: estimated
  int fixtau2 = 0, fixtau3 = 0;    // fix-up codes of tau(pi) and tau(beta)
  std::string startvalsname;
  KeywordCounters kc;

  int& l3at(int t, int k) { return l3map[static_cast<size_t>(t) * static_cast<size_t>(l3width) + static_cast<size_t>(k)]; }
  int l3at(int t, int k) const { return l3map[static_cast<size_t>(t) * static_cast<size_t>(l3width) + static_cast<size_t>(k)]; }
};
extern MultivarModelSpec mspec;

// The labels of the fixed effects, one per effect in the order of the fixed effects.
struct FixedEffectLabel {
  std::string coeflabel;   // "      INTRCPT1, P0" and its kin, as the fixed-effects table shows it
  std::string l2label;     // "INTRCPT2, B00"
  std::string l3label;     // "INTRCPT3, G000"
  std::string coefname;    // the coefficient's name on its first effect, blank elsewhere
  std::string l2name;
  std::string l3name;
  std::string symbol;      // "%1.1d%1.1d%1.1d": coefficient, level-2 term, level-3 term
};
extern std::vector<FixedEffectLabel> fixedlabels;
// Per coefficient its label; per level-2 term its label ("%8.8s, B%1.1d%1.1d") and its symbol
// "%1.1d%1.1d" (coefficient, term), as the level-3 prompts and the tables show them.
extern std::vector<std::string> coeflabels;
extern std::vector<std::string> termlabels;
extern std::vector<std::string> termsymbols;

// The level-1 variables of the equation in order: the coefficients (level-1 slots).
std::vector<int> coefvariables();
// The first level-2 term of coefficient g (terms of the coefficients before it).
int firstterm(int g);
// Number of the first coefficient and the first level-2 term in labels: 1 without the intercept.
int coefbase();
int termbase();
// Sizes the arrays of mspec after the header (n1, n2, n3 of mdm) and resets them.
void allocmodelarrays();
// The left-justified name of slot k of a list.
std::string l1name(int k);
std::string l2name(int k);
std::string l3name(int k);

}  // namespace nokt2
