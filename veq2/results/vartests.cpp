/*
 * Computes variance diagnostics from a finished two-level fit held in est, and prints two of them
 * in the listing. The chi-squares of the variance components are left in est.chisq for others to
 * print. The homogeneity test runs in stages: residvariances gives one residual variance per unit,
 * homvarterms turns these into log terms, and homvartest pools the terms and prints the result.
 * Units that cannot contribute are carried along under marker values, so every vector stays
 * indexed by unit. The exploratory table is independent of these and regresses the residuals in
 * est.u on candidate level-2 variables, one at a time.
 */
#include "veq2/results/vartests.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/stats/distrib.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "veq2/model/modelspec.h"
#include "veq2/results/notation.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/robustse.h"
#include "common/linalg/matrix.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

using veq::dot;
using veq::mv;

using veq::htmlmode;
using veq::kRow;
using veq::outfile;

// Rewinds the stored Ainv and U and reads them for the units in order, with the reads placed
// before the missing test so that a skipped unit is read too. Overwrites est.chisq, which ends up
// with one value per random effect, 0 if no unit contributes.
void varcompchisq() {
  int f = est.f, F = est.F;
  est.chisq.assign(f, 0.0);
  std::vector<double> Ainv(static_cast<size_t>(f) * f), Uj(static_cast<size_t>(f) * F), d(f), dd(f);
  est.Ainv.rewind();
  est.U.rewind();
  for (long j = 0; j < est.J; ++j) {
    est.Ainv.get(j, Ainv.data());
    est.U.get(j, Uj.data());
    // A missing first element marks a unit without an OLS estimate; its b_j must not enter the
    // sum.
    if (veq::ismissing(Ainv[0])) continue;
    mv(f, F, Uj.data(), est.gamma.data(), d.data());
    const double* bj = est.b.data() + static_cast<size_t>(j) * f;
    // d held U_j gamma until here; it becomes the distance of the unit's OLS estimate from its
    // fitted value.
    for (int a = 0; a < f; ++a) d[a] = bj[a] - d[a];
    mv(f, f, Ainv.data(), d.data(), dd.data());
    // The index a + a * f picks the diagonal. With f = 1, Ainv = 5, d = 0.4 and sigma2 = 2, dd is
    // 2 and the unit adds 4 / (2 * 5) = 0.4.
    for (int a = 0; a < f; ++a) est.chisq[a] += dd[a] * dd[a] / (est.sigma2 * Ainv[a + a * f]);
  }
}

// Works from stored cross-products instead of the records, so the three stored sources are rewound
// together and read unit by unit in step. est.gamma and est.b must come from the same fit as those
// products.
std::vector<double> residvariances() {
  int f = est.f, F = est.F;
  // Units skipped below keep missingval, which homvarterms recognises.
  std::vector<double> s(est.J, veq::missingval);
  std::vector<double> Ainv(static_cast<size_t>(f) * f), Uj(static_cast<size_t>(f) * F), d(f), dd(f),
      Wxxw(static_cast<size_t>(F) * F), Wxy(F), Wg(F);
  est.Ainv.rewind();
  est.U.rewind();
  rewindunitwxxw();
  for (long j = 0; j < est.J; ++j) {
    est.Ainv.get(j, Ainv.data());
    est.U.get(j, Uj.data());
    unitwxxw(j, Wxxw.data(), Wxy.data());
    // With n_j - f below 1 no degrees of freedom remain and the division below would have no
    // meaning.
    if (veq::ismissing(Ainv[0]) || est.nj[j] - f < 1) continue;
    mv(F, F, Wxxw.data(), est.gamma.data(), Wg.data());
    // The sum of squares about the fixed part, expanded as y'y + gamma'(Wxxw)gamma - 2
    // gamma'(Wxy), which needs no pass over the records.
    double rr = est.yy[j] + dot(F, est.gamma.data(), Wg.data()) - 2.0 * dot(F, est.gamma.data(), Wxy.data());
    mv(f, F, Uj.data(), est.gamma.data(), d.data());
    const double* bj = est.b.data() + static_cast<size_t>(j) * f;
    for (int a = 0; a < f; ++a) d[a] = bj[a] - d[a];
    mv(f, f, Ainv.data(), d.data(), dd.data());
    // Subtracting d'Ainv d removes what the unit's own coefficients explain beyond the fixed part.
    // With f = 1, n_j = 6, rr = 12.5, Ainv = 10 and d = 0.5, this is (12.5 - 2.5) / 5 = 2.
    s[j] = (rr - dot(f, d.data(), dd.data())) / static_cast<double>(est.nj[j] - f);
  }
  return s;
}

// The log of s_j is taken before 1/df_j is added, so that rescaling the outcome (which
// multiplies every s_j alike) leaves the statistic unchanged.
std::vector<double> homvarterms(const std::vector<double>& s) {
  // The marker -99 is compared exactly in homvartest, so both places must use the same value.
  std::vector<double> l(s.size(), -99.0);
  for (size_t j = 0; j < s.size(); ++j) {
    long df = est.nj[j] - est.f;
    // Written as !(s > 0), the test rejects NaN as well as zero and negative variances, none of
    // which has a usable logarithm.
    if (df < 1 || veq::ismissing(s[j]) || !(s[j] > 0.0)) continue;
    // For s_j = 2 and df = 5 the term is 0.5 * (0.6931 + 0.2) = 0.4466.
    l[j] = 0.5 * (std::log(s[j]) + 1.0 / static_cast<double>(df));
  }
  return l;
}

// Needs two passes, because the mean lbar, weighted by degrees of freedom, must be known before
// the squared distances from it can be summed. Two units with df = 10 and terms 0.5 and 0.3 give
// lbar = 0.4 and H = 20 * 0.01 + 20 * 0.01 = 0.4 on 1 degree of freedom.
void homvartest(const std::vector<double>& s) {
  if (!outfile) return;
  std::vector<double> l = homvarterms(s);
  double sdf = 0.0, sl = 0.0;
  long units = 0;
  for (size_t j = 0; j < l.size(); ++j) {
    if (l[j] == -99.0) continue;
    double df = static_cast<double>(est.nj[j] - est.f);
    sdf += df;
    sl += df * l[j];
    ++units;
  }
  // sdf is 0 when no unit takes part; the guard avoids 0 / 0 and leaves the case to the message
  // below.
  double lbar = sdf > 0.0 ? sl / sdf : 0.0;
  double H = 0.0;
  for (size_t j = 0; j < l.size(); ++j) {
    if (l[j] == -99.0) continue;
    double df = static_cast<double>(est.nj[j] - est.f);
    H += 2.0 * df * (l[j] - lbar) * (l[j] - lbar);
  }
  long d = units - 1;
  // A single usable unit equals its own mean, giving H = 0 and d = 0; with no units d is -1. Both
  // get the message instead of a p-value.
  if (H <= 0.0 || d < 1) {
    veq::outnewline(outfile);
    std::fprintf(outfile, " Cannot compute homogeneity of level-1 variance.");
    veq::outnewline(outfile);
    return;
  }
  if (htmlmode) {
    std::fprintf(outfile, "<h4>Test of homogeneity of level-1 variance</h4>\n");
    std::fprintf(outfile, " &chi;<sup>2</sup> statistic         = %12.5lf\n", H);
    std::fprintf(outfile, "<br>\n");
  } else {
    std::fprintf(outfile, "\n Test of homogeneity of level-1 variance\n %s\n", std::string(40, '-').c_str());
    std::fprintf(outfile, " Chi-square statistic   = %12.5lf\n", H);
  }
  std::fprintf(outfile, " degrees of freedom     =   %4ld", d);
  veq::outnewline(outfile);
  std::fprintf(outfile, htmlmode ? " <i>p</i>" : " P");
  std::fprintf(outfile, "-value                =      ");
  if (d > H) std::fprintf(outfile, ">.500");
  else std::fprintf(outfile, "%5.3lf", veq::normprob(1, static_cast<int>(d), H));
  veq::outnewline(outfile);
}

// Fits a separate simple regression for each pair of random coefficient and candidate variable, so
// the slopes are not adjusted for one another. Nothing is printed when no coefficient has
// candidates.
void exploratorytable() {
  if (!outfile) return;
  int f = est.f;
  long J = est.J;
  int width = 0;
  for (int a = 0; a < f; ++a) width = std::max(width, mia.nl2extra[est.randcoef[a]]);
  if (width == 0) return;
  // A block holds at most six variables; width also sets the column spans of the HTML table.
  if (width > 6) width = 6;
  const char* head = veq::kHead;
  std::string dash77(77, '-');
  if (htmlmode) {
    std::fprintf(outfile, "<h4> Exploratory Analysis: estimated level-2 coefficients and their standard errors<br>\n");
    std::fprintf(outfile, "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
                          "obtained by regressing EB residuals on level-2 predictors selected for<br>\n");
    std::fprintf(outfile, "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;possible inclusion in subsequent VEQ runs</h4>\n");
    std::fputs(veq::kTableStart, outfile);
    std::fprintf(outfile, "<td align=left %s>Level-1 Coefficient</td>\n", head);
    std::fprintf(outfile, "<td align=center colspan=%d %s>Potential Level-2 Predictors</td>\n</tr>\n", width, head);
    std::fprintf(outfile, "<tbody>\n");
  } else {
    std::fprintf(outfile, "\f Exploratory Analysis: estimated level-2 coefficients and their standard errors\n");
    std::fprintf(outfile, "         obtained by regressing EB residuals on level-2 predictors selected for\n");
    std::fprintf(outfile, "         possible inclusion in subsequent VEQ runs\n\n");
    std::fprintf(outfile, " %s\n Level-1 Coefficient          Potential Level-2 Predictors\n %s\n", dash77.c_str(),
                 dash77.c_str());
  }
  bool intercept = !mia.l1sel.empty() && mia.l1sel[0] > 0;
  int n2 = counts.n2;
  for (int a = 0; a < f; ++a) {
    int q = est.randcoef[a];
    int nc = mia.nl2extra[q];
    if (nc <= 0) continue;
    double ubar = 0.0;
    for (long j = 0; j < J; ++j) ubar += est.u[static_cast<size_t>(j) * f + a];
    ubar /= static_cast<double>(J);
    struct Cell { double b, se, t; bool ok; };
    std::vector<Cell> cells(nc);
    for (int k = 0; k < nc; ++k) {
      // Each coefficient owns 12 slots of l2extra, holding variable numbers that count from 1: the
      // data and means are indexed by v - 1, but l2names by v itself.
      int v = mia.l2extra[static_cast<size_t>(q) * 12 + k];
      double zbar = l2.l2means[v - 1];
      double szz = 0.0, suz = 0.0;
      bool constant = true;
      for (long j = 0; j < J; ++j) {
        // Compared exactly with the first unit's value, because rounding in the mean can leave szz
        // slightly above zero even for a constant variable.
        if (l2.l2data[static_cast<size_t>(j) * n2 + v - 1] != l2.l2data[v - 1]) constant = false;
        double zc = l2.l2data[static_cast<size_t>(j) * n2 + v - 1] - zbar;
        szz += zc * zc;
        suz += (est.u[static_cast<size_t>(j) * f + a] - ubar) * zc;
      }
      // A variable constant over the units has nothing to say about the residuals.
      if (constant || !(szz > 0.0)) {
        cells[k] = {0.0, 0.0, 0.0, false};
        continue;
      }
      // The residual sum of squares needs the slope, hence the second pass over the units.
      double b = suz / szz, rss = 0.0;
      for (long j = 0; j < J; ++j) {
        double zc = l2.l2data[static_cast<size_t>(j) * n2 + v - 1] - zbar;
        double e = est.u[static_cast<size_t>(j) * f + a] - ubar - b * zc;
        rss += e * e;
      }
      // Slope and mean use up two degrees of freedom; below three units J - 2 is not positive and
      // a fixed small value is used. With J = 12, szz = 40, suz = 8 and rss = 4: b = 0.2, ms =
      // 0.4, se = 0.1 and t = 2.
      double ms = J < 3 ? 1.0e-7 : rss / static_cast<double>(J - 2);
      double se = std::sqrt(ms / szz);
      cells[k] = {b, se, b / se, true};
    }
    std::string sub = static_cast<size_t>(a) < est.ransubs.size() ? est.ransubs[a] : std::string();
    const char* cname = mia.coefnames[q].c;
    // Eight candidates print as variables 0 to 5 and then 6 and 7, each block repeating the
    // coefficient's name.
    for (int k0 = 0; k0 < nc; k0 += 6) {
      int k1 = std::min(nc, k0 + 6);
      if (htmlmode) {
        std::fprintf(outfile, "<tr><td colspan=%d %s><small><small>&nbsp;</small></small></td></tr>", width + 1, kRow);
        std::fprintf(outfile, "<tr>");
        std::fprintf(outfile, "<td %s>%8.8s", kRow, cname);
        std::fprintf(outfile, ",%s<sub><small><i>%s</i></small></sub></td></tr>", notation.symcoef.c_str(), sub.c_str());
        std::fprintf(outfile, "<tr><td %s>&nbsp;</td>", kRow);
        for (int k = k0; k < k1; ++k)
          std::fprintf(outfile, "<td %s>%8.8s</td>", kRow,
                       varnames.l2names[mia.l2extra[static_cast<size_t>(q) * 12 + k]].c);
        const char* rows[3] = {"Coefficient", "Standard Error", "t-value"};
        // Each of the three rows ends with "</tr>\n"; the first also closes the names row.
        for (int r = 0; r < 3; ++r) {
          std::fprintf(outfile, "%s<tr><td %s>%s</td>", r == 0 ? "</tr>" : "", kRow, rows[r]);
          for (int k = k0; k < k1; ++k) {
            const Cell& c = cells[k];
            if (!c.ok) std::fprintf(outfile, "<td align=right %s>Unable to compute</td>", kRow);
            else std::fprintf(outfile, "<td align=right %s>%8.3f</td>", kRow, r == 0 ? c.b : (r == 1 ? c.se : c.t));
          }
          std::fprintf(outfile, "</tr>\n");
        }
      } else {
        std::fprintf(outfile, "\n%s", std::string(25, ' ').c_str());
        for (int k = k0; k < k1; ++k)
          std::fprintf(outfile, " %8.8s", varnames.l2names[mia.l2extra[static_cast<size_t>(q) * 12 + k]].c);
        std::fprintf(outfile, "\n");
        // Only the first coefficient of a model with an intercept goes without the word "slope".
        if (q == 0 && intercept) std::fprintf(outfile, "       %8.8s", cname);
        else std::fprintf(outfile, " %8.8s slope", cname);
        std::fprintf(outfile, ",%s%s\n", notation.symcoef.c_str(), sub.c_str());
        const char* rows[3] = {"    Coefficient         ", "    Standard Error      ", "    t value             "};
        for (int r = 0; r < 3; ++r) {
          std::fprintf(outfile, "%s", rows[r]);
          for (int k = k0; k < k1; ++k) {
            const Cell& c = cells[k];
            if (!c.ok) std::fprintf(outfile, " Unable to compute");
            else std::fprintf(outfile, " %8.3f", r == 0 ? c.b : (r == 1 ? c.se : c.t));
          }
          std::fprintf(outfile, "\n");
        }
      }
    }
  }
  if (htmlmode)
    std::fprintf(outfile, "<tr><td colspan=%d %s><small><small>&nbsp;</small></small></td></tr></tbody></table>", width + 1,
                 kRow);
}

}  // namespace veq2
