/*
 * Regresses random level-2 coefficients chosen as outcomes on others chosen as predictors, given
 * the level-3 variables, and prints the results. lvrcompute picks the chosen coefficients out of
 * the estimates, reorders tau(beta), its sampling covariance and the gamma indices to outcomes
 * first, and leaves the solution to veq::lvrsolve. lvr prints the equations, the coefficient
 * table, the comparison of original and adjusted coefficients and the residual variances. Both
 * share one convention: matrices are stored by columns, with the outcome or coefficient as the
 * row.
 */
#include "veq3/results/lvr3.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/stats/distrib.h"
#include "common/report/resulttables.h"
#include "common/report/htmltable.h"
#include "common/stats/lvrmatrices.h"
#include "common/report/output.h"
#include "common/report/strfmt.h"

namespace veq3 {

using veq::htmlmode;
using veq::kLast;
using veq::kRow;
using veq::outfile;

namespace {

void br() { veq::outnewline(outfile); }

// Trims a name for use inside an equation: at most 12 characters are read, leading blanks go and
// the rest ends at the next blank, so "  AGE  " gives "AGE". A blank name gives an empty string.
std::string cutname(const veq::VarName13& n) {
  std::string s(n.c, strnlen(n.c, 12));
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  s = s.substr(a);
  return s.substr(0, s.find(' '));
}

}  // namespace

Lvr3Result lvrcompute(const Lvr3Input& in) {
  Lvr3Result res;
  std::vector<int> O, P;  // positions in in.coefs
  // Role 1 marks an outcome and role 2 a predictor; coefficients with another role take no part. O
  // and P hold positions in in.coefs, which the printing uses again to find names and subscripts.
  for (size_t i = 0; i < in.coefs.size(); ++i) {
    if (in.coefs[i].role == 1) O.push_back(static_cast<int>(i));
    if (in.coefs[i].role == 2) P.push_back(static_cast<int>(i));
  }
  std::vector<int> comb = O;  // outcomes first, then predictors
  comb.insert(comb.end(), P.begin(), P.end());
  int Z = static_cast<int>(O.size()), Y = static_cast<int>(P.size()), T = Z + Y;
  // Level-3 columns used by an outcome's or a predictor's equation.
  std::vector<int> cols;
  size_t nvars = in.l3names.size();
  for (size_t v = 0; v < nvars; ++v) {
    // One equation with a gamma for the variable is enough to give it a column for all of them;
    // equations without it get -1 in li.gidx below.
    bool used = false;
    for (int c : comb)
      if (v < in.coefs[c].gidx.size() && in.coefs[c].gidx[v] >= 0) used = true;
    if (used) cols.push_back(static_cast<int>(v));
  }
  int W = static_cast<int>(cols.size());
  veq::LvrInput li;
  li.m = T;
  int ng = static_cast<int>(in.gamma.size());
  li.K = W;
  li.F = ng;
  for (int a = 0; a < T; ++a) li.role.push_back(in.coefs[comb[a]].role);
  // taubeta is in the order of the random coefficients, so taurow maps the combined order back to
  // it. With outcome 1 and predictor 0, li.T[0] is taubeta element (1, 1).
  li.T.assign(static_cast<size_t>(T) * T, 0.0);
  for (int a = 0; a < T; ++a)
    for (int b = 0; b < T; ++b)
      li.T[a + static_cast<size_t>(b) * T] =
          in.taubeta[in.coefs[comb[a]].taurow + static_cast<size_t>(in.coefs[comb[b]].taurow) * in.n3];
  // V_tau: the elements (a, b), b <= a, of the combined block in the inverse information matrix.
  int off = in.n2 * (in.n2 + 1) / 2;
  // The inverse information holds the lower triangle of the n2 block, then that of tau(beta), then
  // one more parameter. With n2 = 2 and n3 = 2 the offset is 3 and the order nf is 3 + 3 + 1 = 7.
  int nf = off + in.n3 * (in.n3 + 1) / 2 + 1;
  std::vector<int> pos;
  for (int a = 0; a < T; ++a)
    for (int b = 0; b <= a; ++b) {
      int i = in.coefs[comb[a]].taurow, j = in.coefs[comb[b]].taurow;
      // Only the lower triangle is indexed, row by row, but the combined order may turn a pair
      // round. With outcome 1 and predictor 0 the pair arrives as (0, 1), is swapped to (1, 0) and
      // lands at 3 + 1 + 0 = 4 when off is 3.
      if (i < j) std::swap(i, j);
      pos.push_back(off + i * (i + 1) / 2 + j);
    }
  int H = static_cast<int>(pos.size());
  li.Sigma.assign(static_cast<size_t>(H) * H, 0.0);
  // A matrix smaller than nf x nf is not read at all, and Sigma keeps its zeros.
  bool fisherok = in.fisherinv.size() >= static_cast<size_t>(nf) * nf;
  for (int a = 0; a < H && fisherok; ++a)
    for (int b = 0; b < H; ++b) li.Sigma[a + static_cast<size_t>(b) * H] = in.fisherinv[pos[a] + static_cast<size_t>(pos[b]) * nf];
  li.gidx.assign(static_cast<size_t>(T) * W, -1);
  for (int a = 0; a < T; ++a)
    for (int k = 0; k < W; ++k) {
      const auto& g = in.coefs[comb[a]].gidx;
      li.gidx[a + static_cast<size_t>(k) * T] = static_cast<size_t>(cols[k]) < g.size() ? g[cols[k]] : -1;
    }
  li.gamma = in.gamma;
  li.Vgamma = in.vgamma;
  // in.vgamma comes without the factor sigma2, so the copy is scaled to the covariance of the
  // gammas.
  for (double& x : li.Vgamma) x *= in.sigma2;
  // Without an outcome or a predictor there is nothing to regress.
  if (Z > 0 && Y > 0) res.r = veq::lvrsolve(li);
  res.O = O;
  res.P = P;
  res.cols = cols;
  // Level-3 units less the level-3 columns and the latent predictors: 50 units, W = 2 and Y = 1
  // leave 47. The result can be zero or negative, which the printing has to check.
  res.df = in.K - W - Y;
  return res;
}

// The solution has to be tested before any table is begun; without one a single message replaces
// the whole section.
void lvr(const Lvr3Input& in) {
  if (!outfile) return;
  Lvr3Result res = lvrcompute(in);
  const veq::LvrResult& r = res.r;
  const std::vector<int>& O = res.O;
  const std::vector<int>& P = res.P;
  const std::vector<int>& cols = res.cols;
  int Z = static_cast<int>(O.size()), Y = static_cast<int>(P.size()), W = static_cast<int>(cols.size());
  if (!r.ok) {
    std::fputs("Unable to compute latent variable regression.", outfile);
    br();
    return;
  }
  long df = res.df;
  const char* Bl = in.B.c_str();
  const char* Gl = in.G.c_str();
  const char* ul = in.u.c_str();
  std::fputs(htmlmode ? "<h4>Latent Variable Regression Results</h4>" : "\n\nLatent Variable Regression Results\n\n",
             outfile);
  auto colname = [&](int k) { return cutname(in.l3names[cols[k]]); };
  for (int o = 0; o < Z; ++o) {
    const LvrCoef3& c = in.coefs[O[o]];
    if (htmlmode) {
      std::fprintf(outfile, "&nbsp;&nbsp;&nbsp;&nbsp;");
      std::fprintf(outfile, "%s<sub><small><i>%d%d</i></small></sub> = %s<sub><small><i>%d%d0</i></small></sub><sup>*</sup>",
                   Bl, c.p, c.q, Gl, c.p, c.q);
      // Column 0 has already been printed as the term with final subscript 0, so the loop starts
      // at 1. The latent predictors continue the numbering at W: with W = 2 they get the final
      // subscripts 2, 3 and so on.
      for (int k = 1; k < W; ++k)
        std::fprintf(outfile, " + %s<sub><small><i>%d%d%d</i></small></sub>*(%s)", Gl, c.p, c.q, k, colname(k).c_str());
      for (int y = 0; y < Y; ++y) {
        const LvrCoef3& pc = in.coefs[P[y]];
        std::fprintf(outfile, " + %s<sub><small><i>%d%d%d</i></small></sub>*(%s<sub><small><i>%d%d</i></small></sub>)", Gl,
                     c.p, c.q, W + y, Bl, pc.p, pc.q);
      }
      std::fprintf(outfile, " + %s<sub><small><i>%d%d</i></small></sub><sup>*</sup>", ul, c.p, c.q);
    } else {
      std::fprintf(outfile, "\t%s%d%d = %s%d%d0*", Bl, c.p, c.q, Gl, c.p, c.q);
      for (int k = 1; k < W; ++k) std::fprintf(outfile, " + %s%d%d%d*(%s)", Gl, c.p, c.q, k, colname(k).c_str());
      for (int y = 0; y < Y; ++y) {
        const LvrCoef3& pc = in.coefs[P[y]];
        std::fprintf(outfile, " + %s%d%d%d*(%s%d%d)", Gl, c.p, c.q, W + y, Bl, pc.p, pc.q);
      }
      std::fprintf(outfile, " + %s%d%d*", ul, c.p, c.q);
    }
    br();
    br();
  }
  // Coefficient table.
  veq::lvrcoefhead(78,
                   "     Outcome            Predictor         Estimated    Standard T-ratio P-value\n"
                   "                                          Coefficient  Error\n");
  // The row total is needed beforehand because the last row of an HTML table has its own style;
  // row counts up to it across all outcomes.
  int rows = Z * (W + Y), row = 0;
  // Completes a row whose first two columns are already printed: estimate, standard error, t ratio
  // and P value. It also writes the closing tag or the newline, so the callers must not.
  auto values = [&](double est, double se, const char* style) {
    double t = est / se;
    // Fewer than 2 degrees of freedom leave no usable t distribution.
    bool pok = df >= 2;
    double p = pok ? veq::tprob(static_cast<int>(df), t) : 0.0;
    if (htmlmode) {
      std::fprintf(outfile, "<td align=right valign=bottom %s>%13.6lf</td>\n", style, est);
      std::fprintf(outfile, "<td align=right valign=bottom %s>%10.6lf</td>\n", style, se);
      std::fprintf(outfile, "<td align=right valign=bottom %s>%8.3lf</td>\n", style, t);
      if (pok) std::fprintf(outfile, "<td align=right valign=bottom %s>%5.3lf</td></tr>\n", style, p);
      else std::fprintf(outfile, "<td align=right valign=bottom %s>Unable to compute</td></tr>\n", style);
    } else {
      std::fprintf(outfile, "%13.6lf %10.5lf %8.3lf  ", est, se, t);
      if (pok) std::fprintf(outfile, "%5.3lf\n", p);
      else std::fprintf(outfile, "Unable to compute\n");
    }
  };
  for (int o = 0; o < Z; ++o) {
    const LvrCoef3& c = in.coefs[O[o]];
    for (int k = 0; k < W; ++k) {
      const char* style = ++row == rows ? kLast : kRow;
      // Results are stored by columns with one row per outcome: for Z = 2, outcome 1 and column 2
      // are at 1 + 2 * 2 = 5.
      size_t e = o + static_cast<size_t>(k) * Z;
      // The first row names the first level-3 column the regression uses.
      std::string cn = in.l3names[cols[k]].c;
      if (k == 0) {
        if (htmlmode)
          std::fprintf(outfile,
                       "<tr><td align=right valign=bottom %s>%8.8s/%8.8s,%s<sub><small><i>%d%d</i></small></sub></td>"
                       "<td align=right valign=bottom %s>%8.8s,%s<sub><small><i>%d%d0</i></small></sub><sup>*</sup></td>\n",
                       style, c.l1name.c, c.l2name.c, Bl, c.p, c.q, style, cn.c_str(), Gl, c.p, c.q);
        else
          std::fprintf(outfile, " %8.8s/%8.8s,%s%d%d  %8.8s,%s%d%d0*", c.l1name.c, c.l2name.c, Bl, c.p, c.q, cn.c_str(), Gl,
                       c.p, c.q);
      } else {
        if (htmlmode)
          std::fprintf(outfile,
                       "<tr><td %s>&nbsp;</td><td align=right valign=bottom %s>%s,%s<sub><small><i>%d%d%d</i></small></sub><sup>*</sup></td>\n",
                       style, style, colname(k).c_str(), Gl, c.p, c.q, k);
        else
          std::fprintf(outfile, "                        %8.8s,%s%d%d%d*", cn.c_str(), Gl, c.p, c.q, k);
      }
      values(r.adj[e], r.seadj[e], style);
    }
    // The latent predictors follow the level-3 columns of the same outcome. Their slopes are in
    // r.B, a separate matrix, so the column index restarts at 0 while the printed subscript goes
    // on from W.
    for (int y = 0; y < Y; ++y) {
      const char* style = ++row == rows ? kLast : kRow;
      const LvrCoef3& pc = in.coefs[P[y]];
      size_t e = o + static_cast<size_t>(y) * Z;
      if (htmlmode)
        std::fprintf(outfile,
                     "<tr><td %s>&nbsp;</td><td align=right valign=bottom %s>%s<sub><small><i>%d%d</i></small></sub>,%s<sub><small><i>%d%d%d</i></small></sub><sup>*</sup></td>\n",
                     style, style, Bl, pc.p, pc.q, Gl, c.p, c.q, W + y);
      else
        std::fprintf(outfile, "                             %s%d%d,%s%d%d%d*", Bl, pc.p, pc.q, Gl, c.p, c.q, W + y);
      values(r.B[e], r.seB[e], style);
    }
  }
  // Comparison of original and adjusted coefficients.
  veq::lvrcomparisonhead(78,
                         "     Outcome       Predictor    Original    Adjusted     Difference  Standard\n"
                         "                                Coefficient Coefficient              Error of\n"
                         "                                                                     Difference\n");
  // Fewer rows than before: the comparison covers the level-3 columns and leaves out the latent
  // predictors. Both counters are reset, or the closing style would fall on the wrong row.
  rows = Z * W;
  row = 0;
  for (int o = 0; o < Z; ++o) {
    const LvrCoef3& c = in.coefs[O[o]];
    for (int k = 0; k < W; ++k) {
      const char* style = ++row == rows ? kLast : kRow;
      size_t e = o + static_cast<size_t>(k) * Z;
      if (htmlmode) {
        if (k == 0)
          std::fprintf(outfile, "<tr><td valign=bottom %s>%s/%s,%s<sub><small><i>%d%d</i></small></sub></td>", style,
                       cutname(c.l1name).c_str(), cutname(c.l2name).c_str(), Bl, c.p, c.q);
        else
          std::fprintf(outfile, "<tr><td %s>&nbsp;</td>", style);
        std::fprintf(outfile, "<td align=right valign=bottom %s>%s</td>\n", style, colname(k).c_str());
        std::fprintf(outfile, "<td align=right valign=bottom %s>%12.5lf</td>\n", style, r.gammaO[e]);
        std::fprintf(outfile, "<td align=right valign=bottom %s>%12.5lf</td>\n", style, r.adj[e]);
        std::fprintf(outfile, "<td align=right valign=bottom %s>%10.6lf</td>\n", style, r.diff[e]);
        std::fprintf(outfile, "<td align=right valign=bottom %s>%12.5lf</td></tr>\n", style, r.sediff[e]);
      } else {
        // The 22 blanks match the width of the outcome column on the other rows: 1 + 8 + 1 + 8 +
        // 1, then a one-character symbol and two one-digit subscripts.
        if (k == 0) std::fprintf(outfile, " %8.8s/%8.8s,%s%d%d", c.l1name.c, c.l2name.c, Bl, c.p, c.q);
        else std::fprintf(outfile, "%22s", "");
        std::fprintf(outfile, "  %8.8s%11.5lf %11.5lf %11.5lf  %10.5lf\n", in.l3names[cols[k]].c, r.gammaO[e], r.adj[e],
                     r.diff[e], r.sediff[e]);
      }
    }
  }
  veq::lvrresidvarhead(78, ul);
  // Prints the residual variances and covariances as a full Z x Z matrix, one line per outcome,
  // with the columns in the same order as the lines.
  for (int o = 0; o < Z; ++o) {
    const LvrCoef3& c = in.coefs[O[o]];
    std::fputs(htmlmode ? "&nbsp;&nbsp;&nbsp;&nbsp;" : "\t", outfile);
    std::fprintf(outfile, "%.8s/%.8s,%s", c.l1name.c, c.l2name.c, Bl);
    if (htmlmode) std::fputs("<sub><small><i>", outfile);
    std::fprintf(outfile, "%d%d", c.p, c.q);
    if (htmlmode) std::fputs("</i></small></sub>&nbsp;&nbsp;", outfile);
    for (int b = 0; b < Z; ++b) std::fprintf(outfile, " %12.5lf ", r.varu[o + static_cast<size_t>(b) * Z]);
    br();
  }
}

}  // namespace veq3
