/*
 * Prints the result tables of the cross-classified programs to outfile, as text or HTML by the
 * shared htmlmode. A table is built by calls in order: its head, then the cells of each row, then
 * its end; tags opened by one call are closed by a later one, so leaving one out breaks the HTML.
 * Small numeric helpers turn variances into standard errors, t-ratios, p-values and correlations,
 * and return 0 or nan where no value exists, which the printing functions show as a note or
 * placeholder. Text formats come from the caller's layout and must match the argument types passed
 * here.
 */
#include "common/report/crosstables.h"

#include <cmath>
#include <cstdio>

#include "common/report/glhtreport.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/base/strfmt.h"
#include "common/report/resulttables.h"
#include "common/stats/distrib.h"

namespace veq {

// Prints one block of columns, with c1 exclusive. The caller steps through the blocks and must
// hold c1 to the matrix's width, as nothing checks it here: 8 columns in blocks of 6 are printed
// as 0 to 6, then 6 to 8.
void matrixblockrows(int q, const double* M, int ld, int c0, int c1, const char* textcell, const char* rowstart,
                     const char* rowend) {
  FILE* fp = outfile;
  for (int r = 0; r < q; ++r) {
    std::fputs(htmlmode ? "<tr>" : rowstart, fp);
    for (int c = c0; c < c1; ++c) {
      // Widening c before the multiplication keeps the offset from being computed in int.
      const double x = M[r + static_cast<size_t>(c) * ld];
      if (htmlmode) std::fprintf(fp, "<td align=right>&nbsp;&nbsp;%11.5lf</td>", x);
      else std::fprintf(fp, textcell, x);
    }
    std::fputs(htmlmode ? "</tr>\n" : rowend, fp);
  }
}

double crosscorr(const double* M, int ld, int i, int j) {
  const double ii = M[i + static_cast<size_t>(i) * ld], jj = M[j + static_cast<size_t>(j) * ld];
  const double d = ii * jj;
  // Written as a negated comparison so that a nan product fails it as well; an infinite product is
  // caught by the second test.
  if (!(d > 0.0) || !std::isfinite(d)) return std::nan("");
  // Reads row j of column i, so both triangles of M must be filled when corrcells runs j over the
  // whole row. Variances 4 and 9 with covariance 3 give 3 / 6 = 0.5.
  return M[j + static_cast<size_t>(i) * ld] / std::sqrt(d);
}

void corrcells(int q, const double* M, int ld, int i) {
  for (int j = 0; j < q; ++j) {
    const std::string r = finitefmt("%6.3lf", crosscorr(M, ld, i, j));
    std::fprintf(outfile, htmlmode ? "<td>&nbsp;%s</td>" : " %s", r.c_str());
  }
}

void tableheading(const std::string& html, const std::string& text) {
  // Six columns are the width of a fixed-effects row: name, coefficient, standard error, t-ratio,
  // df and p-value.
  if (htmlmode) std::fprintf(outfile, "<tr><td align=left colspan=6 %s>%s</td></tr>\n", kRow, html.c_str());
  else std::fprintf(outfile, "%s\n", text.c_str());
}

// The 0 returned for a variance that is negative, zero, nan or infinite is also a signal: fixedt
// then gives 0 instead of dividing, and fixedcells prints no p-value. A scale of 2 and v of 8 give
// 4.
double fixedse(double scale, double v) {
  const double var = scale * v;
  return var > 0.0 && std::isfinite(var) ? std::sqrt(var) : 0.0;
}

double fixedt(double coef, double se) { return se != 0.0 ? coef / se : 0.0; }

double fixedp(int df, double t, int normalfrom) {
  // The bound itself belongs to the normal side: with normalfrom 60, df 59 uses tprob and df 60
  // uses normprob.
  if (normalfrom <= 0 || df < normalfrom) return tprob(df, t);
  return normprob(0, df, t);  // two-sided normal tail of |t|
}

void fixedtablehead(const FixedTableLayout& layout) {
  if (htmlmode) {
    // Closes a heading that the caller must have opened and left open.
    std::fputs("</h4>", outfile);
    fixedeffectshead();
    return;
  }
  rule(outfile, layout.rule);
  std::fputs(layout.textcolumns, outfile);
  rule(outfile, layout.rule);
}

void fixednamecell(const FixedTableLayout& layout, const char* style, const std::string& name, int textblanks) {
  if (htmlmode) {
    // The style follows namealign directly, so a namealign that is not empty needs its own
    // trailing blank.
    std::fprintf(outfile, "<tr><td %s%s>&nbsp;&nbsp;&nbsp;&nbsp;%s</td>", layout.namealign, style, name.c_str());
    return;
  }
  // A negative width would make printf pad on the right by its absolute value, so it is raised to
  // 0.
  std::fprintf(outfile, "%*s%s", textblanks > 0 ? textblanks : 0, "", name.c_str());
}

// Finishes the row that fixednamecell began. The caller should gather the results of all rows and
// pass them to fixedtableend as anyflag, or the mark "#" goes unexplained.
bool fixedcells(const FixedTableLayout& layout, const char* style, double coef, double se, int df, int approx) {
  FILE* fp = outfile;
  const double t = fixedt(coef, se);
  // One condition governs the p-value, the df cell and the mark, so a row without a p-value can
  // never ask for the note.
  const bool test = df >= 2 && se != 0.0;
  const double p = test ? fixedp(df, t, layout.normalfrom) : 0.0;
  const bool flag = test && approx != 0;
  if (htmlmode) {
    std::fprintf(fp, "<td align=right valign=bottom %s>%13.6lf</td>\n", style, coef);
    std::fprintf(fp, "<td align=right valign=bottom %s>%10.6lf</td>\n", style, se);
    std::fprintf(fp, "<td align=right valign=bottom %s>%8.3lf</td>\n", style, t);
    if (!test) {
      // The message spans the df and p-value columns to keep the table's width.
      std::fprintf(fp, "<td colspan=2 %s>Unable to compute</td>", style);
    } else {
      std::fprintf(fp, "<td align=right valign=bottom %s>%ld</td>\n", style, static_cast<long>(df));
      // The cell is left open here so that the mark can be added before its closing tag. A p of
      // 0.0004 would round to 0.000, hence the separate "less than" form.
      if (p < 0.001) std::fprintf(fp, "<td align=right valign=bottom %s>&lt;0.001", style);
      else std::fprintf(fp, "<td align=right valign=bottom %s>%5.3lf", style, p);
      std::fprintf(fp, "%s</td>\n", flag ? "#" : "");
    }
    std::fputs("</tr>", fp);
    return flag;
  }
  std::fprintf(fp, layout.textcells, coef, se, t);
  if (!test) std::fputs("Unable to compute\n", fp);
  else std::fprintf(fp, "%8ld    %5.3lf%s\n", static_cast<long>(df), p, flag ? "#" : "");
  return flag;
}

void fixedtableend(const FixedTableLayout& layout, bool anyflag) {
  if (htmlmode) std::fputs("</tbody></table>\n", outfile);
  else rule(outfile, layout.rule);
  if (anyflag) {
    std::fputs(" The p-vals above marked with a \"#\" should regarded as a rough approximation.", outfile);
    outnewline(outfile);
  }
  outnewline(outfile);
}

void ratiotablestart(bool poisson, int rulewidth) {
  ratiotablehead(poisson, rulewidth,
                 poisson ? "                                         Event Rate   Confidence\n"
                           "    Fixed Effect         Coefficient     Ratio        Interval\n"
                         : "                                         Odds         Confidence\n"
                           "    Fixed Effect         Coefficient     Ratio        Interval\n");
}

// The limits are found on the coefficient's scale and then exponentiated, so they do not lie
// evenly around the ratio. A coefficient of 0.5, standard error 0.25 and critical value 2 give the
// ratio 1.649 with limits exp(0) = 1 and exp(1) = 2.718.
void ratiocells(const char* style, double coef, double se, int df) {
  FILE* fp = outfile;
  const double ratio = std::exp(coef);
  double lo = 0.0, hi = 0.0;
  bool interval = df >= 2;
  if (interval) {
    const double c = tcrit05(df);
    lo = std::exp(coef - se * c);
    hi = std::exp(coef + se * c);
    // The upper limit can overflow while the ratio does not: coefficient 700, standard error 10
    // and critical value 2 need exp(720), which is infinite, though exp(700) is not. The ratio is
    // then printed without its interval.
    interval = std::isfinite(lo) && std::isfinite(hi);
  }
  if (!std::isfinite(ratio)) {
    // exp(coefficient) beyond the range of a double: neither ratio nor interval is printed.
    if (htmlmode) {
      std::fprintf(fp, "<td align=right valign=bottom %s>%13.6lf</td>\n", style, coef);
      std::fprintf(fp, "<td align=right valign=bottom colspan=2 %s>Unable to compute</td>\n</tr>\n", style);
    } else {
      std::fprintf(fp, "    %13.6lf  Unable to compute\n", coef);
    }
    return;
  }
  if (htmlmode) {
    std::fprintf(fp, "<td align=right valign=bottom %s>%13.6lf</td>\n", style, coef);
    std::fprintf(fp, "<td align=right valign=bottom %s>%14.6lf</td>\n", style, ratio);
    if (!interval) std::fprintf(fp, "<td align=right valign=bottom %s>Unable to compute</td>\n", style);
    else std::fprintf(fp, "<td align=right valign=bottom %s>(%.3lf,%.3lf)</td>\n", style, lo, hi);
    std::fputs("</tr>\n", fp);
    return;
  }
  std::fprintf(fp, "    %13.6lf  %10.6lf   ", coef, ratio);
  if (!interval) std::fputs("Unable to compute\n", fp);
  else std::fprintf(fp, " (%.3lf,%.3lf)\n", lo, hi);
}

void ratiotableend(int rulewidth) {
  if (htmlmode) std::fputs("</tbody></table>\n", outfile);
  else rule(outfile, rulewidth);
  outnewline(outfile);
}

void varcomptablehead(const VarCompLayout& layout, const char* level) {
  if (htmlmode) {
    std::fprintf(outfile, "<h4>Final estimation of %s variance components:</h4>\n", level);
    varcomphead();
    return;
  }
  std::fprintf(outfile, "\n\nFinal estimation of %s variance components:\n", level);
  rule(outfile, layout.rule);
  std::fputs(layout.textcolumns, outfile);
  rule(outfile, layout.rule);
}

// Unlike the fixed-effects table, this writes the whole row, label included. The label goes out
// unpadded in text, so the caller must bring it to the column's width.
void varcomprow(const VarCompLayout& layout, const char* style, const std::string& label, double v, long df,
                double chisq) {
  FILE* fp = outfile;
  // A variance that is not positive has no square root: its deviation reads 0.
  const double sd = v > 0.0 ? std::sqrt(v) : 0.0;
  if (htmlmode) {
    std::fprintf(fp, "<tr><td align=right %s>%s</td>", style, label.c_str());
    std::fprintf(fp, "<td align=right %s>%12.5lf</td>", style, sd);
    std::fprintf(fp, "<td align=right %s>%12.5lf</td>", style, v);
    if (df < 1) {
      std::fprintf(fp, "<td align=left colspan=3 %s>too few df to compute</td>", style);
    } else {
      std::fprintf(fp, "<td align=right %s>%ld</td>", style, df);
      std::fprintf(fp, "<td align=right %s>%12.5lf</td>", style, chisq);
      // No probability is computed when df is above the statistic: 10 df with a chi-square of 8.5
      // prints the fixed bound, while a chi-square of exactly 10 goes on to normprob.
      if (static_cast<double>(df) > chisq) {
        std::fprintf(fp, "<td align=right %s>>0.500</td>", style);
      } else {
        // The first argument selects the chi-square tail; fixedp passes 0 there for the normal
        // tail of t.
        const double p = normprob(1, static_cast<int>(df), chisq);
        if (p < 0.001) std::fprintf(fp, "<td align=right %s>&lt;0.001</td>", style);
        else std::fprintf(fp, "<td align=right %s>%5.3lf</td>", style, p);
      }
    }
    std::fputs("</tr>", fp);
    return;
  }
  std::fputs(label.c_str(), fp);
  std::fprintf(fp, layout.textvalues, sd, v);
  if (df < 1) {
    std::fputs("  too few df to compute\n", fp);
    return;
  }
  std::fprintf(fp, layout.textdf, df, chisq);
  if (static_cast<double>(df) > chisq) std::fputs(">.500\n", fp);
  else std::fprintf(fp, "%5.3lf\n", normprob(1, static_cast<int>(df), chisq));
}

void varcomplevel1(const VarCompLayout& layout, const std::string& symbol, double sigma2) {
  FILE* fp = outfile;
  const double sd = sigma2 > 0.0 ? std::sqrt(sigma2) : 0.0;
  if (htmlmode) {
    std::fprintf(fp, "<tr><td align=right %s>level-1, %s</td>", kLast, symbol.c_str());
    std::fprintf(fp, "<td align=right %s>%12.5lf</td>", kLast, sd);
    std::fprintf(fp, "<td align=right %s>%12.5lf</td>", kLast, sigma2);
    // Level 1 has no chi-square test, so blank cells fill the df, chi-square and p-value columns.
    for (int i = 0; i < 3; ++i) std::fprintf(fp, "<td %s>&nbsp;</td>", kLast);
    std::fputs("</tr>\n", fp);
    return;
  }
  std::fprintf(fp, layout.textlevel1, symbol.c_str(), sd, sigma2);
}

void varcomptableend(const VarCompLayout& layout) {
  if (htmlmode) std::fputs("</tbody></table>\n", outfile);
  else rule(outfile, layout.rule);
}

// The result is stored row by row with stride p, the layout crossglhtvalues reads when its n
// equals p. With hyp 1, 2, 1 and h = 1, rows 0 and 2 are taken, m is 2, and for p = 3 the second
// contrast starts at element 3.
std::vector<double> hypothesisrows(const std::vector<std::vector<double>>& rows, const std::vector<int>& hyp, int h,
                                   int p, int& m) {
  std::vector<double> C;
  m = 0;
  // Stops at the shorter of the two lists, so neither is read past its end.
  for (size_t r = 0; r < rows.size() && r < hyp.size(); ++r) {
    if (hyp[r] != h) continue;
    std::vector<double> row = rows[r];
    // Works on a copy, so cutting or padding leaves the caller's row as it was.
    row.resize(static_cast<size_t>(p), 0.0);
    C.insert(C.end(), row.begin(), row.end());
    ++m;
  }
  return C;
}

void crossglhthead(int h, int m, const char* textcolumns) {
  if (htmlmode) {
    glhthead(h, m);
    return;
  }
  std::fputs("\f                Results of General Linear Hypothesis Testing\n", outfile);
  rule(outfile, 77);
  std::fputs(textcolumns, outfile);
  rule(outfile, 77);
}

// Prints column j of the contrasts: m values, each n elements apart. C is stored by rows here,
// unlike the column-major M of the matrix functions. The caller has already opened the row and
// written the name.
void crossglhtvalues(const char* style, double gamma, const double* C, int n, int j, int m, const char* textgamma) {
  FILE* fp = outfile;
  if (htmlmode) {
    std::fprintf(fp, "<td %s>%14.6lf</td>", style, gamma);
    for (int r = 0; r < m; ++r) std::fprintf(fp, " <td %s>%7.3lf</td>", style, C[static_cast<size_t>(r) * n + j]);
    std::fputs("</tr>\n", fp);
    return;
  }
  std::fprintf(fp, textgamma, gamma);
  for (int r = 0; r < m; ++r) std::fprintf(fp, " %7.3lf", C[static_cast<size_t>(r) * n + j]);
  std::fputs("\n", fp);
}

void crossglhtend() {
  if (htmlmode) std::fputs("</tbody></table>\n", outfile);
  else rule(outfile, 77);
}

void crossglhtresults(const GlhtTest& r, int m, bool plainbreaks) {
  FILE* fp = outfile;
  // Dependent contrasts leave no statistic to print, so this branch returns before chi2, pknown or
  // p is read.
  if (!r.ok) {
    auto brk = [&] {
      if (plainbreaks) std::fputs("\n", fp);
      else outnewline(fp);
    };
    brk();
    std::fprintf(fp, "It appears that the %ld constrasts you are testing are not independent.", static_cast<long>(m));
    brk();
    std::fputs("The chi-square cannot be computed.", fp);
    brk();
    return;
  }
  if (htmlmode) {
    std::fputs("<br>\n", fp);
    std::fprintf(fp, "&nbsp;&nbsp;&nbsp;&nbsp;&chi;<sup><small>2</small></sup>&nbsp;statistic = %lf<br>", r.chi2);
    std::fprintf(fp, "&nbsp;&nbsp;&nbsp;&nbsp;Degrees of freedom   = %ld<br>", static_cast<long>(m));
    std::fputs("&nbsp;&nbsp;&nbsp;&nbsp;<i>p</i>-value              = ", fp);
    // Without a known p only the bound is printed, and r.p is not used.
    if (!r.pknown) {
      std::fputs(">.500<br>", fp);
      return;
    }
    if (r.p < 0.001) std::fputs("&lt;0.001", fp);
    else std::fprintf(fp, "%lf<br>", r.p);
    std::fputs("<br>\n<br>\n", fp);
    return;
  }
  std::fprintf(fp, "\nChi-square statistic = %lf\n", r.chi2);
  std::fprintf(fp, "Degrees of freedom   = %ld\n", static_cast<long>(m));
  std::fputs("P-value              = ", fp);
  if (!r.pknown) std::fputs(">.500\n", fp);
  else std::fprintf(fp, "%lf\n", r.p);
}

}  // namespace veq
