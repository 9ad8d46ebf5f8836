// The result tables of the cross-classified programs (text or HTML by htmlmode, into outfile):
// covariance matrices in blocks of columns, correlations, fixed effects with t-ratios, odds or
// event-rate ratios, variance components with chi-square tests and general linear hypothesis
// tests. The programs print the same cells, heads and probabilities; where their text layouts
// differ (rule widths, column widths, the name column) they pass a layout of their own and write
// the names themselves.
#pragma once
#include <string>
#include <vector>

#include "common/stats/glht.h"

namespace veq {

// Columns of a covariance matrix printed side by side.
inline constexpr int kMatrixBlock = 6;
// The opening of a covariance-matrix or correlation table (HTML).
inline constexpr const char* kMatrixTableStart = "<table border=0 cellpadding=0><tbody>";

// The rows of columns c0..c1-1 of the q x q matrix M (column-major, leading dimension ld). HTML:
// "<tr>", per column "<td align=right>&nbsp;&nbsp;%11.5lf</td>", "</tr>\n". Text: rowstart, per
// column the value with textcell (a format of one double), rowend.
void matrixblockrows(int q, const double* M, int ld, int c0, int c1, const char* textcell, const char* rowstart,
                     const char* rowend);

// The correlation c_ij / sqrt(c_ii c_jj) of the covariance matrix M; nan when c_ii c_jj is not
// positive (a term without variance has no correlation).
double crosscorr(const double* M, int ld, int i, int j);
// Row i of a correlation printout: per column " %6.3lf" (text) or "<td>&nbsp;%6.3lf</td>" (HTML);
// a correlation that does not exist prints as "." in the column's width (finitefmt).
void corrcells(int q, const double* M, int ld, int i);

// A heading row inside a results table: HTML "<tr><td align=left colspan=6 %s>html</td></tr>\n"
// in the body style, text the text and a newline.
void tableheading(const std::string& html, const std::string& text);

// What a program's fixed-effects table prints its own way.
struct FixedTableLayout {
  int rule = 76;                    // dashes of the text rules
  const char* textcolumns = "";     // the column heads between the rules (text, whole lines)
  const char* textcells = "";       // coefficient, standard error and t-ratio (text)
  int normalfrom = 0;               // df from which p comes from the normal approximation (0: never)
  const char* namealign = "";       // attribute of the HTML name cell ("" or "align=right ")
};

// Standard error sqrt(scale v) of a fixed effect whose variance is scale v; 0 when that is not
// positive.
double fixedse(double scale, double v);
// t-ratio coefficient / se; 0 when se is 0 (its df and p-value then read "Unable to compute").
double fixedt(double coef, double se);
// Two-sided p-value of t on df degrees of freedom: Student's t below normalfrom (always when
// normalfrom is 0), else (1 + 0.196854 a + 0.115194 a^2 + 0.000344 a^3 + 0.019527 a^4)^-4, a = |t|.
double fixedp(int df, double t, int normalfrom);

// HTML: "</h4>" and the head cells of the fixed effects; text: rule, column heads, rule.
void fixedtablehead(const FixedTableLayout& layout);
// The name cell of a row: HTML "<tr><td %s%s>" (align, style), four "&nbsp;", the name, "</td>";
// text textblanks blanks, then the name.
void fixednamecell(const FixedTableLayout& layout, const char* style, const std::string& name, int textblanks);
// The cells after the name: coefficient, standard error, t-ratio, then df and p-value ("Unable
// to compute" when df < 2 or se is 0), "#" after a p-value that is only approximate; the row
// ends. True when a "#" was written.
bool fixedcells(const FixedTableLayout& layout, const char* style, double coef, double se, int df, int approx);
// HTML "</tbody></table>\n", text a rule; the note on "#" when anyflag; a line break.
void fixedtableend(const FixedTableLayout& layout, bool anyflag);

// The ratios of a non-linear model: the head (Event Rate for Poisson, else Odds) with text rules
// of rule dashes.
void ratiotablestart(bool poisson, int rule);
// The cells after the name: coefficient, ratio exp(coefficient) and the 95% interval
// exp(coefficient -/+ se tcrit05(df)) ("Unable to compute" when df < 2, or when the ratio or its
// interval is beyond the range of a double); the row ends.
void ratiocells(const char* style, double coef, double se, int df);
// HTML "</tbody></table>\n", text a rule of rule dashes; then a line break.
void ratiotableend(int rule);

// What a program's variance-components table prints its own way.
struct VarCompLayout {
  int rule = 79;
  const char* textcolumns = "";  // the column heads between the rules (text, whole lines)
  const char* textvalues = "";   // standard deviation and variance (text, two doubles)
  const char* textdf = "";       // df and chi-square (text, a long and a double)
  const char* textlevel1 = "";   // the level-1 row: symbol, standard deviation, variance (text)
};
// "Final estimation of <level> variance components:" (a heading in HTML, after two line breaks
// in text) and the head of the table.
void varcomptablehead(const VarCompLayout& layout, const char* level);
// One random term with variance v: HTML the label cell "<tr><td align=right %s>label</td>", text
// the label as given; then standard deviation and variance, and df, chi-square and p-value
// (Wilson-Hilferty upper tail; ">.500" when df exceeds the chi-square) or "too few df to
// compute" when df < 1.
void varcomprow(const VarCompLayout& layout, const char* style, const std::string& label, double v, long df,
                double chisq);
// The level-1 row: the error symbol, sqrt(sigma2) and sigma2 (last-row style).
void varcomplevel1(const VarCompLayout& layout, const std::string& symbol, double sigma2);
// HTML "</tbody></table>\n", text a rule.
void varcomptableend(const VarCompLayout& layout);

// The head of hypothesis h with m contrasts: HTML as every program prints it; text a form feed,
// "Results of General Linear Hypothesis Testing", and the column heads textcolumns between rules.
void crossglhthead(int h, int m, const char* textcolumns);
// The contrast rows of hypothesis h, wherever its lines stood among the others (rows[r] is of
// hypothesis hyp[r]), each p wide (cut, or padded with 0), one after another; m their count.
std::vector<double> hypothesisrows(const std::vector<std::vector<double>>& rows, const std::vector<int>& hyp, int h,
                                   int p, int& m);
// The values of one fixed effect's row after its name: gamma with textgamma (text) and the m
// contrast weights C[r][j] (row r at C + r*n); the row ends.
void crossglhtvalues(const char* style, double gamma, const double* C, int n, int j, int m, const char* textgamma);
// HTML "</tbody></table>\n", text a rule.
void crossglhtend();
// The chi-square statistic, its degrees of freedom and p-value, or for dependent contrasts the
// note that they are not independent (with plain newlines when plainbreaks, else line breaks).
void crossglhtresults(const GlhtTest& r, int m, bool plainbreaks);

}  // namespace veq
