/*
 * Asks at the console for the parts of a repeated-measures model that the command file left open,
 * and stores the answers in the shared model record. level1dialogue keeps a fixed order, because
 * later questions depend on the outcome and covariance structure already stored; outputdialogue
 * then settles iterations, title and output name. The two remaining entry points collect a
 * predictor row and a contrast matrix for the caller. DialogueModel is passed as const, yet its
 * member m is a reference, so the helpers can still write answers through it.
 */
#include "common/multivariate/dialogue.h"

#include <algorithm>
#include <cstdio>

#include "common/cmdfile/cmdkeys.h"
#include "common/report/report.h"
#include "common/report/strfmt.h"
#include "common/run/prompt.h"

namespace veq::multivar {

namespace {

// Longest title kept, in characters; outputdialogue cuts off what goes beyond it.
constexpr size_t kTitleMax = 63;
// The largest iteration count the dialogue takes.
constexpr long kMaxDialogueIterations = 10000;

const char* l1slot(const OccasionHeader& h, int k) { return h.l1names[static_cast<size_t>(k)].c; }

void analysistype(const DialogueModel& d, const DialogueTexts& tx) {
  BatchQuestion q(d.cmdfile, cmdword(d.p, CmdKey::remodel));
  std::printf("Enter type %s analysis:\n\n", tx.program);
  std::printf("  1) Unrestricted\n");
  std::printf("  2) Random effects model with homogeneous level-1 variance\n");
  std::printf("  3) Random effects model with heterogeneous level-1 variance\n");
  std::printf("  4) Random effects model with log-linear model for level-1 variance\n");
  std::printf("  5) Random effects model with first-order autoregressive level-1 variance\n\n");
  // The menu counts from 1 and covstructure from 0, so the menu order must follow the CovStructure
  // values: answer 4 is stored as 3, which level1dialogue then compares with kLogLinear.
  d.m.covstructure = static_cast<int>(asklong("type of analysis:", 1, 5)) - 1;
  if (d.m.covstructure != kUnrestricted) d.m.skipunrestricted = askyesno(tx.skipquestion);
}

void outcome(const DialogueModel& d) {
  BatchQuestion q(d.cmdfile, cmdword(d.p, CmdKey::level1));
  centerline("SPECIFYING A LEVEL-1 OUTCOME VARIABLE");
  choicemenu("Please specify a level-1 outcome variable", d.h.n1, d.h.l1names.data(), 0);
  d.m.outcome = static_cast<int>(asklong("What is the outcome variable:", 1, d.h.n1));
  // The mark -1 differs from the 1 of a chosen predictor, so level1centering passes over the
  // outcome.
  d.m.l1select[static_cast<size_t>(d.m.outcome)] = -1;
}

// Level-1 predictors, one by one; returns how many were chosen.
int level1predictors(const DialogueModel& d, const DialogueTexts& tx) {
  BatchQuestion q(d.cmdfile, cmdword(d.p, CmdKey::level1));
  std::printf("Level-1 predictor variable specification\n");
  choicemenu("Which level-1 predictors do you wish to use?", d.h.n1, d.h.l1names.data(), d.m.outcome);
  int chosen = 0;
  if (d.h.n1 < 2) return 0;
  // One of the n1 variables is the outcome, so with n1 = 4 the loop ends by itself after three
  // choices; refused answers do not count.
  while (chosen < d.h.n1 - 1) {
    const int k = static_cast<int>(asklong(tx.l1prompt, 0, d.h.n1));
    if (k == 0) break;
    if (k == d.m.outcome) {
      std::printf(" That is the outcome variable!\n");
    } else if (d.m.l1select[static_cast<size_t>(k)] == 1) {
      std::printf("You have already chosen that variable!\n");
    } else {
      d.m.l1select[static_cast<size_t>(k)] = 1;
      chosen += 1;
    }
  }
  return chosen;
}

// The set C of the log-linear model: at least one level-1 variable.
void timevariables(const DialogueModel& d) {
  BatchQuestion q(d.cmdfile, cmdword(d.p, CmdKey::remodel));
  do {
    std::printf("\nEnter Cps variables\n");
    for (int k = 1; k <= d.h.n1; ++k)
      if (askyesno(strfmt("Should %s be in C?", l1slot(d.h, k)).c_str())) d.m.timevar[static_cast<size_t>(k)] = 1;
    d.m.ntimevars = static_cast<int>(std::count(d.m.timevar.begin(), d.m.timevar.end(), 1));
    if (d.m.ntimevars == 0) std::printf("You must choose at least one variable to go in C\n");
  } while (d.m.ntimevars == 0);
}

void level1centering(const DialogueModel& d, const DialogueTexts& tx) {
  BatchQuestion q(d.cmdfile, cmdword(d.p, CmdKey::level1));
  if (!askyesno(tx.l1centerq)) return;
  std::printf("%s", tx.l1centerlegend);
  for (int k = 1; k <= d.h.n1; ++k)
    if (d.m.l1select[static_cast<size_t>(k)] == 1)
      d.m.l1center[static_cast<size_t>(k)] = askletter(strfmt(tx.l1centeritem, l1slot(d.h, k)), "012") - '0';
}

}  // namespace

void level1dialogue(const DialogueModel& d, const DialogueTexts& tx, bool headingdue) {
  const ModelCounters& kc = d.kc;
  if (!kc.remodel) analysistype(d, tx);
  if (d.m.outcome == 0) outcome(d);
  if (headingdue) centerline(strfmt("SPECIFYING AN %s MODEL", tx.program).c_str());
  // Stays 0 when the command file gave the level-1 model, which also keeps the centring questions
  // from being asked.
  int predictors = 0;
  if (!kc.level1) predictors = level1predictors(d, tx);
  if (!kc.remodel && d.m.covstructure == kLogLinear) timevariables(d);
  if (!kc.level1 && predictors > 0) level1centering(d, tx);
  if (!kc.intercept) {
    BatchQuestion q(d.cmdfile, cmdword(d.p, CmdKey::level1));
    d.m.nointercept1 = askyesno("\nDo you want to set the level-1 intercept to zero in this analysis?");
    // Slot 0 is the intercept. It is selected here only when the level-1 model was asked for too;
    // a selection from the command file is left as it stands.
    if (!d.m.nointercept1 && !kc.level1) d.m.l1select[0] = 1;
  }
}

void outputdialogue(const DialogueModel& d, const DialogueTexts& tx) {
  const ModelCounters& kc = d.kc;
  if (!kc.numit || !kc.title || !kc.output) centerline(tx.outputheading);
  if (!kc.numit) {
    BatchQuestion q(d.cmdfile, cmdword(d.p, CmdKey::numit));
    d.m.numit = static_cast<int>(asklong("How many iterations do you want to do?", 0, kMaxDialogueIterations));
  }
  if (!kc.title) {
    BatchQuestion q(d.cmdfile, cmdword(d.p, CmdKey::title));
    std::string t;
    (void)askline(tx.titleprompt, t);
    d.m.title = t.substr(0, kTitleMax);
  }
  if (!kc.output) {
    BatchQuestion q(d.cmdfile, cmdword(d.p, CmdKey::output));
    std::string o;
    (void)askline(tx.outputprompt, o);
    d.m.outputname = o;
  }
}

std::vector<int> askpredictorrow(const char* prompt, int count, const CopyAnswer& copy) {
  std::vector<int> row{0};
  if (count < 1) return row;
  // Slot 0 is no choice, hence the size less one. With count = 3 the answers 2, 2, 1, 0 give the
  // row {0, 2, 1}: the repeat is refused and the order of answering is kept.
  while (static_cast<int>(row.size()) - 1 < count) {
    const int k = static_cast<int>(asklong(prompt, -1, count));
    if (k == 0) break;
    if (k == -1) {
      if (copy(row)) break;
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

// The first row of a hypothesis is asked without a question before it, so each hypothesis entered
// has at least one row. fitsettingsfromspec relies on this, since it stops at the first hypothesis
// with a row count of 0.
void askhypotheses(veq::ContrastMatrix& c, int F, int maxhyp, const HypothesisTexts& tx,
                   const std::function<void(std::vector<double>& row)>& askrow) {
  c.clear();
  c.F = F;
  for (int h = 0;; ++h) {
    for (int r = 0;; ++r) {
      if (r > 0 && !askyesno(tx.anotherrow)) break;
      std::vector<double> row(static_cast<size_t>(c.F), 0.0);
      askrow(row);
      c.rows.push_back(row);
      c.rowcount[h] += 1;
    }
    // With maxhyp = 2 and askbeforelimit false, the dialogue ends silently after the second
    // hypothesis; with it true, the question still comes and a yes gets the refusal.
    if (!tx.askbeforelimit && h + 1 == maxhyp) break;
    if (!askyesno(tx.anotherhyp)) break;
    if (h + 1 == maxhyp) {
      // The tests hold a fixed number of hypotheses: one more is refused rather than lost unseen.
      std::printf("No more than %d hypotheses can be tested.\n", maxhyp);
      break;
    }
  }
}

}  // namespace veq::multivar
