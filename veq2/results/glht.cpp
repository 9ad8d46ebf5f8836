#include "veq2/results/glht.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/stats/glht.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "veq2/model/modelspec.h"
#include "veq2/results/reportlines.h"

namespace veq2 {

using veq::htmlmode;
using veq::kHead;
using veq::kLast;
using veq::kRow;
using veq::kTableStart;
using veq::outfile;

int havecontrasts() {
  for (short n : settings.ncontrasts)
    if (n > 0) return 1;
  return 0;
}

// X = (C gamma)' (C V C')^-1 (C gamma) for each test's contrast matrix C.
void glht(int F, const double* gamma, const double* V, int ld) {
  if (!outfile) return;
  if (settings.ncontrasts[0] > F) {
    std::fprintf(outfile, "Sorry, but the number of contrasts cannot exceed the number of gammas.");
    nl();
    return;
  }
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
    const double* C = settings.contrasts.data() + row0 * F;  // row c at C + c*F
    row0 += static_cast<size_t>(D);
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
    veq::GlhtTest tst = veq::glhttest(F, gamma, V, ld, C, D);
    if (!tst.ok) {
      if (htmlmode) std::fprintf(outfile, "</tbody></table>\n");
      nl();
      std::fprintf(outfile, "It appears that the %ld constrasts you are testing are not independent.", static_cast<long>(D));
      nl();
      std::fprintf(outfile, "The chi-square cannot be computed.");
      nl();
      continue;
    }
    const std::vector<double>& h = tst.est;
    if (htmlmode) {
      std::fprintf(outfile, "<tr><td style='border:none' colspan=2>Estimate</td>");
      for (int c = 0; c < D; ++c) std::fprintf(outfile, "<td align=right style='border:none' >%7.4lf</td>", h[c]);
      std::fprintf(outfile, "</tr>\n<tr>");
      std::fprintf(outfile, "<td style='border:none' colspan=2>Standard error of estimate</td>");
      for (int c = 0; c < D; ++c)
        std::fprintf(outfile, "<td align=right style='border:none' >%7.4lf</td>", tst.se[c]);
      std::fprintf(outfile, "</tr>\n</tbody></table>\n");
    } else {
      dashes(77);
      std::fprintf(outfile, " Estimate%s", std::string(39, ' ').c_str());
      for (int c = 0; c < D; ++c) std::fprintf(outfile, " %9.5lf", h[c]);
      std::fprintf(outfile, "\n Standard Error of estimate%s", std::string(21, ' ').c_str());
      for (int c = 0; c < D; ++c) std::fprintf(outfile, " %9.5lf", tst.se[c]);
      std::fprintf(outfile, "\n");
    }
    double X = tst.chi2;
    if (htmlmode) {
      std::fprintf(outfile, "<br>\n&nbsp;&nbsp;&nbsp;&nbsp;");
      std::fprintf(outfile, "&chi;<sup><small>2</small></sup>&nbsp;statistic = %lf<br>", X);
      std::fprintf(outfile, "&nbsp;&nbsp;&nbsp;&nbsp;");
      std::fprintf(outfile, "Degrees of freedom   = %ld<br>", static_cast<long>(D));
      std::fprintf(outfile, "&nbsp;&nbsp;&nbsp;&nbsp;");
      std::fprintf(outfile, "<i>p</i>-value              = ");
      if (X < D) {
        std::fprintf(outfile, ">.500<br>");
      } else {
        double p = tst.p;
        if (p < 0.001) std::fprintf(outfile, "&lt;0.001");
        else std::fprintf(outfile, "%lf<br>", p);
      }
      std::fprintf(outfile, "<br>\n<br>\n");
    } else {
      std::fprintf(outfile, "\nChi-square statistic = %lf\n", X);
      std::fprintf(outfile, "Degrees of freedom   = %ld\n", static_cast<long>(D));
      std::fprintf(outfile, "P-value              = ");
      if (X < D) std::fprintf(outfile, ">.500\n");
      else std::fprintf(outfile, "%lf\n", tst.p);
    }
  }
}

}  // namespace veq2
