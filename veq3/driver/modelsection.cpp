/*
 * Writes the model part of the listing to veq::outfile, as plain text or as HTML according to
 * veq::htmlmode. writemodelsection runs the writers in print order, from the run settings through
 * the coefficient table to the equations of each level and the combined equation. The table and
 * the level equations walk one list built by coefficients() and find deeper terms through
 * l2ordinal and firstgamma, so they number their terms alike. The output file must be open, and
 * the settings, model, derived tables and names filled, before the call. Besides printing, the
 * section stores the gamma labels in derived, in HTML mode as well.
 */
#include "veq3/driver/modelsection.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/report/crossspec.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/report/strfmt.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/modelterms.h"
#include "veq3/model/runstate.h"
#include "veq3/model/family.h"

namespace veq3 {

using veq::strfmt;

namespace {

FILE* fp() { return veq::outfile; }
bool html() { return veq::htmlmode != 0; }
void put(const std::string& s) { std::fputs(s.c_str(), fp()); }
void nl() { veq::outnewline(fp()); }

std::string plain(int level, int v) { return veq::leftnamestr(mdm.names[level][static_cast<size_t>(v)]); }
// "%8.8s" of the 12-character slot.
std::string cut8(int level, int v) { return strfmt("%8.8s", mdm.names[level][static_cast<size_t>(v)].c); }

// A symbol with its subscript: plain text, or the subscript set small and italic.
std::string sym(const std::string& base, const std::string& sub) {
  return html() ? base + "<sub><small><i>" + sub + "</i></small></sub>" : base + sub;
}
std::string var(const std::string& name) { return html() ? "<i>" + name + "</i>" : name; }

// An equation line: a tab in text, four blanks in HTML; a continuation keeps the indent.
void eqbegin() { put(html() ? "&nbsp;&nbsp;&nbsp;&nbsp;" : "\t"); }
void eqend() { put(html() ? "<br>\n" : "\n"); }
// HTML ignores textindent and puts eight blanks, twice what eqbegin writes, so that a continuation
// stands apart from a new equation.
void eqbreak(const char* textindent) {
  if (html()) {
    put("<br>\n&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;");
  } else {
    nl();
    put(textindent);
  }
}

bool pqlrun() { return runflags.pqlrun != 0; }
bool catrun() { return runflags.catrun != 0; }
bool multinomial() { return outcomefamily().kind == veq::FamilyKind::multinomial; }
int nsets() { return model.nsets; }

// c counts from 0; a category without a stored label is shown by its number counted from 1, so c =
// 2 gives "3".
std::string catlabel(int c) {
  return static_cast<size_t>(c) < derived.catlabels.size() ? derived.catlabels[static_cast<size_t>(c)]
                                                           : strfmt("%d", c + 1);
}
// Empty outside a multinomial run, so the same subscript code serves models that do not repeat
// their equations by category.
std::string catsuffix(int set) { return multinomial() ? "(" + catlabel(set) + ")" : ""; }

// In an ordinal run, variable numbers above n1, the number of values on a level-1 record, stand
// for thresholds: with n1 = 5, variable 6 is the first one.
bool isthreshold(int v) { return settings.ordinal && v > counts.n1; }

// One selected level-1 coefficient. set and ordinal count from 0 and index model.fixed1 and
// model.pred2; var is the variable number, 0 being the intercept; number is the printed subscript,
// which can differ from ordinal.
struct Coef {
  int set, ordinal, var, number;
};

std::vector<Coef> coefficients() {
  std::vector<Coef> out;
  for (int s = 0; s < nsets(); ++s) {
    // Subscript 0 is kept for the intercept, so a set without one is numbered from 1: with only
    // variables 2 and 5 selected, the ordinals are 0 and 1 and the numbers 1 and 2.
    const int raise = model.sel(s, 0) == 1 ? 0 : 1;
    int c = 0;
    // Braced initialisers are evaluated left to right, so ordinal takes c before c++ raises it.
    for (int v = 0; v < model.P; ++v)
      if (model.sel(s, v) == 1) out.push_back({s, c, v, c++ + raise});
  }
  return out;
}

// Entries fill a row from the left and the first kUnused ends it. A full row has no end mark, so
// the width test must come before the read of row[n].
int rowlength(const int* row, int width) {
  int n = 0;
  while (n < width && row[n] != kUnused) ++n;
  return n;
}

// Level-2 coefficient ordinal (within its set) of term t of coefficient c.
int l2ordinal(int set, int coef, int t) {
  // Level-2 terms are numbered on through all coefficients of a set, so those of the earlier
  // coefficients are counted first: with row lengths 2, 1 and 3, term 1 of coefficient 2 is 2 + 1
  // + 1 = 4. This number indexes model.fixed2 and model.pred3.
  int d = 0;
  for (int k = 0; k < coef; ++k) d += rowlength(&model.pred2(set, k, 0), model.W2);
  return d + t;
}

// Gives what is added to a term's position to make its printed digit: 0 when the row holds
// variable 0, the intercept, else 1. A row of variables 3 and 4 therefore gets the digits 1 and 2,
// and 0 stays reserved for intercepts.
int termraise(int set, int coef) {
  const int* r = &model.pred2(set, coef, 0);
  const int n = rowlength(r, model.W2);
  for (int i = 0; i < n; ++i)
    if (r[i] == 0) return 0;
  return 1;
}

// Index of the first gamma of level-2 term d of set.
int firstgamma(int set, int d) {
  // Callers reach the other gammas of the term as g0 + k, so these must lie side by side in
  // derived.gammas, in the order of the pred3 row. The result -1 means that the term has no gamma;
  // callers test the length of the pred3 row before they index with it.
  for (size_t g = 0; g < derived.gammas.size(); ++g)
    if (derived.gammas[g].set == set && derived.gammas[g].l2term == d) return static_cast<int>(g);
  return -1;
}

std::string distribution() {
  const veq::OutcomeFamily fam = outcomefamily();
  if (fam.logit()) return fam.multiplier() ? "Binomial" : "Bernoulli";
  if (fam.count()) return "Poisson";
  return fam.kind == veq::FamilyKind::ordinal ? "Ordinal" : "Multinomial";
}

void heading() {
  nl();
  put(html() ? "<h2>Specifications for this " : " Specifications for this ");
  if (pqlrun()) {
    // A fixsigma2 of 0 means that the level-1 variance is not held at a fixed value;
    // level1variance makes the same distinction.
    if (settings.fixsigma2 == 0.0) put("Overdispersed ");
    put(outcomefamily().logit() ? (outcomefamily().multiplier() ? "Binomial " : "Bernoulli ") : "Poisson ");
  } else if (catrun()) {
    put(outcomefamily().kind == veq::FamilyKind::ordinal ? "Ordinal " : "Multinomial ");
  }
  put("VEQ3 run");
  put(html() ? "</h2>" : "\n\n\n");
  put(strfmt("  Problem Title: %s", veq::htmltext(settings.title).c_str()));
  nl();
  nl();
  put(strfmt("  The data source for this run  = %s", veq::htmltext(runfiles.datasource).c_str()));
  nl();
  put(strfmt("  The command file for this run = %s", veq::htmltext(runfiles.cmdecho).c_str()));
  nl();
  put(strfmt("  Output file name              = %s", veq::htmltext(veq::outname).c_str()));
  nl();
  put(strfmt("  The maximum number of level-1 units = %d", counts.N1));
  nl();
  put(strfmt("  The maximum number of level-2 units = %d", counts.N2));
  nl();
  put(strfmt("  The maximum number of level-3 units = %d", counts.N3));
  nl();
  put("  The maximum number of ");
  if (pqlrun() || catrun()) put("micro ");
  put(strfmt("iterations = %d\n", settings.numit));
  nl();
  if (catrun()) {
    put(strfmt("  Number of categories = %d", settings.ncat));
    nl();
  }
  put("  Method of estimation: full");
  // A pqlrun reports maximum likelihood as soon as quadrature points or Laplace are set, and then
  // names the technique; a categorical run reports PQL whatever those two settings are.
  if (pqlrun()) {
    if (!settings.agqpoints && !settings.uselaplace)
      put(" PQL");
    else
      put(" maximum likelihood");
    if (settings.uselaplace) put(" via EM-Laplace 2");
    if (settings.agqpoints) put(" via adaptive Gaussian quadrature");
  } else if (catrun()) {
    put(" PQL");
  } else {
    put(" maximum likelihood");
  }
  nl();
  if (settings.plausvals) {
    nl();
    put("  This is part of a plausible value analysis using the following variables:");
    nl();
    for (int v : settings.pvvars) put(strfmt("    %s\n", cut8(0, v).c_str()));
    nl();
  }
  if (cmdopts.mirun) {
    nl();
    put("  This is part of a multiple imputation analysis");
    nl();
  }
  if (pqlrun() || catrun()) {
    put(strfmt("  Maximum number of macro iterations = %d\n", settings.macroit));
    nl();
    if (settings.agqpoints) {
      put(strfmt("  Number of adaptive Gaussian quadrature points = %d", settings.agqpoints));
      nl();
    }
    if (settings.popavit > 1) {
      put(strfmt("  Maximum number of population average iterations = %d", settings.popavit));
      nl();
    }
    nl();
    put("  Distribution at Level-1: " + distribution());
    nl();
    if (settings.taylor) {
      put(strfmt("Taylor series at order %d selected", settings.taylor));
      nl();
    }
  }
}

void weighting() {
  const RunSettings& s = settings;
  // Variable number 0 stands for "not set", so the table appears only if at least one of the four
  // variables is in use.
  if (!s.l1weight && !s.l2weight && !s.l3weight && !s.precvar) return;
  struct Row {
    const char* label;
    int var, level;
    bool precision;
  };
  // level picks the name table: the precision variable is read from the level-1 record, so it
  // shares index 0 with the level-1 weight. precision turns the last column from "yes" to "no".
  const Row rows[4] = {{"Level 1", s.l1weight, 0, false},
                       {"Level 2", s.l2weight, 1, false},
                       {"Level 3", s.l3weight, 2, false},
                       {"Precision", s.precvar, 0, true}};
  veq::weightinghead();
  if (!html()) {
    for (const Row& r : rows) {
      put(strfmt(" %-14s", r.label));
      if (!r.var)
        put(" no       \n");
      else
        put("yes       " + strfmt(r.precision ? "%8.8s         no\n" : "%8.8s        yes\n", mdm.names[r.level][static_cast<size_t>(r.var)].c));
    }
    return;
  }
  const char* cell = veq::kRow;
  for (int i = 0; i < 4; ++i) {
    const Row& r = rows[i];
    // Row tags are written between rows only. The first row relies on weightinghead having opened
    // it, and the last is closed after the loop.
    if (i) put("</tr>\n<tr>");
    put(strfmt("<td align=left %s>%s</td>", cell, r.label));
    if (r.var) {
      put(strfmt("<td align=center %s>yes</td>", cell));
      put(strfmt("<td align=right %s>%s</td>", cell, plain(r.level, r.var).c_str()));
      put(strfmt("<td align=center %s>%s</td>", cell, r.precision ? "no" : "yes"));
    } else {
      put(strfmt("<td align=center %s>no</td>", cell));
      put(strfmt("<td align=right %s>&nbsp;</td>", cell));
      put(strfmt("<td align=center %s>&nbsp;</td>", cell));
    }
  }
  put("</tr></tbody></table>");
}

const char* centremark(int code) { return code == 1 ? "*" : code == 2 ? "%" : " "; }

// The table of the fixed-effects model (text) and the gamma labels (both modes).
void fixedtable() {
  const bool text = !html();
  // Headings and cells both depend on this flag; if they tested different conditions, the column
  // would lose its heading or its values.
  const bool constraints = derived.ndropped > 0 || settings.ncongroups > 0;
  bool sharp = false, star = false, percent = false;
  if (text) {
    put("\n  The model specified for the fixed effects was:\n " + std::string(52, '-') + "\n");
    put("\n   Level-1                Level-2           Level-3");
    if (constraints) put("          Specified");
    put("\n   Coefficients           Predictors        Predictors");
    if (constraints) put("       Constraints");
    put("\n ---------------------  ---------------   ----------------");
    if (constraints) put("   -----------");
    nl();
  }
  // An index past the end is dropped silently, so the three label vectors must have been sized to
  // the number of gammas beforehand. kind 0, 1 and 2 stand for the three levels.
  auto label = [](int kind, size_t g, const std::string& s) {
    if (g < derived.gammalabels[kind].size()) derived.gammalabels[kind][g] = s;
  };
  for (const Coef& c : coefficients()) {
    const bool thold = isthreshold(c.var);
    const int fixed = model.fixed1(c.set, c.ordinal);
    std::string l1;
    if (thold)
      l1 = text ? strfmt("      %s,   ", cut8(0, c.var).c_str()) : strfmt("%s,", cut8(0, c.var).c_str());
    else if (c.var == 0)
      l1 = text ? strfmt("      %s, %s%1.1d", cut8(0, 0).c_str(), notation.l1coef.c_str(), c.number)
                : strfmt("%s, %s", cut8(0, 0).c_str(), sym(notation.l1coef, strfmt("%1.1d", c.number)).c_str());
    else
      l1 = text ? strfmt("%s slope, %s%1.1d", cut8(0, c.var).c_str(), notation.l1coef.c_str(), c.number)
                : strfmt("%s slope, %s", cut8(0, c.var).c_str(), sym(notation.l1coef, strfmt("%1.1d", c.number)).c_str());
    if (text) {
      // A threshold gets no "#" in this column, whatever its fixed flag says. sharp, star and
      // percent remember which marks were printed, so that the legend explains just those.
      const std::string mark = thold ? " " : fixed ? "#" : " ";
      sharp = sharp || mark == "#";
      const char* cm = centremark(model.l1cent[static_cast<size_t>(c.var)]);
      star = star || *cm == '*';
      percent = percent || *cm == '%';
      put(mark + cm + l1 + " " + (thold ? "" : "   "));
    }
    const int* r2 = &model.pred2(c.set, c.ordinal, 0);
    const int n2 = rowlength(r2, model.W2);
    const int raise2 = termraise(c.set, c.ordinal);
    // Without level-2 predictors the row ends here and no gamma label is set. A threshold shows
    // its category instead: with n1 = 5, variable 7 gives catlabel(2), the third category.
    if (n2 == 0) {
      if (text && thold) put(std::string(veq::blankname.c) + strfmt("          d(%s)", catlabel(c.var - counts.n1).c_str()));
      if (text) nl();
      continue;
    }
    // firstl1 spans all level-2 terms of the coefficient, so its label goes to the first gamma
    // found even if the first term has none. With two terms of 2 and 1 gammas from index g on, the
    // level-1 label goes to g, the level-2 labels to g and g + 2, and the level-3 labels to all
    // three.
    bool firstl1 = true;
    for (int t = 0; t < n2; ++t) {
      const int d = l2ordinal(c.set, c.ordinal, t);
      const int f = r2[t];
      const std::string l2 = text ? strfmt("%s, %s%1.1d%1.1d", cut8(1, f).c_str(), notation.l2coef.c_str(), c.number, t + raise2)
                                  : strfmt("%s, %s", cut8(1, f).c_str(),
                                           sym(notation.l2coef, strfmt("%1.1d%1.1d", c.number, t + raise2)).c_str());
      if (text) {
        // Puts a further term below the first: 2 marks, 18 characters of l1 and 4 blanks make 24
        // columns, given one-character symbols and one-digit numbers.
        if (t > 0) put(std::string(24, ' '));
        const bool fx = model.fixed2(c.set, d) != 0;
        sharp = sharp || fx;
        const char* cm = centremark(model.l2cent[static_cast<size_t>(f)]);
        star = star || *cm == '*';
        percent = percent || *cm == '%';
        put(std::string(fx ? "#" : " ") + cm + (thold ? std::string(veq::blankname.c) : l2));
      }
      const int g0 = firstgamma(c.set, d);
      const int n3 = rowlength(&model.pred3(c.set, d, 0), model.W3);
      if (n3 == 0) {
        if (text) nl();
        continue;
      }
      for (int k = 0; k < n3; ++k) {
        const size_t g = static_cast<size_t>(g0 + k);
        const GammaPlace& p = derived.gammas[g];
        const std::string& code = derived.gammacodes[g];
        const std::string l3 = text ? strfmt("%s, %s%s", cut8(2, p.l3var).c_str(), notation.l3coef.c_str(), code.c_str())
                                    : strfmt("%s, %s", cut8(2, p.l3var).c_str(), sym(notation.l3coef, code).c_str());
        if (firstl1) label(0, g, l1);
        if (k == 0) label(1, g, l2);
        label(2, g, l3);
        firstl1 = false;
        if (!text) continue;
        // Here the 24 columns are followed by 2 marks and the 13 characters of l2, which makes 39.
        if (k > 0) put(std::string(39, ' '));
        put("   ");
        // No level lies above the third to supply group means, so only grand-mean centring is
        // marked.
        const bool grand = model.l3cent[static_cast<size_t>(p.l3var)] == 2;
        percent = percent || grand;
        put(std::string(grand ? "%" : " ") + l3);
        // The sign only tells the leader of a group from the gammas tied to it (see
        // constraintlines), so 2 and -2 both print as 2.
        if (constraints && g < settings.constraintcodes.size())
          put(strfmt("        %1.1d", std::abs(settings.constraintcodes[g])));
        nl();
      }
    }
  }
  if (!text) return;
  put("\n");
  if (sharp) put(" '#' - The residual parameter variance for the parameter has been set to zero\n");
  if (star) put(" '*' - This variable has been centered around its group mean\n");
  if (percent) put(" '%' - This variable has been centered around its grand mean\n");
}

void level1model() {
  const std::vector<Coef> coefs = coefficients();
  const std::string P = notation.l1coef;
  const bool icpt = model.sel(0, 0) == 1;
  const std::string outcome = savedoutcome.empty() ? plain(0, model.outcome) : savedoutcome;
  // The coefficients of set in order: sym0 for the intercept, then the slopes.
  auto terms = [&](int set, const std::string& base, const std::string& suffix) {
    int n = 0;
    for (const Coef& c : coefs) {
      if (c.set != set) continue;
      // n counts the terms written for this set alone, so breaks fall before its 5th, 9th and 13th
      // term regardless of the other sets.
      if (n == 4 || n == 8 || n == 12) eqbreak(icpt ? "\n\t       " : "\n\t    ");
      if (n) put("+ ");
      if (c.var == 0)
        put(sym(base, "0" + suffix) + " ");
      else
        put(sym(base, strfmt("%d", c.number) + suffix) + "*(" + var(plain(0, c.var)) + ") ");
      ++n;
    }
  };
  if (catrun()) {
    const int last = settings.ncat - 1;
    if (multinomial()) {
      for (int k = 0; k < settings.ncat; ++k) {
        eqbegin();
        put(strfmt("Prob[Y(%.4s) = 1|B] = P(%.4s)", catlabel(k).c_str(), catlabel(k).c_str()));
        // The last category is the reference and has no equation of its own; with three categories
        // its line ends in "= 1 - P(1) - P(2)" under default labels.
        if (k == last) {
          put(" = 1");
          for (int j = 0; j < last; ++j) put(strfmt(" - P(%.4s)", catlabel(j).c_str()));
        }
        eqend();
      }
      eqend();
      // Each set sets one category against the last, so the sets follow the category order: three
      // categories give log[P(1)/P(3)] and log[P(2)/P(3)].
      for (int s = 0; s < nsets(); ++s) {
        eqbegin();
        put(strfmt("log[P(%.4s)/P(%.4s)] = ", catlabel(s).c_str(), catlabel(last).c_str()));
        terms(s, notation.l2coef, "(" + catlabel(s) + ")");
        eqend();
      }
      return;
    }
    const char* le = html() ? "&lt;=" : "<=";
    eqbegin();
    put(strfmt("Prob[R = %.4s|B]  = P'(%s) = P(%.4s)", catlabel(0).c_str(), catlabel(0).c_str(), catlabel(0).c_str()));
    eqend();
    // P' is the cumulative probability: under default labels k = 2 prints P'(3) = P(1) + P(2) +
    // P(3). The first category stands before the loop, having a single part, and the last after
    // it, because its sum is 1.0.
    for (int k = 1; k < last; ++k) {
      eqbegin();
      put(strfmt("Prob[R %s %.4s|B] = P'(%s) = P(%.4s)", le, catlabel(k).c_str(), catlabel(k).c_str(), catlabel(0).c_str()));
      for (int j = 1; j <= k; ++j) put(strfmt(" + P(%s)", catlabel(j).c_str()));
      eqend();
    }
    eqbegin();
    put(strfmt("Prob[R %s %.4s|B] = 1.0", le, catlabel(last).c_str()));
    eqend();
    eqend();
    eqbegin();
    put("where");
    eqend();
    eqend();
    for (int k = 0; k < last; ++k) {
      eqbegin();
      put(strfmt("P(%s) = Prob[Y(%s) = 1|B]", catlabel(k).c_str(), catlabel(k).c_str()));
      eqend();
    }
    eqend();
    for (int k = 0; k < last; ++k) {
      eqbegin();
      put(strfmt("log[P'(%.4s)/(1 - P'(%.4s))] = ", catlabel(k).c_str(), catlabel(k).c_str()));
      int n = 0;
      for (const Coef& c : coefs) {
        if (isthreshold(c.var)) continue;
        if (n == 0)
          put(sym(notation.l2coef, strfmt("%d", c.number)) + " ");
        else
          put("+ " + sym(notation.l2coef, strfmt("%d", c.number)) + "*(" + var(plain(0, c.var)) + ") ");
        ++n;
      }
      // The logits share all other terms and differ only in their thresholds, which add up: the
      // first has none, the third carries d(2) + d(3). Each d is thus the step from the cumulative
      // logit before it.
      for (int j = 1; j <= k; ++j) put(strfmt("+ d(%s) ", catlabel(j).c_str()));
      eqend();
    }
    return;
  }
  eqbegin();
  if (!pqlrun()) {
    put(var(outcome) + " = ");
  } else {
    // The multiplier is the count variable, which scales both mean and variance: for a variable
    // TRIALS, a logit run prints E(Y|B) = TRIALS*P and V(Y|B) = TRIALS*P(1-P).
    const bool multiplier = outcomefamily().multiplier();
    const std::string cnt = multiplier ? plain(0, settings.countvar) : "";
    if (outcomefamily().logit() && !multiplier) {
      put("Prob(Y=1|B) = P");
    } else if (outcomefamily().logit()) {
      put(strfmt("E(Y|B) = %s*P", cnt.c_str()));
      eqend();
      eqbegin();
      put(strfmt("V(Y|B) = %s*P(1-P)", cnt.c_str()));
    } else if (!multiplier) {
      put("E(Y|B) = L");
      eqend();
      eqbegin();
      put("V(Y|B) = L");
    } else {
      put(strfmt("E(Y|B) = %s*L", cnt.c_str()));
      eqend();
      eqbegin();
      put(strfmt("V(Y|B) = %s*L", cnt.c_str()));
    }
    eqend();
    eqend();
    eqbegin();
    put(outcomefamily().logit() ? "log[P/(1-P)] = " : "log[L] = ");
  }
  terms(0, P, "");
  // Only the linear model has an additive level-1 residual; with P or L the level-1 variance
  // follows from the mean, as level1variance prints it.
  if (!pqlrun()) put("+ " + notation.l1resid);
  eqend();
}

void level2model() {
  const std::string P = notation.l1coef, B = notation.l2coef, r = notation.l2resid;
  const bool icpt = model.sel(0, 0) == 1;
  for (const Coef& c : coefficients()) {
    // Thresholds appear in the level-1 model only.
    if (isthreshold(c.var)) continue;
    const std::string sfx = catsuffix(c.set);
    const std::string num = strfmt("%d", c.number);
    const int* r2 = &model.pred2(c.set, c.ordinal, 0);
    const int n2 = rowlength(r2, model.W2);
    const bool random = model.fixed1(c.set, c.ordinal) == 0;
    eqbegin();
    // A coefficient without predictors consists of its residual alone, so this branch writes the
    // residual without consulting random.
    if (n2 == 0) {
      put(sym(P, num + sfx) + " = " + sym(r, num + sfx));
      eqend();
      continue;
    }
    const int raise2 = termraise(c.set, c.ordinal);
    put(sym(P, num + sfx) + " = ");
    int written = 0;
    for (int t = 0; t < n2; ++t) {
      // Coefficient number and term digit are joined: coefficient 1 with an intercept and two
      // predictors gives 10, 11 and 12. fixedtable and level3model build the same code, and the
      // three must stay in step for a reader to match the levels.
      const std::string code = strfmt("%1.1d%1.1d", c.number, t + raise2);
      if (written == 4 || written == 8 || written == 12) eqbreak(icpt ? "\n\t         " : "\n\t     ");
      if (written) put("+ ");
      if (r2[t] == 0)
        put(sym(B, code + sfx) + " ");
      else
        put(sym(B, code + sfx) + "*(" + var(plain(1, r2[t])) + ") ");
      ++written;
    }
    if (random) put("+ " + sym(r, num + sfx));
    eqend();
  }
}

void level3model() {
  const std::string B = notation.l2coef, G = notation.l3coef, u = notation.l3resid;
  for (const Coef& c : coefficients()) {
    const int* r2 = &model.pred2(c.set, c.ordinal, 0);
    const int n2 = rowlength(r2, model.W2);
    const int raise2 = termraise(c.set, c.ordinal);
    const std::string sfx = catsuffix(c.set);
    for (int t = 0; t < n2; ++t) {
      // d counts through the whole set and indexes pred3 and fixed2, while t with raise2 only
      // forms the printed subscript; the two agree at most by chance after the first coefficient.
      const int d = l2ordinal(c.set, c.ordinal, t);
      const std::string bcode = strfmt("%1.1d%1.1d", c.number, t + raise2) + sfx;
      const int n3 = rowlength(&model.pred3(c.set, d, 0), model.W3);
      const bool random = model.fixed2(c.set, d) == 0;
      eqbegin();
      put(sym(B, bcode) + " = ");
      if (n3 == 0) {
        put(sym(u, bcode));
        eqend();
        continue;
      }
      const int g0 = firstgamma(c.set, d);
      for (int k = 0; k < n3; ++k) {
        const GammaPlace& p = derived.gammas[static_cast<size_t>(g0 + k)];
        const std::string& code = derived.gammacodes[static_cast<size_t>(g0 + k)];
        if (k == 4 || k == 8 || k == 12) eqbreak("\n\t     ");
        if (k) put("+ ");
        put(sym(G, code));
        if (p.l3var != 0) put("(" + var(plain(2, p.l3var)) + ")");
        put(" ");
      }
      if (random) put("+ " + sym(u, bcode));
      eqend();
    }
  }
}

void constraintlines() {
  if (derived.ndropped == 0) return;
  const std::vector<int>& code = settings.constraintcodes;
  nl();
  for (size_t r = 0; r < derived.gammas.size() && r < code.size(); ++r) {
    // A positive code leads a group, and the same number negated, further on, marks the gammas set
    // equal to it. Codes 0, 2, -2, -2 give one line equating the second, third and fourth gamma; a
    // leader without a later partner prints nothing.
    if (code[r] <= 0) continue;
    bool any = false;
    for (size_t k = r + 1; k < code.size(); ++k) any = any || code[k] == -code[r];
    if (!any) continue;
    eqbegin();
    put(sym(notation.l3coef, derived.gammacodes[r]));
    for (size_t k = r + 1; k < code.size(); ++k)
      if (code[k] == -code[r]) put(" = " + sym(notation.l3coef, derived.gammacodes[k]));
    nl();
  }
}

void level1variance() {
  if (!pqlrun()) return;
  // A fixed variance is written as 1, otherwise by its symbol, so a Bernoulli run reads 1/[P(1-P)]
  // when it is fixed.
  const std::string s = settings.fixsigma2 != 0.0 ? "1" : notation.sigma2name;
  const bool multiplier = outcomefamily().multiplier();
  const std::string cnt = multiplier ? plain(0, settings.countvar) : "";
  put("Level-1 variance = ");
  if (outcomefamily().logit())
    put(multiplier ? strfmt("%s/[%s*P(1-P)]\n", s.c_str(), cnt.c_str()) : strfmt("%s/[P(1-P)]\n", s.c_str()));
  else
    put(multiplier ? strfmt("%s/(%s*L)\n", s.c_str(), cnt.c_str()) : strfmt("%s/L\n", s.c_str()));
}

void mixedmodel() {
  if (catrun()) return;
  put(html() ? "<h4>Mixed Model</h4>\n" : "\n\nMixed Model\n");
  const std::string outcome = savedoutcome.empty() ? plain(0, model.outcome) : savedoutcome;
  veq::outindent(fp(), 4);
  put(pqlrun() ? "eta = " : var(outcome) + " = ");
  int n = 0;
  for (int i = 0; i < kFixedTerms; ++i) {
    const TermRecord& t = termtables.fixed[i];
    if (!t.inuse || t.nfactors <= 0) continue;
    if (n && n % 4 == 0) {
      nl();
      veq::outindent(fp(), 3);
    }
    if (n) put(" + ");
    // n counts the terms printed, not the table slots, and also serves as the gamma index: if slot
    // 0 is unused, slot 1 takes gammacodes[0]. The terms in use must therefore stand in
    // termtables.fixed in gamma order.
    const int g = n;
    put(sym(notation.l3coef, static_cast<size_t>(g) < derived.gammacodes.size() ? derived.gammacodes[static_cast<size_t>(g)] : ""));
    // Factor number 0 adds nothing to the product, so an intercept's gamma stands alone, while a
    // slope with a level-2 and a level-3 predictor gives a gamma times three variables.
    // factorlevel tells which name table each number belongs to.
    for (int f = 0; f < 3; ++f)
      if (t.factorvar[f] != 0) put("*" + var(plain(t.factorlevel[f], t.factorvar[f])));
    ++n;
  }
  // Past four fixed terms the random effects start on a fresh line; up to four, they continue the
  // current one.
  if (n > 4) {
    nl();
    veq::outindent(fp(), 4);
  }
  int m = 0;
  for (const TermRecord& t : termtables.coef) {
    // A nonzero fixedre marks a term without a random effect. A remaining residual is multiplied
    // by its level-1 variable, or stands alone for the intercept.
    if (!t.inuse || t.fixedre != 0) continue;
    if (m && m % 4 == 0) {
      nl();
      veq::outindent(fp(), 4);
    }
    put(" + " + sym(notation.l2resid, strfmt("%d", t.coefno)));
    if (t.factorvar[0] != 0) put("*" + var(plain(0, t.factorvar[0])));
    ++m;
  }
  if (m > 3) {
    nl();
    veq::outindent(fp(), 4);
  }
  int k = 0;
  for (const TermRecord& t : termtables.level2) {
    if (!t.inuse || t.fixedre != 0) continue;
    if (k && k % 4 == 0) {
      nl();
      veq::outindent(fp(), 4);
    }
    put(" + " + sym(notation.l3resid, strfmt("%d%d", t.coefno, t.termno)));
    // A level-3 residual reaches the outcome through both lower levels, so it is multiplied by the
    // level-1 and the level-2 variable, where these are not intercepts.
    if (t.factorvar[0] != 0) put("*" + var(plain(0, t.factorvar[0])));
    if (t.factorvar[1] != 0) put("*" + var(plain(1, t.factorvar[1])));
    ++k;
  }
  // The level-1 residual appears only in a linear run whose sigma2 is not fixed.
  if (!pqlrun() && settings.fixsigma2 == 0.0) put(" + " + notation.l1resid);
  nl();
}

}  // namespace

void writemodelsection() {
  heading();
  weighting();
  const std::string outcome = savedoutcome.empty() ? plain(0, model.outcome) : savedoutcome;
  put(strfmt("\n  The outcome variable is %s\n", outcome.c_str()));
  fixedtable();
  if (html()) {
    put("<h3>Summary of the model specified</h3>\n");
    put("<h4>Level-1 Model</h4>\n");
  } else {
    put("\n\n Summary of the model specified (in equation format)\n " + std::string(51, '-') + "\n");
    put("\nLevel-1 Model\n\n");
  }
  level1model();
  put(html() ? "<h4>Level-2 Model</h4>\n" : "\nLevel-2 Model\n\n");
  level2model();
  put(html() ? "\n<h4>Level-3 Model</h4>\n" : "\n\nLevel-3 Model\n\n");
  level3model();
  // Centring notes of the three levels.
  veq::centernote(model.P - 1, model.l1cent.data(), mdm.names[0].data());
  // Levels 2 and 3 pass their variable counts, which leave out slot 0; model.P includes the
  // intercept's slot, hence the P - 1 in the level-1 call.
  veq::centernote(counts.n2, model.l2cent.data(), mdm.names[1].data());
  veq::centernote(counts.n3, model.l3cent.data(), mdm.names[2].data());
  constraintlines();
  level1variance();
  mixedmodel();
}

}  // namespace veq3
