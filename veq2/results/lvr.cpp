/*
 * Regresses some random coefficients of the fitted model on others and on level-2 predictors, and
 * prints the outcome. The work starts from the shared fit in est: the coefficients with a role are
 * picked out, their parts of T, of its information inverse and of the gammas are packed into an
 * LvrInput, and lvrsolve does the algebra. The result is then listed as equations, a coefficient
 * table, a comparison with the original coefficients and a residual covariance matrix. With
 * settings.printvc at 1 or 2 the estimates also go to lvralpha.dat.
 */
#include "veq2/results/lvr.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/stats/distrib.h"
#include "common/report/resulttables.h"
#include "common/report/htmltable.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "veq2/model/modelspec.h"
#include "veq2/results/notation.h"
#include "veq2/model/estimstate.h"
#include "veq2/model/mdmstate.h"
#include "common/stats/lvrmatrices.h"
#include "veq2/results/reportlines.h"

namespace veq2 {

using veq::LvrInput;
using veq::LvrResult;
using veq::lvrsolve;

using veq::htmlmode;
using veq::kLast;
using veq::kRow;
using veq::outfile;

namespace {

// Drops every blank, inner ones too, so that a padded name fits inside an equation: "SES M  "
// becomes "SESM".
std::string trimmed(const VarName13& n) {
  std::string s = veq::leftnamestr(n);
  std::string r;
  for (char c : s)
    if (c != ' ') r += c;
  return r;
}

// The four number cells (or columns) of a results row: estimate, SE, t-ratio, p-value.
void numbers(const char* style, double est, double se, double t, double p) {
  // The label cells printed before this call have opened the table row; the p-value cell closes
  // it, so this must come last in a row.
  if (htmlmode) {
    std::fprintf(outfile, "<td align=right valign=bottom %s>%13.6lf</td>\n", style, est);
    std::fprintf(outfile, "<td align=right valign=bottom %s>%10.6lf</td>\n", style, se);
    std::fprintf(outfile, "<td align=right valign=bottom %s>%8.3lf</td>\n", style, t);
    std::fprintf(outfile, "<td align=right valign=bottom %s>%5.3lf</td></tr>\n", style, p);
  } else {
    std::fprintf(outfile, "  %13.6lf   %10.6lf   %8.3lf     %5.3lf\n", est, se, t, p);
  }
}

// The table comparing the original and the adjusted coefficients of the t latent outcomes O
// on the K level-2 slots.
void lvrcomparison(const LvrResult& r, int t, int K, const std::vector<int>& O, const std::vector<int>& slots) {
  const Notation& sym = notation;
  auto cname = [&](int a) { return mia.coefnames[est.randcoef[a]].c; };
  auto sub = [&](int a) { return est.ransubs[a].c_str(); };
  auto l2name = [&](int k) { return varnames.l2names[slots[k]]; };
  veq::lvrcomparisonhead(77,
                         "   Outcome    Predictor     Original      Adjusted     Difference  Standard\n"
                         "                            Coefficient   Coefficient              Error of\n"
                         "                                                                   Difference\n");
  for (int o = 0; o < t; ++o)
    for (int k = 0; k < K; ++k) {
      // The result matrices are t by K, stored by column: with t = 2, outcome 1 on slot 2 is
      // element 1 + 2*2 = 5.
      size_t e = o + static_cast<size_t>(k) * t;
      const char* style = (o == t - 1 && k == K - 1) ? kLast : kRow;
      if (htmlmode) {
        // The outcome is named only on its first row; its other rows carry a blank cell or 14
        // spaces to keep the columns aligned.
        if (k == 0)
          std::fprintf(outfile, "<tr><td valign=bottom %s>%s,%s<sub><small><i>%s</i></small></sub></td>", style, cname(O[o]),
                       sym.symcoef.c_str(), sub(O[o]));
        else
          std::fprintf(outfile, "<tr><td %s>&nbsp;</td>", style);
        std::fprintf(outfile, "<td align=right valign=bottom %s>%s</td>\n", style, l2name(k).c);
        std::fprintf(outfile, "<td align=right valign=bottom %s>%12.5lf</td>\n", style, r.gammaO[e]);
        std::fprintf(outfile, "<td align=right valign=bottom %s>%12.5lf</td>\n", style, r.adj[e]);
        std::fprintf(outfile, "<td align=right valign=bottom %s>%12.5lf</td>\n", style, r.diff[e]);
        std::fprintf(outfile, "<td align=right valign=bottom %s>%10.6lf</td></tr>\n", style, r.sediff[e]);
      } else {
        if (k == 0) std::fprintf(outfile, " %8.8s,%s%s  ", cname(O[o]), sym.symcoef.c_str(), sub(O[o]));
        else std::fprintf(outfile, "%s", std::string(14, ' ').c_str());
        std::fprintf(outfile, "%8.8s   %12.5lf  %12.5lf %12.5lf  %10.6lf\n", l2name(k).c, r.gammaO[e], r.adj[e], r.diff[e],
                     r.sediff[e]);
      }
    }
}

}  // namespace

// Runs in fixed stages: collect the coefficients with a role and the slots they use, fill the
// solver's input, solve, then print. Indices come in three kinds that must not be mixed: positions
// among the m chosen coefficients, positions a among the f random coefficients of T, and level-1
// coefficients q = est.randcoef[a].
void lvr(int Q) {
  (void)Q;
  const Notation& sym = notation;
  int f = est.f, F = est.F, n2p = mc.n2p;
  // 1. Roles and the level-2 slots of the regression.
  std::vector<int> ra;  // random effects with a role, in the order of T
  // Role 1 makes a coefficient an outcome and role 2 a predictor; other values leave it out. The
  // role list may be shorter than f, and coefficients beyond its end have no role.
  for (int a = 0; a < f && static_cast<size_t>(a) < settings.lvrroles.size(); ++a)
    if (settings.lvrroles[a] == 1 || settings.lvrroles[a] == 2) ra.push_back(a);
  int m = static_cast<int>(ra.size());
  // gfirst[q] is the position of the first gamma of coefficient q, built as running sums: nl2terms
  // of 2, 1, 3 give 0, 2, 3, 6.
  std::vector<int> gfirst(est.Q + 1, 0);
  for (int q = 0; q < est.Q; ++q) gfirst[q + 1] = gfirst[q] + mia.nl2terms[q];
  std::vector<int> slots;
  // Keeps the slots used by at least one coefficient with a role, in ascending order. Row q of
  // l2map is n2p wide and gives the slot of each of that coefficient's terms. The position in
  // slots becomes the column k of the matrices below.
  for (int s = 0; s < n2p; ++s) {
    bool used = false;
    for (int a : ra) {
      int q = est.randcoef[a];
      for (int t = 0; t < mia.nl2terms[q]; ++t)
        if (mia.l2map[static_cast<size_t>(q) * n2p + t] == s) used = true;
    }
    if (used) slots.push_back(s);
  }
  int K = static_cast<int>(slots.size());
  // 2. T, Sigma_theta, the gammas by slot.
  LvrInput in;
  in.m = m;
  in.K = K;
  in.F = F;
  in.gamma = est.gamma;
  in.Vgamma.resize(static_cast<size_t>(F) * F);
  // est.Vg is held without its sigma2 factor, so the covariance matrix of the gammas needs the
  // multiplication here.
  for (size_t e = 0; e < in.Vgamma.size(); ++e) in.Vgamma[e] = est.Vg[e] * est.sigma2;
  in.T.resize(static_cast<size_t>(m) * m);
  for (int i = 0; i < m; ++i) {
    in.role.push_back(settings.lvrroles[ra[i]]);
    // Cuts the rows and columns of the chosen coefficients out of the f by f matrix T; both
    // matrices are stored by column.
    for (int j = 0; j < m; ++j) in.T[i + static_cast<size_t>(j) * m] = est.T[ra[i] + static_cast<size_t>(ra[j]) * f];
  }
  // Hf counts the distinct elements of the full T and H those of the part cut out. The information
  // inverse has one row and column more than Hf, so its stride is full: f = 3 gives Hf = 6 and
  // full = 7.
  int Hf = f * (f + 1) / 2, full = Hf + 1, H = m * (m + 1) / 2;
  // Position of element (a, b) in the lower triangle packed by rows. The order of the arguments
  // does not matter: (2, 1) and (1, 2) both give 2*3/2 + 1 = 4.
  auto param = [](int a, int b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; };
  std::vector<int> pidx;
  // Lists where the elements of the reduced T sit among those of the full one. With coefficients 0
  // and 2 chosen, the pairs (0,0), (2,0) and (2,2) give 0, 3 and 5.
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) pidx.push_back(param(ra[i], ra[j]));
  // Sigma stays zero when the fit left no information inverse or one that is too small, so the
  // regression still runs but carries no sampling variance of T.
  in.Sigma.assign(static_cast<size_t>(H) * H, 0.0);
  if (est.hasinfo && est.infoinv.size() >= static_cast<size_t>(full) * full)
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < H; ++c) in.Sigma[r + static_cast<size_t>(c) * H] = est.infoinv[pidx[r] + static_cast<size_t>(pidx[c]) * full];
  // An entry of -1 means that the coefficient has no gamma on that slot. Otherwise the position
  // gfirst[q] + t goes through estimatedgamma, because constraints and dropped gammas can shift
  // it.
  in.gidx.assign(static_cast<size_t>(m) * K, -1);
  for (int i = 0; i < m; ++i) {
    int q = est.randcoef[ra[i]];
    for (int t = 0; t < mia.nl2terms[q]; ++t) {
      int s = mia.l2map[static_cast<size_t>(q) * n2p + t];
      for (int k = 0; k < K; ++k)
        if (slots[k] == s)
          in.gidx[i + static_cast<size_t>(k) * m] = veq::estimatedgamma(cons.constraintmat, F, cons.ndropped, gfirst[q] + t);
    }
  }
  // 3-8.
  LvrResult r = lvrsolve(in);
  // This exit comes before lvralpha.dat is opened, so a failed solution leaves an existing file
  // untouched.
  if (!r.ok) {
    if (htmlmode) std::fprintf(outfile, "<b>Unable to compute latent variable regression.</b>");
    else std::fprintf(outfile, "Unable to compute latent variable regression.");
    nl();
    return;
  }
  int t = r.t, u = r.u;
  // Degrees of freedom: units less the K level-2 slots and the u latent predictors. J = 100, K = 3
  // and u = 1 give 96.
  long d = est.J - K - u;
  auto pvalue = [&](double tr, bool l2row) {
    // Only level-2 predictor rows switch to the normal distribution, from 60 degrees of freedom
    // on. The other rows stay with the t distribution, and with no degrees of freedom left the
    // p-value is set to 1.
    if (l2row && d > 59) return veq::normprob(2, 0, tr);
    return d >= 1 ? veq::tprob(static_cast<int>(d), tr) : 1.0;
  };
  std::vector<int> O, P;
  // O and P hold positions in the full T, as the names and subscripts are looked up there. They
  // keep the order of ra, which the rows of the solver's results are matched against.
  for (int i = 0; i < m; ++i) (in.role[i] == 1 ? O : P).push_back(ra[i]);
  auto cname = [&](int a) { return mia.coefnames[est.randcoef[a]].c; };
  auto sub = [&](int a) { return est.ransubs[a].c_str(); };
  auto l2name = [&](int k) { return varnames.l2names[slots[k]]; };
  // 9.
  FILE* alpha = nullptr;
  // Mode 2 appends, so the results of successive runs collect in one file; mode 1 starts it
  // afresh.
  if (settings.printvc == 1 || settings.printvc == 2) alpha = veq::openoutput("lvralpha.dat", settings.printvc == 2 ? "a" : "w");
  // a. Heading.
  std::fputs(htmlmode ? "<h4>Latent Variable Regression Results</h4>\n" : "\n\n Latent Variable Regression Results\n\n", outfile);
  std::fprintf(outfile, " The model specified (in equation format)");
  nl();
  nl();
  // b. Equations.
  for (int o = 0; o < t; ++o) {
    int E = std::atoi(sub(O[o]));
    if (htmlmode) {
      std::fprintf(outfile, "&nbsp;&nbsp;&nbsp;&nbsp;");
      std::fprintf(outfile, "%s<sub><small><i>%s</i></small></sub> = %s<sub><small><i>%d0</i></small></sub><sup>*</sup>",
                   sym.symcoef.c_str(), sub(O[o]), sym.symgamma.c_str(), E);
    } else {
      std::fprintf(outfile, "\t%s%s = %s%d0*", sym.symcoef.c_str(), sub(O[o]), sym.symgamma.c_str(), E);
    }
    // Slot 0 is already written as the E0 term, so the numbering goes on from 1.
    int k = 1;
    for (; k < K; ++k) {
      std::string nm = trimmed(l2name(k));
      if (htmlmode)
        std::fprintf(outfile, " + %s<sub><small><i>%d%d</i></small></sub>*(%s)", sym.symgamma.c_str(), E, k, nm.c_str());
      else
        std::fprintf(outfile, " + %s%d%d*(%s)", sym.symgamma.c_str(), E, k, nm.c_str());
    }
    // The latent predictors continue the same count: with K = 3 the level-2 terms of outcome 1 are
    // 11 and 12 and its first latent predictor is 13. The results table must number them alike.
    for (int p = 0; p < u; ++p, ++k) {
      if (htmlmode)
        std::fprintf(outfile, " + %s<sub><small><i>%d%d</i></small></sub>*(%s<sub><small><i>%s</i></small></sub>)",
                     sym.symgamma.c_str(), E, k, sym.symcoef.c_str(), sub(P[p]));
      else
        std::fprintf(outfile, " + %s%d%d*(B%s)", sym.symgamma.c_str(), E, k, sub(P[p]));
    }
    if (htmlmode) std::fprintf(outfile, " + %s<sub><small><i>%d</i></small></sub><sup>*</sup>", sym.symu.c_str(), E);
    else std::fprintf(outfile, " + %s%d*", sym.symu.c_str(), E);
    nl();
    nl();
  }
  // c. Results table.
  veq::lvrcoefhead(77,
                   "    Outcome    Predictor        Estimated      Standard    T-ratio   P-value\n"
                   "                               Coefficient     Error\n");
  // Counts down the rows still to print, so that the last one gets the closing style whichever
  // loop prints it: t = 1, K = 3 and u = 1 make 4 rows.
  int rowsleft = t * (K + u);
  auto row = [&](double est1, double se, bool l2row, const auto& label) {
    const char* style = --rowsleft == 0 ? kLast : kRow;
    // A standard error that is not positive gives a ratio of 0 instead of a division by zero.
    double tr = se > 0.0 ? est1 / se : 0.0;
    label(style);
    numbers(style, est1, se, tr, pvalue(tr, l2row));
    if (alpha) std::fprintf(alpha, "%15.7lf %15.7lf\n", est1, se);
  };
  for (int o = 0; o < t; ++o) {
    int E = std::atoi(sub(O[o]));
    for (int k = 0; k < K; ++k) {
      size_t e = o + static_cast<size_t>(k) * t;
      // The flag k > 0 marks level-2 predictor rows for the choice of p-value; slot 0 is treated
      // like the latent predictors. The label is a callback because the row style is known only
      // inside row.
      row(r.adj[e], r.seadj[e], k > 0, [&](const char* style) {
        if (k == 0) {
          if (htmlmode) {
            std::fprintf(outfile, "<tr><td align=right valign=bottom %s>%s,%s<sub><small><i>%s</i></small></sub></td>\n", style,
                         cname(O[o]), sym.symcoef.c_str(), sub(O[o]));
            std::fprintf(outfile, "<td align=right valign=bottom %s>%s,%s<sub><small><i>%d0</i></small></sub><sup>*</sup></td>\n",
                         style, l2name(0).c, sym.symgamma.c_str(), E);
          } else {
            std::fprintf(outfile, " %8.8s,%s%s  %8.8s,%s%d0*", cname(O[o]), sym.symcoef.c_str(), sub(O[o]), l2name(0).c,
                         sym.symgamma.c_str(), E);
          }
        } else if (htmlmode) {
          std::fprintf(outfile, "<tr><td %s>&nbsp;</td>", style);
          std::fprintf(outfile, "<td align=right valign=bottom %s>%s,%s<sub><small><i>%d%d</i></small></sub><sup>*</sup></td>\n",
                       style, l2name(k).c, sym.symgamma.c_str(), E, k);
        } else {
          std::fprintf(outfile, "              %8.8s,%s%d%d*", l2name(k).c, sym.symgamma.c_str(), E, k);
        }
      });
    }
    for (int p = 0; p < u; ++p) {
      size_t e = o + static_cast<size_t>(p) * t;
      // Same numbering as in the equations above: the latent predictors follow the K slots.
      int k = K + p;
      row(r.B[e], r.seB[e], false, [&](const char* style) {
        if (htmlmode) {
          std::fprintf(outfile, "<tr><td %s>&nbsp;</td>", style);
          std::fprintf(outfile,
                       "<td align=right valign=bottom %s>%s<sub><small><i>%s</i></small></sub>,%s<sub><small><i>%d%d</i></small></sub><sup>*</sup></td>\n",
                       style, sym.symcoef.c_str(), sub(P[p]), sym.symgamma.c_str(), E, k);
        } else {
          std::fprintf(outfile, "                    %s%s,%s%d%d*", sym.symcoef.c_str(), sub(P[p]), sym.symgamma.c_str(), E, k);
        }
      });
    }
  }
  // d. Comparison of the original and the adjusted coefficients.
  lvrcomparison(r, t, K, O, slots);
  // e. Residual covariance of the latent outcomes.
  veq::lvrresidvarhead(77, sym.symu.c_str());
  for (int a = 0; a < t; ++a) {
    std::fputs(htmlmode ? "&nbsp;&nbsp;&nbsp;&nbsp;" : "\t", outfile);
    std::fprintf(outfile, "%.8s,%s", cname(O[a]), sym.symcoef.c_str());
    if (htmlmode) std::fputs("<sub><small><i>", outfile);
    std::fprintf(outfile, "%s", sub(O[a]));
    if (htmlmode) std::fputs("</i></small></sub>&nbsp;&nbsp;", outfile);
    for (int b = 0; b < t; ++b) std::fprintf(outfile, " %12.5lf ", r.varu[a + static_cast<size_t>(b) * t]);
    nl();
  }
  nl();
  // f.
  if (alpha) {
    // The file ends with the residual covariance matrix, after the estimate and standard error
    // pairs that row wrote in table order.
    veq::writematrixrows(alpha, t, r.varu.data(), t, "%15.7lf ");
    veq::closeoutput(alpha);
  }
}

}  // namespace veq2
