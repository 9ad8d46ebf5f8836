/*
 * Writes the opening part of each results table to outfile, which must already be open because no
 * function here checks it. An HTML head starts the table, writes its head cells, closes their row
 * and opens tbody; the caller then adds the body rows and ends the table. A text head puts column
 * lines between two rules. The latent variable regression heads form a chain, coefficients, then
 * comparison, then residual variance, in which each later HTML head first closes the table before
 * it.
 */
#include "common/report/resulttables.h"

#include <cstdio>

#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/report/report.h"

namespace veq {

// Writes HTML without looking at htmlmode, so the caller has to call it for HTML listings only and
// print its own text head otherwise. The order of the cells fixes the order in which body rows
// must supply their values.
void fixedeffectshead() {
  std::fputs(kTableStart, outfile);
  std::fprintf(outfile, "<td align=left %s>Fixed Effect</td>\n", kHead);
  std::fprintf(outfile, "<td align=right %s>&nbsp;Coefficient</td>\n", kHead);
  std::fprintf(outfile, "<td align=right %s>&nbsp;Standard<br> error</td>\n", kHead);
  std::fprintf(outfile, "<td align=right %s>&nbsp;<i>t</i>-ratio</td>\n", kHead);
  std::fprintf(outfile, "<td align=right %s>&nbsp;Approx.<br><i>d.f.</i></td>\n", kHead);
  std::fprintf(outfile, "<td align=right %s>&nbsp;<i>p</i>-value</td>\n</tr>\n", kHead);
  std::fputs("<tbody>\n", outfile);
}

// The poisson flag and align affect only the HTML cells. In a text listing the wording comes
// wholly from textcolumns, so the caller has to choose "Odds" or "Event Rate" there itself.
void ratiotablehead(bool poisson, int rulewidth, const char* textcolumns, const char* align) {
  if (htmlmode) {
    std::fputs(kTableStart, outfile);
    std::fprintf(outfile, "<td align=left %s>Fixed Effect</td>\n", kHead);
    std::fprintf(outfile, "<td align=right %s>&nbsp;Coefficient</td>\n", kHead);
    if (poisson) std::fprintf(outfile, "<td align=%s %s>&nbsp;Event Rate<br>Ratio</td>\n", align, kHead);
    else std::fprintf(outfile, "<td align=%s %s>&nbsp;Odds<br>Ratio</td>\n", align, kHead);
    std::fprintf(outfile, "<td align=%s %s>&nbsp;Confidence<br>Interval</td>\n</tr>\n", align, kHead);
    std::fputs("<tbody>\n", outfile);
  } else {
    rule(outfile, rulewidth);
    // Written as plain text and not as a format, so a percent sign is harmless; the string must
    // bring its own line ends, or the rule below would continue its last line.
    std::fputs(textcolumns, outfile);
    rule(outfile, rulewidth);
  }
}

// Like fixedeffectshead, this has no text branch and must be called in HTML mode only.
void varcomphead() {
  std::fputs(kTableStart, outfile);
  std::fprintf(outfile, "<td align=left %s>Random Effect</td>\n", kHead);
  std::fprintf(outfile, "<td align=right %s>Standard<br>&nbsp;Deviation</td>\n", kHead);
  std::fprintf(outfile, "<td align=right %s>Variance<br>&nbsp;Component</td>\n", kHead);
  std::fprintf(outfile, "<td align=right %s>&nbsp;&nbsp;<i>d.f.</i></td>\n", kHead);
  std::fprintf(outfile, "<td align=center %s>&chi;<sup><small>2</small></sup></td>\n", kHead);
  std::fprintf(outfile, "<td align=right %s><i>p</i>-value</td>\n</tr>\n", kHead);
  std::fputs("<tbody>\n", outfile);
}

void lvrcoefhead(int rulewidth, const char* textcolumns) {
  if (htmlmode) {
    std::fputs(kTableStart, outfile);
    std::fprintf(outfile, "<td align=center %s>Outcome</td>\n", kHead);
    std::fprintf(outfile, "<td align=center %s>Predictor</td>\n", kHead);
    std::fprintf(outfile, "<td align=right %s>Estimated<br>Coefficient</td>\n", kHead);
    std::fprintf(outfile, "<td align=right %s>&nbsp;Standard<br>Error</td>\n", kHead);
    std::fprintf(outfile, "<td align=right %s>&nbsp;<i>t</i>-ratio</td>\n", kHead);
    std::fprintf(outfile, "<td align=right %s>&nbsp;<i>p</i>-value</td>\n</tr>\n", kHead);
    std::fputs("<tbody>\n", outfile);
  } else {
    rule(outfile, rulewidth);
    std::fputs(textcolumns, outfile);
    rule(outfile, rulewidth);
  }
}

void lvrcomparisonhead(int rulewidth, const char* textcolumns) {
  if (htmlmode) {
    // Ends the table that lvrcoefhead opened, so the coefficient rows must be complete by now.
    // Calling this without an open table would leave stray closing tags in the page.
    std::fputs("</tbody></table>\n", outfile);
    std::fputs("<h5>Latent Variable Regression: Comparison of Original and Adjusted Coefficients</h5>", outfile);
    std::fputs(kTableStart, outfile);
    std::fprintf(outfile, "<td align=center %s>Outcome</td>\n", kHead);
    std::fprintf(outfile, "<td align=center %s>Predictor</td>\n", kHead);
    std::fprintf(outfile, "<td align=right %s>Original<br>Coefficient</td>\n", kHead);
    std::fprintf(outfile, "<td align=right %s>Adjusted<br>Coefficient</td>\n", kHead);
    std::fprintf(outfile, "<td align=right %s>Difference</td>\n", kHead);
    std::fprintf(outfile, "<td align=right %s>Standard<br>Error<br>Difference</td>\n</tr>\n", kHead);
    std::fputs("<tbody>\n", outfile);
  } else {
    // In text there is no table to close; this first rule ends the coefficient rows, and the next
    // two frame the column heads.
    rule(outfile, rulewidth);
    std::fputs("\n Latent Variable Regression: Comparison of Original and Adjusted Coefficients\n", outfile);
    rule(outfile, rulewidth);
    std::fputs(textcolumns, outfile);
    rule(outfile, rulewidth);
  }
}

void lvrresidvarhead(int rulewidth, const char* u) {
  if (htmlmode) {
    // Closes the comparison table but opens no new one: what follows is the covariance itself,
    // which the caller lays out.
    std::fputs("</tbody></table>\n", outfile);
    // The letter u goes into the page as it is, without htmltext, so it may itself contain markup
    // but must not hold a bare "<" or "&".
    std::fprintf(outfile, "<br>Var(%s<sup>*</sup>)<br>", u);
  } else {
    rule(outfile, rulewidth);
    std::fprintf(outfile, "\n Var(%s*)\n", u);
  }
}

void reliabhead(int level) {
  if (htmlmode) {
    std::fputs(kTableStart, outfile);
    std::fprintf(outfile, "<td align=left %s>Random level-%d coefficient</td>\n", kHead, level);
    std::fprintf(outfile, "<td %s>&nbsp;&nbsp;Reliability estimate</td>\n</tr>\n", kHead);
    std::fputs("<tbody>\n", outfile);
  } else {
    // The text head has fixed wording, so its width of 52 is fixed as well, unlike the heads that
    // take rulewidth from the caller.
    rule(outfile, 52);
    std::fprintf(outfile, "  Random level-%d coefficient   Reliability estimate\n", level);
    rule(outfile, 52);
  }
}

}  // namespace veq
