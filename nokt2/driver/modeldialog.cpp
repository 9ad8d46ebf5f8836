/*
 * Completes the model specification by asking on the console for whatever the command file did not
 * supply. Control starts in modeldialogue, which settles the equations level by level: the level-1
 * coefficients decide which level-2 questions are asked, and the level-2 terms decide the level-3
 * ones. Answers go straight into the shared mspec, where -99 marks the unused places of an
 * equation's row. Counts and labels are rebuilt between the steps because later prompts and loops
 * depend on them.
 */
#include "nokt2/driver/modeldialog.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/cmdfile/cmdkeys.h"
#include "common/report/report.h"
#include "common/multivariate/dialogue.h"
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

namespace mv = veq::multivar;

constexpr mv::DialogueTexts kTexts = {
    veq::programspec(veq::ProgramId::nokt2).name,
    "\nDo you want to skip the unrestricted iterations?",
    "level-1 predictor? (Enter 0 to end)",
    "\nDo you want to center any level-1 predictors?",
    " Enter 0 for no centering, enter 1 for group-mean, 2 for grand-mean\n",
    "How do you want to center %8.8s?",
    "OUTPUT SPECIFICATION\n",
    "Enter a problem title:",
    "Enter name of output file:",
};

using veq::CmdKey;
constexpr veq::ProgramId kProgram = veq::ProgramId::nokt2;

bool hascmdfile() { return !runfiles.cmdname.empty(); }
// The keyword a batch run's question would have been answered by.
const char* keyword(CmdKey key) { return veq::cmdword(kProgram, key); }
const char* l1slot(int k) { return mdm.l1names[static_cast<size_t>(k)].c; }
const char* l2slot(int k) { return mdm.l2names[static_cast<size_t>(k)].c; }

// The predictors of one equation: a row that starts with the intercept (slot 0), then the
// variables 1..count answered one by one; -1 takes the whole row of the equation before (prev,
// nullptr for the first equation, where the answer is refused and asked again).
std::vector<int> predictorrow(const char* prompt, int count, const std::vector<int>* prev) {
  // Starts at zero for each equation, so refusals are counted per equation and not over the whole
  // dialogue.
  int refused = 0;
  return mv::askpredictorrow(prompt, count, [&](std::vector<int>& row) {
    if (prev) {
      row = *prev;
      return true;
    }
    // The first equation has none before it to copy.
    std::printf("There is no earlier equation to copy; enter a variable number or 0.\n");
    if (++refused >= veq::kMaxAnswers) veq::noproperresponse();
    return false;
  });
}

void level2equations(const std::vector<int>& coefs) {
  BatchQuestion q(hascmdfile(), keyword(CmdKey::level2));
  std::printf("\n\nLevel-2 predictor variable specification\n");
  veq::choicemenu("Which level-2 variables do you wish to use?\n", mdm.n2, mdm.l2names.data(), 0);
  std::vector<int> prev;
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int gi = static_cast<int>(g);
    std::printf("Which level-2 predictor to model %8.8s, P%d", l1slot(coefs[g]), gi);
    std::printf(g == 0 ? "?\n" : " slope?\n");
    const std::vector<int> row = predictorrow(" Level-2 predictor? (Enter 0 to end)", mdm.n2, g ? &prev : nullptr);
    // Fills all n2 + 1 places, the intercept's included, so nothing from an earlier specification
    // remains behind the row's end.
    for (int l = 0; l <= mdm.n2; ++l) mspec.l2at(gi, l) = l < static_cast<int>(row.size()) ? row[static_cast<size_t>(l)] : -99;
    mspec.nl2terms[g] = static_cast<int>(row.size());
    // Each coefficient starts as random; level2constraints may set the flag to 1 afterwards.
    mspec.fixedcoef[g] = 0;
    // Kept with its intercept, since the question about removing intercepts comes after the last
    // equation.
    prev = row;
  }
  BatchQuestion q2(hascmdfile(), keyword(CmdKey::level2));
  if (!askyesno("\nDo you want to set the level-2 intercept to zero in this analysis?")) return;
  mspec.nointercept2 = 1;
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int gi = static_cast<int>(g);
    // Slot 0 is the intercept and stands first when present; an equation that is empty or starts
    // with another variable has nothing to remove.
    if (mspec.nl2terms[g] == 0 || mspec.l2at(gi, 0) != 0) continue;
    // Moves the row one place left: with n2 = 3, the row 0, 2, -99, -99 becomes 2, -99, -99, -99
    // and its count drops from 2 to 1. A row holding the intercept alone ends up empty.
    for (int l = 0; l < mdm.n2; ++l) mspec.l2at(gi, l) = mspec.l2at(gi, l + 1);
    mspec.l2at(gi, mdm.n2) = -99;
    mspec.nl2terms[g] -= 1;
  }
}

void level2constraints(const std::vector<int>& coefs) {
  BatchQuestion q(hascmdfile(), keyword(CmdKey::level2));
  if (!askyesno("\nDo you want to constrain the variances in any of the level-2 random\n effect to zero?")) return;
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int b = coefs[g];
    // A flag of 1 leaves the choice to the user; with another value the coefficient is fixed
    // without a question.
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
  // The position in the vector is the term number t used by fixedterm, nl3terms and l3at, so the
  // list has to be built after the level-2 equations are final.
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
  BatchQuestion q(hascmdfile(), keyword(CmdKey::level3));
  std::printf("\n\nLevel-3 predictor variable specification\n");
  veq::choicemenu("Which level-3 predictors do you wish to use?\n", mdm.n3, mdm.l3names.data(), 0);
  std::vector<int> prev;
  for (size_t t = 0; t < owners.size(); ++t) {
    const int ti = static_cast<int>(t);
    std::printf("Which level-3 predictors to model %8.8s/%8.8s, B%s", l1slot(owners[t].coefslot), l2slot(owners[t].l2var),
                termsymbols[t].c_str());
    std::printf(t == 0 ? "?\n" : " slope?\n");
    const std::vector<int> row = predictorrow(" Level-3 predictor? (Enter 0 to end)", mdm.n3, t ? &prev : nullptr);
    // The number of terms is not stored here; modeldialogue finds it later by counting up to the
    // first -99.
    for (int j = 0; j <= mdm.n3; ++j) mspec.l3at(ti, j) = j < static_cast<int>(row.size()) ? row[static_cast<size_t>(j)] : -99;
    mspec.fixedterm[t] = 0;
    prev = row;
  }
}

void level3constraints(const std::vector<TermOwner>& owners) {
  BatchQuestion q(hascmdfile(), keyword(CmdKey::level3));
  if (!askyesno("\nDo you want to constrain the variances in any of the level-3 random\n effect to zero?")) return;
  for (size_t t = 0; t < owners.size(); ++t)
    if (askyesno(strfmt("Do you want to fix %8.8s/%8.8s,B%s%s", l1slot(owners[t].coefslot), l2slot(owners[t].l2var),
                        termsymbols[t].c_str(), t == 0 ? "?" : " slope?")
                     .c_str()))
      mspec.fixedterm[t] = 1;
}

void hypotheses() {
  BatchQuestion q(hascmdfile(), keyword(CmdKey::hypoth));
  veq::centerline("ADDITIONAL PROGRAM FEATURES");
  if (!askyesno(" Do you wish to specify a multivariate hypothesis for the fixed effects?")) return;
  constexpr mv::HypothesisTexts tx = {"Do you wish to specify another contrast as part of this hypothesis? ",
                                      " Do you wish to specify another hypothesis?", true};
  mv::askhypotheses(mspec.contrasts, mspec.nfixed, kMaxHypotheses, tx, [&](std::vector<double>& row) {
    // Takes one answer per fixed effect, in label order; the second bound keeps the loop inside a
    // row shorter than the label list.
    for (size_t f = 0; f < fixedlabels.size() && f < row.size(); ++f) {
      const FixedEffectLabel& l = fixedlabels[f];
      std::printf(" Enter contrast value for %8.8s/%8.8s/%8.8s, G%s (0 to ignore)", l.coefname.c_str(), l.l2name.c_str(),
                  l.l3name.c_str(), l.symbol.c_str());
      row[f] = veq::askdouble(" ", -1000000, 1000000);
    }
  });
  mspec.kc.contrasts += 1;
}

}  // namespace

void modeldialogue() {
  // A copy, so the decisions below rest on what was given before the dialogue began, even though
  // hypotheses raises mspec.kc.contrasts.
  const KeywordCounters kc = mspec.kc;
  const mv::DialogueModel d{mspec, kc, mdm, hascmdfile(), kProgram};
  // The last argument is true when at least one of the three levels of equations is still open.
  mv::level1dialogue(d, kTexts, !kc.level1 || !kc.level2used || !kc.level3);
  const std::vector<int> coefs = coefvariables();
  mspec.ncoef = static_cast<int>(coefs.size());
  if (!kc.level2used) level2equations(coefs);
  // The level-2 terms and their labels.
  mspec.nl2total = 0;
  for (size_t g = 0; g < coefs.size(); ++g) mspec.nl2total += mspec.nl2terms[g];
  // The prompts for the constraints and the level-3 equations print or index these labels, so they
  // are needed before the level-3 terms are known.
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
    // The row ends at the first -99 or after n3 + 1 places: with n3 = 2, the row 0, 2, -99 gives 2
    // terms and the full row 0, 1, 2 gives 3.
    int n = 0;
    while (n <= mdm.n3 && mspec.l3at(t, n) != -99) ++n;
    mspec.nl3terms[static_cast<size_t>(t)] = n;
    mspec.nfixed += n;
  }
  if (!kc.level3) level3constraints(owners);
  // Counts within the places in use, as the arrays may be longer than the current model needs.
  mspec.nfixedcoef = static_cast<int>(std::count(mspec.fixedcoef.begin(), mspec.fixedcoef.begin() + mspec.ncoef, 1));
  mspec.nfixedterm = static_cast<int>(std::count(mspec.fixedterm.begin(), mspec.fixedterm.begin() + mspec.nl2total, 1));
  // The centring codes in coefficient order as well.
  mv::coefcentering(mspec, coefs);
  // Built a second time because the fixed-effect labels depend on the level-3 terms counted above,
  // and the contrast prompts go through those labels.
  buildlabels();
  if (!kc.hypothno && !kc.contrasts) hypotheses();
  // Rows read before the model was complete hold a value for every fixed effect.
  for (auto& row : mspec.contrasts.rows) row.resize(static_cast<size_t>(mspec.nfixed), 0.0);
  mspec.contrasts.F = mspec.nfixed;
  mv::outputdialogue(d, kTexts);
}

}  // namespace nokt2
