/*
 * Asks at the console for what the command file left open; the counters in seen tell which
 * keywords were read, and a question group is skipped when its counter is set. Answers go into the
 * global model, options, term tables, contrasts and residual lists. The model dialogue works
 * downwards: the level-1 equation gives the coefficients, each coefficient gets its level-2 terms,
 * and each of those gets a row and a column equation, from which the fixed effects are made. The
 * hypothesis questions need the finished fixed effects and their labels, and the closing questions
 * need the residual-file requests, so the functions must be called in that order.
 */
#include "veqzuk/driver/modeldialog.h"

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
#include "veqzuk/model/mdmheader.h"
#include "veqzuk/model/modelterms.h"
#include "veqzuk/model/runstate.h"

namespace veqzuk {

using veq::askyesno;
using veq::strfmt;

namespace {

// A question of a run with a command file names the keyword that would have answered it, so that
// a batch run whose input is exhausted says what its file lacks.
bool hascmdfile() { return !runfiles.cmdname.empty(); }

using K = veq::CmdKey;
const char* word(K key) { return veq::cmdword(veq::ProgramId::veqzuk, key); }
// The word of a level-2 equation as the questions name it (in lower case, as the rerun file has it).
std::string lowerword(K key) {
  return veq::cmdkeyline(veq::cmdentry(veq::ProgramId::veqzuk, key), "", veq::CmdCase::lower);
}

const veq::VarName13* names(int lev) { return mdm.names[lev].data(); }
// Callers print the name with %8.8s, which stops at eight characters.
const char* slot(int lev, int k) { return mdm.names[lev][static_cast<size_t>(k)].c; }

// Whole numbers from 0..count until 0, at most max taken; reject(k) refuses an answer with its
// message (the question is asked again). Ten refusals in a row end the run as an unusable answer.
template <class Reject>
std::vector<int> askvariables(const std::string& prompt, int count, int max, Reject reject) {
  std::vector<int> got;
  int refused = 0;
  // A refused answer does not use up max, and a repeated number is kept unless reject refuses it.
  while (static_cast<int>(got.size()) < max) {
    const int k = static_cast<int>(veq::asklong(prompt.c_str(), 0, count));
    if (k == 0) break;
    if (reject(k)) {
      if (++refused >= veq::kMaxAnswers) veq::noproperresponse();
      continue;
    }
    // An accepted answer clears the count, so scattered refusals do not add up to an unusable run.
    refused = 0;
    got.push_back(k);
  }
  return got;
}

// Grand-mean centring of the listed variables of a level: each answered 0 or 2.
void askcentering(int lev, const std::vector<int>& vars) {
  std::printf(" Enter 0 for no centering, 2 for grand-mean\n");
  // Only the answer 2 is stored; 0 leaves the present centring as it is.
  for (int k : vars)
    if (veq::askletter(strfmt("How do you want to center %8.8s?", slot(lev, k)), "02") == '2')
      model.center[lev][static_cast<size_t>(k)] = 2;
}

// The variables of a level marked in flags, in the order of the level's list.
std::vector<int> marked(const std::vector<int>& flags) {
  std::vector<int> out;
  // Slot 0 is the intercept and is passed over; the result is ascending and holds each variable
  // once, however often it was chosen.
  for (size_t k = 1; k < flags.size(); ++k)
    if (flags[k]) out.push_back(static_cast<int>(k));
  return out;
}

// One level-2 term of the dialogue's model and the records it made in the row and column tables
// (the intercept first).
struct Level2Term {
  // Slot numbers in the level-1 and level-2 lists; w is 0 for the level-2 intercept.
  int p = 0, w = 0;
  std::vector<int> rowrecs, colrecs;
};

// "Do you want to fix a/b[/c]?" for each random record of a table (names without blanks).
void constrain(const char* question, TermRecord* table, int nfactors) {
  if (!askyesno(question)) return;
  // The table is filled from the front, so the first record not in use ends the search.
  for (int i = 0; i < kTermSlots && table[i].inuse; ++i) {
    TermRecord& t = table[i];
    // A record that is already fixed has no variance left to ask about.
    if (t.fixed) continue;
    std::string q = "Do you want to fix " + listname(kL1, t.varindex[0]) + "/" + listname(kL2, t.varindex[1]);
    if (nfactors == 3) q += "/" + listname(t.source[2], t.varindex[2]);
    if (askyesno((q + "?").c_str())) t.fixed = 1;
  }
}

// Marked by rowcolequations and read later by modeldialogue for the centring questions; index is
// the variable number, with slot 0 for the intercept.
std::vector<int> rowflags, colflags;

// Leaves l1sel at 1 for a chosen predictor, 0 for an unused variable and -1 for the outcome, which
// modeldialogue must have marked before.
void level1equation() {
  const int n1 = counts.nvar[kL1];
  std::printf("Level-1 predictor variable specification\n");
  // The intercept counts as chosen until the question below takes it out.
  model.l1sel[0] = 1;
  veq::choicemenu("Which level-1 predictors do you wish to use?", n1, names(kL1), model.outcomevar);
  // The reject function also does the marking: it sets l1sel on the first choice, so that a repeat
  // of the same number is refused. Answers 5, 3, 5, 0 thus give 5 and 3.
  std::vector<int> preds = askvariables("level-1 predictor? (Enter 0 to end) ", n1, n1, [](int k) {
    if (k == model.outcomevar) {
      std::printf(" That is the outcome variable!\n");
      return true;
    }
    if (model.l1sel[static_cast<size_t>(k)] == 1) {
      std::printf("You have already chosen that variable!\n");
      return true;
    }
    model.l1sel[static_cast<size_t>(k)] = 1;
    return false;
  });
  if (askyesno("\nDo you want to set the level-1 intercept to zero in this analysis?")) {
    model.nointercept = 1;
    model.l1sel[0] = 0;
  }
  // The coefficients in the order of the level-1 list, as a command file must give them.
  std::sort(preds.begin(), preds.end());
  // The intercept goes in ahead of the sorted predictors: choices 5 and 3 give the coefficients 0,
  // 3, 5, or 3, 5 without an intercept.
  if (!model.nointercept) addcoefficient(0);
  for (int k : preds) {
    // The slot holds its own number, which puts the predictor in the level-1 residual file without
    // a further question.
    reslists.resfil1[kL1][static_cast<size_t>(k)] = k;
    addcoefficient(k);
  }
  if (askyesno("Do you want to use a level-1 design weight?")) {
    veq::choicemenu("Choose level-1 weight:", n1, names(kL1), model.outcomevar);
    const int w = static_cast<int>(veq::asklong("level-1 weight? (Enter 0 to end) ", 0, n1));
    if (model.l1sel[static_cast<size_t>(w)] != 0) std::printf("You have already chosen that variable!\n");
    options.l1weightvar = w;
  }
}

// Gives each coefficient its level-2 record and its list of level-2 terms; l2map must already have
// an entry for each coefficient, since it is indexed here and not grown.
void level2equations() {
  const int n2 = counts.nvar[kL2];
  std::printf("\n\nLevel-2 predictor variable specification\n");
  veq::choicemenu("Which Level-2 variables do you wish to use?\n", n2, names(kL2), 0);
  for (size_t c = 0; c < model.coefvar.size(); ++c) {
    const int p = model.coefvar[c];
    addlevel2(static_cast<int>(c), p, true);
    // The list starts with the level-2 intercept, so answers 2 and 4 give {0, 2, 4}, and an
    // immediate 0 leaves {0}.
    model.l2map[c].assign(1, 0);
    const std::string q = strfmt("Which Level-2 predictor to model %8.8s, P%d", slot(kL1, p), static_cast<int>(c));
    for (int w : askvariables(q, n2, n2 + 1, [](int) { return false; })) {
      model.l2map[c].push_back(w);
      joinresfiles(kL2, w);
    }
  }
}

// The row and column equations of every level-2 term, then the fixed effects they give.
void rowcolequations() {
  const int nrow = counts.nvar[kRow], ncol = counts.nvar[kCol];
  // One flat list in coefficient order, whose index is the B number in the prompts. With
  // coefficients 0 and 3 and the lists {0, 2} and {0}, the terms are 0/0, 0/2 and 3/0, asked as
  // B0, B1 and B2.
  std::vector<Level2Term> terms;
  for (size_t c = 0; c < model.coefvar.size(); ++c)
    for (int w : model.l2map[c]) terms.push_back({model.coefvar[c], w, {}, {}});
  rowflags.assign(static_cast<size_t>(nrow) + 1, 0);
  colflags.assign(static_cast<size_t>(ncol) + 1, 0);
  // Takes a slot of the table and writes the three factors of the term into it: the level-1
  // variable, the level-2 variable and variable k of lev. It returns the index, which the fixed
  // effects keep as their link.
  auto record = [](TermRecord* table, const Level2Term& t, int lev, int k) {
    const int i = termslot(table, kTermSlots);
    table[i].nfactors = 3;
    table[i].source[0] = kL1;
    table[i].varindex[0] = t.p;
    table[i].source[1] = kL2;
    table[i].varindex[1] = t.w;
    table[i].source[2] = lev;
    table[i].varindex[2] = k;
    return i;
  };
  for (size_t k = 0; k < terms.size(); ++k) {
    Level2Term& t = terms[k];
    // The column table takes the column intercept and the row predictors, whose effects may vary
    // over columns. The intercept must be first, because colrecs[0] is used as the link of THETA
    // below.
    t.colrecs.push_back(record(ColTermTable, t, kCol, 0));
    if (k == 0) {
      std::printf("\n\nRow-level predictor variable specification\n");
      veq::choicemenu("Which row-level variables do you wish to use?\n", nrow, names(kRow), 0);
    }
    const std::string q = strfmt("Which row-level predictor to model %8.8s/%8.8s, B%d?", slot(kL1, t.p), slot(kL2, t.w),
                                 static_cast<int>(k));
    for (int r : askvariables(q, nrow, nrow + 1, [](int) { return false; })) {
      rowflags[static_cast<size_t>(r)] = 1;
      t.colrecs.push_back(record(ColTermTable, t, kRow, r));
      joinresfiles(kRow, r);
    }
  }
  // A second pass, so that the row questions of all terms come before the column questions; the B
  // numbers stay the same.
  for (size_t k = 0; k < terms.size(); ++k) {
    Level2Term& t = terms[k];
    if (k == 0) {
      std::printf("\n\nColumn-level predictor variable specification\n");
      veq::choicemenu("Which column-level variables do you wish to use?\n", ncol, names(kCol), 0);
    }
    // The mirror of the column table: the row intercept first, then the column predictors, whose
    // effects may vary over rows.
    t.rowrecs.push_back(record(RowTermTable, t, kRow, 0));
    const std::string q = strfmt("Which column-level predictor to model %8.8s/%8.8s, B%d?", slot(kL1, t.p),
                                 slot(kL2, t.w), static_cast<int>(k));
    for (int c : askvariables(q, ncol, ncol + 1, [](int) { return false; })) {
      colflags[static_cast<size_t>(c)] = 1;
      t.rowrecs.push_back(record(RowTermTable, t, kCol, c));
      joinresfiles(kCol, c);
    }
  }
  // The fixed effects of each term: THETA and the column predictors (its row-table records), then
  // the row predictors (its column-table records after the intercept), as the command file the
  // run writes gives them.
  for (const Level2Term& t : terms) {
    // A term with row predictor 2 and column predictor 3 has the row records {intercept, 3} and
    // the column records {intercept, 2}, and so gets three fixed effects: THETA, column 3 and row
    // 2.
    for (int r : t.rowrecs) {
      const int f = termslot(FixedTermTable, kFixedSlots);
      TermRecord& x = FixedTermTable[f];
      const TermRecord& src = RowTermTable[r];
      x.nfactors = src.nfactors;
      std::copy(src.source, src.source + 4, x.source);
      std::copy(src.varindex, src.varindex + 4, x.varindex);
      x.rowlink = r;
      // Only the first row record has a row-level third factor; it becomes THETA, which is tied to
      // both random intercepts of the term.
      if (src.source[2] == kRow) {
        x.collink = t.colrecs[0];
        // For the level-2 intercept THETA is also the mean of the level-1 coefficient, so it is
        // linked to that coefficient's level-2 record; a negative coefl2 means there is none.
        if (t.w == 0) {
          for (size_t c = 0; c < model.coefvar.size(); ++c)
            if (model.coefvar[c] == t.p && model.coefl2[c] >= 0) x.l2link = model.coefl2[c];
        }
      }
    }
    // Starts at 1 because the column intercept is already linked through THETA; taking it again
    // would add a second constant to the term.
    for (size_t j = 1; j < t.colrecs.size(); ++j) {
      const int f = termslot(FixedTermTable, kFixedSlots);
      TermRecord& x = FixedTermTable[f];
      const TermRecord& src = ColTermTable[t.colrecs[j]];
      x.nfactors = src.nfactors;
      std::copy(src.source, src.source + 4, x.source);
      std::copy(src.varindex, src.varindex + 4, x.varindex);
      // Only collink is set here. writecmdfile tells a row predictor from THETA by its rowlink, so
      // setting that as well would make it write the predictor as theta.
      x.collink = t.colrecs[j];
    }
  }
  countmodelterms();
  // The offers to fix variances come once the tables are complete, since constrain walks the
  // records made above.
  constrain("\n\nDo you want to constrain the variances in any of the level-2 random\n effects to zero?",
            Level2TermTable, 2);
  constrain("\n\nDo you want to constrain the variances in any of the row-level random\n effects to zero?",
            RowTermTable, 3);
  constrain("\n\nDo you want to constrain the variances in any of the column-level random\n effects to zero?",
            ColTermTable, 3);
  // Counted again because the answers may have marked records as fixed.
  countmodelterms();
}

}  // namespace

// Each block tests its own keyword, so a command file may give some equations and leave others to
// the console. The order matters: each equation is built on the terms of the one before, and
// centring can be asked only for variables already chosen.
void modeldialogue() {
  const int n1 = counts.nvar[kL1];
  // A command file that gives the level-1 equation without the nonlin keyword is not asked and
  // keeps its present setting.
  if (!seen.nonlin && !seen.level1) {
    veq::BatchQuestion b(hascmdfile(), word(K::nonlin));
    if (askyesno("Do you want to do a non-linear analysis?")) {
      std::printf("Enter type of non-linear analysis:\n\n");
      std::printf("\t1) Bernoulli (0 or 1)\n");
      std::printf("\t2) Binomial (count)\n");
      std::printf("\t3) Poisson  (constant exposure)\n");
      std::printf("\t4) Poisson  (variable exposure)\n");
      const long t = veq::asklong("type of analysis:", 1, 4);
      if (t == 2 || t == 4) veq::cmdrefuse("Sorry,  counts/exposure isn't working yet.\n");
      // With 2 and 4 refused above, answer 1 gives 1, which the rerun file writes as BERNOULLI,
      // and answer 3 gives 2, written as POISSON.
      options.nonlintype = t == 1 ? 1 : 2;
      options.macroit = static_cast<int>(veq::asklong("Enter maximum number of macro iterations:", 1, 100000));
      options.numit = static_cast<int>(veq::asklong("Enter maximum number of micro iterations:", 1, 100000));
      // Without over-dispersion the level-1 variance is held at 1.
      if (!askyesno("Do you wish to allow over-dispersion at level 1?")) options.fixsigma2 = 1.0;
      // The micro iterations are the iteration count, so closingquestions must not ask for it
      // again.
      seen.numit += 1;
    }
  }
  if (!seen.level1) {
    veq::BatchQuestion b(hascmdfile(), word(K::level1));
    veq::centerline("SPECIFYING A LEVEL-1 OUTCOME VARIABLE");
    veq::choicemenu("Please specify a level-1 outcome variable", n1, names(kL1), 0);
    model.outcomevar = static_cast<int>(veq::asklong("What is the outcome variable:", 1, n1));
    // The mark -1 keeps the outcome out of the predictors collected below, which look for 1.
    model.l1sel[static_cast<size_t>(model.outcomevar)] = -1;
    reslists.resfil1[kL1][static_cast<size_t>(model.outcomevar)] = model.outcomevar;
  }
  if (!seen.level1 || !seen.level2 || !seen.rowcol) veq::centerline("SPECIFYING AN VEQ MODEL\n");
  if (!seen.level1) {
    veq::BatchQuestion b(hascmdfile(), word(K::level1));
    level1equation();
  }
  if (!seen.level2) {
    veq::BatchQuestion b(hascmdfile(), lowerword(K::level2).c_str());
    level2equations();
  }
  if (!seen.rowcol) {
    veq::BatchQuestion b(hascmdfile(), word(K::rowcol));
    rowcolequations();
  }
  if (!seen.level1) {
    veq::BatchQuestion b(hascmdfile(), word(K::level1));
    // Rebuilt from l1sel, since the list in level1equation is local to it; the loop starts at 1
    // because the intercept is not centred.
    std::vector<int> preds;
    for (int k = 1; k <= n1; ++k)
      if (model.l1sel[static_cast<size_t>(k)] == 1) preds.push_back(k);
    if (!preds.empty() && askyesno("\nDo you want to center any level-1 predictors?")) askcentering(kL1, preds);
  }
  if (!seen.rowcol) {
    veq::BatchQuestion b(hascmdfile(), word(K::rowcol));
    // The marks come from rowcolequations, which ran under the same condition; a level with no
    // chosen predictor gets no question.
    const std::vector<int> rows = marked(rowflags), cols = marked(colflags);
    if (!rows.empty() && askyesno("\nDo you want to center any row-level predictors?")) askcentering(kRow, rows);
    if (!cols.empty() && askyesno("\nDo you want to center any column-level predictors?")) askcentering(kCol, cols);
  }
  if (!seen.l1deletion && !mdm.deletenow) {
    veq::BatchQuestion b(hascmdfile(), word(K::level1deletion));
    if (askyesno("Do you want to specify a set of level-1 variables as the basis for deletion?")) {
      veq::choicemenu("Level-1 variables", n1, names(kL1), model.outcomevar);
      // At most n1 - 1 variables, as the outcome is refused. l1delete counts from 0, so variable 3
      // marks entry 2, and the mark 2 is what writecmdfile looks for.
      for (int k : askvariables(" level-1 predictor? (Enter 0 to end) ", n1, std::max(n1 - 1, 0), [](int k) {
             if (k != model.outcomevar) return false;
             std::printf(" That is the outcome variable!\n");
             return true;
           }))
        model.l1delete[static_cast<size_t>(k - 1)] = 2;
    }
  }
  // Done on every path, also when the equations came from the command file and no question was
  // asked.
  countmodelterms();
}

void askoutputname() {
  // An output keyword with an empty name does not count as an answer.
  if (seen.output && !veq::outname.empty()) return;
  veq::BatchQuestion b(hascmdfile(), word(K::output));
  // An empty line uses up a try, so exhausted input ends the run instead of looping.
  for (int tries = 0; tries < veq::kMaxAnswers; ++tries)
    if (veq::askline("Enter name of output file:", veq::outname) && !veq::outname.empty()) return;
  veq::noproperresponse();
}

// Must follow buildfixedlabels, whose labels name each contrast value, and countmodelterms, whose
// number of fixed effects sets the length of a row.
void hypothesisdialogue() {
  if (seen.hypoth) return;
  veq::BatchQuestion b(hascmdfile(), word(K::hypoth));
  if (!askyesno(" Do you wish to specify a multivariate hypothesis for the fixed effects?")) return;
  flags.hypothflag = 1;
  contrasts = ContrastMatrix{};
  const size_t F = static_cast<size_t>(randcounts.nfixed);
  for (int h = 1;; ++h) {
    // The first contrast of a hypothesis is taken without asking, so a hypothesis given here has
    // at least one row.
    for (int n = 0;; ++n) {
      if (n > 0 && !askyesno("Do you wish to specify another contrast as part of this hypothesis? ")) break;
      std::vector<double> row(F, 0.0);
      for (size_t g = 0; g < F; ++g) {
        std::printf(" Enter contrast value for %8.8s/%8.8s/%8.8s, G%s (0 to ignore)", fixedlabels.heading[g].c_str(),
                    fixedlabels.subheading[g].c_str(), fixedlabels.row[g].c_str(), fixedlabels.symbol[g].c_str());
        row[g] = veq::askdouble(" ", -1000000, 1000000);
      }
      // rows and hyp run in parallel: two contrasts for hypothesis 1 and one for hypothesis 2 give
      // hyp {1, 1, 2}, count[1] = 2 and count[2] = 1.
      contrasts.rows.push_back(row);
      contrasts.hyp.push_back(h);
      contrasts.count[h] += 1;
      seen.ncontrast += 1;
    }
    if (!askyesno(" Do you wish to specify another hypothesis?")) break;
    if (h == kMaxHypotheses) {
      // The tests hold 24 hypotheses: a 25th is refused rather than lost unseen.
      std::printf("No more than %d hypotheses can be tested.\n", kMaxHypotheses);
      break;
    }
  }
}

void residualdialogue() {
  if (!(seen.resfil2 && seen.resrow && seen.rescol && seen.numit && seen.title && seen.output))
    veq::centerline("OUTPUT SPECIFICATION\n");
  // Each entry points at the global counter, request and list of one file, so the single loop
  // below serves all four levels.
  const struct {
    int* counter;
    int* request;
    int lev;
    std::vector<int>* list;
    const char* question;
    const char* prompt;
    K keyword;
  } files[] = {
      {&seen.resfil1, &options.resfil1, kL1, &reslists.resfil1[kL1], "Do you want a level-1 residual file?",
       " Level-1 variable? (Enter 0 to end) ", K::resfil1},
      {&seen.resfil2, &options.resfil2, kL2, &reslists.resfil2, "Do you want a level-2 residual file?",
       " Level-2 variable? (Enter 0 to end) ", K::resfil2},
      {&seen.resrow, &options.resrow, kRow, &reslists.resrow, "Do you want a row-level residual file?",
       " Row-level variable? (Enter 0 to end) ", K::resrow},
      {&seen.rescol, &options.rescol, kCol, &reslists.rescol, "Do you want a column-level residual file?",
       " Column-level variable? (Enter 0 to end) ", K::rescol},
  };
  for (const auto& f : files) {
    // A file already named in the command file is left as the reader set it, whether requested or
    // declined.
    if (*f.counter) continue;
    veq::BatchQuestion b(hascmdfile(), word(f.keyword));
    if (!askyesno(f.question)) continue;
    *f.request += 1;
    const int n = counts.nvar[f.lev];
    veq::choicemenu("Enter additional variables to go in residual file", n, names(f.lev),
                    f.lev == kL1 ? model.outcomevar : 0);
    // Variable k goes into slot k, so answers 4 and 2 fill slots 2 and 4, a repeat changes
    // nothing, and predictors put there by the model dialogue stay.
    for (int k : askvariables(f.prompt, n, n, [](int) { return false; })) (*f.list)[static_cast<size_t>(k)] = k;
  }
}

// Runs after residualdialogue, because the file type is asked only when at least one residual file
// is wanted.
void closingquestions() {
  const bool anyres = options.resfil1 || options.resfil2 || options.resrow || options.rescol;
  // When all four keywords were read the type question is left out, even if files were requested.
  if (!(seen.resfil1 && seen.resfil2 && seen.resrow && seen.rescol) && anyres) {
    veq::BatchQuestion b(hascmdfile(), word(K::resfiltype));
    options.resfiltype = veq::askresfiltype(false);
    setresfilnames();
  }
  if (!seen.numit) {
    veq::BatchQuestion b(hascmdfile(), word(K::numit));
    // At least one: the rerun command file carries the count, and its reader refuses 0.
    options.numit = static_cast<int>(veq::asklong("How many iterations do you want to do?", 1, 10000));
  }
  if (!seen.title) {
    veq::BatchQuestion b(hascmdfile(), word(K::title));
    std::string t;
    if (!veq::askline("Enter a problem title:", t)) veq::noproperresponse();
    // A longer title is cut to its first 63 characters without a message.
    options.title = t.substr(0, 63);
  }
}

}  // namespace veqzuk
