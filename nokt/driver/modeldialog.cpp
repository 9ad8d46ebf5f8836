#include "nokt/driver/modeldialog.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/report/report.h"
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

constexpr size_t kTitleMax = 63;
// The largest iteration count the dialogue takes.
constexpr long kMaxDialogueIterations = 10000;

bool hascmdfile() { return !runfiles.cmdname.empty(); }
const char* l1slot(int k) { return mdm.l1names[static_cast<size_t>(k)].c; }
const char* l2slot(int k) { return mdm.l2names[static_cast<size_t>(k)].c; }

void analysistype() {
  BatchQuestion q(hascmdfile(), "R_E_MODEL:");
  std::printf("Enter type %s analysis:\n\n", "NOKT");
  std::printf("  1) Unrestricted\n");
  std::printf("  2) Random effects model with homogeneous level-1 variance\n");
  std::printf("  3) Random effects model with heterogeneous level-1 variance\n");
  std::printf("  4) Random effects model with log-linear model for level-1 variance\n");
  std::printf("  5) Random effects model with first-order autoregressive level-1 variance\n\n");
  mspec.covstructure = static_cast<int>(veq::asklong("type of analysis:", 1, 5)) - 1;
  if (mspec.covstructure != kUnrestricted)
    mspec.skipunrestricted = askyesno("Do you want to skip the unrestricted iterations?");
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
    const int k = static_cast<int>(veq::asklong(" level-1 predictor? (Enter 0 to end)", 0, mdm.n1));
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
  if (!askyesno("\n Do you want to center any level-1 predictors?")) return;
  std::printf(" (Enter 0 for no centering, enter 1 for group-mean, 2 for grand-mean)\n");
  for (int k = 1; k <= mdm.n1; ++k)
    if (mspec.l1select[static_cast<size_t>(k)] == 1)
      mspec.l1center[static_cast<size_t>(k)] = veq::askletter(strfmt(" How do you want to center %8.8s?", l1slot(k)), "012") - '0';
}

void level2equations(const std::vector<int>& coefs) {
  BatchQuestion q(hascmdfile(), "LEVEL2:");
  std::printf("\n\nLevel-2 predictor variable specification\n");
  veq::choicemenu("Which level-2 variables do you wish to use?\n", mdm.n2, mdm.l2names.data(), 0);
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int gi = static_cast<int>(g);
    std::vector<int> row{0};
    std::printf(" Which level-2 predictors to model %8.8s%s", l1slot(coefs[g]), g == 0 ? "?\n" : " slope?\n");
    while (static_cast<int>(row.size()) - 1 < mdm.n2) {
      const int k = static_cast<int>(veq::asklong("  Level-2 predictor? (Enter 0 to end)", -1, mdm.n2));
      if (k == 0) break;
      if (k == -1) {
        // The terms of the previous coefficient; the first has none to copy, and keeps its own.
        if (g > 0) {
          row.clear();
          for (int l = 0; l < mspec.nl2terms[g - 1]; ++l) row.push_back(mspec.l2at(gi - 1, l));
        }
        break;
      }
      if (std::find(row.begin(), row.end(), k) != row.end()) {
        std::printf("You have already chosen that variable!\n");
        continue;
      }
      row.push_back(k);
    }
    for (int l = 0; l <= mdm.n2; ++l) mspec.l2at(gi, l) = l < static_cast<int>(row.size()) ? row[static_cast<size_t>(l)] : -99;
    mspec.nl2terms[g] = static_cast<int>(row.size());
    mspec.fixedcoef[g] = 0;
    for (int z : row)
      if (z > 0) mspec.l2used[static_cast<size_t>(z)] = 1;
  }
}

void constraints(const std::vector<int>& coefs) {
  BatchQuestion q(hascmdfile(), "LEVEL2:");
  if (!askyesno("\n\nDo you want to constrain the variances in any of the level-2 random\n effects to zero?")) return;
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int b = coefs[g];
    if (mdm.occflags[static_cast<size_t>(b)] == 1) {
      if (askyesno(strfmt(" Do you want to fix %8.8s?", l1slot(b)).c_str())) mspec.fixedcoef[g] = 1;
    } else {
      std::printf("%s is not subject-invariant, and must be fixed.\n", l1slot(b));
      mspec.fixedcoef[g] = 1;
    }
  }
}

void level2centering() {
  BatchQuestion q(hascmdfile(), "LEVEL2:");
  if (!askyesno("\n Do you want to center any level-2 predictors?")) return;
  std::printf(" (Enter 0 for no centering, 2 for grand-mean)\n");
  for (int k = 1; k <= mdm.n2; ++k)
    if (mspec.l2used[static_cast<size_t>(k)])
      mspec.l2center[static_cast<size_t>(k)] = veq::askletter(strfmt(" How do you want to center %8.8s?", l2slot(k)), "02") - '0';
}

void lvrroles(const std::vector<int>& coefs) {
  BatchQuestion q(hascmdfile(), "LVR:");
  if (!askyesno("Do you want to do a latent variable regression?")) return;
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
  mspec.lvrroles = any ? roles : std::vector<int>{};
  mspec.lvrgiven = any ? 1 : 0;
}

void hypotheses(const std::vector<int>& coefs) {
  BatchQuestion q(hascmdfile(), "HYPOTH:");
  if (!askyesno(" Do you wish to specify a multivariate hypothesis for the fixed effects?")) return;
  ContrastMatrix& c = mspec.contrasts;
  c.clear();
  c.F = mspec.nfixed;
  for (int h = 0; h < kMaxHypotheses; ++h) {
    for (int r = 0;; ++r) {
      if (r > 0 && !askyesno("Do you wish to specify another contrast as part of this hypothesis?")) break;
      std::vector<double> row(static_cast<size_t>(c.F), 0.0);
      size_t i = 0;
      for (size_t g = 0; g < coefs.size(); ++g)
        for (int l = 0; l < mspec.nl2terms[g]; ++l, ++i) {
          std::printf(" Enter contrast value for %8.8s/%8.8s, G%d%d (0 to ignore)", l1slot(coefs[g]),
                      l2slot(mspec.l2at(static_cast<int>(g), l)), static_cast<int>(g) % 10, l % 10);
          row[i] = veq::askdouble(" ", -1000000, 1000000);
        }
      c.rows.push_back(row);
      c.rowcount[h] += 1;
    }
    if (h + 1 == kMaxHypotheses || !askyesno(" Do you wish to specify another hypothesis?")) break;
  }
}

}  // namespace

void modeldialogue() {
  KeywordCounters& kc = mspec.kc;
  if (!kc.remodel) analysistype();
  if (mspec.outcome == 0) outcome();
  if (!kc.level1 || !kc.level2) veq::centerline(strfmt("SPECIFYING AN %s MODEL", "NOKT").c_str());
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
  if (!kc.level2) level2equations(coefs);
  mspec.nfixed = 0;
  for (size_t g = 0; g < coefs.size(); ++g) mspec.nfixed += mspec.nl2terms[g];
  if (!kc.level2) constraints(coefs);
  if (!kc.level2 && mspec.nfixed > mspec.ncoef) level2centering();
  // The centring codes in coefficient order as well.
  std::fill(mspec.coefcenter.begin(), mspec.coefcenter.end(), 0);
  for (size_t g = 0; g < coefs.size(); ++g) mspec.coefcenter[g] = mspec.l1center[static_cast<size_t>(coefs[g])];
  if (!kc.hypothno) {
    if (!kc.lvr && !kc.hypotheses) veq::centerline("ADDITIONAL PROGRAM FEATURES");
    if (!kc.lvr) lvrroles(coefs);
    if (!kc.hypotheses) hypotheses(coefs);
  }
  mspec.contrasts.F = mspec.nfixed;
  if (!kc.numit || !kc.title || !kc.output) veq::centerline("OUTPUT SPECIFICATION");
  if (!kc.numit) {
    BatchQuestion q(hascmdfile(), "NUMIT:");
    mspec.numit = static_cast<int>(veq::asklong("How many iterations do you want to do?", 0, kMaxDialogueIterations));
  }
  if (!kc.title) {
    BatchQuestion q(hascmdfile(), "TITLE:");
    std::string t;
    (void)veq::askline(" Enter a problem title:", t);
    mspec.title = t.substr(0, kTitleMax);
  }
  if (!kc.output) {
    BatchQuestion q(hascmdfile(), "OUTPUT:");
    std::string o;
    (void)veq::askline(" Enter name of output file:", o);
    mspec.outputname = o;
  }
}

}  // namespace nokt
