/*
 * Prints the results of a fit to the listing, in HTML or plain text, from the global est and the
 * model. ReportObserver hands the calls it receives to the matching printers. printiterresults
 * chooses between the likelihood line alone and the whole finalblock, which prints the covariance
 * matrices and gathers them as rows for the variance-covariance file. The fixed-effects table and
 * the hypothesis tests read Gammas and gammacov, which must be filled by then. The table printers
 * return when no listing is open; the helpers of finalblock rely on that check having been made.
 */
#include "nokt2/results/fittables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/io/outfiles.h"
#include "common/linalg/matcheck.h"
#include "common/multivariate/fitsettings.h"
#include "common/multivariate/listing.h"
#include "common/report/crosstables.h"
#include "common/report/fitsummary.h"
#include "common/report/modelfit.h"
#include "common/report/output.h"
#include "common/stats/glht.h"
#include "nokt2/model/estimstate.h"
#include "nokt2/results/graphfile.h"
#include "nokt2/results/modelsummary.h"

namespace nokt2 {

namespace {

using Vec = std::vector<double>;

// Cell styles of the ruled HTML tables: this one draws the closing line under the last row,
// kHeadStyle lines above and below the head, and kPlainStyle none.
constexpr const char* kRuleStyle = "style='border:none;border-bottom:solid windowtext 1.5pt;padding:0in 5.4pt 0in 5.4pt'";
constexpr const char* kHeadStyle =
    "style='border:none;border-top:solid windowtext 1.5pt;border-bottom:solid windowtext 1.5pt;padding:0in 5.4pt 0in 5.4pt'";
constexpr const char* kPlainStyle = "style='border:none;padding:0in 5.4pt 0in 5.4pt'";
constexpr const char* kMatrixStart = "<table border=0 cellpadding=0><tbody>";

bool html() { return veq::htmlmode != 0; }
void nl() { veq::outnewline(veq::outfile); }
// The titles look at the output mode at each call. Their texts repeat those of setsymbols, so a
// change of notation has to be made in both places.
const char* taupititle() { return html() ? "&tau;<sub><small>&pi;</small></sub>" : "tau(pi)"; }
const char* taubetatitle() { return html() ? "&tau;<sub><small>&beta;</small></sub>" : "tau(beta)"; }
const char* dtitle() { return html() ? "<b>&Delta;</b>" : "D"; }
const char* pisym() { return html() ? "<i>&pi;</i>" : "P"; }
const char* betasym() { return html() ? "<i>&beta;</i>" : "B"; }

// A label list may be shorter than the table it serves: an index outside it gives a blank label.
// The blank is static, so the returned reference stays valid after the call.
const std::string& at(const std::vector<std::string>& v, int i) {
  static const std::string blank;
  return i >= 0 && i < static_cast<int>(v.size()) ? v[static_cast<size_t>(i)] : blank;
}
// An empty string counts as blank, as does one of spaces only.
bool notblank(const std::string& s) { return s.find_first_not_of(' ') != std::string::npos; }

// The rows of an n x n matrix: text " %.9s " (occasion names, datalabel) or " %s " and
// " %12.5lf" per element; HTML "<tr><td>%s</td>" and "<td align=right>&nbsp;&nbsp;%12.5lf</td>".
void matrixrows(int n, const double* M, const std::vector<std::string>& labels, bool occasions) {
  FILE* fp = veq::outfile;
  if (html()) std::fputs(kMatrixStart, fp);
  for (int i = 0; i < n; ++i) {
    if (html()) std::fprintf(fp, "<tr><td>%s</td>", at(labels, i).c_str());
    else std::fprintf(fp, occasions ? " %.9s " : " %s ", at(labels, i).c_str());
    // Elements are stored column by column, so row i is picked out with a stride of n.
    for (int k = 0; k < n; ++k)
      std::fprintf(fp, html() ? "<td align=right>&nbsp;&nbsp;%12.5lf</td>" : " %12.5lf", M[i + k * n]);
    std::fputs(html() ? "</tr>\n" : "\n", fp);
  }
  std::fputs(html() ? "</tbody></table>\n" : "\n", fp);
}

// The n x n matrix of standard errors of the elements of a covariance matrix whose parameters
// start at est.phise[first]: the upper triangle row by row from the diagonal, each value mirrored.
Vec sematrix(int n, int first) {
  Vec m(static_cast<size_t>(n) * n, 0.0);
  int k = first;
  // With n = 3 and first = 0, phise[0] to phise[5] go to (0,0), (0,1), (0,2), (1,1), (1,2) and
  // (2,2). k must step once per pair, in the order in which the parameters lie in Phi.
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j, ++k) {
      // Past the end of phise the value is 9999.9999, the mark phise itself carries where no
      // standard error could be had.
      const double v = k < static_cast<int>(est.phise.size()) ? est.phise[static_cast<size_t>(k)] : 9999.9999;
      m[static_cast<size_t>(i + j * n)] = v;
      m[static_cast<size_t>(j + i * n)] = v;
    }
  return m;
}

// The rows of the n x m matrix M (column-major) into the rows of a variance-covariance file.
void addrows(std::vector<Vec>& rows, int n, int m, const double* M) {
  // The file takes a matrix row per line while M lies by columns, so each row is gathered first.
  for (int i = 0; i < n; ++i) {
    Vec row(static_cast<size_t>(m));
    for (int k = 0; k < m; ++k) row[static_cast<size_t>(k)] = M[i + k * n];
    rows.push_back(std::move(row));
  }
}
void addsquares(std::vector<Vec>& rows, int n, const Vec& se) {
  // The file gets sampling variances, not standard errors. The squaring is done on a copy, which
  // leaves the caller's matrix fit for printing.
  Vec s = se;
  for (double& x : s) x *= x;
  addrows(rows, n, n, s.data());
}

// The variance-covariance file of a model from its rows, then the gamma file: Gammas as one row
// and the rows of gammacov. PRINTVARIANCE-COVARIANCE:Y writes them anew, A appends.
void writevcvfiles(const FitModel& model, int structure, const std::vector<Vec>& rows) {
  // finalblock calls this only with printvcv 1 or 2, so whatever is not 1 means append.
  const char* mode = model.printvcv == 1 ? "w" : "a+";
  FILE* fp = veq::openoutput(veq::kVcvNames[structure], mode);
  for (const Vec& r : rows) veq::writevec(fp, static_cast<int>(r.size()), r.data());
  veq::closeoutput(fp);
  // Given the same mode, so that both files are begun anew or extended together.
  veq::writegamvcvfile(structure, mode, est.ngamma, est.Gammas.data(), est.gammacov.data());
}

// The level-1 parameter table of a structured model; its parameters are the last of the K.
void level1table(const FitModel& model, int structure, bool se) {
  // The number of level-1 parameters, indexed by structure: the order of the entries must match
  // the values of CovStructure, and the unrestricted model has none.
  const int nl1[] = {0, 1, est.ntime, est.ntimevars + 1, 2};
  veq::Level1Table p;
  p.structure = structure;
  p.T = est.ntime;
  p.occasionnames = &model.occasionnames;
  p.sigma2 = est.Sigma2;
  p.sigma2t = est.sigma2t.data();
  p.alpha = est.alpha.data();
  p.ntimevars = est.ntimevars;
  p.rho = est.rho;
  p.se = se ? est.phise.data() : nullptr;
  // With two random coefficients, two random betas and five occasion variances, K is 3 + 3 + 5 =
  // 11, so the level-1 errors start at phise[6].
  p.sefirst = est.K - nl1[structure];
  veq::printlevel1table(p);
}

// Takes the place of the standard errors and correlations of tau(pi) when the matrix fails the
// checks in finalblock.
void fishermessage() {
  FILE* fp = veq::outfile;
  for (const char* s : {"The Fisher scoring algorithm is unable to produce acceptable estimates of the",
                        "variance-covariance components. It is possible that the model you have fit",
                        "is too complex for the data at hand."}) {
    nl();
    std::fputs(s, fp);
    nl();
  }
}

// "Standard error(s) of <title>" before a table of standard errors.
void sehead(int n, const char* title) {
  if (!html()) std::fputs("\n", veq::outfile);
  // The plural goes by the order of the matrix: a 1 x 1 matrix has a single standard error.
  std::fprintf(veq::outfile, "Standard error%s of %s", n > 1 ? "s" : "", title);
  nl();
}

// The final-results block of iteration `iteration`.
void finalblock(const FitModel& model, int iteration, int structure) {
  FILE* fp = veq::outfile;
  const int T = est.ntime, r = est.nrandom, q = est.q;
  // phise is empty when the information could not be computed. The error tables are then left out
  // and the estimates are printed alone.
  const bool se = !est.phise.empty();
  const bool vcv = model.printvcv == 1 || model.printvcv == 2;
  // Collected in the order of the tables, which fixes the layout of the file. For a structured
  // model that is tau(pi) and its squared errors, Delta, then tau(beta) and its squared errors.
  // The rows are gathered in any case but written only when vcv is set.
  std::vector<Vec> rows;
  if (html()) std::fprintf(fp, "<h3>Final Results - Iteration %d</h3>\n", iteration);
  else std::fprintf(fp, "\f******* ITERATION %d *******\n\n", iteration);
  // The order of the matrix that opens Phi: Delta in the unrestricted model, tau(pi) in a
  // structured one. Its upper triangle comes before tau(beta), so with order 3 the errors of
  // tau(beta) start at phise[6].
  const int first = structure == kUnrestricted ? T : r;
  const Vec firstse = se ? sematrix(first, 0) : Vec();
  const Vec betase = se ? sematrix(q, first * (first + 1) / 2) : Vec();
  if (structure != kUnrestricted) {
    level1table(model, structure, se);
    addrows(rows, r, r, est.TauPi.data());
    nl();
    std::fputs(taupititle(), fp);
    nl();
    matrixrows(r, est.TauPi.data(), est.coeflabels, false);
    bool nonneg = true;
    // A negative variance settles the matter alone: the && below then skips the other two checks.
    for (int i = 0; i < r; ++i) nonneg = nonneg && est.TauPi[static_cast<size_t>(i + i * r)] >= 0.0;
    // The checks get a copy, so nothing they do to their argument can reach the estimates printed
    // and filed afterwards.
    Vec copy = est.TauPi;
    // Standard errors and correlations are shown only for a proper covariance matrix, so the tests
    // on the variances, the correlations and positive definiteness must all pass.
    if (nonneg && !veq::badcorr(r, copy.data(), r) && veq::posdefcheck(r, copy.data(), nullptr, r)) {
      if (se) {
        sehead(r, taupititle());
        matrixrows(r, firstse.data(), est.coeflabels, false);
        addsquares(rows, r, firstse);
      }
      printtaucorr(model, r, est.TauPi.data(), taupititle(), 3);
    } else {
      fishermessage();
    }
  }
  // Delta is reported under every structure. Only the unrestricted model has its elements as
  // parameters, so only there do standard errors of Delta follow.
  addrows(rows, T, T, est.OccasionCov.data());
  printnewtau(model, false, false, est.OccasionCov.data());
  if (structure == kUnrestricted && se) {
    sehead(T, dtitle());
    matrixrows(T, firstse.data(), model.occasionnames, true);
    addsquares(rows, T, firstse);
  }
  // The unrestricted model estimates the covariance of each pair of occasions on its own, so a
  // pair that no person's records cover together needs a note there.
  if (structure == kUnrestricted)
    veq::multivar::printuncoverednote(fp, dtitle(), model.occasionnames, veq::multivar::uncoveredpairs(T, est.covered), !se);
  printtaucorr(model, T, est.OccasionCov.data(), dtitle(), 1);
  addrows(rows, q, q, est.TauBeta.data());
  printnewtaubeta(model, false, est.TauBeta.data(), "");
  // With no random beta q is 0, and there is neither a table nor a row to add.
  if (se && q > 0) {
    printnewtaubeta(model, false, betase.data(), "Standard Errors of");
    addsquares(rows, q, betase);
  }
  printtaucorr(model, q, est.TauBeta.data(), taubetatitle(), 2);
  // Comes last, once the rows of all matrices are in.
  if (vcv) writevcvfiles(model, structure, rows);
}

}  // namespace

void printnewtau(const FitModel& model, bool zero, bool isnew, const double* matrix) {
  FILE* fp = veq::outfile;
  if (!fp) return;
  nl();
  if (!html()) std::fputs("\n", fp);
  if (isnew) std::fputs("New ", fp);
  std::fputs(dtitle(), fp);
  if (zero) std::fputs(html() ? "<sub><small><i>(0)</i></small></sub>" : "(0)", fp);
  nl();
  // The order is taken from est, so est.ntime must be set even when the caller passes a matrix of
  // its own.
  matrixrows(est.ntime, matrix, model.occasionnames, true);
}

void printnewtaubeta(const FitModel& model, bool zero, const double* matrix, const char* prefix) {
  FILE* fp = veq::outfile;
  const int q = est.q;
  // Without random betas not even the title is printed.
  if (!fp || q < 1) return;
  nl();
  std::fprintf(fp, "%s %s", prefix, taubetatitle());
  if (zero) std::fputs(html() ? "<sub><small><i>(0)</i></small></sub>" : "(0)", fp);
  nl();
  // A random beta without an entry in betalabels gets blank names, which keeps the columns in
  // place.
  const auto label = [&](int k) {
    return k < static_cast<int>(model.betalabels.size()) ? model.betalabels[static_cast<size_t>(k)] : BetaLabel{};
  };
  // A wide matrix is cut into blocks of at most kMatrixBlock columns, each with its own headings
  // and all q rows. Were the block 4 wide, q = 6 would give columns 0 to 3 and then 4 and 5.
  for (int c0 = 0; c0 < q; c0 += veq::kMatrixBlock) {
    const int c1 = std::min(q, c0 + veq::kMatrixBlock);
    if (html()) std::fputs("<table border=0 cellpadding=0><tbody><tr>", fp);
    // The first of two heading lines holds the level-1 coefficient; the second holds the level-2
    // term with its symbol.
    for (int k = c0; k < c1; ++k) std::fprintf(fp, html() ? "<td>%s</td>" : " %8.8s    ", label(k).name1.c_str());
    if (html()) std::fputs("</tr><tr>", fp);
    else nl();
    for (int k = c0; k < c1; ++k) {
      const BetaLabel b = label(k);
      std::fprintf(fp, html() ? "<td>%s,%s<sub><small><i>%s</i></small></sub></td>" : " %8.8s,%s%s", b.name2.c_str(),
                   betasym(), b.subscript.c_str());
    }
    if (html()) std::fputs("</tr>", fp);
    else nl();
    for (int i = 0; i < q; ++i) {
      if (html()) std::fputs("<tr>", fp);
      for (int k = c0; k < c1; ++k)
        std::fprintf(fp, html() ? "<td align=right>&nbsp;&nbsp;%12.5lf</td>" : "%12.5lf ", matrix[i + k * q]);
      if (html()) std::fputs("</tr>\n", fp);
      else nl();
    }
    if (html()) std::fputs("</tbody></table>\n", fp);
  }
}

void printtaucorr(const FitModel& model, int n, const double* M, const char* title, int labelkind) {
  FILE* fp = veq::outfile;
  // A 1 x 1 matrix has no correlation to show, so it gets no title either.
  if (!fp || n <= 1) return;
  nl();
  std::fprintf(fp, "%s (as correlations)", title);
  if (html()) std::fputs(kMatrixStart, fp);
  else nl();
  // The number after an occasion's name counts from 0 when the model opens with the intercept,
  // otherwise from 1: the third occasion is then numbered 2 or 3.
  const int from = !model.coefs.empty() && model.coefs[0].slot == 0 ? 0 : 1;
  for (int i = 0; i < n; ++i) {
    // labelkind chooses the row labels: 1 the occasions, 2 the random betas, any other value the
    // random level-1 coefficients.
    if (labelkind == 1) {
      std::fprintf(fp, html() ? "<tr><td>%s,%s<sub><small><i>%d</i></small></sub></td>" : " %8.8s,%s%d",
                   at(model.occasionnames, i).c_str(), pisym(), i + from);
    } else if (labelkind == 2) {
      const BetaLabel b = i < static_cast<int>(model.betalabels.size()) ? model.betalabels[static_cast<size_t>(i)] : BetaLabel{};
      std::fprintf(fp, html() ? "<tr><td>%8.8s/%8.8s,%s<sub><small><i>%s</i></small></sub></td>" : " %8.8s/%8.8s,%s%s",
                   b.name1.c_str(), b.name2.c_str(), betasym(), b.subscript.c_str());
    } else {
      // The HTML label carries markup: it is written whole, a cut could split a tag.
      std::fprintf(fp, html() ? "<tr><td>%s</td>" : " %8.8s ", at(est.coeflabels, i).c_str());
    }
    for (int j = 0; j < n; ++j) {
      // Covariance 3 with variances 4 and 9 gives 3 / sqrt(36) = 0.5. Where the product of the
      // variances is not positive, 0 is printed, which avoids a zero divisor and the root of a
      // negative number.
      const double p = M[i + i * n] * M[j + j * n];
      const double c = p > 0.0 ? M[i + j * n] / std::sqrt(p) : 0.0;
      std::fprintf(fp, html() ? "<td>&nbsp;%6.3lf</td>" : " %6.3lf", c);
    }
    std::fputs(html() ? "</tr>\n" : "\n", fp);
  }
  if (html()) std::fputs("</tbody></table>\n", fp);
}

void printiterresults(const FitModel& model, int iteration, int structure) {
  const int N = est.numit, D = model.debuglevel;
  const bool S = est.converged != 0, U = est.userstop != 0;
  // Stands before the test for a listing, so progress shows on the console even when none is open.
  // When the listing is the console the line is left out, to keep it from appearing twice.
  if (!veq::listingisconsole())
    std::printf("The value of the log-likelihood function at iteration %d = %lE\n", iteration, est.loglik);
  FILE* fp = veq::outfile;
  if (!fp) return;
  // The first five iterations each print their own likelihood line, so a stop among them needs no
  // closing list unless it falls on the limit.
  const bool final = iteration == N || (iteration > 5 && S);
  if (final && model.fulloutput) {
    const std::string dots = std::string(51, ' ') + ".";
    for (int k = 0; k < 3; ++k) {
      std::fputs(dots.c_str(), fp);
      nl();
    }
    // The iterations between the fifth and this one, at most the last four (history[0] is this
    // iteration); the first five have their lines already.
    for (int k = std::min(iteration - 6, 4); k >= 1; --k) {
      // At iteration 8, k runs from 2 to 1 and prints iterations 6 and 7; at iteration 12 it runs
      // from 4 to 1 and prints 8 to 11. The line of the current iteration follows at the end of
      // the function.
      std::fprintf(fp, "The value of the log-likelihood function at iteration %d = %lE", est.history.it[k], est.history.loglik[k]);
      nl();
    }
  }
  // The stop of the iterations: from the keyboard, by the iteration limit, by convergence; a
  // failed step (converged 2) has said so already and claims nothing more.
  if (U) {
    // A stop on the last iteration allowed cut nothing short, so no message is written.
    if (iteration != N) {
      nl();
      std::fputs(html() ? "<b> Iterations terminated prematurely from the keyboard.</b>"
                        : " Iterations terminated prematurely from the keyboard.",
                 fp);
      nl();
    }
  } else if (est.converged == 2) {
  } else if (iteration == N) {
    nl();
    if (html()) std::fputs("<b>", fp);
    std::fputs("WARNING: the iterations were stopped prior to convergence.", fp);
    nl();
    std::fputs("You may want to re-run the analysis with a higher number of iterations.", fp);
    if (html()) std::fputs("</b>", fp);
    nl();
  } else if (S) {
    std::fputs(html() ? "<b>" : "\n", fp);
    std::fputs("Iterations stopped due to small change in likelihood function", fp);
    if (html()) {
      std::fputs("</b><br>", fp);
      nl();
    } else {
      std::fputs("\n", fp);
    }
  }
  // This comes to the same condition as resultsblockdue, by which the estimation knows when to
  // fill phise. The two must stay in step, or the block would print without standard errors or
  // with old ones.
  if (S || final || D != 0) finalblock(model, iteration, structure);
  // Without debugging, iterations after the fifth write no line of their own until the last, where
  // the list above makes up for the nearest ones.
  if (iteration <= 5 || final || D != 0) {
    if (S) nl();
    std::fprintf(fp, "The value of the log-likelihood function at iteration %d = %lE", iteration, est.loglik);
    nl();
  }
}

void printfixedeffects(const FitModel& model) {
  FILE* fp = veq::outfile;
  if (!fp) return;
  const int F = est.ngamma;
  // An outcome number outside the name list gives a blank, and the plain heading then leaves out
  // the outcome line.
  const std::string& outcome = at(model.level1names, model.outcome);
  if (html()) std::fputs("<h4>", fp);
  else {
    // The form feed starts a new page in the plain listing.
    std::fputs("\f", fp);
    if (notblank(outcome)) std::fprintf(fp, " The outcome variable is %8.8s\n\n", outcome.c_str());
  }
  std::fputs(" Final estimation of fixed effects:\n", fp);
  if (html()) {
    std::fputs("</h4><table border=1 cellpadding=3 style='border-collapse:collapse;border:none'>\n<tr>\n", fp);
    std::fprintf(fp, "<td align=left %s>Fixed Effect</td>\n", kHeadStyle);
    std::fprintf(fp, "<td align=right %s>&nbsp;Coefficient</td>\n", kHeadStyle);
    std::fprintf(fp, "<td align=right %s>&nbsp;Standard<br> error</td>\n", kHeadStyle);
    std::fprintf(fp, "<td align=right %s>&nbsp;<i>t</i>-ratio</td>\n", kHeadStyle);
    std::fprintf(fp, "<td align=right %s>&nbsp;Approx.<br><i>d.f.</i></td>\n", kHeadStyle);
    std::fprintf(fp, "<td align=right %s>&nbsp;<i>p</i>-value</td>\n</tr>\n", kHeadStyle);
    std::fputs("<tbody>\n", fp);
  } else {
    const std::string rule = " " + std::string(76, '-') + "\n";
    std::fputs(rule.c_str(), fp);
    std::fputs("                                      Standard             Approx.\n", fp);
    std::fputs("    Fixed Effect        Coefficient   Error      T-ratio   d.f.     P-value\n", fp);
    std::fputs(rule.c_str(), fp);
  }
  for (int i = 0; i < F; ++i) {
    // The last row carries the line that closes the table.
    const char* style = i == F - 1 ? kRuleStyle : kPlainStyle;
    const std::string& head = at(model.feheadings, i);
    const std::string& sub = at(model.fesubheadings, i);
    const std::string& label = at(model.felabels, i);
    if (notblank(head)) {
      if (html()) std::fprintf(fp, "<tr><td align=left colspan=6 %s> For %s</td></tr>\n", kPlainStyle, head.c_str());
      else std::fprintf(fp, " For %s\n", head.c_str());
    }
    if (notblank(sub)) {
      if (html()) std::fprintf(fp, "<tr><td align=left colspan=6 %s>&nbsp;&nbsp;&nbsp;For %s</td></tr>\n", kPlainStyle, sub.c_str());
      else std::fprintf(fp, "    For %s\n", sub.c_str());
    }
    // A variance of 0.04 gives the standard error 0.2, and a coefficient of 0.5 then has the ratio
    // 2.5. A variance that is not positive gives 0 for both error and ratio, so nothing is divided
    // by zero.
    const double v = est.gammacov[static_cast<size_t>(i + i * F)];
    const double s = v > 0.0 ? std::sqrt(v) : 0.0;
    const double g = est.Gammas[static_cast<size_t>(i)];
    const double t = s > 0.0 ? g / s : 0.0;
    const int df = i < static_cast<int>(est.gammadf.size()) ? est.gammadf[static_cast<size_t>(i)] : 0;
    // With under 2 degrees of freedom or no standard error the p-value is not computed. An effect
    // missing from gammadf has 0 degrees of freedom and ends up here too.
    const bool unable = df < 2 || s == 0.0;
    const double p = unable ? 0.0 : veq::fixedp(df, t, 60);
    if (html()) {
      veq::multivar::fixedeffectrowhtml(fp, style, label, g, s, t, df, p, unable);
    } else {
      // Pads on the left to 21 characters, so that labels end in one column; a longer label is
      // written whole and pushes its row to the right.
      for (size_t k = label.size(); k < 21; ++k) std::fputc(' ', fp);
      std::fprintf(fp, "%s %13.6lf %10.6lf  %8.3lf ", label.c_str(), g, s, t);
      if (unable) std::fputs("Unable to compute\n", fp);
      else std::fprintf(fp, "%8d    %5.3lf\n", df, p);
    }
  }
  std::fputs(html() ? "</tbody></table>\n" : "\n", fp);
}

void glht(const FitModel& model) {
  FILE* fp = veq::outfile;
  const int F = est.ngamma;
  if (!fp || F < 1 || model.contrasts.empty()) return;
  // A contrast matrix holds F weights per contrast, one contrast after another, so 12 values with
  // F = 4 are 3 contrasts. More than F of them could not be independent. The early return for F <
  // 1 keeps this division valid.
  if (static_cast<int>(model.contrasts[0].size()) / F > F) {
    std::fputs("Sorry, but the number of contrasts cannot exceed the number of gammas.", fp);
    nl();
    return;
  }
  const std::string rule = " " + std::string(77, '-') + "\n";
  int h = 0;
  for (const Vec& C : model.contrasts) {
    const int s = static_cast<int>(C.size()) / F;
    // An empty matrix ends the list of hypotheses, and no more than 24 are tested.
    if (s == 0 || h == 24) break;
    ++h;
    if (html()) {
      std::fprintf(fp, "<h5>Results of General Linear Hypothesis Testing - Test %d</h5>", h);
      std::fputs("<table border=1 cellpadding=3 style='border-collapse:collapse;border:none'>\n<tr>\n", fp);
      std::fprintf(fp, "<td align=right %s>&nbsp;</td>\n", kHeadStyle);
      std::fprintf(fp, "<td align=right %s>&nbsp;Coefficients&nbsp;</td>\n", kHeadStyle);
      std::fprintf(fp, "<td align=center %s colspan=%d>&nbsp;Contrast&nbsp;</td></tr>\n", kHeadStyle, s);
      std::fputs("<tbody>\n", fp);
    } else {
      std::fputs("\f                Results of General Linear Hypothesis Testing\n", fp);
      std::fputs(rule.c_str(), fp);
      std::fputs("                            Coefficients      Contrast\n", fp);
      std::fputs(rule.c_str(), fp);
    }
    for (int f = 0; f < F; ++f) {
      const std::string& head = at(model.feheadings, f);
      const std::string& sub = at(model.fesubheadings, f);
      const std::string& label = at(model.felabels, f);
      const double g = est.Gammas[static_cast<size_t>(f)];
      if (html()) {
        const char* style = f == F - 1 ? kRuleStyle : kPlainStyle;
        std::fputs("<tr>", fp);
        // The heading spans the label, the coefficient and the s contrast columns.
        if (notblank(head)) std::fprintf(fp, "<td %s colspan=%d>For %s</td></tr><tr>", kPlainStyle, s + 2, head.c_str());
        if (notblank(sub))
          std::fprintf(fp, "<td %s colspan=%d>&nbsp;&nbsp;&nbsp;&nbsp;For %s</td></tr><tr>", kPlainStyle, s + 2, sub.c_str());
        std::fprintf(fp, "<td %s>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;%s</td><td align=right %s>%14.6lf</td>", style,
                     label.c_str(), style, g);
        // The weight of gamma f in contrast k lies at k * F + f, so a table row reads across the
        // contrasts.
        for (int k = 0; k < s; ++k) std::fprintf(fp, "<td align=right %s>%7.4lf</td>", style, C[static_cast<size_t>(k * F + f)]);
        std::fputs("</tr>\n", fp);
      } else {
        if (notblank(head)) std::fprintf(fp, " For %s\n", head.c_str());
        if (notblank(sub)) std::fprintf(fp, "    For %s\n", sub.c_str());
        std::fprintf(fp, "         %s  %14.6lf ", label.c_str(), g);
        for (int k = 0; k < s; ++k) std::fprintf(fp, "   %7.3lf", C[static_cast<size_t>(k * F + f)]);
        nl();
      }
    }
    std::fputs(html() ? "</tbody></table>\n" : rule.c_str(), fp);
    const veq::GlhtTest w = veq::glhttest(F, est.Gammas.data(), est.gammacov.data(), F, C.data(), s);
    // The table of weights is already out when this is known. Only the statistic is left out, and
    // the loop goes on to the next hypothesis.
    if (!w.ok) {
      nl();
      std::fprintf(fp, "It appears that the %d constrasts you are testing are not independent.", s);
      nl();
      std::fputs("The chi-square cannot be computed.", fp);
      nl();
      continue;
    }
    const bool small = w.chi2 < s;
    const double p = small ? 1.0 : veq::glhttail(w.chi2, s);
    if (html()) {
      nl();
      std::fprintf(fp, "&nbsp;&nbsp;&nbsp;&nbsp;&chi;<sup><small>2</small></sup>&nbsp;statistic = %lf<br>", w.chi2);
      std::fprintf(fp, "&nbsp;&nbsp;&nbsp;&nbsp;Degrees of freedom   = %d<br>", s);
      std::fputs("&nbsp;&nbsp;&nbsp;&nbsp;<i>p</i>-value              = ", fp);
      if (small) {
        std::fputs(">.500<br>", fp);
      } else {
        if (p < 0.001) std::fputs("&lt;0.001", fp);
        else std::fprintf(fp, "%lf<br>", p);
        nl();
        nl();
      }
    } else {
      std::fprintf(fp, "\nChi-square statistic = %lf\n", w.chi2);
      std::fprintf(fp, "Degrees of freedom   = %d\n", s);
      std::fputs("P-value              = ", fp);
      if (small) std::fputs(">.500\n", fp);
      else std::fprintf(fp, "%lf\n", p);
    }
  }
}

namespace {

void printfitmodelfit(const FitModel& model, int nparams, double loglik) {
  if (!veq::outfile) return;
  veq::printmodelfit(loglik, nparams, model.comparedeviance, model.comparedf);
}


}  // namespace

void ReportObserver::modelsummary(const FitModel& model, int structure) { printmodelsummary(model, structure); }
void ReportObserver::iterresults(const FitModel& model, int iteration, int structure) {
  printiterresults(model, iteration, structure);
}
void ReportObserver::newtau(const FitModel& model, bool zero, bool isnew, const double* matrix) {
  printnewtau(model, zero, isnew, matrix);
}
void ReportObserver::newtaubeta(const FitModel& model, bool zero, const double* matrix, const char* prefix) {
  printnewtaubeta(model, zero, matrix, prefix);
}
void ReportObserver::taucorr(const FitModel& model, int n, const double* matrix, const char* title, int labelkind) {
  printtaucorr(model, n, matrix, title, labelkind);
}
void ReportObserver::fixedeffects(const FitModel& model) { printfixedeffects(model); }
// The qualification is needed: inside the class the bare name finds this member, which would call
// itself without end.
void ReportObserver::glht(const FitModel& model) { nokt2::glht(model); }
void ReportObserver::modelfit(const FitModel& model, int nparams, double loglik) { printfitmodelfit(model, nparams, loglik); }

void reportfit(const FitModel& model, const UnitStore& units, const FitResults& results) {
  // The graph file does not depend on the listing, so it is written even when none is open; the
  // summary of the fits needs both a listing and a structured model.
  if (!model.graphname.empty()) writegraphfile(model, units);
  if (results.structured && veq::outfile) veq::printfitsummary(results.fits);
}

}  // namespace nokt2
