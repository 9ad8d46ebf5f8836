// The tables of a heterogeneous level-1 variance fit: the model for the level-1 variance and
// the comparison with the homogeneous fit.
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/runinit.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/hetl1var.h"
#include "veq2/results/reportlines.h"
#include "veq2/results/reporttables.h"
#include "veq2/results/hetl1report.h"

namespace veq2 {

using veq::htmlmode;
using veq::outfile;

// Prints each coefficient of the level-1 variance model with its standard error, z-ratio and
// p-value, and stores the standard errors of T in hetl1.tause as a full f x f matrix. Both come
// from the same inverse information matrix.
void printl1varmodel(int P) {
  (void)P;
  int f = est.f, m = hetl1.m;
  // The matrix has the Hn distinct elements of T first and the m variance coefficients after them.
  // With f = 2 and m = 3, Hn = 3 and h = 6, so coefficient k sits at 3 + k.
  int f2 = f * f, Hn = f * (f + 1) / 2, h = Hn + m;
  hetl1.tause.assign(static_cast<size_t>(f2), 0.0);
  std::vector<int> pa(Hn), pb(Hn);
  // Records which row and column of T each packed place stands for: (0,0), (1,0), (1,1) for f = 2.
  for (int i = 0, p = 0; i < f; ++i)
    for (int j = 0; j <= i; ++j, ++p) {
      pa[p] = i;
      pb[p] = j;
    }
  std::vector<double> Iinv;
  if (!hetl1information(Iinv)) {
    std::fprintf(outfile, "\n Cannot compute model for level-1 variance table.\n");
    hetl1.tause.assign(static_cast<size_t>(f2), 0.0);
    // Marks the failure for hetl1report, which looks at the first element.
    if (f2 > 0) hetl1.tause[0] = veq::missingval;
    return;
  }
  auto se = [&](int p) {
    double x = Iinv[p + static_cast<size_t>(p) * h];
    // A diagonal that is not positive has no square root to report.
    return x > 0.0 ? std::sqrt(x) : veq::missingval;
  };
  if (htmlmode) {
    std::fprintf(outfile, "<h4>Model for level-1 variance</h4>");
    std::fprintf(outfile, "%s", veq::kTableStart);
    std::fprintf(outfile, "<td align=left %s>Parameter</td>\n", veq::kHead);
    std::fprintf(outfile, "<td align=right %s>&nbsp;Coefficient</td>\n", veq::kHead);
    std::fprintf(outfile, "<td align=right %s>&nbsp;Standard<br> Error</td>\n", veq::kHead);
    std::fprintf(outfile, "<td align=right %s>&nbsp;<i>Z</i>-ratio</td>\n", veq::kHead);
    std::fprintf(outfile, "<td align=right %s>&nbsp;<i>p</i>-value</td>\n</tr>\n", veq::kHead);
    std::fprintf(outfile, "<tbody>\n");
  } else {
    std::fprintf(outfile, "\n Model for level-1 variance\n");
    dashes(68);
    std::fprintf(outfile, "                                      Standard\n");
    std::fprintf(outfile, "    Parameter        Coefficient      Error       Z-ratio   P-value\n");
    dashes(68);
  }
  for (int k = 0; k < m; ++k) {
    double a = hetl1.alpha[k], s = se(Hn + k);
    double z = a / s;
    double az = std::fabs(z);
    // A polynomial approximation to the two-sided normal tail area: 1 at z = 0 and about 0.050 at
    // z = 1.96.
    double p = std::pow(1.0 + 0.196854 * az + 0.115194 * az * az + 0.000344 * az * az * az + 0.019527 * az * az * az * az,
                        -4.0);
    // The name slot as stored (12 places), which lines the numbers up under the headings.
    const char* name = hetl1.names[k].c;
    if (htmlmode) {
      const char* st = k == m - 1 ? veq::kLast : veq::kRow;
      std::fprintf(outfile, "<tr><td %s>%s,&alpha;<sub><small><i>%d</i></small></sub></td>", st, name, k);
      std::fprintf(outfile, "<td align=right %s>%12.5lf</td>", st, a);
      std::fprintf(outfile, "<td align=right %s>%10.6lf</td>", st, s);
      std::fprintf(outfile, "<td align=right %s>%8.3lf</td>", st, z);
      std::fprintf(outfile, "<td align=right %s>%5.3lf</td></tr>", st, p);
    } else {
      std::fprintf(outfile, " %s,alpha%d", name, k);
      std::fprintf(outfile, "%12.5lf    %10.6lf   %8.3lf     %5.3lf\n", a, s, z, p);
    }
  }
  if (htmlmode) std::fprintf(outfile, "</tbody></table>\n");
  else dashes(68);
  for (int p = 0; p < Hn; ++p) {
    double s = se(p);
    // Each element is written on both sides of the diagonal, so readers may index it either way
    // round.
    hetl1.tause[pa[p] + static_cast<size_t>(pb[p]) * f] = s;
    hetl1.tause[pb[p] + static_cast<size_t>(pa[p]) * f] = s;
  }
}

// The variance table must come first, because it fills the tause that the return value tests. The
// result is 1 when standard errors of T are there to print, and 0 without a listing, after a
// failed inversion or when T is empty.
int hetl1report(double L) {
  if (!outfile) return 0;
  printl1varmodel(est.P);
  printfitsummary(hetl1.Lhom, L, hetl1.fixstart);
  return !hetl1.tause.empty() && !veq::ismissing(hetl1.tause[0]);
}

}  // namespace veq2
