// The covariance matrices of the random effects, their correlations and the reliabilities of the
// random coefficients.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/report/htmltable.h"
#include "common/report/notation.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/report/resulttables.h"
#include "common/report/strfmt.h"
#include "veq4/model/runstate.h"
#include "veq4/results/fittables.h"
#include "veq4/results/tablebits.h"

namespace veq4 {

namespace {

using veq::htmlmode;
using veq::outfile;

// Name of the level's matrix: 1 tau(pi), 2 tau(beta), 3 tau(gamma).
const char* matrixname(int level) {
  // A level outside 1 to 3 gives an empty name instead of a read past tauname. The pointer looks
  // into notation, so it is good only until notation is next changed.
  return level >= 1 && level <= 3 ? notation.tauname[level - 1].c_str() : "";
}

// "New ", the name and the starting-value mark above a matrix.
void matrixtitle(int isnew, int mark0, const char* name) {
  if (isnew) std::fputs("New ", outfile);
  std::fprintf(outfile, "%s", name);
  if (mark0) std::fputs(htmlmode ? "<sub>(0)</sub>" : "(0)", outfile);
}

// TauBeta (two label rows) and TauGamma (three) in blocks of at most six columns.
void printblocks(int level, int isnew, int mark0, int n, const double* T) {
  const int rows = level;  // label rows above the values
  static const char* const kHtmlCell[2] = {"<td>&nbsp;&nbsp;%s</td>", "<td>&nbsp;&nbsp;&nbsp;%s</td>"};
  const char* htmlcell = kHtmlCell[level == 3 ? 1 : 0];
  const char* gap = level == 3 ? "    " : "   ";  // after each text value
  // A matrix of no rows still shows its name (one empty block).
  for (int c = 0; c < std::max(n, 1); c += 6) {
    // End of the block, not included. With n = 8 the blocks are columns 0-5 and 6-7; with n = 0
    // the single pass has e = 0, so no label or value is written.
    const int e = std::min(c + 6, n);
    nl();
    if (c == 0) {
      // Only the first block is titled. The mark is passed as 0 and written below instead, because
      // in text the title line needs its line break with or without the mark.
      matrixtitle(isnew, 0, matrixname(level));
      if (htmlmode) {
        if (mark0) std::fputs("<sub>(0)</sub>", outfile);
      } else {
        std::fputs(mark0 ? "(0)\n" : "\n", outfile);
      }
    }
    if (htmlmode) {
      std::fputs("<table border=0 cellpadding=0><tbody>", outfile);
      for (int r = 0; r < rows; ++r) {
        std::fputs("<tr>", outfile);
        for (int j = c; j < e; ++j) std::fprintf(outfile, htmlcell, ranlabel(level, j, r).c_str());
        std::fputs("</tr>\n", outfile);
      }
      // Each block repeats all n rows for its own columns. T is stored by columns, so element
      // (i,j) is T[i + j*n]: with n = 8, row 1 of column 6 is T[49].
      for (int i = 0; i < n; ++i) {
        std::fputs("<tr>", outfile);
        for (int j = c; j < e; ++j)
          std::fprintf(outfile, "<td align=right>%s&nbsp;&nbsp;&nbsp;&nbsp;</td>",
                       veq::finitefmt("%11.5lf", T[i + static_cast<size_t>(j) * n]).c_str());
        std::fputs("</tr>\n", outfile);
      }
      std::fputs("</tbody></table>", outfile);
    } else {
      for (int r = 0; r < rows; ++r) {
        const char* cell = r == rows - 1 ? " %s " : " %s  ";
        for (int j = c; j < e; ++j) std::fprintf(outfile, cell, ranlabel(level, j, r).c_str());
        // The last label row gets no line break here, since each value row begins with its own.
        if (r < rows - 1) std::fputs("\n", outfile);
      }
      for (int i = 0; i < n; ++i) {
        std::fputs("\n", outfile);
        for (int j = c; j < e; ++j)
          std::fprintf(outfile, "%s%s", veq::finitefmt("%11.5lf", T[i + static_cast<size_t>(j) * n]).c_str(), gap);
      }
      std::fputs("\n", outfile);
    }
  }
}

}  // namespace

void printnewtau(int ld, int rows, int isnew, int mark0, int cols, const double* T) {
  if (!outfile) return;
  nl();
  // Data with a measurement model at level 1 name the matrix of several level-1 coefficients Sigma.
  const int type = veq::symboltype(mdm.mdmtype);
  // A single coefficient keeps the tau name even with a measurement model: type 1 with rows = 1
  // prints tauname[0], with rows = 2 it prints SIGMA.
  const bool sigma = rows >= 2 && (type == 1 || type == 3);
  matrixtitle(isnew, mark0, sigma ? (htmlmode ? "&Sigma;" : "SIGMA") : matrixname(1));
  if (htmlmode) {
    std::fputs("<table border=0 cellpadding=0><tbody>", outfile);
    // T may be the corner of a larger matrix, so the column step is ld and not rows: with ld = 5,
    // row 1 of column 2 is T[11].
    for (int i = 0; i < rows; ++i) {
      std::fprintf(outfile, "<tr><td>%s</td>", ranlabel(1, i, 0).c_str());
      for (int j = 0; j < cols; ++j)
        std::fprintf(outfile, "<td>&nbsp;&nbsp;&nbsp;%s</td>",
                     veq::finitefmt("%12.5lf", T[i + static_cast<size_t>(j) * ld]).c_str());
      std::fputs("</tr>\n", outfile);
    }
    std::fputs("</tbody></table>", outfile);
    return;
  }
  std::fputs("\n", outfile);
  for (int i = 0; i < rows; ++i) {
    std::fprintf(outfile, " %s ", ranlabel(1, i, 0).c_str());
    for (int j = 0; j < cols; ++j)
      std::fprintf(outfile, "%s ", veq::finitefmt("%12.5lf", T[i + static_cast<size_t>(j) * ld]).c_str());
    std::fputs("\n", outfile);
  }
  std::fputs("\n", outfile);
}

void printnewtaubeta(int isnew, int mark0, int n, const double* T) {
  // printblocks writes to the listing without testing it, so its callers must make sure that one
  // is open.
  if (outfile) printblocks(2, isnew, mark0, n, T);
}

void printnewtaugamma(int isnew, int mark0, int n, const double* T) {
  if (outfile) printblocks(3, isnew, mark0, n, T);
}

void printtaucorr(int ld, int level, int n, const double* T) {
  if (!outfile || level < 1 || level > 3) return;
  nl();
  std::fprintf(outfile, "%s (as correlations)", matrixname(level));
  nl();
  if (htmlmode) std::fputs("<table border=0 cellpadding=0><tbody>", outfile);
  for (int i = 0; i < n; ++i) {
    const char* a = ranlabel(level, i, 0).c_str();
    const char* b = ranlabel(level, i, 1).c_str();
    const char* c = ranlabel(level, i, 2).c_str();
    // The level sets how many labels name a row. All but the last are padded or cut to eight
    // characters; the last is printed whole.
    if (htmlmode) {
      if (level == 1) std::fprintf(outfile, "<tr><td>&nbsp;%s</td>", a);
      else if (level == 2) std::fprintf(outfile, "<tr><td>&nbsp;%8.8s/%s</td>", a, b);
      else std::fprintf(outfile, "<tr><td>&nbsp;%8.8s/%8.8s/%s</td>", a, b, c);
    } else {
      if (level == 1) std::fprintf(outfile, " %s", a);
      else if (level == 2) std::fprintf(outfile, " %8.8s/%s", a, b);
      else std::fprintf(outfile, " %8.8s/%8.8s/%s", a, b, c);
    }
    // The whole square is printed, with both variances taken from the diagonal. A covariance of 2
    // between variances 4 and 9 gives 2 / sqrt(36) = 0.333, and a positive variance gives 1.000
    // with itself.
    for (int j = 0; j < n; ++j) {
      // A zero variance leaves its row and column without a correlation: "." in place of nan.
      const double r = T[i + static_cast<size_t>(j) * ld] /
                       std::sqrt(T[i + static_cast<size_t>(i) * ld] * T[j + static_cast<size_t>(j) * ld]);
      const std::string v = veq::finitefmt("%6.3lf", r);
      if (htmlmode) std::fprintf(outfile, "<td>&nbsp;&nbsp;%s</td>", v.c_str());
      else std::fprintf(outfile, " %s", v.c_str());
    }
    if (htmlmode) std::fputs("</tr>", outfile);
    else nl();
  }
  if (htmlmode) std::fputs("</tbody></table>", outfile);
}

void printreliab(int n, const double* rel, int level) {
  if (!outfile || level < 1 || level > 3) return;
  nl();
  // The heading must come first: this routine writes only the rows and, in HTML, the closing tags
  // of the table.
  veq::reliabhead(level);
  for (int i = 0; i < n; ++i) {
    const char* a = ranlabel(level, i, 0).c_str();
    const char* b = ranlabel(level, i, 1).c_str();
    const char* c = ranlabel(level, i, 2).c_str();
    const std::string r = veq::finitefmt("%5.3lf", rel[i]);
    if (htmlmode) {
      const char* st = i == n - 1 ? veq::kLast : veq::kRow;
      std::fputs("<tr>", outfile);
      if (level == 1) std::fprintf(outfile, "<td %s> %8.8s</td>", st, a);
      else if (level == 2) std::fprintf(outfile, "<td %s> %8.8s/%8.8s</td>", st, a, b);
      else std::fprintf(outfile, "<td %s> %8.8s/%8.8s/%8.8s</td>", st, a, b, c);
      std::fprintf(outfile, "<td align=center %s>%s</td></tr>\n", st, r.c_str());
    } else {
      // The empty strings padded to 18 and 9 stand in for absent labels. They put 34 characters
      // before the value at level 1 (2+8+6+18) and at level 2 (2+17+6+9).
      if (level == 1) std::fprintf(outfile, "  %8.8s      %18s%s\n", a, "", r.c_str());
      else if (level == 2) std::fprintf(outfile, "  %8.8s/%8.8s      %9s%s\n", a, b, "", r.c_str());
      else std::fprintf(outfile, "  %8.8s/%8.8s/%8.8s       %s\n", a, b, c, r.c_str());
    }
  }
  if (htmlmode) std::fputs("</tbody></table>\n", outfile);
  else veq::rule(outfile, 52);
}

}  // namespace veq4
