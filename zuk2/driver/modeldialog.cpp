/*
 * Completes a model at the console: each block of questions is guarded by a seen flag or an unset
 * value, and the answers go straight into the shared settings, lists and term tables.
 * modeldialogue fixes the level-1 equation first, because the row and column questions are asked
 * once per coefficient selected there. Those answers become linked records in the fixed, row and
 * column term tables, which are then counted. outputdialogue must run later, when the fixed
 * effects have their labels, since the contrast questions loop over them.
 */
#include "zuk2/model/family.h"
#include "zuk2/driver/modeldialog.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdfile/cmdkeys.h"
#include "common/report/report.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"
#include "zuk2/cmdfile/readcmd.h"
#include "zuk2/model/runstate.h"

namespace zuk2 {

using veq::strfmt;

namespace {

using K = veq::CmdKey;

// The word of key in the command file, for the questions it would have answered.
const char* word(K key) { return veq::cmdword(veq::ProgramId::zuk2, key); }

constexpr const char* kAlready = "You have already chosen that variable!\n";
constexpr const char* kOutcome = " That is the outcome variable!\n";

// The bounds passed in this file fit an int, so the cast from long loses nothing.
int asknum(const std::string& prompt, long lo, long hi) { return static_cast<int>(veq::asklong(prompt.c_str(), lo, hi)); }

// Counts the answers a question refuses: a stream of refused answers ends the run as ten
// unusable answers do.
struct Refusals {
  // Each question makes its own Refusals, so the count starts at zero there; an accepted answer in
  // between does not reset it.
  int n = 0;
  void operator()(const char* msg) {
    std::printf("%s", msg);
    if (++n >= veq::kMaxAnswers) veq::noproperresponse();
  }
};

const veq::VarName13* namelist(int src) { return mdm.names[src].data(); }

// A centring answer for the name of slot k of list src: its first character, one of accept.
char askcenter(int src, int k, const char* accept) {
  // The name is padded or cut to eight characters in the prompt.
  return veq::askletter(strfmt("How do you want to center %8.8s?", mdm.names[src][static_cast<size_t>(k)].c), accept);
}

// The coefficients of the level-1 equation in slot order.
std::vector<int> coefficients() {
  // Slot 0 is the intercept and is included only when it was kept. The outcome is marked -1 and so
  // drops out. With outcome 1, predictors 3 and 5 and an intercept, the result is 0, 3, 5.
  std::vector<int> v;
  for (int k = 0; k < lists.l1slots; ++k)
    if (lists.sel(0, k) == 1) v.push_back(k);
  return v;
}

// Fills a slot supplied by termslot with the pair coefficient k and predictor v of list src, where
// v = 0 stands for the intercept of that list. The slot number comes back through index because
// callers need it to link records across tables; the link fields are not set here.
TermRecord& record(TermRecord* table, int cap, int& index, int k, int src, int v) {
  index = termslot(table, cap);
  TermRecord& r = table[index];
  r.nfactors = 2;
  r.coef = k;
  r.predsrc = src;
  r.pred = v;
  return r;
}

// A no leaves the settings as they are, so the run stays with the type it had.
void nonlinearquestion() {
  if (!veq::askyesno("Do you want to do a non-linear analysis?")) return;
  std::printf("Enter type of non-linear analysis:\n\n");
  std::printf("\t1) Bernoulli (0 or 1)\n\t2) Binomial (count)\n\t3) Poisson  (constant exposure)\n");
  std::printf("\t4) Poisson  (variable exposure)\n");
  const int type = asknum("type of analysis:", 1, 4);
  // Types 1 and 2 share one family code and 3 and 4 the other, while 2 and 4 need a count
  // variable. Answer 4 therefore gives nonlintype 2 with hascountvar and poissonvar set.
  settings.nonlintype = type <= 2 ? 1 : 2;
  settings.hascountvar = type == 2 || type == 4;
  settings.bernoulli = type == 1;
  settings.binomial = type == 2;
  settings.poissonconst = type == 3;
  settings.poissonvar = type == 4;
  settings.macroit = asknum("Enter maximum number of macro iterations:", 1, 100000);
  settings.numit = asknum("Enter maximum number of micro iterations:", 1, 100000);
  if (!veq::askyesno("Do you wish to allow over-dispersion at level 1?")) settings.fixsigma2 = 1.0;
  // The micro iteration limit was just stored in numit, so this keeps outputdialogue from asking
  // for iterations again and overwriting it.
  seen.numit += 1;
  // A stopping value that was already given is kept.
  if (!seen.stopmicro) settings.stopval = 1e-5;
}

// Asks in three steps: predictors, count variable, then centring and intercept. The first and last
// are skipped when the level-1 equation was given; the middle one depends on asktype, which is
// true only if the analysis type was asked in this dialogue.
void level1questions(bool asktype) {
  const int n1 = counts.n1;
  if (!seen.level1) {
    std::printf("Level-1 predictor variable specification\n");
    veq::choicemenu("Which level-1 predictors do you wish to use?", n1, namelist(0), 0);
    Refusals refuse;
    for (int chosen = 0; chosen < n1;) {
      const int v = asknum("level-1 predictor? (Enter 0 to end)", 0, n1);
      if (v == 0) break;
      if (v == settings.outcome) refuse(kOutcome);
      else if (lists.sel(0, v) == 1) refuse(kAlready);
      else {
        // The value 1 marks a predictor in the equation; a repeated choice is recognised by it.
        lists.sel(0, v) = 1;
        lists.res(0, v) = v;
        ++chosen;
      }
    }
  }
  // Asked after the predictors so that the test below sees them: any nonzero mark refuses the
  // variable, be it 1 for a predictor or -1 for the outcome.
  if (asktype && settings.hascountvar) {
    Refusals refuse;
    for (;;) {
      std::printf("\nFor the non-linear analysis, which variable indicates the ");
      const int v = asknum(outcomefamily().logit() ? "number of trials?" : "exposure?", 1, n1);
      if (lists.sel(0, v) != 0) {
        refuse(kAlready);
        continue;
      }
      settings.countvar = v;
      lists.res(0, v) = v;
      break;
    }
  }
  if (!seen.level1) {
    // The scan starts at 1 to leave out the intercept, and without a chosen predictor the centring
    // question is not asked.
    bool any = false;
    for (int k = 1; k <= n1; ++k) any = any || lists.sel(0, k) == 1;
    if (any && veq::askyesno("\nDo you want to center any level-1 predictors?")) {
      std::printf(" Enter 0 for no centering, 2 for grand-mean\n");
      for (int k = 1; k <= n1; ++k) {
        if (lists.sel(0, k) != 1) continue;
        const char c = askcenter(0, k, "012");
        // The answer is a digit character, so '2' is stored as 2.
        lists.center(0, k) = c - '0';
      }
    }
    // Keeping the intercept means selecting slot 0, which is what makes coefficients() return it
    // and gives it its own row-by-column equation.
    if (veq::askyesno("\nDo you want to set the level-1 intercept to zero in this analysis?"))
      settings.nointercept = 1;
    else
      lists.sel(0, 0) = 1;
  }
}

// The predictors chosen for each coefficient's row-by-column equation (list src 1 rows, 2
// columns), asked coefficient after coefficient.
std::vector<std::vector<int>> askpredictors(const std::vector<int>& coefs, int src) {
  const bool rows = src == 1;
  const int n = rows ? counts.nrow : counts.ncol;
  // Indexed by position in coefs, not by slot: with coefficients 0, 3, 5 the answers for slot 3
  // are in chosen[1].
  std::vector<std::vector<int>> chosen(coefs.size());
  for (size_t c = 0; c < coefs.size(); ++c) {
    const int k = coefs[c];
    std::printf("Which %s-level predictor to model %8.8s, P%d%s", rows ? "row" : "column",
                mdm.names[0][static_cast<size_t>(k)].c, k, k == 0 ? "?\n" : " slope?\n");
    Refusals refuse;
    // Only accepted predictors count towards n; a refused one leaves the loop where it was.
    for (int asked = 0; asked < n;) {
      const int v = asknum(rows ? " Row-level predictor? (Enter 0 to end)" : " Column-level predictor? (Enter 0 to end)", 0, n);
      if (v == 0) break;
      // The same predictor twice in one equation would be one effect estimated twice.
      bool again = false;
      // The check covers this coefficient alone, so the same predictor may still be used in the
      // equation of another one.
      for (int u : chosen[c]) again = again || u == v;
      if (again) {
        refuse(kAlready);
        continue;
      }
      ++asked;
      // The answer order is kept, as it becomes the record order. The mark set next is shared by
      // all coefficients and later decides which predictors are offered for centring.
      chosen[c].push_back(v);
      (rows ? lists.rowsel : lists.colsel)[static_cast<size_t>(v)] = 1;
    }
  }
  return chosen;
}

// The row-by-column equation of every coefficient: random intercepts, theta, predictors. The
// records of one coefficient are made together and in the order a ROWCOL: line gives them, so
// that each equation is listed whole and the rerun command file reads back to the same tables.
void rowcolquestions() {
  const std::vector<int> coefs = coefficients();
  std::printf("\n\nLevel-1/row predictor variable specification\n");
  veq::choicemenu("Which row variables do you wish to use?\n", counts.nrow, namelist(1), 0);
  // Row and column answers are both collected before any record is made; creating records while
  // asking would split the records of one coefficient.
  const std::vector<std::vector<int>> rowpreds = askpredictors(coefs, 1);
  std::printf("\n\nColumn-level predictor variable specification\n");
  veq::choicemenu("Which column-level variables do you wish to use?\n", counts.ncol, namelist(2), 0);
  const std::vector<std::vector<int>> colpreds = askpredictors(coefs, 2);
  for (size_t c = 0; c < coefs.size(); ++c) {
    const int k = coefs[c];
    int ci = 0, ri = 0, ti = 0;
    // Predictor 0 of list 2 in the column table and of list 1 in the row table are the random
    // intercepts of this coefficient. The fixed record theta is linked to both, and both link back
    // to it.
    record(ColTermTable, kColTerms, ci, k, 2, 0);
    record(RowTermTable, kRowTerms, ri, k, 1, 0);
    TermRecord& theta = record(FixedTermTable, kFixedTerms, ti, k, 1, 0);
    theta.rowlink = ri;
    theta.collink = ci;
    RowTermTable[ri].fixlink = ti;
    ColTermTable[ci].fixlink = ti;
    // A row predictor's effect can vary over columns, so its random partner goes into the column
    // table. With coefficients 0 and 3 and row predictor 2 for the first only, the fixed records
    // are theta of 0, predictor 2 of 0, theta of 3.
    for (int v : rowpreds[c]) {
      int gi = 0, si = 0;
      TermRecord& g = record(FixedTermTable, kFixedTerms, gi, k, 1, v);
      record(ColTermTable, kColTerms, si, k, 1, v).fixlink = gi;
      g.collink = si;
    }
    // The mirror case: a column predictor's effect varies over rows and is linked through the row
    // table.
    for (int v : colpreds[c]) {
      int gi = 0, si = 0;
      TermRecord& g = record(FixedTermTable, kFixedTerms, gi, k, 2, v);
      record(RowTermTable, kRowTerms, si, k, 2, v).fixlink = gi;
      g.rowlink = si;
    }
  }
  for (int side = 1; side <= 2; ++side) {
    std::vector<int>& sel = side == 1 ? lists.rowsel : lists.colsel;
    bool any = false;
    for (size_t v = 1; v < sel.size(); ++v) any = any || sel[v];
    if (!any) continue;
    if (!veq::askyesno(side == 1 ? "\nDo you want to center any row-level predictors?"
                                 : "\nDo you want to center any column-level predictors?"))
      continue;
    std::printf(" Enter 0 for no centering, 2 for grand-mean\n");
    std::vector<int>& center = side == 1 ? lists.rowcenter : lists.colcenter;
    // Only an answer of 2 is stored; 0 leaves the code as it was.
    for (size_t v = 1; v < sel.size(); ++v)
      if (sel[v] && askcenter(side, static_cast<int>(v), "02") == '2') center[v] = 2;
  }
  // Every row and column predictor goes into the level-1 residual file and into its own.
  for (size_t v = 1; v < lists.rowsel.size(); ++v)
    if (lists.rowsel[v]) lists.rowresvars[v] = lists.resrowvars[v - 1] = static_cast<int>(v);
  // The two lists are indexed differently: column predictor 3 goes to colresvars[3] but to
  // rescolvars[2].
  for (size_t v = 1; v < lists.colsel.size(); ++v)
    if (lists.colsel[v]) lists.colresvars[v] = lists.rescolvars[v - 1] = static_cast<int>(v);
}

void constraintquestions() {
  // The loops below are bounded by labels.qrow and labels.qcol, so the records just made have to
  // be counted first.
  countmodelterms();
  for (int side = 0; side < 2; ++side) {
    const bool row = side == 0;
    if (!veq::askyesno(row ? "\n\nDo you want to constrain the variances in any of the row-level random\n effect to zero?"
                           : "\n\nDo you want to constrain the variances in any of the column-level random\n effect "
                             "to zero?"))
      continue;
    TermRecord* t = row ? RowTermTable : ColTermTable;
    const int q = row ? labels.qrow : labels.qcol;
    for (int i = 0; i < q; ++i) {
      const std::string prompt = "Do you want to fix " + listname(0, t[i].coef) + "/" +
                                 listname(t[i].predsrc, t[i].pred) + "?";
      // A yes keeps the record in the table and only marks it; a no changes nothing.
      if (veq::askyesno(prompt.c_str())) t[i].notrandom = 1;
    }
  }
}

// What every run does once the level-1 equation is known: the centring codes the listing and
// the command file show are kept apart, and double-mean centring is spread to every chosen
// predictor (the double-mean projection is taken for the whole level-1 design). The estimation
// reads the codes indexed like the level-1 variables: packing them in coefficient order would
// centre the outcome or a variable the equation leaves uncentred.
void level1followup() {
  const size_t n = static_cast<size_t>(lists.l1slots);
  // The copy must precede the spreading below, or the listing would show code 3 for every chosen
  // predictor. With codes 3, 0, 2 the estimation gets 3, 3, 3 while 3, 0, 2 is shown.
  for (size_t k = 0; k < n; ++k) lists.l1centershow[k] = lists.l1center[k];
  bool doublemean = false;
  for (size_t k = 1; k < n; ++k) doublemean = doublemean || (lists.l1center[k] == 3 && lists.sel(0, static_cast<int>(k)) == 1);
  if (!doublemean) return;
  for (size_t k = 1; k < n; ++k)
    if (lists.sel(0, static_cast<int>(k)) == 1) lists.l1center[k] = 3;
}

// A question of a run with a command file names the keyword that would have answered it, so that
// a batch run whose input is exhausted says what its file lacks.
bool hascmdfile() { return !runfiles.cmdname.empty(); }

void hypothesisquestions() {
  if (seen.hypoth) return;
  {
    // The inner block ends this object's life before the next questions, so the keyword is tied to
    // the first question only.
    veq::BatchQuestion b(hascmdfile(), word(K::hypoth));
    if (!veq::askyesno(" Do you wish to use any of the optional hypothesis testing procedures?")) return;
  }
  if (!seen.gamma && veq::askyesno(" Do you wish to specify a multivariate hypothesis for the fixed effects?")) {
    for (int& r : settings.hyprows) r = 0;
    settings.contrasts.clear();
    settings.contrasthyp.clear();
    // Hypotheses are numbered from 1, and contrasthyp runs parallel to contrasts. Two contrasts
    // for hypothesis 1 and one for 2 give contrasthyp 1, 1, 2 with hyprows[1] = 2 and hyprows[2] =
    // 1.
    for (int h = 1;; ++h) {
      if (h > kMaxHypotheses) {
        std::printf("At most %d hypotheses can be tested.\n", kMaxHypotheses);
        break;
      }
      do {
        // One value per fixed effect, in label order; effects answered with 0 do not enter the
        // contrast.
        std::vector<double> row(static_cast<size_t>(labels.nfixed), 0.0);
        for (int l = 0; l < labels.nfixed; ++l) {
          std::printf(" Enter contrast value for %8.8s/%8.8s (0 to ignore)", labels.gammalabels[0][static_cast<size_t>(l)].c_str(),
                      labels.gammalabels[1][static_cast<size_t>(l)].c_str());
          row[static_cast<size_t>(l)] = veq::askdouble(" ", -1000000, 1000000);
        }
        settings.contrasts.push_back(row);
        settings.contrasthyp.push_back(h);
        settings.hyprows[h] += 1;
      } while (veq::askyesno("Do you wish to specify another contrast as part of this hypothesis? "));
      if (!veq::askyesno(" Do you wish to specify another hypothesis?")) break;
    }
  }
  // Skipped as soon as either value was given beforehand.
  if (settings.deviance == veq::missingval && settings.df == 0) {
    std::printf(" Do you wish to test the specification for the variance-covariance components\n");
    std::printf("against an alternative model?\n (Note: the same fixed effects,");
    if (veq::askyesno("must be specified in both models)")) {
      settings.deviance = veq::askdouble("Enter the deviance statistic value", 1, 10000000);
      settings.df = asknum("Enter the number of variance-covariance and fixed effect parameters", 1, 10000);
    }
  }
}

void residualquestions() {
  for (int side = 1; side <= 2; ++side) {
    const bool row = side == 1;
    if (row ? seen.resrow : seen.rescol) continue;
    {
      veq::BatchQuestion b(hascmdfile(), word(row ? K::resrow : K::rescol));
      if (!veq::askyesno(row ? "Do you want a row-level residual file?" : "Do you want a column-level residual file?"))
        continue;
    }
    (row ? settings.resrow : settings.rescol) = 1;
    const int n = row ? counts.nrow : counts.ncol;
    veq::choicemenu("Enter additional variables to go in residual file", n, namelist(side), 0);
    std::vector<int>& vars = row ? lists.resrowvars : lists.rescolvars;
    for (int asked = 0; asked < n; ++asked) {
      const int v = asknum(row ? " row-level variable? (Enter 0 to end)" : " column-level variable? (Enter 0 to end)", 0, n);
      if (v == 0) break;
      // Each variable has its own place, so naming it twice, or naming one already entered by
      // rowcolquestions, stores the same value again.
      vars[static_cast<size_t>(v - 1)] = v;
    }
  }
  // One file type serves both residual files. It is asked when at least one side was left open and
  // at least one file is wanted.
  if ((!seen.resrow || !seen.rescol) && (settings.resrow || settings.rescol)) {
    settings.resfiltype = veq::askresfiltype(false);
    setresfilnames();
  }
}

}  // namespace

void modeldialogue() {
  // Taken once, before any question, because level1questions needs the same decision for the count
  // variable.
  const bool asktype = !seen.nonlin && !seen.level1;
  if (asktype) nonlinearquestion();
  if (settings.outcome == 0) {
    veq::centerline("SPECIFYING A LEVEL-1 OUTCOME VARIABLE");
    veq::choicemenu("Please specify a level-1 outcome variable", counts.n1, namelist(0), 0);
    settings.outcome = asknum("What is the outcome variable:", 1, counts.n1);
    // The mark -1 keeps the outcome out of tests for 1, which find predictors, while tests for
    // nonzero still see it as taken.
    lists.sel(0, settings.outcome) = -1;
    lists.res(0, settings.outcome) = settings.outcome;
  }
  if (!seen.level1 || !seen.rowcol) veq::centerline("SPECIFYING AN ZUK2 MODEL");
  level1questions(asktype);
  // Runs for an equation from the command file too, and before rowcolquestions, though only the
  // centring codes change.
  level1followup();
  if (!seen.rowcol) {
    rowcolquestions();
    constraintquestions();
  }
  if (!seen.deflection) {
    veq::BatchQuestion b(hascmdfile(), word(K::deflection));
    std::printf(" Enter type of deflection:\n for independent(default) enter 1\n");
    std::printf(" for cumulative           enter 2\n");
    settings.deflection = asknum("Type?", 1, 2);
    refusecumulativecategories();
  }
  bool deletion = false;
  if (!seen.l1deletion && mdm.deletenow == 0) {
    veq::BatchQuestion b(hascmdfile(), word(K::level1deletion));
    deletion = veq::askyesno("Do you want to specify a set of level-1 variables as the basis for deletion?");
  }
  if (deletion) {
    veq::choicemenu("Level-1 variables", counts.n1, namelist(0), 0);
    Refusals refuse;
    // The outcome is refused, which leaves at most n1 - 1 variables to name.
    for (int asked = 0; asked < counts.n1 - 1;) {
      const int v = asknum(" level-1 predictor? (Enter 0 to end)", 0, counts.n1);
      if (v == 0) break;
      if (v == settings.outcome) {
        refuse(kOutcome);
        continue;
      }
      ++asked;
      // Entries count from zero, so variable 4 is entry 3. runanalysis later adds 1 to the entries
      // of variables the model uses.
      lists.l1delete[static_cast<size_t>(v - 1)] = 2;
    }
  }
  // Needed even after constraintquestions has counted, since that step is skipped when the command
  // file gave the equations.
  countmodelterms();
}

// Relies on labels.nfixed and labels.gammalabels, so the fixed-effect labels must be built before
// this is called.
void outputdialogue() {
  hypothesisquestions();
  if (!seen.resrow || !seen.rescol || !seen.numit || !seen.title || !seen.output)
    veq::centerline("OUTPUT SPECIFICATION");
  residualquestions();
  // At least one: NUMIT:0 is no line the rerun command file could hold.
  if (!seen.numit) {
    // A non-linear run takes its limit from MICROIT: (NUMIT: is refused there).
    veq::BatchQuestion b(hascmdfile(), word(!outcomefamily().linear() ? K::microit : K::numit));
    settings.numit = asknum("How many iterations do you want to do?", 1, 10000);
  }
  if (!seen.title) {
    veq::BatchQuestion b(hascmdfile(), word(K::title));
    std::string t;
    if (!veq::askline("Enter a problem title:", t)) veq::noproperresponse();
    // A longer title is cut to its first 63 characters.
    settings.title = t.substr(0, 63);
  }
}

}  // namespace zuk2
