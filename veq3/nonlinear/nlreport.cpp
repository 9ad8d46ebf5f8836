/*
 * Writes a P x P tau table to the listing, as plain text or, with htmlmode set, as an HTML table.
 * nlpisetable writes a heading and hands the standard errors to nlpitable, so estimates and errors
 * share one layout. Both write straight to outfile, so it must be open.
 */
#include "veq3/nonlinear/nlreport.h"

#include <cstdio>

#include "common/report/output.h"

namespace veq3 {

void nlpitable(int P, const double* T, const NlReportLayout& layout) {
  FILE* fp = veq::outfile;
  if (veq::htmlmode) std::fputs("<table border=0 cellpadding=0><tbody>", fp);
  for (int a = 0; a < P; ++a) {
    const char* name = a < static_cast<int>(layout.pinames.size()) ? layout.pinames[a].c_str() : "";
    // A row without an entry in the layout gets a blank name and its own index as number.
    const int num = a < static_cast<int>(layout.pinumbers.size()) ? layout.pinumbers[a] : a;
    if (veq::htmlmode) {
      std::fprintf(fp, "<tr><td>%8.8s,%s<sub><small><i>%d</i></small></sub>", name, layout.l1coef.c_str(), num);
      std::fputs("</td>", fp);
    } else {
      std::fprintf(fp, " %8.8s,%s%d", name, layout.l1coef.c_str(), num);
    }
    for (int b = 0; b < P; ++b)
      std::fprintf(fp, veq::htmlmode ? "<td align=right>&nbsp;&nbsp;%12.5lf</td>" : " %12.5lf ", T[a + b * P]);
    std::fputs(veq::htmlmode ? "</tr>\n" : "\n", fp);
  }
  std::fputs(veq::htmlmode ? "</tbody></table>\n" : "\n", fp);
}

void nlpisetable(int P, const double* se, const NlReportLayout& layout) {
  FILE* fp = veq::outfile;
  std::fputs(P > 1 ? "Standard errors" : "Standard error", fp);
  std::fprintf(fp, " of %s", layout.taupiname.c_str());
  veq::outnewline(fp);
  nlpitable(P, se, layout);
}

}  // namespace veq3
