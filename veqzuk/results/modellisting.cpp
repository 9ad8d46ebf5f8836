/*
 * Builds the model equations by walking the term tables and writes them piece by piece to
 * veq::outfile, as text or HTML according to veq::htmlmode. The listing is also a numbering pass:
 * level2model puts the tau subscripts in randomlabels, while rowcolmodel hands back row and column
 * subscripts by table slot and stores coefnum in the fixed table. writemodelspec turns those slots
 * into the lists that mixedmodel reads by position, so the sections have to run in their present
 * order.
 */
#include "veqzuk/results/modellisting.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/report/crossspec.h"
#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "veqzuk/model/notation.h"
#include "veqzuk/model/runstate.h"
#include "veqzuk/model/family.h"

namespace veqzuk {

using veq::strfmt;

namespace {

bool H() { return veq::htmlmode != 0; }
// Uses fputs and no format, so a percent sign in a name or title stays an ordinary character.
void out(const std::string& s) { std::fputs(s.c_str(), veq::outfile); }
void NL() { veq::outnewline(veq::outfile); }
void putspaces(int n) {
  for (int i = 0; i < n; ++i) out(H() ? "&nbsp;" : " ");
}
void puttab() { out(H() ? "&nbsp;&nbsp;&nbsp;&nbsp;" : "\t"); }
void printrule(int n) { out((H() ? "&nbsp;" : " ") + std::string(static_cast<size_t>(n), '-') + "\n"); }
// The pointer lasts only as long as its string. A temporary from name() lives to the end of the
// full expression, so c(name(...)) works as an argument of strfmt but must not be stored for
// later.
const char* c(const std::string& s) { return s.c_str(); }

bool pql() { return flags.pqlflag != 0; }
// Exactly zero means that no value was fixed. With any other value the equations lose their
// level-1 residual, and pqlvariance writes 1 as the numerator.
bool sigma2free() { return options.fixsigma2 == 0.0; }
// A name as the equations show it: without its blanks (HTML: as text of the page).
std::string name(int lev, int k) { return veq::htmltext(listname(lev, k)); }
const char* kind() { return outcomefamily().count() ? "Poisson" : "Bernoulli"; }

// Subscript of a level's variables in the HTML equations.
const char* subof(int lev) {
  switch (lev) {
    case kL1: return "mijk";
    case kL2: return "ijk";
    case kRow: return "j";
    default: return "k";
  }
}

void specblock() {
  out(H() ? "<h2>Specifications for this " : "\n Specifications for this ");
  if (pql()) {
    if (sigma2free()) out("Overdispersed ");
    out(std::string(kind()) + " ");
  }
  out("VEQ-ZUK run");
  out(H() ? "</h2>" : "\n\n\n");
  out(strfmt("  Problem Title: %s\n\n", c(veq::htmltext(options.title))));
  NL();
  NL();
  const veq::SpecUnits units[] = {{"level-1", counts.nrec[kL1]},
                                  {"level-2", counts.nrec[kL2]},
                                  {"row", counts.nrec[kRow]},
                                  {"column", counts.nrec[kCol]}};
  veq::crossspeclines(runfiles.datasource, runfiles.cmdecho, units, options.numit, pql());
  if (pql()) {
    out(strfmt("  Maximum number of macro iterations = %d", options.macroit));
    NL();
    NL();
    out(std::string("  Distribution at Level-1: ") + kind());
    NL();
  }
  NL();
  out(strfmt("  The outcome variable is %s", c(name(kL1, model.outcomevar))));
  NL();
}

void level1model() {
  const std::string& psi = notation.psi;
  if (H()) {
    out("<h3>Summary of the model specified</h3>\n");
    out("<h4>Level-1 Model</h4>\n");
  } else {
    out("Summary of the model specified (in equation format)\n");
    printrule(51);
    out("\nLevel-1 Model\n\n");
  }
  const std::string y = name(kL1, model.outcomevar);
  if (!pql()) {
    if (H()) {
      puttab();
      out(strfmt("<i>%s</i><sub><small><i>%s</i></small></sub> = ", c(y), "mijk"));
    } else {
      out(strfmt("\t%s = ", c(y)));
    }
  } else if (!H()) {
    out(outcomefamily().logit() ? "\tProb(Y=1|B) = P\n\n\tlog[P/(1-P)] = " : "\tE(Y|B) = L\n\tV(Y|B) = L\n\n\tlog[L] = ");
  } else {
    puttab();
    if (outcomefamily().logit()) {
      out(strfmt("Prob(<i>%s</i><sub><small><i>%s</i></small></sub>=1|%s<sub><small><i>%s</i></small></sub>) = "
                 "<i>&#981;</i><sub><small><i>%s</i></small></sub><br>",
                 c(y), "mijk", c(psi), "ijk", "mijk"));
      puttab();
      out(strfmt("log[<i>&#981;</i><sub><small><i>%s</i></small></sub>/(1 - <i>&#981;</i><sub><small><i>%s</i></small>"
                 "</sub>)] = &eta;<sub><small><i>%s</i></small></sub><br>",
                 "mijk", "mijk", "mijk"));
    } else {
      out(strfmt("E(<i>%s</i><sub><small><i>%s</i></small></sub>|%s<sub><small><i>%s</i></small></sub>) = "
                 "&lambda;<sub><small><i>%s</i></small></sub><br>",
                 c(y), "mijk", c(psi), "ijk", "mijk"));
      puttab();
      out(strfmt("log[&lambda;<sub><small><i>%s</i></small></sub>] = &eta;<sub><small><i>%s</i></small></sub><br>",
                 "mijk", "mijk"));
    }
    // The HTML form has already closed its link equation with eta on the right, so eta gets a line
    // of its own here. The text form skips this step and runs on from its "log[...] = ".
    puttab();
    out(strfmt("&eta;<sub><small><i>%s</i></small></sub> = ", "mijk"));
  }
  // Number of the next coefficient. An intercept takes 0 and moves n to 1; a model flagged as
  // having no intercept starts at 1. The first slope is therefore number 1 either way.
  int n = model.nointercept ? 1 : 0;
  bool first = true;
  if (model.l1sel[0] > 0) {
    out(H() ? strfmt("%s<sub><small>0<i>%s</i></small></sub> ", c(psi), "ijk") : strfmt("%s0 ", c(psi)));
    first = false;
    ++n;
  }
  for (int k = 1; k <= counts.nvar[kL1]; ++k) {
    if (model.l1sel[static_cast<size_t>(k)] <= 0) continue;
    // The equation wraps before coefficients 5, 9 and 13, so with an intercept the first line
    // holds numbers 0 to 4.
    if (n == 5 || n == 9 || n == 13) {
      if (H()) {
        out("<br>\n");
        putspaces(12);
        if (!model.nointercept) putspaces(4);
      } else {
        out(model.nointercept ? "\n            " : "\n               ");
      }
    }
    if (!first) out("+ ");
    first = false;
    out(H() ? strfmt("%s<sub><small>%d<i>%s</i></small></sub>*(<i>%s</i><sub><small><i>%s</i></small></sub>) ", c(psi), n,
                     "ijk", c(name(kL1, k)), "mijk")
            : strfmt("%s%d*(%s) ", c(psi), n, c(name(kL1, k))));
    ++n;
  }
  if (sigma2free())
    out(H() ? strfmt("+ %s<sub><small><i>%s</i></small></sub>\n", c(notation.eps), "mijk")
            : strfmt("+ %s\n", c(notation.eps)));
}

// The level-2 record of the coefficient of level-1 variable p, -1 when none.
int level2record(int p) {
  // The scan ends at the first slot not in use, so the table has to be filled from the front
  // without gaps. The other table walks here rely on the same rule.
  for (int i = 0; i < kTermSlots && Level2TermTable[i].inuse; ++i)
    if (Level2TermTable[i].varindex[0] == p) return i;
  return -1;
}

// Derives the equations from the row table, whose records must be grouped by p and, within p, by
// q. A new p opens an equation, a new q adds a predictor, and a repeated pair prints nothing. With
// an intercept, the records (0,0), (0,0), (0,2), (1,0) give psi(0) = pi(00) + pi(01)*(name of 2)
// and then psi(1) = pi(10).
void level2model() {
  out(H() ? "<h4>Level-2 Model</h4>\n" : "\nLevel-2 Model\n\n");
  int coef = -1, s = 0, lastp = -1, lastq = -1;
  bool started = false;
  // Closes the equation of lastp, so it must run before lastp moves on. A level-2 record that is
  // not fixed adds a random effect, and its subscript goes to tausub in the order of the
  // equations; a missing or fixed record adds neither.
  auto finish = [&]() {
    const int l2 = level2record(lastp);
    if (l2 >= 0 && !Level2TermTable[l2].fixed) {
      out(H() ? strfmt(" + %s<sub><small><i>%d%s</i></small></sub>", c(notation.l2rand), coef, "jk")
              : strfmt(" + %s%d", c(notation.l2rand), coef));
      randomlabels.tausub.push_back(H() ? strfmt("%d%s", coef, "jk") : strfmt("%d", coef));
    }
    NL();
  };
  for (int i = 0; i < kTermSlots && RowTermTable[i].inuse; ++i) {
    const TermRecord& r = RowTermTable[i];
    // Records whose third factor is not at the row level are passed over before p and q are read,
    // so they neither open nor extend an equation.
    if (r.source[2] != kRow) continue;
    const int p = r.varindex[0], q = r.varindex[1];
    if (!started || p != lastp) {
      if (started) finish();
      // The first equation is number 0, or 1 in a model without intercept; later ones count up by
      // one. rowcolmodel repeats this rule so that its pi subscripts match those printed here.
      coef = coef < 0 && model.nointercept ? 1 : coef + 1;
      s = 0;
      if (H()) {
        puttab();
        out(strfmt("%s<sub><small><i>%d%s</i></small></sub> = %s<sub><small><i>%d%d%s</i></small></sub>", c(notation.psi),
                   coef, "ijk", c(notation.pi), coef, s, "jk"));
      } else {
        out(strfmt("\t%s(%d) = %s(%d%d)", c(notation.psi), coef, c(notation.pi), coef, s));
      }
      if (q != 0)
        out(H() ? strfmt("*(<i>%s</i><sub><small><i>%s</i></small></sub>) ", c(name(kL2, q)), "jk")
                : strfmt("*(%s) ", c(name(kL2, q))));
      started = true;
    } else if (q != lastq) {
      ++s;
      out(H() ? strfmt(" + %s<sub><small><i>%d%d%s</i></small></sub>*(<i>%s</i><sub><small><i>%s</i></small></sub>)",
                       c(notation.pi), coef, s, "jk", c(name(kL2, q)), "jk")
              : strfmt(" + %s(%d%d)*(%s)", c(notation.pi), coef, s, c(name(kL2, q))));
    }
    lastp = p;
    lastq = q;
  }
  // No later record closes the last equation. With no equation opened, lastp is still -1 and there
  // is nothing to close.
  if (started) finish();
  NL();
}

// The intercept record of (p, q) in table whose third factor is lev's intercept, -1 when none.
int interceptof(const TermRecord* table, int p, int q, int lev) {
  for (int i = 0; i < kTermSlots && table[i].inuse; ++i) {
    const TermRecord& t = table[i];
    if (t.nfactors == 3 && t.varindex[0] == p && t.varindex[1] == q && t.source[2] == lev && t.varindex[2] == 0)
      return i;
  }
  return -1;
}

// Recognises the fixed intercept of a level-2 term: three factors, no product, the row intercept
// as third factor, and a link to a row-table record.
bool istheta(const TermRecord& f) {
  return f.nfactors == 3 && !f.product && f.source[2] == kRow && f.varindex[2] == 0 && f.rowlink >= 0;
}

// Walks the fixed table, grouped by p and then q. coef numbers the p groups, s the q groups within
// p, and k the fixed coefficients within a term; z and a count a term's random row and column
// effects separately. Subscripts go into omegalab and deltalab under the index of their random
// record, because the fixed table may reach those records in another order.
void rowcolmodel(std::vector<std::string>& omegalab, std::vector<std::string>& deltalab) {
  out(H() ? "<h4>Row/Column Model</h4>\n" : "\nRow/Column Model\n\n");
  int coef = -1, s = -1, k = 0, z = 0, a = 0, lastp = -1, lastq = -1;
  bool started = false;
  // The random row effect of row-table record ri and the random column effect of column-table
  // record ci, each with the next number of its level-2 term.
  auto randoms = [&](int ri, int ci) {
    if (ri >= 0 && !RowTermTable[ri].fixed) {
      out(H() ? strfmt(" + %s<sub><small><i>%d%d%d%s</i></small></sub>", c(notation.rowrand), coef, s, z, "j")
              : strfmt(" + %s%d%d%d", c(notation.rowrand), coef, s, z));
      // Stored without the trailing "j", which mixedmodel adds itself in HTML. The same holds for
      // "k" in the column labels, whereas the tau labels already carry their "jk".
      omegalab[static_cast<size_t>(ri)] = strfmt("%d%d%d", coef, s, z);
      ++z;
    }
    if (ci >= 0 && !ColTermTable[ci].fixed) {
      out(H() ? strfmt(" + %s<sub><small><i>%d%d%d%s</i></small></sub>", c(notation.colrand), coef, s, a, "k")
              : strfmt(" + %s%d%d%d", c(notation.colrand), coef, s, a));
      deltalab[static_cast<size_t>(ci)] = strfmt("%d%d%d", coef, s, a);
      ++a;
    }
  };
  const int n = termsinuse(FixedTermTable, kFixedSlots);
  for (int i = 0; i < n; ++i) {
    TermRecord& f = FixedTermTable[i];
    const int p = f.varindex[0], q = f.varindex[1];
    bool firstofterm = false;
    if (!started || p != lastp) {
      coef = coef < 0 && model.nointercept ? 1 : coef + 1;
      s = -1;
      lastq = -1;
    }
    // lastp still holds the previous record's p here, so a new p starts a new term even when q is
    // unchanged. Since s was reset to -1, that term gets number 0.
    if (!started || q != lastq || p != lastp) {
      ++s;
      z = 0;
      a = 0;
      firstofterm = true;
    }
    started = true;
    lastp = p;
    lastq = q;
    // Written back to the table: the listing is what gives a fixed effect its coefficient number.
    f.coefnum = coef;
    // The placeholder of an empty level-2 equation gives way to the records of its term.
    if (f.nfactors == 0 && i + 1 < n && FixedTermTable[i + 1].varindex[0] == p && FixedTermTable[i + 1].varindex[1] == q) {
      // Undoes the count so that the next record opens the term under the same number: if the
      // placeholder raised s from 0 to 1, s returns to 0 and the next record raises it to 1 again.
      // The -1 in lastq makes that record count as a new q.
      lastq = -1;
      --s;
      continue;
    }
    if (firstofterm) {
      // An intercept is looked for only in the first record of a term, so it has to precede the
      // term's predictors. It takes number 0, and the predictors after it start from k = 1.
      if (istheta(f)) {
        if (H()) {
          puttab();
          out(strfmt("%s<sub><small><i>%d%d%s</i></small></sub> = &theta;<sub><small><i>%d%d</i></small></sub>",
                     c(notation.pi), coef, s, "jk", coef, s));
        } else {
          out(strfmt("\t%s(%d%d) = theta(%d%d)", c(notation.pi), coef, s, coef, s));
        }
        randoms(f.rowlink, f.collink);
        k = 1;
        NL();
        continue;
      }
      // A term without THETA (or an empty level-2 equation): no fixed intercept, its random
      // intercepts all the same.
      if (H()) {
        puttab();
        out(strfmt("%s<sub><small><i>%d%d%s</i></small></sub> = 0", c(notation.pi), coef, s, "jk"));
      } else {
        out(strfmt("\t%s(%d%d) = 0", c(notation.pi), coef, s));
      }
      // No intercept record exists to supply the links, so the random records are found by their
      // (p, q) pair.
      randoms(interceptof(RowTermTable, p, q, kRow), interceptof(ColTermTable, p, q, kCol));
      k = 0;
      // An empty equation is complete at this point. Any other first record is itself a predictor
      // and goes on to be printed on the next line, with k = 0.
      if (f.nfactors == 0) {
        NL();
        continue;
      }
      NL();
    }
    putspaces(18);
    const int lev = f.source[2];
    // Three factors are one row or column predictor, with gamma or beta as its coefficient.
    // Otherwise the record is a row variable times a column variable, read from factors 2 and 3,
    // and it takes no random effects.
    if (f.nfactors == 3) {
      const std::string& sym = lev == kRow ? notation.gamma : notation.beta;
      out(H() ? strfmt(" + <i>%s</i><sub><small><i>%s</i></small></sub>*(%s<sub><small><i>%d%d%d</i></small></sub>",
                       c(name(lev, f.varindex[2])), subof(lev), c(sym), coef, s, k)
              : strfmt(" + %s*(%s%d%d%d", c(name(lev, f.varindex[2])), c(sym), coef, s, k));
      ++k;
      // Printed before the closing parenthesis because these random effects vary the predictor's
      // slope and are multiplied by it.
      randoms(f.rowlink, f.collink);
      out(")");
    } else {
      if (H()) {
        out(strfmt(" + <i>%s</i><sub><small><i>%s</i></small></sub>*", c(name(kRow, f.varindex[2])), "j"));
        out(strfmt("<i>%s</i><sub><small><i>%s</i></small></sub>*%s<sub><small><i>%d%d%d</i></small></sub>",
                   c(name(kCol, f.varindex[3])), "k", c(notation.gamma), coef, s, k));
      } else {
        out(strfmt(" + %s*", c(name(kRow, f.varindex[2]))));
        out(strfmt("%s*%s%d%d%d", c(name(kCol, f.varindex[3])), c(notation.gamma), coef, s, k));
      }
      ++k;
    }
    NL();
  }
}

// The centring notes of one level: the grand-mean centred names, then the group-mean centred ones.
void centernote(int lev) {
  // The position in codes is the variable number; 2 stands for the grand mean and 1 for the group
  // mean. Codes 0, 2, 1, 2 name variables 1 and 3 with "have" and "grand", then variable 2 with
  // "has" and "group".
  const std::vector<int>& codes = model.center[lev];
  for (int code : {2, 1}) {
    int count = 0;
    for (int v : codes)
      if (v == code) ++count;
    if (count == 0) continue;
    NL();
    for (size_t i = 0; i < codes.size(); ++i)
      if (codes[i] == code) out(name(lev, static_cast<int>(i)) + " ");
    out(strfmt("%s been centered around the %s mean.\n", count == 1 ? "has" : "have", code == 2 ? "grand" : "group"));
  }
}

void pqlvariance() {
  const std::string num = sigma2free() ? notation.sigma2 : std::string("1");
  NL();
  out("Level-1 variance = ");
  if (outcomefamily().logit())
    out(H() ? strfmt("%s/[<i>&#981;</i><sub><small><i>%s</i></small></sub>(1-<i>&#981;</i><sub><small><i>%s</i></small>"
                     "</sub>)]\n",
                     c(num), "mijk", "mijk")
            : strfmt("%s/[P(1-P)]\n", c(num)));
  else
    out(H() ? strfmt("%s/&lambda;<sub><small><i>%s</i></small></sub>\n", c(num), "mijk") : strfmt("%s/L\n", c(num)));
}

// The factors of a term other than intercepts: "*name" (HTML with the level's subscript).
void factors(const TermRecord& t) {
  for (int k = 0; k < t.nfactors; ++k) {
    // An intercept is a factor of one, so a term made up of intercepts alone leaves its bare
    // symbol.
    if (t.varindex[k] == 0) continue;
    const int lev = t.source[k];
    out(H() ? strfmt("*<i>%s</i><sub><small><i>%s</i></small></sub>", c(name(lev, t.varindex[k])), subof(lev))
            : strfmt("*%s", c(name(lev, t.varindex[k]))));
  }
}

void mixedmodel() {
  out(H() ? "<h4>Mixed Model</h4>\n" : "\n\nMixed Model\n");
  putspaces(4);
  if (pql())
    out(H() ? strfmt("&eta;<sub><small><i>%s</i></sub></small> = ", "mijk") : std::string("eta = "));
  else
    out(H() ? strfmt("<i>%s</i><sub><small><i>%s</i></small></sub> = ", c(name(kL1, model.outcomevar)), "mijk")
            : strfmt("%s = ", c(name(kL1, model.outcomevar))));
  size_t g = 0;
  for (int i = 0; i < kFixedSlots && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    // Placeholders have no symbol. g moves only for printed terms, so fixedlabels.symbol needs one
    // entry for each record with factors, in table order, while the line breaks below go by the
    // table index i.
    if (f.nfactors == 0) continue;
    if (i > 0 && i % 4 == 0) {
      NL();
      putspaces(3);
    }
    if (g > 0) out(" + ");
    out(fixedlabels.symbol[g++]);
    factors(f);
  }
  if (randcounts.nfixed > 4) {
    NL();
    putspaces(4);
  }
  const struct {
    const TermRecord* table;
    const std::string& sym;
    const std::vector<std::string>& labels;
    const char* sub;
  } groups[] = {{Level2TermTable, notation.l2rand, randomlabels.tausub, ""},
                {RowTermTable, notation.rowrand, randomlabels.omegasub, "j"},
                {ColTermTable, notation.colrand, randomlabels.deltasub, "k"}};
  // r counts the random records alone, which keeps the labels in step when fixed records lie
  // between them. For records random, fixed, random, the third takes label 1.
  for (const auto& gr : groups) {
    size_t r = 0;
    for (int i = 0; i < kTermSlots && gr.table[i].inuse; ++i) {
      const TermRecord& t = gr.table[i];
      if (t.fixed) continue;
      // A label list that is too short gives an empty subscript and no read past its end.
      const std::string label = r < gr.labels.size() ? gr.labels[r] : std::string();
      ++r;
      out(H() ? strfmt("+ %s<sub><small><i>%s%s</i></small></sub> ", c(gr.sym), c(label), gr.sub)
              : strfmt("+ %s%s", c(gr.sym), c(label)));
      factors(t);
      putspaces(1);
      if (i > 0 && i % 4 == 0) {
        NL();
        putspaces(4);
      }
    }
  }
  // With pql the left side is eta, the linear predictor, which has no level-1 residual.
  if (!pql() && sigma2free())
    out(H() ? strfmt("+ %s<sub><small><i>%s</i></small></sub>", c(notation.eps), "mijk") : strfmt("+ %s", c(notation.eps)));
  NL();
}

}  // namespace

// Runs the sections in the order their numbering needs. mixedmodel comes last because it reads all
// three subscript lists.
void writemodelspec() {
  specblock();
  level1model();
  // level2model appends to this list, so without clearing it a second call would keep the old
  // subscripts in front and shift the labels.
  randomlabels.tausub.clear();
  level2model();
  std::vector<std::string> omegalab(kTermSlots), deltalab(kTermSlots);
  rowcolmodel(omegalab, deltalab);
  // The subscripts in the order of Omega and Delta (the random records in table order).
  randomlabels.omegasub.clear();
  randomlabels.deltasub.clear();
  // Fixed records are dropped here, so a list position equals a row of Omega. A random record that
  // rowcolmodel did not reach still contributes its empty string and thereby keeps later
  // subscripts in place.
  for (int i = 0; i < kTermSlots && RowTermTable[i].inuse; ++i)
    if (!RowTermTable[i].fixed) randomlabels.omegasub.push_back(omegalab[static_cast<size_t>(i)]);
  for (int i = 0; i < kTermSlots && ColTermTable[i].inuse; ++i)
    if (!ColTermTable[i].fixed) randomlabels.deltasub.push_back(deltalab[static_cast<size_t>(i)]);
  for (int l = 0; l < kLevels; ++l) centernote(l);
  if (pql()) pqlvariance();
  mixedmodel();
}

}  // namespace veqzuk
