// The console model dialogue: asks for everything the command file left open, in a fixed order,
// each question skipped when its keyword was given. Answers come from standard input (a response
// file under -r); every question reads a bounded number of lines, so input that ends never hangs.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/cmdfile/cmdkeys.h"
#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/run/prompt.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "common/report/strfmt.h"
#include "common/cmdfile/thold.h"
#include "veq2/cmdfile/cmdfile.h"
#include "veq2/driver/dialogneed.h"
#include "veq2/results/explore.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/modelspec.h"
#include "veq2/driver/postprocess.h"
#include "veq2/model/runstate.h"
#include "veq2/driver/modeldialog.h"
#include "veq2/model/mdmstate.h"
#include "veq2/model/family.h"

namespace veq2 {

using veq::fatalexit;
using veq::strfmt;

namespace {

using veq::CmdKey;

// Turns console answers into the model that the analysis will fit. modeldialog runs the steps in a
// fixed order, and flags in given tell a step which answers already exist. Choices of level-1
// variables become marks in mia.l1sel, coefslots turns those marks into a list of coefficients,
// and rowof locates a coefficient's row in the per-set arrays for level-2 terms, fixed effects and
// centring. Later steps read what earlier ones stored, such as the gamma count that decides
// whether random effects are asked about. The arrays must have been sized by allocmodelarrays
// before the dialogue starts.
const char* word(CmdKey key) { return veq::cmdword(veq::ProgramId::veq2, key); }

bool vkmdm() { return flags.vknownmdm || mdmflags.vknownmdm; }
// Both kinds carry threshold coefficients and use a single set of equations, so the dialogue
// treats them alike.
bool ordinal() {
  const veq::FamilyKind k = outcomefamily().kind;
  return k == veq::FamilyKind::ordinal || k == veq::FamilyKind::qorva;
}
bool multinomial() { return outcomefamily().kind == veq::FamilyKind::multinomial; }
// Gives the flat index of entry q in equation set set. With n1p = 5, entry 3 of set 2 is at 13.
// The second argument is a variable slot for l1sel, l1use and l1centre, but a position in
// coefslots for l2map, nl2terms and fixedcoef. A change of n1p moves the rows of later sets.
size_t rowof(int set, int q) { return static_cast<size_t>(set) * mc.n1p + q; }

// A question the dialogue reads itself: "%s " and a line, converted with atol; a value outside
// lo..hi is unusable, and after ten unusable lines the run ends (code 100).
long askown(const std::string& prompt, long lo, long hi) {
  std::string line;
  for (int i = 0; i < veq::kMaxAnswers; ++i) {
    // A failed read uses up one attempt like a bad number does, so exhausted input leaves the loop
    // after kMaxAnswers tries.
    if (!veq::askline(prompt.c_str(), line)) continue;
    // Text that does not start with a number converts to 0. Where 0 lies in the range it is taken
    // as the answer, which ends a list of choices.
    long v = std::atol(line.c_str());
    if (v >= lo && v <= hi) return v;
  }
  veq::noproperresponse();
}

// Points into the name table without a range check, so v must be a valid slot. The pointer must
// not be kept across askoutcome, which may resize that table.
const char* l1c(int v) { return varnames.l1names[static_cast<size_t>(v)].c; }
const char* l2c(int v) { return varnames.l2names[static_cast<size_t>(v)].c; }

// Slots of the level-1 coefficients of equation set 0, in model order.
std::vector<int> coefslots() {
  // The outcome is marked -1 and an unused variable 0, so both are left out. Marks of 1, 0, -1, 1,
  // 0 give slots 0 and 3, which makes variable 3 coefficient number 1.
  std::vector<int> s;
  for (int v = 0; v < mc.n1p; ++v)
    if (mia.l1sel[static_cast<size_t>(v)] > 0) s.push_back(v);
  return s;
}
// Threshold slots lie directly after the last data variable, so in the ascending list from
// coefslots they come last.
bool isthreshold(int slot) { return ordinal() && slot > counts.n1; }

// 1. Non-linear type.
void asknonlinear() {
  if (given.hadnonlin || given.hadlevel1) return;
  if (!veq::askyesno("Do you want to do a non-linear analysis?")) return;
  long t = veq::asknonlineartype();
  // Types pair up: 1 and 2, 3 and 4, 5 and 6 share a nonlinkind. In the first two pairs the second
  // type adds trialsflag, in the last pair it sets catkind.
  switch (t) {
    case 1: flags.nonlinkind = 1; break;
    case 2: flags.nonlinkind = 1; flags.trialsflag = 1; break;
    case 3: flags.nonlinkind = 2; break;
    case 4: flags.nonlinkind = 2; flags.trialsflag = 1; break;
    case 5: flags.nonlinkind = 3; break;
    default: flags.nonlinkind = 3; flags.catkind = 1; break;
  }
  settings.macroit = static_cast<int>(veq::asklong("Enter maximum number of macro iterations:", 1, 100000));
  settings.microit = static_cast<int>(veq::asklong("Enter maximum number of micro iterations:", 1, 100000));
  if (t <= 4) {
    // Declining over-dispersion fixes the level-1 variance at 1. Accepting leaves fixsigma2 as it
    // was.
    if (!veq::askyesno("Do you wish to allow over-dispersion at level 1?")) settings.fixsigma2 = 1.0;
    settings.popavit = 1;
  }
  if (t == 1 || t == 3) {
    if (veq::askyesno("Do you want to do the Laplace iterations?")) {
      // Choosing Laplace also turns on full maximum likelihood. It is offered for types 1 and 3,
      // the two that reach this point without trialsflag.
      settings.emlaplaceorder += 1;
      settings.fullml += 1;
      settings.emlaplaceit = static_cast<int>(veq::asklong("Enter maximum number of Laplace macro iterations", 1, 100000));
    }
  }
  // Both limits have been asked for here, so the general iteration question near the end must be
  // skipped or it would overwrite microit.
  given.hadnumit = 1;
}

// 2. Outcome; returns false when the model needs no exploration menus (multi-category).
bool askoutcome() {
  veq::centerline("SPECIFYING A LEVEL-1 OUTCOME VARIABLE");
  veq::choicemenu("Please specify a level-1 outcome variable", counts.n1, varnames.l1names.data(), 0);
  int v = static_cast<int>(askown("What is the outcome variable:", 1, counts.n1));
  // The mark -1 keeps the outcome out of coefslots, which takes positive marks, and out of the
  // trials choice, which needs a mark of 0.
  mia.l1sel[static_cast<size_t>(v)] = -1;
  mia.outcome = v;
  mia.outcomename = varnames.l1names[static_cast<size_t>(v)];
  mia.l1use[static_cast<size_t>(v)] = v;
  // Other families are finished here and go on to the exploration menus. The rest of the function
  // reshapes the arrays for a categorical outcome.
  if (!outcomefamily().categorical()) return true;
  long c = veq::asklong(strfmt("How many categories does %s have?", varnames.l1names[static_cast<size_t>(v)].c).c_str(),
                        2, 1000000);
  veq::checkcategories(static_cast<int>(c));
  flags.ncategories = static_cast<int>(c);
  if (ordinal()) {
    checkthold();
    // M categories have M - 1 cut points, and M - 2 of them become extra coefficients beside the
    // intercept. Four categories add THOLD2 and THOLD3 in slots n1 + 1 and n1 + 2.
    const int nthold = flags.ncategories - 2;
    // Cutting the table back to slot 0 and the data variables makes the first threshold name land
    // in slot n1 + 1, as isthreshold expects.
    varnames.l1names.resize(static_cast<size_t>(counts.n1) + 1);
    for (int k = 0; k < nthold; ++k) {
      int num = k + 2;
      std::string nm = num < 10 ? strfmt("THOLD%1d      ", num) : strfmt("THOLD%2d     ", num);
      varnames.l1names.push_back(veq::makename(nm, 8));
    }
    mc.n1p = counts.n1 + 1 + nthold;
    mc.neqsets = 1;
  } else {
    mc.n1p = counts.n1 + 1;
    // A multinomial outcome has one set of equations for each category but one, so three
    // categories give two sets.
    mc.neqsets = flags.ncategories - 1;
  }
  // The arrays take their shape from n1p and neqsets, so sizing follows both assignments. The
  // outcome marks are then written for each set under the new layout.
  sizemodelarrays();
  for (int s = 0; s < mc.neqsets; ++s) {
    mia.l1sel[rowof(s, v)] = -1;
    mia.l1use[rowof(s, v)] = v;
  }
  // Thresholds belong to the model without being chosen, so they are marked here. askintercept
  // adds them to ncoef later, because asklevel1 resets that count.
  if (ordinal())
    for (int k = counts.n1 + 1; k < mc.n1p; ++k) mia.l1sel[static_cast<size_t>(k)] = 1;
  return false;
}

const char* kSpecify = "   Specify an VEQ model?                     Enter %1d\n";
const char* kNewOutcome = "   Define a new outcome variable?            Enter %1d\n";
const char* kExit = "   Exit?                                     Enter %1d\n";

// 3. Exploration menus; returns true when a new outcome is to be defined.
bool explorationmenus() {
  // The first menu offers means, the second correlations, and the third has no exploration left.
  // Choosing option 1 moves on to the next menu, and the third returns or exits on any accepted
  // answer, so the loop ends.
  int menu = 1;
  for (;;) {
    std::printf("\nDo you wish to:\n\n");
    if (menu == 1) std::printf("   Examine means,variances,chi-squared, etc? Enter %1d \n", 1);
    if (menu == 2) std::printf("   Examine correlations among univariate \n   coefficients and level-2 variables?       Enter %1d\n", 1);
    // The first two menus use number 1 for exploring, so specify, new outcome and exit become 2, 3
    // and 4. In the third they are 1, 2 and 3, which is why its answers are tested separately.
    const int base = menu == 3 ? 0 : 1;
    std::printf(kSpecify, base + 1);
    std::printf(kNewOutcome, base + 2);
    std::printf(kExit, base + 3);
    long a = askown("What do you want to do?", 1, 5);
    if (menu == 3) {
      freeexplore();
      if (a == 3) fatalexit(veq::kExitOk);
      if (a == 2) return true;
      return false;
    }
    if (a == 2) {
      freeexplore();
      return false;
    }
    if (a == 3) {
      freeexplore();
      return true;
    }
    if (a == 4) fatalexit(veq::kExitOk);
    if (a == 1) {
      if (menu == 1) exploremeans();
      else exploreslopes();
    }
    menu += 1;
  }
}

// 5. Level-1 predictors.
void asklevel1() {
  if (given.hadlevel1) return;
  mc.ncoef = 0;
  std::printf("Level-1 predictor variable specification\n");
  veq::choicemenu("Which level-1 predictors do you wish to use?", counts.n1, varnames.l1names.data(), mia.outcome);
  // Limits the number of choices to the variables that can still be chosen. With four variables
  // and one of them the outcome, the loop stops by itself after three.
  const int avail = vkmdm() ? counts.n1 : counts.n1 - (mia.outcome > 0 ? 1 : 0);
  int chosen = 0;
  while (chosen < avail) {
    int v = static_cast<int>(askown(" level-1 predictor? (Enter 0 to end)", 0, counts.n1));
    // This test must come before the one for the outcome. In a v-known run mia.outcome can be 0,
    // and 0 would then be refused as the outcome instead of ending the list.
    if (v == 0) break;
    if (v == mia.outcome) {
      std::printf(" That is the outcome variable!\n");
      continue;
    }
    if (mia.l1sel[static_cast<size_t>(v)] == 1) {
      std::printf("You have already chosen that variable!\n");
      continue;
    }
    mia.l1sel[static_cast<size_t>(v)] = 1;
    mia.l1use[static_cast<size_t>(v)] = v;
    mc.ncoef += 1;
    chosen += 1;
  }
}

// 6. Trials or exposure.
void asktrials() {
  // Needed for families that scale by a second variable. It runs after asklevel1 so that the
  // chosen predictors are already marked.
  if (!outcomefamily().multiplier() || given.hadnonlin) return;
  for (;;) {
    std::printf("\nFor the non-linear analysis, which variable indicates the ");
    long v = askown(outcomefamily().logit() ? "number of trials?" : "exposure?", 1, counts.n1);
    // A nonzero mark means the variable is the outcome or a predictor, and neither may serve as
    // trials or exposure. A usable one is entered in l1use but keeps its mark of 0, so it gets no
    // coefficient.
    if (mia.l1sel[static_cast<size_t>(v)] != 0) {
      std::printf("You have already chosen that variable!\n");
      continue;
    }
    flags.trialsvar = static_cast<int>(v);
    mia.l1use[static_cast<size_t>(v)] = static_cast<int>(v);
    return;
  }
}

// 7. Level-1 centring.
void askl1centring() {
  // At this point ncoef counts predictors without the intercept, so a count below 1 means there is
  // nothing to center. Running after askintercept would make this test pass for a model with an
  // intercept alone.
  if (given.hadlevel1 || mc.ncoef < 1 || vkmdm()) return;
  if (!veq::askyesno("\n Do you want to center any level-1 predictors?")) return;
  std::printf(" (Enter 0 for no centering, enter 1 for group-mean, 2 for grand-mean)\n");
  for (int v = 1; v <= counts.n1; ++v) {
    if (mia.l1sel[static_cast<size_t>(v)] != 1) continue;
    char c = veq::askletter(strfmt(" How do you want to center %8.8s?", l1c(v)), "012");
    // The answer is a digit character, so subtracting '0' stores the code itself: '2' becomes 2.
    mia.l1centre[static_cast<size_t>(v)] = c - '0';
  }
}

// 8-9. Intercept and category sets.
void askintercept() {
  // An ordinal model is not offered this choice, since its thresholds are defined beside an
  // intercept.
  if (!given.hadnobase && !ordinal())
    flags.nointercept1 = veq::askyesno("\nDo you want to set the level-1 intercept to zero in this analysis?");
  if (flags.nointercept1 == 0 && !given.hadlevel1 && !vkmdm()) {
    mia.l1sel[0] = 1;
    mc.ncoef += 1;
  }
  // Matches the threshold slots marked in askoutcome. Two predictors, an intercept and four
  // categories give 2 + 1 + 2 = 5 coefficients.
  if (ordinal() && !given.hadlevel1) mc.ncoef += flags.ncategories - 2;
  // The questions so far filled set 0. Its marks, centring and use are copied to the other sets
  // here, after the intercept is settled, so that the sets agree.
  if (multinomial())
    for (int s = 1; s < mc.neqsets; ++s)
      for (int v = 0; v < mc.n1p; ++v) {
        mia.l1sel[rowof(s, v)] = mia.l1sel[static_cast<size_t>(v)];
        mia.l1centre[rowof(s, v)] = mia.l1centre[static_cast<size_t>(v)];
        mia.l1use[rowof(s, v)] = mia.l1use[static_cast<size_t>(v)];
      }
}

int nsetsasked() { return ordinal() ? 1 : mc.neqsets; }

void countgammas() {
  // Counts the terms in each row of l2map up to the end mark -99 or the full width n2p. A row
  // holding 0, 3, -99 has two terms. The total starts again from 0, so the function can be called
  // repeatedly.
  mc.ngammas = 0;
  const int gsets = multinomial() ? mc.neqsets : 1;
  const std::vector<int> slots = coefslots();
  for (int s = 0; s < mc.neqsets; ++s)
    for (int q = 0; q < static_cast<int>(slots.size()); ++q) {
      const size_t row = rowof(s, q) * mc.n2p;
      int n = 0;
      while (n < mc.n2p && mia.l2map[row + n] != -99) ++n;
      mia.nl2terms[rowof(s, q)] = n;
      if (s < gsets) mc.ngammas += n;
    }
}

// 10. Level-2 predictors.
void asklevel2() {
  if (given.hadlevel2) return;
  std::printf("\n\nLevel-2 predictor variable specification\n");
  veq::choicemenu("Which level-2 variables do you wish to use?\n", counts.n2, varnames.l2names.data(), 0);
  const std::vector<int> slots = coefslots();
  for (int s = 0; s < nsetsasked(); ++s) {
    if (multinomial()) std::printf("For category %d:\n", s + 1);
    for (int q = 0; q < static_cast<int>(slots.size()); ++q) {
      if (isthreshold(slots[q])) continue;
      const size_t row = rowof(s, q) * mc.n2p;
      // Entry 0 of the row is the level-2 intercept, so each coefficient has at least one term.
      // Chosen predictors start at entry 1, and the n2p entries leave room for n2 of them.
      mia.l2map[row] = 0;
      std::printf(" Which level-2 predictors to model %8.8s", l1c(slots[q]));
      std::printf(slots[q] > 0 ? " slope?\n" : "?\n");
      int places = 1;
      while (places < mc.n2p) {
        int v = static_cast<int>(askown("  Level-2 predictor? (Enter 0 to end)", -1, counts.n2));
        if (v == 0) break;
        if (v == -1) {
          // The first coefficient of a set has no previous row: it keeps the intercept alone.
          if (q > 0) {
            const size_t prev = rowof(s, q - 1) * mc.n2p;
            // Copies the full width with its end marks, replacing choices already made for this
            // row. The variables were marked as used when the previous row was answered.
            for (int k = 0; k < mc.n2p; ++k) mia.l2map[row + k] = mia.l2map[prev + k];
          }
          break;
        }
        bool dup = false;
        for (int k = 0; k < places; ++k) dup = dup || mia.l2map[row + k] == v;
        if (dup) {
          std::printf("You have already chosen that variable!\n");
          continue;
        }
        mia.l2map[row + places++] = v;
        // A level-2 predictor is marked both for the analysis and for the level-2 residual file,
        // so it appears there without being asked for again.
        mia.l2resuse[static_cast<size_t>(v)] = v;
        mia.l2use[static_cast<size_t>(v)] = v;
      }
    }
  }
  // Must follow the last change to l2map, because the random-effect, centring, constraint and
  // contrast steps work from these counts.
  countgammas();
}

// 11. Random effects.
void askrandom() {
  if (mc.ngammas <= 0 || given.hadrandom) return;
  if (!veq::askyesno("\n\nDo you want to constrain the variances in any of the level-2 random\n effects to zero?")) return;
  const std::vector<int> slots = coefslots();
  for (int s = 0; s < nsetsasked(); ++s) {
    if (multinomial()) std::printf("For category %d:\n", s + 1);
    for (int q = 0; q < static_cast<int>(slots.size()); ++q) {
      if (isthreshold(slots[q])) {
        mia.fixedcoef[rowof(s, q)] = 1;
        continue;
      }
      // The mark is stored by coefficient position, not by variable slot. askextra and asklvr read
      // it at the same position and pass over a fixed coefficient.
      if (veq::askyesno(strfmt(" Do you want to fix %8.8s?", l1c(slots[q])).c_str())) mia.fixedcoef[rowof(s, q)] = 1;
    }
  }
}

// 12. Level-2 centring.
void askl2centring() {
  // For a linear outcome each coefficient has at least its intercept term, so equal counts mean
  // that no level-2 predictor was chosen and nothing can be centered.
  if (given.hadlevel2 || mc.ngammas == mc.ncoef || vkmdm()) return;
  if (!veq::askyesno("\n Do you want to center any level-2 predictors?")) return;
  markcentered(mc.neqsets);
  std::printf(" (Enter 0 for no centering, 2 for grand-mean)\n");
  for (int v = 1; v <= counts.n2; ++v) {
    // Only variables that carry the mark -v are offered, so markcentered has to run before the
    // loop. The answer, 0 or 2, replaces the mark.
    if (mia.l2centre[static_cast<size_t>(v)] != -v) continue;
    char c = veq::askletter(strfmt(" How do you want to center %8.8s?", l2c(v)), "02");
    mia.l2centre[static_cast<size_t>(v)] = c - '0';
  }
}

// 15. Deletion basis.
void askdeletion() {
  if (given.hadl1deletion || vkmdm() || mdmflags.deletenow) return;
  if (!veq::askyesno("Do you want to specify a set of level-1 variables as the basis for deletion?")) return;
  veq::choicemenu("Which level-1 variables are the basis for deletion?", counts.n1, varnames.l1names.data(), mia.outcome);
  for (int chosen = 0; chosen < counts.n1 - 1;) {
    int v = static_cast<int>(askown(" level-1 predictor? (Enter 0 to end)", 0, counts.n1));
    if (v == 0) break;
    if (v == mia.outcome) {
      std::printf(" That is the outcome variable!\n");
      continue;
    }
    // This array starts at 0 for variable 1, unlike l1sel and l1use, which are indexed by the slot
    // itself. The test for 0 above keeps the index from going negative.
    mia.l1delbasis[static_cast<size_t>(v - 1)] = 2;
    chosen += 1;
  }
}

// 16. Level-2 variables to consider for each random coefficient.
void askextra() {
  if (given.hadextra) return;
  veq::choicemenu(
      "\n\nSelect the level-2 variables that you might consider for\ninclusion as predictors in subsequent models.",
      counts.n2, varnames.l2names.data(), 0);
  const std::vector<int> slots = coefslots();
  for (int s = 0; s < nsetsasked(); ++s) {
    if (multinomial()) std::printf("For category %d:\n", s + 1);
    // Remembers the last coefficient that was asked about. It can differ from q - 1, because
    // thresholds and fixed coefficients are skipped and have no list to copy from.
    int prevq = -1;
    for (int q = 0; q < static_cast<int>(slots.size()); ++q) {
      if (isthreshold(slots[q]) || mia.fixedcoef[rowof(s, q)] == 1) continue;
      // The two arrays have different row widths: 12 places per coefficient in l2extra and n2p in
      // l2map. The limit below is the smaller of 12 and n2, so 20 variables still allow 12
      // choices.
      const size_t row = rowof(s, q) * 12;
      const size_t map = rowof(s, q) * mc.n2p;
      std::printf("Which level-2 variables to model %8.8s", l1c(slots[q]));
      std::printf(slots[q] > 0 ? " slope?\n" : "?\n");
      int places = 0;
      const int limit = counts.n2 < 12 ? counts.n2 : 12;
      while (places < limit) {
        int v = static_cast<int>(askown(" Level-2 variable? (Enter 0 to end)", -1, counts.n2));
        if (v == 0) break;
        if (v == -1) {
          if (prevq >= 0) {
            const size_t prev = rowof(s, prevq) * 12;
            for (int k = 0; k < 12; ++k) mia.l2extra[row + k] = mia.l2extra[prev + k];
          }
          break;
        }
        bool dup = false;
        // A candidate must be new to the model, so it is compared with the terms already in the
        // coefficient's equation and then with the candidates chosen so far.
        for (int k = 0; k < mc.n2p && mia.l2map[map + k] != -99; ++k) dup = dup || mia.l2map[map + k] == v;
        for (int k = 0; k < places; ++k) dup = dup || mia.l2extra[row + k] == v;
        if (dup) {
          std::printf("You have already chosen that variable!\n");
          continue;
        }
        mia.l2extra[row + places++] = v;
      }
      prevq = q;
    }
  }
}

// 17. Heterogeneous level-1 variance.
void askhetero() {
  if (given.hadheterol1var || !outcomefamily().linear()) return;
  if (!veq::askyesno("\nDo you want to run this analysis with a heterogeneous sigma^2?")) return;
  // The heterogeneous variance model is estimated by full maximum likelihood. This happens before
  // the hypothesis step, whose deviance question depends on the setting.
  settings.fullml = 1;
  flags.hetl1vars.clear();
  // A round that chooses nothing repeats; ten empty rounds end the run.
  for (int round = 0; flags.hetl1vars.empty(); ++round) {
    if (round >= veq::kMaxAnswers) veq::noproperresponse();
    std::printf("\nEnter variables for C\n");
    for (int v = 1; v <= counts.n1; ++v)
      if (veq::askyesno(strfmt("Should %s be in C? ", l1c(v)).c_str())) flags.hetl1vars.push_back(v);
    if (flags.hetl1vars.empty()) std::printf("You must choose at least one variable to go in C\n");
  }
  flags.nhetl1vars = static_cast<int>(flags.hetl1vars.size());
  settings.macroit = static_cast<int>(veq::asklong("\nEnter number of macro iterations", 0, 100000));
  settings.microit = static_cast<int>(veq::asklong("Enter number of micro iterations", 0, 100000));
  // Both iteration limits were just asked for, which makes the later general question unnecessary.
  given.hadnumit = 1;
}

// Labels one gamma for the prompts: the level-1 coefficient's name, the level-2 variable's name
// and the index digits shown after G. The names are copied into strings, so they do not depend on
// the name table staying in place.
struct GammaPair {
  std::string a, b, code;
};
// Lists the gammas by set, coefficient and term, the order in which countgammas counts them.
// Constraint codes and contrast columns are indexed by position in this list, so its order must
// not change between uses.
std::vector<GammaPair> gammapairs() {
  std::vector<GammaPair> g;
  const std::vector<int> slots = coefslots();
  const int gsets = multinomial() ? mc.neqsets : 1;
  for (int s = 0; s < gsets; ++s)
    for (int q = 0; q < static_cast<int>(slots.size()); ++q) {
      const size_t r = rowof(s, q);
      // The digits are the coefficient's position and the term's position, so coefficient 1 with
      // term 2 reads G12. The equation set is not part of the label.
      for (int t = 0; t < mia.nl2terms[r]; ++t)
        g.push_back({l1c(slots[q]), l2c(mia.l2map[r * mc.n2p + t]), strfmt("%1.1d%1.1d", q, t)});
    }
  return g;
}

// 18. Constraints.
void askconstraints() {
  if (given.hadconstrain || vkmdm()) return;
  const std::vector<GammaPair> g = gammapairs();
  while (veq::askyesno("Do you want to constrain any (more) of the gammas?")) {
    // The codes are cleared once, before the first group, so later groups keep the earlier
    // answers.
    if (cons.nconstrained == 0) cons.constraincode.assign(g.size(), 0);
    // Each round opens a new group numbered from 1, and a gamma already in a group is not offered
    // again. Choosing gammas 0 and 2 in the first round and 1 in the second gives the codes 1, 2,
    // 1.
    cons.nconstrained += 1;
    for (size_t i = 0; i < g.size(); ++i) {
      if (cons.constraincode[i] != 0) continue;
      std::string p = strfmt(" Do you want to constrain %8.8s/%8.8s, G%s?", g[i].a.c_str(), g[i].b.c_str(), g[i].code.c_str());
      if (veq::askyesno(p.c_str())) cons.constraincode[i] = cons.nconstrained;
    }
  }
}

// 19. Hypothesis tests.
void askhypotheses() {
  if (given.hadhypoth) return;
  if (!veq::askyesno("Do you wish to use any of the optional hypothesis testing procedures?")) return;
  RunSettings& s = settings;
  if (!given.hadgamma && veq::askyesno(" Do you wish to specify a multivariate hypothesis for the fixed effects?")) {
    s.mvhypoth += 1;
    s.contrasts.clear();
    for (short& n : s.ncontrasts) n = 0;
    s.contrastsset = 1;
    const std::vector<GammaPair> g = gammapairs();
    // ncontrasts holds 128 hypotheses: no further one is offered after the 128th.
    for (int h = 0; h < 128; ++h) {
      for (int c = 0;; ++c) {
        if (c > 0 && !veq::askyesno("Do you wish to specify another contrast as part of this hypothesis? ")) break;
        // Contrasts are stored one after another, each as wide as the list of gammas, and
        // ncontrasts tells how many belong to each hypothesis. With three gammas and hypotheses of
        // two and one contrasts there are nine values, and the second hypothesis starts at 6.
        const size_t base = s.contrasts.size();
        s.contrasts.resize(base + g.size(), 0.0);
        for (size_t i = 0; i < g.size(); ++i) {
          std::printf(" Enter contrast value for %8.8s/%8.8s, G%s (0 to ignore)", g[i].a.c_str(), g[i].b.c_str(),
                      g[i].code.c_str());
          s.contrasts[base + i] = veq::askdouble("", -1000000.0, 1000000.0);
        }
        s.ncontrasts[h] += 1;
      }
      if (h == 127 || !veq::askyesno(" Do you wish to specify another hypothesis?")) break;
    }
  }
  if (!given.hadhomvar && outcomefamily().linear())
    s.homvartest = veq::askyesno(" Do you wish to test the homogeneity of the level-1 variance?");
  // Asked only while neither comparison value has been supplied, so a deviance or degrees of
  // freedom set earlier is kept.
  if (s.deviance <= veq::missingval && s.devdf == 0) {
    std::printf(" Do you wish to test the specification for the variance-covariance components\n");
    std::printf("  against an alternative model?");
    // Restricted likelihoods are comparable only between models with the same fixed effects, so
    // the note is left out under full maximum likelihood.
    if (veq::askyesno(s.fullml ? " " : " (Note: the same fixed effects must be specified\n  in both models) ")) {
      s.deviance = veq::askdouble("Enter the deviance statistic value", -10000000.0, 100000000.0);
      s.devdf = static_cast<int>(veq::asklong("Enter the number of variance-covariance parameters", 1, 10000));
    }
  }
}

// 20. Latent variable regression.
void asklvr() {
  if (given.hadlvr) return;
  if (!veq::askyesno("Do you want to do a latent variable regression?")) return;
  std::printf("Setting method of estimation to full.\n");
  settings.lvrflag += 1;
  settings.fullml = 1;
  settings.lvrroles.clear();
  std::printf("\nEnter o for outcome, p for predictor, or i to ignore\n");
  const std::vector<int> slots = coefslots();
  for (int q = 0; q < static_cast<int>(slots.size()); ++q) {
    if (mia.fixedcoef[static_cast<size_t>(q)] == 1) continue;
    int bad = 0;
    // Roles are appended only for coefficients that are not fixed. If coefficient 1 of three is
    // fixed, entry 1 of lvrroles belongs to coefficient 2, so a reader must skip fixed ones in the
    // same way.
    settings.lvrroles.push_back(veq::askrole(strfmt("How do you want to model %8.8s?", l1c(slots[q])), bad, kExitNoResponse));
  }
}

// 23-24. Residual files.
void askresidfiles() {
  // Taken before the questions so that the file type is asked only if at least one residual file
  // was left open. One type serves both files.
  const bool asked = !given.hadresfil1 || !given.hadresfil2;
  if (!given.hadresfil1 && veq::askyesno("Do you want a level-1 residual file?")) {
    settings.resfil1 += 1;
    veq::choicemenu("Enter additional variables to go in residual file", counts.n1, varnames.l1names.data(), 0);
    for (int i = 0; i < counts.n1; ++i) {
      int v = static_cast<int>(askown(" Level-1 variable? (Enter 0 to end)", 0, counts.n1));
      if (v == 0) break;
      mia.l1use[static_cast<size_t>(v)] = v;
    }
    veq::choicemenu("Enter additional variables to go in residual file", counts.n2, varnames.l2names.data(), 0);
    for (int i = 0; i < counts.n2; ++i) {
      int v = static_cast<int>(askown(" Level-2 variable? (Enter 0 to end)", 0, counts.n2));
      if (v == 0) break;
      // Extra level-2 variables for the level-1 file are marked in l2use, those for the level-2
      // file in l2resuse, so the two selections stay separate.
      mia.l2use[static_cast<size_t>(v)] = v;
    }
  }
  if (!given.hadresfil2 && veq::askyesno("Do you want a level-2 residual file?")) {
    settings.resfil2 += 1;
    veq::choicemenu("Enter additional variables to go in residual file", counts.n2, varnames.l2names.data(), 0);
    for (int i = 0; i < counts.n2; ++i) {
      int v = static_cast<int>(askown(" Level-2 variable? (Enter 0 to end)", 0, counts.n2));
      if (v == 0) break;
      mia.l2resuse[static_cast<size_t>(v)] = v;
    }
  }
  if (asked && (settings.resfil1 || settings.resfil2)) {
    settings.resfiltype = veq::askresfiltype();
    // Called after the file type is known and both residual requests are settled.
    setresfilnames();
  }
}

}  // namespace

void modeldialog() {
  if (!dialogueneeded()) return;
  // A reference and not a copy, so a flag set by one step, such as hadnumit in askhetero, is seen
  // by the tests further down.
  const CmdGiven& g = given;
  // In a run with a command file each question names the keyword it stands for, so that a batch
  // run whose input is exhausted says what the file lacks.
  const bool cmd = !runfiles.cmdname.empty();
  auto q = [cmd](CmdKey key, auto&& step) {
    // The object stays alive while the step runs and ends on return, so the keyword covers exactly
    // the questions of that step.
    veq::BatchQuestion b(cmd, word(key));
    return step();
  };
  // The candidate lists close a level line: the question stands for its "/".
  auto closing = [cmd](CmdKey key, auto&& step) {
    veq::BatchQuestion b(cmd, strfmt("The closing / of a %s line", word(key)).c_str());
    return step();
  };
  // The kind of model is asked only when LEVEL1: is missing too (a file without NONLIN: is linear).
  q(CmdKey::level1, asknonlinear);
  // 2-3. Outcome and exploration.
  if (mia.outcome == 0 && !vkmdm()) {
    veq::BatchQuestion b(cmd, word(CmdKey::level1));
    for (;;) {
      if (!askoutcome()) break;
      if (!explorationmenus()) break;
      // A new outcome was requested, so the old variable loses its mark and its use. Left at -1 it
      // would stay out of the predictors while another variable became the outcome.
      mia.l1sel[static_cast<size_t>(mia.outcome)] = 0;
      mia.l1use[static_cast<size_t>(mia.outcome)] = 0;
      mia.outcome = 0;
    }
  }
  // 4. Model heading; the MDM file goes back to the start of its unit blocks.
  if (runfiles.mdmfile) std::fseek(runfiles.mdmfile, mdmflags.dataoffset, SEEK_SET);
  if (!(g.hadlevel1 && g.hadlevel2 && g.hadrandom && g.hadextra))
    veq::centerline(strfmt("SPECIFYING AN %s MODEL", veq::programspec(veq::ProgramId::veq2).name).c_str());
  q(CmdKey::level1, asklevel1);
  q(CmdKey::nonlin, asktrials);
  q(CmdKey::level1, askl1centring);
  q(CmdKey::level1, askintercept);
  q(CmdKey::level2, asklevel2);
  q(CmdKey::level2, askrandom);
  q(CmdKey::level2, askl2centring);
  // Set before the heading test below, which would otherwise count the latent variable regression
  // as an open question. asklvr handles one set of equations and returns at once on this flag.
  if (multinomial()) given.hadlvr = 1;
  if (!(g.hadhypoth && g.hadextra && g.hadconstrain && g.hadlvr && g.hadl1deletion))
    veq::centerline("ADDITIONAL PROGRAM FEATURES");
  q(CmdKey::level1deletion, askdeletion);
  closing(CmdKey::level2, askextra);
  q(CmdKey::heterol1var, askhetero);
  q(CmdKey::constrain, askconstraints);
  q(CmdKey::hypoth, askhypotheses);
  q(CmdKey::lvr, asklvr);
  if (!(g.hadresfil1 && g.hadresfil2 && g.hadlev1ols && g.hadnumit && g.hadtitle && g.hadoutput))
    veq::centerline("OUTPUT SPECIFICATION");
  // The keyword named is the first of the two that is still open, although the step may ask about
  // both files.
  q(g.hadresfil1 ? CmdKey::resfil2 : CmdKey::resfil1, askresidfiles);
  if (!g.hadnumit) {
    veq::BatchQuestion b(cmd, word(CmdKey::numit));
    settings.microit = static_cast<int>(veq::asklong("How many iterations do you want to do?", 0, 10000));
  }
  if (!g.hadlev1ols) {
    veq::BatchQuestion b(cmd, word(CmdKey::lev1ols));
    // Ten units is the default, and a yes raises the limit to the number of level-2 units.
    settings.lev1ols = 10;
    if (veq::askyesno("Do you want to see OLS estimates for all of the level-2 units?"))
      settings.lev1ols = static_cast<int>(counts.J);
  }
  // End of input is an empty title: the run goes on.
  if (!g.hadtitle) {
    std::string t;
    veq::askline(" Enter a problem title:", t);
    // Longer titles are cut to 63 characters without a message.
    if (t.size() > 63) t.resize(63);
    settings.title = t;
  }
}

void allocmodelarrays() {
  // Each count gets one more place because slot 0 is the intercept and variables start at 1.
  // askoutcome sizes the arrays again when categories add thresholds or further equation sets.
  mc.n1p = counts.n1 + 1;
  mc.n2p = counts.n2 + 1;
  sizemodelarrays();
}

}  // namespace veq2
