/*
 * Writes the model specification to veq::outfile, as HTML or plain text: the run's settings, the
 * equations of the three levels, the centering notes, the level-1 variance of a PQL run and the
 * mixed model. The equations come from walks through the term tables in table order, following the
 * links from a fixed record to its random records. The order of the records therefore shapes the
 * output: those of one coefficient must stand together, and a cluster predictor must follow its
 * term. The notation, the labels and fixednumbers must be filled beforehand; nothing here changes
 * them.
 */
#include "zuk3/results/modellisting.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/report/crossspec.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/report/strfmt.h"
#include "zuk3/model/labels.h"
#include "zuk3/model/notation.h"
#include "zuk3/model/runstate.h"
#include "zuk3/model/family.h"

namespace zuk3 {

using veq::strfmt;

namespace {

bool H() { return veq::htmlmode != 0; }
void out(const std::string& s) { std::fputs(s.c_str(), veq::outfile); }
void NL() { out(H() ? "<br>\n" : "\n"); }
void blanks(int n) {
  for (int i = 0; i < n; ++i) out(H() ? "&nbsp;" : " ");
}
void TAB() { out(H() ? "&nbsp;&nbsp;&nbsp;&nbsp;" : "\t"); }
const char* c(const std::string& s) { return s.c_str(); }

bool pql() { return flags.pqlflag != 0; }
// Exactly 0.0, the default in RunOptions, means that sigma2 is not held fixed, so no tolerance is
// needed in the comparison.
bool sigma2free() { return options.fixsigma2 == 0.0; }

// Subscript letters of a level: level 1 "ijkl", rows "j", columns "kl", clusters "l".
std::string subof(int lev) {
  switch (lev) {
    case kL1: return "ijkl";
    case kRow: return "j";
    case kCol: return "kl";
    default: return "l";
  }
}

// This is the cell style text of namespace veq; an unqualified kRow in this code is the level
// number 1.
const char* kCellStyle = veq::kRow;

void weighttable() {
  // The arrays w, lev and rows run in parallel, so a change of order must be made in each of them.
  // Columns have no weight variable, and a value of 0 means that the level is not weighted.
  const int w[3] = {options.l1weightvar, options.rowweightvar, options.clusweightvar};
  const int lev[3] = {kL1, kRow, kClus};
  veq::weightinghead();
  if (!H()) {
    const char* rows[3] = {" Level 1       ", " Row-level     ", " Cluster-level "};
    for (int i = 0; i < 3; ++i) veq::weightingtextrow(rows[i], w[i], w[i] ? slotname(lev[i], w[i]) : std::string());
    return;
  }
  const char* rows[3] = {"Level 1", "Row level", "Cluster level"};
  for (int i = 0; i < 3; ++i) {
    out(strfmt("<td align=left %s>%s</td>", kCellStyle, rows[i]));
    if (w[i]) {
      out(strfmt("<td align=center %s>yes</td>", kCellStyle));
      out(strfmt("<td align=right %s>%s</td>", kCellStyle, c(veq::htmltext(listname(lev[i], w[i])))));
      out(strfmt("<td align=center %s>yes</td>", kCellStyle));
    } else {
      out(strfmt("<td align=center %s>no</td>", kCellStyle));
      out(strfmt("<td align=right %s>&nbsp</td>", kCellStyle));
      out(strfmt("<td align=center %s>&nbsp</td>", kCellStyle));
    }
    out(i < 2 ? "</tr>\n" : "</tr>");
  }
  out("</tbody></table>");
}

// The sampling distribution of a PQL run.
std::string distname() {
  // The family is asked before countvar, because a Poisson outcome can have a countvar too, its
  // exposure, and would otherwise be called Binomial.
  if (outcomefamily().count()) return "Poisson";
  return options.countvar ? "Binomial" : "Bernoulli";
}

// The trials or exposure variable's name, cut at its first blank and at 8 characters.
std::string countname() {
  std::string n = listname(kL1, options.countvar);
  // Without a blank, find gives npos and substr keeps the whole name.
  n = n.substr(0, n.find(' '));
  return n.substr(0, 8);
}

void specblock() {
  NL();
  out(H() ? "<h2>Specifications for this " : " Specifications for this ");
  // The distribution is named for PQL runs only. With a free sigma2, a Poisson run is headed
  // "Overdispersed Poisson ZUK3 run", otherwise "Poisson ZUK3 run".
  if (pql()) {
    if (sigma2free()) out("Overdispersed ");
    out(distname() + " ");
  }
  out("ZUK3 run");
  out(H() ? "</h2>" : "\n\n\n");
  out(strfmt("\n  Problem Title: %s\n\n", c(veq::htmltext(options.title))));
  NL();
  NL();
  const veq::SpecUnits units[] = {{"level-1", counts.nrec[kL1]},
                                  {"row", counts.nrec[kRow]},
                                  {"column", counts.nrec[kCol]},
                                  {"cluster", counts.nrec[kClus]}};
  veq::crossspeclines(runfiles.datasource, runfiles.cmdecho, units, options.numit, pql());
  out("  Z-structure: ");
  // The design flag matters only for the cumulative structures: with ZStructure 1 the text is the
  // same for either design.
  out(options.ZStructure == 1 ? "independent"
                              : (mdm.designflag == 0 ? "cumulative across columns and clusters" : "cumulative across columns"));
  NL();
  out("  Data design: ");
  // ForceFull overrides the file's design flag, so nested data are then listed under the full
  // design.
  out(mdm.designflag && !options.ForceFull ? "(row by column) within clusters" : "row by (column within clusters)");
  NL();
  if (pql()) {
    out(strfmt("  Maximum number of macro iterations = %d", options.macroit));
    NL();
    out("\n  Distribution at Level-1: " + distname());
    NL();
  }
  if (options.l1weightvar || options.rowweightvar || options.clusweightvar) weighttable();
  NL();
  out(strfmt("  The outcome variable is %s", c(veq::htmltext(labels.outcomename))));
  NL();
  NL();
  NL();
}

std::string name(int lev, int k) { return veq::htmltext(listname(lev, k)); }

// Writes the left-hand side first, in one of three ways: the outcome itself for a linear model,
// the sampling model in plain letters, or the same in HTML with a separate line for eta. The
// right-hand side after it is common to all of them, so each branch must end with an open "= ".
void level1equation() {
  const std::string y = name(kL1, options.outcomevar);
  const std::string& P = notation.pi;
  if (H()) {
    out("<h3>Summary of the model specified</h3>\n");
    out("<h4>Level-1 Model</h4>\n");
  } else {
    out("Summary of the model specified (in equation format)\n");
    out(" " + std::string(51, '-') + "\n");
    out("\nLevel-1 Model\n\n");
  }
  if (!pql()) {
    if (H()) {
      blanks(4);
      out(strfmt("<i>%s</i><sub><small><i>%s</i></small></sub> = ", c(y), "ijkl"));
    } else {
      out(strfmt("\t%s = ", c(y)));
    }
  } else if (!H()) {
    const std::string m = options.countvar ? countname() : std::string();
    // The binomial case must be tested before logit(), whose branch writes no number of trials.
    if (outcomefamily().kind == veq::FamilyKind::binomial)
      out(strfmt("\tE(Y|B) = %s*P\n\tV(Y|B) = %s*P(1-P)\n\n\tlog[P/(1-P)] = ", c(m), c(m)));
    else if (outcomefamily().logit()) out("\tProb(Y=1|B) = P\n\n\tlog[P/(1-P)] = ");
    else if (options.countvar) out(strfmt("\tE(Y|B) = %s*L\n\tV(Y|B) = %s*L\n\n\tlog[L] = ", c(m), c(m)));
    else out("\tE(Y|B) = L\n\tV(Y|B) = L\n\n\tlog[L] = ");
  } else {
    // The sampling model: E(Y|B) (Prob(Y=1|B) for a Bernoulli outcome) and its mean, times the
    // trials or exposure when there is a variable of them.
    const bool logit = outcomefamily().logit();
    // Holds the multiplication sign together with the name, so that the mean stands alone when
    // there is no such variable.
    const std::string times = options.countvar ? "*" + veq::htmltext(countname()) : std::string();
    blanks(4);
    out(strfmt("%s(<i>%s</i><sub><small><i>%s</i></small></sub>%s|%s<sub><small><i>%s</i></small></sub>) = "
               "%s<sub><small><i>%s</i></small></sub>%s<br>",
               logit && !options.countvar ? "Prob" : "E", "Y", "ijkl", logit ? "=1" : "", c(notation.beta), "jkl",
               logit ? "<i>&#981;</i>" : "&lambda;", "ijkl", c(times)));
    blanks(4);
    if (logit)
      out(strfmt("log[<i>&#981;</i><sub><small><i>%s</i></small></sub>/(1 - <i>&#981;</i><sub><small><i>%s</i></small>"
                 "</sub>)] = &eta;<sub><small><i>%s</i></small></sub><br>",
                 "ijkl", "ijkl", "ijkl"));
    else
      out(strfmt("log[&lambda;<sub><small><i>%s</i></small></sub>] = &eta;<sub><small><i>%s</i></small></sub><br>", "ijkl",
                 "ijkl"));
    blanks(4);
    out(strfmt("&eta;<sub><small><i>%s</i></small></sub> = ", "ijkl"));
  }
  // Stays true only when there is no intercept, so that the first predictor is then written
  // without a leading "+".
  bool first = true;
  if (!options.nointercept) {
    out(H() ? strfmt("%s<sub><small>0<i>%s</i></small></sub> ", c(P), "jkl") : strfmt("%s0 ", c(P)));
    first = false;
  }
  // Coefficients are numbered by the variables in the model, not by their slots. With roles -1, 1,
  // 0, 1 in slots 1 to 4, slot 2 becomes P1 and slot 4 becomes P2. The intercept is P0 and does
  // not advance the count.
  int no = 0;
  for (int k = 1; k <= counts.nvar[kL1]; ++k) {
    if (sel.l1role[static_cast<size_t>(k)] != 1) continue;
    ++no;
    // Breaks the line after every fourth predictor up to the twelfth. The indent is smaller
    // without an intercept, to match where the first predictor began.
    if (no == 5 || no == 9 || no == 13) {
      if (H()) {
        out("<br>\n");
        blanks(options.nointercept ? 12 : 16);
      } else {
        out(options.nointercept ? "\n            " : "\n               ");
      }
    }
    if (!first) out("+ ");
    first = false;
    out(H() ? strfmt("%s<sub><small>%d<i>%s</i></small></sub>*(<i>%s</i><sub><small><i>%s</i></small></sub>) ", c(P), no,
                     "jkl", c(name(kL1, k)), "ijkl")
            : strfmt("%s%d*(%s) ", c(P), no, c(name(kL1, k))));
  }
  if (sigma2free())
    out(H() ? strfmt("+ %s<sub><small><i>%s</i></small></sub>\n", c(notation.l1error), "ijkl")
            : strfmt("+ %s\n", c(notation.l1error)));
  else
    out("\n");
}

// The row intercept (b) or column intercept (c) record of the coefficient of level-1 variable b.
int interceptrecord(const TermRecord* table, int lev, int b) {
  // The level must be checked as well as slot 0, since each table also holds predictors of the
  // other level. Three-factor records are passed over, and -1 tells the caller that the
  // coefficient has no such intercept.
  for (int i = 0; i < kTermSlots && table[i].inuse; ++i)
    if (table[i].nfactors == 2 && table[i].factorvar[0] == b && table[i].factorlevel[1] == lev &&
        table[i].factorvar[1] == 0)
      return i;
  return -1;
}

// " + b%d%d" (row effect, HTML with j, and l for nested data) and " + c%d%d" (column effect).
std::string roweffect(int a, int b) {
  // Plain text shows only the numbers: a = 1 and b = 0 give " + b10". In HTML the subscript adds
  // j, and also l when rows are nested in clusters, because j alone would not identify a row
  // there.
  if (!H()) return strfmt(" + %s%d%d", c(notation.rowrand), a, b);
  if (mdm.designflag) return strfmt(" + %s<sub><small><i>%d%d%1.1s%s</i></small></sub>", c(notation.rowrand), a, b, "j", "l");
  return strfmt(" + %s<sub><small><i>%d%d%1.1s</i></small></sub>", c(notation.rowrand), a, b, "j");
}
std::string coleffect(int a, int b) {
  if (!H()) return strfmt(" + %s%d%d", c(notation.colrand), a, b);
  return strfmt(" + %s<sub><small><i>%d%d%s</i></small></sub>", c(notation.colrand), a, b, "kl");
}

bool thetalike(const TermRecord& f) {
  // Zero factors is accepted so that a THETA without a fixed effect is still recognised; its
  // factorlevel and factorvar entries remain readable. A cluster predictor of the THETA has three
  // factors and so fails the test.
  return !f.rowbycol && f.factorlevel[1] == kRow && f.factorvar[1] == 0 && (f.nfactors == 2 || f.nfactors == 0);
}

// Writes one equation per level-1 coefficient, its head line first and then a line for each
// predictor or product. In plain text, coefficient 1 with both intercepts random and a predictor W
// varying over columns gives "P1 = theta1 + b10 + c10" and, below it, " + (G11 + c11)*W" when q is
// 1 and the column record has coefno 1 and termno 1.
void level2model() {
  out(H() ? "<h4>Level-2 Model</h4>\n" : "\nLevel-2 Model\n\n");
  int last = -1;
  for (int i = 0; i < kTermSlots && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    // Leaves out the cluster predictors, which have three factors without rowbycol or four with
    // it; they belong to the level-3 equations.
    const bool shown = f.nfactors == 0 || f.nfactors == 2 || (f.nfactors == 3 && f.rowbycol);
    if (!shown) continue;
    const int p = fixednumbers.p[static_cast<size_t>(i)], q = fixednumbers.q[static_cast<size_t>(i)];
    const int b = f.factorvar[0];
    // A change of coefno starts a new equation, so records of one coefficient that were not
    // adjacent would get its head line twice. The starting value -1 makes the first record shown
    // open an equation.
    if (f.coefno != last) {
      last = f.coefno;
      if (H()) {
        blanks(4);
        out(strfmt("%s<sub><small><i>%d%s</i></small></sub> = ", c(notation.pi), p, "jkl"));
        out(strfmt("&theta;<sub><small><i>%d%s</i></small></sub>", p, "l"));
      } else {
        out(strfmt("\t%s%d = ", c(notation.pi), p));
        out(strfmt("theta%d", p));
      }
      // The intercepts are looked up by the level-1 variable instead of through links, so the head
      // line is right even when the first record shown is not the THETA.
      const int ri = interceptrecord(RowTermTable, kRow, b);
      const int ci = interceptrecord(ColTermTable, kCol, b);
      if (ri >= 0 && !RowTermTable[ri].notrandom) out(roweffect(p, 0));
      if (ci >= 0 && !ColTermTable[ci].notrandom) out(coleffect(p, 0));
      NL();
      // The head line already covers the THETA. Any other record that opens an equation goes on to
      // get its own line below.
      if (thetalike(f)) continue;
    } else if (thetalike(f)) {
      continue;
    }
    blanks(9);
    // A product has the row variable as second factor and the column variable as third. It has no
    // row or column random record, so its coefficient is written without a bracket.
    if (f.rowbycol) {
      out(H() ? strfmt(" + %s<sub><small><i>%d%d</i></small></sub>*<i>%s</i><sub><small><i>%1.1s</i></small></sub>*",
                       c(notation.gamma), p, q, c(name(kRow, f.factorvar[1])), "j")
              : strfmt(" + %s%d%d*%s*", c(notation.gamma), p, q, c(name(kRow, f.factorvar[1]))));
      out(H() ? strfmt("<i>%s</i><sub><small><i>%s</i></small></sub>", c(name(kCol, f.factorvar[2])), "kl")
              : name(kCol, f.factorvar[2]));
      NL();
      continue;
    }
    const bool row = f.factorlevel[1] == kRow;
    const std::string& sym = row ? notation.gamma : notation.beta;
    // Opens the bracket around the coefficient and its random part; the branches that write the
    // variable name close it. A row predictor can have only a collink and a column predictor only
    // a rowlink, as addpredictor sets them, so at most one random effect follows.
    out(H() ? strfmt(" + (%s<sub><small><i>%d%d%s</i></small></sub>", c(sym), p, q, "l")
            : strfmt(" + (%s%d%d", c(sym), p, q));
    if (f.rowlink >= 0 && !RowTermTable[f.rowlink].notrandom)
      out(roweffect(RowTermTable[f.rowlink].coefno, RowTermTable[f.rowlink].termno));
    if (f.collink >= 0 && !ColTermTable[f.collink].notrandom)
      out(coleffect(ColTermTable[f.collink].coefno, ColTermTable[f.collink].termno));
    const std::string v = name(f.factorlevel[1], f.factorvar[1]);
    if (!H()) out(strfmt(")*%s", c(v)));
    else if (!row) out(strfmt(")*<i>%s</i><sub><small><i>%s</i></small></sub>", c(v), "kl"));
    else if (mdm.designflag) out(strfmt(")*<i>%s</i><sub><small><i>%1.1s%s</i></small></sub>", c(v), "j", "l"));
    else out(strfmt(")*<i>%s</i><sub><small><i>%1.1s</i></small></sub>", c(v), "j"));
    NL();
  }
  NL();
}

std::string cluseffect(const TermRecord& k) {
  return H() ? strfmt(" + %s<sub><small><i>%d%d%s</i></small></sub>", c(notation.clusrand), k.coefno, k.termno, "l")
             : strfmt(" + %s%d%d", c(notation.clusrand), k.coefno, k.termno);
}

// Writes an equation for each THETA, predictor and product, and adds the cluster predictors that
// follow it in the table. A THETA of coefficient 1 with a varying predictor Z and a random cluster
// intercept reads "theta1 = D100 + (D101 + b11)*Z + d10" in plain text, if the row record's termno
// is 1 and the cluster record's is 0.
void level3model() {
  out(H() ? "<h4>Level-3 Model</h4>\n" : "\nLevel-3 Model\n\n");
  const std::string& d = notation.delta;
  int open = -1;  // the term whose equation is being written
  // The cluster random effect comes last in an equation, so it is held back until the next term
  // begins or the table ends. Calling this with no equation open does nothing, which covers the
  // first term.
  auto close = [&]() {
    if (open < 0) return;
    const TermRecord& t = FixedTermTable[open];
    if (t.cluslink >= 0 && !ClusTermTable[t.cluslink].notrandom) out(cluseffect(ClusTermTable[t.cluslink]));
    NL();
    open = -1;
  };
  for (int i = 0; i < kTermSlots && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    const int p = fixednumbers.p[static_cast<size_t>(i)], q = fixednumbers.q[static_cast<size_t>(i)],
              t = fixednumbers.t[static_cast<size_t>(i)], s = fixednumbers.s[static_cast<size_t>(i)];
    const bool clusterpred = (f.nfactors == 3 && !f.rowbycol) || f.nfactors == 4;
    if (clusterpred) {
      // Without an open equation there is nothing to add the predictor to.
      if (open < 0) continue;
      out(H() ? strfmt(" + (%s<sub><small><i>%d%d%d</i></small></sub>", c(d), p, t, s) : strfmt(" + (%s%d%d%d", c(d), p, t, s));
      if (f.rowlink >= 0 && !RowTermTable[f.rowlink].notrandom) {
        const TermRecord& r = RowTermTable[f.rowlink];
        if (!H()) out(strfmt(" + %s%d%d", c(notation.rowrand), r.coefno, r.termno));
        else if (mdm.designflag)
          out(strfmt(" + %s<sub><small><i>%d%d%c%s</i></small></sub>", c(notation.rowrand), r.coefno, r.termno, 'j', "l"));
        else out(strfmt(" + %s<sub><small><i>%d%d%c</i></small></sub>", c(notation.rowrand), r.coefno, r.termno, 'j'));
      }
      // The cluster variable is the last factor: index 2 after a THETA or predictor, index 3 after
      // a product.
      const std::string z = name(kClus, f.factorvar[f.nfactors - 1]);
      out(H() ? strfmt(")*<i>%s</i><sub><small><i>%s</i></small></sub>", c(z), "l") : strfmt(")*%s", c(z)));
      continue;
    }
    close();
    // A term other than a THETA that has lost its fixed effect gets no equation. close() has left
    // open at -1, so cluster predictors after it are skipped as well.
    if (f.nfactors == 0 && !thetalike(f)) continue;
    open = i;
    TAB();
    if (f.nfactors == 0) {
      out(H() ? strfmt("&theta;<sub><small><i>%d%s</i></small></sub> = 0;", p, "l") : strfmt("theta%d = 0", p));
    } else if (thetalike(f)) {
      out(H() ? strfmt("&theta;<sub><small><i>%d%s</i></small></sub> = %s<sub><small><i>%d%d%d</i></small></sub>", p, "l",
                       c(d), p, 0, s)
              : strfmt("theta%d = %s%d%d%d", p, c(d), p, 0, s));
    } else {
      // Products take the gamma symbol, so rowbycol is checked along with the level.
      const std::string& sym = f.factorlevel[1] == kCol && !f.rowbycol ? notation.beta : notation.gamma;
      // The left side counts by q within the symbol's own kind, the right side by t over all terms
      // of the equation. The first column predictor after two row predictors has q = 1 and t = 3
      // and reads "B11 = D130".
      out(H() ? strfmt("%s<sub><small><i>%d%d%s</i></small></sub> = %s<sub><small><i>%d%d%d</i></small></sub>", c(sym), p, q,
                       "l", c(d), p, t, s)
              : strfmt("%s%d%d = %s%d%d%d", c(sym), p, q, c(d), p, t, s));
    }
  }
  close();
}

void pqlvariance() {
  // The numerator of the variance in each of the four forms below. A Poisson outcome with an
  // exposure variable EXPO and free sigma2 reads "sigma^2/(EXPO*L)" in plain text.
  const std::string first = sigma2free() ? notation.sigma2 : std::string("1");
  NL();
  out("Level-1 variance = ");
  const std::string m = options.countvar ? countname() : std::string();
  if (outcomefamily().kind == veq::FamilyKind::binomial)
    out(H() ? strfmt("%s/[%s*<i>&#981</i><sub><small><i>%s</i></small></sub>;(1-<i>&#981</i>;<sub><small><i>%s</i></small>"
                     "</sub>)]\n",
                     c(first), c(veq::htmltext(m)), "ijkl", "ijkl")
            : strfmt("%s/[%s*P(1-P)]\n", c(first), c(m)));
  else if (outcomefamily().logit())
    out(H() ? strfmt("%s/[<i>&#981;</i><sub><small><i>%s</i></small></sub>(1-<i>&#981;</i><sub><small><i>%s</i></small>"
                     "</sub>)]\n",
                     c(first), "ijkl", "ijkl")
            : strfmt("%s/[P(1-P)]\n", c(first)));
  else if (options.countvar)
    out(H() ? strfmt("%s/(%s*&lambda;<sub><small><sub>%s</i></small></sub>)\n", c(first), c(veq::htmltext(m)), "ijkl")
            : strfmt("%s/(%s*L)\n", c(first), c(m)));
  else
    out(H() ? strfmt("%s/&lambda<sub><small><sub>%s</i></small></sub>;\n", c(first), "ijkl") : strfmt("%s/L\n", c(first)));
}

// Before the records at table positions 4, 8, ...: a line break and three blanks.
void wrapat(int i, bool first) {
  // The position i is that of the table record, not a count of terms written, so skipped records
  // count too. If record 4 is skipped, no break comes before record 8. The flag first prevents a
  // break when nothing has been written yet.
  if (i > 0 && i % 4 == 0 && !first) {
    NL();
    blanks(3);
  }
}

void factors(const TermRecord& t, bool fixedpart) {
  for (int k = 0; k < t.nfactors; ++k) {
    // Slot 0 is an intercept, a factor of 1, and is not written. A record with level-1 slot 2, row
    // slot 0 and cluster slot 3 thus gives two names, and a THETA of the level-1 intercept gives
    // none.
    if (t.factorvar[k] == 0) continue;
    const int lev = t.factorlevel[k];
    const std::string v = name(lev, t.factorvar[k]);
    if (!H()) out(strfmt("*%s", c(v)));
    else if (lev == kL1) out(strfmt("*<i>%s</i><sub><small><i>%s</i></small></sub>", c(v), c(subof(lev))));
    else if (fixedpart || lev == kRow) out(strfmt("<i>*</i>%s<sub><small><i>%s</i></small></sub>", c(v), c(subof(lev))));
    else out(strfmt("*%s<sub><small><i>%s</i></small></sub>", c(v), c(subof(lev))));
  }
}

void mixedmodel() {
  out(H() ? "<h4>Mixed Model</h4>\n" : "\n\nMixed Model\n");
  blanks(4);
  if (!pql())
    out(H() ? strfmt("<i>%s</i><sub><small><i>%s</i></small></sub> = ", c(name(kL1, options.outcomevar)), "ijkl")
            : strfmt("%s = ", c(name(kL1, options.outcomevar))));
  else out(H() ? strfmt("&eta;<sub><small><i>%s</i></sub></small> = ", "ijkl") : std::string("eta = "));
  bool first = true;
  // Index into labels.fixedsymbol, which has entries only for records with a fixed effect. It must
  // not advance for a record without factors: if record 1 of three has none, record 2 takes symbol
  // 1. Using i instead would shift the symbols after such a record.
  size_t g = 0;
  for (int i = 0; i < kTermSlots && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    if (f.nfactors == 0) continue;
    wrapat(i, first);
    if (!first) out(" + ");
    first = false;
    out(labels.fixedsymbol[g++]);
    factors(f, true);
  }
  const struct {
    const TermRecord* table;
    const std::string& sym;
    int lev;
  } groups[] = {{RowTermTable, notation.rowrand, kRow},
                {ColTermTable, notation.colrand, kCol},
                {ClusTermTable, notation.clusrand, kClus}};
  // Each table starts a new line that continues the sum, so even its first term is written with
  // "+". The line break comes before the records are looked at, so a table without random terms
  // leaves an empty line.
  for (const auto& gr : groups) {
    NL();
    blanks(4);
    bool firstr = true;
    for (int i = 0; i < kTermSlots && gr.table[i].inuse; ++i) {
      const TermRecord& t = gr.table[i];
      // Records that do not vary are kept in the tables but have no random effect to show.
      if (t.notrandom) continue;
      wrapat(i, firstr);
      firstr = false;
      out(H() ? strfmt("+ %s<i><small><sub>%d%d%s</sub></small></i>", c(gr.sym), t.coefno, t.termno, c(subof(gr.lev)))
              : strfmt("+ %s%d%d", c(gr.sym), t.coefno, t.termno));
      factors(t, false);
      out(" ");
    }
  }
  if (sigma2free())
    out(H() ? strfmt("+ %s<sub><small><i>%s</i></small></sub>", c(notation.l1error), "ijkl")
            : strfmt("+ %s", c(notation.l1error)));
  NL();
}

}  // namespace

// Call this after buildlabels, because the parts read labels.outcomename, labels.fixedsymbol and
// fixednumbers by index without checking their sizes. The selections must have been sized for the
// current counts, since centernote gets each level's count together with bare pointers to the
// centering codes and names.
void writemodelspec() {
  specblock();
  level1equation();
  level2model();
  level3model();
  for (int l = 0; l < kLevels; ++l) veq::centernote(counts.nvar[l], sel.center[l].data(), mdm.names[l].data());
  if (pql()) pqlvariance();
  mixedmodel();
}

}  // namespace zuk3
