/*
 * Regresses empirical Bayes residuals on candidate predictors, one candidate at a time, and prints
 * the slopes, standard errors and t values as a text or HTML table. The explorelevel functions
 * take each random coefficient that has a candidate list, form centred sums of squares and
 * products, and let explorecell turn them into a table cell. The finished rows, with both kinds of
 * label, go to writetable, which does the layout alone. The residuals in est, the unit stores, the
 * term lists and the labels are shared state that must be filled before exploratory is called.
 */
#include "veq3/results/explore.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/report/htmltable.h"
#include "common/io/names.h"
#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "veq3/model/estimstate.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/results/reports.h"

namespace veq3 {

using namespace veq;

// Simple regression from sums that the caller has already centred. The residual sum of squares is
// Syy - b*b*Sxx; over n - 2 and then over Sxx it gives the squared standard error. With Sxx = 4,
// Sxy = 2, Syy = 3 and n = 10, b is 0.5, the residual sum 2, the variance 0.25, the standard error
// sqrt(0.0625) = 0.25 and t = 2.
ExploreCell explorecell(double Sxx, double Sxy, double Syy, long n) {
  ExploreCell c;
  // The test is for an exact zero, so the callers must make the deviations of a constant predictor
  // exactly 0; a rounding remnant would pass here and give a meaningless slope instead of NC.
  if (Sxx == 0.0) {
    c.nc = 1;
    return c;
  }
  c.b = Sxy / Sxx;
  const double v = (Syy - c.b * c.b * Sxx) / static_cast<double>(n - 2) / Sxx;
  // In a perfect fit rounding can push the residual sum slightly below zero; the standard error
  // and t are then 0 rather than the root of a negative number.
  c.se = v > 0.0 ? std::sqrt(v) : 0.0;
  c.t = c.se != 0.0 ? c.b / c.se : 0.0;
  return c;
}

namespace {

// The model's candidate lists are kept per equation set, by the coefficient's (or level-2
// coefficient's) place within its set; a multinomial run has one set per category.
int setof(int c) {
  // A coefficient past the end of coefset belongs to set 0, so with an empty coefset there is a
  // single set.
  return static_cast<size_t>(c) < terms.coefset.size() ? terms.coefset[static_cast<size_t>(c)] : 0;
}
// Steps back while the preceding coefficient has the same set, which relies on the coefficients of
// a set standing next to each other. With sets 0, 0, 1, 1, coefficient 3 gives 2.
int firstofset(int c) {
  const int s = setof(c);
  while (c > 0 && setof(c - 1) == s) --c;
  return c;
}
// The level-2 candidates of level-1 coefficient c, looked up by its place in its set: with sets 0,
// 0, 1, 1, coefficient 3 reads list (1, 1). A list ends at the first kUnused or, when full, at
// kMaxCandidates.
std::vector<int> cands2(int c) {
  const int s = setof(c), cs = c - firstofset(c);
  std::vector<int> v;
  for (int i = 0; i < kMaxCandidates && model.cand2(s, cs, i) != kUnused; ++i) v.push_back(model.cand2(s, cs, i));
  return v;
}
// The level-3 candidates of level-2 coefficient q. Its place is counted from the first term of the
// first coefficient in its set, not from its own equation: if that term is 4, q = 6 has place 2.
std::vector<int> cands3(int q) {
  const int c = terms.termcoef[static_cast<size_t>(q)];
  const int s = setof(c), qs = q - terms.termfirst[static_cast<size_t>(firstofset(c))];
  std::vector<int> v;
  for (int i = 0; i < kMaxCandidates && model.cand3(s, qs, i) != kUnused; ++i) v.push_back(model.cand3(s, qs, i));
  return v;
}
void dashes77() { std::fputs(" -----------------------------------------------------------------------------\n", outfile); }
void nl() { outnewline(outfile); }

// The number that labels the coefficient's row of the tau tables (within its category's
// equation in a multinomial run).
int rownum1(int i) { return labels.multinomial ? labels.picatnum[static_cast<size_t>(i)] : labels.pinum[static_cast<size_t>(i)]; }
int rownum2(int i) { return labels.multinomial ? labels.betacatp[static_cast<size_t>(i)] : labels.betap[static_cast<size_t>(i)]; }

// The label ends its own line, since writetable prints the Coefficient row straight after it.
std::string strfmtlabel1(int i) {
  return strfmt(" %8.8s", labels.piname[i].c_str()) + strfmt(", %s%1d\n", notation.l1coef.c_str(), rownum1(i));
}
// The cell is left open here; writetable adds the closing tags, as it does for htmllabel2.
std::string htmllabel1(int i) {
  return strfmt("<td align=right %s>%8.8s", kRow, labels.piname[i].c_str()) +
         strfmt(",%s<sub><small><i>%ld</i></small></sub>", notation.l1coef.c_str(), static_cast<long>(rownum1(i)));
}
// Opens with the line break that ends the line of predictor names; writetable adds that break
// itself only for level 2. The two numbers stand together, so row 1 and column 2 print as 12.
std::string strfmtlabel2(int i) {
  return strfmt("\n%8.8s/%8.8s, %s%d%d\n", labels.beta2[i].c_str(), labels.beta1[i].c_str(), notation.l2coef.c_str(),
                rownum2(i), labels.betaq[i]);
}
std::string htmllabel2(int i) {
  return strfmt("<td %s>%.8s/%.8s", kRow, labels.beta2[i].c_str(), labels.beta1[i].c_str()) +
         strfmt(",%s<sub><small><i>%ld%ld</i></small></sub>", notation.l2coef.c_str(), static_cast<long>(rownum2(i)),
                static_cast<long>(labels.betaq[i]));
}


// Each row of the level-2 table is split into blocks of at most six predictors, while a level-3
// row stays in one block. The step of a level-3 row is its own length, so an empty row would not
// enter the loop.
void writetable(int level, const std::vector<ExploreRow>& rows, bool anync) {
  FILE* o = outfile;
  size_t m = 0;
  for (const ExploreRow& r : rows) m = std::max(m, r.names.size());
  if (htmlmode) {
    std::fprintf(o, "<h4> Exploratory Analysis: estimated level-%d coefficients and their standard errors", level);
    std::fputs("<br>\n", o);
    for (int i = 0; i < 10; ++i) std::fputs("&nbsp;", o);
    std::fprintf(o, "obtained by regressing EB residuals on level-%d predictors selected for", level);
    std::fputs("<br>\n", o);
    for (int i = 0; i < 10; ++i) std::fputs("&nbsp;", o);
    std::fputs("possible inclusion in subsequent VEQ runs</h4>\n", o);
    std::fputs(kTableStart, o);
    std::fprintf(o, "<td align=left %s>%s</td>\n", kHead, level == 2 ? "Level-1 Coefficient" : "Level-2 Predictor");
    std::fprintf(o, "<td align=center colspan=%d %s>Potential Level-%d Predictors</td>\n</tr>\n",
                 static_cast<int>(std::min<size_t>(6, m)), kHead, level);
    std::fputs("<tbody>\n", o);
    for (const ExploreRow& r : rows) {
      const size_t step = level == 2 ? 6 : r.names.size();
      // Eight level-2 predictors give the blocks 0 to 5 and 6 to 7, each repeating the label and
      // the three lines of results.
      for (size_t g0 = 0; g0 < r.names.size(); g0 += step) {
        const size_t g1 = std::min(r.names.size(), g0 + step);
        std::fprintf(o, "<tr><td colspan=%d %s><small><small>&nbsp;</small></small></td></tr>", static_cast<int>(m), kRow);
        std::fprintf(o, "<tr>%s</td></tr>", r.htmllabel.c_str());
        std::fprintf(o, "<tr><td %s>&nbsp;</td>", kRow);
        // Both formats cut the name to eight characters; they differ only in the padding of
        // shorter names.
        for (size_t i = g0; i < g1; ++i)
          std::fprintf(o, level == 2 ? "<td align=right %s>%.8s</td>" : "<td align=right %s>%8.8s</td>", kRow,
                       r.names[i].c_str());
        std::fprintf(o, "</tr><tr><td %s>Coefficient</td>", kRow);
        for (size_t i = g0; i < g1; ++i) {
          if (r.cells[i].nc)
            std::fprintf(o, "<td align=right %s>NC</td>", kRow);
          else
            std::fprintf(o, level == 2 ? "<td align=right %s>%8.3lf</td>" : "<td align=right %s>%8.3f</td>", kRow,
                         r.cells[i].b);
        }
        std::fputs("</tr>\n", o);
        std::fprintf(o, "<tr><td %s>Standard Error</td>", kRow);
        for (size_t i = g0; i < g1; ++i)
          std::fprintf(o, level == 2 ? "<td align=right %s>%8.3lf</td>" : "<td align=right %s>%8.3f</td>", kRow,
                       r.cells[i].se);
        std::fputs("</tr>\n", o);
        std::fprintf(o, "<tr><td %s>t-value</td>", kRow);
        for (size_t i = g0; i < g1; ++i) std::fprintf(o, "<td align=right %s>%8.3lf</td>", kRow, r.cells[i].t);
        std::fputs("</tr>\n", o);
      }
    }
    std::fprintf(o, "<tr><td colspan=%d %s><small><small>&nbsp;</small></small></td></tr>", static_cast<int>(m + 1), kLast);
    std::fputs("</tbody></table>", o);
  } else {
    std::fprintf(o,
                 " Exploratory Analysis: estimated level-%d coefficients and their standard errors\n"
                 "         obtained by regressing EB residuals on level-%d predictors selected for\n"
                 "         possible inclusion in subsequent runs\n\n",
                 level, level);
    dashes77();
    std::fputs(level == 2 ? " Level-1 Coefficient          Potential Level-2 Predictors\n"
                          : " Level-2 Predictor            Potential Level-3 Predictors\n",
               o);
    dashes77();
    for (const ExploreRow& r : rows) {
      const size_t step = level == 2 ? 6 : r.names.size();
      for (size_t g0 = 0; g0 < r.names.size(); g0 += step) {
        const size_t g1 = std::min(r.names.size(), g0 + step);
        std::fprintf(o, "\n%24s", "");
        for (size_t i = g0; i < g1; ++i) std::fprintf(o, "%8.8s ", r.names[i].c_str());
        // The level-3 label brings its own leading line break, so a second one here would leave a
        // blank line.
        if (level == 2) std::fputc('\n', o);
        std::fputs(r.label.c_str(), o);
        std::fputs("    Coefficient         ", o);
        for (size_t i = g0; i < g1; ++i) {
          if (r.cells[i].nc)
            std::fputs("   NC    ", o);
          else
            std::fprintf(o, level == 2 ? "%8.3lf " : "%8.3f ", r.cells[i].b);
        }
        std::fputc('\n', o);
        std::fputs("    Standard Error      ", o);
        // In printf the l of %8.3lf has no effect, so the two formats print the same digits.
        for (size_t i = g0; i < g1; ++i) std::fprintf(o, level == 2 ? "%8.3lf " : "%8.3f ", r.cells[i].se);
        std::fputc('\n', o);
        std::fputs("    t value             ", o);
        for (size_t i = g0; i < g1; ++i) std::fprintf(o, "%8.3lf ", r.cells[i].t);
        std::fputc('\n', o);
      }
    }
    std::fputc('\n', o);
    dashes77();
  }
  if (anync) {
    nl();
    std::fprintf(o, "For variables with coefficients of NC, there is no variation at level %d.", level);
    nl();
  }
}

}  // namespace

// Looks only at coefficients with a random effect, as those alone have residuals to regress;
// candidates listed for other coefficients do not bring up the tables.
int hascandidates() {
  for (int c : terms.rand1)
    if (!cands2(c).empty()) return 1;
  for (int q : terms.rand2)
    if (!cands3(q).empty()) return 1;
  return 0;
}

// Residuals and predictors are both centred on their means within each level-3 unit and the sums
// pooled over these units, so the slope reflects differences within level-3 units only. A level-3
// unit with a single level-2 unit adds nothing. The count handed to explorecell is that of all
// level-2 units.
std::vector<ExploreRow> explorelevel2() {
  const int P = terms.P;
  const long K = static_cast<long>(l3store.J.size()), J = static_cast<long>(l2store.n.size());
  std::vector<ExploreRow> rows2;
  for (int i = 0; i < P; ++i) {
    const int c = terms.rand1[i];
    const std::vector<int> cand = cands2(c);
    if (cand.empty()) continue;
    ExploreRow row;
    row.label = strfmtlabel1(i);
    row.htmllabel = htmllabel1(i);
    for (int w : cand) {
      double Sxx = 0, Sxy = 0, Syy = 0;
      for (long k = 0; k < K; ++k) {
        const int j0 = l3store.first[k], Jk = l3store.J[k];
        double mw = 0, mr = 0;
        for (int j = j0; j < j0 + Jk; ++j) {
          // Candidate numbers start at 1 while the stored values start at 0; the name table is
          // indexed by the number itself.
          mw += l2store.l2v(j)[w - 1];
          mr += est.rhat[static_cast<size_t>(j) * P + i];
        }
        mw /= Jk;
        mr /= Jk;
        // A candidate equal in every level-2 unit of k has no variation there: its mean is the
        // value itself (a sum divided back can differ from it in the last place).
        bool same = true;
        for (int j = j0; j < j0 + Jk; ++j) same = same && l2store.l2v(j)[w - 1] == l2store.l2v(j0)[w - 1];
        // Sxx stays exactly 0, and the cell becomes NC, when this holds in every level-3 unit;
        // variation inside one of them is enough for a slope.
        if (same) mw = l2store.l2v(j0)[w - 1];
        for (int j = j0; j < j0 + Jk; ++j) {
          const double dx = l2store.l2v(j)[w - 1] - mw, dy = est.rhat[static_cast<size_t>(j) * P + i] - mr;
          Sxx += dx * dx;
          Sxy += dx * dy;
          Syy += dy * dy;
        }
      }
      row.names.push_back(leftnamestr(mdm.names[1][w]));
      row.cells.push_back(explorecell(Sxx, Sxy, Syy, J));
    }
    rows2.push_back(row);
  }
  return rows2;
}

// Like explorelevel2, but with one overall mean for the residuals and one for each predictor,
// since no higher level exists to centre within. The count handed to explorecell is that of the
// level-3 units.
std::vector<ExploreRow> explorelevel3() {
  const int Q = terms.Q, n3 = counts.n3;
  const long K = static_cast<long>(l3store.J.size());
  std::vector<ExploreRow> rows3;
  for (int i = 0; i < Q; ++i) {
    const int q = terms.rand2[i];
    const std::vector<int> cand = cands3(q);
    if (cand.empty()) continue;
    ExploreRow row;
    row.label = strfmtlabel2(i);
    row.htmllabel = htmllabel2(i);
    // The residual mean does not depend on the candidate, so it is taken once per coefficient.
    double mu = 0;
    for (long k = 0; k < K; ++k) mu += est.uhat[static_cast<size_t>(k) * Q + i];
    mu /= static_cast<double>(K);
    for (int v : cand) {
      double mz = 0;
      for (long k = 0; k < K; ++k) mz += mdm.l3data[static_cast<size_t>(k) * n3 + v - 1];
      mz /= static_cast<double>(K);
      bool same = true;
      for (long k = 0; k < K; ++k) same = same && mdm.l3data[static_cast<size_t>(k) * n3 + v - 1] == mdm.l3data[v - 1];
      // Taking the value itself as the mean keeps the deviations of a constant predictor at
      // exactly 0, which explorecell needs to report NC.
      if (same) mz = mdm.l3data[v - 1];
      double Sxx = 0, Sxy = 0, Syy = 0;
      for (long k = 0; k < K; ++k) {
        const double dx = mdm.l3data[static_cast<size_t>(k) * n3 + v - 1] - mz;
        const double dy = est.uhat[static_cast<size_t>(k) * Q + i] - mu;
        Sxx += dx * dx;
        Sxy += dx * dy;
        Syy += dy * dy;
      }
      row.names.push_back(leftnamestr(mdm.names[2][v]));
      row.cells.push_back(explorecell(Sxx, Sxy, Syy, K));
    }
    rows3.push_back(row);
  }
  return rows3;
}

// Prints nothing without a listing or without candidates. A level whose random coefficients have
// no candidates yields no rows, and its table is left out.
void exploratory() {
  if (!outfile || !hascandidates()) return;
  // The form feed starts a new page, which has a meaning in the text listing only.
  if (!htmlmode) std::fputc('\f', outfile);
  const std::vector<ExploreRow> rows2 = explorelevel2(), rows3 = explorelevel3();
  auto anync = [](const std::vector<ExploreRow>& rows) {
    for (const ExploreRow& r : rows)
      for (const ExploreCell& c : r.cells)
        if (c.nc) return true;
    return false;
  };
  if (!rows2.empty()) writetable(2, rows2, anync(rows2));
  if (!rows3.empty()) {
    // The gap separates two tables, so it is written only when the level-2 table came before.
    if (!rows2.empty()) std::fputs("\n\n", outfile);
    writetable(3, rows3, anync(rows3));
  }
}

}  // namespace veq3
