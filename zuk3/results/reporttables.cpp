/*
 * Prints a run's estimates as listing tables, in plain text or HTML as htmlmode says, to the
 * stream outfile, which has to be open before a call. Matrices, covariances and degrees of freedom
 * arrive as arguments, while coefficients, labels, notation, flags and hypotheses are read from
 * shared run state, so that state must be filled first. The printers work out labels, headings,
 * degrees of freedom and row styles here and hand cells and table frames to the veq report
 * helpers. Fixed-effect tables share one naming helper, so an effect reads the same in the
 * estimates, the ratios and the hypothesis tests.
 */
#include "zuk3/results/reporttables.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/report/crosstables.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/stats/glht.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/notation.h"
#include "zuk3/model/runstate.h"
#include "zuk3/model/family.h"

namespace zuk3 {

using veq::htmlmode;
using veq::outfile;

namespace {

// The heading text is spaced by hand over the cell format, which takes coefficient, standard error
// and t-ratio in that order. Change a width in one and the other must follow.
constexpr veq::FixedTableLayout kFixedLayout{
    76,
    "                                        Standard             Approx.\n"
    "    Fixed Effect         Coefficient    Error       T-ratio  d.f.     P-value\n",
    " %13.6lf  %10.6lf   %8.3lf ", 60, "align=right "};

// The %5ld field needs a long, which is why printvarcomp computes its degrees of freedom as long.
constexpr veq::VarCompLayout kVarCompLayout{
    79,
    " Random Effect                   Standard    Variance     df    Chi-sq. P-value\n"
    "                                 Deviation   Component\n",
    "%11.5lf %11.5lf ", "%5ld %12.5lf ", "                    level-1,%s  %11.5lf %11.5lf\n"};

// The rule widths of the ratio table: above its head and below its last row.
constexpr int kRatioHeadRule = 70;
constexpr int kRatioEndRule = 76;

// An empty string counts as blank too, since the search then finds nothing; a tab does not.
bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// An index outside the list, negative included, yields a shared empty string, so a short label
// list prints as blank labels. The string is static so that the returned reference stays valid.
const std::string& at(const std::vector<std::string>& v, int k) {
  static const std::string none;
  return k >= 0 && static_cast<size_t>(k) < v.size() ? v[static_cast<size_t>(k)] : none;
}

// A label as a table column shows it: a blank one fills the width of a blank name.
std::string shown(const std::string& s) { return blank(s) ? std::string(12, ' ') : s; }

// The label rows of a matrix: three for Tau and Delta2, two for Delta1.
std::vector<const std::vector<std::string>*> labelrows(int entry) {
  // The pointers lead into the global labels and hold only while those lists are left in place.
  // Any entry other than 1 or 2 is treated as Delta2, as in title.
  if (entry == 2) return {&labels.col[0], &labels.col[1]};
  const auto& l = entry == 1 ? labels.row : labels.clus;
  return {&l[0], &l[1], &l[2]};
}

const std::string& title(int entry) {
  return entry == 1 ? notation.taupi : entry == 2 ? notation.taubeta : notation.taugamma;
}

// This count is also the dimension of cov and the offset of the second half of df, so the callers'
// arrays must match est.Gammas.
int nfixed() { return static_cast<int>(est.Gammas.size()); }

bool pqlrun() { return flags.pqlflag != 0; }
bool firstmacro() { return pqlrun() && flags.macrocount <= 1; }
// Exactly zero means that sigma2 is estimated; any other value means it was fixed.
bool sigma2estimated() { return options.fixsigma2 == 0.0; }

// The heading lines above fixed effect j and its name cell (F3, or F2 when F3 is blank).
void fixedname(int j, const char* style) {
  const std::string& f1 = at(labels.fixed[0], j);
  const std::string& f2 = at(labels.fixed[1], j);
  const std::string& f3 = at(labels.fixed[2], j);
  if (!blank(f1)) veq::tableheading(" For " + f1, " For " + f1);
  if (!blank(f2)) veq::tableheading("&nbsp;&nbsp;&nbsp;For " + f2, "   For " + f2);
  const std::string& name = blank(f3) ? f2 : f3;
  const int len = static_cast<int>(name.size());
  // The last argument is the room left in 22 characters: a 12-character name gives 10, and one
  // longer than 22 gives 0 rather than a negative number.
  veq::fixednamecell(kFixedLayout, style, name, len <= 22 ? 22 - len : 0);
}

const char* rowstyle(int j, int n) { return j == n - 1 ? veq::kLast : veq::kRow; }

// A label text with its leading blanks removed, cut at its first blank.
std::string firstword(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const size_t e = s.find(' ', b);
  return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// The name of random term k in the variance-components table: its label texts joined by "/",
// the leading ones only when not blank.
std::string varcomplabel(int entry, int k) {
  const auto rows = labelrows(entry);
  std::string s;
  // The loop stops before the last row, which is appended without a slash. First words "INTRCPT1",
  // blank and "b00" give "INTRCPT1/b00".
  for (size_t r = 0; r + 1 < rows.size(); ++r) {
    const std::string w = firstword(at(*rows[r], k));
    if (!w.empty()) s += w + "/";
  }
  return s + firstword(at(*rows.back(), k));
}

}  // namespace

void printnewtau(int entry, int isnew, int isstart, int q, const double* matrix) {
  FILE* fp = outfile;
  const auto rows = labelrows(entry);
  const bool three = rows.size() == 3;
  // Wide matrices are cut into blocks of at most kMatrixBlock columns, each with its own label
  // rows; the title stands above the first block alone. With q of 0 nothing is written.
  for (int c0 = 0; c0 < q; c0 += veq::kMatrixBlock) {
    const int c1 = std::min(q, c0 + veq::kMatrixBlock);
    veq::outnewline(fp);
    if (c0 == 0) {
      if (isnew) std::fputs("New ", fp);
      std::fputs(title(entry).c_str(), fp);
      if (htmlmode) {
        if (isstart) std::fputs("<sub>(0)</sub>", fp);
      } else {
        std::fputs(isstart ? "(0)\n" : "\n", fp);
      }
    }
    if (htmlmode) {
      std::fputs(veq::kMatrixTableStart, fp);
      for (size_t r = 0; r < rows.size(); ++r) {
        // The symbol row of Tau and Delta2 always stands; the others only with a label in the block.
        bool any = three && r == 2;
        // The search covers this block's columns only, so a label row dropped here may still
        // appear in another block.
        for (int c = c0; c < c1 && !any; ++c) any = !blank(at(*rows[r], c));
        if (!any) continue;
        std::fputs("<tr>", fp);
        for (int c = c0; c < c1; ++c)
          std::fprintf(fp, three ? "<td align=right>&nbsp;&nbsp;&nbsp;%s</td>" : "<td align=right>&nbsp;&nbsp;%s</td>",
                       shown(at(*rows[r], c)).c_str());
        std::fputs("</tr>\n", fp);
      }
      veq::matrixblockrows(q, matrix, q, c0, c1, "", "", "");
      std::fputs("</tbody></table>", fp);
      continue;
    }
    if (three) {
      for (int r = 0; r < 3; ++r) {
        for (int c = c0; c < c1; ++c) std::fprintf(fp, r < 2 ? " %s  " : " %s ", shown(at(*rows[r], c)).c_str());
        std::fputs("\n", fp);
      }
      veq::matrixblockrows(q, matrix, q, c0, c1, "%11.5lf ", "", "\n");
    } else {
      for (int c = c0; c < c1; ++c) std::fprintf(fp, " %s  ", shown(at(*rows[0], c)).c_str());
      std::fputs("\n", fp);
      // This label row gets no newline of its own. The last two strings passed below are swapped
      // against the three-row case, and a closing newline follows the call; these belong together.
      for (int c = c0; c < c1; ++c) std::fprintf(fp, " %s ", shown(at(*rows[1], c)).c_str());
      veq::matrixblockrows(q, matrix, q, c0, c1, "%11.5lf   ", "\n", "");
      std::fputs("\n", fp);
    }
  }
}

void printtaucorr(int entry, int q, const double* matrix, int stride) {
  if (q < 2) return;
  FILE* fp = outfile;
  std::fprintf(fp, "\n%s (as correlations)", title(entry).c_str());
  std::fputs(htmlmode ? veq::kMatrixTableStart : "\n", fp);
  for (int i = 0; i < q; ++i) {
    if (htmlmode) std::fputs("<tr>", fp);
    // Rows are not split into column blocks here. The stride may exceed q when the matrix sits in
    // a larger array.
    veq::corrcells(q, matrix, stride, i);
    std::fputs(htmlmode ? "</tr>\n" : "\n", fp);
  }
  if (htmlmode) std::fputs("</tbody></table>\n", fp);
}

void printoutcome(int type, const int* df, const double* cov, double scale) {
  FILE* fp = outfile;
  const int nf = nfixed();
  const bool pql = pqlrun();
  if (htmlmode) {
    std::fputs("<h4>", fp);
  } else {
    // Type 4 shares type 1's heading but not this form feed.
    if (type == 1) std::fputs("\f", fp);
    // The format pads the name to 8 characters and also cuts it there, so "MATHSCORE" prints as
    // "MATHSCOR". A PQL run prints the line even with a blank name.
    if (pql || !blank(labels.outcomename))
      std::fprintf(fp, " The outcome variable is %8.8s\n\n", labels.outcomename.c_str());
  }
  switch (type) {
    case 0:
      std::fputs(" Estimation of fixed effects", fp);
      veq::outnewline(fp);
      std::fputs("(Based on starting values of covariance components)", fp);
      veq::outnewline(fp);
      break;
    case 1:
    case 4:
      // A linear run always reads "Final" and gets no model suffix, because firstmacro requires a
      // PQL run.
      std::fputs(firstmacro() ? " Estimation of fixed effects:" : " Final estimation of fixed effects:", fp);
      if (pql) std::fputs(firstmacro() ? " (linear model with identity link function)" : " (Unit-specific model)", fp);
      veq::outnewline(fp);
      break;
    case 2:
    case 7:
      std::fputs(" Final estimation of fixed effects\n", fp);
      // Both branches open the parenthesis that the next string closes.
      std::fputs(pql ? " (Population-average model " : " (", fp);
      std::fputs("with robust standard errors)", fp);
      veq::outnewline(fp);
      break;
    case 3:
    case 6:
    case 8:
    case 9:
      std::fputs(" Least-squares estimates of fixed effects", fp);
      veq::outnewline(fp);
      break;
    // Other types still get the table below, just without heading text.
    default:
      break;
  }
  veq::fixedtablehead(kFixedLayout);
  // Remembers whether fixedcells returned true for some row, which the table's end needs to know;
  // df therefore holds 2 * nf values.
  bool anyflag = false;
  for (int j = 0; j < nf; ++j) {
    const char* style = rowstyle(j, nf);
    fixedname(j, style);
    // Diagonal element of the nf x nf matrix: with nf = 3, effect 2 is at index 8. The cast makes
    // the product size_t, not int.
    const double se = veq::fixedse(scale, cov[j + static_cast<size_t>(j) * nf]);
    if (veq::fixedcells(kFixedLayout, style, est.Gammas[static_cast<size_t>(j)], se, df[j], df[nf + j]))
      anyflag = true;
  }
  veq::fixedtableend(kFixedLayout, anyflag);
}

void printfixedeffects(const int* df, const double* cov, double scale) {
  if (!pqlrun()) return;
  const int nf = nfixed();
  // The family's count() goes to the table start; the rows then repeat printoutcome's standard
  // errors but read only the first nf values of df.
  veq::ratiotablestart(outcomefamily().count(), kRatioHeadRule);
  for (int j = 0; j < nf; ++j) {
    const char* style = rowstyle(j, nf);
    fixedname(j, style);
    const double se = veq::fixedse(scale, cov[j + static_cast<size_t>(j) * nf]);
    veq::ratiocells(style, est.Gammas[static_cast<size_t>(j)], se, df[j]);
  }
  veq::ratiotableend(kRatioEndRule);
}

void printvarcomp(int entry, const int* fixedcounts, const double* chisq, int q, long units, long extra,
                  const double* matrix) {
  const bool level1 = entry == 1 && sigma2estimated();
  const char* level = entry == 1 ? (level1 ? "row and level-1" : "row") : entry == 2 ? "column level" : "cluster level";
  veq::varcomptablehead(kVarCompLayout, level);
  for (int k = 0; k < q; ++k) {
    // When a level-1 row follows, the last random term keeps the ordinary style, as it no longer
    // ends the table.
    const char* style = k == q - 1 && !level1 ? veq::kLast : veq::kRow;
    std::string label = varcomplabel(entry, k);
    if (!htmlmode) {
      // Text labels are right-aligned in 30 characters plus a space, so a 12-character label gets
      // 19 blanks in front. Longer labels push the numbers to the right.
      const int len = static_cast<int>(label.size());
      label = std::string(len < 30 ? 30 - len : 0, ' ') + " " + label;
    }
    const long fixed = fixedcounts[k];
    // With 20 units and 2 fixed effects, Tau and Delta2 get 18; Delta1 with extra = 1 gets 20 - 2
    // * 2 = 16. The argument extra has no effect on the other two.
    const long df = entry == 2 ? units - (extra + 1) * fixed : units - fixed;
    veq::varcomprow(kVarCompLayout, style, label, matrix[k + static_cast<size_t>(k) * q], df, chisq[k]);
  }
  if (level1) veq::varcomplevel1(kVarCompLayout, notation.l1error, est.Sigma2);
  veq::varcomptableend(kVarCompLayout);
}

void glht(const double* cov) {
  FILE* fp = outfile;
  const int nf = nfixed();
  if (hypoth.count[1] > nf) {
    std::fputs("Sorry, but the number of contrasts cannot exceed the number of gammas.", fp);
    veq::outnewline(fp);
    return;
  }
  // Hypotheses are numbered from 1 and the first empty one ends the loop: counts of 2, 0 and 1
  // test hypothesis 1 alone.
  for (int h = 1; h <= kMaxHypotheses && hypoth.count[h] > 0; ++h) {
    int m = 0;
    // hypothesisrows sets m to the number of contrast rows it gathered for h; zero ends the whole
    // run of tests.
    const std::vector<double> C = veq::hypothesisrows(hypoth.rows, hypoth.hyp, h, nf, m);
    if (m == 0) break;
    veq::crossglhthead(h, m, "                            Coefficients      Contrast\n");
    for (int j = 0; j < nf; ++j) {
      const char* style = rowstyle(j, nf);
      fixedname(j, style);
      veq::crossglhtvalues(style, est.Gammas[static_cast<size_t>(j)], C.data(), nf, j, m, "  %14.6lf ");
    }
    veq::crossglhtend();
    // cov goes in as it stands, with no scale factor as in printoutcome, so the caller must have
    // scaled it already.
    const veq::GlhtTest r = veq::glhttest(nf, est.Gammas.data(), cov, nf, C.data(), m);
    veq::crossglhtresults(r, m, false);
  }
}

}  // namespace zuk3
