/*
 * Prints the contrast table of each hypothesis about the fixed effects and then its Wald test.
 * Each test goes through three steps in listing order: the heading, one row per coefficient, and
 * the results computed by the common test routine. Labels come from the model arrays and contrasts
 * from the settings.
 */
#include "veq2/results/glht.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/report/glhtreport.h"
#include "common/stats/glht.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "veq2/model/modelspec.h"

namespace veq2 {

using veq::htmlmode;
using veq::kLast;
using veq::kRow;
using veq::outfile;

int havecontrasts() {
  // One test with a positive row count is enough.
  for (short n : settings.ncontrasts)
    if (n > 0) return 1;
  return 0;
}

// X = (C gamma)' (C V C')^-1 (C gamma) for each test's contrast matrix C.
void glht(int F, const double* gamma, const double* V, int ld) {
  if (!outfile) return;
  veq::forhypotheses(F, settings.ncontrasts, settings.contrasts, [&](int t, const double* C, int D) {
    veq::glhthead(t, D);
    for (int i = 0; i < F; ++i) {
      const char* style = i == F - 1 ? kLast : kRow;
      // A coefficient beyond the end of the label arrays gets an empty label instead of an access
      // out of range.
      std::string head = static_cast<size_t>(i) < mia.gammalabel1.size() ? mia.gammalabel1[i] : std::string();
      // A heading line appears only when something other than blanks stands in its first 12
      // places.
      bool hashead = head.substr(0, 12).find_first_not_of(' ') != std::string::npos && !head.empty();
      std::string label = static_cast<size_t>(i) < mia.gammalabel2.size() ? mia.gammalabel2[i] : std::string();
      if (htmlmode) {
        std::fprintf(outfile, "<tr>");
        // The heading spans the label, the estimate and the D contrast columns.
        if (hashead) std::fprintf(outfile, "<td %s colspan=%d>For %s</td></tr><tr>", kRow, D + 2, head.c_str());
        std::fprintf(outfile, "<td %s>&nbsp;&nbsp;&nbsp;&nbsp;%s</td><td align=right %s>%14.6lf</td>", style,
                     label.c_str(), style, gamma[i]);
        // C holds one contrast after another, F values each, while the table shows contrasts as
        // columns. With F = 3, contrast 1 of coefficient 2 is C[5].
        for (int c = 0; c < D; ++c) std::fprintf(outfile, "<td align=right %s>%7.4lf</td>", style, C[c * F + i]);
        std::fprintf(outfile, "</tr>");
      } else {
        if (hashead) std::fprintf(outfile, " For %s\n", head.c_str());
        std::fprintf(outfile, "     %s          %14.6lf   ", label.c_str(), gamma[i]);
        for (int c = 0; c < D; ++c) std::fprintf(outfile, "   %7.3lf", C[c * F + i]);
        std::fprintf(outfile, "\n");
      }
    }
    veq::glhtresults(veq::glhttest(F, gamma, V, ld, C, D), D, {.estimatepad = 39, .htmlbreaksalways = true});
  });
}

}  // namespace veq2
