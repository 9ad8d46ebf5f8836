/*
 * Turns the term tables into the texts that the listing prints. Each walk stops at the first
 * record not in use, so a table must be filled without gaps. Both builders empty their labels
 * first, so a repeated call does not append to old ones. The fixed labels also need setsymbols to
 * have run.
 */
#include "veqzuk/model/labels.h"

#include <string>

#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "veqzuk/model/notation.h"
#include "veqzuk/model/runstate.h"

namespace veqzuk {

using veq::strfmt;

namespace {

bool H() { return veq::htmlmode != 0; }
const char* slot(int lev, int k) { return mdm.names[lev][static_cast<size_t>(k)].c; }

}  // namespace

// Fixed terms are skipped, so entry n of each factor list belongs to the nth random effect of that
// table.
void buildrandomnames() {
  randomlabels = RandomEffectLabels{};
  for (int i = 0; i < kTermSlots && Level2TermTable[i].inuse; ++i) {
    const TermRecord& t = Level2TermTable[i];
    if (t.fixed) continue;
    for (int f = 0; f < 2; ++f) randomlabels.tau[f].push_back(slotname(t.source[f], t.varindex[f]));
  }
  for (int i = 0; i < kTermSlots && RowTermTable[i].inuse; ++i) {
    const TermRecord& t = RowTermTable[i];
    if (t.fixed) continue;
    for (int f = 0; f < 3; ++f) randomlabels.omega[f].push_back(slotname(t.source[f], t.varindex[f]));
  }
  for (int i = 0; i < kTermSlots && ColTermTable[i].inuse; ++i) {
    const TermRecord& t = ColTermTable[i];
    if (t.fixed) continue;
    for (int f = 0; f < 3; ++f) randomlabels.delta[f].push_back(slotname(t.source[f], t.varindex[f]));
  }
}

void buildfixedlabels() {
  fixedlabels = FixedEffectLabels{};
  // c numbers the level-1 coefficient, t the level-2 term within it and k the effect within that
  // term.
  int c = -1, t = -1, k = 0;
  int lastl1 = -1, lastl2 = -1;
  for (int i = 0; i < kFixedSlots && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    // The placeholder of an empty level-2 equation gets no label, which keeps the label count
    // equal to randcounts.nfixed.
    if (f.nfactors == 0) continue;
    std::string heading, subheading;
    // Only a change of variable starts a heading, so the terms of one coefficient must stand
    // together in the table.
    if (f.varindex[0] != lastl1) {
      // Without an intercept the first coefficient is number 1 instead of 0.
      c = c < 0 && model.nointercept ? 1 : c + 1;
      heading = H() ? strfmt("%8.8s, %s<sub><small><i>%d</i></small></sub>", slot(kL1, f.varindex[0]), notation.pi.c_str(), c)
                    : strfmt("%8.8s, %s%1.1d", slot(kL1, f.varindex[0]), notation.pi.c_str(), c);
      t = -1;
      lastl1 = f.varindex[0];
      // Forces a sub-heading for the new coefficient even when its level-2 variable equals the
      // last one.
      lastl2 = -1;
    }
    if (f.varindex[1] != lastl2) {
      ++t;
      subheading = strfmt("%8.8s, ", slot(kL2, f.varindex[1]));
      k = 0;
      lastl2 = f.varindex[1];
    }
    std::string symbol;
    if (f.source[2] == kRow && f.varindex[2] == 0 && !f.product) {
      symbol = H() ? strfmt("&theta;<sub><small><i>%d%d</i></small></sub>", c, t) : strfmt("theta%d%d", c, t);
    } else {
      // Products carry kRow in their third factor, so they take the gamma symbol.
      const std::string& s = f.source[2] == kRow ? notation.gamma : notation.beta;
      symbol = H() ? strfmt("%s<sub><small><i>%d%d%d</i></small></sub>", s.c_str(), c, t, k)
                   : strfmt("%s%d%d%d", s.c_str(), c, t, k);
    }
    // THETA counts too: after theta00 the next effect of that term ends in 001.
    ++k;
    std::string row;
    if (f.nfactors == 4)
      row = strfmt("%8.8s*%8.8s, ", listname(kRow, f.varindex[2]).c_str(), slot(kCol, f.varindex[3]));
    else if (f.varindex[2] == 0)
      row = "INTERCEPT, ";
    else
      row = strfmt("%8.8s, ", slot(f.source[2], f.varindex[2]));
    fixedlabels.heading.push_back(heading.substr(0, 127));
    fixedlabels.subheading.push_back(subheading.substr(0, 127));
    fixedlabels.row.push_back((row + symbol).substr(0, 127));
    fixedlabels.symbol.push_back(symbol.substr(0, 63));
  }
}

}  // namespace veqzuk
