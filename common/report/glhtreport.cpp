/*
 * Splits a run's stored contrasts into hypotheses and prints the frame around each test.
 * forhypotheses hands each usable hypothesis to a callback. For one test the order is glhthead,
 * the caller's own rows, then glhtresults, because in HTML the first opens a table that the last
 * closes. Output goes to the global outfile, which is not checked for null here.
 */
#include "common/report/glhtreport.h"

#include <cstdio>
#include <string>

#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/report/report.h"

namespace veq {

void forhypotheses(int n, std::span<const short> counts, std::span<const double> contrasts,
                   const std::function<void(int t, const double* C, int m)>& test) {
  if (!counts.empty() && counts[0] > n) {
    std::fprintf(outfile, "Sorry, but the number of contrasts cannot exceed the number of gammas.");
    outnewline(outfile);
    return;
  }
  // Trailing zero counts are cut off so that unused places at the end bring no notes. Counts 2, 0,
  // 1, 0 give last = 3: hypothesis 1 takes contrasts 0 and 1, 2 gets a note, and 3 takes contrast
  // 2.
  size_t last = 0;
  for (size_t t = 0; t < counts.size(); ++t)
    if (counts[t] > 0) last = t + 1;
  size_t first = 0;  // the hypothesis's first contrast
  for (size_t t = 0; t < last; ++t) {
    int m = counts[t];
    if (m <= 0) {
      // A hypothesis number left out: say so and test the later ones all the same.
      std::fprintf(outfile, "\nNote: no contrasts were given for hypothesis %d.", static_cast<int>(t) + 1);
      outnewline(outfile);
      continue;
    }
    // The whole hypothesis must fit before its pointer is formed. With n = 3, 9 stored weights,
    // first = 2 and m = 2, 12 exceeds 9 and the loop ends; later hypotheses would start no
    // earlier.
    if ((first + m) * static_cast<size_t>(n) > contrasts.size()) break;
    const double* C = contrasts.data() + first * n;
    first += static_cast<size_t>(m);
    test(static_cast<int>(t) + 1, C, m);
  }
}

// The contrast heading spans m columns, so the caller's rows need m weight cells each. The number
// t appears only in the HTML heading; the text form starts a new page instead.
void glhthead(int t, int m) {
  if (htmlmode) {
    std::fprintf(outfile, "<h5>Results of General Linear Hypothesis Testing - Test %d</h5>", t);
    std::fputs(kTableStart, outfile);
    std::fprintf(outfile, "<td align=right %s>&nbsp;</td>\n", kHead);
    std::fprintf(outfile, "<td align=right %s>&nbsp;Coefficients&nbsp;</td>\n", kHead);
    std::fprintf(outfile, "<td align=center %s colspan=%d>&nbsp;Contrast&nbsp;</td></tr>\n", kHead, m);
    std::fprintf(outfile, "<tbody>\n");
  } else {
    std::fprintf(outfile, "\f                Results of General Linear Hypothesis Testing\n");
    rule(outfile, 77);
    std::fprintf(outfile, "                            Coefficients      Contrast\n");
    rule(outfile, 77);
  }
}

void glhtresults(const GlhtTest& r, int m, const GlhtLayout& layout) {
  // This path has to close the HTML table itself, as it returns before the estimate rows that
  // otherwise end it.
  if (!r.ok) {
    if (htmlmode) std::fprintf(outfile, "</tbody></table>\n");
    outnewline(outfile);
    std::fprintf(outfile, "It appears that the %ld constrasts you are testing are not independent.", static_cast<long>(m));
    outnewline(outfile);
    std::fprintf(outfile, "The chi-square cannot be computed.");
    outnewline(outfile);
    return;
  }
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
      if (layout.htmlbreaksalways) std::fprintf(outfile, "<br>\n<br>\n");
    } else {
      if (r.p < 0.001) std::fprintf(outfile, "&lt;0.001");
      else std::fprintf(outfile, "%lf<br>", r.p);
      std::fprintf(outfile, "<br>\n<br>\n");
    }
    return;
  }
  // " Standard Error of estimate" is 18 places longer than " Estimate": the values line up.
  rule(outfile, 77);
  std::fprintf(outfile, " Estimate%s", std::string(layout.estimatepad, ' ').c_str());
  for (int c = 0; c < m; ++c) std::fprintf(outfile, " %9.5lf", r.est[c]);
  // The default pad of 31 starts both rows' values after 40 characters: 9 + 31 and 27 + 13. A pad
  // below 18 would turn negative here and become a huge string length, so 18 is the least allowed.
  std::fprintf(outfile, "\n Standard Error of estimate%s", std::string(layout.estimatepad - 18, ' ').c_str());
  for (int c = 0; c < m; ++c) std::fprintf(outfile, " %9.5lf", r.se[c]);
  std::fprintf(outfile, "\n");
  std::fprintf(outfile, "\nChi-square statistic = %lf\n", r.chi2);
  std::fprintf(outfile, "Degrees of freedom   = %ld\n", static_cast<long>(m));
  std::fprintf(outfile, "P-value              = ");
  if (!r.pknown) std::fprintf(outfile, ">.500\n");
  else std::fprintf(outfile, "%lf\n", r.p);
}

}  // namespace veq
