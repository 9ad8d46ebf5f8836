/*
 * Writes a run's covariance-structure results: the model comparison and level-1 parameter tables
 * of the listing, and the separate variance-covariance files. The listing goes to the global
 * outfile, as HTML or text by htmlmode, and both table functions print nothing when outfile is
 * null. The code that fitflaw returns belongs in ModelFit::flaw, by which printfitsummary marks a
 * deviance, skips its comparisons and adds a note. The structure number selects branches, row
 * labels and file names alike, so its values must keep the order of the name tables.
 */
#include "common/report/fitsummary.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/io/outfiles.h"
#include "common/linalg/matcheck.h"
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

// The first check that applies decides, so failed scoring is reported even when the fit did not
// converge either. A stop by the user is no flaw in itself: such a fit goes on to the matrix check
// like a converged one.
int fitflaw(bool converged, bool userstop, bool scoringfailed, int nmats, const int* n, const double* const* mats) {
  if (scoringfailed) return kFitScoringFailed;
  if (!converged && !userstop) return kFitIterLimit;
  // Matrices of order 0 are skipped before their entry in mats is read.
  for (int k = 0; k < nmats; ++k)
    if (n[k] > 0 && badcovmat(n[k], mats[k], nullptr, n[k]) != 0) return kFitNotPosDef;
  return kFitSound;
}

namespace {

// The default stands for kFitNotPosDef, but a sound fit would get that text too, so this is for
// flawed models only.
const char* flawtext(int flaw) {
  switch (flaw) {
    case kFitIterLimit: return "the iterations were stopped prior to convergence";
    case kFitScoringFailed: return "the Fisher scoring algorithm was unable to produce acceptable estimates";
    default: return "a variance-covariance estimate is not positive definite";
  }
}

}  // namespace

// Row numbers come from positions in list, but the unrestricted row prints a literal 1. That model
// therefore has to stand first, or the numbers in the comparisons and notes would not match the
// rows.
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
    const char* mark = m.flaw != kFitSound ? " *" : "";
    if (h) {
      std::fputs("<tr>", fp);
      if (m.structure == kUnrestricted) std::fprintf(fp, "<td align=left %s>1. Unrestricted</td>", kPlainStyle);
      else if (m.structure == kHomogeneous) std::fprintf(fp, "<td align=left %s>%1d. Homogeneous %s</td>", style, no, s2);
      else if (m.structure == kHeterogeneous) std::fprintf(fp, "<td align=left %s>%1d. Heterogeneous %s</td>", style, no, s2);
      else if (m.structure == kLogLinear) std::fprintf(fp, "<td align=left %s>%1d. Log-linear</td>", style, no);
      else std::fprintf(fp, "<td align=left %s>%1d. First order Autoregressive</td>", style, no);
      const char* cs = m.structure == kUnrestricted ? kPlainStyle : style;
      std::fprintf(fp, "<td align=center %s>%d</td>", cs, m.nparams);
      if (lastrow && k >= 2) std::fprintf(fp, "<td align=right %s>%12.5lf%s</td></tr>", cs, m.deviance, mark);
      else std::fprintf(fp, "<td %s>%12.5lf%s</td></tr>", cs, m.deviance, mark);
    } else {
      // The unrestricted format has its number built in and takes two values; the others take the
      // row number first. The call below must branch on the same test, or the arguments would not
      // fit the format.
      const char* fmt = m.structure == kUnrestricted ? " 1. Unrestricted                         %3d         %12.5lf"
                        : m.structure == kHomogeneous  ? " %1d. Homogeneous sigma_squared            %3d         %12.5lf"
                        : m.structure == kHeterogeneous   ? " %1d. Heterogeneous sigma_squared          %3d         %12.5lf"
                        : m.structure == kLogLinear     ? " %1d. Log-linear                           %3d         %12.5lf"
                                                     : " %1d. First-order Autoregressive           %3d         %12.5lf";
      if (m.structure == kUnrestricted) std::fprintf(fp, fmt, m.nparams, m.deviance);
      else std::fprintf(fp, fmt, no, m.nparams, m.deviance);
      std::fprintf(fp, "%s\n", mark);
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
  // Here a and b are model numbers from 1. Absolute differences make the order of the two models
  // irrelevant: deviances 1200.50 and 1210.75 with 10 and 6 parameters give chi 10.25 and df 4.
  auto compare = [&](int a, int b, bool lastrow) {
    const ModelFit& ma = list[static_cast<size_t>(a - 1)];
    const ModelFit& mb = list[static_cast<size_t>(b - 1)];
    const double chi = std::fabs(mb.deviance - ma.deviance);
    const int df = std::abs(mb.nparams - ma.nparams);
    // Equal parameter counts give df 0 and share this branch, so the tail probability is not
    // requested for zero degrees of freedom. The 1.0 is a filler that is not printed, since big is
    // tested before p.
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
  // Model 1 vs 2, and with three models 1 vs 3 and 2 vs 3; a flawed model is compared with none.
  std::vector<std::pair<int, int>> pairs;
  const auto sound = [&](int a) { return list[static_cast<size_t>(a - 1)].flaw == kFitSound; };
  const int nmodels = static_cast<int>(list.size());
  // Pairs are collected before printing because the closing rule belongs to the last one, which
  // depends on the flaws: with model 2 of three flawed, 1 vs 3 alone remains and gets it. Testing
  // nmodels first keeps sound from indexing past a list of two.
  for (const auto& ab : {std::pair<int, int>{1, 2}, {1, 3}, {2, 3}})
    if (ab.second <= nmodels && sound(ab.first) && sound(ab.second)) pairs.push_back(ab);
  for (size_t k = 0; k < pairs.size(); ++k) compare(pairs[k].first, pairs[k].second, k + 1 == pairs.size());
  if (h) std::fputs("</tbody></table>\n", fp);
  bool first = true;
  for (int a = 1; a <= nmodels; ++a)
    if (!sound(a)) {
      if (first && !h) std::fputs("\n", fp);
      first = false;
      std::fprintf(fp, h ? "* Model %d: %s; left out of the comparisons<br>\n" : " * Model %d: %s; left out of the comparisons\n", a,
                   flawtext(list[static_cast<size_t>(a - 1)].flaw));
    }
}


// The test k + 1 < n keeps a full last line from being followed by an empty one: 120 values make
// two lines, 121 make three. With n = 0 only the line break is written.
void writevec(FILE* fp, int n, const double* values) {
  for (int k = 0; k < n; ++k) {
    std::fprintf(fp, "%15.7lf ", values[k]);
    if ((k + 1) % 60 == 0 && k + 1 < n) std::fputs("\n", fp);
  }
  std::fputs("\n", fp);
}

// A row of M lies scattered at steps of n, while writevec wants adjacent values, so each row is
// copied out first. In a 2 x 3 matrix, row 1 takes M[1], M[3] and M[5].
void writematrixrows(FILE* fp, int n, int m, const double* M) {
  std::vector<double> row(static_cast<size_t>(m));
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < m; ++k) row[static_cast<size_t>(k)] = M[i + k * n];
    writevec(fp, m, row.data());
  }
}

// structure indexes the name table unchecked, so it must be one of the five listed there.
void writegamvcvfile(int structure, const char* mode, int F, const double* gammas, const double* gammacov) {
  FILE* fp = openoutput(kGamVcvNames[structure], mode);
  writevec(fp, F, gammas);
  writematrixrows(fp, F, F, gammacov);
  closeoutput(fp);
}

// Each structure reads its own fields: sigma2t must hold T values for the heterogeneous and
// log-linear models, and alpha ntimevars + 1 values for the log-linear one. The last branch takes
// every structure not tested before it.
void printlevel1table(const Level1Table& p) {
  FILE* fp = outfile;
  if (!fp) return;
  const int T = p.T;
  const char* sigma2sym = html() ? "&sigma;<sup>2</sup>" : "sigma^2";
  // Occasions without a stored name get an empty label.
  const auto name = [&](int t) {
    return p.occasionnames && t < static_cast<int>(p.occasionnames->size()) ? (*p.occasionnames)[static_cast<size_t>(t)].c_str() : "";
  };
  // Prints the standard error beside a parameter, with k counted from sefirst. In text the line
  // break comes from textfmt or from the message, so callers add none; in HTML the caller still
  // has to close the row.
  auto secell = [&](int k, const char* textfmt) {
    if (!p.se) {
      std::fputs(html() ? "<td>Not computable</td>" : "Not computable\n", fp);
      return;
    }
    const double v = p.se[p.sefirst + k];
    if (html()) std::fprintf(fp, "<td align=right>%12.6lf</td>", v);
    else std::fprintf(fp, textfmt, v);
  };
  if (html()) {
    std::fputs("<table border=0 cellpadding=0><tr><td align=right>", fp);
    for (int k = 0; k < 14; ++k) std::fputs("&nbsp;", fp);
    std::fputs("</td>\n", fp);
    std::fprintf(fp, p.structure == kHeterogeneous ? "<td align=center %s>&sigma;<sup><small>2</small></sup></td>\n"
                                                  : "<td align=center %s>Parameter</td>\n",
                 kRuleStyle);
    std::fprintf(fp, "<td align=center %s>Standard Error</td></tr>\n<tbody>", kRuleStyle);
  } else {
    if (p.structure == kHeterogeneous) std::fputs("                     sigma_\n", fp);
    std::fprintf(fp, "                    %s     Standard Error\n", p.structure == kHeterogeneous ? " squared " : "Parameter");
    std::fputs("                   ------------  ----------------\n", fp);
  }
  if (p.structure == kHomogeneous) {
    if (html()) std::fprintf(fp, "<tr><td>%s</td><td align=right>%12.5lf</td>", sigma2sym, p.sigma2);
    else std::fprintf(fp, " %s =       %12.5lf     ", sigma2sym, p.sigma2);
    secell(0, "%12.6lf\n");
    if (html()) std::fputs("</tr>", fp);
  } else if (p.structure == kHeterogeneous) {
    for (int t = 0; t < T; ++t) {
      if (html()) std::fprintf(fp, "<tr><td>%s</td><td align=right>%12.5lf</td>", name(t), p.sigma2t[t]);
      else std::fprintf(fp, " %s    %12.5lf      ", name(t), p.sigma2t[t]);
      secell(t, "%12.5lf\n");
      if (html()) std::fputs("</tr>", fp);
    }
  } else if (p.structure == kLogLinear) {
    for (int k = 0; k <= p.ntimevars; ++k) {
      if (html())
        std::fprintf(fp, "<tr><td>&alpha;<sub><small><i>%d</i></small></sub></td><td align=right>%12.5lf</td>", k, p.alpha[k]);
      else std::fprintf(fp, " alpha%d        = %12.5lf     ", k, p.alpha[k]);
      secell(k, "%12.6lf\n");
      if (html()) std::fputs("</tr>\n", fp);
    }
    // The variances implied by the alphas get a second table, without standard errors. The first
    // HTML table must be closed here; the new one is closed by the line shared by all structures
    // at the end.
    if (html()) {
      std::fputs("</tbody></table>\n<table border=0 cellpadding=0><tr><td align=right>", fp);
      for (int k = 0; k < 14; ++k) std::fputs("&nbsp;", fp);
      std::fprintf(fp, "</td>\n<td align=center %s>%s</td></tr><tbody>", kRuleStyle, sigma2sym);
    } else {
      std::fputs("\n                     sigma^2\n                   ------------\n", fp);
    }
    for (int t = 0; t < T; ++t) {
      if (html()) std::fprintf(fp, "<tr><td>%s</td><td>%12.5lf</td></tr>", name(t), p.sigma2t[t]);
      else std::fprintf(fp, " %s    %12.5lf\n", name(t), p.sigma2t[t]);
    }
  } else {
    if (html()) std::fprintf(fp, "<tr><td>&rho;</td><td align=right>%12.5lf</td>", p.rho);
    else std::fprintf(fp, " rho           = %12.5lf    ", p.rho);
    // rho is printed before sigma^2 but its standard error is stored after it: with sefirst 4, rho
    // takes se[5] and sigma^2 takes se[4].
    secell(1, "%12.6lf\n");
    if (html()) std::fprintf(fp, "</tr>\n<tr><td>%s</td><td align=right>%12.5lf</td>", sigma2sym, p.sigma2);
    else std::fprintf(fp, " %s       = %12.5lf    ", sigma2sym, p.sigma2);
    secell(0, "%12.6lf\n");
    if (html()) std::fputs("</tr>\n", fp);
  }
  if (html()) std::fputs("</tbody></table>\n", fp);
}

// With unrestricted true and the log-linear structure, the result is the unr, homo and loglin
// pairs, six names; with false and the homogeneous structure, just the homo pair.
std::vector<std::string> vcvfilesofrun(bool unrestricted, int covstructure) {
  std::vector<int> fitted;
  if (unrestricted || covstructure == kUnrestricted) fitted.push_back(kUnrestricted);
  if (covstructure != kUnrestricted) fitted.push_back(kHomogeneous);
  // Relies on the numbering unrestricted, homogeneous, then the rest; the homogeneous structure
  // was added above and must not be listed twice.
  if (covstructure >= kHeterogeneous) fitted.push_back(covstructure);
  std::vector<std::string> names;
  for (int s : fitted) {
    names.emplace_back(kVcvNames[s]);
    names.emplace_back(kGamVcvNames[s]);
  }
  return names;
}

}  // namespace veq
