/*
 * Prints the general linear hypothesis tests of the fixed effects, as text or HTML. glht takes the
 * hypotheses one at a time: a heading, the contrast table from contrastrows, then the test
 * results. The shared veq helpers do the walking through the contrasts and the statistics; the
 * code here lays out the rows.
 */
#include "veq3/results/glht3.h"

#include <algorithm>
#include <cstdio>

#include "common/report/glhtreport.h"
#include "common/stats/glht.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"

namespace veq3 {

using veq::htmlmode;
using veq::kLast;
using veq::kRow;
using veq::outfile;

namespace {

// Looks at the first 12 characters, so a heading of 12 blanks followed by text counts as blank,
// and so does an empty one.
bool printable(const std::string& head) {
  std::string first = head.substr(0, std::min<size_t>(12, head.size()));
  return first.find_first_not_of(' ') != std::string::npos;
}

void contrastrows(int n, const double* gamma, const double* C, int m, const std::vector<GammaLabel3>& labels) {
  static const GammaLabel3 none;
  for (int g = 0; g < n; ++g) {
    const GammaLabel3& l = static_cast<size_t>(g) < labels.size() ? labels[g] : none;
    if (htmlmode) {
      const char* style = g == n - 1 ? kLast : kRow;
      std::fprintf(outfile, "<tr>");
      // The heading spans the label, the estimate and the m contrast columns, 4 columns for m = 2.
      // It closes its own row and opens the next, so the gamma's cells below always start inside
      // an open row.
      if (printable(l.head1)) std::fprintf(outfile, "<td %s colspan=%d>For %s</td></tr><tr>", kRow, m + 2, l.head1.c_str());
      if (printable(l.head2))
        std::fprintf(outfile, "<td %s colspan=%d>&nbsp;&nbsp;&nbsp;&nbsp;For %s</td></tr><tr>", kRow, m + 2,
                     l.head2.c_str());
      std::fprintf(outfile, "<td %s>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;%s</td><td align=right %s>%14.6lf</td>",
                   style, l.label.c_str(), style, gamma[g]);
      // Contrasts lie one after another with n weights each: for n = 3, weight g = 2 of contrast c
      // = 1 is C[5].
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

}  // namespace

int havehypotheses(const HypothesisSet3& h) {
  for (short c : h.counts)
    if (c > 0) return 1;
  return 0;
}

void glht(int n, const double* gamma, const double* v, int ldv, const HypothesisSet3& h,
          const std::vector<GammaLabel3>& labels) {
  if (!outfile || n <= 0) return;
  veq::forhypotheses(n, h.counts, h.contrasts, [&](int t, const double* C, int m) {
    veq::glhthead(t, m);
    contrastrows(n, gamma, C, m, labels);
    veq::glhtresults(veq::glhttest(n, gamma, v, ldv, C, m), m, {.estimatepad = 31, .htmlbreaksalways = false});
  });
}

}  // namespace veq3
