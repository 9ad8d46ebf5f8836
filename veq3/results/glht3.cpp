#include "veq3/results/glht3.h"

#include <algorithm>
#include <cstdio>

#include "common/stats/glht.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"

namespace veq3 {

using veq::htmlmode;
using veq::kHead;
using veq::kLast;
using veq::kRow;
using veq::outfile;

namespace {

void rule77() { std::fprintf(outfile, " %s\n", std::string(77, '-').c_str()); }
void br() { veq::outnewline(outfile); }

bool printable(const std::string& head) {
  std::string first = head.substr(0, std::min<size_t>(12, head.size()));
  return first.find_first_not_of(' ') != std::string::npos;
}

void tablehead(int t, int m) {
  if (htmlmode) {
    std::fprintf(outfile, "<h5>Results of General Linear Hypothesis Testing - Test %d</h5>", t);
    std::fputs(veq::kTableStart, outfile);
    std::fprintf(outfile, "<td align=right %s>&nbsp;</td>\n", kHead);
    std::fprintf(outfile, "<td align=right %s>&nbsp;Coefficients&nbsp;</td>\n", kHead);
    std::fprintf(outfile, "<td align=center %s colspan=%d>&nbsp;Contrast&nbsp;</td></tr>\n", kHead, m);
    std::fprintf(outfile, "<tbody>\n");
  } else {
    std::fprintf(outfile, "\f                Results of General Linear Hypothesis Testing\n");
    rule77();
    std::fprintf(outfile, "                            Coefficients      Contrast\n");
    rule77();
  }
}

void contrastrows(int n, const double* gamma, const double* C, int m, const std::vector<GammaLabel3>& labels) {
  static const GammaLabel3 none;
  for (int g = 0; g < n; ++g) {
    const GammaLabel3& l = static_cast<size_t>(g) < labels.size() ? labels[g] : none;
    if (htmlmode) {
      const char* style = g == n - 1 ? kLast : kRow;
      std::fprintf(outfile, "<tr>");
      if (printable(l.head1)) std::fprintf(outfile, "<td %s colspan=%d>For %s</td></tr><tr>", kRow, m + 2, l.head1.c_str());
      if (printable(l.head2))
        std::fprintf(outfile, "<td %s colspan=%d>&nbsp;&nbsp;&nbsp;&nbsp;For %s</td></tr><tr>", kRow, m + 2,
                     l.head2.c_str());
      std::fprintf(outfile, "<td %s>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;%s</td><td align=right %s>%14.6lf</td>",
                   style, l.label.c_str(), style, gamma[g]);
      for (int c = 0; c < m; ++c) std::fprintf(outfile, "<td align=right %s>%7.4lf</td>", style, C[static_cast<size_t>(c) * n + g]);
      std::fprintf(outfile, "</tr>\n");
    } else {
      if (printable(l.head1)) std::fprintf(outfile, " For %s\n", l.head1.c_str());
      if (printable(l.head2)) std::fprintf(outfile, "    For %s\n", l.head2.c_str());
      std::fprintf(outfile, "         %s  %14.6lf ", l.label.c_str(), gamma[g]);
      for (int c = 0; c < m; ++c) std::fprintf(outfile, "   %7.3lf", C[static_cast<size_t>(c) * n + g]);
      std::fprintf(outfile, "\n");
    }
  }
}

void results(const veq::GlhtTest& r, int m) {
  if (htmlmode) {
    std::fprintf(outfile, "<tr><td style='border:none' colspan=2>Estimate</td>");
    for (int c = 0; c < m; ++c) std::fprintf(outfile, "<td align=right style='border:none' >%7.4lf</td>", r.est[c]);
    std::fprintf(outfile, "</tr>\n<tr>");
    std::fprintf(outfile, "<td style='border:none' colspan=2>Standard error of estimate</td>");
    for (int c = 0; c < m; ++c) std::fprintf(outfile, "<td align=right style='border:none' >%7.4lf</td>", r.se[c]);
    std::fprintf(outfile, "</tr>\n</tbody></table>\n");
    std::fprintf(outfile, "<br>\n");
    std::fprintf(outfile, "&nbsp;&nbsp;&nbsp;&nbsp;&chi;<sup><small>2</small></sup>&nbsp;statistic = %lf<br>", r.chi2);
    std::fprintf(outfile, "&nbsp;&nbsp;&nbsp;&nbsp;Degrees of freedom   = %ld<br>", static_cast<long>(m));
    std::fprintf(outfile, "&nbsp;&nbsp;&nbsp;&nbsp;<i>p</i>-value              = ");
    if (!r.pknown) {
      std::fprintf(outfile, ">.500<br>");
    } else {
      if (r.p < 0.001) std::fprintf(outfile, "&lt;0.001");
      else std::fprintf(outfile, "%lf<br>", r.p);
      std::fprintf(outfile, "<br>\n<br>\n");
    }
  } else {
    rule77();
    std::fprintf(outfile, " Estimate%31s", "");
    for (int c = 0; c < m; ++c) std::fprintf(outfile, " %9.5lf", r.est[c]);
    std::fprintf(outfile, "\n Standard Error of estimate%13s", "");
    for (int c = 0; c < m; ++c) std::fprintf(outfile, " %9.5lf", r.se[c]);
    std::fprintf(outfile, "\n");
    std::fprintf(outfile, "\nChi-square statistic = %lf\n", r.chi2);
    std::fprintf(outfile, "Degrees of freedom   = %ld\n", static_cast<long>(m));
    std::fprintf(outfile, "P-value              = ");
    if (!r.pknown) std::fprintf(outfile, ">.500\n");
    else std::fprintf(outfile, "%lf\n", r.p);
  }
}

}  // namespace

int havehypotheses(const HypothesisSet3& h) {
  for (short c : h.counts)
    if (c > 0) return 1;
  return 0;
}

void glht(int n, const double* gamma, const double* v, int ldv, const HypothesisSet3& h,
          const std::vector<GammaLabel3>& labels) {
  if (!outfile || n <= 0) return;
  if (!h.counts.empty() && h.counts[0] > n) {
    std::fprintf(outfile, "Sorry, but the number of contrasts cannot exceed the number of gammas.");
    br();
    return;
  }
  int last = 0;
  for (size_t t = 0; t < h.counts.size(); ++t)
    if (h.counts[t] > 0) last = static_cast<int>(t) + 1;
  size_t first = 0;  // index of the hypothesis's first contrast
  for (int t = 0; t < last; ++t) {
    int m = h.counts[t];
    if (m <= 0) {
      // A hypothesis number left out: say so and test the later ones all the same.
      std::fprintf(outfile, "\nNote: no contrasts were given for hypothesis %d.", t + 1);
      br();
      continue;
    }
    if ((first + m) * static_cast<size_t>(n) > h.contrasts.size()) break;
    const double* C = h.contrasts.data() + first * n;
    first += static_cast<size_t>(m);
    tablehead(t + 1, m);
    contrastrows(n, gamma, C, m, labels);
    veq::GlhtTest r = veq::glhttest(n, gamma, v, ldv, C, m);
    if (!r.ok) {
      if (htmlmode) std::fprintf(outfile, "</tbody></table>\n");
      br();
      std::fprintf(outfile, "It appears that the %ld constrasts you are testing are not independent.", static_cast<long>(m));
      br();
      std::fprintf(outfile, "The chi-square cannot be computed.");
      br();
      continue;
    }
    results(r, m);
  }
}

}  // namespace veq3
