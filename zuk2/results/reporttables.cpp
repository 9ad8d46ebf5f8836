/*
 * Prints the results of a run with random row and column effects to the shared stream outfile, as
 * fixed-width text or as HTML according to htmlmode. Matrices, degrees of freedom and chi-squares
 * come in as arguments, the fixed effects and sigma2 from est, and the wording from labels and
 * notation. The tables of fixed effects walk est.Gammas by an index j that also picks the label in
 * labels.gammalabels and the record in the list made by fixedrecords, so these three must keep one
 * order. Square matrices are stored by columns, which puts diagonal element k at k + k * q.
 */
#include "zuk2/results/reporttables.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/report/crosstables.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "common/stats/glht.h"
#include "zuk2/model/estimstate.h"
#include "zuk2/model/notation.h"
#include "zuk2/model/runstate.h"
#include "zuk2/model/family.h"

namespace zuk2 {

using veq::htmlmode;
using veq::outfile;
using veq::strfmt;

namespace {

// Shared by three tables: printoutcome uses all of it, while printfixedeffects and glht take it
// for their name cells only.
constexpr veq::FixedTableLayout kFixedLayout{
    78,
    "                                        Standard             Approx.\n"
    "    Fixed Effect         Coefficient    Error       T-ratio   d.f.    P-value\n",
    "%13.6lf  %10.6lf   %8.3lf ", 0, ""};

// The degrees of freedom print with %4ld and so must arrive as a long; units - fixedcounts[k] in
// printvarcomp is one because units is.
constexpr veq::VarCompLayout kVarCompLayout{
    78,
    " Random Effect             Standard      Variance     df    Chi-square  P-value\n"
    "                           Deviation     Component\n",
    "%12.5lf  %12.5lf  ", "%4ld  %12.5lf    ", "     level-1,      %3s  %12.5lf  %12.5lf\n"};

bool multinomial() { return outcomefamily().kind == veq::FamilyKind::multinomial; }

// An index outside the list gives an empty string, so a missing label prints as nothing. The
// string is static because callers keep the reference after the call.
const std::string& at(const std::vector<std::string>& v, int k) {
  static const std::string none;
  return k >= 0 && static_cast<size_t>(k) < v.size() ? v[static_cast<size_t>(k)] : none;
}

// True for an empty string as well as for one of blanks only, since the search returns npos in
// both cases.
bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// Labels of random term k of tau(rows) (entry 1) or tau(columns): coefficient, variable, symbol.
struct TauLabel {
  // These are references into labels or to the empty string of at(), so a TauLabel must not be
  // kept across a change of the label lists.
  const std::string& coef;
  const std::string& var;
  const std::string& sym;
};
// Entry 1 means rows and every other value columns; nothing checks that the value is 2.
TauLabel taulabel(int entry, int k) {
  if (entry == 1) return {at(labels.taurowlabels[0], k), at(labels.taurowlabels[1], k), at(labels.rowrandsymbols, k)};
  return {at(labels.taucollabels[0], k), at(labels.taucollabels[1], k), at(labels.colrandsymbols, k)};
}

const std::string& tauname(int entry) { return entry == 1 ? notation.taurows : notation.taucols; }

// The FixedTermTable record of each fixed effect, in order (placeholders carry no gamma).
std::vector<int> fixedrecords() {
  std::vector<int> recs;
  // The first record not in use ends the scan, so used records must stand together at the front.
  // With nfactors 1, 0, 3 in records 0 to 2 the result is {0, 2}: gamma 1 belongs to record 2, not
  // to record 1.
  for (int i = 0; i < kFixedTerms && FixedTermTable[i].inuse; ++i)
    if (FixedTermTable[i].nfactors != 0) recs.push_back(i);
  return recs;
}

// Null when gamma j has no record. Callers must allow for it: threefactor then answers false and
// printoutcome takes category 0.
const TermRecord* fixedrecord(const std::vector<int>& recs, int j) {
  return static_cast<size_t>(j) < recs.size() ? &FixedTermTable[recs[static_cast<size_t>(j)]] : nullptr;
}

bool threefactor(const std::vector<int>& recs, int j) {
  const TermRecord* r = fixedrecord(recs, j);
  return r && r->nfactors == 3;
}

// " For <heading>" above fixed effect j when it opens its coefficient.
void forheading(int j) {
  // A blank heading prints nothing, which leaves effect j under the heading printed last.
  const std::string& h = at(labels.gammalabels[0], j);
  if (!blank(h)) veq::tableheading(" For " + h, " For " + h);
}

int nfixed() { return static_cast<int>(est.Gammas.size()); }

}  // namespace

// Columns are printed in blocks of at most kMatrixBlock, and each block repeats the title, the two
// lines of labels and all q rows. With q = kMatrixBlock + 2 the second block holds the last two
// columns.
void printnewtau(int entry, int kind, int isstart, int q, const double* matrix) {
  FILE* fp = outfile;
  // The mark for starting values goes into the titles of kinds 0 and 2; a title of standard errors
  // leaves it out.
  const std::string mark = isstart ? (htmlmode ? "<sub><small><i>(0)</i></small></sub>" : "(0)") : "";
  std::string title;
  if (kind == 1) title = strfmt("Standard error%s of %s", q > 1 ? "s" : "", tauname(entry).c_str());
  else if (kind == 2) title = "New " + tauname(entry) + mark;
  else title = tauname(entry) + mark;
  // A multinomial run's labels carry the category: its text columns are three blanks wider.
  const char* wider = multinomial() ? "   " : "";
  if (kind == 0) veq::outnewline(fp);
  for (int c0 = 0; c0 < q; c0 += veq::kMatrixBlock) {
    const int c1 = std::min(q, c0 + veq::kMatrixBlock);
    std::fputs(title.c_str(), fp);
    veq::outnewline(fp);
    if (htmlmode) {
      std::fprintf(fp, "%s<tr>", veq::kMatrixTableStart);
      for (int c = c0; c < c1; ++c) std::fprintf(fp, "<td>%8.8s&nbsp;&nbsp;</td>", taulabel(entry, c).coef.c_str());
      std::fputs("</tr><tr>\n", fp);
      for (int c = c0; c < c1; ++c) {
        const TauLabel l = taulabel(entry, c);
        std::fprintf(fp, " <td>%8.8s,%s</td>", l.var.c_str(), l.sym.c_str());
      }
      std::fputs("</tr>\n", fp);
      veq::matrixblockrows(q, matrix, q, c0, c1, "", "", "");
      std::fputs("</tbody></table>\n", fp);
      continue;
    }
    // The text widths have to agree with the number formats below: a heading cell takes 1 + 8 + 4
    // = 13 places like "%11.5lf  ", and with the three extra blanks of a multinomial run 16 like
    // the wider format.
    for (int c = c0; c < c1; ++c) std::fprintf(fp, " %8.8s    %s", taulabel(entry, c).coef.c_str(), wider);
    std::fputs("\n", fp);
    for (int c = c0; c < c1; ++c) {
      const TauLabel l = taulabel(entry, c);
      std::fprintf(fp, " %8.8s,%s", l.var.c_str(), l.sym.c_str());
    }
    std::fputs("\n", fp);
    veq::matrixblockrows(q, matrix, q, c0, c1, multinomial() ? "%11.5lf     " : "%11.5lf  ", "", "\n");
  }
}

void printtaucorr(int entry, int q, const double* matrix) {
  if (q < 2) return;
  FILE* fp = outfile;
  std::fprintf(fp, "%s (as correlations)", tauname(entry).c_str());
  std::fputs(htmlmode ? veq::kMatrixTableStart : "\n", fp);
  for (int i = 0; i < q; ++i) {
    const TauLabel l = taulabel(entry, i);
    if (htmlmode) std::fputs("<tr><td>", fp);
    std::fprintf(fp, " %8.8s/%8.8s,%s", l.coef.c_str(), l.var.c_str(), l.sym.c_str());
    if (htmlmode) std::fputs("</td>", fp);
    // The whole matrix is passed, not just row i, because a correlation needs the variances of
    // both terms besides their covariance.
    veq::corrcells(q, matrix, q, i);
    std::fputs(htmlmode ? "</tr>" : "\n", fp);
  }
  if (htmlmode) std::fputs("</tbody></table>\n", fp);
}

// df must hold 2 * nf entries, the degrees of freedom followed by the flags, and cov must be nf x
// nf.
void printoutcome(const int* df, const double* cov, double scale) {
  FILE* fp = outfile;
  const int nf = nfixed();
  const bool pql = settings.pqlrun != 0;
  // Three headings follow from this: a run without PQL prints the plain final one, the first macro
  // iteration of a PQL run the linear model with identity link, and later ones the unit-specific
  // model.
  const bool first = pql && est.firstmacro != 0;
  if (htmlmode) {
    std::fputs("<h4>", fp);
  } else {
    // The form feed starts the table on a new page of the text listing.
    std::fputs("\f", fp);
    if (!blank(labels.outcomename)) std::fprintf(fp, " The outcome variable is %8.8s\n\n", labels.outcomename.c_str());
  }
  std::fputs(first ? " Estimation of fixed effects:" : " Final estimation of fixed effects:", fp);
  if (pql) std::fputs(first ? " (linear model with identity link function)" : " (Unit-specific model)", fp);
  veq::outnewline(fp);
  veq::fixedtablehead(kFixedLayout);
  const std::vector<int> recs = fixedrecords();
  bool anyflag = false;
  int lastcat = -1;
  for (int j = 0; j < nf; ++j) {
    const char* style = j == nf - 1 ? veq::kLast : veq::kRow;
    if (multinomial()) {
      const TermRecord* r = fixedrecord(recs, j);
      const int cat = r ? r->category : 0;
      // The category heading appears whenever the category changes, so the effects of one category
      // must be adjacent or their heading would be repeated.
      if (j == 0 || cat != lastcat) {
        // Text only: a line break between the rows of an HTML table would stand outside its cells.
        if (j > 0 && !htmlmode) std::fputs("\n", fp);
        const std::string label = strfmt("For Category %.4s", at(labels.catnames, cat).c_str());
        veq::tableheading(label, label);
      }
      lastcat = cat;
    }
    forheading(j);
    const std::string& name = at(labels.gammalabels[1], j);
    // A name is filled up to 20 places, and two more blanks follow unless the effect has three
    // factors. A name of 8 characters gets 14 or 12 blanks, one of 25 gets 2 or 0.
    const int blanks = std::max(0, 20 - static_cast<int>(name.size())) + (threefactor(recs, j) ? 0 : 2);
    veq::fixednamecell(kFixedLayout, style, name, blanks);
    // The index picks the diagonal: with nf = 3 and j = 2 it is 2 + 2 * 3 = 8, the last of nine
    // elements. The widening to size_t comes before the multiplication.
    const double se = veq::fixedse(scale, cov[j + static_cast<size_t>(j) * nf]);
    // One flagged row is enough to set anyflag, which fixedtableend receives after the last row.
    if (veq::fixedcells(kFixedLayout, style, est.Gammas[static_cast<size_t>(j)], se, df[j], df[nf + j])) anyflag = true;
  }
  veq::fixedtableend(kFixedLayout, anyflag);
}

// Does nothing unless the run is PQL. Only the first nf entries of df are read here.
void printfixedeffects(const int* df, const double* cov, double scale) {
  if (!settings.pqlrun) return;
  const int nf = nfixed();
  veq::ratiotablestart(outcomefamily().count(), 66);
  const std::vector<int> recs = fixedrecords();
  for (int j = 0; j < nf; ++j) {
    const char* style = j == nf - 1 ? veq::kLast : veq::kRow;
    forheading(j);
    veq::fixednamecell(kFixedLayout, style, at(labels.gammalabels[1], j), threefactor(recs, j) ? 0 : 6);
    const double se = veq::fixedse(scale, cov[j + static_cast<size_t>(j) * nf]);
    veq::ratiocells(style, est.Gammas[static_cast<size_t>(j)], se, df[j]);
  }
  veq::ratiotableend(66);
}

void printvarcomp(int entry, int q, long units, const double* matrix, const double* chisq, const int* fixedcounts) {
  const bool rows = entry == 1;
  // Only the rows table can carry the level-1 line, and only while fixsigma2 is exactly 0, which
  // stands for an estimated sigma2.
  const bool level1 = rows && settings.fixsigma2 == 0.0;
  veq::varcomptablehead(kVarCompLayout, rows ? (level1 ? "row and level-1" : "row") : "column level");
  for (int k = 0; k < q; ++k) {
    // When the level-1 line follows, the last random effect is not the end of the table and keeps
    // the style of an ordinary row.
    const char* style = k == q - 1 && !level1 ? veq::kLast : veq::kRow;
    const TauLabel l = taulabel(entry, k);
    std::string label = strfmt(htmlmode ? "%8.8s/%8.8s,%s" : " %8.8s/%8.8s,%s", l.coef.c_str(), l.var.c_str(), l.sym.c_str());
    if (!htmlmode && !outcomefamily().categorical()) label += "  ";
    // With 38 units and fixedcounts[k] = 3 the term is tested on 35 degrees of freedom.
    veq::varcomprow(kVarCompLayout, style, label, matrix[k + static_cast<size_t>(k) * q], units - fixedcounts[k], chisq[k]);
  }
  if (level1) veq::varcomplevel1(kVarCompLayout, notation.l1error, est.Sigma2);
  veq::varcomptableend(kVarCompLayout);
}

void glht(double* work) {
  static_cast<void>(work);  // the test takes its own work space
  FILE* fp = outfile;
  const int nf = nfixed();
  if (settings.hyprows[1] > nf) {
    std::fputs("Sorry, but the number of contrasts cannot exceed the number of gammas.\n", fp);
    return;
  }
  // Hypotheses count from 1 and must be given without gaps: the first one with no rows ends the
  // loop, as does one for which hypothesisrows returns m = 0.
  for (int h = 1; h <= kMaxHypotheses && settings.hyprows[h] > 0; ++h) {
    int m = 0;
    const std::vector<double> C = veq::hypothesisrows(settings.contrasts, settings.contrasthyp, h, nf, m);
    if (m == 0) break;
    veq::crossglhthead(h, m, "                       Coefficients      Contrast\n");
    for (int j = 0; j < nf; ++j) {
      const char* style = j == nf - 1 ? veq::kLast : veq::kRow;
      forheading(j);
      const std::string& name = at(labels.gammalabels[1], j);
      veq::fixednamecell(kFixedLayout, style, name, 18 - static_cast<int>(name.size()));
      if (!htmlmode) std::fputs("  ", fp);
      veq::crossglhtvalues(style, est.Gammas[static_cast<size_t>(j)], C.data(), nf, j, m, "%14.6lf ");
    }
    veq::crossglhtend();
    // The table above only shows the contrasts; the test is computed here from the same matrix C
    // and the full covariance of the gammas.
    const veq::GlhtTest r = veq::glhttest(nf, est.Gammas.data(), est.GammaCov.data(), nf, C.data(), m);
    veq::crossglhtresults(r, m, true);
  }
}

}  // namespace zuk2
