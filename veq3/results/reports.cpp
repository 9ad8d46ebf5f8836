/*
 * Prints the tables of estimates to the shared listing stream outfile, as text or HTML according
 * to htmlmode, and writes the variance-covariance files. makelabels builds the shared labels from
 * the model's terms, and the printers then index them by row: the gamma labels must exist before a
 * fixed-effects table is printed, while ensurelabels pads the tau labels alone. Matrices are
 * column-major throughout. robustse computes the robust covariance and lists it with the same
 * printers; writevcvfiles reads that result from est.robcov and therefore has to follow it.
 */
#include "veq3/results/reports.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/stats/distrib.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "common/report/resulttables.h"
#include "common/report/htmltable.h"
#include "common/report/modelfit.h"
#include "common/linalg/matcheck.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/scratch.h"
#include "common/report/report.h"
#include "common/report/strfmt.h"
#include "veq3/model/estimstate.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/modelterms.h"
#include "veq3/model/runstate.h"
#include "veq3/results/fitextras.h"
#include "veq3/model/family.h"

namespace veq3 {

using namespace veq;

ResultLabels labels;

namespace {

void nl() { outnewline(outfile); }
void dashes(int n) { rule(outfile, n); }
std::string l1name(int slot) { return leftnamestr(mdm.names[0][slot]); }
std::string l2name(int v) { return leftnamestr(mdm.names[1][v]); }
std::string l3name(int v) { return leftnamestr(mdm.names[2][v]); }
// Coefficient number of level-1 coefficient c and term number of term q within its equation.
int coefnum(int c) { return terms.hasintercept ? c : c + 1; }
// The position of term q in its equation counts from 0 when the equation starts with predictor 0,
// the intercept, and from 1 otherwise. The second term of an equation without an intercept is thus
// number 2.
int termnum(int q) {
  const int c = terms.termcoef[q];
  const int ord = q - terms.termfirst[c];
  return terms.termpred[terms.termfirst[c]] == 0 ? ord : ord + 1;
}
// Rows without a label (a matrix shown before the model's labels exist) print blank names.
void ensurelabels(int n) {
  // The lists only grow. The size of the first list of each group stands for the whole group, so
  // lists of one group must be resized together.
  const size_t m = static_cast<size_t>(n);
  if (labels.piname.size() < m) {
    labels.piname.resize(m);
    labels.pinum.resize(m);
  }
  if (labels.beta1.size() < m) {
    labels.beta1.resize(m);
    labels.beta2.resize(m);
    labels.betap.resize(m);
    labels.betaq.resize(m);
  }
  if (labels.multinomial) {
    if (labels.picat.size() < m) {
      labels.picat.resize(m);
      labels.picatnum.resize(m);
    }
    if (labels.betacat.size() < m) {
      labels.betacat.resize(m);
      labels.betacatp.resize(m);
    }
  }
}
// The rows of a multinomial model carry the category of their equation and are numbered within
// it; "(%.4s)" is the short form of the category, "(%s)" the whole label.
bool multi() { return labels.multinomial != 0; }
// Both number functions switch to the numbering within a category for a multinomial model; every
// table goes through them, so a coefficient has the same number everywhere.
int pinum(int i) { return multi() ? labels.picatnum[i] : labels.pinum[i]; }
int betap(int i) { return multi() ? labels.betacatp[i] : labels.betap[i]; }
std::string catshort(const std::string& label, bool html) {
  if (!multi()) return std::string();
  return strfmt(html ? "<sub><small><i>(%.4s)</i></small></sub>" : "(%.4s)", label.c_str());
}
const char* sub(bool html) { return html ? "<sub><small><i>%s</i></small></sub>" : "%s"; }

// Kept gamma g stands for more than one gamma of the model as given.
bool constrained(int g) {
  // g counts kept gammas, the order used by the tables, and not the gammas of the full model.
  return !terms.conmat.empty() && static_cast<size_t>(g) < terms.conmark.size() && terms.conmark[static_cast<size_t>(g)];
}

// The gammas dropped by the constraints leave the label lists. A heading that a dropped gamma
// carried goes to the next kept gamma of its group, so that no kept gamma is listed under the
// heading of another coefficient.
void droplabels(ResultLabels& L) {
  if (terms.conmat.empty()) return;
  std::vector<std::string> g1, g2, g3;
  std::string carry1, carry2;
  for (int g = 0; g < terms.G; ++g) {
    const size_t i = static_cast<size_t>(g);
    // A heading of its own marks a new group, so a heading still carried from a group that was
    // dropped whole is discarded here and does not reach the next group.
    if (!L.gl1[i].empty()) carry1.clear();
    if (!L.gl2[i].empty()) carry2.clear();
    if (terms.dropped[i]) {
      if (!L.gl1[i].empty()) carry1 = L.gl1[i];
      if (!L.gl2[i].empty()) carry2 = L.gl2[i];
      continue;
    }
    // The carried heading is used only where the gamma has none. With headings "A", "", "" and the
    // first gamma dropped, the second is listed under "A" and the third stays blank, because the
    // carry is cleared after use.
    g1.push_back(L.gl1[i].empty() ? carry1 : L.gl1[i]);
    g2.push_back(L.gl2[i].empty() ? carry2 : L.gl2[i]);
    g3.push_back(L.gl3[i]);
    carry1.clear();
    carry2.clear();
  }
  L.gl1 = std::move(g1);
  L.gl2 = std::move(g2);
  L.gl3 = std::move(g3);
}

}  // namespace

// Builds a complete new set in a local and moves it into labels at the end, so rows of an earlier
// model cannot remain. The tau rows follow the order of rand1 and rand2, and the gamma rows that
// of all G gammas until droplabels reduces them to the kept ones.
void makelabels() {
  ResultLabels L;
  const bool h = htmlmode != 0;
  const std::string P = notation.l1coef, B = notation.l2coef, G = notation.l3coef;
  // A multinomial model with a single equation set is labelled like any other model.
  L.multinomial = outcomefamily().kind == veq::FamilyKind::multinomial && terms.nsets > 1 ? 1 : 0;
  // Category label and number within its category's equation of coefficient c.
  auto catof = [](int c) {
    const size_t s = static_cast<size_t>(terms.coefset[static_cast<size_t>(c)]);
    // A set without a label is named by its number, counted from 1.
    return s < derived.catlabels.size() ? derived.catlabels[s] : std::to_string(s + 1);
  };
  auto numincat = [](int c) {
    // Walks back to the first coefficient of the same set, which relies on the coefficients of a
    // set being adjacent. If a set starts at coefficient 3, coefficient 4 is number 1 when the set
    // has an intercept and number 2 when it has none.
    const int s = terms.coefset[static_cast<size_t>(c)];
    int first = c;
    while (first > 0 && terms.coefset[static_cast<size_t>(first - 1)] == s) --first;
    return c - first + (terms.setintercept[static_cast<size_t>(s)] ? 0 : 1);
  };
  for (int c : terms.rand1) {
    L.piname.push_back(l1name(terms.l1slot[c]));
    L.pinum.push_back(coefnum(c));
    if (L.multinomial) {
      L.picat.push_back(catof(c));
      L.picatnum.push_back(numincat(c));
    }
  }
  for (int q : terms.rand2) {
    const int c = terms.termcoef[q];
    L.beta1.push_back(l1name(terms.l1slot[c]));
    L.beta2.push_back(l2name(terms.termpred[q]));
    L.betap.push_back(coefnum(c));
    L.betaq.push_back(termnum(q));
    if (L.multinomial) {
      L.betacat.push_back(catof(c));
      L.betacatp.push_back(numincat(c));
    }
  }
  // A multinomial model numbers each category's coefficients and gammas within its own equation
  // and names the category in the gamma's code, as the listing of the model does.
  auto cnum = [&](int c) { return L.multinomial ? numincat(c) : coefnum(c); };
  // The ready-made codes are used only if there is one for each of the G gammas, since they are
  // looked up by g.
  const bool catcodes = L.multinomial && derived.gammacodes.size() == static_cast<size_t>(terms.G);
  // Starting at -1, which no coefficient or term has, gives the first gamma both headings.
  int lastterm = -1, lastcoef = -1;
  for (int g = 0; g < terms.G; ++g) {
    const int q = terms.allterm[g], c = terms.termcoef[q];
    const int slot = terms.l1slot[c];
    std::string a, b;
    // The level-1 heading is made only where the coefficient changes, and the level-2 heading
    // below only where the term changes. An empty string means that the gamma continues the group
    // above it, which is what forheadings and droplabels test.
    if (c != lastcoef) {
      const std::string num = strfmt(sub(h), std::to_string(cnum(c)).c_str());
      a = slot == 0 ? strfmt("%8.8s, %s%s", l1name(0).c_str(), P.c_str(), num.c_str())
                    : strfmt("%8.8s slope, %s%s", l1name(slot).c_str(), P.c_str(), num.c_str());
    }
    if (q != lastterm) {
      const std::string num = strfmt(sub(h), (std::to_string(cnum(c)) + std::to_string(termnum(q))).c_str());
      b = strfmt("%8.8s, %s%s", l2name(terms.termpred[q]).c_str(), B.c_str(), num.c_str());
    }
    // Position of g among the gammas of its term, found by walking back to the first of them. With
    // allterm 0, 0, 1, 2, 2, 2 the gamma at index 5 has position 2.
    const int ord = g - [&] {
      int f = g;
      while (f > 0 && terms.allterm[f - 1] == q) --f;
      return f;
    }();
    // The first level-3 predictor of the group decides where counting starts: 0, the intercept,
    // counts from 0. For coefficient 1, term 0 and position 2 the code is "102", or "103" without
    // an intercept.
    const int pred0 = terms.allpred[g - ord];
    const std::string code =
        catcodes ? derived.gammacodes[static_cast<size_t>(g)]
                 : std::to_string(cnum(c)) + std::to_string(termnum(q)) + std::to_string(pred0 == 0 ? ord : ord + 1);
    const std::string num = strfmt(sub(h), code.c_str());
    L.gl1.push_back(a);
    L.gl2.push_back(b);
    L.gl3.push_back(strfmt("%8.8s, %s%s", l3name(terms.allpred[g]).c_str(), G.c_str(), num.c_str()));
    lastcoef = c;
    lastterm = q;
  }
  // Dropping comes after the codes are made, so a kept gamma keeps the number it has in the full
  // model.
  droplabels(L);
  L.outcome = l1name(model.outcome);
  labels = std::move(L);
}

// One printer serves the matrix itself (0), its standard errors (1), a new value (2), the average
// (3) and the weighted average (any other kind). Only kind 0 starts with a blank line, so the
// others follow directly on the table before them. Unlike printnewtau it does not split wide
// matrices: a row holds all n columns.
void printtaupi(int kind, int showzero, int n, const double* tau) {
  ensurelabels(n);
  FILE* fp = outfile;
  const std::string& name = notation.taupiname;
  if (kind == 0) nl();
  switch (kind) {
    case 0: std::fprintf(fp, "%s", name.c_str()); break;
    case 1: std::fprintf(fp, "Standard error%s of %s", n > 1 ? "s" : "", name.c_str()); break;
    case 2: std::fprintf(fp, "New %s", name.c_str()); break;
    case 3: std::fprintf(fp, "Average %s", name.c_str()); break;
    default: std::fprintf(fp, "Weighted average %s", name.c_str()); break;
  }
  // The "(0)" marks starting values and is ignored for standard errors and averages.
  if (showzero && (kind == 0 || kind == 2)) std::fputs(htmlmode ? "<sub><small><i>(0)</i></small></sub>" : "(0)", fp);
  nl();
  if (htmlmode) std::fputs("<table border=0 cellpadding=0><tbody>", fp);
  for (int i = 0; i < n; ++i) {
    const std::string cat = multi() ? catshort(labels.picat[i], htmlmode) : std::string();
    if (htmlmode)
      std::fprintf(fp, "<tr><td>%8.8s,%s<sub><small><i>%d</i></small></sub>%s</td>", labels.piname[i].c_str(),
                   notation.l1coef.c_str(), pinum(i), cat.c_str());
    else
      std::fprintf(fp, " %8.8s,%s%d%s", labels.piname[i].c_str(), notation.l1coef.c_str(), pinum(i), cat.c_str());
    for (int j = 0; j < n; ++j)
      std::fprintf(fp, htmlmode ? "<td align=right>&nbsp;&nbsp;%12.5lf</td>" : " %12.5lf ", tau[i + j * n]);
    std::fputs(htmlmode ? "</tr>\n" : "\n", fp);
  }
  std::fputs(htmlmode ? "</tbody></table>\n" : "\n", fp);
}

void printnewtau(int kind, int showzero, int n, const double* tau) {
  ensurelabels(n);
  FILE* fp = outfile;
  const std::string& name = notation.taubetaname;
  if (kind == 0) nl();
  // Wide matrices are split into blocks of six columns, each with its title and column labels
  // repeated and all n rows below. With n = 8 the first block shows columns 0 to 5 and the second
  // columns 6 and 7.
  for (int c0 = 0; c0 < n; c0 += 6) {
    const int c1 = std::min(n, c0 + 6);
    switch (kind) {
      case 0: std::fprintf(fp, "%s", name.c_str()); break;
      case 1: std::fprintf(fp, "Standard error%s of %s", n > 1 ? "s" : "", name.c_str()); break;
      default: std::fprintf(fp, "New %s", name.c_str()); break;
    }
    if (showzero && (kind == 0 || kind == 2))
      std::fputs(htmlmode ? "<sub><small><i>(0)</i></small></sub>" : "(0)", fp);
    nl();
    if (htmlmode) std::fputs("<table border=0 cellpadding=0><tbody><tr>", fp);
    // A multinomial model widens the text columns for the category behind each label.
    const char* wide = multi() && !htmlmode ? "    " : "";
    const char* widerow = multi() && !htmlmode ? "   " : "";
    for (int c = c0; c < c1; ++c)
      std::fprintf(fp, htmlmode ? "<td>%8.8s&nbsp;&nbsp;</td>" : " %8.8s    %s", labels.beta1[c].c_str(), wide);
    std::fputs(htmlmode ? "</tr><tr>\n" : "\n", fp);
    for (int c = c0; c < c1; ++c) {
      // The plain form is taken even for HTML, because the text below already places the category
      // inside a subscript.
      const std::string cat = multi() ? catshort(labels.betacat[c], false) : std::string();
      if (htmlmode)
        std::fprintf(fp, "<td>%8.8s,%s<sub><small><i>%d%d%s</i></small></sub></td>", labels.beta2[c].c_str(),
                     notation.l2coef.c_str(), betap(c), labels.betaq[c], cat.c_str());
      else
        std::fprintf(fp, " %8.8s,%s%d%d%s", labels.beta2[c].c_str(), notation.l2coef.c_str(), betap(c),
                     labels.betaq[c], cat.c_str());
    }
    std::fputs(htmlmode ? "</tr>\n" : "\n", fp);
    for (int r = 0; r < n; ++r) {
      if (htmlmode) std::fputs("<tr>", fp);
      for (int c = c0; c < c1; ++c) {
        std::fprintf(fp, htmlmode ? "<td align=right>&nbsp;&nbsp;%11.5lf</td>" : "%11.5lf  ", tau[r + c * n]);
        std::fputs(widerow, fp);
      }
      std::fputs(htmlmode ? "</tr>" : "\n", fp);
    }
    if (htmlmode) std::fputs("</tbody></table>\n", fp);
  }
}

void printtaucorr(int level, int n, const double* tau) {
  ensurelabels(n);
  // A single variance has no correlation to show, so not even the title is printed.
  if (n <= 1) return;
  FILE* fp = outfile;
  std::fprintf(fp, "%s (as correlations)", (level == 1 ? notation.taupiname : notation.taubetaname).c_str());
  std::fputs(htmlmode ? "<table border=0 cellpadding=0><tbody>" : "\n", fp);
  for (int i = 0; i < n; ++i) {
    if (level == 1) {
      if (htmlmode)
        std::fprintf(fp, "<tr><td>%8.8s,%s<sub><small><i>%d</i></small></sub>", labels.piname[i].c_str(),
                     notation.l1coef.c_str(), pinum(i));
      else
        std::fprintf(fp, " %8.8s,%s%d", labels.piname[i].c_str(), notation.l1coef.c_str(), pinum(i));
    } else {
      if (htmlmode)
        std::fprintf(fp, "<tr><td>%8.8s/%8.8s,%s<sub><small><i>%d%d</i></small></sub>", labels.beta1[i].c_str(),
                     labels.beta2[i].c_str(), notation.l2coef.c_str(), betap(i), labels.betaq[i]);
      else
        std::fprintf(fp, " %8.8s/%8.8s,%s%d%d", labels.beta1[i].c_str(), labels.beta2[i].c_str(),
                     notation.l2coef.c_str(), betap(i), labels.betaq[i]);
    }
    if (multi()) std::fputs(catshort(level == 1 ? labels.picat[i] : labels.betacat[i], htmlmode).c_str(), fp);
    if (htmlmode) std::fputs("</td>", fp);
    // Each covariance is divided by the root of the product of its two variances: 0.5 with
    // variances 1 and 4 gives 0.5 / 2 = 0.250. The diagonal comes out as 1 for positive variances.
    for (int j = 0; j < n; ++j)
      std::fprintf(fp, htmlmode ? "<td>&nbsp;%6.3lf</td>" : " %6.3lf",
                   tau[i + j * n] / std::sqrt(tau[j + j * n] * tau[i + i * n]));
    std::fputs(htmlmode ? "</tr>" : "\n", fp);
  }
  if (htmlmode) std::fputs("</tbody></table>\n", fp);
}

void printreliab(int n, const double* rel, int level) {
  ensurelabels(n);
  FILE* fp = outfile;
  nl();
  reliabhead(level);
  if (htmlmode) {
    for (int i = 0; i < n; ++i) {
      // The last row takes a style of its own; the other tables choose between kRow and kLast in
      // the same way.
      const char* st = i == n - 1 ? kLast : kRow;
      std::fputs("<tr>", fp);
      if (level == 1)
        std::fprintf(fp, "<td %s> %8.8s", st, labels.piname[i].c_str());
      else
        std::fprintf(fp, "<td %s> %8.8s/%8.8s", st, labels.beta1[i].c_str(), labels.beta2[i].c_str());
      // The level-2 number is the coefficient and the term written side by side, so coefficient 1
      // and term 0 read "10"; it is a string, not a sum.
      const std::string num =
          level == 1 ? std::to_string(pinum(i)) : std::to_string(betap(i)) + std::to_string(labels.betaq[i]);
      const std::string& letter = level == 1 ? notation.l1coef : notation.l2coef;
      if (multi()) {
        const std::string& cat = level == 1 ? labels.picat[i] : labels.betacat[i];
        std::fprintf(fp, "(%.4s), %s<sub><small><i>%s(%.4s)</i></small></sub></td>", cat.c_str(), letter.c_str(),
                     num.c_str(), cat.c_str());
      } else {
        std::fprintf(fp, ",%s<sub><small><i>%s</i></small></sub></td>", letter.c_str(), num.c_str());
      }
      std::fprintf(fp, "<td align=center %s>%5.3lf</td></tr>\n", st, rel[i]);
    }
    std::fputs("</tbody></table>\n", fp);
    return;
  }
  for (int i = 0; i < n; ++i) {
    if (level == 1)
      std::fprintf(fp, "  %8.8s, %s%d", labels.piname[i].c_str(), notation.l1coef.c_str(), pinum(i));
    else
      std::fprintf(fp, "  %8.8s/%8.8s, %s%d%d", labels.beta1[i].c_str(), labels.beta2[i].c_str(),
                   notation.l2coef.c_str(), betap(i), labels.betaq[i]);
    // Six blanks take the place of the category, the width of a four-character label in its
    // brackets, so the reliabilities stay in the same column in both cases.
    const std::string cat = multi() ? catshort(level == 1 ? labels.picat[i] : labels.betacat[i], false) : "      ";
    std::fprintf(fp, "%s%s%5.3lf\n", cat.c_str(), level == 1 ? "                  " : "         ", rel[i]);
  }
  dashes(52);
}

namespace {

// The "For ..." rows of the level-1 and level-2 terms above fixed effect g, where its term begins.
void forheadings(FILE* fp, int g) {
  // Empty headings print nothing. gl1 and gl2 are indexed without a check, so makelabels must have
  // run for the model being listed.
  if (!labels.gl1[g].empty()) {
    if (htmlmode)
      std::fprintf(fp, "<tr><td align=left colspan=6 %s> For %s</td></tr>\n", kRow, labels.gl1[g].c_str());
    else
      std::fprintf(fp, " For %s\n", labels.gl1[g].c_str());
  }
  if (!labels.gl2[g].empty()) {
    if (htmlmode)
      std::fprintf(fp, "<tr><td align=left colspan=6 %s>&nbsp;&nbsp;&nbsp;For %s</td></tr>\n", kRow,
                   labels.gl2[g].c_str());
    else
      std::fprintf(fp, "    For %s\n", labels.gl2[g].c_str());
  }
}

}  // namespace

// Variances are scale * v(g,g), where ldv is the distance between columns: pass sigma2 for a
// covariance kept divided by it, and 1.0 for one on the full scale. df holds two runs of n values,
// the degrees of freedom and then a flag for each row whose p-value is only approximate. The kind
// chooses the heading and, for 3 and 6, the least-squares rules for degrees of freedom.
void printoutcome(int n, const int* df, int kind, const double* v, const double* gamma, int ldv, double scale) {
  FILE* fp = outfile;
  const bool ls = kind == 3 || kind == 6;
  std::string head;
  const ReportFlags& rf = reportflags;
  const char* model = rf.popavg ? "Population-average model" : "Unit-specific model";
  switch (kind) {
    case 1:
      head = rf.linearstage ? " Estimation of fixed effects:" : " Final estimation of fixed effects:";
      if (rf.nonlinear)
        head += rf.linearstage ? " (linear model with identity link function)" : strfmt(" (%s)", model);
      break;
    case 4:
    case 14: head = " Final estimation of fixed effects:"; break;
    case 2:
      head = " Final estimation of fixed effects\n";
      head += rf.nonlinear ? strfmt(" (%s ", model) : std::string(" (");
      head += "with robust standard errors)\n";
      break;
    case 7:
    case 15: head = " Final estimation of fixed effects\n (with robust standard errors)\n"; break;
    case 3: head = " Least-squares estimates of fixed effects\n"; break;
    case 10:
    case 17: head = " Final estimation of fixed effects\n (Unit-specific model)\n"; break;
    // Kind 6, the robust least-squares table, ends up here.
    default: head = " Least-squares estimates of fixed effects\n (with robust standard errors)\n"; break;
  }
  if (htmlmode) {
    std::fprintf(fp, "<h4>%s</h4>", head.c_str());
    fixedeffectshead();
  } else {
    // The form feed starts a new page of the text listing for kinds 1 and 4 only.
    if (kind == 1 || kind == 4) std::fputc('\f', fp);
    if (kind == 4 || kind == 7) {
      // The averaged results of a plausible-value analysis name every plausible value.
      std::fprintf(fp, " The %s variables are: ", settings.plausvals ? "plausible" : "outcome");
      for (size_t i = 0; i < settings.pvvars.size(); ++i)
        std::fprintf(fp, "%s%8.8s", i ? "," : "", mdm.names[0][static_cast<size_t>(settings.pvvars[i])].c);
      std::fputs("\n\n", fp);
    } else if (!labels.outcome.empty()) {
      std::fprintf(fp, " The outcome variable is %8.8s\n\n", labels.outcome.c_str());
    }
    std::fputs(head.c_str(), fp);
    // The headings of these kinds do not end in a newline of their own, as the two-line headings
    // do, so it is added here.
    if (kind == 1 || kind == 4 || kind == 14) nl();
    dashes(76);
    std::fputs("                                       Standard", fp);
    if (!ls) std::fputs("             Approx.", fp);
    nl();
    std::fputs("    Fixed Effect         Coefficient   Error      T-ratio   d.f.     P-value\n", fp);
    dashes(76);
  }
  bool anyflag = false;
  // A multinomial model numbers its fixed effects category by category (equation set by set).
  const bool bycategory = runflags.catrun && outcomefamily().kind == veq::FamilyKind::multinomial && terms.nsets > 1 && n == terms.F &&
                          !derived.catlabels.empty();
  auto setof = [&](int g) {
    const int c = terms.termcoef[static_cast<size_t>(terms.gammaterm[static_cast<size_t>(g)])];
    return terms.coefset[static_cast<size_t>(c)];
  };
  for (int g = 0; g < n; ++g) {
    const char* st = g == n - 1 ? kLast : kRow;
    // A heading is due at the first row and wherever the set differs from that of the row above.
    if (bycategory && (g == 0 || setof(g) != setof(g - 1))) {
      const size_t s = static_cast<size_t>(setof(g));
      const std::string label = s < derived.catlabels.size() ? derived.catlabels[s] : std::string();
      if (g != 0 && !htmlmode) std::fputc('\n', fp);  // no break between the rows of a table
      if (htmlmode)
        std::fprintf(fp, "<tr><td align=left colspan=6 %s>For Category %-4.4s</td></tr>\n", kRow, label.c_str());
      else
        std::fprintf(fp, "For Category %-4.4s\n", label.c_str());
    }
    forheadings(fp, g);
    const double var = scale * v[g + static_cast<size_t>(g) * ldv];
    double se = 0.0, t = 0.0;
    // A variance of zero or below leaves the standard error at 0, and the row then reads "Unable
    // to compute" instead of taking the root of a negative number. With v = 0.01, scale 4 and
    // gamma 0.5 the variance is 0.04, the error 0.2 and the ratio 2.5.
    if (var > 0.0) {
      se = std::sqrt(var);
      t = se != 0.0 ? gamma[g] / se : 0.0;
    }
    // Least-squares rows all share the number of records less the number of gammas; the other
    // kinds have a value for each row.
    const long d = ls ? nrecords - n : df[g];
    const bool test = d > 1 && se != 0.0;
    const double p = test ? tprob(static_cast<int>(d), t) : 0.0;
    const bool flag = !ls && df[n + g] != 0;
    const char mark = constrained(g) ? '*' : ' ';
    if (htmlmode) {
      std::fprintf(fp, "<tr><td %s>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;%s%c", st,
                   labels.gl3[g].c_str(), mark);
      std::fprintf(fp, "</td><td align=right valign=bottom %s>%13.6lf</td>\n", st, gamma[g]);
      std::fprintf(fp, "<td align=right valign=bottom %s>%10.6lf</td>\n", st, se);
      std::fprintf(fp, "<td align=right valign=bottom %s>%8.3lf</td>\n", st, t);
      if (test) {
        std::fprintf(fp, "<td align=right valign=bottom %s>%ld</td>\n", st, d);
        if (p < 0.001)
          std::fprintf(fp, "<td align=right valign=bottom %s>&lt;0.001", st);
        else
          std::fprintf(fp, "<td align=right valign=bottom %s>%5.3lf", st, p);
        std::fprintf(fp, "%s</td>\n", flag ? "#" : "");
      } else {
        std::fprintf(fp, "<td %s colspan=2>Unable to compute</td>", st);
      }
      std::fputs("</tr>", fp);
    } else {
      std::fprintf(fp, "      %s%c%13.6lf  %10.6lf   %8.3lf ", labels.gl3[g].c_str(), mark, gamma[g], se, t);
      if (test)
        std::fprintf(fp, "%8ld    %5.3lf%s\n", d, p, flag ? "#" : "");
      else
        std::fputs("Unable to compute\n", fp);
    }
    // The footnote on "#" is wanted only if a flagged p-value was really printed, not for a
    // flagged row without a test.
    if (test && flag) anyflag = true;
  }
  if (htmlmode)
    std::fputs("</tbody></table>\n", fp);
  else
    dashes(76);
  if (!terms.conmat.empty()) {
    std::fputs(" The \"*\" gammas have been constrained. See the table on page 1.", fp);
    nl();
  }
  if (anyflag) {
    std::fputs(" The p-vals above marked with a \"#\" should regarded as a rough approximation.", fp);
    nl();
  }
  nl();
}

// Companion of printoutcome with the gammas turned into odds or event rate ratios. It does nothing
// for a linear model or the linear stage of a non-linear run, so callers may call it every time.
// The variance arguments follow the rules of printoutcome, but only the first n values of df are
// read.
void printfixedeffects(int n, const int* df, int kind, const double* v, const double* gamma, int ldv, double scale) {
  if (!reportflags.nonlinear || reportflags.linearstage) return;
  static_cast<void>(kind);  // the kinds written here all take the variance v(g,g) times scale
  FILE* fp = outfile;
  const bool poisson = outcomefamily().count();
  ratiotablehead(poisson, 70,
                 poisson ? "                                         Event Rate     Confidence\n"
                           "    Fixed Effect         Coefficient     Ratio          Interval\n"
                         : "                                         Odds           Confidence\n"
                           "    Fixed Effect         Coefficient     Ratio          Interval\n");
  for (int g = 0; g < n; ++g) {
    const char* st = g == n - 1 ? kLast : kRow;
    forheadings(fp, g);
    const double var = scale * v[g + static_cast<size_t>(g) * ldv];
    const double se = var > 0.0 ? std::sqrt(var) : 0.0;
    // The exponential takes a gamma from the log scale to a ratio, so 0 gives 1, no effect.
    const double ratio = std::exp(gamma[g]);
    const bool ci = se != 0.0 && df[g] > 1;
    double lo = 0.0, hi = 0.0;
    if (ci) {
      // The interval is formed on the scale of gamma and then transformed, so its limits are
      // positive and it is not symmetric about the ratio. A gamma of 0 with t * se = 1 gives
      // (0.368,2.718).
      const double t = tcrit05(df[g]);
      lo = std::exp(gamma[g] - t * se);
      hi = std::exp(gamma[g] + t * se);
    }
    const char mark = constrained(g) ? '*' : ' ';
    if (htmlmode) {
      std::fprintf(fp, "<tr><td %s>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;%s%c</td>", st, labels.gl3[g].c_str(), mark);
      std::fprintf(fp, "<td align=right valign=bottom %s>%13.6lf</td>\n", st, gamma[g]);
      std::fprintf(fp, "<td align=right valign=bottom %s>%14.6lf</td>\n", st, ratio);
      if (ci)
        std::fprintf(fp, "<td align=right valign=bottom %s>(%.3lf,%.3lf)</td>\n", st, lo, hi);
      else
        std::fprintf(fp, "<td align=right valign=bottom %s>Unable to compute</td>\n", st);
      std::fputs("</tr>\n", fp);
    } else {
      std::fprintf(fp, "      %s%c  %13.6lf %14.6lf    ", labels.gl3[g].c_str(), mark, gamma[g], ratio);
      if (ci)
        std::fprintf(fp, " (%.3lf,%.3lf)\n", lo, hi);
      else
        std::fputs("Unable to compute\n", fp);
    }
  }
  if (htmlmode)
    std::fputs("</tbody></table>\n", fp);
  else
    dashes(70);
  if (!terms.conmat.empty()) {
    std::fputs(" The \"*\" gammas have been constrained.  See the table on the header page.", fp);
    nl();
  }
  nl();
}

// Lists the diagonal of tau with its chi-square tests. At level 1, units and units3 are the
// level-2 and level-3 units used by the tests, and na and nb the two counts of terms for each row;
// at level 2, units is the number of level-3 units, and units3 and nb are not used.
void printvarcomp(int level, int n, int units, int units3, const int* na, const int* nb, const double* tau,
                  const double* chisq, double sigma2) {
  ensurelabels(n);
  FILE* fp = outfile;
  // The residual variance gets a row only when it is estimated.
  const bool s2row = level == 1 && settings.fixsigma2 == 0.0;
  if (htmlmode) {
    std::fputs(level == 1 ? "\n<h4>Final estimation of level-1 and level-2 variance components</h4>\n"
                          : "\n<h4>Final estimation of level-3 variance components</h4>\n",
               fp);
    varcomphead();
  } else {
    std::fputs(level == 1 ? "\n\n Final estimation of level-1 and level-2 variance components:\n"
                          : "\n\n Final estimation of level-3 variance components:\n",
               fp);
    dashes(78);
    std::fputs(" Random Effect           Standard      Variance     df    Chi-square   P-value\n", fp);
    std::fputs("                         Deviation     Component\n", fp);
    dashes(78);
  }
  const std::string& letter = level == 1 ? notation.l2resid : notation.l3resid;
  for (int i = 0; i < n; ++i) {
    const double var = tau[i + i * n], sd = std::sqrt(var);
    // The closing style goes to the last tau row only if no sigma2 row follows it.
    const char* st = (level == 2 || !s2row) && i == n - 1 ? kLast : kRow;
    if (level == 1) {
      // Only the intercept's row goes without the word "slope": the first row, if the model has an
      // intercept and coefficient 0 is random.
      const bool first = i == 0 && terms.hasintercept && terms.rand1[0] == 0;
      // The whole category label of a multinomial model stands in place of "slope".
      std::string mid;
      if (multi())
        mid = strfmt(htmlmode ? "<sub><small><i>(%s)</i></small></sub>," : "(%s),    ", labels.picat[i].c_str());
      else
        mid = first ? (htmlmode ? "," : ",      ") : " slope,";
      if (htmlmode)
        std::fprintf(fp, "<tr><td %s>%8.8s%s%3s<sub><small><i>%d</i></small></sub></td>", st,
                     labels.piname[i].c_str(), mid.c_str(), letter.c_str(), pinum(i));
      else
        std::fprintf(fp, " %8.8s%s%3s%d %12.5lf  %12.5lf    ", labels.piname[i].c_str(), mid.c_str(), letter.c_str(),
                     pinum(i), sd, var);
    } else {
      const std::string cat = !multi() ? std::string()
                                       : strfmt(htmlmode ? "<sub><small><i>(%s)</i></small></sub>" : "(%s)",
                                                labels.betacat[i].c_str());
      if (htmlmode)
        std::fprintf(fp, "<tr><td %s>%8.8s/%8.8s%s,%3s<sub><small><i>%d%d</i></small></sub></td>", st,
                     labels.beta1[i].c_str(), labels.beta2[i].c_str(), cat.c_str(), letter.c_str(), betap(i),
                     labels.betaq[i]);
      else
        std::fprintf(fp, "%8.8s/%8.8s%s,%3s%d%d%12.5lf%s%12.5lf  ", labels.beta1[i].c_str(), labels.beta2[i].c_str(),
                     cat.c_str(), letter.c_str(), betap(i), labels.betaq[i], sd, multi() ? "" : "  ", var);
    }
    if (htmlmode) {
      std::fprintf(fp, "<td align=right %s>%12.5lf</td>", st, sd);
      std::fprintf(fp, "<td align=right %s>%12.5lf</td>", st, var);
    }
    // At level 1 each of the na terms costs one degree of freedom per level-3 unit and each of the
    // nb terms one in all: 300 units in 20 level-3 units with na = 1 and nb = 2 leave 300 - 20 - 2
    // = 278. At level 2, 20 units with two terms leave 18. The casts make the product a long
    // before it is subtracted.
    const long df = level == 1 ? static_cast<long>(units) - static_cast<long>(units3) * na[i] - nb[i]
                               : static_cast<long>(units) - na[i];
    // With less than one degree of freedom the deviation and variance are still listed, but not
    // the test.
    if (df >= 1) {
      const double p = normprob(1, static_cast<int>(df), chisq[i]);
      if (htmlmode) {
        std::fprintf(fp, "<td align=right %s>%ld</td>", st, df);
        std::fprintf(fp, "<td align=right %s>%12.5lf</td>", st, chisq[i]);
        // A statistic below its degrees of freedom is listed as ">.500" and p is not shown.
        if (chisq[i] < df)
          std::fprintf(fp, "<td align=right %s>>.500</td>", st);
        else if (p < 0.001)
          std::fprintf(fp, "<td align=right %s>&lt;0.001</td>", st);
        else
          std::fprintf(fp, "<td align=right %s>%5.3lf</td>", st, p);
        std::fputs("</tr>\n", fp);
      } else {
        std::fprintf(fp, "%4ld  %12.5lf    ", df, chisq[i]);
        if (chisq[i] < df)
          std::fputs(">.500\n", fp);
        else
          std::fprintf(fp, "%5.3lf\n", p);
      }
    } else {
      if (htmlmode)
        std::fprintf(fp, "<td align=left colspan=3 %s>too few df to compute</td></tr>\n", st);
      else
        std::fputs("  too few df to compute\n", fp);
    }
  }
  if (s2row) {
    if (htmlmode) {
      std::fprintf(fp, "<tr><td align=right %s>level-1, %s</td>", kLast, notation.l1resid.c_str());
      std::fprintf(fp, "<td align=right %s>%12.5lf</td>", kLast, std::sqrt(sigma2));
      std::fprintf(fp, "<td align=right %s>%12.5lf</td>", kLast, sigma2);
      for (int i = 0; i < 3; ++i) std::fprintf(fp, "<td %s>&nbsp;</td>", kLast);
      std::fputs("</tr>\n", fp);
    } else {
      std::fprintf(fp, "  level-1,      %3s  %12.5lf  %12.5lf\n", notation.l1resid.c_str(), std::sqrt(sigma2), sigma2);
    }
  }
  if (htmlmode)
    std::fputs("</tbody></table>\n", fp);
  else
    dashes(78);
}

void printmodelfit(double L, long nparams) { veq::printmodelfit(L, nparams, settings.deviance, settings.devdf); }

// Sandwich covariance V R V of the gammas, where R sums the outer products of one score vector for
// each level-3 unit. Stage 0 also removes the estimated random effects from the scores, so
// est.uhat and est.rhat must belong to the same estimates as gamma, and V0 comes divided by
// sigma2. Stage 1 uses the plain least-squares residuals and V0 as given. The result goes to out
// even when nothing is listed.
void robustse(int stage, const std::vector<double>& V0, const std::vector<double>& gamma, double sigma2,
              std::vector<double>& out) {
  const int n = terms.F, Q = terms.Q, P = terms.P;
  const long K = static_cast<long>(l3store.J.size());
  std::vector<double> R(static_cast<size_t>(n) * n, 0.0), u(n);
  for (long k = 0; k < K; ++k) {
    // The stores keep the units one after another: unit k has its n x n block at k * n * n and its
    // n-vector at k * n.
    const double* Gk = l3store.G.data() + static_cast<size_t>(k) * n * n;
    const double* gk = l3store.g.data() + static_cast<size_t>(k) * n;
    for (int a = 0; a < n; ++a) {
      // The unit's right-hand side less its cross-products times gamma gives its contribution
      // before the random effects.
      double s = gk[a];
      for (int b = 0; b < n; ++b) s -= Gk[a + static_cast<size_t>(b) * n] * gamma[b];
      u[a] = s;
    }
    if (stage == 0) {
      const double* SW = l3store.SW.data() + static_cast<size_t>(k) * Q * n;
      const double* uh = est.uhat.data() + static_cast<size_t>(k) * Q;
      // Takes off the part explained by the unit's level-3 effects; SW is Q x n, so the sum runs
      // down column a.
      for (int a = 0; a < n; ++a)
        for (int q = 0; q < Q; ++q) u[a] -= SW[q + static_cast<size_t>(a) * Q] * uh[q];
      // The level-2 units of unit k are adjacent, starting at first[k]; each takes off the part
      // explained by its own P effects.
      for (int j = l3store.first[k]; j < l3store.first[k] + l3store.J[k]; ++j) {
        const double* CAW = l2store.caw(j);
        const double* rh = est.rhat.data() + static_cast<size_t>(j) * P;
        for (int a = 0; a < n; ++a)
          for (int p = 0; p < P; ++p) u[a] -= CAW[p + static_cast<size_t>(a) * P] * rh[p];
      }
      // The scores are divided by sigma2 to match V, which stage 0 multiplies by sigma2 below.
      // Changing one without the other would put the result on the wrong scale.
      for (double& x : u) x /= sigma2;
    }
    // The sum over K units has rank K at most, so fewer level-3 units than gammas make the robust
    // matrix singular.
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b) R[a + static_cast<size_t>(b) * n] += u[a] * u[b];
  }
  // V0 is copied because it is scaled here, and the caller's matrix has to stay divided by sigma2.
  std::vector<double> V(V0), T(static_cast<size_t>(n) * n, 0.0), RV(static_cast<size_t>(n) * n, 0.0);
  if (stage == 0)
    for (double& x : V) x *= sigma2;
  // The product is formed in two steps: T = R V here, then V T below.
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      double s = 0.0;
      for (int c = 0; c < n; ++c) s += R[a + static_cast<size_t>(c) * n] * V[c + static_cast<size_t>(b) * n];
      T[a + static_cast<size_t>(b) * n] = s;
    }
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      double s = 0.0;
      for (int c = 0; c < n; ++c) s += V[a + static_cast<size_t>(c) * n] * T[c + static_cast<size_t>(b) * n];
      RV[a + static_cast<size_t>(b) * n] = s;
    }
  // A negative variance is enough to reject the matrix; the correlation and definiteness checks
  // run only if there is none.
  bool bad = false;
  for (int a = 0; a < n; ++a)
    if (RV[a + static_cast<size_t>(a) * n] < 0.0) bad = true;
  if (!bad && (badcorr(n, RV.data(), n) || !posdefcheck(n, RV.data(), nullptr, n))) bad = true;
  if (bad) {
    if (outfile) std::fputs("\nThe robust standard errors cannot be computed for this model.\n", outfile);
    out = RV;
    // The matrix keeps its full size on failure, so the size does not reveal it; missingval in the
    // first element is the mark.
    if (!out.empty()) out[0] = missingval;
    return;
  }
  if (outfile) {
    printoutcome(n, est.df.data(), stage == 1 ? 6 : 2, RV.data(), gamma.data(), n, 1.0);
    if (stage == 0) printfixedeffects(n, est.df.data(), 2, RV.data(), gamma.data(), n, 1.0);
    int few = 0;
    // Counts the level-2 terms whose equation leaves fewer than 20 level-3 units after its own
    // predictors. K = 22 with three predictors leaves 19, and the note is printed.
    for (int q = 0; q < terms.Q0; ++q)
      if (K - terms.l3nterms[q] < 20) ++few;
    if (few) {
      std::fputs("\nThe robust standard errors are appropriate for datasets having a moderate to\n", outfile);
      std::fputs("large number of level 3 units.  These data do not meet this criterion.\n", outfile);
    }
    // The tests take the matrix on the full scale, so they must run before the division below.
    if (stage == 0) testhypotheses(RV.data(), n);
  }
  // Stored divided by sigma2, the same convention as est.gamcov, so that both can be written with
  // the same scale.
  for (double& x : RV) x /= sigma2;
  out = RV;
}

// Needs an open outfile, since the notes at the end are written without a check. Only the first
// letter of mode counts: 'a' appends, anything else starts the files anew.
void writevcvfiles(const char* mode) {
  const int P = terms.P, Q = terms.Q, F = terms.F;
  const int R = P * (P + 1) / 2 + Q * (Q + 1) / 2 + 1;
  const bool append = mode[0] == 'a';
  auto open = [&](const char* name) {
    return append ? openfile(name, "a+") : openoutput(name, "w");
  };
  // Each way of opening has its own way of closing, and the two must stay paired. A failing fclose
  // stops the run, because buffered values may not have reached the disk.
  auto close = [&](FILE* fp) {
    if (append) {
      if (std::fclose(fp) != 0) fatalexit(kExitDiskFull);
    } else {
      closeoutput(fp);
    }
  };
  FILE* fp = open("tauvc.dat");
  writematrixrows(fp, P, est.taupi.data(), P, "%15.7lf ");
  writematrixrows(fp, Q, est.taubeta.data(), Q, "%15.7lf ");
  // infoinv has R rows with sigma2 in the last. Writing R - 1 rows while keeping R as the column
  // distance leaves out sigma2's row and column; passing R - 1 for both would shift every column
  // after the first.
  if (settings.fishertype != 0 && est.infoinv.size() == static_cast<size_t>(R) * R)
    writematrixrows(fp, R - 1, est.infoinv.data(), R, "%15.7lf ");
  std::fprintf(fp, "%15.7lf\n", est.sigma2);
  close(fp);
  auto gamfile = [&](const char* name, const std::vector<double>& cov) {
    FILE* g = open(name);
    writegammavcv(g, F, est.gammas.data(), cov.data(), est.sigma2);
    close(g);
  };
  gamfile("gamvc.dat", est.gamcov);
  // The robust file is written only if est.robcov has the size of the current gammas; an empty
  // matrix or one of another size is passed over.
  if (est.robcov.size() == static_cast<size_t>(F) * F) gamfile("gamvcr.dat", est.robcov);
  // The listing note.
  FILE* o = outfile;
  nl();
  tauvcnote(false);
  std::fputs("gamvc.dat, containing the variance-covariance matrix of gamma has been created.", o);
  nl();
  gamvcrnote();
  vcvnotetail(F);
}

namespace {
const char* vcvindent() { return htmlmode ? "&nbsp;&nbsp;&nbsp;&nbsp;" : "\t"; }
}  // namespace

// The sentence breaks after "taus" only when the covariance is mentioned too, as the line would
// otherwise be too long. listingbreak chooses between the listing's own line break and a bare
// newline.
void tauvcnote(bool listingbreak) {
  FILE* o = outfile;
  const char* indent = vcvindent();
  std::fprintf(o, "%s, containing the taus ", "tauvc.dat");
  if (settings.fishertype != 0) {
    std::fputs("and the variance-covariance matrix of the taus", o);
    nl();
    std::fputs(indent, o);
  }
  std::fputs("has been created.", o);
  if (listingbreak)
    nl();
  else
    std::fputc('\n', o);
}

void gamvcusnote() {
  FILE* o = outfile;
  std::fputs("gamvcus.dat, containing the unit-specific variance-covariance matrix of gamma", o);
  nl();
  std::fputs(vcvindent(), o);
  std::fputs("has been created.\n", o);
}

void gamvcrnote() {
  FILE* o = outfile;
  std::fputs("gamvcr.dat, containing the robust variance-covariance matrix of gamma has", o);
  nl();
  std::fputs(vcvindent(), o);
  std::fputs("been created.", o);
  nl();
}

void vcvnotetail(int F) {
  FILE* o = outfile;
  std::fputs("The above files have been created with a (nF15.7,1X) format.", o);
  nl();
  // The gamma files hold 60 values a line, and adding 59 before the division rounds up: 61 gammas
  // take 120 / 60 = 2 lines, and 130 take 189 / 60 = 3.
  if (F > 60) {
    std::fputs("Due to the high number of gammas, each line of the gamma matrices have been", o);
    nl();
    std::fputs(htmlmode ? "&nbsp;&nbsp;&nbsp;&nbsp;" : "\t", o);
    std::fprintf(o, "split across %ld lines.", static_cast<long>((F + 59) / 60));
    nl();
  }
}

}  // namespace veq3
