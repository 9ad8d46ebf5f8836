/*
 * Writes the model of a run into the listing: a block of settings, the level-1 and level-2
 * equations, notes on centering and, depending on the kind of run, the level-1 variance and the
 * combined equation. The text goes to veq::outfile through out(), and veq::htmlmode decides
 * between the HTML and the plain form of each piece. The level-2 step also builds the symbols of
 * the random effects. writemodelspec stores them in labels, where mixedmodel picks them up, so the
 * level-2 equations must be written before the combined one.
 */
#include "zuk2/results/modellisting.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/report/crossspec.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "zuk2/model/labels.h"
#include "zuk2/model/notation.h"
#include "zuk2/model/runstate.h"
#include "zuk2/model/family.h"

namespace zuk2 {

using veq::strfmt;

namespace {

bool H() { return veq::htmlmode != 0; }
// The string goes to fputs and not to a printf call, so a percent sign in a title or a name is
// written as it stands.
void out(const std::string& s) { std::fputs(s.c_str(), veq::outfile); }
// A literal with an HTML form and a text form.
void out2(const std::string& html, const std::string& text) { out(H() ? html : text); }
void NL() { out(H() ? "<br>\n" : "\n"); }
void TAB() { out(H() ? "&nbsp;&nbsp;&nbsp;&nbsp;" : "\t"); }
void blanks(int n) {
  for (int i = 0; i < n; ++i) out(H() ? "&nbsp;" : " ");
}
// The pointer is good only as long as the string. A temporary such as c(sub()) lives until the end
// of the full expression, which covers the strfmt call it is passed to; the pointer must not be
// kept in a variable beyond that.
const char* c(const std::string& s) { return s.c_str(); }

// The subscripts: sub "ijk", sub2 "jk", sub3 "k", subj "j".
std::string sub() { return notation.subscripts; }
// With "ijk" this gives "jk". The substr calls here set a minimum length: sub2 and subj need at
// least one character in notation.subscripts and sub3 at least two, otherwise std::out_of_range is
// thrown.
std::string sub2() { return notation.subscripts.substr(1); }
std::string sub3() { return notation.subscripts.substr(2, 1); }
std::string subj() { return notation.subscripts.substr(1, 1); }

bool pqlrun() { return settings.pqlrun != 0; }
bool catrun() { return settings.catrun != 0; }

// A slot as stored (the name right-justified in 8 columns, blanks after it).
std::string slot(int src, int k) {
  // An index outside the name list gives an empty string, so callers can pass a setting without
  // checking it first.
  if (k < 0 || k >= static_cast<int>(mdm.names[src].size())) return {};
  // The explicit length copies 12 characters whatever they are, so the padding blanks stay and the
  // names line up in the listing.
  return std::string(mdm.names[src][static_cast<size_t>(k)].c, 12);
}

std::string usertext(const std::string& s) { return veq::htmltext(s); }

// A weight variable of 0 means that the level is not weighted. The text form hands index and name
// to a shared row writer, while the HTML form builds the cells here.
void weighttable() {
  const int w1 = settings.l1weightvar, wr = settings.rowweightvar;
  veq::weightinghead();
  if (!H()) {
    veq::weightingtextrow(" Level 1       ", w1, slot(0, w1));
    veq::weightingtextrow(" Row level     ", wr, slot(1, wr));
    return;
  }
  const char* body = veq::kRow;
  // Writes four cells and no row tags: the calls below put the row change between the two levels
  // and close the table after the second. The unweighted branch also writes four cells, which
  // keeps the columns aligned.
  auto row = [&](const char* what, int w, int src) {
    out(strfmt("<td align=left %s>%s</td>", body, what));
    if (w) {
      out(strfmt("<td align=center %s>yes</td>", body));
      out(strfmt("<td align=right %s>%s</td>", body, c(slot(src, w))));
      out(strfmt("<td align=center %s>yes</td>", body));
    } else {
      out(strfmt("<td align=center %s>no</td>", body));
      out(strfmt("<td align=right %s>&nbsp;</td>", body));
      out(strfmt("<td align=center %s>&nbsp;</td>", body));
    }
  };
  row("Level 1", w1, 0);
  out("</tr>\n<tr>");
  row("Row level", wr, 1);
  out("</tr></tbody></table>");
}

void specificationblock() {
  out2("<h2>Specifications for this ", " Specifications for this ");
  // The heading is put together word by word. A PQL run with a free sigma2, a logit family and a
  // multiplier reads "Specifications for this Overdispersed Binomial ZUK2 run"; a run that is
  // neither PQL nor categorical gets no word before "ZUK2 run".
  if (pqlrun()) {
    if (settings.fixsigma2 == 0) out("Overdispersed ");
    if (outcomefamily().logit()) out(outcomefamily().multiplier() ? "Binomial " : "Bernoulli ");
    else out("Poisson ");
  } else if (catrun()) {
    out(settings.ordinal ? "Ordinal " : "Multinomial ");
  }
  out("ZUK2 run");
  out2("</h2>", "\n\n\n");
  out("  Problem Title: " + usertext(settings.title));
  NL();
  NL();
  out("  The data source for this run  = " + usertext(runfiles.datasource));
  NL();
  out("  The command file for this run = " + usertext(runfiles.cmdecho));
  NL();
  out("  Output file name              = " + usertext(veq::outname));
  NL();
  out(strfmt("  The maximum number of level-1 units      = %d", counts.N1));
  NL();
  out(strfmt("  The maximum number of row-level units    = %d", counts.Nrow));
  NL();
  out(strfmt("  The maximum number of column-level units = %d", counts.Ncol));
  NL();
  out("  The maximum number of ");
  if (pqlrun() || catrun()) out("micro ");
  out(strfmt("iterations = %d", settings.numit));
  NL();
  // The line break that follows is outside the condition, so a run without categories gets a blank
  // line at this place.
  if (catrun()) out(strfmt("  Number of categories = %d", settings.ncat));
  NL();
  out("  Method of estimation: full");
  out(pqlrun() || catrun() ? " PQL" : " maximum likelihood");
  NL();
  out(strfmt("  The maximum number of iterations = %d", settings.numit));
  NL();
  if (pqlrun() || catrun()) {
    out(strfmt("  Maximum number of macro iterations = %d", settings.macroit));
    NL();
    NL();
    out("  Distribution at Level-1: ");
    // The last branch relies on the family of a categorical run being neither logit nor count;
    // only then does the ordinal setting choose the name.
    if (outcomefamily().logit()) out(outcomefamily().multiplier() ? "Binomial" : "Bernoulli");
    else if (outcomefamily().count()) out("Poisson");
    else out(settings.ordinal ? "Ordinal" : "Multinomial");
    NL();
  }
  out("  Z-structure: ");
  out(settings.deflection == 2 ? "cumulative" : "independent");
  NL();
  if (settings.l1weightvar || settings.rowweightvar) weighttable();
  NL();
  out("  The outcome variable is " + slot(0, settings.outcome));
  NL();
}

// Asks the outcome family, whereas catrun() asks the settings and is true for ordinal runs as
// well. Use this one where a category belongs to an equation of its own.
bool multinomial() { return outcomefamily().kind == veq::FamilyKind::multinomial; }
// A category number outside the list gives an empty name, so the loops over categories need no
// check of their own.
std::string cat(int m) {
  return m >= 0 && m < static_cast<int>(labels.catnames.size()) ? labels.catnames[static_cast<size_t>(m)] : std::string();
}
// "%.4s" of a category name.
std::string cat4(int m) { return cat(m).substr(0, 4); }
// Matches THOLD anywhere in the name, not only at its start. Variables found this way are left out
// of the ordinal equations, where the delta terms stand for the thresholds.
bool isthold(int k) { return listname(0, k).find("THOLD") != std::string::npos; }

// Writes cumulative probabilities and their logits. With three categories a, b and c the text form
// has P'(a) = P(a), P'(b) = P(a) + P(b) and 1.0 for c, followed by two logit equations, for a and
// b. The last category has no logit because its cumulative probability is fixed at 1.
void ordinalmodel() {
  const int C = settings.ncat;
  const std::string& P = notation.l1coef;
  const std::string outname = shortname(0, settings.outcome);
  if (!H()) {
    out(strfmt("\tProb[R = %s|B]  = P'(%s) = P(%s)\n", c(cat4(0)), c(cat(0)), c(cat4(0))));
    for (int m = 1; m <= C - 2; ++m) {
      out(strfmt("\tProb[R <= %s|B] = P'(%s) = P(%s)", c(cat4(m)), c(cat(m)), c(cat4(0))));
      for (int j = 1; j <= m; ++j) out(strfmt(" + P(%s)", c(cat(j))));
      NL();
    }
    out(strfmt("\tProb[R <= %s|B] = 1.0\n\n\twhere\n\n", c(cat4(C - 1))));
    for (int m = 0; m <= C - 2; ++m) out(strfmt("\tP(%s) = Prob[Y(%s) = 1|B]\n", c(cat(m)), c(cat(m))));
    NL();
  } else {
    for (int m = 0; m <= C - 2; ++m) {
      blanks(4);
      out(strfmt("Prob[R<sub><small><i>%s</i></small></sub> &lt;= %s|%s<sub><small><i>%s</i></small></sub>]  = "
                 "<i>&#981;</i><sup><small>*</small></sup><sub><small><i>%s%s</i></small></sub> = "
                 "<i>&#981;</i><sub><small><i>%s%s</i></small></sub>\n",
                 c(sub()), c(cat4(m)), c(P), c(sub2()), c(cat(m)), c(sub()), c(cat(0)), c(sub())));
      for (int j = 1; j <= m; ++j) out(strfmt(" + <i>&#981;</i><sub><small><i>%s%s</i></small></sub>", c(cat(j)), c(sub())));
      NL();
    }
    blanks(4);
    out(strfmt("Prob[R<sub><small><i>%s</i></small></sub> &lt;= %s|%s<sub><small><i>%s</i></small></sub>] = 1.0<br>",
               c(sub()), c(cat4(C - 1)), c(P), c(sub2())));
    for (int m = 0; m <= C - 2; ++m) {
      blanks(4);
      out(strfmt("<i>&#981;</i><sub><small><i>%s%s</i></small></sub> = Prob[<i>%s</i>(%s) = 1|%s<sub><small><i>%s</i>"
                 "</small></sub>]",
                 c(cat(m)), c(sub()), c(outname), c(cat(m)), c(P), c(sub2())));
      NL();
    }
  }
  // The equations share the same coefficients and differ only in the threshold term at the end.
  // The first category has none, so its intercept serves as the base from which the deltas of the
  // later categories count.
  for (int m = 0; m <= C - 2; ++m) {
    if (H()) {
      blanks(4);
      out(strfmt("log[<i>&#981;</i><sub><small><i>%s%s</i></small></sub>/(1 - <i>&#981;</i><sub><small><i>%s%s</i>"
                 "</small></sub>)] = ",
                 c(cat(m)), c(sub()), c(cat(m)), c(sub())));
    } else {
      out(strfmt("\tlog[P'(%s)/(1 - P'(%s))] = ", c(cat4(m)), c(cat4(m))));
    }
    // Counts the terms written, not the variables looked at, so skipped variables leave no gap in
    // the subscripts. It restarts for each category, which gives the shared coefficients the same
    // numbers in every equation.
    int t = 0;
    for (int k = 0; k <= counts.n1; ++k) {
      if (lists.sel(0, k) < 1 || isthold(k)) continue;
      if (k == 0)
        out2(strfmt("%s<sub><small><i>%d%s</i></small></sub> ", c(P), t, c(sub2())), strfmt("B%d ", t));
      else
        out2(strfmt("+ %s<sub><small><i>%d%s</i></small></sub>*(<i>%s</i><sub><small><i>%s</i></small></sub>) ", c(P), t,
                    c(sub2()), c(shortname(0, k)), c(sub())),
             strfmt("+ B%d*(%s) ", t, c(shortname(0, k))));
      ++t;
    }
    if (m > 0) out2(strfmt("+ &delta;<sub><small><i>%s</i></small></sub> ", c(cat(m))), strfmt("+ d(%s) ", c(cat(m))));
    NL();
  }
}

// The last category is the reference. With categories a, b and c the first loop ends in P(c) = 1 -
// P(a) - P(b), and the second writes log[P(a)/P(c)] and log[P(b)/P(c)], each with coefficients of
// its own.
void multinomialmodel() {
  const int C = settings.ncat;
  const std::string& P = notation.l1coef;
  const std::string outname = shortname(0, settings.outcome);
  for (int m = 0; m <= C - 1; ++m) {
    if (H()) {
      blanks(4);
      out(strfmt("Prob[<i>%s</i>(%s) = 1|%s<sub><small><i>%s</i></small></sub>] = <i>&#981;</i><sub><small><i>%s%s</i>"
                 "</small></sub>",
                 c(outname), c(cat4(m)), c(P), c(sub2()), c(cat(m)), c(sub())));
    } else {
      out(strfmt("\tProb[Y(%s) = 1|B] = P(%s)", c(cat4(m)), c(cat4(m))));
    }
    if (m == C - 1) {
      out(" = 1");
      for (int j = 0; j <= C - 2; ++j)
        out2(strfmt(" - <i>&#981;</i><sub><small><i>%s%s</i></small></sub>", c(cat(j)), c(sub())),
             strfmt(" - P(%s)", c(cat4(j))));
      if (!H()) out("\n\n");
      else NL();
    } else {
      NL();
    }
  }
  for (int o = 0; o <= C - 2; ++o) {
    if (H()) {
      blanks(4);
      out(strfmt("log[<i>&#981;</i><sub><small><i>%s%s</i></small></sub>/<i>&#981;</i><sub><small><i>%s%s</i></small>"
                 "</sub>] = ",
                 c(cat(o)), c(sub()), c(cat(C - 1)), c(sub())));
    } else {
      out(strfmt("\tlog[P(%s)/P(%s)] = ", c(cat4(o)), c(cat4(C - 1))));
    }
    // Starting at 1 without an intercept keeps the numbering of the predictors the same in both
    // cases: the first predictor written is B1 whether or not B0 stands before it.
    int t = settings.nointercept ? 1 : 0;
    if (!settings.nointercept) {
      out2(strfmt("%s<sub><small><i>0%s(%s)</i></small></sub> ", c(P), c(sub2()), c(cat4(o))), strfmt("B0(%s) ", c(cat4(o))));
      ++t;
    }
    for (int k = 1; k <= counts.n1; ++k) {
      // Each category has its own block of selection flags. The bound is tested first, so sel is
      // not asked for a block beyond the last one.
      if (o >= lists.blocks || lists.sel(o, k) < 1) continue;
      out2(strfmt("+ %s<sub><small><i>%d%s(%s)</i></small></sub>*(<i>%s</i><sub><small><i>%s</i></small></sub>) ", c(P), t,
                  c(sub2()), c(cat4(o)), c(shortname(0, k)), c(sub())),
           strfmt("+ B%d(%s)*(%s) ", t, c(cat4(o)), c(shortname(0, k))));
      ++t;
    }
    NL();
  }
}

void level1model() {
  out2("<h3>Summary of the model specified</h3>\n<h4>Level-1 Model</h4>\n",
       "\n\n Summary of the model specified (in equation format)\n " + std::string(51, '-') + "\n\nLevel-1 Model\n\n");
  const std::string outname = listname(0, settings.outcome);
  const std::string& P = notation.l1coef;
  if (pqlrun()) {
    const std::string cv = slot(0, settings.countvar);
    if (outcomefamily().logit()) {
      if (!H()) {
        out(outcomefamily().multiplier() ? strfmt("\tE(Y|B) = %s*P\n\tV(Y|B) = %s*P(1-P)\n\n", c(cv), c(cv))
                                 : std::string("\tProb(Y=1|B) = P\n\n"));
        out("\tlog[P/(1-P)] = ");
      } else {
        TAB();
        if (outcomefamily().multiplier())
          out(strfmt("E(<i>%s</i><sub><small><i>%s</i></small></sub>=1|%s<sub><small><i>%s</i></small></sub>) = "
                     "<i>&#981;</i><sub><small><i>%s</i></small></sub>*%s<br>",
                     c(outname), c(sub()), c(P), c(sub2()), c(sub()), c(cv)));
        else
          out(strfmt("Prob(<i>%s</i><sub><small><i>%s</i></small></sub>=1|%s<sub><small><i>%s</i></small></sub>) = "
                     "<i>&#981;</i><sub><small><i>%s</i></small></sub><br>",
                     c(outname), c(sub()), c(P), c(sub2()), c(sub())));
        TAB();
        out(strfmt("log[<i>&#981;</i><sub><small><i>%s</i></small></sub>/(1 - <i>&#981;</i><sub><small><i>%s</i></small>"
                   "</sub>)] = &eta;<sub><small><i>%s</i></small></sub><br>",
                   c(sub()), c(sub()), c(sub())));
      }
    } else {
      if (!H()) {
        out(outcomefamily().multiplier() ? strfmt("\tE(Y|B) = %s*L\n\tV(Y|B) = %s*L\n\n", c(cv), c(cv))
                                 : std::string("\tE(Y|B) = L\n\tV(Y|B) = L\n\n"));
        out("\tlog[L] = ");
      } else {
        TAB();
        if (outcomefamily().multiplier())
          out(strfmt("E(<i>%s</i><sub><small><i>%s</i></small></sub>|%s<sub><small><i>%s</i></small></sub>) = "
                     "&lambda;<sub><small><i>%s</i></small></sub>*%s<br>",
                     c(outname), c(sub()), c(P), c(sub2()), c(sub()), c(cv)));
        else
          out(strfmt("E(<i>%s</i><sub><small><i>%s</i></small></sub>|%s<sub><small><i>%s</i></small></sub>) = "
                     "&lambda;<sub><small><i>%s</i></small></sub><br>",
                     c(outname), c(sub()), c(P), c(sub2()), c(sub())));
        TAB();
        out(strfmt("log[&lambda;<sub><small><i>%s</i></small></sub>] = &eta;<sub><small><i>%s</i></small></sub><br>",
                   c(sub()), c(sub())));
      }
    }
    // The HTML form has already finished its link equation with eta, so the predictors need a new
    // line that starts with eta. The text form left its line open after "log[P/(1-P)] = " or
    // "log[L] = " and the predictors simply follow.
    if (H()) {
      TAB();
      out(strfmt("&eta;<sub><small><i>%s</i></small></sub> = ", c(sub())));
    }
  } else if (catrun()) {
    // Categorical runs write their complete set of equations in a function of their own and leave
    // here. The code below handles one single equation and reads only selection block 0.
    if (settings.ordinal) ordinalmodel();
    else multinomialmodel();
    NL();
    return;
  } else {
    if (H()) TAB();
    out2(strfmt("<i>%s</i><sub><small><i>%s</i></small></sub> = ", c(outname), c(sub())),
         strfmt("\t%s = ", c(outname)));
  }
  const bool icpt = !settings.nointercept;
  // The subscript of the next term. A printed intercept takes 0 and moves it to 1; a model without
  // an intercept starts at 1 directly, so the first predictor has the subscript 1 in both cases.
  int t = icpt ? 0 : 1;
  if (icpt && lists.sel(0, 0) >= 1) {
    out2(strfmt("%s<sub><small><i>0%s</i></small></sub> ", c(P), c(sub2())), strfmt("%s0 ", c(P)));
    ++t;
  }
  bool first = !icpt;
  for (int k = 1; k <= counts.n1; ++k) {
    if (lists.sel(0, k) < 1) continue;
    // Breaks the line before terms 5, 9 and 13. With an intercept the first line holds terms 0 to
    // 4, the next two hold four terms each, and everything from term 13 on shares the last line.
    if (t == 5 || t == 9 || t == 13) {
      if (H()) {
        NL();
        blanks(8);
      } else {
        out("\n\t    ");
      }
      if (icpt) out("   ");
    }
    if (!first) out("+ ");
    first = false;
    const std::string n = shortname(0, k);
    out2(strfmt("%s<sub><small><i>%d%s</i></small></sub>*(<i>%s</i><sub><small><i>%s</i></small></sub>) ", c(P), t,
                c(sub2()), c(n), c(sub())),
         strfmt("%s%d*(%s) ", c(P), t, c(n)));
    ++t;
  }
  // Only the plain linear model has an additive level-1 error. A PQL run describes its level-1
  // variation separately, in level1variance.
  if (!pqlrun())
    out2(strfmt("+ %s<sub><small><i>%s</i></small></sub>", c(notation.l1error), c(sub())),
         strfmt("+ %s", c(notation.l1error)));
  NL();
}

// The category of a record of a multinomial run behind a symbol: "(cat)"; nothing otherwise.
std::string catsuffix(int category) {
  if (!multinomial()) return {};
  return H() ? strfmt("<sub><small><i>(%s)</i></small></sub>", c(cat(category))) : strfmt("(%s)", c(cat(category)));
}

// " + b p q" for a random row effect (sub j) or " + c p s" (sub k); the symbol itself is kept
// for the record it belongs to.
std::string randsymbol(bool row, int p, int n) {
  const std::string& letter = row ? notation.rowrand : notation.colrand;
  // The text form leaves out the unit subscript: p = 1 and n = 0 give the letter followed by 10,
  // where the HTML form adds j or k as well.
  return H() ? strfmt("%s<sub><small><i>%d%d%s</i></small></sub>", c(letter), p, n, c(row ? subj() : sub3()))
             : strfmt("%s%d%d", c(letter), p, n);
}

// Walks the fixed-effect records in table order. places[i] is used together with
// FixedTermTable[i], so both must have the same order and length. rowsym and colsym need an entry
// for each slot of their tables, since the symbols are stored by record index.
void level2model(std::vector<std::string>& rowsym, std::vector<std::string>& colsym) {
  out2("<h4>Level-2 Model</h4>\n", "\nLevel-2 Model\n\n");
  const std::vector<Level2Place> places = level2places();
  const std::string& G = notation.fixed;
  const std::string& B = notation.rccoef;
  auto putrandom = [&](bool row, int link, int p, int n) {
    // A negative link means that the fixed effect has no random partner. Such a link, and a record
    // flagged notrandom, write nothing and leave the symbol slot empty.
    if (link < 0) return;
    const TermRecord& r = row ? RowTermTable[link] : ColTermTable[link];
    if (r.notrandom) return;
    // The symbol goes into the slot of its own record, not behind the last one written, because
    // the equations visit the random records in a different order from their tables.
    const std::string sym = randsymbol(row, p, n) + catsuffix(r.category);
    (row ? rowsym : colsym)[static_cast<size_t>(link)] = sym;
    out(" + " + sym);
  };
  // A random intercept of coefficient k that no fixed record links (no theta on its line).
  auto unlinkedintercepts = [&](int k, int p) {
    // Only records with fixlink -1 are taken. A linked one is written through rowlink or collink
    // of its fixed record, and would appear twice if it were also accepted here.
    for (int i = 0; i < kRowTerms && RowTermTable[i].inuse; ++i)
      if (RowTermTable[i].coef == k && RowTermTable[i].predsrc == 1 && RowTermTable[i].pred == 0 &&
          RowTermTable[i].fixlink == -1)
        putrandom(true, i, p, 0);
    for (int i = 0; i < kColTerms && ColTermTable[i].inuse; ++i)
      if (ColTermTable[i].coef == k && ColTermTable[i].predsrc == 2 && ColTermTable[i].pred == 0 &&
          ColTermTable[i].fixlink == -1)
        putrandom(false, i, p, 0);
  };
  for (size_t i = 0; i < places.size(); ++i) {
    const TermRecord& f = FixedTermTable[i];
    const Level2Place& at = places[i];
    // True for a record without factors and for one whose row predictor is number 0. Both carry
    // the random effects directly, with no predictor to multiply.
    const bool intercept = f.nfactors == 0 || (f.predsrc == 1 && f.pred == 0 && !f.product);
    // A multinomial run lists the equations of each category as a group.
    if (multinomial() && i > 0 && f.category != FixedTermTable[i - 1].category) NL();
    // The first record of a coefficient writes the left side of the equation; later records of the
    // same coefficient only continue it. Threshold records get no left side.
    if (at.starts && !f.threshold) {
      if (H()) TAB();
      if (multinomial()) {
        out2(strfmt("%s<sub><small><i>%d%s(%s)</i></small></sub> = ", c(notation.l1coef), at.p, c(sub2()),
                    c(cat(f.category))),
             strfmt("\t%s%d(%s) = ", c(notation.l1coef), at.p, c(cat(f.category))));
      } else {
        out2(strfmt("%s<sub><small><i>%d%s</i></small></sub> = ", c(notation.l1coef), at.p, c(sub2())),
             strfmt("\t%s%d = ", c(notation.l1coef), at.p));
      }
      // A coefficient with no fixed part still needs an equation for its random effects. With p =
      // 1, q = 0 and a random row partner the right side reads "0 + b10", if b is the row letter.
      if (f.nfactors == 0) out("0");
      else if (intercept && multinomial())
        out2(strfmt("&theta;<sub><small><i>%d(%s)</i></small></sub>", at.p, c(cat(f.category))),
             strfmt("theta%d(%s)", at.p, c(cat(f.category))));
      else if (intercept) out2(strfmt("&theta;<sub><small><i>%d</i></small></sub>", at.p), strfmt("theta%d", at.p));
      else unlinkedintercepts(f.coef, at.p);
    }
    if (intercept) {
      // The intercept can vary over rows and over columns, so both links are followed. The row
      // effect is numbered by at.q and the column effect by at.s.
      putrandom(true, f.rowlink, at.p, at.q);
      putrandom(false, f.collink, at.p, at.s);
    } else {
      if (!at.starts) blanks(9);
      // A product multiplies a row predictor by a column predictor. Its coefficient has no random
      // part here, so neither link is followed and no bracket is opened.
      if (f.product) {
        out2(strfmt(" + <i>%s</i><sub><small><i>%s</i></small></sub>*", c(listname(1, f.pred)), c(subj())),
             strfmt(" + %s*", c(listname(1, f.pred))));
        out2(strfmt("<i>%s</i><sub><small><i>%s</i></small></sub>*%s<sub><small><i>%d%d</i></small></sub>",
                    c(listname(2, f.pred2)), c(sub3()), c(G), at.p, at.num),
             strfmt("%s*%s%d%d", c(listname(2, f.pred2)), c(G), at.p, at.num));
        out(catsuffix(f.category));
      } else {
        // The effect of a row predictor can vary only over columns, and that of a column predictor
        // only over rows, hence the crossed links below. The bracket holds the fixed coefficient
        // and its random part, as in "(G01 + c01)*W" for a row predictor W with p = 0, at.num = 1
        // and at.q = 1.
        const bool row = f.predsrc == 1;
        const std::string& L = row ? G : B;
        out2(strfmt(" + (%s<sub><small><i>%d%d</i></small></sub>", c(L), at.p, at.num),
             strfmt(" + (%s%d%d", c(L), at.p, at.num));
        if (row) putrandom(false, f.collink, at.p, at.q);
        else putrandom(true, f.rowlink, at.p, at.s);
        const std::string n = listname(f.predsrc, f.pred);
        out(catsuffix(f.category));
        out2(strfmt(")*<i>%s</i><sub><small><i>%s</i></small></sub>", c(n), c(row ? subj() : sub3())),
             strfmt(")*%s", c(n)));
      }
    }
    NL();
  }
  if (settings.catrun && settings.ordinal) {
    // One line for each threshold that ordinalmodel adds to its logits. With four categories these
    // are numbers 1 and 2: number 0 has no delta and number 3 has no logit.
    for (int m = 1; m <= settings.ncat - 2; ++m) {
      if (H()) blanks(4);
      out2(strfmt("&delta;<sub><small><i>%s</i></small></sub>", c(cat(m))), strfmt("\td(%s)", c(cat(m))));
      NL();
    }
  }
}

// Gives the variance on the scale of the linear predictor, which is why the mean stands in the
// denominator. For a logit model with sigma2 fixed at 1, a count of 10 and P = 0.5 the formula
// gives 1/(10*0.25) = 0.4.
void level1variance() {
  const std::string num = settings.fixsigma2 != 0 ? "1" : notation.sigma2;
  const std::string cv = shortname(0, settings.countvar);
  NL();
  out("Level-1 variance = ");
  if (outcomefamily().logit()) {
    if (outcomefamily().multiplier())
      out2(strfmt("%s/[%s*<i>&#981;</i><sub><small><i>%s</i></small></sub>(1-<i>&#981;</i><sub><small><i>%s</i>"
                  "</small></sub>)]\n",
                  c(num), c(cv), c(sub()), c(sub())),
           strfmt("%s/[%s*P(1-P)]\n", c(num), c(cv)));
    else
      out2(strfmt("%s/[<i>&#981;</i><sub><small><i>%s</i></small></sub>(1-<i>&#981;</i><sub><small><i>%s</i></small>"
                  "</sub>)]\n",
                  c(num), c(sub()), c(sub())),
           strfmt("%s/[P(1-P)]\n", c(num)));
  } else {
    if (outcomefamily().multiplier())
      out2(strfmt("%s/(%s*&lambda;<sub><small><i>%s</i></small></sub>)\n", c(num), c(cv), c(sub())),
           strfmt("%s/(%s*L)\n", c(num), c(cv)));
    else
      out2(strfmt("%s/&lambda;<sub><small><i>%s</i></small></sub>\n", c(num), c(sub())), strfmt("%s/L\n", c(num)));
  }
}

// Writes the level-2 equations substituted into the level-1 equation: first the fixed effects,
// then the row effects, the column effects and, where there is one, the level-1 error.
void mixedmodel() {
  out2("<h4>Mixed Model</h4>\n", "\n\nMixed Model\n");
  blanks(4);
  if (pqlrun())
    out2(strfmt("&eta;<sub><small><i>%s</i></small></sub> = ", c(sub())), "eta = ");
  else
    out2(strfmt("<i>%s</i><sub><small><i>%s</i></small></sub> = ", c(labels.outcomename), c(sub())),
         strfmt("%s = ", c(labels.outcomename)));
  // Counts the fixed effects written. It runs apart from the table index because a record without
  // factors is skipped and takes no symbol; indexing by i would shift the symbols after such a
  // record.
  size_t g = 0;
  bool first = true;
  for (int i = 0; i < kFixedTerms && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    if (f.nfactors == 0) continue;
    // Breaks before records 4, 8 and so on, counted from 0 in the table and not by terms written.
    // A skipped record at such a place causes no break, since the loop has already moved on.
    if (i > 0 && i % 4 == 0) {
      NL();
      blanks(3);
    }
    if (!first) out(" + ");
    first = false;
    if (g < labels.gammasymbols.size()) out(labels.gammasymbols[g]);
    ++g;
    // Variable 0 stands for the intercept, so the factor is left out and the symbol stands alone.
    // The same holds for the predictor below.
    if (f.coef != 0)
      out2(strfmt("*<i>%s</i><sub><small><i>%s</i></small></sub>", c(shortname(0, f.coef)), c(sub())),
           "*" + shortname(0, f.coef));
    if (f.pred != 0)
      out2(strfmt("<i>*</i>%s<sub><small><i>%s</i></small></sub>", c(shortname(f.predsrc, f.pred)), c(sub2())),
           "*" + shortname(f.predsrc, f.pred));
    if (f.product && f.pred2 != 0)
      out2(strfmt("<i>*</i>%s<sub><small><i>%s</i></small></sub>", c(shortname(2, f.pred2)), c(sub3())),
           "*" + shortname(2, f.pred2));
  }
  if (labels.nfixed > 4) {
    NL();
    blanks(4);
  }
  for (int side = 0; side < 2; ++side) {
    const bool row = side == 0;
    const TermRecord* t = row ? RowTermTable : ColTermTable;
    const int cap = row ? kRowTerms : kColTerms;
    const std::vector<std::string>& syms = row ? labels.rowrandsymbols : labels.colrandsymbols;
    // Position in the symbol list, which has entries for random records only, whereas i runs over
    // the table. Both lists must skip the same notrandom records to stay in step.
    size_t n = 0;
    for (int i = 0; i < cap && t[i].inuse; ++i) {
      if (t[i].notrandom) continue;
      out("+ " + (n < syms.size() ? syms[n] : std::string()));
      ++n;
      if (t[i].coef != 0)
        out2(row ? strfmt("*<i>%s</i><sub><small><i>%s</i></small></sub>", c(shortname(0, t[i].coef)), c(sub()))
                 : strfmt("<i>*%s</i><sub><small><i>%s</i></small></sub>", c(shortname(0, t[i].coef)), c(sub())),
             "*" + shortname(0, t[i].coef));
      if (t[i].pred != 0)
        out2(row ? strfmt("*<i>%s</i><sub><small><i>%s</i></small></sub>", c(shortname(2, t[i].pred)), c(sub()))
                 : strfmt("*%s<sub><small><i>%s</i></small></sub>", c(shortname(1, t[i].pred)), c(sub2())),
             "*" + shortname(t[i].predsrc, t[i].pred));
      out(" ");
      // Here the break comes after the record, unlike in the fixed part.
      if (i > 0 && i % 4 == 0) {
        NL();
        blanks(4);
      }
    }
    // With more than three row effects the column effects start on a line of their own.
    if (row && n > 3) {
      NL();
      blanks(4);
    }
  }
  // The error term is written only when sigma2 is estimated, the run is not PQL and no count
  // variable is in use.
  if (settings.fixsigma2 == 0 && !pqlrun() && !settings.hascountvar)
    out2(strfmt("+ %s<sub><small><i>%s</i></small></sub>", c(notation.l1error), c(sub())),
         strfmt("+ %s", c(notation.l1error)));
  NL();
}

}  // namespace

// Writes one sentence per kind of centering, with the names that share it. Code 2 is the grand
// mean, 1 the cell mean and 3 double-mean centering; variables with another code are not
// mentioned. Code 3 has no closing words in the table because its sentence is built differently.
void centernote(int count, const std::vector<int>& codes, int src, bool level1) {
  struct Group {
    int code;
    const char* what;
  };
  static const Group kGroups[] = {{2, "grand mean."}, {1, "cell mean."}, {3, ""}};
  for (const Group& g : kGroups) {
    if (g.code == 3 && !level1) continue;
    std::vector<std::string> names;
    // Both limits are needed: count is what the caller expects, but the code list may be shorter.
    for (int k = 0; k < count && k < static_cast<int>(codes.size()); ++k)
      if (codes[static_cast<size_t>(k)] == g.code) names.push_back(listname(src, k));
    if (names.empty()) continue;
    NL();
    for (const std::string& n : names) out(n + " ");
    const char* verb = names.size() == 1 ? "has" : "have";
    if (g.code == 3) out(strfmt("%s been double-mean centered.", verb));
    else out(strfmt("%s been centered around the %s", verb, g.what));
    NL();
  }
}

void writemodelspec() {
  specificationblock();
  level1model();
  // Sized for the full tables, so a link to a record can be used as an index without growing the
  // vectors.
  std::vector<std::string> rowsym(kRowTerms), colsym(kColTerms);
  level2model(rowsym, colsym);
  // One symbol per random record, in table order: the reports label the covariance components
  // by these slots.
  labels.rowrandsymbols.clear();
  // Emptying both lists first keeps a second call from adding its symbols behind those of the
  // first.
  labels.colrandsymbols.clear();
  // Closes the gaps left by records that are not random: if record 1 of 0, 1 and 2 is notrandom,
  // the symbols of 0 and 2 land at positions 0 and 1. A random record that no equation showed adds
  // an empty string, which keeps the later positions right.
  for (int i = 0; i < kRowTerms && RowTermTable[i].inuse; ++i)
    if (!RowTermTable[i].notrandom) labels.rowrandsymbols.push_back(rowsym[static_cast<size_t>(i)]);
  for (int i = 0; i < kColTerms && ColTermTable[i].inuse; ++i)
    if (!ColTermTable[i].notrandom) labels.colrandsymbols.push_back(colsym[static_cast<size_t>(i)]);
  centernote(lists.l1slots, lists.l1centershow, 0, true);
  // Variables are numbered from 1 in these lists, so the count is raised by one to reach the last
  // of them.
  centernote(counts.nrow + 1, lists.rowcenter, 1, false);
  centernote(counts.ncol + 1, lists.colcenter, 2, false);
  // A categorical run gets neither of these two parts; a plain linear run gets only the combined
  // equation.
  if (pqlrun()) level1variance();
  if (!catrun()) mixedmodel();
}

}  // namespace zuk2
