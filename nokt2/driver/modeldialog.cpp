#include "nokt2/driver/modeldialog.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/report/report.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "nokt2/model/exitcodes.h"
#include "nokt2/model/labels.h"
#include "nokt2/model/modelspec.h"

namespace nokt2 {

using veq::askyesno;
using veq::BatchQuestion;
using veq::strfmt;

namespace {

constexpr size_t kTitleMax = 63;
// The largest iteration count the dialogue takes.
constexpr long kMaxDialogueIterations = 10000;

bool hascmdfile() { return !runfiles.cmdname.empty(); }
const char* l1slot(int k) { return mdm.l1names[static_cast<size_t>(k)].c; }
const char* l2slot(int k) { return mdm.l2names[static_cast<size_t>(k)].c; }

void analysistype() {
  BatchQuestion q(hascmdfile(), "R_E_MODEL:");
  std::printf("Enter type %s analysis:\n\n", "NOKT2");
  std::printf("  1) Unrestricted\n");
  std::printf("  2) Random effects model with homogeneous level-1 variance\n");
  std::printf("  3) Random effects model with heterogeneous level-1 variance\n");
  std::printf("  4) Random effects model with log-linear model for level-1 variance\n");
  std::printf("  5) Random effects model with first-order autoregressive level-1 variance\n\n");
  mspec.covstructure = static_cast<int>(veq::asklong("type of analysis:", 1, 5)) - 1;
  if (mspec.covstructure != kUnrestricted)
    mspec.skipunrestricted = askyesno("\nDo you want to skip the unrestricted iterations?");
}

void outcome() {
  BatchQuestion q(hascmdfile(), "LEVEL1:");
  veq::centerline("SPECIFYING A LEVEL-1 OUTCOME VARIABLE");
  veq::choicemenu("Please specify a level-1 outcome variable", mdm.n1, mdm.l1names.data(), 0);
  mspec.outcome = static_cast<int>(veq::asklong("What is the outcome variable:", 1, mdm.n1));
  mspec.l1select[static_cast<size_t>(mspec.outcome)] = -1;
}

// Level-1 predictors, one by one; returns how many were chosen.
int level1predictors() {
  BatchQuestion q(hascmdfile(), "LEVEL1:");
  std::printf("Level-1 predictor variable specification\n");
  veq::choicemenu("Which level-1 predictors do you wish to use?", mdm.n1, mdm.l1names.data(), mspec.outcome);
  int chosen = 0;
  if (mdm.n1 < 2) return 0;
  while (chosen < mdm.n1 - 1) {
    const int k = static_cast<int>(veq::asklong("level-1 predictor? (Enter 0 to end)", 0, mdm.n1));
    if (k == 0) break;
    if (k == mspec.outcome) {
      std::printf(" That is the outcome variable!\n");
    } else if (mspec.l1select[static_cast<size_t>(k)] == 1) {
      std::printf("You have already chosen that variable!\n");
    } else {
      mspec.l1select[static_cast<size_t>(k)] = 1;
      chosen += 1;
    }
  }
  return chosen;
}

// The set C of the log-linear model: at least one level-1 variable.
void timevariables() {
  BatchQuestion q(hascmdfile(), "R_E_MODEL:");
  do {
    std::printf("\nEnter Cps variables\n");
    for (int k = 1; k <= mdm.n1; ++k)
      if (askyesno(strfmt("Should %s be in C?", l1slot(k)).c_str())) mspec.timevar[static_cast<size_t>(k)] = 1;
    mspec.ntimevars = static_cast<int>(std::count(mspec.timevar.begin(), mspec.timevar.end(), 1));
    if (mspec.ntimevars == 0) std::printf("You must choose at least one variable to go in C\n");
  } while (mspec.ntimevars == 0);
}

void level1centering() {
  BatchQuestion q(hascmdfile(), "LEVEL1:");
  if (!askyesno("\nDo you want to center any level-1 predictors?")) return;
  std::printf(" Enter 0 for no centering, enter 1 for group-mean, 2 for grand-mean\n");
  for (int k = 1; k <= mdm.n1; ++k)
    if (mspec.l1select[static_cast<size_t>(k)] == 1)
      mspec.l1center[static_cast<size_t>(k)] = veq::askletter(strfmt("How do you want to center %8.8s?", l1slot(k)), "012") - '0';
}

// The predictors of one equation: a row that starts with the intercept (slot 0), then the
// variables 1..count answered one by one; -1 takes the whole row of the equation before (prev,
// nullptr for the first equation, where the answer is refused and asked again).
std::vector<int> predictorrow(const char* prompt, int count, const std::vector<int>* prev) {
  std::vector<int> row{0};
  if (count < 1) return row;
  int refused = 0;
  while (static_cast<int>(row.size()) - 1 < count) {
    const int k = static_cast<int>(veq::asklong(prompt, -1, count));
    if (k == 0) break;
    if (k == -1) {
      if (prev) return *prev;
      // The first equation has none before it to copy.
      std::printf("There is no earlier equation to copy; enter a variable number or 0.\n");
      if (++refused >= veq::kMaxAnswers) veq::noproperresponse();
      continue;
    }
    if (std::find(row.begin(), row.end(), k) != row.end()) {
      std::printf("You have already chosen that variable!\n");
      continue;
    }
    row.push_back(k);
  }
  return row;
}

void level2equations(const std::vector<int>& coefs) {
  BatchQuestion q(hascmdfile(), "LEVEL2:");
  std::printf("\n\nLevel-2 predictor variable specification\n");
  veq::choicemenu("Which level-2 variables do you wish to use?\n", mdm.n2, mdm.l2names.data(), 0);
  std::vector<int> prev;
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int gi = static_cast<int>(g);
    std::printf("Which level-2 predictor to model %8.8s, P%d", l1slot(coefs[g]), gi);
    std::printf(g == 0 ? "?\n" : " slope?\n");
    const std::vector<int> row = predictorrow(" Level-2 predictor? (Enter 0 to end)", mdm.n2, g ? &prev : nullptr);
    for (int l = 0; l <= mdm.n2; ++l) mspec.l2at(gi, l) = l < static_cast<int>(row.size()) ? row[static_cast<size_t>(l)] : -99;
    mspec.nl2terms[g] = static_cast<int>(row.size());
    mspec.fixedcoef[g] = 0;
    prev = row;
  }
  BatchQuestion q2(hascmdfile(), "LEVEL2:");
  if (!askyesno("\nDo you want to set the level-2 intercept to zero in this analysis?")) return;
  mspec.nointercept2 = 1;
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int gi = static_cast<int>(g);
    if (mspec.nl2terms[g] == 0 || mspec.l2at(gi, 0) != 0) continue;
    for (int l = 0; l < mdm.n2; ++l) mspec.l2at(gi, l) = mspec.l2at(gi, l + 1);
    mspec.l2at(gi, mdm.n2) = -99;
    mspec.nl2terms[g] -= 1;
  }
}

void level2constraints(const std::vector<int>& coefs) {
  BatchQuestion q(hascmdfile(), "LEVEL2:");
  if (!askyesno("\nDo you want to constrain the variances in any of the level-2 random\n effect to zero?")) return;
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int b = coefs[g];
    if (mdm.occflags[static_cast<size_t>(b)] == 1) {
      if (askyesno(strfmt("Do you want to fix %8.8s,P%d%s", l1slot(b), static_cast<int>(g), g == 0 ? "?" : " slope?").c_str()))
        mspec.fixedcoef[g] = 1;
    } else {
      std::printf("%s is not subject-invariant, and must be fixed.\n", l1slot(b));
      mspec.fixedcoef[g] = 1;
    }
  }
}

// The coefficient and level-2 variable of each level-2 term.
struct TermOwner {
  int coefslot;
  int l2var;
};
std::vector<TermOwner> termowners(const std::vector<int>& coefs) {
  std::vector<TermOwner> v;
  for (size_t g = 0; g < coefs.size(); ++g)
    for (int l = 0; l < mspec.nl2terms[g]; ++l) v.push_back({coefs[g], mspec.l2at(static_cast<int>(g), l)});
  return v;
}

void level3equations(const std::vector<TermOwner>& owners) {
  BatchQuestion q(hascmdfile(), "LEVEL3:");
  std::printf("\n\nLevel-3 predictor variable specification\n");
  veq::choicemenu("Which level-3 predictors do you wish to use?\n", mdm.n3, mdm.l3names.data(), 0);
  std::vector<int> prev;
  for (size_t t = 0; t < owners.size(); ++t) {
    const int ti = static_cast<int>(t);
    std::printf("Which level-3 predictors to model %8.8s/%8.8s, B%s", l1slot(owners[t].coefslot), l2slot(owners[t].l2var),
                termsymbols[t].c_str());
    std::printf(t == 0 ? "?\n" : " slope?\n");
    const std::vector<int> row = predictorrow(" Level-3 predictor? (Enter 0 to end)", mdm.n3, t ? &prev : nullptr);
    for (int j = 0; j <= mdm.n3; ++j) mspec.l3at(ti, j) = j < static_cast<int>(row.size()) ? row[static_cast<size_t>(j)] : -99;
    mspec.fixedterm[t] = 0;
    prev = row;
  }
}

void level3constraints(const std::vector<TermOwner>& owners) {
  BatchQuestion q(hascmdfile(), "LEVEL3:");
  if (!askyesno("\nDo you want to constrain the variances in any of the level-3 random\n effect to zero?")) return;
  for (size_t t = 0; t < owners.size(); ++t)
    if (askyesno(strfmt("Do you want to fix %8.8s/%8.8s,B%s%s", l1slot(owners[t].coefslot), l2slot(owners[t].l2var),
                        termsymbols[t].c_str(), t == 0 ? "?" : " slope?")
                     .c_str()))
      mspec.fixedterm[t] = 1;
}

void hypotheses() {
  BatchQuestion q(hascmdfile(), "HYPOTH:");
  veq::centerline("ADDITIONAL PROGRAM FEATURES");
  if (!askyesno(" Do you wish to specify a multivariate hypothesis for the fixed effects?")) return;
  ContrastMatrix& c = mspec.contrasts;
  c.clear();
  c.F = mspec.nfixed;
  for (int h = 0;; ++h) {
    for (int r = 0;; ++r) {
      if (r > 0 && !askyesno("Do you wish to specify another contrast as part of this hypothesis? ")) break;
      std::vector<double> row(static_cast<size_t>(c.F), 0.0);
      for (size_t f = 0; f < fixedlabels.size() && f < row.size(); ++f) {
        const FixedEffectLabel& l = fixedlabels[f];
        std::printf(" Enter contrast value for %8.8s/%8.8s/%8.8s, G%s (0 to ignore)", l.coefname.c_str(), l.l2name.c_str(),
                    l.l3name.c_str(), l.symbol.c_str());
        row[f] = veq::askdouble(" ", -1000000, 1000000);
      }
      c.rows.push_back(row);
      c.rowcount[h] += 1;
    }
    if (!askyesno(" Do you wish to specify another hypothesis?")) break;
    if (h + 1 == kMaxHypotheses) {
      // The tests hold 24 hypotheses: a 25th is refused rather than lost unseen.
      std::printf("No more than %d hypotheses can be tested.\n", kMaxHypotheses);
      break;
    }
  }
  mspec.kc.contrasts += 1;
}

void outputsettings() {
  const KeywordCounters& kc = mspec.kc;
  if (!kc.numit || !kc.title || !kc.output) veq::centerline("OUTPUT SPECIFICATION\n");
  if (!kc.numit) {
    BatchQuestion q(hascmdfile(), "NUMIT:");
    mspec.numit = static_cast<int>(veq::asklong("How many iterations do you want to do?", 0, kMaxDialogueIterations));
  }
  if (!kc.title) {
    BatchQuestion q(hascmdfile(), "TITLE:");
    std::string t;
    (void)veq::askline("Enter a problem title:", t);
    mspec.title = t.substr(0, kTitleMax);
  }
  if (!kc.output) {
    BatchQuestion q(hascmdfile(), "OUTPUT:");
    std::string o;
    (void)veq::askline("Enter name of output file:", o);
    mspec.outputname = o;
  }
}

}  // namespace

void modeldialogue() {
  const KeywordCounters kc = mspec.kc;
  if (!kc.remodel) analysistype();
  if (mspec.outcome == 0) outcome();
  if (!kc.level1 || !kc.level2used || !kc.level3) veq::centerline(strfmt("SPECIFYING AN %s MODEL", "NOKT2").c_str());
  int predictors = 0;
  if (!kc.level1) predictors = level1predictors();
  if (!kc.remodel && mspec.covstructure == kLogLinear) timevariables();
  if (!kc.level1 && predictors > 0) level1centering();
  if (!kc.intercept) {
    BatchQuestion q(hascmdfile(), "LEVEL1:");
    mspec.nointercept1 = askyesno("\nDo you want to set the level-1 intercept to zero in this analysis?");
    if (!mspec.nointercept1 && !kc.level1) mspec.l1select[0] = 1;
  }
  const std::vector<int> coefs = coefvariables();
  mspec.ncoef = static_cast<int>(coefs.size());
  if (!kc.level2used) level2equations(coefs);
  // The level-2 terms and their labels.
  mspec.nl2total = 0;
  for (size_t g = 0; g < coefs.size(); ++g) mspec.nl2total += mspec.nl2terms[g];
  buildlabels();
  if (!kc.level2used) level2constraints(coefs);
  const std::vector<TermOwner> owners = termowners(coefs);
  if (!kc.level3) {
    level3equations(owners);
  } else {
    // A level-2 term that the file gave no level-3 terms keeps its level-3 intercept.
    for (int t = 0; t < mspec.nl2total; ++t)
      if (mspec.l3at(t, 0) == -99) mspec.l3at(t, 0) = 0;
  }
  mspec.nfixed = 0;
  for (int t = 0; t < mspec.nl2total; ++t) {
    int n = 0;
    while (n <= mdm.n3 && mspec.l3at(t, n) != -99) ++n;
    mspec.nl3terms[static_cast<size_t>(t)] = n;
    mspec.nfixed += n;
  }
  if (!kc.level3) level3constraints(owners);
  mspec.nfixedcoef = static_cast<int>(std::count(mspec.fixedcoef.begin(), mspec.fixedcoef.begin() + mspec.ncoef, 1));
  mspec.nfixedterm = static_cast<int>(std::count(mspec.fixedterm.begin(), mspec.fixedterm.begin() + mspec.nl2total, 1));
  // The centring codes in coefficient order as well.
  std::fill(mspec.coefcenter.begin(), mspec.coefcenter.end(), 0);
  for (size_t g = 0; g < coefs.size(); ++g) mspec.coefcenter[g] = mspec.l1center[static_cast<size_t>(coefs[g])];
  buildlabels();
  if (!kc.hypothno && !kc.contrasts) hypotheses();
  // Rows read before the model was complete hold a value for every fixed effect.
  for (auto& row : mspec.contrasts.rows) row.resize(static_cast<size_t>(mspec.nfixed), 0.0);
  mspec.contrasts.F = mspec.nfixed;
  outputsettings();
}

}  // namespace nokt2
