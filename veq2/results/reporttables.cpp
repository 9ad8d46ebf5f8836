/*
 * Prints the result tables of the listing to outfile, each in an HTML or a text form chosen by
 * htmlmode. The estimates mostly come as arguments, while labels, symbols, sigma2 for rescaling
 * and the sample size come from est, mia, flags and settings, so these globals must describe the
 * same fit as the arguments. setsymbols has to run first, because the symbols are read from
 * notation. printoutcome and printfixedeffects share the code kind, which decides how V is stored,
 * whether it still has to be multiplied by sigma2 and which degrees of freedom apply.
 */
#include "veq2/results/reporttables.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/stats/distrib.h"
#include "common/report/resulttables.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "veq2/model/modelspec.h"
#include "veq2/results/notation.h"
#include "veq2/model/estimstate.h"
#include "veq2/model/mdmstate.h"
#include "veq2/results/reportlines.h"
#include "veq2/model/family.h"

namespace veq2 {

using veq::htmlmode;
using veq::kHead;
using veq::kLast;
using veq::kRow;
using veq::kTableStart;
using veq::outfile;

namespace {

// Narrower than flags.catmodel, which also holds for ordinal outcomes; those have no separate
// coefficients by category to label.
bool multinomial() { return flags.catmodel && outcomefamily().kind == veq::FamilyKind::multinomial; }

// Category label c (13-byte slot) of a multinomial model.
const char* catlabel(int c) {
  static veq::VarName13 blank = veq::blankname;
  // An index outside the list gives a blank label rather than a read past the end.
  if (c < 0 || c >= static_cast<int>(flags.catnames.size())) return blank.c;
  return flags.catnames[static_cast<size_t>(c)].c;
}

// Category (equation set) of random coefficient a of a multinomial model.
const char* rancat(int a) {
  // A random coefficient without an entry in coefcat counts as belonging to category 0.
  int s = a < static_cast<int>(mia.coefcat.size()) ? mia.coefcat[a] : 0;
  return catlabel(s);
}

// Equation set of gamma i of a multinomial model: the gammas of set 0 come first, then those of
// set 1, ... (one per level-2 term of each coefficient of the set).
int gammaset(int i) {
  // g is the running number of gammas, and the first set that pushes it above i owns gamma i. With
  // two sets of two coefficients having 2 and 1 terms, set 0 owns gammas 0 to 2; for i = 3 the sum
  // is 3 after set 0 and 5 in set 1, so the result is 1.
  int g = 0;
  for (int k = 0; k < mc.neqsets; ++k)
    for (int c = 0; c < mc.ncoef; ++c) {
      // The rows of nl2terms lie n1p apart for each set, although ncoef of them are used; stepping
      // by ncoef would read another set's terms.
      size_t r = static_cast<size_t>(k) * mc.n1p + c;
      g += r < mia.nl2terms.size() ? mia.nl2terms[r] : 0;
      if (i < g) return k;
    }
  // An i beyond the counted gammas falls to the last set.
  return mc.neqsets - 1;
}

// Before the first gamma of each category of a multinomial model: an empty line (not before
// the first) and the category heading.
void categoryheading(int i) {
  if (!multinomial()) return;
  int k = gammaset(i);
  // The heading is due where the set differs from that of the gamma before, so the gammas have to
  // be printed in ascending order.
  if (i > 0 && gammaset(i - 1) == k) return;
  if (i > 0 && !htmlmode) std::fprintf(outfile, "\n");
  if (htmlmode) std::fprintf(outfile, "<tr><td align=left colspan=6 %s>For Category %.4s</td></tr>\n", kRow, catlabel(k));
  else std::fprintf(outfile, "For Category %.4s\n", catlabel(k));
}

// The name of random coefficient a as its 13-byte slot holds it (a multinomial model keeps one
// name per random coefficient).
const char* ranname(int a) {
  static veq::VarName13 blank = veq::blankname;
  // Without categories, a is first translated into the position of the coefficient in the model:
  // if coefficients 0 and 2 are random, a = 1 gives name 2. With categories, a is the position of
  // the name itself.
  int q = a < static_cast<int>(est.randcoef.size()) && !flags.catmodel ? est.randcoef[a] : a;
  if (q < static_cast<int>(mia.coefnames.size())) return mia.coefnames[q].c;
  return blank.c;
}
// The pointer leads into est.ransubs and holds as long as that vector is not changed.
const char* ransub(int a) { return a < static_cast<int>(est.ransubs.size()) ? est.ransubs[a].c_str() : ""; }

// Upper tail of a chi-square statistic, by the report's normal approximation.
double chitail(double x, long d) { return veq::normprob(1, static_cast<int>(d), x); }

// The least-squares kinds: their tests use est.N - F degrees of freedom instead of df[i], and the
// text heading leaves out "Approx.".
bool lskind(int kind) { return kind == 3 || kind == 6 || kind == 8 || kind == 9 || kind == 12 || kind == 13; }

// "*" when gamma i stands for a group of gammas made equal by constraints (its row of the
// constraint matrix carries other gammas too), else a blank.
char constraintmark(int i, int F) {
  if (cons.ndropped <= 0) return ' ';
  int nz = 0;
  // The matrix is column-major with F + ndropped rows. With F = 3 and one dropped gamma ld is 4,
  // and row 1 is read at 1, 5, 9 and 13.
  size_t ld = static_cast<size_t>(F + cons.ndropped);
  for (size_t c = 0; c < ld; ++c)
    if (i + c * ld < cons.constraintmat.size() && cons.constraintmat[i + c * ld] != 0.0) ++nz;
  // A single nonzero element is the gamma itself; a second one means that it shares its value with
  // another.
  return nz >= 2 ? '*' : ' ';
}

// The coefficient heading before gamma i, " For %s\n" (inside a full-width row in HTML), when
// the first 12 characters of its label are not all blank.
void coefheading(int i) {
  std::string head = static_cast<size_t>(i) < mia.gammalabel1.size() ? mia.gammalabel1[i] : std::string();
  if (head.empty() || head.substr(0, 12).find_first_not_of(' ') == std::string::npos) return;
  if (htmlmode) std::fprintf(outfile, "<tr><td align=left colspan=6 %s> For %s\n</td></tr>\n", kRow, head.c_str());
  else std::fprintf(outfile, " For %s\n", head.c_str());
}

}  // namespace

// Returns copies, taken anew by each table that asks, so a later setsymbols shows in the next
// table.
ReportSymbols reportsymbols() {
  return {notation.symcoef, notation.symgamma, notation.syme, notation.symu, notation.symsigma2, notation.symtau,
          notation.symrho};
}

// df holds 2F values: the degrees of freedom, then the flags for approximate ones. V is
// column-major with ld rows, which may be more than F; for kind 10 it is a plain vector of F
// variances. The label and constraint information is looked up by gamma number, so gamma must be
// in the order of the model.
void printoutcome(const double* V, const double* gamma, int F, const int* df, int kind,
                  const std::string& outcomename, int ld) {
  // 1. Outcome line.
  if (htmlmode) {
    // The heading opened here stays open through the whole estimation heading and is closed just
    // before the column headings.
    std::fprintf(outfile, "<h4>");
  } else {
    // The form feed starts a new page in the text listing for the first table of a group; the
    // other kinds continue on the page.
    if (kind == 0 || kind == 1 || kind == 4) std::fprintf(outfile, "\f");
    if (flags.pqlmodel) {
      // The name is padded or cut to exactly 8 characters.
      std::fprintf(outfile, " The outcome variable is %8.8s\n\n", outcomename.c_str());
    } else if (!(kind == 4 || kind == 7 || kind == 8 || kind == 9)) {
      if (outcomename.find_first_not_of(' ') != std::string::npos)
        std::fprintf(outfile, " The outcome variable is %8.8s\n\n", outcomename.c_str());
    }
  }
  // 2. Estimation heading.
  const char* br = htmlmode ? "<br>\n" : "\n";
  // For the non-linear models the wording depends on the phase: the linear starting fit, the
  // population-average results or the unit-specific results. Other models get the plain heading.
  auto kind1 = [&]() {
    if (flags.pqlmodel && flags.nonlinsetup) std::fprintf(outfile, " Estimation of fixed effects:");
    else std::fprintf(outfile, " Final estimation of fixed effects:");
    if (flags.pqlmodel) {
      if (flags.nonlinsetup) std::fprintf(outfile, " (linear model with identity link function)");
      else if (popavphase) std::fprintf(outfile, " (Population-average model)");
      else std::fprintf(outfile, " (Unit-specific model)");
    }
    std::fprintf(outfile, "%s", br);
  };
  auto kind3 = [&]() { std::fprintf(outfile, " Least-squares estimates of fixed effects%s", br); };
  auto kind2 = [&]() {
    std::fprintf(outfile, " Final estimation of fixed effects%s", br);
    // Prints the opening of the parenthesis that the next call closes, so the two have to stay
    // together.
    std::fprintf(outfile, !flags.pqlmodel ? " (" : (popavphase ? " (Population-average model " : " (Unit-specific model "));
    std::fprintf(outfile, "with robust standard errors)%s", br);
  };
  // A kind without a case, such as 5 or 11, gets no estimation heading but still its table.
  switch (kind) {
    case 0:
      std::fprintf(outfile, " Estimation of fixed effects%s(Based on starting values of covariance components)%s", br, br);
      break;
    case 1: case 4: case 14: case 16: kind1(); break;
    case 2: case 7: case 15: kind2(); break;
    case 3: case 8: case 12: kind3(); break;
    case 6: case 9: case 13:
      kind3();
      std::fprintf(outfile, " (with robust standard errors)%s", br);
      break;
    case 10: case 17:
      std::fprintf(outfile, " Final estimation of fixed effects%s (Unit-specific model)%s", br, br);
      break;
    default: break;
  }
  // 3. Column headings.
  if (htmlmode) {
    std::fprintf(outfile, "</h4>");
    veq::fixedeffectshead();
  } else {
    dashes(76);
    std::fprintf(outfile, "                                       Standard");
    if (!lskind(kind)) std::fprintf(outfile, "             Approx.");
    std::fprintf(outfile, "\n");
    std::fprintf(outfile, "    Fixed Effect         Coefficient   Error      T-ratio   d.f.     P-value\n");
    dashes(76);
  }
  // The kinds listed here bring V in final form. For the others V was divided by sigma2 and is
  // multiplied back below; the same list stands in printfixedeffects and both must change
  // together.
  bool scaled = !(kind == 4 || kind == 7 || kind == 8 || kind == 9 || kind == 10 || kind == 12 || kind == 13 ||
                  kind == 14 || kind == 15 || kind == 16 || kind == 17);
  bool anyflag = false;
  for (int i = 0; i < F; ++i) {
    const char* style = i == F - 1 ? kLast : kRow;
    categoryheading(i);
    // b. Coefficient heading.
    coefheading(i);
    // c. Standard error and t-ratio.
    double var = kind == 10 ? V[i] : V[i * (ld + 1)];
    if (scaled) var *= est.sigma2;
    double se = 0.0, t = 0.0;
    // A variance that is zero or negative leaves se and t at 0, and the row then says "Unable to
    // compute" in place of a test.
    if (var > 0.0) {
      se = std::sqrt(var);
      t = gamma[i] / se;
    }
    long d = lskind(kind) ? est.N - F : df[i];
    double p = 1.0;
    // With fewer than 2 degrees of freedom p keeps its 1.0, which is not printed, since the row
    // below tests d < 2.
    if (d > 1) p = veq::tprob(static_cast<int>(d), t);
    // Read for the least-squares kinds too, so df needs its second half even where the first is
    // not used.
    bool flag = df[F + i] != 0;
    // e. Label and constraint marker.
    std::string label = static_cast<size_t>(i) < mia.gammalabel2.size() ? mia.gammalabel2[i] : std::string();
    // The mark takes one character in any case, a blank when there is no constraint, so the text
    // columns stay aligned.
    char mark = constraintmark(i, F);
    if (htmlmode) {
      std::fprintf(outfile, "<tr>");
      std::fprintf(outfile, "<td %s>&nbsp;&nbsp;&nbsp;&nbsp;%s", style, label.c_str());
      std::fprintf(outfile, "%c</td>", mark);
      std::fprintf(outfile, "<td align=right valign=bottom %s>%13.6lf</td>\n", style, gamma[i]);
      std::fprintf(outfile, "<td align=right valign=bottom %s>%10.6lf</td>\n", style, se);
      std::fprintf(outfile, "<td align=right valign=bottom %s>%8.3lf</td>\n", style, t);
      if (d < 2 || se == 0.0) {
        std::fprintf(outfile, "<td colspan=2 %s>Unable to compute</td>\n", kRow);
      } else {
        std::fprintf(outfile, "<td align=right valign=bottom %s>%ld</td>\n", style, d);
        if (p < 0.001) std::fprintf(outfile, "<td align=right valign=bottom %s>&lt;0.001", style);
        else std::fprintf(outfile, "<td align=right valign=bottom %s>%5.3lf", style, p);
        if (flag) std::fprintf(outfile, "#");
        std::fprintf(outfile, "</td>\n");
      }
      std::fprintf(outfile, "</tr>");
    } else {
      std::fprintf(outfile, "    %s%c", label.c_str(), mark);
      std::fprintf(outfile, "  %13.6lf %10.6lf  %8.3lf  ", gamma[i], se, t);
      if (d < 2 || se == 0.0) {
        std::fprintf(outfile, "Unable to compute\n");
      } else {
        std::fprintf(outfile, "%8ld    %5.3lf", d, p);
        if (flag) std::fprintf(outfile, "#");
        std::fprintf(outfile, "\n");
      }
    }
    // The same condition as for printing the "#", so the note below appears just when a row
    // carries the mark.
    if (flag && d >= 2 && se != 0.0) anyflag = true;
  }
  if (htmlmode) std::fprintf(outfile, "</tbody></table>\n");
  else dashes(76);
  if (cons.ndropped > 0) {
    std::fprintf(outfile, " The \"*\" gammas have been constrained.  See the table on the header page.");
    nl();
  }
  if (anyflag) {
    std::fprintf(outfile, " The p-vals above marked with a \"#\" should regarded as a rough approximation.");
    nl();
  }
  nl();
}

void printresultshead() {
  // Unless resultspos is -999, writing goes on from that position, and what is printed from here
  // on replaces what stood there in the listing.
  if (resultspos != -999) std::fseek(outfile, resultspos, SEEK_SET);
  const char* const catname[3] = {"Multinomial", "Ordinal", "QORVA Special"};
  const char* const catup[3] = {"MULTINOMIAL", "ORDINAL", "QORVA SPECIAL"};
  ReportSymbols sym = reportsymbols();
  int k = outcomefamily().catkind();
  // The first flag that holds picks the head and ends the routine. What passes all four tests is
  // headed as a population-average or unit-specific non-linear model.
  if (flags.catmodel) {
    if (htmlmode) std::fprintf(outfile, "<h2>Final Results for %s Iteration %d</h2>", catname[k], macrocounter);
    else std::fprintf(outfile, "\fRESULTS FOR %s ITERATION %d\n\n", catup[k], macrocounter);
    return;
  }
  if (flags.nonlinsetup) {
    // The linear starting fit is shown only with full output; the file position has been set back
    // all the same.
    if (!settings.fulloutput) return;
    if (htmlmode) std::fprintf(outfile, "<h2>Final Results for Linear Model with the Identity Link Function</h2>");
    else std::fprintf(outfile, "\fRESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION\n\n");
    std::fprintf(outfile, " %s = %12.5lf", sym.sigma2.c_str(), est.sigma2);
    nl();
    return;
  }
  if (flags.hetl1setup) {
    if (htmlmode) std::fprintf(outfile, "<h2>Results for Homogeneous %s</h2>\n", sym.sigma2.c_str());
    else std::fprintf(outfile, "\fRESULTS FOR HOMOGENEOUS SIGMA-SQUARED\n");
    nl();
    std::fprintf(outfile, " Var(R) = %s", sym.sigma2.c_str());
    nl();
    return;
  }
  if (flags.hetl1var) {
    // Gives the name of the i-th level-1 variance predictor without its padding blanks, so that it
    // fits inside the parentheses of the formula.
    auto pname = [](int i) {
      int v = i < static_cast<int>(flags.hetl1vars.size()) ? flags.hetl1vars[i] : 0;
      std::string n = v < static_cast<int>(varnames.l1names.size()) ? veq::leftnamestr(varnames.l1names[v]) : "";
      std::string out;
      for (char c : n)
        if (c != ' ') out += c;
      return out;
    };
    if (htmlmode) {
      std::fprintf(outfile, "<h2>Results for Heterogeneous %s<br>", sym.sigma2.c_str());
      std::fprintf(outfile, "<small>(macro iteration %d)</small></h2>", macrocounter);
      std::fprintf(outfile, " Var(R) = %s and\n log(%s) = &alpha;<sub><small><i>0</i></small></sub>", sym.sigma2.c_str(),
                   sym.sigma2.c_str());
      // The numbering starts at 1 because alpha 0 is the constant: two predictors print alpha0 +
      // alpha1(...) + alpha2(...).
      for (int i = 0; i < flags.nhetl1vars; ++i)
        std::fprintf(outfile, " + &alpha;<sub><small><i>%d</i></small></sub>(%s)", i + 1, pname(i).c_str());
      std::fprintf(outfile, "<br>\n");
    } else {
      std::fprintf(outfile, "\fRESULTS FOR HETEROGENEOUS SIGMA-SQUARED\n");
      std::fprintf(outfile, "(macro iteration %d)\n", macrocounter);
      std::fprintf(outfile, "\n Var(R) = %s and\n log(%s) = alpha0", sym.sigma2.c_str(), sym.sigma2.c_str());
      for (int i = 0; i < flags.nhetl1vars; ++i) std::fprintf(outfile, " + alpha%d(%s)", i + 1, pname(i).c_str());
      std::fprintf(outfile, "\n\n");
    }
    return;
  }
  const bool logit = outcomefamily().logit();
  if (popavphase) {
    std::fprintf(outfile, htmlmode ? "<h2>Results for Population-Average Model</h2>\n"
                                   : "\n\nRESULTS FOR POPULATION-AVERAGE MODEL\n\n");
  } else if (htmlmode) {
    // The name of the link is put together from "Log" and, for a logit model, "it".
    std::fprintf(outfile, "<h2>Results for Non-linear Model with the Log%s Link Function<br><small>", logit ? "it" : "");
    std::fprintf(outfile, "Unit-Specific Model, PQL Estimation - (macro iteration %d)</small></h2>\n", macrocounter);
  } else {
    std::fprintf(outfile, "\fRESULTS FOR NON-LINEAR MODEL WITH THE LOG%s LINK FUNCTION:\n  ", logit ? "IT" : "");
    std::fprintf(outfile, "Unit-Specific Model, PQL Estimation - (macro iteration %d)", macrocounter);
    nl();
  }
}


void printfixedeffects(const double* V, const double* gamma, int F, const int* df, int kind) {
  // Ratios and confidence intervals belong to the non-linear models only.
  if (!flags.pqlmodel && !flags.catmodel) return;
  // exp(gamma) is an event rate ratio for count outcomes and an odds ratio otherwise; only the
  // headings differ, the numbers are formed alike.
  const bool poisson = outcomefamily().count();
  veq::ratiotablehead(poisson, 70,
                      poisson ? "                                            Event Rate   Confidence\n"
                                "    Fixed Effect         Coefficient        Ratio        Interval\n"
                              : "                                            Odds         Confidence\n"
                                "    Fixed Effect         Coefficient        Ratio        Interval\n");
  // Must list the same kinds as in printoutcome, or the interval would rest on another standard
  // error than the test.
  bool scaled = !(kind == 4 || kind == 7 || kind == 8 || kind == 9 || kind == 10 || kind == 12 || kind == 13 ||
                  kind == 14 || kind == 15 || kind == 16 || kind == 17);
  for (int i = 0; i < F; ++i) {
    const char* style = i == F - 1 ? kLast : kRow;
    categoryheading(i);
    coefheading(i);
    // V is taken here with F rows, with no separate leading dimension as in printoutcome; a larger
    // matrix has to be cut down first.
    double var = kind == 10 ? V[i] : V[i * (F + 1)];
    if (scaled) var *= est.sigma2;
    // With a variance of zero or less both limits of the interval equal the ratio.
    double se = var > 0.0 ? std::sqrt(var) : 0.0;
    // The limits are formed for gamma and then exponentiated, so they do not lie evenly around the
    // ratio. With gamma 0.5, se 0.2 and a critical value of 2.0 the ratio is 1.649 and the
    // interval runs from exp(0.1) = 1.105 to exp(0.9) = 2.460.
    double ratio = std::exp(gamma[i]);
    long d = lskind(kind) ? est.N - F : df[i];
    // The critical value needs at least 2 degrees of freedom; below that the 0 is a filler and the
    // row prints "Unable to compute".
    double c = d > 1 ? veq::tcrit05(static_cast<int>(d)) : 0.0;
    std::string label = static_cast<size_t>(i) < mia.gammalabel2.size() ? mia.gammalabel2[i] : std::string();
    char mark = constraintmark(i, F);
    if (htmlmode) {
      std::fprintf(outfile, "<tr><td %s>&nbsp;&nbsp;&nbsp;&nbsp;%s", style, label.c_str());
      std::fprintf(outfile, "%c</td>", mark);
      std::fprintf(outfile, "<td align=right valign=bottom %s>%13.6lf</td>\n", style, gamma[i]);
      std::fprintf(outfile, "<td align=right valign=bottom %s>%14.6lf</td>\n", style, ratio);
      if (d < 2) std::fprintf(outfile, "<td align=right valign=bottom %s>Unable to compute</td>\n", style);
      else
        std::fprintf(outfile, "<td align=right valign=bottom %s>(%.3lf,%.3lf)</td>\n", style, std::exp(gamma[i] - c * se),
                     std::exp(gamma[i] + c * se));
      std::fprintf(outfile, "</tr>\n");
    } else {
      std::fprintf(outfile, "    %s%c", label.c_str(), mark);
      std::fprintf(outfile, "  %13.6lf %14.6lf    ", gamma[i], ratio);
      if (d < 2) std::fprintf(outfile, "Unable to compute\n");
      else std::fprintf(outfile, " (%.3lf,%.3lf)\n", std::exp(gamma[i] - c * se), std::exp(gamma[i] + c * se));
    }
  }
  if (htmlmode) std::fprintf(outfile, "</tbody></table>\n");
  else dashes(70);
  if (cons.ndropped > 0) {
    std::fprintf(outfile, " The \"*\" gammas have been constrained.  See the table on the header page.");
    nl();
  }
  nl();
}

// M is f x f and column-major. symbol 2 prints rho, any other value tau; isnew, zero and se add
// "New", "(0)" and "Standard error" to the title.
void printnewtau(int f, int isnew, int zero, int symbol, int se, const double* M) {
  ReportSymbols sym = reportsymbols();
  const std::string& s = symbol == 2 ? sym.rho : sym.tau;
  // A wide matrix is split into blocks of six columns, each with all f rows and their labels. For
  // f = 8 the first block has columns 0 to 5 and the second 6 and 7.
  for (int c0 = 0; c0 < f; c0 += 6) {
    int c1 = std::min(f, c0 + 6);
    nl();
    // The title stands above the first block; the following blocks are set off by a line break
    // alone.
    if (c0 == 0) {
      if (isnew) std::fprintf(outfile, "New ");
      if (se) std::fprintf(outfile, "Standard error%s of ", f > 1 ? "s" : "");
      std::fprintf(outfile, "%s", s.c_str());
      if (zero) std::fprintf(outfile, htmlmode ? "<sub>(0)</sub>" : "(0)\n");
      else if (!htmlmode) std::fprintf(outfile, "\n");
    }
    if (htmlmode) std::fprintf(outfile, "<table border=0 cellpadding=0><tbody>");
    for (int r = 0; r < f; ++r) {
      if (htmlmode) {
        // In a multinomial model the category tells apart coefficients of the same name, so it
        // replaces the symbol and subscript.
        if (multinomial())
          std::fprintf(outfile, "<tr><td>%.8s(%.4s)&nbsp;&nbsp;</td>", ranname(r), rancat(r));
        else
          std::fprintf(outfile, "<tr><td>%.8s,%s<sub><small><i>%s</i></small></sub>&nbsp;&nbsp;</td>", ranname(r),
                       sym.coef.c_str(), ransub(r));
        for (int c = c0; c < c1; ++c) std::fprintf(outfile, "<td align=right>&nbsp;&nbsp;%12.5lf</td>", M[r + c * f]);
        std::fprintf(outfile, "</tr>");
      } else {
        if (multinomial()) std::fprintf(outfile, " %.8s(%.4s)", ranname(r), rancat(r));
        else std::fprintf(outfile, " %.8s,%s%s", ranname(r), sym.coef.c_str(), ransub(r));
        for (int c = c0; c < c1; ++c) std::fprintf(outfile, " %12.5lf ", M[r + c * f]);
        std::fprintf(outfile, "\n");
      }
    }
    if (htmlmode) std::fprintf(outfile, "</tbody></table>\n");
  }
}

void printtaucorr(int f, const double* T) {
  // A single random coefficient has no correlation to show.
  if (f == 1) return;
  ReportSymbols sym = reportsymbols();
  nl();
  std::fprintf(outfile, "%s (as correlations)", sym.tau.c_str());
  if (htmlmode) std::fprintf(outfile, "<table border=0 cellpadding=0><tbody>");
  else std::fprintf(outfile, "\n");
  for (int i = 0; i < f; ++i) {
    if (htmlmode) {
      std::fprintf(outfile, "<tr><td>%8.8s", ranname(i));
      if (multinomial()) std::fprintf(outfile, "(%.4s)", rancat(i));
      std::fprintf(outfile, ",%s<sub><small><i>%s</i></small></sub>&nbsp;&nbsp;</td>", sym.coef.c_str(), ransub(i));
      for (int j = 0; j < f; ++j)
        std::fprintf(outfile, "<td align=right>&nbsp;&nbsp;%6.3lf</td>", T[i + j * f] / std::sqrt(T[j + j * f] * T[i + i * f]));
      std::fprintf(outfile, "</tr>");
    } else {
      std::fprintf(outfile, " %8.8s", ranname(i));
      if (multinomial()) std::fprintf(outfile, "(%.4s)", rancat(i));
      std::fprintf(outfile, ",%s%s", sym.coef.c_str(), ransub(i));
      for (int j = 0; j < f; ++j) std::fprintf(outfile, " %6.3lf", T[i + j * f] / std::sqrt(T[j + j * f] * T[i + i * f]));
      std::fprintf(outfile, "\n");
    }
  }
  if (htmlmode) std::fprintf(outfile, "</tbody></table>");
}

// rel[a] belongs to random coefficient a, in the same order as the names and subscripts in est.
void printreliab(int f, const double* rel) {
  ReportSymbols sym = reportsymbols();
  nl();
  veq::reliabhead(1);
  if (htmlmode) {
    for (int a = 0; a < f; ++a) {
      const char* style = a == f - 1 ? kLast : kRow;
      std::fprintf(outfile, "<tr>");
      std::fprintf(outfile, "<td %s> %8.8s", style, ranname(a));
      if (multinomial())
        std::fprintf(outfile, "(%.4s), %s<sub><small><i>%s(%.4s)</i></small></sub></td>", rancat(a), sym.coef.c_str(),
                     ransub(a), rancat(a));
      else
        std::fprintf(outfile, ",%s<sub><small><i>%s</i></small></sub></td>", sym.coef.c_str(), ransub(a));
      std::fprintf(outfile, "<td align=center %s>%5.3lf</td></tr>\n", style, rel[a]);
    }
    std::fprintf(outfile, "</tbody></table>\n");
  } else {
    for (int a = 0; a < f; ++a) {
      std::fprintf(outfile, "  %8.8s", ranname(a));
      // Without categories six blanks stand where a multinomial model prints its four-character
      // label in parentheses, which keeps the reliabilities in one column.
      if (multinomial()) std::fprintf(outfile, "(%.4s), %s%s(%.4s)", rancat(a), sym.coef.c_str(), ransub(a), rancat(a));
      else std::fprintf(outfile, ", %s%s      ", sym.coef.c_str(), ransub(a));
      std::fprintf(outfile, "                  %5.3lf\n", rel[a]);
    }
    dashes(52);
  }
}

// chi and k hold one value per random coefficient, and T is f x f and column-major. sigma2 is
// passed in, and it serves the level-1 row alone; the tau variances are printed as they are.
void printvarcomp(int f, long Jsuf, const double* T, const double* chi, const int* k, double sigma2) {
  ReportSymbols sym = reportsymbols();
  // The level-1 row is left out when its variance is known or held at a given value, since it was
  // then not estimated.
  bool s2row = !flags.vknownmdm && settings.fixsigma2 == 0.0;
  if (htmlmode) {
    std::fprintf(outfile, "\n<h4>Final estimation of variance components</h4>\n");
    veq::varcomphead();
  } else {
    std::fprintf(outfile, "\n\n Final estimation of variance components:\n");
    dashes(77);
    std::fprintf(outfile, " Random Effect           Standard      Variance     df    Chi-square  P-value\n");
    std::fprintf(outfile, "                         Deviation     Component\n");
    dashes(77);
  }
  bool intercept = !flags.nointercept1;
  for (int q = 0; q < f; ++q) {
    // Each coefficient has its own degrees of freedom: with Jsuf = 30 and k[q] = 2 they are 28. A
    // negative difference is printed as 0.
    long d = Jsuf - k[q];
    long dprint = d < 0 ? 0 : d;
    // The first random coefficient counts as the intercept only if the model has one and it is
    // coefficient 0. Otherwise the row is a slope, except in a model with known variances, where
    // no row is called one.
    bool isint = (q == 0 && intercept && est.randcoef[0] == 0) || flags.vknownmdm;
    // The closing style goes to the last row of the table, which is a tau row only when no level-1
    // row follows.
    const char* style = (q == f - 1 && !s2row) ? kLast : kRow;
    double tv = T[q + q * f];
    double p = 0.0;
    // A statistic below its degrees of freedom is reported as above .500 without computing a tail:
    // 12.0 with 28 is such a case, while 45.3 with 28 goes to chitail. No positive degrees of
    // freedom, no tail either.
    bool big = d <= 0 || chi[q] < d;
    if (!big) p = chitail(chi[q], d);
    if (htmlmode) {
      std::fprintf(outfile, "<tr><td align=right %s> %8.8s", style, ranname(q));
      if (multinomial()) std::fprintf(outfile, "(%s),", rancat(q));
      else std::fprintf(outfile, "%s", isint ? "," : " slope,");
      std::fprintf(outfile, " %s<sub><small><i>%s", sym.u.c_str(), ransub(q));
      if (multinomial()) std::fprintf(outfile, "(%.2s)", rancat(q));
      std::fprintf(outfile, "</i></small></sub></td>");
      std::fprintf(outfile, "<td align=right %s>%12.5lf</td>", style, std::sqrt(tv));
      std::fprintf(outfile, "<td align=right %s>%12.5lf</td>", style, tv);
      std::fprintf(outfile, "<td align=right %s>%4ld</td>", style, dprint);
      std::fprintf(outfile, "<td align=right %s>%12.5lf</td>", style, chi[q]);
      if (big) std::fprintf(outfile, "<td align=right %s>>0.500</td>", style);
      else if (p < 0.001) std::fprintf(outfile, "<td align=right %s>&lt;0.001</td>", style);
      else std::fprintf(outfile, "<td align=right %s>%5.3lf</td>", style, p);
      std::fprintf(outfile, "</tr>\n");
    } else {
      std::fprintf(outfile, " %8.8s", ranname(q));
      if (multinomial()) std::fprintf(outfile, "(%s),   ", rancat(q));
      else std::fprintf(outfile, "%s", isint ? ",      " : " slope,");
      std::fprintf(outfile, " %s%s", sym.u.c_str(), ransub(q));
      if (multinomial()) std::fprintf(outfile, "(%.2s)", rancat(q));
      else std::fprintf(outfile, "   ");
      std::fprintf(outfile, "%12.5lf  %12.5lf  %4ld  %12.5lf    ", std::sqrt(tv), tv, dprint, chi[q]);
      if (big) std::fprintf(outfile, ">.500\n");
      else std::fprintf(outfile, "%5.3lf\n", p);
    }
  }
  if (s2row) {
    if (htmlmode) {
      std::fprintf(outfile, "<tr><td align=right %s>level-1, %s</td>", kLast, sym.e.c_str());
      std::fprintf(outfile, "<td align=right %s>%12.5lf</td>", kLast, std::sqrt(sigma2));
      std::fprintf(outfile, "<td align=right %s>%12.5lf</td>", kLast, sigma2);
      // The level-1 variance has no chi-square test, so its last three cells are filled with
      // blanks.
      for (int i = 0; i < 3; ++i) std::fprintf(outfile, "<td %s>&nbsp;</td>", kLast);
      std::fprintf(outfile, "</tr>\n");
    } else {
      std::fprintf(outfile, "  level-1,       %s    %12.5lf  %12.5lf\n", sym.e.c_str(), std::sqrt(sigma2), sigma2);
    }
  }
  if (htmlmode) std::fprintf(outfile, "</tbody></table>\n");
  else dashes(77);
}

void printmodelfit(double L, int spatial) {
  int f = est.f;
  if (settings.fullml) {
    std::fprintf(outfile, htmlmode ? "<h4>Statistics for the current model</h4>\n" : "\n\n Statistics for the current model\n");
  } else {
    std::fprintf(outfile, htmlmode ? "<h4>Statistics for current covariance components model</h4>\n"
                                   : "\n\n Statistics for current covariance components model\n");
  }
  if (!htmlmode) dashes(50);
  // A log-likelihood of -1500.25 gives a deviance of 3000.5.
  double D = -2.0 * L;
  std::fprintf(outfile, " Deviance                       = %lf", D);
  nl();
  long b = static_cast<long>(f) * (f + 1) / 2;
  // The spatial model has a second set of tau-sized parameters, so b counts twice.
  long p = spatial ? 2 * b : b;
  // With a modelled level-1 variance the alphas and their constant take the place of the single
  // sigma2: two predictors add 3. Otherwise sigma2 adds 1 unless it is fixed.
  if (flags.hetl1var && flags.hetl1setup == 0 && flags.nhetl1vars > 0) p += flags.nhetl1vars + 1;
  else if (settings.fixsigma2 == 0.0) p += 1;
  // The gammas count as parameters under full likelihood or in a spatial model. With f = 2, F = 5
  // and a free sigma2 that gives 3 + 1 + 5 = 9, against 4 under restricted likelihood.
  if (settings.fullml || spatial) p += est.F;
  std::fprintf(outfile, " Number of estimated parameters = %ld", p);
  nl();
  // The model compared with: the same model without spatial dependence (its tau counted once),
  // or the one named by DEVIANCE: and DF:.
  double refdev;
  long refp;
  if (spatial) {
    refdev = est.nospatdev;
    // Taking b off once leaves the count of the same model without the spatial part.
    refp = p - b;
    std::fprintf(outfile, htmlmode ? "<h5>&nbsp;&nbsp;&nbsp;&nbsp;Regular VEQ vs. VEQ with spatial dependence model "
                                     "comparison test</h5>\n"
                                   : "\n Regular VEQ vs. VEQ with spatial dependence model comparison test\n");
  } else {
    // Without a reference deviance the output ends after the parameter count; missingval and
    // hugely negative numbers both mean that none was given.
    if (settings.deviance == veq::missingval || settings.deviance < -1.0e34) return;
    refdev = settings.deviance;
    refp = settings.devdf;
    if (settings.fullml)
      std::fprintf(outfile, htmlmode ? "<h5>&nbsp;&nbsp;&nbsp;&nbsp;Model comparison test</h5>\n" : "\n Model comparison test\n");
    else
      std::fprintf(outfile, htmlmode ? "<h5>&nbsp;&nbsp;&nbsp;&nbsp;Variance-Covariance components test</h5>\n"
                                     : "\n Variance-Covariance components test\n");
  }
  // Absolute differences let either model be the larger one; the test does not depend on which was
  // fitted first.
  double stat = std::fabs(D - refdev);
  long df = std::labs(p - refp);
  if (htmlmode) {
    veq::outindent(outfile, 4);
    std::fprintf(outfile, " &chi;<sup>2</sup> statistic   = %12.5lf", stat);
  } else {
    dashes(35);
    std::fprintf(outfile, " Chi-square statistic   = %12.5lf\n", stat);
  }
  if (htmlmode) {
    nl();
    veq::outindent(outfile, 4);
  }
  std::fprintf(outfile, " Degrees of freedom     = %6ld", df);
  nl();
  if (htmlmode) {
    veq::outindent(outfile, 4);
    std::fprintf(outfile, " <i>p</i>");
  } else {
    std::fprintf(outfile, " P");
  }
  // Completes the "P" or italic p printed just before, so that both forms share the rest of the
  // line.
  std::fprintf(outfile, "-value                =      ");
  // Equal parameter counts give no degrees of freedom and are shown as >.500, as is a statistic
  // below df; chitail is called for the rest.
  if (stat < df || df < 1) {
    std::fprintf(outfile, ">.500");
  } else {
    double pv = chitail(stat, df);
    if (pv < 0.001) std::fprintf(outfile, htmlmode ? "&lt;0.001" : "<0.001");
    else std::fprintf(outfile, "%5.3lf", pv);
  }
  nl();
}

void printfitsummary(double Lhom, double Lhet, double fixsigma2) {
  int f = est.f;
  long H = static_cast<long>(f) * (f + 1) / 2;
  long K = flags.nhetl1vars;
  // The gammas are counted here whatever the estimation method, unlike in printmodelfit; they
  // cancel out in df. With f = 2, F = 5 and two predictors the counts are 5 + 3 + 1 = 9 and 5 + 3
  // + 2 + 1 = 11, so df is 2. A fixed sigma2 lowers the first count to 8 and raises df to 3.
  long phom = est.F + H + (fixsigma2 == 0.0 ? 1 : 0);
  long phet = est.F + H + K + 1;
  double dhom = -2.0 * Lhom, dhet = -2.0 * Lhet;
  // Log-likelihoods of -1500 and -1495.5 give deviances of 3000 and 2991 and a statistic of 9.
  double stat = std::fabs(dhet - dhom);
  long df = std::labs(phet - phom);
  bool big = stat < df || df == 0;
  // The 0.0 is a filler that is not printed; the rows below test big first.
  double p = big ? 0.0 : chitail(stat, df);
  if (htmlmode) {
    std::fprintf(outfile, "<h4>Summary of Model Fit</h4>\n");
    // kTableStart leaves the heading row open: the cells follow directly and the row is closed
    // after the last of them.
    std::fprintf(outfile, "%s", kTableStart);
    std::fprintf(outfile, "<td align=left %s>Model</td>\n", kHead);
    std::fprintf(outfile, "<td align=right %s>Number of<br>Parameters</td>\n", kHead);
    std::fprintf(outfile, "<td align=right %s>Deviance</td>\n", kHead);
    std::fprintf(outfile, "</tr><tbody>\n");
    std::fprintf(outfile, "<tr><td align=left %s>1. Homogeneous &sigma;<sup>2</sup></td>", kRow);
    std::fprintf(outfile, "<td align=center %s>%d</td>", kRow, static_cast<int>(phom));
    std::fprintf(outfile, "<td align=right %s>%12.5lf</td></tr>\n", kRow, dhom);
    std::fprintf(outfile, "<tr><td align=left %s>2. Heterogeneous &sigma;<sup>2</sup></td>", kLast);
    std::fprintf(outfile, "<td align=center %s>%d</td>", kLast, static_cast<int>(phet));
    std::fprintf(outfile, "<td align=right %s>%12.5lf</td></tr>\n", kLast, dhet);
    std::fprintf(outfile, "</tbody></table><br><br>");
    std::fprintf(outfile, "%s", kTableStart);
    std::fprintf(outfile, "<td align=left %s>Model Comparison</td>\n", kHead);
    std::fprintf(outfile, "<td align=center %s>&chi;<sup>2</sup></td>\n", kHead);
    std::fprintf(outfile, "<td align=right %s>d.f.</td>\n", kHead);
    std::fprintf(outfile, "<td align=right %s><i>p</i>-value</td>\n", kHead);
    std::fprintf(outfile, "</tr><tbody>\n");
    std::fprintf(outfile, "<tr><td align=left %s>Model 1 vs Model 2</td>", kRow);
    std::fprintf(outfile, "<td %s>%12.5lf</td>", kRow, stat);
    std::fprintf(outfile, "<td %s>%d</td>", kRow, static_cast<int>(df));
    if (big) std::fprintf(outfile, "<td %s>>.0.500</td>", kRow);
    else std::fprintf(outfile, "<td %s>%5.3lf</td>", kRow, p);
    std::fprintf(outfile, "</tr></tbody></table>\n");
    return;
  }
  // The same rule of 67 dashes frames both text tables, each of which has one above and one below
  // its column headings.
  const std::string line(67, '-');
  std::fprintf(outfile, "\n\nSummary of Model Fit\n\n");
  std::fprintf(outfile, " %s\n", line.c_str());
  std::fprintf(outfile, " Model                                Number of         Deviance\n");
  std::fprintf(outfile, "                                      Parameters\n");
  std::fprintf(outfile, " %s\n", line.c_str());
  std::fprintf(outfile, " 1. Homogeneous sigma_squared            %3ld         %12.5lf\n", phom, dhom);
  std::fprintf(outfile, " 2. Heterogeneous sigma_squared          %3ld         %12.5lf\n", phet, dhet);
  std::fprintf(outfile, " %s\n\n", line.c_str());
  std::fprintf(outfile, " %s\n", line.c_str());
  std::fprintf(outfile, " Model Comparison                 Chi-square       df    P-value\n");
  std::fprintf(outfile, " %s\n", line.c_str());
  std::fprintf(outfile, " Model 1 vs Model 2              %12.5lf     %3ld     ", stat, df);
  if (big) std::fprintf(outfile, ">.500\n");
  else std::fprintf(outfile, "%5.3lf\n", p);
}

}  // namespace veq2
