#include "veq3/driver/modeldialog.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/cmdfile/cmdkeys.h"
#include "common/run/fatal.h"
#include "common/report/modelhelpers.h"
#include "common/io/names.h"
#include "common/run/prompt.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "common/report/strfmt.h"
#include "common/cmdfile/thold.h"
#include "veq3/cmdfile/readcmd.h"
#include "veq3/model/exitcodes.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/modelterms.h"
#include "veq3/model/runstate.h"
#include "veq3/model/family.h"

namespace veq3 {

using veq::strfmt;

namespace {

using veq::CmdKey;

const char* word(CmdKey key) { return veq::cmdword(veq::ProgramId::veq3, key); }

constexpr const char* kAlready = "You have already chosen that variable!\n";
constexpr const char* kOutcome = " That is the outcome variable!\n";
// Hypotheses the command file can name (GAMMA1: .. GAMMA128:); the dialogue offers no more.
constexpr int kHypotheses = kMaxHypotheses;

// "%8.8s" of a name slot of level 0, 1 or 2.
const char* c8(int level, int v) { return mdm.names[level][static_cast<size_t>(v)].c; }
std::string trimmed(int level, int v) { return veq::leftnamestr(mdm.names[level][static_cast<size_t>(v)]); }

bool multinomial() { return outcomefamily().kind == veq::FamilyKind::multinomial; }
bool isthreshold(int slot) { return settings.ordinal && slot > counts.n1; }

int rowlength(const int* row, int width) {
  int n = 0;
  while (n < width && row[n] != kUnused) ++n;
  return n;
}

bool rowhas(const int* row, int n, int v) {
  for (int i = 0; i < n; ++i)
    if (row[i] == v) return true;
  return false;
}

// A whole number in lo..hi; ten unusable answers end the run.
int asknumber(const std::string& prompt, long lo, long hi) {
  return static_cast<int>(veq::asklong(prompt.c_str(), lo, hi));
}

// A level-1 coefficient of one equation set: its slot, its ordinal in model order and its number
// as the P labels show it (raised by one when the set has no level-1 intercept).
struct Coef {
  int slot, ordinal, number;
};

std::vector<Coef> coefficients(int set) {
  std::vector<Coef> out;
  const int raise = model.sel(set, 0) == 1 ? 0 : 1;
  int c = 0;
  for (int v = 0; v < model.P; ++v)
    if (model.sel(set, v) == 1) {
      out.push_back({v, c, c + raise});
      ++c;
    }
  return out;
}

// A level-2 term of one equation set: its coefficient, its level-2 variable, its ordinal among
// the set's level-2 coefficients (the row of l3pred and l2fixed) and its code as the B labels
// show it.
struct Term {
  Coef coef;
  int l2var, index;
  std::string code;
};

std::vector<Term> level2terms(int set) {
  std::vector<Term> out;
  int index = 0;
  for (const Coef& c : coefficients(set)) {
    const int* row = &model.pred2(set, c.ordinal, 0);
    const int n = rowlength(row, model.W2);
    const int raise = rowhas(row, n, 0) ? 0 : 1;
    for (int t = 0; t < n; ++t, ++index)
      out.push_back({c, row[t], index, strfmt("%1.1d%1.1d", c.number, t + raise)});
  }
  return out;
}

const char* slopeword(int var, const char* intercept, const char* slope) { return var == 0 ? intercept : slope; }

void marklevel2(int v) {
  if (v <= 0) return;
  model.res1l2mark[static_cast<size_t>(v)] = v;
  model.res2l2mark[static_cast<size_t>(v) - 1] = v;
}

void marklevel3(int v) {
  if (v <= 0) return;
  model.res1l3mark[static_cast<size_t>(v)] = v;
  model.res2l3mark[static_cast<size_t>(v) - 1] = v;
  model.res3l3mark[static_cast<size_t>(v) - 1] = v;
}

// 1. Non-linear model.
void asknonlinear() {
  if (seen.seennonlin || seen.seenlevel1) return;
  if (!veq::askyesno("Do you want to do a non-linear analysis?")) return;
  const int t = static_cast<int>(veq::asknonlineartype());
  settings.nltype = t <= 2 ? 1 : t <= 4 ? 2 : 3;
  if (t == 2 || t == 4) settings.hascountvar = 1;
  if (t == 6) settings.ordinal = 1;
  settings.macroit = asknumber("Enter maximum number of macro iterations:", 1, 100000);
  settings.numit = asknumber("Enter maximum number of micro iterations:", 1, 100000);
  if (outcomefamily().pql()) {
    if (!veq::askyesno("Do you wish to allow over-dispersion at level 1?")) settings.fixsigma2 = 1.0;
    settings.popavit = 1;
  }
  if (t == 1 && veq::askyesno("Do you want to do the Laplace-6 iterations?")) {
    settings.uselaplace += 1;
    settings.laplaceit = asknumber("Enter maximum number of Laplace macro iterations", 1, 100000);
    // Laplace-6 works with sigma-squared fixed at 1, as a LAPLACE: line of a command file sets it:
    // the run's command file then repeats this run.
    settings.fixsigma2 = 1.0;
  }
  seen.seennumit += 1;
}

// 2. Outcome, and the categories of a multinomial or ordinal outcome.
void askoutcome() {
  if (model.outcome != 0) return;
  veq::centerline("SPECIFYING A LEVEL-1 OUTCOME VARIABLE");
  veq::choicemenu("Please specify a level-1 outcome variable", counts.n1, mdm.names[0].data(), 0);
  const int v = asknumber("What is the outcome variable:", 1, counts.n1);
  if (outcomefamily().categorical() && settings.ncat == 0) {
    const int c = asknumber(strfmt("How many categories does %s have?", trimmed(0, v).c_str()), 2, 1000000);
    if (outcomefamily().kind == veq::FamilyKind::ordinal) veq::checkcategories(c);
    settings.ncat = c;
    // Arrays made anew: thresholds as extra selected slots, or one block per equation set.
    categoryarrays();
  }
  model.outcome = v;
  for (int s = 0; s < model.nsets; ++s) {
    model.sel(s, v) = -1;
    model.sel(s, 0) = 1;
  }
  model.l1resmark[static_cast<size_t>(v)] = v;
}

// 4. Level-1 predictors.
void asklevel1() {
  if (seen.seenlevel1) return;
  std::printf("Level-1 predictor variable specification\n");
  veq::choicemenu("Which level-1 predictors do you wish to use?", counts.n1, mdm.names[0].data(), model.outcome);
  const int avail = counts.n1 - 1;
  for (int chosen = 0; chosen < avail;) {
    const int v = asknumber("level-1 predictor? (Enter 0 to end)", 0, counts.n1);
    if (v == 0) break;
    if (v == model.outcome) {
      std::printf("%s", kOutcome);
      continue;
    }
    if (model.sel(0, v) == 1 || (settings.hascountvar && settings.countvar == v)) {
      std::printf("%s", kAlready);
      continue;
    }
    model.sel(0, v) = 1;
    model.l1resmark[static_cast<size_t>(v)] = v;
    ++chosen;
  }
  for (int s = 1; s < model.nsets; ++s)
    for (int v = 0; v < model.P; ++v) model.sel(s, v) = model.sel(0, v);
}

// 5. The number-of-trials or exposure variable.
void askcountvar() {
  if (!settings.hascountvar || seen.seennonlin || settings.countvar != 0) return;
  for (;;) {
    std::printf("\nFor the non-linear analysis, which variable indicates the ");
    const int v = asknumber(outcomefamily().logit() ? "number of trials?" : "exposure?", 1, counts.n1);
    bool used = false;
    for (int s = 0; s < model.nsets; ++s) used = used || model.sel(s, v) != 0;
    if (used) {
      std::printf("%s", kAlready);
      continue;
    }
    settings.countvar = v;
    model.l1resmark[static_cast<size_t>(v)] = v;
    return;
  }
}

// 6. Level-1 intercept.
void askintercept() {
  if (seen.seenlevel1) return;
  if (!veq::askyesno("\nDo you want to set the level-1 intercept to zero in this analysis?")) return;
  for (int s = 0; s < model.nsets; ++s) model.sel(s, 0) = 0;
  model.nointercept = 1;
}

// 7. Level-1 centring. The intercept is asked like every selected entry; a constant has no mean
// to be centred around, so its answer changes nothing.
void askl1centring() {
  if (seen.seenlevel1) return;
  int any = 0;
  for (int v = 0; v <= counts.n1; ++v) any += model.sel(0, v) == 1 ? 1 : 0;
  if (any == 0) return;
  if (!veq::askyesno("\nDo you want to center any level-1 predictors?")) return;
  std::printf(" Enter 0 for no centering, enter 1 for group-mean, 2 for grand-mean\n");
  for (int v = 0; v <= counts.n1; ++v) {
    if (model.sel(0, v) != 1) continue;
    const char c = veq::askletter(strfmt("How do you want to center %8.8s?", c8(0, v)), "012");
    if (v > 0) model.l1cent[static_cast<size_t>(v)] = c - '0';
  }
}

// 8. Level-2 predictors of each coefficient's equation.
void asklevel2() {
  if (seen.seenlevel2) return;
  std::printf("\n\nLevel-2 predictor variable specification\n");
  veq::choicemenu("Which level-2 variables do you wish to use?\n", counts.n2, mdm.names[1].data(), 0);
  for (int s = 0; s < model.nsets; ++s) {
    if (multinomial()) std::printf("For category %d:\n", s + 1);
    int previous = -1;
    for (const Coef& c : coefficients(s)) {
      if (isthreshold(c.slot)) continue;
      std::printf("Which level-2 predictor to model %8.8s, P%d%s", c8(0, c.slot), c.number,
                  slopeword(c.slot, "?\n", " slope?\n"));
      int* row = &model.pred2(s, c.ordinal, 0);
      row[0] = 0;
      for (int places = 1; places < model.W2;) {
        const int v = asknumber(" Level-2 predictor? (Enter 0 to end)", -1, counts.n2);
        if (v == 0) break;
        if (v == -1) {
          // The previous coefficient's whole equation; the first coefficient keeps the intercept.
          if (previous >= 0) {
            const int* prev = &model.pred2(s, previous, 0);
            for (int k = 0; k < model.W2; ++k) row[k] = prev[k];
          }
          break;
        }
        if (rowhas(row, places, v)) {
          std::printf("%s", kAlready);
          continue;
        }
        row[places++] = v;
        marklevel2(v);
      }
      previous = c.ordinal;
    }
  }
}

// 9. Level-2 intercepts.
void askl2intercepts() {
  if (seen.seenl2intercept) return;
  for (int s = 0; s < model.nsets; ++s)
    for (const Coef& c : coefficients(s)) {
      if (isthreshold(c.slot)) continue;
      int* row = &model.pred2(s, c.ordinal, 0);
      if (row[0] != 0) continue;
      if (!veq::askyesno(strfmt("Do you want to set the level-2 intercept to zero for %8.8s, P%d?", c8(0, c.slot),
                                c.number)
                             .c_str()))
        continue;
      for (int k = 0; k + 1 < model.W2; ++k) row[k] = row[k + 1];
      row[model.W2 - 1] = kUnused;
    }
}

// 10. Level-2 random effects fixed at zero.
void askl1fixed() {
  if (seen.seenl1random) return;
  if (!veq::askyesno("\n\nDo you want to constrain the variances in any of the level-2 random\n effect to zero?")) return;
  for (int s = 0; s < model.nsets; ++s)
    for (const Coef& c : coefficients(s)) {
      if (isthreshold(c.slot)) continue;
      if (veq::askyesno(strfmt("Do you want to fix %8.8s,P%d%s", c8(0, c.slot), c.number, slopeword(c.slot, "?", " slope?"))
                            .c_str()))
        model.fixed1(s, c.ordinal) = 1;
    }
}

// 11. Level-2 centring.
void askl2centring() {
  if (seen.seenlevel2) return;
  bool any = false;
  for (int v : model.l2pred) any = any || v > 0;
  if (!any) return;
  if (!veq::askyesno("\nDo you want to center any level-2 predictors?")) return;
  markcentered(model.nsets * model.P, model.l2pred.data(), model.l2cent.data(), model.W2);
  std::printf(" Enter 0 for no centering, enter 1 for group-mean, 2 for grand-mean\n");
  for (int v = 1; v <= counts.n2; ++v) {
    if (model.l2cent[static_cast<size_t>(v)] >= 0) continue;
    const char c = veq::askletter(strfmt("How do you want to center %8.8s?", c8(1, v)), "012");
    model.l2cent[static_cast<size_t>(v)] = c - '0';
  }
}

// 12. Level-3 predictors of each level-2 term's equation.
void asklevel3() {
  if (seen.seenlevel3) return;
  std::printf("\n\nLevel-3 predictor variable specification\n");
  veq::choicemenu("Which level-3 predictors do you wish to use?\n", counts.n3, mdm.names[2].data(), 0);
  for (int s = 0; s < model.nsets; ++s) {
    int previous = -1;
    for (const Term& t : level2terms(s)) {
      std::printf("Which level-3 predictors to model %8.8s/%8.8s, B%s%s", c8(0, t.coef.slot), c8(1, t.l2var),
                  t.code.c_str(), slopeword(t.l2var, "?\n", " slope?\n"));
      int* row = &model.pred3(s, t.index, 0);
      for (int k = 0; k < model.W3; ++k) row[k] = kUnused;
      row[0] = 0;
      for (int places = 1; places < model.W3;) {
        const int v = asknumber(" Level-3 predictor? (Enter 0 to end)", -1, counts.n3);
        if (v == 0) break;
        if (v == -1) {
          // As at level 2: the previous term's equation, and the equation ends.
          if (previous >= 0) {
            const int* prev = &model.pred3(s, previous, 0);
            for (int k = 0; k < model.W3; ++k) row[k] = prev[k];
          }
          break;
        }
        if (rowhas(row, places, v)) {
          std::printf("%s", kAlready);
          continue;
        }
        row[places++] = v;
        marklevel3(v);
      }
      previous = t.index;
    }
  }
}

// 13. Level-3 centring (grand mean only).
void askl3centring() {
  if (seen.seenlevel3) return;
  bool any = false;
  for (int v : model.l3pred) any = any || v > 0;
  if (!any) return;
  if (!veq::askyesno("Do you want to center any level-3 predictors?")) return;
  markcentered(model.nsets * model.Q, model.l3pred.data(), model.l3cent.data(), model.W3);
  std::printf(" Enter 0 for no centering, 2 for grand-mean\n");
  for (int v = 1; v <= counts.n3; ++v) {
    if (model.l3cent[static_cast<size_t>(v)] >= 0) continue;
    const char c = veq::askletter(strfmt("How do you want to center %8.8s?", c8(2, v)), "02");
    model.l3cent[static_cast<size_t>(v)] = c - '0';
  }
}

// 14. Level-3 random effects fixed at zero.
void askl2fixed() {
  if (seen.seenl2random) return;
  if (!veq::askyesno("\nDo you want to constrain the variances in any of the level-3 random\n effect to zero?")) return;
  for (int s = 0; s < model.nsets; ++s)
    for (const Term& t : level2terms(s))
      if (veq::askyesno(strfmt("Do you want to fix %8.8s/%8.8s,B%s%s", c8(0, t.coef.slot), c8(1, t.l2var), t.code.c_str(),
                               slopeword(t.l2var, "?", " slope?"))
                            .c_str()))
        model.fixed2(s, t.index) = 1;
}

// 16. Level-1 variables whose missing values delete a record.
void askdeletion() {
  if (seen.seendeletion || mdm.deletenow != 0) return;
  if (!veq::askyesno("Do you want to specify a set of level-1 variables as the basis for deletion?")) return;
  veq::choicemenu("Which level-1 variables are the basis for deletion?", counts.n1, mdm.names[0].data(), model.outcome);
  for (int chosen = 0; chosen < counts.n1 - 1;) {
    const int v = asknumber(" level-1 predictor? (Enter 0 to end)", 0, counts.n1);
    if (v == 0) break;
    if (v == model.outcome) {
      std::printf("%s", kOutcome);
      continue;
    }
    int& mark = model.l1delete[static_cast<size_t>(v) - 1];
    if (mark != 2) ++chosen;
    mark = 2;
  }
}

// Up to 12 candidates of a list; a variable of the equation or of the list is refused; -1 takes
// the previous list (when there is one) and ends this one.
void askcandidates(const char* prompt, int n, const int* equation, int eqlen, int* list, const int* previous) {
  for (int places = 0; places < kMaxCandidates;) {
    const int v = asknumber(prompt, -1, n);
    if (v == 0) return;
    if (v == -1) {
      if (previous)
        for (int k = 0; k < kMaxCandidates; ++k) list[k] = previous[k];
      return;
    }
    if (rowhas(equation, eqlen, v) || rowhas(list, places, v)) {
      std::printf("%s", kAlready);
      continue;
    }
    list[places++] = v;
  }
}

// 17. Level-2 variables to consider for later models.
void askl2candidates() {
  if (seen.seenl2cand) return;
  veq::choicemenu("Select the level-2 variables that you might consider for\ninclusion as predictors in subsequent models.",
                  counts.n2, mdm.names[1].data(), 0);
  for (int s = 0; s < model.nsets; ++s) {
    const int* previous = nullptr;
    for (const Coef& c : coefficients(s)) {
      if (isthreshold(c.slot) || model.fixed1(s, c.ordinal) != 0) continue;
      std::printf("Which level-2 variables to model %8.8s, P%d%s", c8(0, c.slot), c.number,
                  slopeword(c.slot, "?\n", " slope?\n"));
      const int* eq = &model.pred2(s, c.ordinal, 0);
      int* list = &model.cand2(s, c.ordinal, 0);
      askcandidates(" Level-2 predictor? (Enter 0 to end)", counts.n2, eq, rowlength(eq, model.W2), list, previous);
      previous = list;
    }
  }
}

// 18. Level-3 variables to consider for later models.
void askl3candidates() {
  if (seen.seenl3cand) return;
  veq::choicemenu(
      "Select the level-3 predictor variables that you might consider for\ninclusion as predictors in subsequent "
      "models.\n",
      counts.n3, mdm.names[2].data(), 0);
  for (int s = 0; s < model.nsets; ++s) {
    const int* previous = nullptr;
    for (const Term& t : level2terms(s)) {
      if (model.fixed2(s, t.index) != 0) continue;
      std::printf("Which level-3 variables to model %8.8s/%8.8s, B%s%s", c8(0, t.coef.slot), c8(1, t.l2var),
                  t.code.c_str(), slopeword(t.l2var, "?\n", " slope?\n"));
      const int* eq = &model.pred3(s, t.index, 0);
      int* list = &model.cand3(s, t.index, 0);
      askcandidates(" Level-3 predictor? (Enter 0 to end)", counts.n3, eq, rowlength(eq, model.W3), list, previous);
      previous = list;
    }
  }
}

// The gammas of the model as specified, with their codes, from the post-processing; the
// constraint codes are left for the post-processing proper, which drops gammas once.
void formgammas() {
  const int groups = settings.ncongroups;
  settings.ncongroups = 0;
  postprocess();
  settings.ncongroups = groups;
}

// 19. Equality constraints among the gammas.
void askconstraints() {
  if (seen.seenconstrain) return;
  formgammas();
  const size_t G = derived.gammas.size();
  int set = 0;
  while (veq::askyesno("Do you want to constrain any (more) of the gammas?")) {
    ++set;
    settings.constraintcodes.resize(G, 0);
    for (size_t g = 0; g < G; ++g) {
      if (settings.constraintcodes[g] != 0) continue;
      if (veq::askyesno(strfmt(" Do you want to constrain G%s?", derived.gammacodes[g].c_str()).c_str()))
        settings.constraintcodes[g] = set;
    }
  }
  settings.ncongroups += set;
}

// A gamma the constraints keep: free, or the first of its set.
bool keptgamma(size_t g) {
  const std::vector<int>& code = settings.constraintcodes;
  if (settings.ncongroups == 0 || g >= code.size() || code[g] <= 0) return true;
  for (size_t j = 0; j < g; ++j)
    if (code[j] == code[g]) return false;
  return true;
}

// 20. Hypothesis tests: contrasts of the fixed effects and the deviance of an alternative model.
void askhypotheses() {
  if (seen.seenhypoth) return;
  if (!veq::askyesno(" Do you wish to use any of the optional hypothesis testing procedures?")) return;
  if (!seen.seengamma && veq::askyesno(" Do you wish to specify a multivariate hypothesis for the fixed effects?")) {
    formgammas();
    const size_t G = derived.gammas.size();
    // A contrast holds a value for every gamma as specified; the gammas that the constraints
    // drop keep 0 and leave the row with the other dropped values after the model section.
    for (int h = 0; h < kHypotheses; ++h) {
      for (int c = 0;; ++c) {
        if (c > 0 && !veq::askyesno("Do you wish to specify another contrast as part of this hypothesis?")) break;
        std::vector<double> row(G, 0.0);
        for (size_t g = 0; g < G; ++g) {
          if (!keptgamma(g)) continue;
          const GammaPlace& p = derived.gammas[g];
          std::printf(" Enter contrast value for %8.8s/%8.8s/%8.8s, G%s (0 to ignore)", c8(0, p.l1var), c8(1, p.l2var),
                      c8(2, p.l3var), derived.gammacodes[g].c_str());
          row[g] = veq::askdouble("", -1000000.0, 1000000.0);
        }
        settings.contrasts.insert(settings.contrasts.end(), row.begin(), row.end());
        settings.ncontrasts += 1;
        settings.hyprows[h] += 1;
      }
      if (h + 1 == kHypotheses || !veq::askyesno(" Do you wish to specify another hypothesis?")) break;
    }
  }
  if (settings.deviance == veq::missingval && settings.devdf == 0) {
    std::printf(" Do you wish to test the specification for the variance-covariance components\n");
    std::printf("against an alternative model?\n (Note: the same fixed effects,");
    if (veq::askyesno("must be specified in both models)")) {
      settings.deviance = veq::askdouble("Enter the deviance statistic value", 1.0, 10000000.0);
      settings.devdf = asknumber("Enter the number of variance-covariance and fixed effect parameters", 1, 10000);
    }
  }
}

// 21. Latent variable regression on tau(beta).
void asklvr() {
  if (seen.seenlvr || multinomial()) return;
  if (!veq::askyesno("Do you want to do a latent variable regression on tau(beta)?")) return;
  std::printf("Enter o for outcome, p for predictor, or i to ignore\n\n");
  const std::vector<Term> terms = level2terms(0);
  std::vector<int> roles(terms.size(), 0);
  int bad = 0, nrandom = 0;
  bool any = false;
  for (const Term& t : terms) {
    if (model.fixed2(0, t.index) != 0) continue;
    // Eleven invalid roles in all end the run.
    const int role =
        veq::askrole(strfmt("How do you want to handle %8.8s/%8.8s?", c8(0, t.coef.slot), c8(1, t.l2var)), bad, kExitNoResponse);
    roles[static_cast<size_t>(nrandom++)] = role;
    any = any || role != 0;
  }
  settings.lvrroles = roles;
  if (any) settings.lvr += 1;
}

// 23-24. Residual files of level 2 and level 3 with their extra variables.
bool askresidfile(int level, int* marks) {
  const int n = level == 2 ? counts.n2 : counts.n3;
  if (!veq::askyesno(strfmt("Do you want a level-%d residual file?", level).c_str())) return false;
  veq::choicemenu("Enter additional variables to go in residual file", n, mdm.names[level - 1].data(), 0);
  for (int given = 0; given < n; ++given) {
    const int v = asknumber(strfmt(" Level-%d variable? (Enter 0 to end)", level), 0, n);
    if (v == 0) break;
    marks[v - 1] = v;
  }
  return true;
}

// 25. The package of the residual files and their default names. A name that is the default of
// the kind in force before the question follows the kind chosen.
void askresfiltype() {
  const int before = settings.resfiltype;
  settings.resfiltype = veq::askresfiltype();
  std::string* names[3] = {&settings.resfil1name, &settings.resfil2name, &settings.resfil3name};
  for (int i = 0; i < 3; ++i)
    if (names[i]->empty() || *names[i] == veq::resfildefault(before, i + 1))
      *names[i] = veq::resfildefault(settings.resfiltype, i + 1);
}

// 27. Title: a line, cut to 63 characters; end of input is no answer.
void asktitle() {
  std::string t;
  for (int i = 0;; ++i) {
    if (i >= veq::kMaxAnswers) veq::noproperresponse();
    if (veq::askline("Enter a problem title:", t)) break;
  }
  if (t.size() > 63) t.resize(63);
  settings.title = t;
}

// 28. The output file's name; an empty answer is no answer.
void askoutput() {
  std::string name;
  for (int i = 0; name.empty(); ++i) {
    if (i >= veq::kMaxAnswers) veq::fatalexit(kExitNoResponse);
    if (!veq::askline("Enter name of output file:", name)) name.clear();
  }
  settings.outname = name;
}

// The counts the command-file reader keeps: coefficients and level-2 terms of the last equation
// set, fixed ones and gammas over every set.
void countmodel() {
  model.ncoef1 = model.ncoef2 = model.nfixed1 = model.nfixed2 = model.ngamma = 0;
  for (int s = 0; s < model.nsets; ++s) {
    const std::vector<Coef> coefs = coefficients(s);
    const std::vector<Term> terms = level2terms(s);
    model.ncoef1 = static_cast<int>(coefs.size());
    model.ncoef2 = static_cast<int>(terms.size());
    for (const Coef& c : coefs) model.nfixed1 += model.fixed1(s, c.ordinal);
    for (const Term& t : terms) {
      model.nfixed2 += model.fixed2(s, t.index);
      model.ngamma += rowlength(&model.pred3(s, t.index, 0), model.W3);
    }
  }
}

}  // namespace

void modeldialog() {
  const CmdSeen& g = seen;
  // In a run with a command file each question names the keyword it stands for, so that a batch
  // run whose input is exhausted says what the file lacks.
  const bool cmd = !runfiles.cmdname.empty();
  auto q = [cmd](CmdKey key, auto&& step) {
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
  q(CmdKey::level1, askoutcome);
  if (!(g.seenlevel1 && g.seenlevel2 && g.seenlevel3 && g.seenl2cand && g.seenl3cand))
    veq::centerline(strfmt("SPECIFYING AN %s MODEL\n", veq::programspec(veq::ProgramId::veq3).name).c_str());
  q(CmdKey::level1, asklevel1);
  q(CmdKey::nonlin, askcountvar);
  q(CmdKey::level1, askintercept);
  q(CmdKey::level1, askl1centring);
  q(CmdKey::level2, asklevel2);
  q(CmdKey::level2, askl2intercepts);
  q(CmdKey::level2, askl1fixed);
  q(CmdKey::level2, askl2centring);
  q(CmdKey::level3, asklevel3);
  q(CmdKey::level3, askl3centring);
  q(CmdKey::level3, askl2fixed);
  if (!(g.seenhypoth && g.seenl2cand && g.seenl3cand && g.seenconstrain && (g.seenlvr || multinomial())))
    veq::centerline("ADDITIONAL PROGRAM FEATURES");
  q(CmdKey::level1deletion, askdeletion);
  closing(CmdKey::level2, askl2candidates);
  closing(CmdKey::level3, askl3candidates);
  q(CmdKey::constrain, askconstraints);
  q(CmdKey::hypoth, askhypotheses);
  q(CmdKey::lvrbeta, asklvr);
  if (!(g.seenresfil2 && g.seenresfil3 && g.seennumit && g.seentitle && g.seenoutput))
    veq::centerline("OUTPUT SPECIFICATION\n");
  {
    veq::BatchQuestion b(cmd, word(CmdKey::resfil2));
    if (!g.seenresfil2 && askresidfile(2, model.res2l2mark.data())) settings.resfil2 += 1;
  }
  {
    veq::BatchQuestion b(cmd, word(CmdKey::resfil3));
    if (!g.seenresfil3 && askresidfile(3, model.res3l3mark.data())) settings.resfil3 += 1;
  }
  if ((settings.resfil1 || settings.resfil2 || settings.resfil3) && !(g.seenresfil2 && g.seenresfil3))
    q(CmdKey::resfiltype, askresfiltype);
  if (!g.seennumit) q(CmdKey::numit, [] { settings.numit = asknumber("How many iterations do you want to do?", 0, 10000); });
  if (!g.seentitle) q(CmdKey::title, asktitle);
  if (!g.seenoutput && settings.outname.empty()) q(CmdKey::output, askoutput);
  countmodel();
}

}  // namespace veq3
