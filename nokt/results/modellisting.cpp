/*
 * Writes the opening part of the listing to the shared output stream, in HTML or plain text as
 * htmlmode says. writemodelspec runs the steps in order: the run's specifications, the table head,
 * one group of rows per level-1 coefficient, the closing of the table and the notes that explain
 * the marks. The rows and the notes read the same model specification, and the rows also need the
 * coefficient and fixed-effect labels to have been built.
 */
#include "nokt/results/modellisting.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/multivariate/listing.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "nokt/model/runstate.h"

namespace nokt {

using veq::htmlmode;
using veq::htmltext;
using veq::outfile;
using veq::outnewline;

namespace {

void specifications() {
  veq::multivar::writespecifications(veq::programspec(veq::ProgramId::nokt).name, mspec, mdm, runfiles.mdmname, runfiles.cmdecho, -1);
}

// Leaves the HTML table and its body open; writemodelspec closes both after the rows.
void tablehead() {
  FILE* f = outfile;
  if (htmlmode) {
    std::fputs("<h4> The model specified for the fixed effects</h4>\n", f);
    std::fputs("<table border=1 cellpadding=1 style='border-collapse:collapse;border:none'>\n<tr>\n", f);
    std::fprintf(f, "<td align=left %s>Level-1<br>Coefficients</td>\n", veq::kHead);
    std::fprintf(f, "<td align=left %s>Level-2<br>Predictors</td>\n", veq::kHead);
    std::fputs("</tr><tbody>\n", f);
  } else {
    std::fprintf(f, " %s\n", std::string(52, '-').c_str());
    std::fputs("\n   Level-1                  Level-2", f);
    std::fputs("\n   Coefficients", f);
    std::fputs("             Predictors", f);
    std::fputs("\n ----------------------   ---------------", f);
    std::fputs("\n", f);
  }
}

void tablerows() {
  FILE* f = outfile;
  const std::vector<int> coefs = coefvariables();
  // e runs on across the coefficients and is not reset, so fixedlabels must hold its entries in
  // this same order, coefficient by coefficient and term by term.
  size_t e = 0;
  for (size_t g = 0; g < coefs.size(); ++g) {
    const int gi = static_cast<int>(g);
    const int cent = mspec.l1center[static_cast<size_t>(coefs[g])];
    const char fixmark = mspec.fixedcoef[g] ? '#' : ' ';
    // Centring code 1 is the group mean and 2 the grand mean; the notes explain the same marks.
    const char centmark = cent == 1 ? '*' : cent == 2 ? '%' : ' ';
    const std::string& coef = coeflabels[g];
    if (htmlmode) std::fprintf(f, "<tr><td %s>%c%c%s</td>", veq::kRow, fixmark, centmark, coef.c_str());
    else std::fprintf(f, "%c%c %s    ", fixmark, centmark, coef.c_str());
    for (int l = 0; l < mspec.nl2terms[g]; ++l, ++e) {
      const int z = mspec.l2at(gi, l);
      const char zmark = mspec.l2center[static_cast<size_t>(z)] == 2 ? '$' : ' ';
      if (htmlmode) {
        // The first term shares the row that the coefficient opened; later terms need a row of
        // their own with an empty first cell.
        if (l > 0) std::fprintf(f, "<tr><td %s>&nbsp;</td>", veq::kRow);
        std::fprintf(f, "<td %s>%c%s</td></tr>", veq::kRow, zmark, fixedlabels[e].predlabel.c_str());
        std::fputc('\n', f);
      } else {
        if (l > 0) std::fputs(std::string(25, ' ').c_str(), f);
        std::fprintf(f, "%c %s", zmark, fixedlabels[e].predlabel.c_str());
        outnewline(f);
      }
    }
    // A coefficient without level-2 terms still ends its row.
    if (mspec.nl2terms[g] == 0) {
      if (htmlmode) std::fputs("</tr>\n", f);
      else outnewline(f);
    }
  }
}

// Goes through the coefficients once to see which marks the table used, then explains those and no
// others. The conditions must stay in step with those in tablerows, or a mark would appear without
// its note.
void notes() {
  FILE* f = outfile;
  bool fixed = false, group = false, grand = false, l2grand = false;
  const std::vector<int> coefs = coefvariables();
  for (size_t g = 0; g < coefs.size(); ++g) {
    fixed = fixed || mspec.fixedcoef[g];
    const int cent = mspec.l1center[static_cast<size_t>(coefs[g])];
    group = group || cent == 1;
    grand = grand || cent == 2;
    for (int l = 0; l < mspec.nl2terms[g]; ++l)
      l2grand = l2grand || mspec.l2center[static_cast<size_t>(mspec.l2at(static_cast<int>(g), l))] == 2;
  }
  if (fixed) {
    std::fputs("'#' - The residual parameter variance for this level-1 coefficient has been set", f);
    outnewline(f);
    std::fputs(htmlmode ? "&nbsp;&nbsp;&nbsp;&nbsp;" : "\t", f);
    std::fputs("to zero.", f);
    outnewline(f);
  }
  if (group) {
    std::fputs("'*' - This level-1 predictor has been centered around its group mean.", f);
    outnewline(f);
  }
  if (grand) {
    std::fputs("'%' - This level-1 predictor has been centered around its grand mean.", f);
    outnewline(f);
  }
  if (l2grand) {
    std::fputs("'$' - This level-2 predictor has been centered around its grand mean.", f);
    outnewline(f);
  }
  // The random effects the command file asked for and the data do not allow.
  for (const std::string& name : mspec.heterofixed) {
    // These names pass through htmltext because they are written straight into the listing, which
    // may be HTML.
    std::fprintf(f, "%s has been fixed because the variable is not homogeneous.", htmltext(name).c_str());
    outnewline(f);
  }
}

}  // namespace

// The labels must exist before this call, since tablerows indexes them without checking their
// number.
void writemodelspec() {
  specifications();
  tablehead();
  tablerows();
  if (htmlmode) std::fputs("</tbody></table>\n", outfile);
  else std::fputs("\n", outfile);
  notes();
}

}  // namespace nokt
