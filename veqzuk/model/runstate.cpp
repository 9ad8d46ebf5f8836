/*
 * Defines the globals that the other parts share and brings them to a fresh state. The header must
 * have filled counts before resetmodelstate, which sizes the per-variable arrays from it. Terms
 * then enter the tables through termslot, and countmodelterms derives the matrix orders from them.
 * The counts are not kept up to date by themselves, so it must run again after the tables change.
 */
#include "veqzuk/model/runstate.h"

#include <algorithm>
#include <string>

#include "common/cmdfile/termslots.h"
#include "common/mdm/levelnames.h"

namespace veqzuk {

RunFiles runfiles;
LevelCounts counts;
MdmHeader mdm;
RunOptions options;
KeywordCounters seen;
ModelIndexArrays model;
ResidualVarLists reslists;
ContrastMatrix contrasts;
RandomCounts randcounts;
FixedEffectLabels fixedlabels;
RandomEffectLabels randomlabels;
RunFlags flags;

TermRecord FixedTermTable[kFixedSlots];
TermRecord Level2TermTable[kTermSlots];
TermRecord RowTermTable[kTermSlots];
TermRecord ColTermTable[kTermSlots];

namespace {
// In the order of Level, each padded to the 12 characters of a stored name.
const char* const kIntercepts[kLevels] = {"INTRCPT1    ", "INTRCPT2    ", " ICPTROW    ", " ICPTCOL    "};
}

void initintercepts(int level) { veq::initnamelists(mdm.names, kLevels, counts.nvar, kIntercepts, level); }

void cleartermtables() {
  std::fill(FixedTermTable, FixedTermTable + kFixedSlots, TermRecord{});
  for (TermRecord* t : {Level2TermTable, RowTermTable, ColTermTable}) std::fill(t, t + kTermSlots, TermRecord{});
}

// Leaves runfiles, counts and mdm alone, since they describe the open file and not the analysis.
void resetmodelstate() {
  cleartermtables();
  options = RunOptions{};
  seen = KeywordCounters{};
  contrasts = ContrastMatrix{};
  randcounts = RandomCounts{};
  fixedlabels = FixedEffectLabels{};
  randomlabels = RandomEffectLabels{};
  flags = RunFlags{};
  model = ModelIndexArrays{};
  reslists = ResidualVarLists{};
  // One slot more than there are variables, because slot 0 is the intercept. With 5 level-1
  // variables l1sel gets 6 slots, but l1delete gets 5 since it stores variable k at k-1.
  const size_t n1 = static_cast<size_t>(counts.nvar[kL1]) + 1;
  model.l1sel.assign(n1, 0);
  model.l1delete.assign(n1 - 1, 0);
  for (int l = 0; l < kLevels; ++l) {
    const size_t n = static_cast<size_t>(counts.nvar[l]) + 1;
    model.center[l].assign(n, 0);
    reslists.resfil1[l].assign(n, 0);
  }
  reslists.resfil2.assign(static_cast<size_t>(counts.nvar[kL2]) + 1, 0);
  reslists.resrow.assign(static_cast<size_t>(counts.nvar[kRow]) + 1, 0);
  reslists.rescol.assign(static_cast<size_t>(counts.nvar[kCol]) + 1, 0);
}

int termslot(TermRecord* table, int slots) { return veq::taketermslot(table, slots); }

int termsinuse(const TermRecord* table, int slots) { return veq::termsinuse(table, slots); }

// Counting ends at the first free record. Placeholders with no factors are in use but add no fixed
// effect, and records marked fixed add nothing to q2, qr or qc.
void countmodelterms() {
  randcounts.nfixed = 0;
  for (int i = 0; i < kFixedSlots && FixedTermTable[i].inuse; ++i)
    if (FixedTermTable[i].nfactors > 0) ++randcounts.nfixed;
  auto random = [](const TermRecord* t) {
    int n = 0;
    for (int i = 0; i < kTermSlots && t[i].inuse; ++i)
      if (!t[i].fixed) ++n;
    return n;
  };
  randcounts.q2 = random(Level2TermTable);
  randcounts.qr = random(RowTermTable);
  randcounts.qc = random(ColTermTable);
}

// Keeps the blanks of the stored name, unlike listname; a level outside the four gives an empty
// string instead of indexing past the lists.
std::string slotname(int lev, int k) { return lev < 0 || lev >= kLevels ? std::string() : veq::slottext(mdm.names[lev], k); }

std::string listname(int lev, int k) { return lev < 0 || lev >= kLevels ? std::string() : veq::slotword(mdm.names[lev], k); }

}  // namespace veqzuk
