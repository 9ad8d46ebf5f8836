/*
 * Writes the listing of a fitted model: equations, iteration heading, covariance estimates, fixed
 * effects, hypothesis tests and fit statistics, as text or as HTML depending on veq::htmlmode.
 * ReportObserver is the entry point during a fit and forwards its calls to the free functions,
 * while reportfit adds the graph file and the comparison of structures. The tables take their
 * numbers from the shared state est and their labels from the FitModel, so est must hold the
 * results of the model being reported when they are called. Output goes to veq::outfile;
 * printfinalresults also writes the variance-covariance files.
 */
#include "nokt/results/fittables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/outfiles.h"
#include "common/linalg/matcheck.h"
#include "common/multivariate/fitsettings.h"
#include "common/multivariate/listing.h"
#include "common/report/modelfit.h"
#include "common/report/output.h"
#include "common/stats/distrib.h"
#include "nokt/estimation/fisher.h"
#include "nokt/model/estimstate.h"
#include "nokt/results/graphfile.h"
#include "nokt/results/lvr.h"

namespace nokt {

namespace {

// Borders of the fixed-effects table: header cells get a rule above and below, the last effect a
// rule below and the rows between none, which matches the dashed lines of the text form.
constexpr const char* kRuleStyle = "style='border:none;border-bottom:solid windowtext 1.5pt;padding:0in 5.4pt 0in 5.4pt'";
constexpr const char* kHeadStyle =
    "style='border:none;border-top:solid windowtext 1.5pt;border-bottom:solid windowtext 1.5pt;padding:0in 5.4pt 0in 5.4pt'";
constexpr const char* kPlainStyle = "style='border:none;padding:0in 5.4pt 0in 5.4pt'";

bool html() { return veq::htmlmode != 0; }
void nl() { veq::outnewline(veq::outfile); }
const char* tausym() { return html() ? "&tau;" : "tau"; }
const char* deltasym() { return html() ? "<b>&Delta;</b>" : "D"; }
const char* sigma2sym() { return html() ? "&sigma;<sup>2</sup>" : "sigma^2"; }

// A matrix table with labels that are not occasion names (" %s " in text).
void labelledtable(int n, const double* M, const std::vector<std::string>& labels) {
  FILE* fp = veq::outfile;
  if (html()) {
    printmatrixtable(n, n, M, labels);
    return;
  }
  // Text form, row by row: M is column-major, so row i takes every n-th value starting at i. A row
  // beyond the end of labels gets an empty label instead of an out-of-range read.
  for (int i = 0; i < n; ++i) {
    std::fprintf(fp, " %s ", i < static_cast<int>(labels.size()) ? labels[static_cast<size_t>(i)].c_str() : "");
    for (int k = 0; k < n; ++k) std::fprintf(fp, " %12.5lf", M[i + k * n]);
    std::fputs("\n", fp);
  }
  std::fputs("\n", fp);
}

// The level-1 parameter table of a structured model.
void level1table(const FitModel& model, int structure, int nt, bool se) {
  veq::Level1Table p;
  p.structure = structure;
  p.T = est.ntime;
  p.occasionnames = &model.occasionnames;
  p.sigma2 = est.Sigma2;
  p.sigma2t = est.sigma2t.data();
  p.alpha = est.alpha.data();
  p.ntimevars = est.ntimevars;
  p.rho = est.rho;
  // The standard errors of the level-1 parameters lie behind those of Tau in est.phise, so sefirst
  // skips the nt entries of Tau. With r = 2 that is 3 entries, and the first level-1 error is
  // phise[3].
  p.se = se ? est.phise.data() : nullptr;
  p.sefirst = nt;
  veq::printlevel1table(p);
}

// Takes the place of the standard errors and correlations when Tau fails the check of badcovmat;
// the Tau estimates themselves are already printed by then.
void fishermessage() {
  FILE* fp = veq::outfile;
  nl();
  std::fputs("The Fisher scoring algorithm is unable to produce acceptable estimates of the", fp);
  nl();
  std::fputs("variance-covariance components. It is possible that the model you have fit", fp);
  nl();
  std::fputs("is too complex for the data at hand.", fp);
  nl();
}

// The e x e matrix of standard errors from the first e(e+1)/2 of est.phise (lower triangle row
// by row, mirrored).
std::vector<double> sematrix(int e) {
  std::vector<double> m(static_cast<size_t>(e) * e, 0.0);
  int k = 0;
  // k walks the packed triangle while i and ip give the row and column. For e = 3 the order is
  // (0,0), (1,0), (1,1), (2,0), (2,1), (2,2), so phise[3] fills both (2,0) and (0,2). est.phise
  // must hold at least e(e+1)/2 values; the callers come here only when it is not empty.
  for (int i = 0; i < e; ++i)
    for (int ip = 0; ip <= i; ++ip, ++k) {
      m[static_cast<size_t>(i + ip * e)] = est.phise[static_cast<size_t>(k)];
      m[static_cast<size_t>(ip + i * e)] = est.phise[static_cast<size_t>(k)];
    }
  return m;
}


using veq::writematrixrows;

// The squares of the standard errors (9999.9999 when not computable) as n rows.
void writesquares(FILE* fp, int n) {
  std::vector<double> s = sematrix(n);
  for (double& x : s) x *= x;
  writematrixrows(fp, n, n, s.data());
}

// The variance-covariance files of a model: Tau, its sampling variances and Delta (structured
// models) or Delta and its sampling variances (unrestricted); the gammas and their covariance.
void writevcvfiles(const FitModel& model, int structure) {
  // printvcv 1 starts the files afresh and 2 appends to them; any other value writes nothing. The
  // same mode is passed on for the file of the gammas, so both are treated alike.
  if (model.printvcv != 1 && model.printvcv != 2) return;
  const char* mode = model.printvcv == 1 ? "w" : "a+";
  const int T = est.ntime, r = est.nrandom, F = est.ngamma;
  const bool se = !est.phise.empty();
  FILE* fp = veq::openoutput(veq::kVcvNames[structure], mode);
  if (structure == kUnrestricted) {
    writematrixrows(fp, T, T, est.OccasionCov.data());
    if (se) writesquares(fp, T);
  } else {
    writematrixrows(fp, r, r, est.Tau.data());
    // A Tau that fails the check is written without its r rows of sampling variances, so the
    // number of rows per model is not fixed. Whatever reads the file has to allow for that, and
    // for an empty est.phise, which drops the same rows.
    if (se && !veq::badcovmat(r, est.Tau.data(), nullptr, r)) writesquares(fp, r);
    writematrixrows(fp, T, T, est.OccasionCov.data());
  }
  veq::closeoutput(fp);
  veq::writegamvcvfile(structure, mode, F, est.Gammas.data(), est.gammacov.data());
}

}  // namespace


void printtaucorr(const char* title, int n, const double* M, const std::vector<std::string>& labels) {
  FILE* fp = veq::outfile;
  if (!fp || n == 1) return;
  std::fprintf(fp, "%s (as correlations)", title);
  std::fputs(html() ? "<table border=0 cellpadding=0><tbody>" : "\n", fp);
  for (int i = 0; i < n; ++i) {
    if (html()) std::fprintf(fp, "<tr><td>%s</td>", i < static_cast<int>(labels.size()) ? labels[static_cast<size_t>(i)].c_str() : "");
    for (int j = 0; j < n; ++j) {
      // Each covariance is divided by the root of the product of its two variances: variances 4
      // and 9 with covariance 3 give 3 / 6 = 0.500. A product that is zero or negative prints
      // 0.000, which avoids a division by zero and the root of a negative number.
      const double p = M[j + j * n] * M[i + i * n];
      const double c = p > 0.0 ? M[i + j * n] / std::sqrt(p) : 0.0;
      std::fprintf(fp, html() ? "<td>&nbsp;%6.3lf</td>" : " %6.3lf", c);
    }
    std::fputs(html() ? "</tr>" : "\n", fp);
  }
  std::fputs(html() ? "</tbody></table>\n<br>\n" : "\n", fp);
}

// Prints the level-1 parameters, Tau and Delta for a structured model, and Delta alone for the
// unrestricted one. The start of est.phise follows the same split: it is the triangle of Tau in
// the first case and of Delta in the second, so sematrix is called with r or with T. With no
// listing open the function returns at once, and the variance-covariance files are not written
// either.
void printfinalresults(const FitModel& model, int structure) {
  FILE* fp = veq::outfile;
  if (!fp) return;
  const int T = est.ntime, r = est.nrandom;
  const bool se = !est.phise.empty();
  if (structure != kUnrestricted) {
    const int nt = r * (r + 1) / 2;
    level1table(model, structure, nt, se);
    nl();
    std::fputs(tausym(), fp);
    nl();
    labelledtable(r, est.Tau.data(), est.coeflabels);
    // Standard errors and correlations are shown only for a Tau that passes this check; a failing
    // one gets the message instead. Delta is printed in both cases.
    if (!veq::badcovmat(r, est.Tau.data(), nullptr, r)) {
      if (se) {
        if (!html()) std::fputs("\n", fp);
        std::fprintf(fp, "Standard error%s of %s", r > 1 ? "s" : "", tausym());
        nl();
        const std::vector<double> s = sematrix(r);
        labelledtable(r, s.data(), est.coeflabels);
      }
      printtaucorr(tausym(), r, est.Tau.data(), est.coeflabels);
    } else {
      fishermessage();
    }
  }
  if (!html()) std::fputs("\n", fp);
  std::fputs(deltasym(), fp);
  nl();
  printmatrixtable(T, T, est.OccasionCov.data(), model.occasionnames);
  // Delta has standard errors of its own only in the unrestricted model, where T = 3 occasions
  // take the first 6 values of est.phise.
  if (structure == kUnrestricted && se) {
    if (!html()) std::fputs("\n", fp);
    std::fprintf(fp, "Standard error%s of %s", T > 1 ? "s" : "", deltasym());
    nl();
    const std::vector<double> s = sematrix(T);
    printmatrixtable(T, T, s.data(), model.occasionnames);
  }
  if (structure == kUnrestricted) {
    const auto pairs = veq::multivar::uncoveredpairs(T, est.covered);
    veq::multivar::printuncoverednote(fp, deltasym(), model.occasionnames, pairs, !se);
    if (!pairs.empty()) nl();
  }
  printtaucorr(deltasym(), T, est.OccasionCov.data(), model.occasionnames);
  writevcvfiles(model, structure);
}

// Prints one row per gamma in the order of est.Gammas, with the labels looked up by the same
// index; a missing label becomes an empty string. Standard error, t-ratio and P-value are derived
// here from est.gammacov and est.gammadf.
void printfixedeffects(const FitModel& model) {
  FILE* fp = veq::outfile;
  if (!fp) return;
  const int F = est.ngamma;
  const std::string outname = model.outcome < static_cast<int>(model.level1names.size())
                                  ? model.level1names[static_cast<size_t>(model.outcome)]
                                  : std::string();
  if (html()) {
    std::fputs("<h4>", fp);
  } else if (outname.find_first_not_of(' ') != std::string::npos) {
    std::fprintf(fp, "\f The outcome variable is %8.8s\n\n", outname.c_str());
  }
  std::fputs(" Final estimation of fixed effects:\n", fp);
  if (html()) {
    std::fputs("</h4><table border=1 cellpadding=3 style='border-collapse:collapse;border:none'>\n<tr>\n", fp);
    std::fprintf(fp, "<td align=left %s>Fixed Effect</td>\n", kHeadStyle);
    std::fprintf(fp, "<td align=right %s>&nbsp;Coefficient</td>\n", kHeadStyle);
    std::fprintf(fp, "<td align=right %s>&nbsp;Standard<br> error</td>\n", kHeadStyle);
    std::fprintf(fp, "<td align=right %s>&nbsp;<i>t</i>-ratio</td>\n", kHeadStyle);
    std::fprintf(fp, "<td align=right %s>&nbsp;Approx.<br><i>d.f.</i></td>\n", kHeadStyle);
    std::fprintf(fp, "<td align=right %s>&nbsp;<i>p</i>-value</td>\n</tr>\n<tbody>\n", kHeadStyle);
  } else {
    const std::string rule = " " + std::string(76, '-') + "\n";
    std::fputs(rule.c_str(), fp);
    std::fputs("                                       Standard             Approx.\n", fp);
    std::fputs("    Fixed Effect         Coefficient   Error      T-ratio   d.f.     P-value\n", fp);
    std::fputs(rule.c_str(), fp);
  }
  for (int i = 0; i < F; ++i) {
    const char* style = i == F - 1 ? kRuleStyle : kPlainStyle;
    const std::string coef = i < static_cast<int>(model.fecoeflabels.size()) ? model.fecoeflabels[static_cast<size_t>(i)] : "";
    const std::string pred = i < static_cast<int>(model.fepredlabels.size()) ? model.fepredlabels[static_cast<size_t>(i)] : "";
    // Only an effect with a nonblank among the first 12 characters of its label opens a new "For"
    // line. A blank label leaves the row under the coefficient above it, which groups the effects
    // of one coefficient.
    if (coef.substr(0, 12).find_first_not_of(' ') != std::string::npos) {
      if (html()) std::fprintf(fp, "<tr><td align=left colspan=6 %s> For %s</td></tr>\n", kPlainStyle, coef.c_str());
      else std::fprintf(fp, " For %s\n", coef.c_str());
    }
    // Diagonal element i of the F x F covariance matrix. A variance that is not positive gives se
    // = 0 and t = 0, which avoids a bad root and a division by zero and marks the row as not
    // computable further down. With g = 1.2 and v = 0.16, se is 0.4 and t is 3.
    const double v = est.gammacov[static_cast<size_t>(i + i * F)];
    const double se = v > 0.0 ? std::sqrt(v) : 0.0;
    const double g = est.Gammas[static_cast<size_t>(i)];
    const double t = se > 0.0 ? g / se : 0.0;
    const int df = est.gammadf[static_cast<size_t>(i)];
    double p = 0.0;
    // From 60 degrees of freedom on, the t distribution is replaced by a polynomial approximation
    // of the normal one, two-sided as it stands: t = 1.96 gives 2.119 to the power -4, about
    // 0.050, and t = 0 gives 1. From 2 to 59 degrees of freedom tprob does the work.
    if (df >= 60) {
      const double a = std::fabs(t);
      p = std::pow(1.0 + 0.196854 * a + 0.115194 * a * a + 0.000344 * a * a * a + 0.019527 * a * a * a * a, -4.0);
    } else if (df >= 2) {
      p = veq::tprob(df, t);
    }
    // With df of 1 or less p was not computed and is still 0, and with se = 0 the t-ratio is only
    // a filler, so in neither case may p be shown as a result.
    const bool unable = df <= 1 || se == 0.0;
    if (html()) {
      veq::multivar::fixedeffectrowhtml(fp, style, pred, g, se, t, df, p, unable);
    } else {
      // Right-aligns the label in 16 columns, so a 12-character label gets 4 blanks in front. A
      // longer label is not cut and pushes the numbers to the right.
      for (size_t k = pred.size(); k < 16; ++k) std::fputc(' ', fp);
      std::fprintf(fp, "%s %13.6lf%10.6lf  %8.3lf", pred.c_str(), g, se, t);
      if (unable) std::fputs("Unable to compute\n", fp);
      else std::fprintf(fp, "%8d    %5.3lf\n", df, p);
    }
  }
  if (html()) std::fputs("</tbody></table>\n", fp);
  else std::fprintf(fp, " %s\n", std::string(76, '-').c_str());
  nl();
}

void printfitmodelfit(const FitModel& model, int nparams, double loglik) {
  if (!veq::outfile) return;
  veq::printmodelfit(loglik, nparams, model.comparedeviance, model.comparedf);
}

// Tests each contrast matrix against zero with a Wald chi-square. A matrix is a flat vector with F
// weights per contrast, one contrast after the other, so its size divided by F gives the number of
// contrasts c: F = 3 and 6 values mean c = 2, with the second contrast starting at index 3.
void glht(const FitModel& model) {
  FILE* fp = veq::outfile;
  const int F = est.ngamma;
  if (!fp || model.contrasts.empty()) return;
  if (static_cast<int>(model.contrasts[0].size()) / F > F) {
    std::fputs("Sorry, but the number of contrasts cannot exceed the number of gammas.\n", fp);
    return;
  }
  const std::string rule = std::string(veq::htmlmode ? "&nbsp;" : " ") + std::string(77, '-') + "\n";
  for (const std::vector<double>& C : model.contrasts) {
    const int c = static_cast<int>(C.size()) / F;
    // A matrix too short for one full contrast ends the loop, so matrices behind it are not
    // tested.
    if (c == 0) break;
    std::fputs(veq::htmlmode ? "                Results of General Linear Hypothesis Testing\n"
                             : "\f                Results of General Linear Hypothesis Testing\n",
               fp);
    std::fputs(rule.c_str(), fp);
    std::fputs("                                   Coefficients      Contrast\n", fp);
    std::fputs(rule.c_str(), fp);
    for (int f = 0; f < F; ++f) {
      const std::string coef = f < static_cast<int>(model.fecoeflabels.size()) ? model.fecoeflabels[static_cast<size_t>(f)] : "";
      const std::string pred = f < static_cast<int>(model.fepredlabels.size()) ? model.fepredlabels[static_cast<size_t>(f)] : "";
      if (coef.substr(0, 12).find_first_not_of(' ') != std::string::npos) std::fprintf(fp, " For %s\n", coef.c_str());
      std::fprintf(fp, "     %s          %14.6lf   ", pred.c_str(), est.Gammas[static_cast<size_t>(f)]);
      for (int k = 0; k < c; ++k) std::fprintf(fp, " %7.3lf", C[static_cast<size_t>(k * F + f)]);
      nl();
    }
    // W = C'VC and the Wald statistic (C'gamma)' W^-1 (C'gamma).
    std::vector<double> VC(static_cast<size_t>(F) * c), W(static_cast<size_t>(c) * c), Winv(static_cast<size_t>(c) * c),
        cg(static_cast<size_t>(c)), work(static_cast<size_t>(c * (c + 1) / 2 + 3));
    // Column k of VC becomes the gamma covariance matrix times contrast k, and cg[k] the estimated
    // value of that contrast. Gammas of 2 and 5 with weights 1 and -1 give cg = -3.
    for (int k = 0; k < c; ++k) {
      for (int a = 0; a < F; ++a) {
        double s = 0.0;
        for (int b = 0; b < F; ++b) s += est.gammacov[static_cast<size_t>(a + b * F)] * C[static_cast<size_t>(k * F + b)];
        VC[static_cast<size_t>(a + k * F)] = s;
      }
      double s = 0.0;
      for (int a = 0; a < F; ++a) s += C[static_cast<size_t>(k * F + a)] * est.Gammas[static_cast<size_t>(a)];
      cg[static_cast<size_t>(k)] = s;
    }
    // W[k + l * c] is contrast k times column l of VC, which is the covariance of the estimates of
    // contrasts k and l. W is therefore symmetric, as the inversion below requires.
    for (int l = 0; l < c; ++l)
      for (int k = 0; k < c; ++k) {
        double s = 0.0;
        for (int a = 0; a < F; ++a) s += C[static_cast<size_t>(k * F + a)] * VC[static_cast<size_t>(a + l * F)];
        W[static_cast<size_t>(k + l * c)] = s;
      }
    double cond = 0.0;
    // The order of the tests matters: badcovmat is handed cond, which the second test then reads,
    // and the inversion is tried only on a matrix that passed both. Linearly dependent contrasts
    // make W singular, so they end up here, and the loop goes on with the next matrix.
    if (veq::badcovmat(c, W.data(), &cond, c) || cond > 1e10 ||
        veq::syminvdet(c, W.data(), Winv.data(), work.data(), c, c) != 0) {
      std::fprintf(fp, "\nIt appears that the %d constrasts you are testing are not independent.\nThe chi-square cannot be computed.\n", c);
      continue;
    }
    double x = 0.0;
    // For a single contrast the double sum is its squared estimate over its variance: an estimate
    // of -3 with variance 1.5 gives a chi-square of 6.
    for (int k = 0; k < c; ++k)
      for (int l = 0; l < c; ++l) x += cg[static_cast<size_t>(k)] * Winv[static_cast<size_t>(k + l * c)] * cg[static_cast<size_t>(l)];
    std::fprintf(fp, "\nChi-square statistic = %lf\n", x);
    std::fprintf(fp, "Degrees of freedom   = %d\n", c);
    std::fputs("P-value              = ", fp);
    if (x < c) {
      std::fputs(">.500\n", fp);
    } else {
      // Wilson-Hilferty approximation: the cube root of x / c is close to normal, so z can go
      // through the same polynomial as in the fixed-effects table. The factor 0.5 makes it the
      // upper tail only. For x = 5.99 and c = 2, z is about 1.66 and the P-value about 0.049.
      const double z = std::fabs((std::pow(x / c, 0.3333) - 1.0 + 2.0 / (9.0 * c)) * std::sqrt(4.5 * c));
      const double p = 0.5 * std::pow(1.0 + 0.196854 * z + 0.115194 * z * z + 0.000344 * z * z * z + 0.019527 * z * z * z * z, -4.0);
      std::fprintf(fp, "%lf\n", p);
    }
  }
}

namespace {

// A name of the model as the summary prints it: leading blanks dropped, cut at the first blank.
std::string shortname(const std::string& s) {
  std::string n = s;
  // A name of blanks only has no first nonblank, so the whole string is erased and the result is
  // empty. When no blank follows the name, find returns npos and the minimum below keeps at most
  // 12 characters.
  n.erase(0, n.find_first_not_of(' '));
  return n.substr(0, std::min(n.find(' '), static_cast<size_t>(12)));
}

// Continues a long equation on an indented line. The callers use it at the 6th, 10th, 14th and
// 18th term.
void wrap(FILE* fp) {
  if (html()) {
    std::fputs("<br>\n", fp);
    for (int k = 0; k < 8; ++k) std::fputs("&nbsp;", fp);
  } else {
    std::fputs("\n\t      ", fp);
  }
}

}  // namespace

// Works from the names and the design of the model and takes only T, r and the matrix A from est,
// so it needs no estimates.
void printmodelsummary(const FitModel& model, int structure) {
  FILE* fp = veq::outfile;
  if (!fp) return;
  const bool h = html();
  const int T = est.ntime;
  const std::string y = shortname(model.level1names[static_cast<size_t>(model.outcome)]);
  const std::string yh = h ? "<i>" + y + "</i>" : y;
  const int ncoef = static_cast<int>(model.coefs.size());
  const bool intercept = ncoef > 0 && model.coefs[0].slot == 0;
  // Numbers the coefficients so that 0 is kept for the intercept. With an intercept, the
  // coefficients are P0, P1 and so on; without one, the first predictor is already P1.
  const int first = intercept ? 0 : 1;
  // With as many coefficients as occasions the level-1 equation fits each occasion exactly, so it
  // ends without epsilon and the level-2 equations carry the residual term instead. Three
  // occasions with an intercept and two predictors are such a case, provided the structure is
  // unrestricted.
  const bool saturated = structure == kUnrestricted && ncoef == T;
  const char* pi = h ? "<i>&pi;</i>" : "P";
  const char* beta = h ? "<i>&beta;</i>" : "B";
  const char* eps = h ? "<i>&epsilon;</i>" : "epsilon";
  const char* rsym = h ? "<i>r</i>" : "r";
  // Level 1: the outcome over the occasions, then the model of the outcome.
  if (h) {
    std::fputs("<h3>Summary of the model specified</h3>\n<h4>Level-1 Model</h4>\n&nbsp;&nbsp;&nbsp;&nbsp;", fp);
    std::fprintf(fp, "%s<sub><small><i>%s</i></small></sub> = ", yh.c_str(), "mi");
  } else {
    std::fprintf(fp, "\n Summary of the model specified (in equation format)\n %s\n\nLevel-1 Model\n\n\t%s = ",
                 std::string(51, '-').c_str(), y.c_str());
  }
  // Writes the outcome as a sum of occasion variables times the outcome at that occasion.
  // Occasions IND1 and IND2 with outcome Y come out as "IND1*Y1* + IND2*Y2*" in text.
  for (int t = 0; t < T; ++t) {
    if (t > 0) std::fputs(" + ", fp);
    if (t == 5 || t == 9 || t == 13 || t == 17) wrap(fp);
    const std::string occ = shortname(model.occasionnames[static_cast<size_t>(t)]);
    if (h)
      std::fprintf(fp, "(<i>%s</i><sub><small><i>%s</i></small></sub>)*%s<sub><small><i>%d%s</i></small></sub><sup><small>*</small></sup>",
                   occ.c_str(), "mi", yh.c_str(), t + 1, "i");
    else std::fprintf(fp, "%s*%s%d*", occ.c_str(), y.c_str(), t + 1);
  }
  nl();
  nl();
  if (h) std::fprintf(fp, "&nbsp;&nbsp;&nbsp;&nbsp;%s<sub><small><i>%s</i></small></sub><sup><small>*</small></sup> = ", yh.c_str(), "ti");
  else std::fprintf(fp, "\t%s* = ", y.c_str());
  for (int g = 0; g < ncoef; ++g) {
    const Level1Coef& c = model.coefs[static_cast<size_t>(g)];
    if (g > 0) std::fputs("+ ", fp);
    const int no = g + first;
    if (c.slot == 0) {
      if (h) std::fprintf(fp, "%s<sub><small><i>0%s</i></small></sub> ", pi, "i");
      else std::fprintf(fp, "%s0 ", pi);
    } else {
      const std::string name = shortname(model.level1names[static_cast<size_t>(c.slot)]);
      if (h) std::fprintf(fp, "%s<sub><small><i>%d%s</i></small></sub>*(<i>%s</i><sub><small><i>%s</i></small></sub>) ", pi, no, "i", name.c_str(), "ti");
      else std::fprintf(fp, "%s%d*(%s) ", pi, no, name.c_str());
    }
  }
  if (!saturated) {
    if (h) std::fprintf(fp, "+ %s<sub><small><i>%s</i></small></sub><br>\n", eps, "ti");
    else std::fprintf(fp, "+ %s\n", eps);
  }
  // Level 2: one equation per level-1 coefficient.
  std::fputs(h ? "<h4>Level-2 Model</h4>\n" : "\n\nLevel-2 Model\n\n", fp);
  for (int g = 0; g < ncoef; ++g) {
    const Level1Coef& c = model.coefs[static_cast<size_t>(g)];
    const int no = g + first;
    if (h) std::fprintf(fp, "&nbsp;&nbsp;&nbsp;&nbsp;%s<sub><small><i>%d%s</i></small></sub> = ", pi, no, "i");
    else std::fprintf(fp, "\t%s%d = ", pi, no);
    for (size_t k = 0; k < c.level2.size(); ++k) {
      const int hh = static_cast<int>(k);
      if (hh == 5 || hh == 9 || hh == 13 || hh == 17) wrap(fp);
      if (hh > 0) std::fputs(" + ", fp);
      if (h) std::fprintf(fp, "%s<sub><small><i>%d%d</i></small></sub>", beta, no, hh);
      else std::fprintf(fp, "%s%d%d", beta, no, hh);
      const int v = c.level2[k];
      // Variable 0 is the level-2 intercept and prints as the bare coefficient. For coefficient 1
      // with level2 = {0, 3} the text reads "B10 + B11*(...)", with the name of variable 3 in the
      // brackets.
      if (v != 0) {
        const std::string name = shortname(model.level2names[static_cast<size_t>(v)]);
        if (h) std::fprintf(fp, "*(<i>%s</i><sub><small><i>%s</i></small></sub>)", name.c_str(), "i");
        else std::fprintf(fp, "*(%s)", name.c_str());
      }
    }
    // In a structured model a coefficient gets a random term when it is marked random, and every
    // coefficient gets one when model.zcols is positive. An unrestricted model shows a term here
    // only if it is saturated.
    if (structure != kUnrestricted && (c.random || model.zcols > 0)) {
      if (h) std::fprintf(fp, " + %s<sub><small><i>%d%s</i></small></sub>", rsym, no, "i");
      else std::fprintf(fp, " + %s%d", rsym, no);
    } else if (saturated) {
      if (h) std::fprintf(fp, " + u<sub><small><i>%d%s</i></small></sub>", no, "i");
      else std::fprintf(fp, " + %s%d", eps, no);
    }
    nl();
  }
  nl();
  // The covariance form of the structure.
  nl();
  const char* D = deltasym();
  // The unrestricted Delta has no further form to show, so the summary ends here and neither the
  // structure nor A is printed.
  if (structure == kUnrestricted) {
    if (h) {
      if (saturated) std::fprintf(fp, "Var(u<sub><small><i>%s</i></small></sub>) = %s", "i", D);
      else std::fprintf(fp, "Var(%s<sub><small><i>%s</i></small></sub>) = %s", eps, "i", D);
    } else {
      std::fprintf(fp, saturated ? "Var(u) = %s" : "Var(E) = %s", D);
    }
    nl();
    return;
  }
  const char* s2 = sigma2sym();
  if (h) {
    const char* head = "Var(%s<sub><small><i>%s</i></small></sub>) = Var(<b>A%s</b><sub><small><i>%s</i></small></sub> + e<sub><small><i>%s</i></small></sub>) = %s = ";
    std::fprintf(fp, head, eps, "i", rsym, "i", "i", D);
    if (structure == kHomogeneous) std::fprintf(fp, "<b>A%sA'</b> + %s<b>I</b>", tausym(), s2);
    else if (structure == kHeterogeneous) std::fprintf(fp, "<b>A*%s*A'</b> + diag(%s<sub><small>1</small></sub>,...,%s<sub><small>%d</small></sub>)", tausym(), s2, s2, T);
    else if (structure == kLogLinear) std::fprintf(fp, "<b>A%sA'</b> + diag(%s<sub><small>1</small></sub>,...,%s<sub><small>%d</small></sub>)", tausym(), s2, s2, T);
    else std::fprintf(fp, "<b>A%sA'</b> + %s&rho;<sup><small>|<i>t</i> - <i>t</i>'|</small></sup>", tausym(), s2);
  } else {
    std::fprintf(fp, "Var(%s) = Var(A*%s + e) = %s = A*%s*A' + S", eps, rsym, D, tausym());
    nl();
    // The heterogeneous and log-linear structures share the last branch, as both have one variance
    // per occasion; the equation for the log variance below tells them apart.
    if (structure == kHomogeneous) std::fprintf(fp, "where S = %s*I", s2);
    else if (structure == kAutoregressive) std::fprintf(fp, "where S = {%s*rho**|t - t'|}", s2);
    else std::fprintf(fp, "where S = diag(%s(1),...,%s(%d))", s2, s2, T);
  }
  if (structure == kLogLinear) {
    nl();
    if (h) std::fprintf(fp, "and log(%s<sub><small><i>%s</i></small></sub>) = &alpha;<sub><small>0</small></sub>", s2, "t");
    else std::fprintf(fp, "and log(%s(t)) = alpha0", s2);
    // alpha0 is the constant, so the entries of timevars count from alpha1.
    for (size_t k = 0; k < model.timevars.size(); ++k) {
      const std::string name = shortname(model.level1names[static_cast<size_t>(model.timevars[k])]);
      if (h) std::fprintf(fp, " + &alpha;<sub><small>%d</small></sub>(<i>%s</i><sub><small><i>%s</i></small></sub>)", static_cast<int>(k) + 1, name.c_str(), "t");
      else std::fprintf(fp, " + alpha%d(%s)", static_cast<int>(k) + 1, name.c_str());
    }
  }
  nl();
  if (!h) std::fputs("\n", fp);
  std::fputs(h ? "<b>A</b>" : "A", fp);
  nl();
  const int r = est.nrandom;
  std::vector<double> z(static_cast<size_t>(T) * r);
  // est.zmatrix is stored row by row, while printmatrixtable gets its matrix column by column, so
  // it is rearranged first. With T = 3 and r = 2, the value of the second occasion in the first
  // column moves from index 2 to index 1.
  for (int t = 0; t < T; ++t)
    for (int i = 0; i < r; ++i) z[static_cast<size_t>(t + i * T)] = est.zmatrix[static_cast<size_t>(t * r + i)];
  printmatrixtable(T, r, z.data(), model.occasionnames);
}

void ReportObserver::modelsummary(const FitModel& model, int structure) { printmodelsummary(model, structure); }
void ReportObserver::finalresults(const FitModel& model, int structure) { printfinalresults(model, structure); }
void ReportObserver::fixedeffects(const FitModel& model) { printfixedeffects(model); }
void ReportObserver::modelfit(const FitModel& model, int nparams, double loglik) { printfitmodelfit(model, nparams, loglik); }
// The nokt:: prefix is needed here and for lvr: inside the class the plain name finds the member
// itself, which would then call itself without end.
void ReportObserver::glht(const FitModel& model) { nokt::glht(model); }
void ReportObserver::lvr(const FitModel& model, int structure) { nokt::lvr(model, structure); }

// The stop of the iterations: from the keyboard, by the iteration limit, by convergence. A failed
// scoring step has said so already and claims nothing more.
void ReportObserver::finalheading(int a, int limit) {
  if (FILE* fp = veq::outfile) {
    const bool html = veq::htmlmode != 0;
    // Only the first cause that holds is reported. A keyboard stop that falls on the limit itself
    // prints no message, and the empty branch keeps a failed scoring step away from the messages
    // on the limit and on convergence.
    if (est.userstop) {
      if (a != limit) {
        veq::outnewline(fp);
        std::fputs(html ? "<b> Iterations terminated prematurely from the keyboard.</b><br>\n"
                        : " Iterations terminated prematurely from the keyboard.\n",
                   fp);
      }
    } else if (est.phifailed) {
    } else if (a == limit) {
      veq::outnewline(fp);
      if (html) std::fputs("<b>", fp);
      std::fputs("WARNING: the iterations were stopped prior to convergence.", fp);
      veq::outnewline(fp);
      std::fputs("You may want to re-run the analysis with a higher number of iterations.", fp);
      std::fputs(html ? "</b><br>\n" : "\n", fp);
    } else if (est.converged) {
      std::fputs(html ? "<b>Iterations stopped due to small change in likelihood function</b><br><br>\n"
                      : "\nIterations stopped due to small change in likelihood function\n",
                 fp);
    }
    // Printed after any kind of stop, so the results that follow have a heading; in text the form
    // feed puts them on a new page.
    if (html) std::fprintf(fp, "<h3>Final Results - Iteration %d</h3>\n", a);
    else std::fprintf(fp, "\f******* ITERATION %d *******\n\n", a);
  }
}

// tau(0) and the current Delta, as values and as correlations.
void ReportObserver::failedv(const FitModel& model, const double* D) {
  FILE* fp = veq::outfile;
  if (!fp) return;
  const int T = est.ntime;
  veq::outnewline(fp);
  std::fputs(veq::htmlmode ? "&tau;" : "tau", fp);
  std::fputs("(0)", fp);
  veq::outnewline(fp);
  printmatrixtable(T, T, D, model.occasionnames);
  printtaucorr(veq::htmlmode ? "&tau;" : "tau", T, D, model.occasionnames);
}

void reportfit(const FitModel& model, const UnitStore& units, const FitResults& results) {
  // The graph file takes its gammas from est, so this has to run while est still holds the last
  // model. An empty graphname skips the file.
  if (!model.graphname.empty()) writegraphfile(model, units);
  if (results.structured) veq::printfitsummary(results.fits);
}

}  // namespace nokt
