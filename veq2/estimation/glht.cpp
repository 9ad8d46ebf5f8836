/*
 * Tests the user's linear hypotheses on the fixed effects and writes the results to the listing,
 * as HTML or plain text. The contrast rows of all hypotheses lie end to end in settings.contrasts,
 * and glht walks them with a running row offset, so the hypotheses have to be taken in order. For
 * each one it prints the contrasts, builds and checks their covariance matrix, and then prints
 * estimates, standard errors, the chi-square and its tail probability from whtail. A hypothesis
 * whose matrix cannot be inverted gets a message instead, and the next one follows.
 */
#include "veq2/estimation/glht.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/htmltable.h"
#include "common/matcheck.h"
#include "common/output.h"
#include "veq2/model/modelspec.h"
#include "veq2/results/reportlines.h"

namespace veq2 {

using veq::htmlmode;
using veq::kHead;
using veq::kLast;
using veq::kRow;
using veq::kTableStart;
using veq::outfile;

namespace {

// Upper tail of the chi-square X with D degrees of freedom (Wilson-Hilferty, fourth-order fit).
double whtail(double X, long D) {
  double d = static_cast<double>(D);
  // The absolute value folds both tails together, and the polynomial below gives an upper normal
  // tail for z >= 0, so the result holds only where z is not negative before folding; glht calls
  // it only for X >= D. With X = 2 and D = 2, z = 3 * (1 - 1 + 1/9) = 0.333, s = 1.0787 and the
  // result is 0.369, against the exact exp(-1) = 0.368.
  double z = std::fabs(std::sqrt(4.5 * d) * (std::pow(X / d, 0.3333) - 1.0 + 2.0 / (9.0 * d)));
  double s = 1.0 + 0.196854 * z + 0.115194 * z * z + 0.000344 * z * z * z + 0.019527 * z * z * z * z;
  return 0.5 * std::pow(s, -4.0);
}

}  // namespace

int havecontrasts() {
  // Looks at every slot rather than the first alone, because hypothesis numbers may have gaps.
  for (short n : settings.ncontrasts)
    if (n > 0) return 1;
  return 0;
}

// X = (C gamma)' (C V C')^-1 (C gamma) for each test's contrast matrix C.
void glht(int F, const double* gamma, const double* V, int ld) {
  if (!outfile) return;
  // More than F rows over F coefficients are linearly dependent, so their covariance matrix could
  // not be inverted.
  if (settings.ncontrasts[0] > F) {
    std::fprintf(outfile, "Sorry, but the number of contrasts cannot exceed the number of gammas.");
    nl();
    return;
  }
  // One past the highest hypothesis that has contrasts. With counts 2, 0, 1 it is 3: hypothesis 2
  // gets the note below, while the unused numbers after 3 are passed over silently.
  int last = 0;
  for (int t = 0; t < 128; ++t)
    if (settings.ncontrasts[t] > 0) last = t + 1;
  size_t row0 = 0;
  for (int t = 0; t < last; ++t) {
    int D = settings.ncontrasts[t];
    if (D <= 0) {
      // A missing hypothesis number: say so, and test the later hypotheses all the same.
      std::fprintf(outfile, "\nNote: no contrasts were given for hypothesis %d.", t + 1);
      nl();
      continue;
    }
    // Only hypotheses with contrasts take up rows. With F = 4 and counts 2, 0, 1, the third
    // hypothesis starts at element 2 * 4 = 8.
    const double* C = settings.contrasts.data() + row0 * F;  // row c at C + c*F
    row0 += static_cast<size_t>(D);
    // row0 already includes this hypothesis, so the test asks whether its whole block of D rows is
    // present before C is read.
    if (row0 * F > settings.contrasts.size()) break;
    if (htmlmode) {
      std::fprintf(outfile, "<h5>Results of General Linear Hypothesis Testing - Test %d</h5>", t + 1);
      std::fputs(kTableStart, outfile);
      std::fprintf(outfile, "<td align=right %s>&nbsp;</td>\n", kHead);
      std::fprintf(outfile, "<td align=right %s>&nbsp;Coefficients&nbsp;</td>\n", kHead);
      std::fprintf(outfile, "<td align=center %s colspan=%d>&nbsp;Contrast&nbsp;</td></tr>\n", kHead, D);
      std::fprintf(outfile, "<tbody>\n");
    } else {
      std::fprintf(outfile, "\f                Results of General Linear Hypothesis Testing\n");
      dashes(77);
      std::fprintf(outfile, "                            Coefficients      Contrast\n");
      dashes(77);
    }
    for (int i = 0; i < F; ++i) {
      const char* style = i == F - 1 ? kLast : kRow;
      std::string head = static_cast<size_t>(i) < mia.gammalabel1.size() ? mia.gammalabel1[i] : std::string();
      // A "For ..." line is printed only where the first 12 characters of the heading are not all
      // blank; coefficients with a blank heading simply continue the group above them.
      bool hashead = head.substr(0, 12).find_first_not_of(' ') != std::string::npos && !head.empty();
      std::string label = static_cast<size_t>(i) < mia.gammalabel2.size() ? mia.gammalabel2[i] : std::string();
      if (htmlmode) {
        std::fprintf(outfile, "<tr>");
        if (hashead) std::fprintf(outfile, "<td %s colspan=%d>For %s</td></tr><tr>", kRow, D + 2, head.c_str());
        std::fprintf(outfile, "<td %s>&nbsp;&nbsp;&nbsp;&nbsp;%s</td><td align=right %s>%14.6lf</td>", style,
                     label.c_str(), style, gamma[i]);
        for (int c = 0; c < D; ++c) std::fprintf(outfile, "<td align=right %s>%7.4lf</td>", style, C[c * F + i]);
        std::fprintf(outfile, "</tr>");
      } else {
        if (hashead) std::fprintf(outfile, " For %s\n", head.c_str());
        std::fprintf(outfile, "     %s          %14.6lf   ", label.c_str(), gamma[i]);
        for (int c = 0; c < D; ++c) std::fprintf(outfile, "   %7.3lf", C[c * F + i]);
        std::fprintf(outfile, "\n");
      }
    }
    // S = C V C'
    std::vector<double> CV(static_cast<size_t>(D) * F, 0.0), S(static_cast<size_t>(D) * D, 0.0),
        Si(static_cast<size_t>(D) * D, 0.0), work(std::max(3, D * (D + 1) / 2)), h(D, 0.0);
    // CV = C V is held column-major, D x F. V is addressed through ld because its leading
    // dimension may differ from F, whereas C is stored row by row.
    for (int c = 0; c < D; ++c)
      for (int k = 0; k < F; ++k) {
        double s = 0.0;
        for (int l = 0; l < F; ++l) s += C[c * F + l] * V[l + static_cast<size_t>(k) * ld];
        CV[c + static_cast<size_t>(k) * D] = s;
      }
    for (int a = 0; a < D; ++a)
      for (int b = 0; b < D; ++b) {
        double s = 0.0;
        for (int k = 0; k < F; ++k) s += CV[a + static_cast<size_t>(k) * D] * C[b * F + k];
        S[a + b * D] = s;
      }
    // The checks run from cheap to costly and stop at the first failure. The diagonal test also
    // protects the square roots taken later for the standard errors, and syminvdet leaves in Si
    // the inverse that the chi-square uses.
    bool bad = false;
    for (int a = 0; a < D; ++a)
      if (S[a + a * D] < 0.0) bad = true;
    if (!bad && veq::badcorr(D, S.data(), D)) bad = true;
    if (!bad && !veq::posdefcheck(D, S.data(), nullptr, D)) bad = true;
    if (!bad && veq::syminvdet(D, S.data(), Si.data(), work.data(), D, D) != 0) bad = true;
    if (bad) {
      // The table is still open here, since the code that normally closes it comes after the
      // estimates.
      if (htmlmode) std::fprintf(outfile, "</tbody></table>\n");
      nl();
      std::fprintf(outfile, "It appears that the %ld constrasts you are testing are not independent.", static_cast<long>(D));
      nl();
      std::fprintf(outfile, "The chi-square cannot be computed.");
      nl();
      continue;
    }
    // h = C gamma, the estimated contrasts; the sums rely on h having been zeroed for this
    // hypothesis.
    for (int c = 0; c < D; ++c)
      for (int k = 0; k < F; ++k) h[c] += C[c * F + k] * gamma[k];
    if (htmlmode) {
      std::fprintf(outfile, "<tr><td style='border:none' colspan=2>Estimate</td>");
      for (int c = 0; c < D; ++c) std::fprintf(outfile, "<td align=right style='border:none' >%7.4lf</td>", h[c]);
      std::fprintf(outfile, "</tr>\n<tr>");
      std::fprintf(outfile, "<td style='border:none' colspan=2>Standard error of estimate</td>");
      for (int c = 0; c < D; ++c)
        std::fprintf(outfile, "<td align=right style='border:none' >%7.4lf</td>", std::sqrt(S[c + c * D]));
      std::fprintf(outfile, "</tr>\n</tbody></table>\n");
    } else {
      dashes(77);
      std::fprintf(outfile, " Estimate%s", std::string(39, ' ').c_str());
      for (int c = 0; c < D; ++c) std::fprintf(outfile, " %9.5lf", h[c]);
      std::fprintf(outfile, "\n Standard Error of estimate%s", std::string(21, ' ').c_str());
      for (int c = 0; c < D; ++c) std::fprintf(outfile, " %9.5lf", std::sqrt(S[c + c * D]));
      std::fprintf(outfile, "\n");
    }
    // The quadratic form h' S^-1 h. With one contrast it is the squared ratio of estimate to
    // standard error: h = 2 and S = 4 give X = 4 / 4 = 1.
    double X = 0.0;
    for (int a = 0; a < D; ++a)
      for (int b = 0; b < D; ++b) X += h[a] * Si[a + b * D] * h[b];
    if (htmlmode) {
      std::fprintf(outfile, "<br>\n&nbsp;&nbsp;&nbsp;&nbsp;");
      std::fprintf(outfile, "&chi;<sup><small>2</small></sup>&nbsp;statistic = %lf<br>", X);
      std::fprintf(outfile, "&nbsp;&nbsp;&nbsp;&nbsp;");
      std::fprintf(outfile, "Degrees of freedom   = %ld<br>", static_cast<long>(D));
      std::fprintf(outfile, "&nbsp;&nbsp;&nbsp;&nbsp;");
      std::fprintf(outfile, "<i>p</i>-value              = ");
      // Below its degrees of freedom the statistic gets a fixed text, which keeps whtail away from
      // the range where its folded z would be wrong.
      if (X < D) {
        std::fprintf(outfile, ">.500<br>");
      } else {
        double p = whtail(X, D);
        if (p < 0.001) std::fprintf(outfile, "<0.001");
        else std::fprintf(outfile, "%lf<br>", p);
      }
      std::fprintf(outfile, "<br>\n<br>\n");
    } else {
      std::fprintf(outfile, "\nChi-square statistic = %lf\n", X);
      std::fprintf(outfile, "Degrees of freedom   = %ld\n", static_cast<long>(D));
      std::fprintf(outfile, "P-value              = ");
      if (X < D) std::fprintf(outfile, ">.500\n");
      else std::fprintf(outfile, "%lf\n", whtail(X, D));
    }
  }
}

}  // namespace veq2
