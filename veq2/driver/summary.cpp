// The model summary of the listing: level-1 model (with the link of a non-linear outcome),
// level-2 equations, centring, spatial dependence, constraints, level-1 variance and the
// combined (mixed) model.
#include <cstdio>
#include <string>
#include <vector>

#include "common/report/report.h"
#include "common/io/names.h"
#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "veq2/model/family.h"
#include "veq2/model/modelspec.h"
#include "veq2/results/notation.h"
#include "veq2/driver/postprocess.h"
#include "veq2/model/runstate.h"
#include "veq2/driver/summary.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

using veq::strfmt;

namespace {

// Writes the equations as text or HTML from the selection maps and flags held in the shared model
// state. Small helpers hide the output mode, so the equation writers call the same functions for
// both. The coefficient position q, counted over the selected level-1 slots, ties the parts
// together: it picks the row of the level-2 map and, through coefidx, the number printed in the
// symbols. For models with a link the link lines must come directly before the level-1 model,
// because they end in an open left side that the level-1 terms complete.
FILE* out() { return veq::outfile; }
bool html() { return veq::htmlmode != 0; }
bool vkmdm() { return flags.vknownmdm || mdmflags.vknownmdm; }
// Needs both catmodel and the cumulative logit link; the ordinal branches add threshold deltas to
// one common equation, while the multinomial ones repeat the whole equation for each set.
bool ordinal() { return flags.catmodel && outcomefamily().link() == veq::LinkKind::cumlogit; }
bool multinomial() { return flags.catmodel && outcomefamily().kind == veq::FamilyKind::multinomial; }
void put(const std::string& s) { std::fputs(s.c_str(), out()); }
void lb() { veq::outnewline(out()); }
// HTML collapses ordinary white space, so the indent is made of non-breaking spaces there.
void tab() { put(html() ? "&nbsp;&nbsp;&nbsp;&nbsp;" : "\t"); }
void breakindent(int n) {
  lb();
  veq::outindent(out(), n);
}

// A name trimmed: leading blanks removed, cut at its first blank.
std::string trimmed(const veq::VarName13& n) {
  // Works on a copy, so the stored name stays as it is; the terminator at index 12 limits the name
  // to 12 characters even if all places are filled.
  veq::VarName13 c = n;
  c.c[12] = '\0';
  return veq::cutname(c.c);
}
// The bounds-checked access throws for a slot outside the name table, and a negative v becomes a
// huge index that throws too.
std::string l1n(int v) { return trimmed(varnames.l1names.at(static_cast<size_t>(v))); }
std::string l2n(int v) { return trimmed(varnames.l2names.at(static_cast<size_t>(v))); }
std::string cat(int c) {
  // Categories count from 0; a number outside the list gives an empty name instead of an error, so
  // the equation is still written.
  if (c < 0 || c >= static_cast<int>(flags.catnames.size())) return {};
  return trimmed(flags.catnames[static_cast<size_t>(c)]);
}
// A variable name in the model lines.
std::string vn(const std::string& n) { return html() ? "<i>" + n + "</i>" : n; }
// In text mode the argument comes back unmarked and simply follows its symbol: G and "10" give
// G10.
std::string sub(const std::string& s) { return html() ? "<sub><small><i>" + s + "</i></small></sub>" : s; }
// A level-1 symbol with its number: text "B1", HTML the number and the level subscript letters.
std::string sym1(const std::string& sym, const std::string& num) {
  return html() ? sym + sub(num + notation.symsub) : sym + num;
}
// Takes no level subscript, unlike sym1, because a gamma is one value for the whole sample and
// does not vary by unit.
std::string symg(const std::string& num) { return notation.symgamma + sub(num); }
std::string catd(const std::string& c) { return html() ? "&delta;" + sub(c) : "d(" + c + ")"; }
std::string coefsym(int idx) { return sym1(notation.symcoef, strfmt("%d", idx)); }
std::string usym(int idx) { return sym1(notation.symu, strfmt("%d", idx)); }
// The category after a multinomial symbol: text "(A)", HTML the same as a subscript.
std::string catsub(const std::string& c) { return html() ? sub("(" + c + ")") : "(" + c + ")"; }
std::string cat4(int c) { return cat(c).substr(0, 4); }

// Turns position q into the printed number. With an intercept the numbers start at 0, so q = 0 is
// B0; without one, or with known variances, they start at 1, so q = 0 is B1.
int coefidx(int q) { return (flags.nointercept1 || vkmdm()) ? q + 1 : q; }
// Each equation set owns a block of n1p rows, even when fewer coefficients are selected: with n1p
// = 5, coefficient 2 of set 1 is row 7.
size_t rowof(int set, int q) { return static_cast<size_t>(set) * mc.n1p + q; }
// The level-2 map is one flat array with n2p places per row; k is the term's position in the
// equation, and the value found is the level-2 variable, 0 for the intercept.
int l2at(size_t r, int k) { return mia.l2map[r * mc.n2p + k]; }
// Slots above the number of level-1 variables hold the thresholds of an ordinal model. They are
// written as deltas, so the equation loops must skip them.
bool isthreshold(int slot) { return ordinal() && slot > counts.n1; }

// Model slots of equation set 0 in order (the coefficients).
std::vector<int> coefslots() {
  // Ascending slot order, intercept first, is also the order passdimensions gives est.coefslot. A
  // position in this list is therefore the coefficient number q.
  std::vector<int> s;
  for (int v = 0; v < mc.n1p; ++v)
    if (mia.l1sel[v] > 0) s.push_back(v);
  return s;
}

std::string outcomename() { return l1n(mia.outcome); }
// A trialsvar of 0 means there is no such variable, and the name is then empty.
std::string trialsname() { return flags.trialsvar > 0 ? l1n(flags.trialsvar) : std::string(); }

// Writes the mean (in text also the variance) and then the link, leaving the last line open after
// its equals sign. Text stops at "log[P/(1-P)] = " or "log[L] = "; HTML goes through eta and stops
// at "eta = ". Any family without a logit link is written with a log link.
void linklines() {
  const std::string n = trialsname();
  const std::string ss = notation.symsub;
  const std::string sc = notation.symcoef;
  if (outcomefamily().logit()) {
    if (!html()) {
      // Without a multiplier the outcome is a single 0/1 trial. With one, both the mean and the
      // variance are multiplied by the named variable.
      if (!outcomefamily().multiplier()) put("\tProb(Y=1|B) = P\n\n");
      else put(strfmt("\tE(Y|B) = %s*P\n\tV(Y|B) = %s*P(1-P)\n\n", n.c_str(), n.c_str()));
      put("\tlog[P/(1-P)] = ");
      return;
    }
    if (!outcomefamily().multiplier())
      put(strfmt("Prob(<i>%s</i><sub><small><i>%s</i></small></sub>=1|%s<sub><small><i>%s</i></small></sub>) = "
                 "<i>&#981;</i><sub><small><i>%s</i></small></sub><br>",
                 "Y", ss.c_str(), sc.c_str(), ss.c_str(), ss.c_str()));
    else
      put(strfmt("E(<i>%s</i><sub><small><i>%s</i></small></sub>=1|%s<sub><small><i>%s</i></small></sub>) = "
                 "<i>&#981;</i><sub><small><i>%s</i></small></sub>*<i>%s</i><sub><small><i>%s</i></small></sub><br>",
                 "Y", ss.c_str(), sc.c_str(), ss.c_str(), ss.c_str(), n.c_str(), ss.c_str()));
    put(strfmt("log[<i>&#981;</i><sub><small><i>%s</i></small></sub>/(1 - <i>&#981;</i><sub><small><i>%s</i></small></sub>)] = "
               "&eta;<sub><small><i>%s</i></small></sub><br>",
               ss.c_str(), ss.c_str(), ss.c_str()));
  } else {
    if (!html()) {
      // The Poisson form: mean and variance are the same expression, with or without the
      // multiplier.
      if (!outcomefamily().multiplier()) put("\tE(Y|B) = L\n\tV(Y|B) = L\n\n");
      else put(strfmt("\tE(Y|B) = %s*L\n\tV(Y|B) = %s*L\n\n", n.c_str(), n.c_str()));
      put("\tlog[L] = ");
      return;
    }
    put(strfmt("E(<i>%s</i><sub><small><i>%s</i></small></sub>|%s<sub><small><i>%s</i></small></sub>) = "
               "&lambda;<sub><small><i>%s</i></small></sub>",
               "Y", ss.c_str(), sc.c_str(), ss.c_str(), ss.c_str()));
    if (outcomefamily().multiplier()) put(strfmt("*<i>%s</i><sub><small><i>%s</i></small></sub>", n.c_str(), ss.c_str()));
    put("<br>");
    put(strfmt("log[&lambda;<sub><small><i>%s</i></small></sub>] = &eta;<sub><small><i>%s</i></small></sub><br>",
               ss.c_str(), ss.c_str()));
  }
  put(strfmt("&eta;<sub><small><i>%s</i></small></sub> = ", ss.c_str()));
}

void level1model() {
  const std::vector<int> slots = coefslots();
  // Each coefficient has its own outcome line here, such as Y1 = B1 + E1, numbered from 1 as
  // coefidx does for these models.
  if (vkmdm()) {
    for (int k = 1; k <= mc.ncoef; ++k) {
      tab();
      put(vn(outcomename()) + sub(strfmt("%d", k)) + " = " + coefsym(k) + " + " + sym1(notation.syme, strfmt("%d", k)));
      lb();
    }
    return;
  }
  if (ordinal()) {
    const int nc = flags.ncategories;
    const char* le = html() ? "&lt;=" : "<=";
    // Cumulative probabilities up to the last category but one. With categories A, B and C, k = 0
    // gives P'(A) = P(A) and k = 1 gives P'(B) = P(A) + P(B); the last category is written apart,
    // as it always accumulates to 1.0.
    for (int k = 0; k <= nc - 2; ++k) {
      tab();
      put(strfmt("Prob[R %s %.4s|%s] = P'(%s) = P(%.4s)", le, cat(k).c_str(), notation.symcoef.c_str(), cat(k).c_str(),
                 cat(0).c_str()));
      for (int c = 1; c <= k; ++c) put(strfmt(" + P(%s)", cat(c).c_str()));
      lb();
    }
    tab();
    put(strfmt("Prob[R %s %.4s|%s] = 1.0", le, cat(nc - 1).c_str(), notation.symcoef.c_str()));
    lb();
    lb();
    tab();
    put("where");
    lb();
    lb();
    for (int c = 0; c < nc - 1; ++c) {
      tab();
      put(strfmt("P(%s) = Prob[%s(%s) = 1|%s]", cat(c).c_str(), vn(outcomename()).c_str(), cat(c).c_str(),
                 notation.symcoef.c_str()));
      lb();
    }
    // The logits share the same coefficients and differ by the delta alone. The first category has
    // none, because the intercept already serves as its threshold.
    for (int c = 0; c <= nc - 2; ++c) {
      put("    ");
      put(strfmt("log[P'(%.4s)/(1 - P'(%.4s))] = ", cat(c).c_str(), cat(c).c_str()));
      int num = 0;
      for (int v : slots) {
        if (isthreshold(v)) continue;
        if (v == 0) put(coefsym(num++) + " ");
        else put("+ " + coefsym(num++) + "*(" + vn(l1n(v)) + ") ");
      }
      if (c > 0) put("+ " + catd(cat(c)) + " ");
      lb();
    }
    return;
  }
  if (multinomial()) {
    const int nc = flags.ncategories;
    for (int c = 0; c < nc; ++c) {
      put("    ");
      put(strfmt("Prob[%s(%.4s) = 1|%s] = P(%.4s)", vn(outcomename()).c_str(), cat(c).c_str(), notation.symcoef.c_str(),
                 cat(c).c_str()));
      // The last category is the reference: its probability is 1 less all the others, and it is
      // the denominator of each logit below.
      if (c == nc - 1) {
        put(" = 1");
        for (int o = 0; o < nc - 1; ++o) put(strfmt(" - P(%.4s)", cat(o).c_str()));
      }
      lb();
    }
    for (int c = 0; c < mc.neqsets; ++c) {
      put("    ");
      put(strfmt("log[P(%.4s)/P(%.4s)] = ", cat(c).c_str(), cat(nc - 1).c_str()));
      // Slot 0 is written as coefficient 0 without using up a number, so the slopes start at 1.
      int num = 1;
      for (int v : slots) {
        if (v == 0) put(coefsym(0) + catsub(cat4(c)) + " ");
        else put("+ " + coefsym(num++) + catsub(cat4(c)) + "*(" + vn(l1n(v)) + ") ");
      }
      lb();
    }
    return;
  }
  // With a link, linklines has already written the left side.
  if (!flags.pqlmodel) {
    tab();
    put(vn(outcomename()) + (html() ? sub(notation.symsub) : "") + " = ");
  }
  // A plus sign goes before a term only when another precedes it, so a model without an intercept
  // starts directly with B1*(...).
  bool firstterm = true;
  if (!flags.nointercept1) {
    put(coefsym(0) + " ");
    firstterm = false;
  }
  int num = 1;
  for (int v : slots) {
    if (v == 0) continue;
    if (!firstterm) put("+ ");
    put(coefsym(num++) + "*(" + vn(l1n(v)) + ") ");
    firstterm = false;
  }
  // The equation is left open: the level-2 heading's own breaks end it.
  if (!outcomefamily().multiplier() && !flags.pqlmodel && !flags.catmodel) put("+ " + sym1(notation.syme, ""));
}

// One level-2 equation of coefficient q (row r) of a linear, PQL or ordinal model.
void level2equation(size_t r, int idx, bool random) {
  const int nt = mia.nl2terms[r];
  tab();
  // Without level-2 terms there is no gamma to write, and the coefficient equals its random effect
  // alone.
  if (nt <= 0) {
    put(coefsym(idx) + " = " + usym(idx));
    lb();
    return;
  }
  // The second digit of a gamma is 0 only for a level-2 intercept. With one, three terms are G10,
  // G11 and G12; without one, off = 1 shifts them to G11, G12 and G13. mixedmodel must use the
  // same shift for its labels to match.
  const int off = l2at(r, 0) == 0 ? 0 : 1;
  if (off == 0) put(coefsym(idx) + " = " + symg(strfmt("%d0", idx)) + " ");
  else put(coefsym(idx) + " = " + symg(strfmt("%d1", idx)) + "*(" + vn(l2n(l2at(r, 0))) + ") ");
  for (int t = 1; t < nt; ++t) {
    // Breaks a long equation before each further four terms and indents the continuation.
    if (t == 4 || t == 8 || t == 12) breakindent(9);
    put("+ " + symg(strfmt("%d%d", idx, t + off)) + "*(" + vn(l2n(l2at(r, t))) + ") ");
  }
  if (random) {
    put("+ ");
    // In a spatial model the effect is called b, which the Spatial Dependence section then
    // expresses through u.
    put(settings.dospatial ? (html() ? "b" + sub(strfmt("%d", idx)) : strfmt("b%d", idx)) : usym(idx));
  }
  lb();
}

void level2model() {
  const std::vector<int> slots = coefslots();
  if (multinomial()) {
    // Each equation set gets its own block of equations, with the category's name after every
    // symbol.
    for (int c = 0; c < mc.neqsets; ++c) {
      for (int q = 0; q < mc.ncoef; ++q) {
        const size_t r = rowof(c, q);
        const int idx = coefidx(q);
        const std::string cc = cat(c);
        tab();
        put(coefsym(idx) + catsub(cc) + " = ");
        const int nt = mia.nl2terms[r];
        if (nt > 0) put(symg(strfmt("%d0", idx)) + catsub(cc) + " ");
        for (int t = 1; t < nt; ++t) {
          if (t == 4 || t == 8 || t == 12) breakindent(9);
          put("+ " + symg(strfmt("%d%d", idx, t)) + catsub(cc) + "*(" + vn(l2n(l2at(r, t))) + ") ");
        }
        // A fixedcoef of 0 marks a coefficient with a random effect; passdimensions sorts
        // coefficients by the same rule.
        if (mia.fixedcoef[r] == 0) put("+ " + usym(idx) + catsub(cc));
        lb();
      }
      lb();
    }
    return;
  }
  // The second bound keeps slots[q] within the list when ncoef is larger than the number of
  // selected slots.
  for (int q = 0; q < mc.ncoef && q < static_cast<int>(slots.size()); ++q) {
    if (isthreshold(slots[q])) continue;
    level2equation(rowof(0, q), coefidx(q), mia.fixedcoef[q] == 0);
  }
  if (ordinal()) {
    // The deltas stand alone on one line, as they have no level-2 predictors. Four categories give
    // two of them, for categories 1 and 2: the first uses the intercept and the last needs no
    // logit.
    for (int c = 1; c <= flags.ncategories - 2; ++c) {
      tab();
      put(catd(cat(c)));
    }
    lb();
  }
}

// The variance is that of the linearized outcome on the scale of the linear predictor, which is
// why P(1-P) or L stands in the denominator.
void level1variance() {
  // A fixsigma2 of exactly 0 means that sigma squared is estimated, so its symbol is the
  // numerator; otherwise 1 is written.
  const bool est = settings.fixsigma2 == 0.0;
  const std::string s = est ? notation.symsigma2 : "1";
  const std::string n = trialsname() + (est ? "*" : "");
  const std::string ss = notation.symsub;
  lb();
  put("Level-1 variance = ");
  if (outcomefamily().logit()) {
    if (outcomefamily().multiplier())
      put(html() ? strfmt("%s/[%s*<i>&#981;</i><sub><small><i>%s</i></small></sub>;(1-<i>&#981;</i><sub><small><i>%s</i></small></sub>)]\n",
                          s.c_str(), n.c_str(), ss.c_str(), ss.c_str())
                 : strfmt("%s/[%s*P(1-P)]\n", s.c_str(), n.c_str()));
    else
      put(html() ? strfmt("%s/[<i>&#981;</i><sub><small><i>%s</i></small></sub>(1-<i>&#981;</i><sub><small><i>%s</i></small></sub>)]\n",
                          s.c_str(), ss.c_str(), ss.c_str())
                 : strfmt("%s/[P(1-P)]\n", s.c_str()));
  } else {
    if (outcomefamily().multiplier())
      put(html() ? strfmt("%s/(%s*&lambda;<sub><small><i>%s></i></small></sub>)\n", s.c_str(), n.c_str(), ss.c_str())
                 : strfmt("%s/(%s*L)\n", s.c_str(), n.c_str()));
    else
      put(html() ? strfmt("%s/&lambda;<sub><small><i>%s</i></small></sub>\n", s.c_str(), ss.c_str())
                 : strfmt("%s/L\n", s.c_str()));
  }
}

// Puts the level-2 equations into the level-1 model: first all gamma terms, then the random
// effects, then the level-1 error. It reads equation set 0 only, and the caller leaves out
// category models.
void mixedmodel() {
  put(html() ? "<h4>Mixed Model</h4>\n" : "\n\nMixed Model\n");
  put("    ");
  if (flags.pqlmodel) put(html() ? strfmt("&eta;<sub><small><i>%s</i></small></sub> = ", notation.symsub.c_str()) : "eta = ");
  else put(vn(outcomename()) + " = ");
  bool firstcoef = true;
  for (int q = 0; q < mc.ncoef; ++q) {
    const size_t r = rowof(0, q);
    const int nt = mia.nl2terms[r];
    // A coefficient without level-2 terms adds nothing to the fixed part; its random effect still
    // appears in the second loop.
    if (nt <= 0) continue;
    const int idx = coefidx(q);
    // Every gamma of a slope is multiplied by that slope's level-1 predictor; coefficient 0 has
    // none. For coefficient 1 on SES with level-2 predictor SIZE the terms are G10*SES +
    // G11*SIZE*SES.
    const std::string w = idx > 0 ? "*" + vn(trimmed(mia.coefnames[q])) : std::string();
    if (q > 0) breakindent(4);
    // Tracks the first coefficient actually written, not q = 0, since coefficients without gammas
    // are skipped.
    if (!firstcoef) put("+ ");
    firstcoef = false;
    const int off = l2at(r, 0) == 0 ? 0 : 1;
    if (off == 0) put(symg(strfmt("%d0", idx)) + w + " ");
    else put(symg(strfmt("%d1", idx)) + "*" + vn(l2n(l2at(r, 0))) + w + " ");
    for (int t = 1; t < nt; ++t) {
      if (t % 4 == 0) breakindent(4);
      put("+ " + symg(strfmt("%d%d", idx, t + off)) + "*" + vn(l2n(l2at(r, t))) + w + " ");
    }
  }
  // After a longer fixed part the random effects start on a line of their own.
  if (mc.ngammas > 3) breakindent(4);
  for (int q = 0; q < mc.ncoef; ++q) {
    if (mia.fixedcoef[q] != 0) continue;
    const int idx = coefidx(q);
    if (q > 0 && q % 4 == 0) breakindent(4);
    if (settings.dospatial) put(html() ? "+ b" + sub(strfmt("%d", idx)) : strfmt("+ b%d", idx));
    else put(" + " + usym(idx));
    if (q > 0) put("*" + vn(trimmed(mia.coefnames[q])) + " ");
  }
  if (!flags.pqlmodel && settings.fixsigma2 == 0.0 && !outcomefamily().multiplier()) put("+ " + sym1(notation.syme, ""));
  lb();
}

}  // namespace

void writemodelsummary() {
  makegammalabels();
  if (vkmdm()) {
    lb();
    put("         Variance(s and covariances) at level-1 externally specified");
    lb();
    lb();
  }
  if (html()) put("<h3>Summary of the model specified</h3>\n<h4>Level-1 Model</h4>\n");
  else
    put("\n\n Summary of the model specified (in hierarchical format)\n"
        " ---------------------------------------------------\n\nLevel-1 Model\n\n");
  // Must come directly before level1model, which continues the line left open here.
  if (flags.pqlmodel) linklines();
  level1model();
  put(html() ? "<h4>Level-2 Model</h4>\n" : "\n\nLevel-2 Model\n");
  level2model();
  veq::centernote(mc.n1p - 1, mia.l1centre.data(), varnames.l1names.data());
  veq::centernote(mc.n2p - 1, mia.l2centre.data(), varnames.l2names.data());
  if (settings.dospatial) {
    lb();
    put("Spatial Dependence");
    lb();
    // One random effect can be written as a scalar equation for b0; with more, the matrix form
    // covers them all at once.
    if (mc.nrandom < 2) {
      if (!html()) tab();
      put(html() ? strfmt("b<sub><small><i>0</i></small></sub> = &rho;*W*b<sub><small><i>0</i></small></sub> + %s<sub><small><i>0</i></small></sub>",
                          notation.symu.c_str())
                 : strfmt("b0 = rho*W*b0 + %s0", notation.symu.c_str()));
    } else {
      tab();
      put("b = (R kronecker W)b + u");
    }
    lb();
    lb();
  }
  if (cons.nconstrained) {
    lb();
    const int n = static_cast<int>(cons.constraincode.size());
    // A positive code k opens a group of gammas held equal, and later gammas with code -k join it;
    // code 0 is unconstrained. Codes 1, 0, -1, -1 give one line equating the first, third and
    // fourth gammas. The search looks only forward, so the positive code must come first in its
    // group. Both loops stop at the shorter of the code and label lists.
    for (int g = 0; g < n && g < static_cast<int>(mia.gammacodes.size()); ++g) {
      const int k = cons.constraincode[g];
      if (k <= 0) continue;
      tab();
      put(notation.symgamma + (html() ? sub(mia.gammacodes[g]) : mia.gammacodes[g]));
      for (int j = g + 1; j < n && j < static_cast<int>(mia.gammacodes.size()); ++j)
        if (cons.constraincode[j] == -k) put(" = " + notation.symgamma + (html() ? sub(mia.gammacodes[j]) : mia.gammacodes[j]));
      lb();
    }
  }
  if (flags.pqlmodel) level1variance();
  // Known-variance and category models have several outcome equations, which one combined equation
  // cannot show.
  if (!vkmdm() && !flags.catmodel) mixedmodel();
  summarycoefnames();
}

}  // namespace veq2
