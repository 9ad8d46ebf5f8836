/*
 * Writes the head of the listing to veq::outfile: the run specifications, then a table that shows
 * beside each level-1 coefficient its level-2 terms and their level-3 terms, then the notes.
 * coefrows is called once per coefficient and moves two running counters, t and e, through the
 * flat label arrays, so the coefficients must come in the order of those arrays. It also collects
 * in Marks which markers were printed, and notes explains only those.
 */
#include "nokt2/results/modellisting.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/multivariate/listing.h"
#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "nokt2/model/modelspec.h"

namespace nokt2 {

using veq::htmlmode;
using veq::htmltext;
using veq::outfile;
using veq::outnewline;

namespace {

void specifications() {
  veq::multivar::writespecifications(veq::programspec(veq::ProgramId::nokt2).name, mspec, mdm, runfiles.mdmname, runfiles.cmdecho, mdm.N3);
}

// Leaves the HTML table and its body open; writemodelspec closes them after the last row. In text
// the dashes set the columns: the second starts after 24 characters and the third's blanks after
// 39, the widths coefrows uses to indent its continuation rows.
void tablehead() {
  FILE* f = outfile;
  if (htmlmode) {
    std::fputs("<h4> The model specified for the fixed effects</h4>\n", f);
    std::fputs("<table border=1 cellpadding=1 style='border-collapse:collapse;border:none'>\n<tr>\n", f);
    std::fprintf(f, "<td align=left %s>Level-1</td>\n", veq::kHead);
    std::fprintf(f, "<td align=left %s>Level-2</td>\n", veq::kHead);
    std::fprintf(f, "<td align=left %s>Level-3</td>\n", veq::kHead);
    std::fputs("</tr><tbody>\n", f);
  } else {
    std::fprintf(f, " %s\n", std::string(52, '-').c_str());
    std::fputs("\n   Level-1                Level-2           Level-3", f);
    std::fputs("\n ---------------------  ---------------   ----------------", f);
    std::fputs("\n", f);
  }
}

// Code 1 is centring around the group mean and 2 around the grand mean. Other codes give a blank
// rather than nothing, which keeps the labels aligned.
char centremark(int code) { return code == 1 ? '*' : code == 2 ? '%' : ' '; }

// The markers used, for the notes below the table.
struct Marks {
  bool fixed = false, group = false, grand = false;
};

// One coefficient's rows: its label, then per level-2 term its label and the labels of its
// level-3 terms, one level-3 term a row. Each HTML row is opened where its first cell is written.
void coefrows(int g, int coefslot, int& t, size_t& e, Marks& m) {
  FILE* f = outfile;
  // coefslot picks the level-1 variable, g the position of the coefficient in the model: centring
  // is looked up by the variable, the fixed flag by the coefficient.
  const int l1c = mspec.l1center[static_cast<size_t>(coefslot)];
  const bool fixed = mspec.fixedcoef[static_cast<size_t>(g)] != 0;
  m.fixed = m.fixed || fixed;
  m.group = m.group || l1c == 1;
  m.grand = m.grand || l1c == 2;
  const std::string& coef = coeflabels[static_cast<size_t>(g)];
  if (htmlmode) std::fprintf(f, "<tr><td %s>%c%c%s</td>", veq::kRow, fixed ? '#' : ' ', centremark(l1c), coef.c_str());
  else std::fprintf(f, "%c%c%s    ", fixed ? '#' : ' ', centremark(l1c), coef.c_str());
  const int nterms = mspec.nl2terms[static_cast<size_t>(g)];
  // t runs on over the coefficients and is not reset: if the first coefficient has 2 terms, the
  // first term of the second one is t = 2.
  for (int l = 0; l < nterms; ++l, ++t) {
    const int z = mspec.l2at(g, l);
    const int l2c = mspec.l2center[static_cast<size_t>(z)];
    const bool tfixed = mspec.fixedterm[static_cast<size_t>(t)] != 0;
    m.fixed = m.fixed || tfixed;
    m.group = m.group || l2c == 1;
    m.grand = m.grand || l2c == 2;
    // The first term shares the row of its coefficient; a later one opens a new row and leaves the
    // first column empty.
    if (l > 0) {
      if (htmlmode) std::fprintf(f, "<tr><td %s>&nbsp;</td>", veq::kRow);
      else std::fputs(std::string(24, ' ').c_str(), f);
    }
    if (htmlmode) std::fprintf(f, "<td %s>%c%c%s</td>", veq::kRow, tfixed ? '#' : ' ', centremark(l2c),
                               termlabels[static_cast<size_t>(t)].c_str());
    else std::fprintf(f, "%c%c%s", tfixed ? '#' : ' ', centremark(l2c), termlabels[static_cast<size_t>(t)].c_str());
    const int n3 = mspec.nl3terms[static_cast<size_t>(t)];
    // e counts the level-3 terms over the whole table in the same way and indexes fixedlabels, so
    // a term passed over without advancing e would shift the labels after it.
    for (int j = 0; j < n3; ++j, ++e) {
      const int v = mspec.l3at(t, j);
      // Only code 2 is marked at this level: a level-3 variable has a single value per group, so a
      // group mean has no meaning for it.
      const bool grand3 = mspec.l3center[static_cast<size_t>(v)] == 2;
      m.grand = m.grand || grand3;
      if (j > 0) {
        if (htmlmode) std::fprintf(f, "<tr><td %s>&nbsp;</td><td %s>&nbsp;</td>", veq::kRow, veq::kRow);
        else std::fputs(std::string(39, ' ').c_str(), f);
      }
      if (htmlmode) std::fprintf(f, "<td %s>%c%s</td></tr>", veq::kRow, grand3 ? '%' : ' ', fixedlabels[e].l3label.c_str());
      else std::fprintf(f, "   %c%s\n", grand3 ? '%' : ' ', fixedlabels[e].l3label.c_str());
    }
    // A level-2 term without level-3 terms still ends its row.
    if (n3 == 0) std::fputs(htmlmode ? "</tr>" : "\n", f);
  }
  // So does a coefficient without level-2 terms.
  if (nterms == 0) std::fputs(htmlmode ? "</tr>" : "\n", f);
}

void notes(const Marks& m) {
  FILE* f = outfile;
  if (m.fixed) {
    std::fputs(" '#' - The residual parameter variance for the parameter has been set to zero", f);
    outnewline(f);
  }
  if (m.group) {
    std::fputs(" '*' - This variable has been centered around its group mean", f);
    outnewline(f);
  }
  if (m.grand) {
    std::fputs(" '%' - This variable has been centered around its grand mean", f);
    outnewline(f);
  }
  // The random effects the command file asked for and the data do not allow.
  for (const std::string& name : mspec.heterofixed) {
    std::fprintf(f, " %s has been fixed because the variable is not homogeneous.", htmltext(name).c_str());
    outnewline(f);
  }
}

}  // namespace

void writemodelspec() {
  specifications();
  tablehead();
  const std::vector<int> coefs = coefvariables();
  Marks m;
  int t = 0;
  size_t e = 0;
  for (size_t g = 0; g < coefs.size(); ++g) coefrows(static_cast<int>(g), coefs[g], t, e, m);
  if (htmlmode) std::fputs("</tbody></table>\n", outfile);
  else std::fputs("\n", outfile);
  // The notes depend on the marks gathered by the rows, so they can be written only after the last
  // coefrows call.
  notes(m);
}

}  // namespace nokt2
