/*
 * Puts console questions for what the command file did not settle and writes the answers into the
 * run's shared selections, options, flags and term tables. The seen counters decide which
 * questions appear. modeldialogue works from the outcome and the level-1 roles down to the row,
 * column and cluster terms, because later questions read the sel.l1role entries and the used marks
 * that earlier ones set. outputdialogue needs the fixed effects counted and labelled first, since
 * its contrast questions run over randcounts.nfixed and print the labels.
 */
#include "zuk3/model/family.h"
#include "zuk3/driver/modeldialog.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/cmdfile/cmdkeys.h"
#include "common/cmdfile/cmdvalues.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "zuk3/cmdfile/readcmd.h"
#include "zuk3/model/exitcodes.h"
#include "zuk3/model/modelterms.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

using veq::askyesno;
using veq::strfmt;

namespace {

// A question of a run with a command file names the keyword that would have answered it, so that
// a batch run whose input is exhausted says what its file lacks.
bool hascmdfile() { return !runfiles.cmdname.empty(); }

using K = veq::CmdKey;
const char* word(K key) { return veq::cmdword(veq::ProgramId::zuk3, key); }

// Index 0 of a level's names stands for the intercept, so variable k sits at index k and no shift
// is needed between an answer and its name.
const veq::VarName13* names(int lev) { return mdm.names[lev].data(); }
// Points into the name table itself; the callers here print it with %8.8s, which reads at most
// eight characters and pads shorter names.
const char* slot(int lev, int k) { return mdm.names[lev][static_cast<size_t>(k)].c; }

// The model one level-1 coefficient gets from the dialogue.
struct CoefAnswers {
  int b = 0;   // its level-1 variable (0 the intercept)
  int p = 0;   // its number in the level-1 equation
  std::vector<int> rows, cols;                     // W and V predictors
  // Runs parallel to rows: prods[i] holds the column variables multiplied with rows[i].
  std::vector<std::vector<int>> prods;             // per W: the V of its products
  // rowz[i] belongs to rows[i] and colz[i] to cols[i], so they must be filled in the same order as
  // those lists.
  std::vector<std::vector<int>> rowz, colz;        // per W and per V: cluster predictors
  std::vector<int> thetaz;                         // cluster predictors of THETA
};

// Variables given one by one (0 ends), at most max of them, from 1..count; a repeat of one
// already in list gets the message and is not taken again.
std::vector<int> askvariables(const char* prompt, int count, int max, std::vector<int> list = {}) {
  // Kept apart from list, which may start with variables the caller rules out; only the newly
  // chosen ones are returned.
  std::vector<int> got;
  // A refused repeat still uses up a turn: with max 3, the answers 2, 2, 5 return {2, 5} without a
  // further question. With max 0 nothing is asked and the result is empty.
  for (int n = 0; n < max; ++n) {
    const int k = static_cast<int>(veq::asklong(prompt, 0, count));
    if (k == 0) break;
    if (std::find(list.begin(), list.end(), k) != list.end()) {
      std::printf("You have already chosen that variable!\n");
      continue;
    }
    list.push_back(k);
    got.push_back(k);
  }
  return got;
}

// The row, column and cluster variables the dialogue's model uses (its centring questions).
std::vector<int> used[kLevels];
// The marks of a level must already be sized by modellines, which makes them one longer than the
// variable count so that k can be the index.
void markused(int lev, int k, std::vector<int> (&u)[kLevels]) { u[lev][static_cast<size_t>(k)] = 1; }

// The name a constraint question shows for a random record of a table.
std::string termname(const TermRecord& t) {
  // The tests go from the most specific term to the plainest: a row by column product shows both
  // names, a term with a cluster variable as its third factor shows that variable, and otherwise
  // the second factor names the term. Factor 0, the level-1 variable, is left out because
  // constrain prints it before the slash.
  if (t.rowbycol) return listname(kRow, t.factorvar[1]) + "*" + listname(kCol, t.factorvar[2]);
  if (t.nfactors >= 3 && t.factorlevel[2] == kClus && t.factorvar[2] != 0) return listname(kClus, t.factorvar[2]);
  return listname(t.factorlevel[1], t.factorvar[1]);
}

// Offers to fix the random effects of one table, one by one. A fixed record stays in its slot and
// only gets notrandom set, so the positions of the others do not move.
void constrain(const char* question, TermRecord* table) {
  if (!askyesno(question)) return;
  // Stops at the first slot not in use, so the records must lie without gaps from the front of the
  // table.
  for (int i = 0; i < kTermSlots && table[i].inuse; ++i) {
    TermRecord& t = table[i];
    if (t.notrandom) continue;
    if (askyesno(strfmt("Do you want to fix %s/%s?", listname(kL1, t.factorvar[0]).c_str(), termname(t).c_str()).c_str()))
      t.notrandom = 1;
  }
}

// Centring of the variables of a level that the model uses: 0 none, 2 grand mean.
void askcentering(int lev, const std::vector<int>& vars) {
  // Only the answer 2 is stored; 0 leaves the variable's centring entry as it stood.
  std::printf(" Enter 0 for no centering, 2 for grand-mean\n");
  for (int k : vars)
    if (veq::askletter(strfmt("How do you want to center %8.8s?", slot(lev, k)), "02") == '2')
      sel.center[lev][static_cast<size_t>(k)] = 2;
}

// The records of one coefficient, in the order its command-file lines would make them.
void buildcoefficient(int coefno, const CoefAnswers& a, bool withproducts) {
  // The order of the calls matters: addintercepts fills ri and ci, addtheta needs both, and the
  // cluster terms hang on the index that addtheta returns.
  const int i = termslot(FixedTermTable);
  FixedTermTable[i].inuse = 0;
  int ri = 0, ci = 0;
  addintercepts(coefno, a.b, i, true, true, &ri, &ci);
  const int theta = addtheta(coefno, a.b, ri, ci);
  addclusintercept(theta, true);
  for (int z : a.thetaz) addcluspredictor(theta, z, false);
  // Each predictor's record is made before its cluster terms, which refer to it by the index f. A
  // row predictor gets a cluster intercept only when row by column effects were asked for; column
  // predictors get none here.
  for (size_t w = 0; w < a.rows.size(); ++w) {
    const int f = addpredictor(coefno, a.b, kRow, a.rows[w], true);
    if (withproducts) addclusintercept(f, true);
    for (int z : a.rowz[w]) addcluspredictor(f, z, false);
  }
  for (size_t v = 0; v < a.cols.size(); ++v) {
    const int f = addpredictor(coefno, a.b, kCol, a.cols[v], true);
    for (int z : a.colz[v]) addcluspredictor(f, z, false);
  }
  // Products come after the row and column predictors of the coefficient, and each gets a cluster
  // intercept of its own.
  for (size_t w = 0; w < a.rows.size(); ++w)
    for (int v : a.prods[w]) addprodclusintercept(addproduct(coefno, a.b, a.rows[w], v), true);
}

// The model below level 1 (rows, columns, products, clusters) and the constraints.
void modellines() {
  // Collects the answers for the whole model before it makes a record: the questions go level by
  // level across the coefficients, while the records are built coefficient by coefficient.
  std::vector<CoefAnswers> coefs;
  int p = 0;
  for (int k = 0; k <= counts.nvar[kL1]; ++k) {
    // Role 1 marks a predictor in the level-1 equation, the intercept at index 0 included. The
    // outcome holds -1 and is passed over, as are variables with role 0.
    if (sel.l1role[static_cast<size_t>(k)] != 1) continue;
    CoefAnswers a;
    a.b = k;
    // Slopes are numbered from P1 in variable order and P0 is kept for the intercept. With
    // predictors 3 and 5 they become P1 and P2, whether or not the intercept is in the model.
    a.p = k == 0 ? 0 : ++p;
    coefs.push_back(a);
  }
  // Clears the marks and gives each level room for index 0 up to its last variable; markused and
  // centerlevels index them without a check.
  for (int l = 0; l < kLevels; ++l) used[l].assign(static_cast<size_t>(counts.nvar[l]) + 1, 0);
  const int nrow = counts.nvar[kRow], ncol = counts.nvar[kCol], nclus = counts.nvar[kClus];
  std::printf("\n\nRow-level predictor variable specification\n");
  veq::choicemenu("Which row-level variables do you wish to use?\n", nrow, names(kRow), 0);
  for (CoefAnswers& a : coefs) {
    std::printf("Which row-level predictor to model %8.8s, P%d%s", slot(kL1, a.b), a.p, a.b ? " slope?\n" : "?\n");
    // Without row-level variables the heading still appears but no answer is read, and rows stays
    // empty.
    if (nrow > 0) a.rows = askvariables(" Row-level predictor? (Enter 0 to end) ", nrow, nrow);
    for (int w : a.rows) markused(kRow, w, used);
  }
  std::printf("\n\nColumn-level predictor variable specification\n");
  veq::choicemenu("Which column-level variables do you wish to use?\n", ncol, names(kCol), 0);
  for (CoefAnswers& a : coefs) {
    std::printf("Which column-level predictor to model %8.8s, P%d%s", slot(kL1, a.b), a.p, a.b ? " slope?\n" : "?\n");
    if (ncol > 0) a.cols = askvariables(" Column-level predictor? (Enter 0 to end) ", ncol, ncol);
    for (int v : a.cols) markused(kCol, v, used);
  }
  // Needed even when no products are wanted, because buildcoefficient reads prods[w] for each row
  // predictor.
  for (CoefAnswers& a : coefs) a.prods.assign(a.rows.size(), {});
  const bool products = askyesno("\nDo you want to model any row by column effects?");
  if (products) {
    for (CoefAnswers& a : coefs)
      for (size_t w = 0; w < a.rows.size(); ++w) {
        const std::string q = strfmt("Which column-level variables do you wish to use with %s/%s?",
                                     listname(kL1, a.b).c_str(), listname(kRow, a.rows[w]).c_str());
        veq::choicemenu(q.c_str(), ncol, names(kCol), 0);
        a.prods[w] = askvariables(q.c_str(), ncol, ncol);
        for (int v : a.prods[w]) markused(kCol, v, used);
      }
  }
  // Asks for the cluster variables of one term and marks them for the centring questions. They
  // also enter the residual-file selections, where entry k holds k itself to show that variable k
  // is chosen.
  auto askclus = [&](const std::string& termvar, const CoefAnswers& a) {
    const std::string q = strfmt("Which cluster-level variables do you wish to use with %s/%s?",
                                 listname(kL1, a.b).c_str(), termvar.c_str());
    veq::choicemenu(q.c_str(), nclus, names(kClus), 0);
    std::vector<int> z = askvariables(" Cluster-level predictor? (Enter 0 to end) ", nclus, nclus);
    for (int k : z) {
      markused(kClus, k, used);
      sel.resl1[kClus][static_cast<size_t>(k)] = k;
      sel.resown[kClus][static_cast<size_t>(k)] = k;
    }
    return z;
  };
  // The pushes follow the order of rows and cols, which keeps rowz and colz parallel to them.
  // THETA comes last and is shown under the name at index 0 of the column level.
  for (CoefAnswers& a : coefs) {
    for (int w : a.rows) a.rowz.push_back(askclus(listname(kRow, w), a));
    for (int v : a.cols) a.colz.push_back(askclus(listname(kCol, v), a));
    a.thetaz = askclus(listname(kCol, 0), a);
  }
  // The coefficient number passed on is the position in coefs, not the P number: without an
  // intercept, P1 is coefficient 0.
  for (size_t i = 0; i < coefs.size(); ++i) buildcoefficient(static_cast<int>(i), coefs[i], products);
  // The model's row and column predictors join the residual-file selections as the command file's do.
  for (const CoefAnswers& a : coefs) {
    for (int w : a.rows) sel.resl1[kRow][static_cast<size_t>(w)] = sel.resown[kRow][static_cast<size_t>(w)] = w;
    for (int v : a.cols) sel.resl1[kCol][static_cast<size_t>(v)] = sel.resown[kCol][static_cast<size_t>(v)] = v;
  }
  countmodelterms();
  constrain("\n\nDo you want to constrain the variances in any of the row-level random\n effect to zero?", RowTermTable);
  constrain("\n\nDo you want to constrain the variances in any of the column-level random\n effect to zero?", ColTermTable);
  constrain("\n\nDo you want to constrain the variances in any of the cluster-level random\n effect to zero?", ClusTermTable);
}

// The centring of the row, column and cluster variables the dialogue's model uses.
void centerlevels() {
  // Indexed by level, so the entries must follow the order of the level constants. Level 1 has no
  // text because modeldialogue asks its centring question itself.
  static const char* const kCenterQ[kLevels] = {nullptr, "\nDo you want to center any row-level predictors?",
                                                "\nDo you want to center any column-level predictors?",
                                                "\nDo you want to center any cluster-level predictors?"};
  for (int l : {kRow, kCol, kClus}) {
    std::vector<int> vars;
    // Starts at 1 since index 0 is the intercept, which is not centred. A level whose list stays
    // empty gets no question.
    for (int k = 1; k <= counts.nvar[l]; ++k)
      if (used[l][static_cast<size_t>(k)]) vars.push_back(k);
    if (!vars.empty() && askyesno(kCenterQ[l])) askcentering(l, vars);
  }
}

// The number of trials (binomial) or the exposure (Poisson) of each record: a level-1 variable
// that is not in the model.
void askcountvar() {
  const int n1 = counts.nvar[kL1];
  // Counts the refused choices so that repeated wrong answers cannot loop for ever. If the outcome
  // and the predictors take up the whole of level 1, each choice is refused and the run ends
  // through noproperresponse.
  for (int refused = 0;; ++refused) {
    if (refused >= veq::kMaxAnswers) veq::noproperresponse();
    std::printf("\nFor the non-linear analysis, which variable indicates the ");
    const int v = static_cast<int>(veq::asklong(outcomefamily().logit() ? "number of trials?" : "exposure?", 1, n1));
    // Role 0 means neither outcome nor predictor, so the roles must be final before this question
    // is put.
    if (sel.l1role[static_cast<size_t>(v)] != 0) {
      std::printf("You have already chosen that variable!\n");
      continue;
    }
    options.countvar = v;
    return;
  }
}

}  // namespace

void modeldialogue() {
  const int n1 = counts.nvar[kL1];
  bool countneeded = false;
  if (!seen.nonlin && !seen.level1 && askyesno("Do you want to do a non-linear analysis?")) {
    std::printf("Enter type of non-linear analysis:\n\n");
    std::printf("\t1) Bernoulli (0 or 1)\n");
    std::printf("\t2) Binomial (count)\n");
    std::printf("\t3) Poisson  (constant exposure)\n");
    std::printf("\t4) Poisson  (variable exposure)\n");
    const long t = veq::asklong("type of analysis:", 1, 4);
    // Bernoulli and binomial share kind 1 and the two Poisson types kind 2; what sets types 2 and
    // 4 apart is kept in countneeded. Type 4 gives kind 2 and a later exposure question, once the
    // predictors are known.
    options.nonlinkind = t <= 2 ? 1 : 2;
    countneeded = t == 2 || t == 4;
    options.macroit = static_cast<int>(veq::asklong("Enter maximum number of macro iterations:", 1, 100000));
    options.numit = static_cast<int>(veq::asklong("Enter maximum number of micro iterations:", 1, 100000));
    // Without over-dispersion the level-1 variance is held at 1 instead of being estimated.
    if (!askyesno("Do you wish to allow over-dispersion at level 1?")) options.fixsigma2 = 1.0;
    flags.pqlstart = 1;
    // The micro iterations just given count as the iteration number, so outputdialogue does not
    // ask for it again.
    seen.numit += 1;
  }
  if (!seen.level1) {
    veq::centerline("SPECIFYING A LEVEL-1 OUTCOME VARIABLE");
    veq::choicemenu("Please specify a level-1 outcome variable", n1, names(kL1), 0);
    options.outcomevar = static_cast<int>(veq::asklong("What is the outcome variable:", 1, n1));
    // The value -1 keeps the outcome out of the tests for role 1 that pick predictors, and out of
    // askcountvar, which accepts role 0 only.
    sel.l1role[static_cast<size_t>(options.outcomevar)] = -1;
    sel.resl1[kL1][static_cast<size_t>(options.outcomevar)] = options.outcomevar;
  }
  if (!seen.level1 || !seen.rowcol || !seen.clus) veq::centerline("SPECIFYING AN VEQ MODEL\n");
  if (!seen.level1) {
    options.nointercept = askyesno("\nDo you want to set the level-1 intercept to zero in this analysis?");
    // Index 0 of the roles is the intercept; modellines turns it into coefficient P0 when it is 1.
    sel.l1role[0] = options.nointercept ? 0 : 1;
  }
  bool l1weight = false;
  if (!seen.l1weight) {
    veq::BatchQuestion b(hascmdfile(), word(K::level1weight));
    l1weight = askyesno("Do you want to use a level-1 design weight?");
  }
  if (l1weight) {
    veq::choicemenu("Choose level-1 weight:", n1, names(kL1), options.outcomevar);
    const int w = static_cast<int>(veq::asklong("level-1 weight? (Enter 0 to end) ", 0, n1));
    if (w > 0 && sel.l1role[static_cast<size_t>(w)] != 0) std::printf("You have already chosen that variable!\n");
    options.l1weightvar = w;
  }
  if (!seen.level1) {
    std::printf("Level-1 predictor variable specification\n");
    veq::choicemenu("Which level-1 predictors do you wish to use?", n1, names(kL1), options.outcomevar);
    // At most n1 answers are read, and a refused one counts as well. A taken variable also joins
    // the level-1 residual-file selection.
    for (int n = 0; n < n1; ++n) {
      const int k = static_cast<int>(veq::asklong("level-1 predictor? (Enter 0 to end) ", 0, n1));
      if (k == 0) break;
      if (k == options.outcomevar) {
        std::printf(" That is the outcome variable!\n");
      } else if (sel.l1role[static_cast<size_t>(k)] == 1) {
        std::printf("You have already chosen that variable!\n");
      } else {
        sel.l1role[static_cast<size_t>(k)] = 1;
        sel.resl1[kL1][static_cast<size_t>(k)] = k;
      }
    }
  }
  // Must follow the level-1 predictors, since the coefficients to be modelled are read from their
  // roles.
  if (!seen.rowcol) modellines();
  if (!seen.level1) {
    std::vector<int> preds;
    for (int k = 1; k <= n1; ++k)
      if (sel.l1role[static_cast<size_t>(k)] == 1) preds.push_back(k);
    if (!preds.empty() && askyesno("\nDo you want to center any level-1 predictors?")) askcentering(kL1, preds);
  }
  // Relies on the marks modellines has just set, hence the same condition on seen.rowcol.
  if (!seen.rowcol) centerlevels();
  if (countneeded) askcountvar();
  if (!seen.deflection) {
    veq::BatchQuestion b(hascmdfile(), word(K::deflection));
    std::printf(" Enter type of deflection:\n for independent(default) enter 1\n");
    std::printf(" for cumulative           enter 2\n");
    options.ZStructure = static_cast<int>(veq::asklong("Type?", 1, 2));
  }
  bool deletion = false;
  if (!seen.l1deletion && !mdm.deletenow) {
    veq::BatchQuestion b(hascmdfile(), word(K::level1deletion));
    deletion = askyesno("Do you want to specify a set of level-1 variables as the basis for deletion?");
  }
  if (deletion) {
    veq::choicemenu("Level-1 variables", n1, names(kL1), options.outcomevar);
    for (int n = 0; n < n1 - 1; ++n) {
      const int k = static_cast<int>(veq::asklong(" level-1 predictor? (Enter 0 to end) ", 0, n1));
      if (k == 0) break;
      if (k == options.outcomevar) std::printf(" That is the outcome variable!\n");
      else sel.l1delete[static_cast<size_t>(k)] = 2;
    }
  }
  if (!seen.output) {
    veq::BatchQuestion b(hascmdfile(), word(K::output));
    // A name that is already set skips the loop. A failed read clears the name and counts as a
    // try, so input that has run out ends the run after kMaxAnswers tries.
    for (int tries = 0; veq::outname.empty(); ++tries) {
      if (tries >= veq::kMaxAnswers) veq::fatalexit(kExitNoResponse);
      if (!veq::askline("Enter name of output file:", veq::outname)) veq::outname.clear();
    }
  }
}

void outputdialogue() {
  bool hypotheses = false;
  if (!seen.hypoth) {
    veq::BatchQuestion b(hascmdfile(), word(K::hypoth));
    hypotheses = askyesno(" Do you wish to specify a multivariate hypothesis for the fixed effects?");
  }
  if (hypotheses) {
    flags.hypothflag = 1;
    hypoth = HypothesisRows{};
    for (int h = 1; h <= kMaxHypotheses; ++h) {
      // The first contrast of a hypothesis is taken without asking; from the second on the user
      // must confirm, and a refusal closes the hypothesis.
      for (int n = 0;; ++n) {
        if (n > 0 && !askyesno("Do you wish to specify another contrast as part of this hypothesis? ")) break;
        std::vector<double> row(static_cast<size_t>(randcounts.nfixed), 0.0);
        for (size_t g = 0; g < row.size(); ++g) {
          std::printf(" Enter contrast value for %8.8s/%8.8s/%8.8s, G%s (0 to ignore)", labels.fixed[0][g].c_str(),
                      labels.fixed[1][g].c_str(), labels.fixed[2][g].c_str(), labels.fixedsymbol[g].c_str());
          row[g] = veq::askdouble(" ", -1000000, 1000000);
        }
        // rows and hyp grow together, so row i belongs to hypothesis hyp[i]. Two contrasts for
        // hypothesis 1 and one for hypothesis 2 give hyp {1, 1, 2}, count[1] = 2 and count[2] = 1.
        hypoth.rows.push_back(row);
        hypoth.hyp.push_back(h);
        hypoth.count[h] += 1;
        seen.nhypothlines += 1;
      }
      if (!askyesno(" Do you wish to specify another hypothesis?")) break;
    }
  }
  if (!(seen.resrow && seen.rescol && seen.resclus && seen.numit && seen.title && seen.output))
    veq::centerline("OUTPUT SPECIFICATION\n");
  // One entry per residual file, in the order of the questions. A counter that is not zero means
  // the command file has dealt with that file, and its request is left alone.
  const struct {
    int* counter;
    int* request;
    int lev;
    const char* question;
    const char* prompt;
    K keyword;
  } files[] = {
      {&seen.resfil1, &options.resfil1, kL1, "Do you want a level-1 residual file?", " Level-1 variable? (Enter 0 to end) ",
       K::resfil1},
      {&seen.resrow, &options.resrow, kRow, "Do you want a row-level residual file?", " Row variable? (Enter 0 to end) ",
       K::resrow},
      {&seen.rescol, &options.rescol, kCol, "Do you want a column-level residual file?",
       " Column variable? (Enter 0 to end) ", K::rescol},
      {&seen.resclus, &options.resclus, kClus, "Do you want a cluster-level residual file?",
       " Cluster-level variable? (Enter 0 to end) ", K::resclus},
  };
  // Stays false when the command file settled the four files; the file type and names are then not
  // touched here.
  bool asked = false;
  for (const auto& f : files) {
    if (*f.counter) continue;
    asked = true;
    {
      // The inner block ends the BatchQuestion before the variable list is asked for, so it covers
      // only the yes or no question.
      veq::BatchQuestion b(hascmdfile(), word(f.keyword));
      if (!askyesno(f.question)) continue;
    }
    *f.request = 1;
    const int n = counts.nvar[f.lev];
    veq::choicemenu("Enter additional variables to go in residual file", n, names(f.lev),
                    f.lev == kL1 ? options.outcomevar : 0);
    // The level-1 file takes its extra variables from resl1, the other files from resown of their
    // own level.
    std::vector<int>& s = f.lev == kL1 ? sel.resl1[kL1] : sel.resown[f.lev];
    for (int i = 0; i < n; ++i) {
      const int k = static_cast<int>(veq::asklong(f.prompt, 0, n));
      if (k == 0) break;
      s[static_cast<size_t>(k)] = k;
    }
  }
  if (asked && (options.resfil1 || options.resrow || options.rescol || options.resclus)) {
    options.resfiltype = veq::askresfiltype(false);
    setresfilnames();
  }
  if (!seen.numit) {
    veq::BatchQuestion b(hascmdfile(), word(K::numit));
    options.numit = static_cast<int>(veq::asklong("How many iterations do you want to do?", 0, 10000));
  }
  if (!seen.title) {
    veq::BatchQuestion b(hascmdfile(), word(K::title));
    std::string t;
    if (!veq::askline("Enter a problem title:", t)) veq::fatalexit(kExitNoResponse);
    // Titles are cut to 63 characters; a shorter one is kept whole.
    options.title = t.substr(0, 63);
  }
  labels.outcomename = listname(kL1, options.outcomevar);
}

}  // namespace zuk3
