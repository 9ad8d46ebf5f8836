/*
 * Formats the estimates as tables on veq::outfile, each function writing its text or HTML form
 * according to htmlmode. Numbers arrive as arguments, whereas names, symbols and subscripts are
 * looked up by position in fixedlabels, randomlabels and notation, which must be filled before the
 * first call. The fixed-effect tables share their headings and row labels, and the covariance and
 * variance tables share one lookup of matrix labels. Square matrices are flat arrays, with element
 * (i, i) at i * size + i.
 */
#include "veqzuk/results/reporttables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/report/crosstables.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/report/resulttables.h"
#include "common/report/strfmt.h"
#include "common/stats/distrib.h"
#include "common/stats/glht.h"
#include "veqzuk/model/notation.h"
#include "veqzuk/model/runstate.h"
#include "veqzuk/results/outprims.h"
#include "veqzuk/model/family.h"

namespace veqzuk {

using veq::htmlmode;
using veq::outfile;
using veq::strfmt;

namespace {

// The heading text and the number format are laid out for each other: a width changed in one moves
// the columns away from the heads in the other.
constexpr veq::FixedTableLayout kFixedLayout{
    76,
    "                                        Standard             Approx.\n"
    "    Fixed Effect         Coefficient    Error       T-ratio  d.f.     P-value\n",
    " %13.6lf  %10.6lf   %8.3lf ", 60, "align=right "};

// Any index outside the list, negative ones included, gives one shared empty string. Being static,
// it lets callers keep the reference, or a c_str() pointer from it, beyond the call.
const std::string& at(const std::vector<std::string>& v, int k) {
  static const std::string none;
  return k >= 0 && static_cast<size_t>(k) < v.size() ? v[static_cast<size_t>(k)] : none;
}

// A label whose first 12 characters are blank is not printed.
bool blank(const std::string& s) { return s.substr(0, 12).find_first_not_of(' ') == std::string::npos; }

const std::string& matrixname(int which) {
  return which == 0 ? notation.tau : which == 1 ? notation.omega : notation.delta;
}

// Factor-name lists of matrix which (0 tau, 1 omega, 2 Delta), its symbol and subscripts.
struct MatrixLabels {
  // These point into randomlabels and notation and own nothing, so a change to those globals shows
  // through. The last list is the one printnewtau sets beside the symbol and subscript.
  std::vector<const std::vector<std::string>*> lists;
  const std::string* symbol;
  const std::vector<std::string>* subs;
};
MatrixLabels matrixlabels(int which) {
  // tau has two factor lists, the other matrices three. Code that reads lists[2] must therefore be
  // sure that which is not 0.
  if (which == 0) return {{&randomlabels.tau[0], &randomlabels.tau[1]}, &notation.l2rand, &randomlabels.tausub};
  if (which == 1)
    return {{&randomlabels.omega[0], &randomlabels.omega[1], &randomlabels.omega[2]}, &notation.rowrand,
            &randomlabels.omegasub};
  return {{&randomlabels.delta[0], &randomlabels.delta[1], &randomlabels.delta[2]}, &notation.colrand,
          &randomlabels.deltasub};
}

// nfactors of the FixedTermTable record of each fixed effect, in order (placeholders carry none).
std::vector<int> fixedfactors() {
  // Leaving out the placeholders keeps positions equal to fixed-effect numbers: records with 3, 0
  // and 4 factors give 3, 4, so effect 1 is the one with four factors.
  std::vector<int> f;
  for (int i = 0; i < kFixedSlots && FixedTermTable[i].inuse; ++i)
    if (FixedTermTable[i].nfactors != 0) f.push_back(FixedTermTable[i].nfactors);
  return f;
}

// The heading and sub-heading rows above fixed effect i; textsub the blanks before a text
// sub-heading's label.
void headings(int i, int textsubwidth, const char* textsubprefix) {
  const std::string& h = at(fixedlabels.heading, i);
  if (!blank(h)) veq::tableheading(" For " + h, " For " + h);
  // The two headings are tested separately, so a row can have either one, both or neither.
  const std::string& s = at(fixedlabels.subheading, i);
  if (blank(s)) return;
  if (htmlmode) {
    std::fprintf(outfile, "<tr><td align=right %s>&nbsp;&nbsp;&nbsp;&nbsp;%s</td></tr>\n", veq::kRow, s.c_str());
  } else if (textsubwidth >= 0) {
    // Right-aligns the label to the given width: with width 14, a label of 9 characters gets 5
    // blanks, and one longer than 14 gets none. A negative width selects the prefix form below.
    putspaces(outfile, std::max(0, textsubwidth - static_cast<int>(s.size())));
    std::fprintf(outfile, "%s\n", s.c_str());
  } else {
    std::fprintf(outfile, "%s%s\n", textsubprefix, s.c_str());
  }
}

// The row label of fixed effect i: 18 - length blanks, the label, and three blanks unless its
// term has four factors.
void rowlabel(int i, const char* style, const std::vector<int>& factors) {
  const std::string& label = at(fixedlabels.row, i);
  veq::fixednamecell(kFixedLayout, style, label, 18 - static_cast<int>(label.size()));
  // An effect beyond the end of factors counts as not having four, and so gets the three blanks in
  // text mode.
  const bool four = static_cast<size_t>(i) < factors.size() && factors[static_cast<size_t>(i)] == 4;
  if (!htmlmode && !four) std::fputs("   ", outfile);
}

}  // namespace

// Prints the lower-level headings and values in blocks of at most kMatrixBlock columns, the last
// block taking what remains. The matrix name, with its "New" and "(0)" marks, stands above the
// first block alone, and a size of 0 prints no name at all.
void printnewtau(int which, int isnew, int isstart, int q, const double* matrix) {
  FILE* fp = outfile;
  const MatrixLabels ml = matrixlabels(which);
  if (which != 0) veq::outnewline(fp);
  for (int c0 = 0; c0 < q; c0 += veq::kMatrixBlock) {
    const int c1 = std::min(q, c0 + veq::kMatrixBlock);
    if (c0 == 0) {
      if (isnew) std::fputs("New ", fp);
      std::fputs(matrixname(which).c_str(), fp);
      if (isstart) std::fputs(htmlmode ? "<sub>(0)</sub>" : "(0)", fp);
      if (!htmlmode) std::fputs("\n", fp);
    }
    const size_t nl = ml.lists.size();
    if (htmlmode) {
      std::fprintf(fp, "%s<tr>", veq::kMatrixTableStart);
      // Every list but the last fills a heading row of its own. Closing one row opens the next, so
      // a row is already open for the last list, which shares it with the symbol and subscript.
      for (size_t l = 0; l + 1 < nl; ++l) {
        for (int c = c0; c < c1; ++c)
          std::fprintf(fp, "<td align=right>&nbsp;&nbsp;%8.8s</td>", at(*ml.lists[l], c).c_str());
        std::fputs("</tr>\n<tr>", fp);
      }
      for (int c = c0; c < c1; ++c)
        std::fprintf(fp, "<td align=right>&nbsp;&nbsp;%8.8s,%s<sub><small><i>%s</i></small></sub></td>",
                     at(*ml.lists[nl - 1], c).c_str(), ml.symbol->c_str(), at(*ml.subs, c).c_str());
      std::fputs("</tr>\n", fp);
      veq::matrixblockrows(q, matrix, q, c0, c1, "", "", "");
      std::fputs("</tbody></table>", fp);
      continue;
    }
    const char* plain = which == 0 ? " %8.8s    " : " %8.8s     ";
    for (size_t l = 0; l + 1 < nl; ++l) {
      for (int c = c0; c < c1; ++c) std::fprintf(fp, plain, at(*ml.lists[l], c).c_str());
      std::fputs("\n", fp);
    }
    for (int c = c0; c < c1; ++c)
      std::fprintf(fp, " %8.8s,%s%s", at(*ml.lists[nl - 1], c).c_str(), ml.symbol->c_str(), at(*ml.subs, c).c_str());
    std::fputs("\n", fp);
    // Covariance matrices are symmetric: row r, column k reads the same in either layout.
    veq::matrixblockrows(q, matrix, q, c0, c1, "%11.5lf  ", "", "\n");
  }
}

// Here which counts from 1, one higher than in printnewtau, so 2 names omega. A matrix of size 1
// or less has no correlations and prints nothing.
void printtaucorr(int which, int q, const double* matrix) {
  if (q <= 1) return;
  FILE* fp = outfile;
  std::fprintf(fp, "\n%s (as correlations)", matrixname(which - 1).c_str());
  std::fputs(htmlmode ? veq::kMatrixTableStart : "\n", fp);
  for (int i = 0; i < q; ++i) {
    if (htmlmode) std::fputs("<tr>", fp);
    veq::corrcells(q, matrix, q, i);
    std::fputs(htmlmode ? "</tr>" : "\n", fp);
  }
  if (htmlmode) std::fputs("</tbody></table>\n", fp);
}

// df holds 2p values, with the two for effect i at i and p + i; cov is p by p. For p = 3, the last
// effect reads df[2], df[5] and cov[8].
void printoutcome(int p, const int* df, int kind, double sigma2, const double* cov, const double* gammas) {
  FILE* fp = outfile;
  static_cast<void>(kind);  // one kind of table
  const bool nonlinear = !outcomefamily().linear();
  // Up to the first macro iteration a nonlinear model is headed as a linear one with identity
  // link, and later as the final unit-specific model. A linear model gets the "Final" heading
  // whatever the count.
  const bool first = nonlinear && flags.macrocount <= 1;
  if (htmlmode) {
    std::fputs("<h4>", fp);
  } else {
    // The form feed starts a new page in the text listing.
    std::fputs("\f", fp);
    const std::string outcome = listname(kL1, model.outcomevar);
    if (nonlinear || !outcome.empty())
      std::fprintf(fp, " The outcome variable is %8.8s\n\n", slotname(kL1, model.outcomevar).c_str());
  }
  std::fputs(first ? " Estimation of fixed effects:" : " Final estimation of fixed effects:", fp);
  if (nonlinear) std::fputs(first ? " (linear model with identity link function)" : " (Unit-specific model)", fp);
  veq::outnewline(fp);
  veq::fixedtablehead(kFixedLayout);
  const std::vector<int> factors = fixedfactors();
  for (int i = 0; i < p; ++i) {
    // The last row has a style of its own, since it closes the table.
    const char* style = i == p - 1 ? veq::kLast : veq::kRow;
    headings(i, 14, "");
    rowlabel(i, style, factors);
    const double se = veq::fixedse(sigma2, cov[static_cast<size_t>(i) * p + i]);
    veq::fixedcells(kFixedLayout, style, gammas[i], se, df[i], df[p + i]);
  }
  veq::fixedtableend(kFixedLayout, false);
}

// Adds the ratio table for a nonlinear outcome; a linear one returns before anything is written.
// Only the first p values of df are read here, unlike in printoutcome.
void printfixedeffects(int p, const int* df, int kind, double sigma2, const double* cov, const double* gammas) {
  static_cast<void>(kind);
  if (outcomefamily().linear()) return;
  veq::ratiotablestart(outcomefamily().count(), 66);
  const std::vector<int> factors = fixedfactors();
  for (int i = 0; i < p; ++i) {
    const char* style = i == p - 1 ? veq::kLast : veq::kRow;
    headings(i, 14, "");
    rowlabel(i, style, factors);
    const double se = veq::fixedse(sigma2, cov[static_cast<size_t>(i) * p + i]);
    veq::ratiocells(style, gammas[i], se, df[i]);
  }
  veq::ratiotableend(66);
}

void printvarcomp(int level, int q, long n, long m1, long m2, const int* a, const int* b, const int* c,
                  double sigma2, const double* matrix, const double* chisq) {
  FILE* fp = outfile;
  // The level-1 variance gets a row only in the first table, and only when it was not fixed. That
  // row then closes the table, so the last random effect must not take the closing style.
  const bool level1 = level == 1 && options.fixsigma2 == 0.0;
  veq::outnewline(fp);
  if (htmlmode) std::fputs("<h4>", fp);
  std::fputs(level == 1   ? "Final estimation of level-1 and level-2 variance components"
             : level == 2 ? " Final estimation of row level variance components"
                          : " Final estimation of column level variance components",
             fp);
  if (htmlmode) {
    std::fputs("</h4>", fp);
    veq::varcomphead();
  } else {
    std::fputs("\n", fp);
    printrule(78);
    std::fputs(" Random Effect           Standard      Variance     df    Chi-square   P-value\n"
               "                         Deviation     Component\n",
               fp);
    printrule(78);
  }
  // level counts from 1 and the matrices from 0: level 1 is tau, 2 omega and 3 delta.
  const MatrixLabels ml = matrixlabels(level - 1);
  for (int i = 0; i < q; ++i) {
    const char* style = i == q - 1 && !level1 ? veq::kLast : veq::kRow;
    const double v = matrix[static_cast<size_t>(i) * q + i];
    // A variance that is not positive has no square root: its deviation reads 0.
    const double sd = v > 0.0 && std::isfinite(v) ? std::sqrt(v) : 0.0;
    // The first table subtracts the row and column parts as well as a[i]: n = 200, m1 = 10, b = 2,
    // m2 = 5, c = 1 and a = 3 give 200 - 20 - 5 - 3 = 172. The other two subtract a[i] alone.
    const long dfi = level == 1 ? n - m1 * b[i] - m2 * c[i] - a[i] : n - a[i];
    const std::string& sub = at(*ml.subs, i);
    if (level == 1) {
      const std::string& name = at(*ml.lists[0], i);
      // In text mode the first effect is the intercept unless the model has none, so it appears
      // without the word "slope".
      if (htmlmode) std::fprintf(fp, "<tr><td align=right %s>%8.8s,&nbsp;&nbsp;", style, name.c_str());
      else std::fprintf(fp, i == 0 && !model.nointercept ? " %8.8s,      " : " %8.8s slope,", name.c_str());
      if (!htmlmode) std::fputs("  ", fp);
    } else {
      // These pointers may outlive their statements because at() returns references to stored
      // strings, not temporaries.
      const char* f0 = at(*ml.lists[0], i).c_str();
      const char* f1 = at(*ml.lists[1], i).c_str();
      const char* f2 = at(*ml.lists[2], i).c_str();
      if (!htmlmode) std::fprintf(fp, "%8.8s\n   %8.8s/%8.8s,", f0, f1, f2);
      else if (level == 2) std::fprintf(fp, "<tr><td align=right %s>%8.8s/\n%8.8s/%8.8s,", style, f0, f1, f2);
      else std::fprintf(fp, "<tr><td align=right %s>%8.8s/%8.8s/%8.8s,", style, f0, f1, f2);
    }
    if (htmlmode)
      std::fprintf(fp, "%s<sub><small>%s</small></sub></td><td align=right %s>%12.5lf</td><td align=right %s>%12.5lf</td>",
                   ml.symbol->c_str(), sub.c_str(), style, sd, style, v);
    else std::fprintf(fp, "%s%s%12.5lf  %12.5lf  ", ml.symbol->c_str(), sub.c_str(), sd, v);
    // A statistic that is not finite is set to 0. With at least one degree of freedom it then
    // takes the ">.500" branch and never reaches normprob.
    const double x = std::isfinite(chisq[i]) ? chisq[i] : 0.0;
    // Without a positive number of degrees of freedom there is no test, so one message takes the
    // place of both the statistic and its p-value.
    if (dfi < 1) {
      if (htmlmode) std::fprintf(fp, "<td colspan=2 %s>these statistics incomputable</td>", style);
      else std::fputs("these statistics incomputable\n", fp);
    } else {
      if (htmlmode) std::fprintf(fp, "<td align=right %s>%4ld</td><td align=right %s>%12.5lf</td>", style, dfi, style, x);
      else std::fprintf(fp, "%4ld  %12.5lf    ", dfi, x);
      // A statistic below its degrees of freedom, such as 7.3 on 12, is reported as above .500
      // without computing a probability. One equal to or above them goes to normprob.
      if (static_cast<double>(dfi) > x) {
        if (htmlmode) std::fprintf(fp, "<td align=right %s>>0.500</td>", style);
        else std::fputs(">.500\n", fp);
      } else {
        const double pv = veq::normprob(1, static_cast<int>(dfi), x);
        // The modes differ for very small values: 0.0004 prints as 0.000 in text, while HTML says
        // it is less than 0.001.
        if (!htmlmode) std::fprintf(fp, "%5.3lf\n", pv);
        else if (pv < 0.001) std::fprintf(fp, "<td align=right %s>&lt;0.001</td>", style);
        else std::fprintf(fp, "<td align=right %s>%5.3lf</td>", style, pv);
      }
    }
    if (htmlmode) std::fputs("</tr>\n", fp);
  }
  // The residual variance has no chi-square test, so its row ends after the variance, with three
  // empty cells in HTML.
  if (level1) {
    const double sd = sigma2 > 0.0 && std::isfinite(sigma2) ? std::sqrt(sigma2) : 0.0;
    const char* l = veq::kLast;
    if (htmlmode)
      std::fprintf(fp,
                   "<tr><td align=right %s>&sigma;<sup>2</sup>,%3s</td><td align=right %s>%12.5lf</td><td align=right "
                   "%s>%12.5lf</td><td %s>&nbsp;</td><td %s>&nbsp;</td><td %s>&nbsp;</td></tr>",
                   l, notation.eps.c_str(), l, sd, l, sigma2, l, l, l);
    else std::fprintf(fp, "  level-1,      %3s    %12.5lf  %12.5lf\n", notation.eps.c_str(), sd, sigma2);
  }
  if (htmlmode) std::fputs("</tbody></table>\n", fp);
  else printrule(78);
}

void glht(int p, const double* gammas, const double* cov, int stride) {
  FILE* fp = outfile;
  // The number of contrasts in the first hypothesis is checked against p before any output; if it
  // is larger, the message replaces all the tests.
  if (contrasts.count[1] > p) {
    std::fputs("Sorry, but the number of contrasts cannot exceed the number of gammas.\n", fp);
    return;
  }
  const std::vector<int> factors = fixedfactors();
  // Hypotheses are numbered from 1 and must follow one another: the first with a count of zero
  // ends the loop, and later ones are not looked at.
  for (int h = 1; h <= kMaxHypotheses && contrasts.count[h] > 0; ++h) {
    int m = 0;
    const std::vector<double> C = veq::hypothesisrows(contrasts.rows, contrasts.hyp, h, p, m);
    // hypothesisrows sets m, the number of contrast rows it built. With none there is nothing to
    // test, and the remaining hypotheses are skipped too.
    if (m == 0) break;
    veq::crossglhthead(h, m, "                            Coefficients      Contrast\n");
    for (int j = 0; j < p; ++j) {
      const char* style = j == p - 1 ? veq::kLast : veq::kRow;
      // The negative width selects the prefix, so a text sub-heading reads "For" and the label and
      // is not right-aligned.
      headings(j, -1, "    For ");
      const std::string& label = at(fixedlabels.row, j);
      if (htmlmode) veq::fixednamecell(kFixedLayout, style, label, 0);
      else std::fprintf(fp, "         %s  ", label.c_str());
      veq::crossglhtvalues(style, gammas[j], C.data(), p, j, m, "%14.6lf ");
    }
    veq::crossglhtend();
    // cov is symmetric: its row stride serves as the leading dimension.
    const veq::GlhtTest r = veq::glhttest(p, gammas, cov, stride, C.data(), m);
    veq::crossglhtresults(r, m, true);
  }
}

}  // namespace veqzuk
