#include "common/report/fitsummary.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "common/report/output.h"
#include "common/stats/distrib.h"

namespace veq {

namespace {

constexpr const char* kRuleStyle = "style='border:none;border-bottom:solid windowtext 1.5pt;padding:0in 5.4pt 0in 5.4pt'";
constexpr const char* kHeadStyle =
    "style='border:none;border-top:solid windowtext 1.5pt;border-bottom:solid windowtext 1.5pt;padding:0in 5.4pt 0in 5.4pt'";
constexpr const char* kPlainStyle = "style='border:none;padding:0in 5.4pt 0in 5.4pt'";

bool html() { return htmlmode != 0; }
void nl() { outnewline(outfile); }
double chitail(double chi, int df) { return normprob(1, df, chi); }

}  // namespace

void printfitsummary(const std::vector<ModelFit>& list) {
  FILE* fp = outfile;
  if (!fp || list.size() < 2) return;
  const bool h = html();
  const std::string rule = " " + std::string(67, '-') + "\n";
  if (h) {
    std::fputs("<h3>Summary of Model Fit</h3><table border=1 cellpadding=3 style='border-collapse:collapse;border:none'>\n<tr>\n", fp);
    std::fprintf(fp, "<td align=left %s>Model</td>\n", kHeadStyle);
    std::fprintf(fp, "<td align=right %s>Number of<br>Parameters</td>\n", kHeadStyle);
    std::fprintf(fp, "<td align=right %s>Deviance</td>\n</tr>\n", kHeadStyle);
    std::fputs("<tbody>", fp);
  } else {
    std::fputs("\n\nSummary of Model Fit\n\n", fp);
    std::fputs(rule.c_str(), fp);
    std::fputs(" Model                                Number of         Deviance\n", fp);
    std::fputs("                                      Parameters\n", fp);
    std::fputs(rule.c_str(), fp);
  }
  const char* s2 = h ? "&sigma;<sup>2</sup>" : "sigma_squared";
  for (size_t k = 0; k < list.size(); ++k) {
    const ModelFit& m = list[k];
    const int no = static_cast<int>(k) + 1;
    const bool lastrow = k + 1 == list.size();
    const char* style = lastrow ? kRuleStyle : kPlainStyle;
    if (h) {
      std::fputs("<tr>", fp);
      if (m.structure == kUnrestricted) std::fprintf(fp, "<td align=left %s>1. Unrestricted</td>", kPlainStyle);
      else if (m.structure == kHomogeneous) std::fprintf(fp, "<td align=left %s>%1d. Homogeneous %s</td>", style, no, s2);
      else if (m.structure == kHeterogeneous) std::fprintf(fp, "<td align=left %s>%1d. Heterogeneous %s</td>", style, no, s2);
      else if (m.structure == kLogLinear) std::fprintf(fp, "<td align=left %s>%1d. Log-linear</td>", style, no);
      else std::fprintf(fp, "<td align=left %s>%1d. First order Autoregressive</td>", style, no);
      const char* cs = m.structure == kUnrestricted ? kPlainStyle : style;
      std::fprintf(fp, "<td align=center %s>%d</td>", cs, m.nparams);
      if (lastrow && k >= 2) std::fprintf(fp, "<td align=right %s>%12.5lf</td></tr>", cs, m.deviance);
      else std::fprintf(fp, "<td %s>%12.5lf</td></tr>", cs, m.deviance);
    } else {
      const char* fmt = m.structure == kUnrestricted ? " 1. Unrestricted                         %3d         %12.5lf\n"
                        : m.structure == kHomogeneous  ? " %1d. Homogeneous sigma_squared            %3d         %12.5lf\n"
                        : m.structure == kHeterogeneous   ? " %1d. Heterogeneous sigma_squared          %3d         %12.5lf\n"
                        : m.structure == kLogLinear     ? " %1d. Log-linear                           %3d         %12.5lf\n"
                                                     : " %1d. First-order Autoregressive           %3d         %12.5lf\n";
      if (m.structure == kUnrestricted) std::fprintf(fp, fmt, m.nparams, m.deviance);
      else std::fprintf(fp, fmt, no, m.nparams, m.deviance);
    }
  }
  if (h) {
    std::fputs("</tbody></table>", fp);
    nl();
    std::fputs("<table border=1 cellpadding=3 style='border-collapse:collapse;border:none'>\n<tr>\n", fp);
    std::fprintf(fp, "<td align=left %s>Model Comparison</td>\n", kHeadStyle);
    std::fprintf(fp, "<td align=center %s>&chi;<sup><small>2</small></sup></td>\n", kHeadStyle);
    std::fprintf(fp, "<td align=right %s>&nbsp;&nbsp;<i>d.f.</i></td>\n", kHeadStyle);
    std::fprintf(fp, "<td align=right %s><i>p</i>-value</td></tr>\n<tbody>\n", kHeadStyle);
  } else {
    std::fputs("\n", fp);
    std::fputs(rule.c_str(), fp);
    std::fputs(" Model Comparison                 Chi_square       df    P-value\n", fp);
    std::fputs(rule.c_str(), fp);
  }
  auto compare = [&](int a, int b, bool lastrow) {
    const ModelFit& ma = list[static_cast<size_t>(a - 1)];
    const ModelFit& mb = list[static_cast<size_t>(b - 1)];
    const double chi = std::fabs(mb.deviance - ma.deviance);
    const int df = std::abs(mb.nparams - ma.nparams);
    const bool big = chi < df || df == 0;
    const double p = big ? 1.0 : chitail(chi, df);
    const char* style = lastrow ? kRuleStyle : kPlainStyle;
    if (h) {
      std::fprintf(fp, "<tr><td %s>Model %d vs Model %d</td>", style, a, b);
      std::fprintf(fp, "<td align=right %s>%12.5lf</td>", style, chi);
      std::fprintf(fp, "<td align=right %s>%d</td>", style, df);
      if (big) std::fprintf(fp, "<td align=right %s>&gt;0.500</td>", style);
      else if (p < 0.001) std::fprintf(fp, "<td align=right %s>&lt;0.001</td>", style);
      else std::fprintf(fp, "<td align=right %s>%5.3lf</td>", style, p);
      std::fputs("</tr>\n", fp);
    } else {
      std::fprintf(fp, " Model %1d vs Model %1d              %12.5lf     %3d     ", a, b, chi, df);
      if (big) std::fputs(">0.500", fp);
      else if (p < 0.001) std::fputs("<0.001", fp);
      else std::fprintf(fp, "%5.3lf", p);
      std::fputs("\n", fp);
    }
  };
  compare(1, 2, list.size() == 2);
  if (list.size() == 3) {
    compare(1, 3, false);
    compare(2, 3, true);
  }
  if (h) std::fputs("</tbody></table>\n", fp);
}


void writevec(FILE* fp, int n, const double* values) {
  for (int k = 0; k < n; ++k) {
    std::fprintf(fp, "%15.7lf ", values[k]);
    if ((k + 1) % 60 == 0 && k + 1 < n) std::fputs("\n", fp);
  }
  std::fputs("\n", fp);
}

}  // namespace veq
