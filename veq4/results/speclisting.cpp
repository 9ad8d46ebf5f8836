/*
 * Prints the model as equations to veq::outfile, in HTML or plain text, and builds the labels of
 * the fixed and random effects. writespecification prints the run heading, the equations of the
 * four levels, the level-1 variance and the mixed model. The printers of levels 2 to 4 walk the
 * fixed terms and store the coefficient numbers they count in the linked random terms; mixedmodel
 * and randomcoeflabels read those numbers, so they must come later. mixedmodel also takes its
 * fixed-effect symbols from labels.gammas, so buildgammalabels has to run before
 * writespecification.
 */
#include "veq4/results/speclisting.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "veq4/model/notation.h"
#include "veq4/model/runstate.h"
#include "veq4/model/family.h"

namespace veq4 {

namespace {

using veq::htmlmode;
using veq::strfmt;

// Declared apart from the definition because GCC does not take the attribute after the head of a
// definition. It lets the compiler check the arguments against the format.
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(veq::outfile, fmt, ap);
  va_end(ap);
}
// Writes the text as it stands, without a format, so a percent sign in it needs no doubling.
void put(const std::string& s) { std::fputs(s.c_str(), veq::outfile); }
void nl() { veq::outnewline(veq::outfile); }
void blanks(int n) { veq::outindent(veq::outfile, n); }

// The subscript letters without their first n.
const char* sub(int n) {
  // With the letters ijkl, sub(1) is jkl and sub(3) is l; an n at or past the length gives an
  // empty string. The pointer goes into notation.subscripts and holds while that string is
  // unchanged.
  const std::string& s = notation.subscripts;
  return s.c_str() + (static_cast<size_t>(n) < s.size() ? n : s.size());
}
const char* sym(int l) { return notation.coef[l].c_str(); }
const char* rsym(int l) { return notation.resid[l].c_str(); }
// The 13-byte slot of variable v of level l, as stored (right-justified in its first 8 columns).
const char* slot(int l, int v) {
  // An index outside the name list gives this blank name; it is static so that the returned
  // pointer outlives the call.
  static const veq::VarName13 blank = veq::blankname;
  if (v < 0 || static_cast<size_t>(v) >= mdm.names[l].size()) return blank.c;
  return mdm.names[l][static_cast<size_t>(v)].c;
}
std::string name(int l, int v) { return varname(l, v); }

bool pqlbernoulli() { return runflags.pqlrun && outcomefamily().logit(); }
bool pqlpoisson() { return runflags.pqlrun && outcomefamily().count(); }

const TermRecord& fixedrec(int i) { return terms.fixed.rec[static_cast<size_t>(i)]; }
int fixedused() { return terms.fixed.used(); }

// The next level-1 coefficient number: from -1 to 0, or to 1 in a model without intercept.
int advancep(int p) { return p == -1 && model.nointercept ? 1 : p + 1; }

// The Level2TermTable record of level-1 variable a (the first one when there are several).
int level2of(int a) {
  // The fallback for a fixed term whose l2link is negative; -1 tells level2model that there is no
  // random term to store numbers in.
  for (int i = 0; i < terms.l2.used(); ++i)
    if (terms.l2.rec[static_cast<size_t>(i)].vars[0] == a) return i;
  return -1;
}

void specblock() {
  const bool h = htmlmode != 0;
  nl();
  nl();
  put(h ? "<h2>Specifications for this " : " Specifications for this ");
  if (runflags.pqlrun) {
    // A fixsigma2 of 0 means that sigma2 is not held at a fixed value, which in a PQL run makes
    // the model overdispersed.
    if (settings.fixsigma2 == 0.0) put("Overdispersed ");
    put(outcomefamily().count() ? "Poisson " : "Bernoulli ");
  }
  out("%s run", veq::programspec(veq::ProgramId::veq4).name);
  put(h ? "</h2>" : "\n\n\n");
  out("  Problem Title: %s", veq::htmltext(settings.title).c_str());
  nl();
  nl();
  out("  The data source for this run  = %s", veq::htmltext(runfiles.datasource).c_str());
  nl();
  out("  The command file for this run = %s", veq::htmltext(runfiles.cmdecho).c_str());
  nl();
  out("  Output file name              = %s", veq::htmltext(veq::outname).c_str());
  nl();
  for (int l = 0; l < kLevels; ++l) {
    out("  The maximum number of level-%d units = %ld", l + 1, counts.N[l]);
    nl();
  }
  out("  The maximum number of iterations = %d", settings.numit);
  nl();
  out("  Method of estimation: full %s", runflags.pqlrun ? "PQL" : "maximum likelihood");
  nl();
  if (runflags.pqlrun) {
    out("  Maximum number of macro iterations = %d", settings.macroit);
    nl();
    nl();
    out("  Distribution at Level-1: %s", outcomefamily().count() ? "Poisson" : "Bernoulli");
    nl();
  }
  nl();
  out("  The outcome variable is %s", slot(0, model.outcome));
  nl();
  nl();
  nl();
}

void level1model() {
  const bool h = htmlmode != 0;
  const std::string y = name(0, model.outcome);
  if (h) {
    put("<h3>Summary of the model specified</h3>\n");
    put("<h4>Level-1 Model</h4>\n");
  } else {
    put(" Summary of the model specified (in equation format)");
    nl();
    put(" " + std::string(51, '-') + "\n\nLevel-1 Model");
    nl();
    nl();
  }
  if (pqlbernoulli()) {
    if (h) {
      blanks(4);
      out("Prob(<i>%s</i><sub><small><i>%s</i></small></sub>=1|%s<sub><small><i>%s</i></small></sub>) = "
          "<i>&#981;</i><sub><small><i>%s</i></small></sub><br>",
          y.c_str(), sub(0), sym(0), sub(1), sub(0));
      blanks(4);
      out("log[<i>&#981;</i><sub><small><i>%s</i></small></sub>/(1 - <i>&#981;</i><sub><small><i>%s</i></small></sub>)] = "
          "&eta;<sub><small><i>%s</i></small></sub><br>",
          sub(0), sub(0), sub(0));
    } else {
      put("\tProb(Y=1|B) = P\n\n\tlog[P/(1-P)] = ");
    }
  } else if (pqlpoisson()) {
    if (h) {
      blanks(4);
      out("E(<i>%s</i><sub><small><i>%s</i></small></sub>|%s<sub><small><i>%s</i></small></sub>) = "
          "&lambda;<sub><small><i>%s</i></small></sub><br>",
          y.c_str(), sub(0), sym(0), sub(1), sub(0));
      blanks(4);
      out("log[&lambda;<sub><small><i>%s</i></small></sub>] = &eta;<sub><small><i>%s</i></small></sub><br>", sub(0), sub(0));
    } else {
      put("\tE(Y|B) = L\n\tV(Y|B) = L\n\n\tlog[L] = ");
    }
  }
  // The text form has its left side already, log[P/(1-P)] or log[L] from the branches above, so
  // just the HTML form adds the eta here.
  if (runflags.pqlrun) {
    if (h) {
      blanks(4);
      out("&eta;<sub><small><i>%s</i></small></sub> = ", sub(0));
    }
  } else if (h) {
    blanks(4);
    out("<i>%s</i><sub><small><i>%s</i></small></sub> = ", y.c_str(), sub(0));
  } else {
    out("\t%s = ", y.c_str());
  }
  // Entry 0 of inmodel stands for the intercept, which takes coefficient number 0; nointercept
  // overrides the entry.
  const bool intercept = !model.nointercept && !model.inmodel.empty() && model.inmodel[0] > 0;
  if (intercept) {
    if (h) out("%s<sub><small>0<i>%s</i></small></sub> ", sym(0), sub(1));
    else out("%s0 ", sym(0));
  }
  int k = 0;
  // Predictors are numbered by their order among those in the model, from 1 with or without an
  // intercept: inmodel = {1, 0, 1, 1} gives variable 2 the number 1 and variable 3 the number 2.
  // This matches advancep, which starts at 1 when there is no intercept.
  for (int v = 1; v <= counts.n[0] && static_cast<size_t>(v) < model.inmodel.size(); ++v) {
    if (model.inmodel[static_cast<size_t>(v)] <= 0) continue;
    // k is the number of predictors already printed, so the line breaks before the fifth, the
    // ninth and so on.
    if (k > 0 && k % 4 == 0) {
      if (h) {
        put("<br>\n");
        blanks(12 + (intercept ? 4 : 0));
      } else {
        put("\n\n            ");
        if (intercept) put("   ");
      }
    }
    if (intercept || k > 0) put("+ ");
    const int p = k + 1;
    if (h)
      out("<i>%s</i><sub><small>%d<i>%s</i></small></sub>*(<i>%s</i><sub><small><i>%s</i></small></sub>) ", sym(0), p,
          sub(1), name(0, v).c_str(), sub(0));
    else
      out("%s%d*(%s) ", sym(0), p, name(0, v).c_str());
    ++k;
  }
  if (settings.fixsigma2 == 0.0) {
    if (h) out("+ %s<sub><small><i>%s</i></small></sub>\n", rsym(0), sub(0));
    else out("+ %s\n", rsym(0));
  }
}

// A line break inside an equation: "<br>" and html blanks, or a newline and text blanks.
void eqbreak(int htmlblanks, int textblanks) {
  if (htmlmode) {
    put("<br>\n");
    blanks(htmlblanks);
  } else {
    put("\n" + std::string(static_cast<size_t>(textblanks), ' '));
  }
}

// Prints one equation per run of fixed terms with the same level-1 variable a. The terms must be
// grouped by a, then by b, since a change of value is the sole sign of a new equation or
// predictor. p numbers the equation and q the predictor in it: with an intercept, the terms (a, b)
// = (0, 0), (0, 3), (5, 0) give 00, 01 and 10.
void level2model() {
  const bool h = htmlmode != 0;
  put(h ? "<h4>Level-2 Model</h4>\n" : "\n\nLevel-2 Model\n");
  // -99 cannot equal an index into the variable names, so the first term is sure to open an
  // equation.
  int p = -1, q = 0, rema = -99, remb = -99, count = 0, cur = -1;
  bool first = true;
  // Ends the open equation: stores p in its random term, even if that term is fixed, and appends
  // the random effect if it is not. A cur below 0 means that no random term belongs to the
  // equation.
  auto close = [&] {
    if (cur < 0) return;
    TermRecord& e = terms.l2.rec[static_cast<size_t>(cur)];
    e.coef[0] = p;
    if (e.fixed == 0) {
      if (h) out(" + %s<sub><small>%d<i>%s</i></small></sub>", rsym(1), p, sub(1));
      else out(" + %s%d", rsym(1), p);
    }
  };
  for (int i = 0; i < fixedused(); ++i) {
    const TermRecord& f = fixedrec(i);
    // Skipped ahead of the counters, so a term that enters at a higher level uses up no number
    // here.
    if (f.origin > 2) continue;
    const int a = f.vars[0], b = f.vars[1];
    if (a != rema) {
      if (!first) close();
      // The first HTML equation follows its heading directly; the others start with a line break.
      if (!(h && first)) nl();
      first = false;
      p = advancep(p);
      q = 0;
      rema = a;
      remb = b;
      cur = f.l2link >= 0 ? f.l2link : level2of(a);
      if (h) {
        blanks(4);
        out("%s<sub><small>%d<i>%s</i></small></sub> = %s<sub><small>%d%d<i>%s</i></small></sub>", sym(0), p, sub(1), sym(1),
            p, q, sub(2));
      } else {
        out("\t%s%d = %s%d%d", sym(0), p, sym(1), p, q);
      }
      count = 0;
      // The opening term can carry a predictor itself, when no term with b = 0 comes before it; it
      // then counts towards the four per line.
      if (b != 0) {
        if (h) out("*(<i>%s</i><sub><small><i>%s</i></small></sub>) ", name(1, b).c_str(), sub(1));
        else out("*(%s) ", name(1, b).c_str());
        count = 1;
      }
      continue;
    }
    // Terms that differ just in their level-3 or level-4 variables repeat the same b, and the
    // predictor is printed once for all of them.
    if (b == remb) continue;
    ++q;
    remb = b;
    if (count > 0 && count % 4 == 0) eqbreak(10, 9);
    if (h)
      out(" + %s<sub><small>%d%d<i>%s</i></small></sub>*(<i>%s</i><sub><small><i>%s</i></small></sub>)", sym(1), p, q, sub(2),
          name(1, b).c_str(), sub(1));
    else
      out(" + %s%d%d*(%s)", sym(1), p, q, name(1, b).c_str());
    ++count;
  }
  // The loop closes an equation when the next one opens, so the last one is closed here.
  close();
}

// Prints one equation per pair (a, b), so the terms must be grouped by a, then b, then c. p and q
// name the level-2 coefficient and s counts the terms of its equation: with an intercept, (0, 0,
// 0), (0, 0, 4), (0, 2, 0) give 000, 001 and 010.
void level3model() {
  const bool h = htmlmode != 0;
  put(h ? "\n<h4>Level-3 Model</h4>\n" : "\n\nLevel-3 Model\n");
  int p = -1, q = -1, s = 0, rema = -99, remb = -99, remc = -99, count = 0, cur = -1;
  bool first = true, open = false;
  auto close = [&] {
    if (!open || cur < 0) return;
    TermRecord& e = terms.l3.rec[static_cast<size_t>(cur)];
    e.coef[0] = p;
    e.coef[1] = q;
    if (e.fixed == 0) {
      if (h) out(" + %s<sub><small>%d%d<i>%s</i></small></sub>", rsym(2), p, q, sub(2));
      else out(" + %s%d%d", rsym(2), p, q);
    }
  };
  for (int i = 0; i < fixedused(); ++i) {
    const TermRecord& f = fixedrec(i);
    if (f.origin > 3) continue;
    const int a = f.vars[0], b = f.vars[1], c = f.vars[2];
    // The equation before is closed with its own numbers.
    if (a != rema || b != remb) close();
    if (a != rema) {
      p = advancep(p);
      q = -1;
      rema = a;
      // Makes an unchanged b open an equation under a new a: after (0, 0), the term (5, 0) has the
      // same b but needs an equation of its own.
      remb = -99;
    }
    if (b != remb) {
      if (!(h && first)) nl();
      first = false;
      open = true;
      ++q;
      s = 0;
      remb = b;
      remc = c;
      cur = f.l3link;
      if (h) {
        blanks(4);
        out("%s<sub><small>%d%d<i>%s</i></small></sub> = %s<sub><small>%d%d%d<i>%s</i></small></sub>", sym(1), p, q, sub(2),
            sym(2), p, q, 0, sub(3));
      } else {
        out("\t%s%d%d = %s%d%d%d", sym(1), p, q, sym(2), p, q, 0);
      }
      if (c != 0) ++count;
      continue;
    }
    // The opening term may have no link, so the first later term of the equation that has one
    // supplies it.
    if (cur < 0) cur = f.l3link;
    if (c == remc) continue;
    ++s;
    remc = c;
    if (count > 0 && count % 4 == 0) eqbreak(10, 9);
    if (h) out(" + %s<sub><small>%d%d%d<i>%s</i></small></sub>", sym(2), p, q, s, sub(3));
    else out(" + %s%d%d%d", sym(2), p, q, s);
    // A c of 0 is the intercept, so the coefficient stands without a factor.
    if (c != 0) {
      if (h) out("*(<i>%s</i><sub><small><i>%s</i></small></sub>)", name(2, c).c_str(), sub(2));
      else out("*(%s)", name(2, c).c_str());
    }
    ++count;
  }
  close();
}

// Prints one equation per triple (a, b, c) and, unlike the two levels below, takes the fixed terms
// of every origin. A change in a or b resets the counters beneath it, so the numbers start at 0
// again under each new parent. The terms must be grouped by a, b, c and d in that order.
void level4model() {
  const bool h = htmlmode != 0;
  put(h ? "\n<h4>Level-4 Model</h4>\n" : "\n\nLevel-4 Model\n");
  int p = -1, q = -1, s = -1, t = 0, rema = -99, remb = -99, remc = -99, remd = -99, cur = -1;
  bool first = true, open = false;
  auto close = [&] {
    if (!open || cur < 0) return;
    TermRecord& e = terms.l4.rec[static_cast<size_t>(cur)];
    // Three numbers identify a level-4 random effect; an equation closed without a link stores
    // none.
    e.coef[0] = p;
    e.coef[1] = q;
    e.coef[2] = s;
    if (e.fixed == 0) {
      if (h) out(" + %s<sub><small>%d%d%d<i>%s</i></small></sub>", rsym(3), p, q, s, sub(3));
      else out(" + %s%d%d%d", rsym(3), p, q, s);
    }
  };
  for (int i = 0; i < fixedused(); ++i) {
    const TermRecord& f = fixedrec(i);
    const int a = f.vars[0], b = f.vars[1], c = f.vars[2], d = f.vars[3];
    if (a != rema || b != remb || c != remc) close();
    if (a != rema) {
      p = advancep(p);
      q = -1;
      rema = a;
      remb = -99;
    }
    if (b != remb) {
      ++q;
      s = -1;
      remb = b;
      remc = -99;
    }
    if (c != remc) {
      if (!(h && first)) nl();
      first = false;
      open = true;
      ++s;
      t = 0;
      remc = c;
      remd = d;
      cur = f.l4link;
      if (h) blanks(4);
      // An opening term without factors is a placeholder for an equation with no fixed effect. It
      // prints = 0, and close can still append a random effect to that.
      if (f.nfactors > 0) {
        if (h)
          out("%s<sub><small>%d%d%d<i>%s</i></small></sub> = %s<sub><small>%d%d%d%d</small></sub>", sym(2), p, q, s, sub(3),
              sym(3), p, q, s, 0);
        else
          out("\t%s%d%d%d = %s%d%d%d%d", sym(2), p, q, s, sym(3), p, q, s, 0);
      } else {
        if (h) out("%s<sub><small>%d%d%d<i>%s</i></small></sub> = 0", sym(2), p, q, s, sub(3));
        else out("\t%s%d%d%d = 0", sym(2), p, q, s);
      }
      continue;
    }
    if (cur < 0) cur = f.l4link;
    if (d == remd) continue;
    ++t;
    remd = d;
    if (h) out(" + %s<sub><small>%d%d%d%d</small></sub>", sym(3), p, q, s, t);
    else out(" + %s%d%d%d%d", sym(3), p, q, s, t);
    if (d != 0) {
      if (h) out("*(<i>%s</i><sub><small><i>%s</i></small></sub>)", name(3, d).c_str(), sub(3));
      else out("*(%s)", name(3, d).c_str());
    }
  }
  close();
  nl();
  for (int l = 0; l < kLevels; ++l) centernote(counts.n[l], model.cent[l], mdm.names[l]);
}

void level1variance() {
  if (!runflags.pqlrun) return;
  const bool h = htmlmode != 0;
  // A non-zero fixsigma2 puts 1 in the numerator; otherwise the name of sigma2 stands there as the
  // scale factor.
  const std::string num = settings.fixsigma2 != 0.0 ? "1" : notation.sigma2name;
  nl();
  put("Level-1 variance = ");
  if (outcomefamily().count()) {
    // The rate as the denominator, its subscript closed in the order it was opened.
    if (h) out("%s/&lambda;<sub><small><i>%s</i></small></sub>\n", num.c_str(), sub(0));
    else out("%s/L\n", num.c_str());
  } else {
    if (h)
      out("%s/[<i>&#981;</i><sub><small><i>%s</i></small></sub>(1-<i>&#981;</i><sub><small><i>%s</i></small></sub>)]\n",
          num.c_str(), sub(0), sub(0));
    else
      out("%s/[P(1-P)]\n", num.c_str());
  }
}

// The names of the factors of a random equation that are not intercepts.
void factornames(const TermRecord& e) {
  // vars[l] belongs to level l + 1, so l picks both the name list and the subscript.
  for (int l = 0; l < e.nfactors; ++l) {
    const int v = e.vars[l];
    if (v == 0) continue;
    if (htmlmode) out("*<i>%s</i><sub><small><i>%s</i></small></sub>", name(l, v).c_str(), sub(l));
    else out("*%s", name(l, v).c_str());
  }
}

// Joins the level equations into one: the fixed effects, each with the product of its variables,
// then the random effects of levels 2 to 4, then the level-1 error in a linear run whose sigma2 is
// not fixed.
void mixedmodel() {
  const bool h = htmlmode != 0;
  put(h ? "<h4>Mixed Model</h4>\n" : "\n\nMixed Model\n");
  blanks(4);
  if (runflags.pqlrun) {
    if (h) out("&eta;<sub><small><i>%s</i></small></sub> = ", sub(0));
    else put("eta = ");
  } else {
    if (h) out("<i>%s</i><sub><small><i>%s</i></small></sub> = ", name(0, model.outcome).c_str(), sub(0));
    else out("%s = ", name(0, model.outcome).c_str());
  }
  // g counts the terms that have factors. buildgammalabels pushes one label for each of these in
  // the same order, so g is the index into labels.gammas; r would be one too high after the first
  // placeholder.
  int g = 0;
  for (int r = 0; r < fixedused(); ++r) {
    const TermRecord& f = fixedrec(r);
    if (f.nfactors == 0) continue;
    if (r > 0 && r % 4 == 0) {
      nl();
      blanks(3);
    }
    if (g > 0) put(" + ");
    // If the labels were not built, the size test leaves the symbol out instead of reading past
    // the end.
    if (static_cast<size_t>(g) < labels.gammas.size()) put(labels.gammas[static_cast<size_t>(g)].symbol[1]);
    for (int l = 0; l < 4; ++l) {
      const int v = f.vars[l];
      if (v == 0) continue;
      if (!h) out("*%s", name(l, v).c_str());
      else if (l == 0) out("*<i>%s</i><sub><small><i>%s</i></small></sub>", name(l, v).c_str(), sub(0));
      else out("<i>*</i>%s<sub><small><i>%s</i></small></sub>", name(l, v).c_str(), sub(l));
    }
    ++g;
  }
  if (g > 4) {
    nl();
    blanks(4);
  }
  const TermTable* tables[3] = {&terms.l2, &terms.l3, &terms.l4};
  for (int k = 0; k < 3; ++k) {
    int written = 0;
    for (int r = 0; r < tables[k]->used(); ++r) {
      const TermRecord& e = tables[k]->rec[static_cast<size_t>(r)];
      if (e.fixed != 0) continue;
      const int l = k + 1;
      std::string digits;
      // A level-2 effect has one number, a level-3 effect two and a level-4 effect three: coef =
      // {1, 0} in a level-3 term prints 10 after the symbol.
      for (int j = 0; j <= k; ++j) digits += std::to_string(e.coef[j]);
      if (h) out("+ %s<sub><small><i>%s%s</i></small></sub> ", rsym(l), digits.c_str(), sub(l));
      else out("+ %s%s", rsym(l), digits.c_str());
      factornames(e);
      put(h ? "&nbsp;" : " ");
      ++written;
      if (r > 0 && r % 4 == 0) {
        nl();
        blanks(4);
      }
    }
    // After more than three level-2 effects, the effects of the higher levels start on a new line.
    if (k == 0 && written > 3) {
      nl();
      blanks(4);
    }
  }
  if (!runflags.pqlrun && settings.fixsigma2 == 0.0) {
    if (h) out("+ %s<sub><small><i>%s</i></small></sub>", rsym(0), sub(0));
    else out("+ %s", rsym(0));
  }
  // The equation ends its line: what follows (a results heading) starts on a line of its own.
  nl();
}

// Gives each random effect that is not fixed a stack of label parts: one at level 2, two at level
// 3, three at level 4. The last part carries the symbol and the numbers from coef, which the level
// printers must have stored by then.
void randomcoeflabels() {
  const bool h = htmlmode != 0;
  // Cleared first, so a repeated call replaces the labels instead of adding to them.
  labels.taupi.clear();
  labels.taubeta.clear();
  labels.taugamma.clear();
  for (int r = 0; r < terms.l2.used(); ++r) {
    const TermRecord& e = terms.l2.rec[static_cast<size_t>(r)];
    if (e.fixed != 0) continue;
    // The format cuts the slot to its first 8 columns, where the name stands right-justified.
    labels.taupi.push_back({strfmt(h ? "%8.8s,%s<sub>%d</sub>" : "%8.8s,%s%d", slot(0, e.vars[0]), sym(0), e.coef[0])});
  }
  for (int r = 0; r < terms.l3.used(); ++r) {
    const TermRecord& e = terms.l3.rec[static_cast<size_t>(r)];
    if (e.fixed != 0) continue;
    labels.taubeta.push_back({slot(0, e.vars[0]), strfmt(h ? "%8.8s,%s<sub>%d%d</sub>" : "%8.8s,%s%d%d", slot(1, e.vars[1]),
                                                         sym(1), e.coef[0], e.coef[1])});
  }
  for (int r = 0; r < terms.l4.used(); ++r) {
    const TermRecord& e = terms.l4.rec[static_cast<size_t>(r)];
    if (e.fixed != 0) continue;
    labels.taugamma.push_back({slot(0, e.vars[0]), slot(1, e.vars[1]),
                               strfmt(h ? "%8.8s,%s<sub>%d%d%d</sub>" : "%8.8s,%s%d%d%d", slot(2, e.vars[2]), sym(2),
                                      e.coef[0], e.coef[1], e.coef[2])});
  }
}

}  // namespace

// Gives each fixed effect four numbers, p, q, s and t, and stores its labels and symbols in
// labels.gammas. With an intercept, the terms (0, 0, 0, 0), (0, 0, 0, 2), (0, 3, 0, 0) become
// 0000, 0001 and 0100: the third opens a new level-2 group, so s and t start again at 0.
void buildgammalabels() {
  const bool h = htmlmode != 0;
  labels.gammas.clear();
  int p = -1, q = -1, s = -1, t = -1, rem1 = -99, rem2 = -99, rem3 = -99;
  // Placeholders take no label, but they count in the numbers as the level-4 equations show
  // them ("G000 = 0"), so that a fixed effect is named alike in the equations and the tables.
  // The labels a placeholder opens go to the next fixed effect.
  ReportLabels::Gamma L;
  // A part left as blanks means that the effect shares that group with the one before; a name is
  // written just where a group opens.
  for (std::string& x : L.label) x.assign(127, ' ');
  for (int i = 0; i < fixedused(); ++i) {
    const TermRecord& f = fixedrec(i);
    const bool later = i > 0;
    if (f.vars[0] != rem1) {
      // Makes the first number 1 in a model without intercept, as advancep does for the equations.
      if (model.nointercept && p == -1) p = 0;
      ++p;
      L.label[0] = strfmt(h ? "%8.8s, %s<sub><small>%d</small></sub>" : "%8.8s, %s%1.1d", slot(0, f.vars[0]), sym(0), p);
      rem1 = f.vars[0];
      if (later) {
        q = s = t = -1;
        // Forces the level-2 and level-3 groups to open again under the new level-1 variable, even
        // if their own variables are unchanged.
        rem2 = rem3 = -99;
      }
    }
    if (f.vars[1] != rem2) {
      ++q;
      L.label[1] = strfmt(h ? "%8.8s, %s<sub><small>%d %d</small></sub>" : "%8.8s, %s%1d%1d", slot(1, f.vars[1]), sym(1), p, q);
      rem2 = f.vars[1];
      if (later) {
        s = t = -1;
        rem3 = -99;
      }
    }
    if (f.vars[2] != rem3) {
      ++s;
      L.label[2] = strfmt(h ? "%8.8s, %s<sub><small>%d %d %d</small></sub>" : "%8.8s, %s%1d%1d%1d", slot(2, f.vars[2]), sym(2),
                          p, q, s);
      rem3 = f.vars[2];
      if (later) t = -1;
    }
    // No comparison with the previous d is made here, while level4model skips a repeated d. The
    // numbers agree as long as no two neighbouring terms have the same four variables.
    ++t;
    if (f.nfactors == 0) continue;
    // symbol[0] keeps the four numbers apart and goes into the label; symbol[1] runs them together
    // for the equation in mixedmodel.
    L.symbol[0] = strfmt(h ? "%s<sub><small>%d %d %d %d</small></sub>" : "%s(%d,%d,%d,%d)", sym(3), p, q, s, t);
    L.symbol[1] = strfmt(h ? "%s<sub><small>%d%d%d%d</small></sub>" : "%s%d%d%d%d", sym(3), p, q, s, t);
    L.label[3] = strfmt("%8.8s, ", slot(3, f.vars[3])) + L.symbol[0];
    labels.gammas.push_back(L);
    // Starts over with blanks after each stored effect, so that the next one shows just the groups
    // opened since.
    L = ReportLabels::Gamma{};
    for (std::string& x : L.label) x.assign(127, ' ');
  }
}

void writespecification() {
  // Without an output file nothing is printed, and the numbers in coef and the random-effect
  // labels are not set either.
  if (!veq::outfile) return;
  specblock();
  level1model();
  level2model();
  level3model();
  level4model();
  level1variance();
  mixedmodel();
  randomcoeflabels();
}

}  // namespace veq4
