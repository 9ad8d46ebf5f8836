/*
 * Holds the program's shared state as globals, with the routines that size, reset, count and
 * search it. The level counts must be known first, because the selections take their sizes from
 * them; resetmodelstate then renews the model but leaves counts, mdm and runfiles alone. Scans of
 * the term tables stop at the first record not in use, so a record behind a gap would not be seen.
 */
#include "zuk3/model/runstate.h"

#include <algorithm>
#include <string>

#include "common/cmdfile/termslots.h"
#include "common/mdm/levelnames.h"

namespace zuk3 {

RunFiles runfiles;
LevelCounts counts;
MdmHeader mdm;
RunOptions options;
LineCounters seen;
LevelSelections sel;
HypothesisRows hypoth;
RandomCounts randcounts;
ParamLabels labels;
RunFlags flags;

TermRecord FixedTermTable[kTermSlots];
TermRecord RowTermTable[kTermSlots];
TermRecord ColTermTable[kTermSlots];
TermRecord ClusTermTable[kTermSlots];

namespace {
const char* const kIntercepts[kLevels] = {"INTRCPT1    ", " ICPTROW    ", " ICPTCOL    ", "ICPTCLUS    "};
}

void initintercepts(int level) { veq::initnamelists(mdm.names, kLevels, counts.nvar, kIntercepts, level); }

void cleartermtables() {
  for (TermRecord* t : {FixedTermTable, RowTermTable, ColTermTable, ClusTermTable})
    std::fill(t, t + kTermSlots, TermRecord{});
}

void allocselections() {
  sel = LevelSelections{};
  sel.l1role.assign(static_cast<size_t>(counts.nvar[kL1]) + 1, 0);
  sel.l1delete.assign(static_cast<size_t>(counts.nvar[kL1]) + 1, 0);
  for (int l = 0; l < kLevels; ++l) {
    const size_t n = static_cast<size_t>(counts.nvar[l]) + 1;
    sel.center[l].assign(n, 0);
    sel.resl1[l].assign(n, 0);
    sel.resown[l].assign(n, 0);
  }
  // Room for the row and column lists, each with its intercept slot: 3 row and 2 column variables
  // give 4 + 3 = 7 entries.
  sel.firstcluseff.assign(static_cast<size_t>(counts.nvar[kRow] + 1 + counts.nvar[kCol] + 1), -1);
}

void resetmodelstate() {
  cleartermtables();
  options = RunOptions{};
  seen = LineCounters{};
  hypoth = HypothesisRows{};
  randcounts = RandomCounts{};
  labels = ParamLabels{};
  flags = RunFlags{};
  allocselections();
}

int termslot(TermRecord* table) { return veq::taketermslot(table, kTermSlots); }

int termsinuse(const TermRecord* table) { return veq::termsinuse(table, kTermSlots); }

void countmodelterms() {
  randcounts.nfixed = 0;
  // A record without factors still holds its slot but has no fixed effect, so it is passed over
  // and does not end the scan.
  for (int i = 0; i < kTermSlots && FixedTermTable[i].inuse; ++i)
    if (FixedTermTable[i].nfactors > 0) ++randcounts.nfixed;
  auto random = [](const TermRecord* t) {
    int n = 0;
    for (int i = 0; i < kTermSlots && t[i].inuse; ++i)
      if (!t[i].notrandom) ++n;
    return n;
  };
  randcounts.qrow = random(RowTermTable);
  randcounts.qcol = random(ColTermTable);
  randcounts.nfirstclus = 0;
  if (options.firstcluseff)
    for (int v : sel.firstcluseff)
      if (v >= 0) ++randcounts.nfirstclus;
  // The FIRSTCLUSEFF entries enlarge the cluster order: 2 random cluster records and 1 entry give
  // qclus 3 and nfirstclus 1.
  randcounts.qclus = random(ClusTermTable) + randcounts.nfirstclus;
}

std::string slotname(int lev, int k) { return lev < 0 || lev >= kLevels ? std::string() : veq::slottext(mdm.names[lev], k); }

std::string listname(int lev, int k) { return lev < 0 || lev >= kLevels ? std::string() : veq::slotword(mdm.names[lev], k); }

std::string shortname(int lev, int k) { return listname(lev, k).substr(0, 8); }

int thetarecord(int coefvar) {
  for (int i = 0; i < kTermSlots && FixedTermTable[i].inuse; ++i) {
    const TermRecord& f = FixedTermTable[i];
    // A THETA's cluster predictors also have the row intercept as second factor; they pass this
    // test and are kept out by their three factors below.
    if (f.rowbycol || f.factorvar[0] != coefvar || f.factorlevel[1] != kRow || f.factorvar[1] != 0) continue;
    // The THETA itself, or what its empty cluster line left of it (no fixed effect, a third
    // factor at the cluster level).
    if (f.nfactors == 2 || (f.nfactors == 0 && f.factorlevel[2] == kClus)) return i;
  }
  return -1;
}

}  // namespace zuk3
