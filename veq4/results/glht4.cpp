// General linear hypothesis tests of the fixed effects: per hypothesis the table of the gammas
// with the contrast weights and the Wald chi-square that all its contrasts are zero.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/report/glhtreport.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "common/stats/glht.h"
#include "veq4/model/estimstate.h"
#include "veq4/model/runstate.h"
#include "veq4/results/fittables.h"
#include "veq4/results/tablebits.h"

namespace veq4 {

namespace {

using veq::finitefmt;
using veq::htmlmode;
using veq::outfile;

// The gammas with the m contrasts of C (contrast c at C + c*p) as weight columns.
void contrastrows(int p, const double* C, int m) {
  for (int g = 0; g < p; ++g) {
    const std::string gs = finitefmt(htmlmode ? "%13.6lf" : "%14.6lf", est.gammas[static_cast<size_t>(g)]);
    if (htmlmode) {
      const char* st = g == p - 1 ? veq::kLast : veq::kRow;
      std::fputs("<tr>", outfile);
      forcell(g, st, true);
      std::fprintf(outfile, "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;%s</td>\n", gammalabel(g, 3).c_str());
      std::fprintf(outfile, "<td align=right valign=bottom %s>", st);
      std::fprintf(outfile, "%s</td>\n", gs.c_str());
      for (int c = 0; c < m; ++c)
        std::fprintf(outfile, "<td align=right %s>%7.3lf</td>", st, C[static_cast<size_t>(c) * p + g]);
      std::fputs("</tr>\n", outfile);
    } else {
      forlines(g);
      std::fprintf(outfile, "         %s  %s ", gammalabel(g, 3).c_str(), gs.c_str());
      for (int c = 0; c < m; ++c) std::fprintf(outfile, " %7.3lf", C[static_cast<size_t>(c) * p + g]);
      std::fputs("\n", outfile);
    }
  }
  if (htmlmode) std::fputs("</tbody></table>\n", outfile);
}

// The chi-square of the hypothesis, or the note that its contrasts are not independent.
void testresults(const veq::GlhtTest& r, int m) {
  if (!r.ok) {
    if (htmlmode)
      std::fprintf(outfile,
                   "<br>It appears that the %ld constrasts you are testing are not independent.&nbsp;&nbsp;The "
                   "chi-square cannot be computed.<br>",
                   static_cast<long>(m));
    else
      std::fprintf(outfile,
                   "\nIt appears that the %ld constrasts you are testing are not independent.  The chi-square "
                   "cannot be computed.\n",
                   static_cast<long>(m));
    return;
  }
  const std::string chi = finitefmt("%lf", r.chi2);
  if (htmlmode) {
    std::fprintf(outfile, "<br>&chi;<sup><small>2</small></sup>&nbsp;statistic = %s<br>", chi.c_str());
    std::fprintf(outfile, "Degrees of freedom   = %ld<br>", static_cast<long>(m));
    std::fputs("<i>p</i>-value              = ", outfile);
    if (!r.pknown) std::fputs(">.500<br>", outfile);
    else if (r.p < 0.001) std::fputs("&lt;0.001", outfile);
    else std::fprintf(outfile, "%s<br>", finitefmt("%lf", r.p).c_str());
  } else {
    std::fprintf(outfile, "\nChi-square statistic = %s\n", chi.c_str());
    std::fprintf(outfile, "Degrees of freedom   = %ld\n", static_cast<long>(m));
    std::fputs("P-value              = ", outfile);
    if (!r.pknown) std::fputs(">.500\n", outfile);
    else std::fprintf(outfile, "%s\n", finitefmt("%lf", r.p).c_str());
  }
}

}  // namespace

void glht(double* w) {
  static_cast<void>(w);  // the inversion of C'VC keeps its own work storage
  const int p = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(sizes.p, 0)), est.gammas.size()));
  if (!outfile || p <= 0 || settings.contrasts.empty()) return;
  if (est.gamcov.size() < static_cast<size_t>(p) * static_cast<size_t>(p)) return;
  // The contrasts hypothesis after hypothesis, p weights each (a short row padded with zeros).
  std::vector<double> C;
  C.reserve(settings.contrasts.size() * static_cast<size_t>(p));
  for (const std::vector<double>& row : settings.contrasts)
    for (int g = 0; g < p; ++g) C.push_back(static_cast<size_t>(g) < row.size() ? row[static_cast<size_t>(g)] : 0.0);
  std::vector<short> counts(std::begin(settings.hyprows), std::end(settings.hyprows));
  veq::forhypotheses(p, counts, C, [&](int t, const double* Ct, int m) {
    veq::glhthead(t, m);
    contrastrows(p, Ct, m);
    testresults(veq::glhttest(p, est.gammas.data(), est.gamcov.data(), p, Ct, m), m);
  });
}

}  // namespace veq4
