/*
 * Numbers the records of FixedTermTable within their level-2 equations and turns those numbers
 * into the label texts of the reports. level2places walks the table once and gives one place per
 * record; buildgammalabels pairs places with records by index and lets fixedsymbol format each
 * symbol, while buildtaulabels reads the row and column term tables. The results replace the lists
 * in the global labels. Term tables, name lists, settings and notation are only read here, so they
 * must be filled first.
 */
#include "zuk2/model/labels.h"

#include <string>

#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "zuk2/model/notation.h"
#include "zuk2/model/runstate.h"
#include "zuk2/model/family.h"

namespace zuk2 {

using veq::strfmt;

namespace {

// Differs from list slots and categories, which count from 0, so the first record compared with it
// counts as new.
constexpr int kNone = -1000;

bool multinomial() { return outcomefamily().kind == veq::FamilyKind::multinomial; }

// Categories count from 0; one without a stored name is shown by its number from 1, so c = 2 gives
// "3".
std::string catname(int c) {
  if (c >= 0 && c < static_cast<int>(labels.catnames.size())) return labels.catnames[static_cast<size_t>(c)];
  return std::to_string(c + 1);
}

}  // namespace

std::vector<Level2Place> level2places() {
  std::vector<Level2Place> out;
  int p = -1, q = -1, s = -1;
  int lastrow = kNone, lastcol = kNone, lastcat = kNone;
  for (int i = 0; i < kFixedTerms && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    Level2Place at;
    bool newcat = false;
    if (multinomial() && f.category != lastcat) {
      lastcat = f.category;
      // Each category numbers its equations afresh. newcat forces a start even when the last
      // record of one category and the first of the next share the same coef.
      p = q = s = -1;
      lastrow = lastcol = kNone;
      newcat = true;
    }
    // The test for i == 0 comes first, so record -1 is never read.
    at.starts = i == 0 || newcat || f.coef != FixedTermTable[i - 1].coef;
    if (at.starts) {
      // Without an intercept the first equation takes number 1 instead of 0, so number 0 stays
      // reserved for the intercept's equation.
      p = (p == -1 && settings.nointercept) ? 1 : p + 1;
      if (i > 0) {
        q = s = -1;
        lastrow = lastcol = kNone;
      }
    }
    // Only a change of predictor advances a number. The first term on one side also lifts the
    // other side from -1 to 0, so both are valid once a row or column term is counted.
    if (f.predsrc == 1 && f.pred != lastrow) {
      ++q;
      if (s == -1) s = 0;
      lastrow = f.pred;
    } else if (f.predsrc == 2 && f.pred != lastcol) {
      ++s;
      if (q == -1) q = 0;
      lastcol = f.pred;
    }
    // False for placeholders without factors and for the plain row intercept, the term that owns
    // number 0.
    const bool predictor = f.nfactors != 0 && !(f.predsrc == 1 && f.pred == 0 && !f.product);
    // An equation that opens with a predictor skips number 0. A first row predictor takes q from
    // -1 to 0 above and to 1 here, leaving s at 0.
    if (at.starts && !f.threshold && predictor) {
      if (f.predsrc == 1) ++q;
      else ++s;
    }
    if (f.product) ++q;
    at.p = p;
    at.q = q;
    at.s = s;
    at.num = f.predsrc == 2 && !f.product ? s : q;
    out.push_back(at);
  }
  return out;
}

// The argument record is an index into FixedTermTable, not into the label lists, which leave out
// placeholders. In plain text p = 1 and num = 2 give "G12", or "B12" for a column predictor.
std::string fixedsymbol(int record, const Level2Place& at) {
  const TermRecord& f = FixedTermTable[record];
  const bool h = veq::htmlmode != 0;
  std::string sym;
  if (f.predsrc == 1 && f.pred == 0 && !f.product) {
    sym = h ? strfmt("&theta;<sub><small><i>%d</i></small></sub>", at.p) : strfmt("theta%d", at.p);
  } else {
    const std::string& letter = f.predsrc == 2 && !f.product ? notation.rccoef : notation.fixed;
    sym = h ? strfmt("%s<sub><small><i>%d%d</i></small></sub>", letter.c_str(), at.p, at.num)
            : strfmt("%s%d%d", letter.c_str(), at.p, at.num);
  }
  if (multinomial()) {
    const std::string c = catname(f.category);
    sym += h ? strfmt("<sub><small><i>(%s)</i></small></sub>", c.c_str()) : strfmt("(%s)", c.c_str());
  }
  return sym;
}

void buildgammalabels() {
  const std::vector<Level2Place> places = level2places();
  const bool h = veq::htmlmode != 0;
  labels.gammalabels[0].clear();
  labels.gammalabels[1].clear();
  labels.gammasymbols.clear();
  int lastcoef = kNone, lastcat = kNone;
  for (size_t i = 0; i < places.size(); ++i) {
    const TermRecord& f = FixedTermTable[i];
    // Placeholders get no label, which keeps the lists in step with labels.nfixed. As lastcoef is
    // not touched, the coefficient's name moves to its next counted record.
    if (f.nfactors == 0) continue;
    const Level2Place& at = places[i];
    std::string c1;
    // The coefficient is named on its first counted record only; later records of the same
    // coefficient and category get an empty first label.
    if (f.coef != lastcoef || f.category != lastcat) {
      const std::string name = listname(0, f.coef);
      if (f.threshold) {
        c1 = strfmt("%8.8s", name.c_str());
      } else if (multinomial()) {
        c1 = h ? strfmt("%8.8s, %s<sub><small><i>%d(%d)</i></small></sub>", name.c_str(), notation.l1coef.c_str(), at.p,
                        f.category + 1)
               : strfmt("%8.8s, %s%1.1d(%d)", name.c_str(), notation.l1coef.c_str(), at.p, f.category + 1);
      } else {
        c1 = h ? strfmt("%8.8s, %s<sub><small><i>%d</i></small></sub>", name.c_str(), notation.l1coef.c_str(), at.p)
               : strfmt("%8.8s, %s%1.1d", name.c_str(), notation.l1coef.c_str(), at.p);
      }
      lastcoef = f.coef;
      lastcat = f.category;
    }
    const std::string sym = fixedsymbol(static_cast<int>(i), at);
    std::string c2;
    if (f.threshold) {
      const std::string c = catname(f.category);
      c2 = h ? strfmt("&delta;<sub><small><i>(%s)</i></small></sub>, ", c.c_str()) : strfmt("      d(%s), ", c.c_str());
    } else if (f.product) {
      c2 = strfmt("  %8.8s*%s, ", listname(1, f.pred).c_str(), listname(2, f.pred2).c_str()) + sym;
    } else if (f.predsrc == 1 && f.pred == 0) {
      c2 = " INTERCEPT," + sym;
    } else {
      c2 = strfmt(" %8.8s, ", listname(f.predsrc, f.pred).c_str()) + sym;
    }
    // The three lists grow together, so one index means the same fixed effect in each.
    labels.gammalabels[0].push_back(c1);
    labels.gammalabels[1].push_back(c2);
    labels.gammasymbols.push_back(sym);
  }
}

void buildtaulabels() {
  for (int side = 0; side < 2; ++side) {
    const TermRecord* t = side == 0 ? RowTermTable : ColTermTable;
    const int cap = side == 0 ? kRowTerms : kColTerms;
    std::vector<std::string>* out = side == 0 ? labels.taurowlabels : labels.taucollabels;
    out[0].clear();
    out[1].clear();
    for (int i = 0; i < cap && t[i].inuse; ++i) {
      // Skipping fixed records leaves one label pair per random effect, in the order
      // countmodelterms counts them.
      if (t[i].notrandom) continue;
      std::string coef = listname(0, t[i].coef);
      if (multinomial()) coef += "(" + catname(t[i].category) + ")";
      out[0].push_back(coef);
      out[1].push_back(listname(t[i].predsrc, t[i].pred));
    }
  }
  // The last nfirstcol column pairs are the first-column effects of the row variables.
  labels.nfirstcol = 0;
  if (settings.firstcoleff)
    for (int v : lists.firstcolvars)
      if (v != -1) ++labels.nfirstcol;
  const size_t n = labels.taucollabels[0].size();
  for (int j = 0; j < labels.nfirstcol && static_cast<size_t>(j) < n; ++j) {
    // Overwrites the last pairs: with n = 5 and nfirstcol = 2, entries 3 and 4 are replaced. Names
    // come from the front of firstcolvars, so its used slots must come first.
    const size_t at = n - static_cast<size_t>(labels.nfirstcol) + static_cast<size_t>(j);
    labels.taucollabels[0][at] = "Col Eff ";
    labels.taucollabels[1][at] = listname(1, lists.firstcolvars[static_cast<size_t>(j)]);
  }
}

}  // namespace zuk2
