// The fixed-effects table, the odds or event-rate ratios of a non-linear run, the variance
// components with their chi-square tests and the statistics of the model's fit.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/report/resulttables.h"
#include "common/report/strfmt.h"
#include "common/stats/distrib.h"
#include "veq4/model/estimstate.h"
#include "veq4/model/notation.h"
#include "veq4/model/runstate.h"
#include "veq4/results/fittables.h"
#include "veq4/results/tablebits.h"
#include "veq4/model/family.h"

namespace veq4 {

namespace {

using veq::finitefmt;
using veq::htmlmode;
using veq::kLast;
using veq::kRow;
using veq::outfile;

// The fixed effects there are estimates for.
int nfixed() { return static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(sizes.p, 0)), est.gammas.size())); }

// sqrt(sigma2 * V(g,g)); 0 when V could not be computed (first element missingval) or the
// variance is not positive, so that the table shows "Unable to compute" rather than gamma / 0.
double stderror(int g, int p) {
  const size_t need = static_cast<size_t>(p) * static_cast<size_t>(p);
  // The test for an empty matrix is separate because p = 0 makes need 0, and the first element
  // would then be read from nothing.
  if (est.gamcov.size() < need || est.gamcov.empty() || est.gamcov[0] < -1.0e34) return 0.0;
  // gamcov is kept without the factor sigma2, which is applied here. Diagonal element g of a p x p
  // matrix lies at g*(p+1): for p = 4 and g = 2 that is element 10.
  const double var = est.sigma2 * est.gamcov[static_cast<size_t>(g) * static_cast<size_t>(p + 1)];
  return var > 0.0 && std::isfinite(var) ? std::sqrt(var) : 0.0;
}

// Two-sided p-value of t: Student's t up to 59 degrees of freedom, the normal beyond.
double fixedpvalue(long d, double t) {
  // Callers come here only with d of at least 2 and a positive standard error. The narrowing to
  // int happens only for values up to 59.
  return d <= 59 ? veq::tprob(static_cast<int>(d), t) : veq::normprob(2, 0, t);
}

const char* kEight = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";

}  // namespace

// Builds each row from est.gammas and stderror, with the ratio of the two as t. The flags are read
// from dfs[p + g], so dfs must be laid out for the same p that nfixed returns. A null dfs is
// allowed and leaves each row without a test.
void printoutcome(const int* dfs, int kind) {
  if (!outfile) return;
  const int p = nfixed();
  const bool nonlin = runflags.nonlinear != 0;
  std::string head;
  if (kind == 3) {
    head = " Least-squares estimates of fixed effects";
  } else {
    // While est.firstmacro is set the estimates are not called final, and those of a non-linear
    // run are announced as coming from the linear model.
    head = est.firstmacro ? " Estimation of fixed effects" : " Final estimation of fixed effects";
    if (nonlin) head += est.firstmacro ? " (linear model with identity link function)" : " (Unit-specific model)";
  }
  if (htmlmode) {
    std::fprintf(outfile, "<h4>%s</h4>", head.c_str());
    veq::fixedeffectshead();
  } else {
    // The form feed puts the table of kind 1 on a new page of the text listing; the least-squares
    // table follows on without one.
    if (kind == 1) std::fputs("\f", outfile);
    const std::string outcome = varname(0, model.outcome);
    if (nonlin || !outcome.empty()) std::fprintf(outfile, " The outcome variable is %8.8s", outcome.c_str());
    std::fputs("\n", outfile);
    std::fputs(head.c_str(), outfile);
    std::fputs("\n", outfile);
    veq::rule(outfile, 76);
    std::fputs("                                            Standard             Apprx.\n", outfile);
    std::fputs("    Fixed Effect             Coefficient    Error     T-ratio    d.f. P-value\n", outfile);
    veq::rule(outfile, 76);
  }
  bool anyflag = false;
  for (int g = 0; g < p; ++g) {
    const char* st = g == p - 1 ? kLast : kRow;
    const double gamma = est.gammas[static_cast<size_t>(g)];
    const double se = stderror(g, p);
    // A standard error of 0 means that none could be computed, so t is set to 0 instead of
    // dividing by it. With gamma = 1.5 and se = 0.5, t is 3.000.
    const double t = se > 0.0 ? gamma / se : 0.0;
    const long d = dfs ? dfs[g] : 0;
    const bool flag = dfs && dfs[p + g] != 0;
    // Fewer than two degrees of freedom or no standard error means no test. pv then stays 0, so
    // test has to be checked before pv is used, or the row would look highly significant.
    const bool test = d >= 2 && se > 0.0;
    const double pv = test ? fixedpvalue(d, t) : 0.0;
    const std::string gs = finitefmt("%13.6lf", gamma), ses = finitefmt("%10.6lf", se), ts = finitefmt("%8.3lf", t);
    if (htmlmode) {
      std::fputs("<tr>", outfile);
      forcell(g, st, false);
      std::fprintf(outfile, "%s%s</td>\n", kEight, gammalabel(g, 3).c_str());
      std::fprintf(outfile, "<td align=right valign=bottom %s>%s</td>\n", st, gs.c_str());
      std::fprintf(outfile, "<td align=right valign=bottom %s>%s</td>\n", st, ses.c_str());
      std::fprintf(outfile, "<td align=right valign=bottom %s>%s</td>\n", st, ts.c_str());
      if (!test) {
        std::fprintf(outfile, "<td %s colspan=2>Unable to compute</td>\n", st);
      } else {
        std::fprintf(outfile, "<td align=right valign=bottom %s>%ld</td>\n", st, d);
        // This lower limit is applied in HTML only. The text table prints three decimals, so a
        // p-value of 0.0004 appears there as 0.000.
        if (pv < 0.001) std::fprintf(outfile, "<td align=right valign=bottom %s>&lt;0.001", st);
        else std::fprintf(outfile, "<td align=right valign=bottom %s>%s", st, finitefmt("%5.3lf", pv).c_str());
        std::fprintf(outfile, "%s</td>\n", flag ? "#" : "");
      }
      std::fputs("</tr>", outfile);
    } else {
      forlines(g);
      std::fprintf(outfile, "      %s %s %s  %s ", gammalabel(g, 3).c_str(), gs.c_str(), ses.c_str(), ts.c_str());
      if (!test) std::fputs("Unable to compute\n", outfile);
      else std::fprintf(outfile, "%8ld  %s%s\n", d, finitefmt("%5.3lf", pv).c_str(), flag ? "#" : "");
    }
    // Only a flag that was really printed calls for the footnote; a flagged row without a test
    // shows no "#".
    if (test && flag) anyflag = true;
  }
  if (htmlmode) std::fputs("</tbody></table>", outfile);
  else veq::rule(outfile, 76);
  if (anyflag) std::fputs(" The p-vals above marked with a \"#\" should regarded as a rough approximation.", outfile);
  nl();
  nl();
}

// Turns each estimate into a ratio by exp, and does nothing for a linear run. It shares nfixed and
// stderror with printoutcome, so both tables have the same rows and standard errors.
void printfixedeffects(const int* dfs) {
  if (!outfile || !runflags.nonlinear) return;
  const int p = nfixed();
  const bool poisson = outcomefamily().count();
  veq::ratiotablehead(poisson, 70,
                      poisson ? "                                             Event Rate    Confidence\n"
                                "    Fixed Effect             Coefficient     Ratio         Interval\n"
                              : "                                             Odds          Confidence\n"
                                "    Fixed Effect             Coefficient     Ratio         Interval\n",
                      "right");
  for (int g = 0; g < p; ++g) {
    const char* st = g == p - 1 ? kLast : kRow;
    const double gamma = est.gammas[static_cast<size_t>(g)];
    const double se = stderror(g, p);
    const long d = dfs ? dfs[g] : 0;
    // The same condition as for the test in printoutcome: a row without a p-value there has no
    // interval here, given the same dfs.
    const bool ci = d > 1 && se > 0.0;
    std::string interval;
    if (ci) {
      const double c = veq::tcrit05(static_cast<int>(d));
      // The limits are taken on the scale of gamma and then transformed, so they do not lie evenly
      // about the ratio. With gamma = 0.5, se = 0.1 and a critical value of 2, the ratio 1.649
      // gets the interval (1.350,2.014).
      interval = "(" + finitefmt("%.3lf", std::exp(gamma - c * se)) + "," + finitefmt("%.3lf", std::exp(gamma + c * se)) + ")";
    }
    const std::string gs = finitefmt("%13.6lf", gamma), rs = finitefmt("%10.6lf", std::exp(gamma));
    if (htmlmode) {
      std::fputs("<tr>", outfile);
      forcell(g, st, true);
      std::fprintf(outfile, "%s%s</td>\n", kEight, gammalabel(g, 3).c_str());
      std::fprintf(outfile, "<td align=right valign=bottom %s>%s</td>\n", st, gs.c_str());
      std::fprintf(outfile, "<td align=right valign=bottom %s>%s</td>\n", st, rs.c_str());
      if (ci) std::fprintf(outfile, "<td align=right valign=bottom %s>%s</td>\n", st, interval.c_str());
      else std::fprintf(outfile, "<td align=right valign=bottom %s>Unable to compute</td>\n", st);
      std::fputs("</tr>\n", outfile);
    } else {
      forlines(g);
      std::fprintf(outfile, "      %s %s  %s   ", gammalabel(g, 3).c_str(), gs.c_str(), rs.c_str());
      if (ci) std::fprintf(outfile, " %s\n", interval.c_str());
      else std::fputs("Unable to compute\n", outfile);
    }
  }
  if (htmlmode) std::fputs("</tbody></table>", outfile);
  else veq::rule(outfile, 70);
  nl();
}

// Prints one row for each of the n random effects: the variance from the diagonal of T, its root,
// and the test from chi2. Row j is matched with the j-th equation that has a random effect, so T,
// chi2 and k1 to k3 must follow the order of the term table.
void printvarcomp(int level, int n, long m0, long m1, long m2, const int* k1, const int* k2, const int* k3,
                  const double* T, const double* chi2, double s2) {
  if (!outfile || level < 1 || level > 3) return;
  // Subscripts and level-1 variables of the random rows, from the level's term table.
  const TermTable* tables[3] = {&terms.l2, &terms.l3, &terms.l4};
  std::vector<std::string> subs;
  std::vector<int> l1var;
  // The table is one level up from the effects: random level-1 coefficients are described by the
  // level-2 equations, hence terms.l2 for level 1.
  for (int r = 0; r < tables[level - 1]->used(); ++r) {
    const TermRecord& e = tables[level - 1]->rec[static_cast<size_t>(r)];
    // Equations without a random effect have no row in T. Skipping them keeps subs[j] and l1var[j]
    // in step with row j.
    if (e.fixed != 0) continue;
    // Subscripts are padded to three characters so that the text columns line up. Coefficients 1,
    // 0, 2 give "1" with two blanks at level 1, "10" with one at level 2 and "102" at level 3.
    if (level == 1) subs.push_back(veq::strfmt("%d  ", e.coef[0]));
    else if (level == 2) subs.push_back(veq::strfmt("%d%d ", e.coef[0], e.coef[1]));
    else subs.push_back(veq::strfmt("%d%d%d", e.coef[0], e.coef[1], e.coef[2]));
    l1var.push_back(e.vars[0]);
  }
  static const char* const kHeads[3] = {"Final estimation of level-1 and level-2 variance components",
                                        " Final estimation of level-3 variance components",
                                        " Final estimation of level-4 variance components"};
  if (htmlmode) {
    std::fprintf(outfile, "\n<h4>%s</h4>", kHeads[level - 1]);
    veq::varcomphead();
  } else {
    std::fputs(kHeads[level - 1], outfile);
    std::fputs("\n", outfile);
    veq::rule(outfile, 78);
    std::fputs(" Random Effect           Standard      Variance     df    Chi-square   P-value\n", outfile);
    std::fputs("                         Deviation     Component\n", outfile);
    veq::rule(outfile, 78);
  }
  // A fixed sigma squared is not a component to report. Without its row the last random effect
  // closes the table, which is why the choice of kLast below looks at s2row.
  const bool s2row = level == 1 && settings.fixsigma2 == 0.0;
  // resid begins with the level-1 error, so the effects on level-1 coefficients use entry 1, an
  // "r" in ordinary text output.
  const char* R = notation.resid[level].c_str();
  for (int j = 0; j < n; ++j) {
    const char* st = j == n - 1 && !s2row ? kLast : kRow;
    // Here n is also the leading dimension of T, so a matrix stored with a larger one must be
    // packed before the call.
    const double x = T[j + static_cast<size_t>(j) * n];
    const std::string sds = finitefmt("%12.5lf", std::sqrt(x)), xs = finitefmt("%12.5lf", x);
    const std::string sub = static_cast<size_t>(j) < subs.size() ? subs[static_cast<size_t>(j)] : std::string();
    const int a = k1 ? k1[j] : 0, b = k2 ? k2[j] : 0, c = k3 ? k3[j] : 0;
    // With m0 = 100, m1 = 2, m2 = 1 and a, b, c = 3, 4, 5, level 1 has 100 - 6 - 4 - 5 = 85
    // degrees of freedom, level 2 has 100 - 6 - 4 = 90 and level 3 has 97. A null array counts as
    // zeros.
    const long d = level == 1 ? m0 - m1 * a - m2 * b - c : level == 2 ? m0 - m1 * a - b : m0 - a;
    const double cs = chi2 ? chi2[j] : 0.0;
    const char* la = ranlabel(level, j, 0).c_str();
    const char* lb = ranlabel(level, j, 1).c_str();
    const char* lc = ranlabel(level, j, 2).c_str();
    // ">.500" needs no computation: the statistic is below its degrees of freedom.
    const bool below = d > cs;
    // pv also stays 0 where nothing is computed, so the branches below must look at d < 1 and at
    // below before they compare pv with 0.001.
    const double pv = d >= 1 && !below ? veq::normprob(1, static_cast<int>(d), cs) : 0.0;
    if (htmlmode) {
      if (level == 1) std::fprintf(outfile, "<tr><td align=right %s>%8.8s,&nbsp;&nbsp;", st, la);
      else if (level == 2) std::fprintf(outfile, "<tr><td align=right %s>%8.8s/%8.8s,", st, la, lb);
      else std::fprintf(outfile, "<tr><td align=right %s>%8.8s/\n%8.8s/%8.8s,", st, la, lb, lc);
      std::fprintf(outfile, "%s<sub><small>%s</small></sub></td><td align=right %s>%s</td><td align=right %s>%s</td>", R,
                   sub.c_str(), st, sds.c_str(), st, xs.c_str());
      if (d < 1) {
        std::fprintf(outfile, "<td %s colspan=2>these statistics incomputable</td>", st);
      } else {
        std::fprintf(outfile, "<td align=right %s>%4ld</td><td align=right %s>%s</td>", st, d, st,
                     finitefmt("%12.5lf", cs).c_str());
        if (below) std::fprintf(outfile, "<td align=right %s>>0.500</td>", st);
        else if (pv < 0.001) std::fprintf(outfile, "<td align=right %s>&lt;0.001</td>", st);
        else std::fprintf(outfile, "<td align=right %s>%s</td>", st, finitefmt("%5.3lf", pv).c_str());
      }
      std::fputs("</tr>\n", outfile);
    } else {
      // A row is the intercept's when its level-1 variable is slot 0. If the term table has no
      // entry for the row, the first row is taken as the intercept unless the model has none.
      if (level == 1) {
        // The intercept's row carries no "slope".
        const bool intercept = static_cast<size_t>(j) < l1var.size() ? l1var[static_cast<size_t>(j)] == 0
                                                                     : j == 0 && !model.nointercept;
        // Both formats are 16 characters wide, the blanks making up for "slope", so the columns
        // after them stay aligned.
        std::fprintf(outfile, intercept ? " %8.8s,      " : " %8.8s slope,", la);
        std::fputs("  ", outfile);
      } else if (level == 2) {
        std::fprintf(outfile, "%8.8s/%8.8s,", la, lb);
      } else {
        std::fprintf(outfile, "%8.8s/\n%8.8s/%8.8s,", la, lb, lc);
      }
      std::fprintf(outfile, "%s%s%s  %s  ", R, sub.c_str(), sds.c_str(), xs.c_str());
      if (d < 1) {
        std::fputs("these statistics incomputable\n", outfile);
      } else {
        std::fprintf(outfile, "%4ld  %s    ", d, finitefmt("%12.5lf", cs).c_str());
        if (below) std::fputs(">.500\n", outfile);
        else std::fprintf(outfile, "%s\n", finitefmt("%5.3lf", pv).c_str());
      }
    }
  }
  // The level-1 variance comes from s2 and not from T, and has no degrees of freedom or test, so
  // those cells stay blank.
  if (s2row) {
    const std::string sds = finitefmt("%12.5lf", std::sqrt(s2)), xs = finitefmt("%12.5lf", s2);
    const char* e = notation.resid[0].c_str();
    if (htmlmode)
      std::fprintf(outfile,
                   "<tr><td align=right %s>&sigma;<sup>2</sup>,%3s</td><td align=right %s>%s</td><td align=right "
                   "%s>%s</td><td %s>&nbsp;</td><td %s>&nbsp;</td><td %s>&nbsp;</td></tr>",
                   kLast, e, kLast, sds.c_str(), kLast, xs.c_str(), kLast, kLast, kLast);
    else
      std::fprintf(outfile, "  level-1,      %3s    %s  %s\n", e, sds.c_str(), xs.c_str());
  }
  if (htmlmode) std::fputs("</tbody></table>\n", outfile);
  else veq::rule(outfile, 78);
}

// Works out the deviance and the number of parameters from the run state, then compares them with
// the deviance and count given in the settings, if there are any. The likelihood must belong to
// the model that sizes describes.
void printmodelfit(double loglik) {
  if (!outfile) return;
  if (htmlmode) {
    std::fputs("<h4>Statistics for the current model</h4>", outfile);
  } else {
    std::fputs("\n\n Statistics for the current model\n", outfile);
    veq::rule(outfile, 50);
  }
  const double D = -2.0 * loglik;
  std::fprintf(outfile, " Deviance                       = %s", finitefmt("%lf", D).c_str());
  nl();
  // Counts the distinct elements of a symmetric q x q matrix, diagonal included: q = 3 gives 6, q
  // = 0 gives 0.
  auto half = [](long q) { return q * (q + 1) / 2; };
  // With p = 4, q1 = 2, q2 = 2, q3 = 1 and sigma squared estimated, k is 4 + 3 + 3 + 1 + 1 = 12; a
  // fixed sigma squared makes it 11.
  const long k = static_cast<long>(sizes.p) + half(sizes.q1) + half(sizes.q2) + half(sizes.q3) +
                 (settings.fixsigma2 == 0.0 ? 1 : 0);
  std::fprintf(outfile, " Number of estimated parameters = %ld", k);
  nl();
  // The setting starts at -1e36, so a value this low means that no earlier deviance was given and
  // there is nothing to compare.
  if (settings.deviance < -1.0e34) return;
  // Absolute differences let either model be the larger one. Deviances of 1200.0 and 1210.5 with
  // 12 and 9 parameters give a statistic of 10.5 on 3 degrees of freedom.
  const double chi = std::fabs(D - settings.deviance);
  const long df = std::labs(k - static_cast<long>(settings.devdf));
  nl();
  const std::string cs = finitefmt("%12.5lf", chi);
  if (htmlmode) {
    std::fputs("<h5>&nbsp;&nbsp;&nbsp;&nbsp;Model comparison test</h5>", outfile);
    std::fprintf(outfile, "&nbsp;&nbsp;&nbsp;&nbsp;&chi;<sup><small>2</small></sup>&nbsp;statistic         = %s", cs.c_str());
    nl();
    std::fprintf(outfile, "&nbsp;&nbsp;&nbsp;&nbsp;Degrees of freedom = %4ld", df);
    nl();
    std::fputs("&nbsp;&nbsp;&nbsp;&nbsp;<i>p</i>-value = ", outfile);
  } else {
    std::fputs(" Model comparison test\n", outfile);
    veq::rule(outfile, 35);
    std::fprintf(outfile, " Chi-square statistic         = %s\n", cs.c_str());
    std::fprintf(outfile, " Number of degrees of freedom = %4ld\n", df);
    std::fputs(" P-value                      = ", outfile);
  }
  // Two models with the same number of parameters give df = 0 and end here too, so normprob is
  // called only with at least one degree of freedom.
  if (chi < df || df <= 0) {
    std::fputs(">.500", outfile);
  } else {
    const double pv = veq::normprob(1, static_cast<int>(df), chi);
    if (pv < 0.001) std::fputs(htmlmode ? "&lt;0.001" : "<0.001", outfile);
    else std::fputs(finitefmt("%5.3lf", pv).c_str(), outfile);
  }
  nl();
}

}  // namespace veq4
