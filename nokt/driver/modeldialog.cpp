/*
 * Asks on the terminal for the parts of the model that the command file left open, and stores the
 * answers in mspec. The counters in mspec.kc decide which questions are put. The order matters:
 * the level-1 choices fix the list of coefficients, whose positions index the level-2 rows, the
 * fixed flags and the contrast columns, and the level-2 rows give nfixed, which the hypotheses
 * need. Each group of questions asked here runs under a BatchQuestion that carries the keyword a
 * command file would have used.
 */
#include "nokt/driver/modeldialog.h"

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
#include "nokt/model/exitcodes.h"
#include "nokt/model/runstate.h"

namespace nokt {

using veq::askyesno;
using veq::BatchQuestion;
using veq::strfmt;

namespace {

namespace mv = veq::multivar;

constexpr mv::DialogueTexts kTexts = {
    veq::programspec(veq::ProgramId::nokt).name,
    "Do you want to skip the unrestricted iterations?",
    " level-1 predictor? (Enter 0 to end)",
    "\n Do you want to center any level-1 predictors?",
    " (Enter 0 for no centering, enter 1 for group-mean, 2 for grand-mean)\n",
    " How do you want to center %8.8s?",
    "OUTPUT SPECIFICATION",
    " Enter a problem title:",
    " Enter name of output file:",
};

using veq::CmdKey;
constexpr veq::ProgramId kProgram = veq::ProgramId::nokt;

bool hascmdfile() { return !runfiles.cmdname.empty(); }
// The keyword a batch run's question would have been answered by.
const char* keyword(CmdKey key) { return veq::cmdword(kProgram, key); }
const char* l1slot(int k) { return mdm.l1names[static_cast<size_t>(k)].c; }
const char* l2slot(int k) { return mdm.l2names[static_cast<size_t>(k)].c; }

void level2equations(const std::vector<int>& coefs) {
  BatchQuestion q(hascmdfile(), keyword(CmdKey::level2));
  std::printf("\n\nLevel-2 predictor variable specification\n");
  veq::choicemenu("Which level-2 variables do you wish to use?\n", mdm.n2, mdm.l2names.data(), 0);
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int gi = static_cast<int>(g);
    std::printf(" Which level-2 predictors to model %8.8s%s", l1slot(coefs[g]), g == 0 ? "?\n" : " slope?\n");
    // -1: the terms of the previous coefficient; the first has none to copy, and keeps its own.
    const std::vector<int> row = mv::askpredictorrow("  Level-2 predictor? (Enter 0 to end)", mdm.n2, [&](std::vector<int>& r) {
      // The previous row is already in mspec, because each answer is stored before the next
      // coefficient is asked about.
      if (g > 0) {
        r.clear();
        for (int l = 0; l < mspec.nl2terms[g - 1]; ++l) r.push_back(mspec.l2at(gi - 1, l));
      }
      return true;
    });
    // Overwrites all n2 + 1 places, so no term of an earlier row survives. With n2 = 3 and the
    // answer 1, 3 the places hold 1, 3, -99, -99.
    for (int l = 0; l <= mdm.n2; ++l) mspec.l2at(gi, l) = l < static_cast<int>(row.size()) ? row[static_cast<size_t>(l)] : -99;
    mspec.nl2terms[g] = static_cast<int>(row.size());
    // Random until constraints says otherwise, which is why that question comes after this one.
    mspec.fixedcoef[g] = 0;
    for (int z : row)
      if (z > 0) mspec.l2used[static_cast<size_t>(z)] = 1;
  }
}

void constraints(const std::vector<int>& coefs) {
  BatchQuestion q(hascmdfile(), keyword(CmdKey::level2));
  if (!askyesno("\n\nDo you want to constrain the variances in any of the level-2 random\n effects to zero?")) return;
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int b = coefs[g];
    // Just a subject-invariant variable may have a random effect, so the user has a choice for
    // these alone; the others are fixed with a message. readzfile sets this flag for the columns
    // of the occasion design.
    if (mdm.occflags[static_cast<size_t>(b)] == 1) {
      if (askyesno(strfmt(" Do you want to fix %8.8s?", l1slot(b)).c_str())) mspec.fixedcoef[g] = 1;
    } else {
      std::printf("%s is not subject-invariant, and must be fixed.\n", l1slot(b));
      mspec.fixedcoef[g] = 1;
    }
  }
}

void level2centering() {
  BatchQuestion q(hascmdfile(), keyword(CmdKey::level2));
  if (!askyesno("\n Do you want to center any level-2 predictors?")) return;
  std::printf(" (Enter 0 for no centering, 2 for grand-mean)\n");
  // Asks just about variables that some level-2 equation uses, starting from 1. The letter '0' or
  // '2' becomes the number 0 or 2.
  for (int k = 1; k <= mdm.n2; ++k)
    if (mspec.l2used[static_cast<size_t>(k)])
      mspec.l2center[static_cast<size_t>(k)] = veq::askletter(strfmt(" How do you want to center %8.8s?", l2slot(k)), "02") - '0';
}

void lvrroles(const std::vector<int>& coefs) {
  BatchQuestion q(hascmdfile(), keyword(CmdKey::lvr));
  if (!askyesno("Do you want to do a latent variable regression?")) return;
  // The same rule as in readlvr: roles go to the occasions under the unrestricted structure and to
  // the coefficients otherwise.
  const bool occasions = mspec.covstructure == kUnrestricted;
  const size_t n = occasions ? static_cast<size_t>(mdm.ntime) : coefs.size();
  std::vector<int> roles(n, 0);
  std::printf("\nEnter o for outcome, p for predictor, or i to ignore\n");
  int bad = 0;
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    const char* name = occasions ? mdm.occasionnames[i].c : l1slot(coefs[i]);
    roles[i] = veq::askrole(strfmt("How do you want to handle %8.8s?", name), bad, kExitNoResponse);
    any = any || roles[i] > 0;
  }
  // When everything is ignored the result is the same as answering no.
  mspec.lvrroles = any ? roles : std::vector<int>{};
  mspec.lvrgiven = any ? 1 : 0;
}

void hypotheses(const std::vector<int>& coefs) {
  BatchQuestion q(hascmdfile(), keyword(CmdKey::hypoth));
  if (!askyesno(" Do you wish to specify a multivariate hypothesis for the fixed effects?")) return;
  constexpr mv::HypothesisTexts tx = {"Do you wish to specify another contrast as part of this hypothesis?",
                                      " Do you wish to specify another hypothesis?", false};
  mv::askhypotheses(mspec.contrasts, mspec.nfixed, kMaxHypotheses, tx, [&](std::vector<double>& row) {
    // The contrast column runs on through all coefficients and their terms: with 2 terms for the
    // first and 1 for the second, columns 0, 1 and 2 are shown as G00, G01 and G10. Each index
    // shows its last digit alone, so coefficient 12 appears as 2.
    size_t i = 0;
    for (size_t g = 0; g < coefs.size(); ++g)
      for (int l = 0; l < mspec.nl2terms[g]; ++l, ++i) {
        std::printf(" Enter contrast value for %8.8s/%8.8s, G%d%d (0 to ignore)", l1slot(coefs[g]),
                    l2slot(mspec.l2at(static_cast<int>(g), l)), static_cast<int>(g) % 10, l % 10);
        row[i] = veq::askdouble(" ", -1000000, 1000000);
      }
  });
}

}  // namespace

void modeldialogue() {
  KeywordCounters& kc = mspec.kc;
  const mv::DialogueModel d{mspec, kc, mdm, hascmdfile(), kProgram};
  mv::level1dialogue(d, kTexts, !kc.level1 || !kc.level2);
  const std::vector<int> coefs = coefvariables();
  // Taken anew from the selected variables, so it holds for a model from the command file as well
  // as for one just entered.
  mspec.ncoef = static_cast<int>(coefs.size());
  if (!kc.level2) level2equations(coefs);
  // Summed again from the rows, whichever way they were filled, before the hypotheses use it as
  // the length of a contrast row.
  mspec.nfixed = 0;
  for (size_t g = 0; g < coefs.size(); ++g) mspec.nfixed += mspec.nl2terms[g];
  if (!kc.level2) constraints(coefs);
  // Asked when there are more terms than coefficients: three coefficients with one term each give
  // 3 and no question, a fourth term brings it up.
  if (!kc.level2 && mspec.nfixed > mspec.ncoef) level2centering();
  mv::coefcentering(mspec, coefs);
  // hypothno suppresses both the latent variable and the hypothesis questions, not just the
  // second.
  if (!kc.hypothno) {
    if (!kc.lvr && !kc.hypotheses) veq::centerline("ADDITIONAL PROGRAM FEATURES");
    if (!kc.lvr) lvrroles(coefs);
    if (!kc.hypotheses) hypotheses(coefs);
  }
  // Set outside hypotheses, so the contrast matrix has the right width even when that question was
  // skipped.
  mspec.contrasts.F = mspec.nfixed;
  mv::outputdialogue(d, kTexts);
}

}  // namespace nokt
