/*
 * Defines the global run state and the functions that size, clear and count it. The lists are
 * sized from counts, so the counts must be known before resetmodelstate or allocvarlists runs.
 * Term tables are filled from the front, and their readers stop at the first free record.
 */
#include "zuk2/model/runstate.h"

#include <cstring>

#include "common/cmdfile/cmdvalues.h"
#include "common/cmdfile/termslots.h"
#include "common/mdm/levelnames.h"

namespace zuk2 {

TermRecord FixedTermTable[kFixedTerms];
TermRecord RowTermTable[kRowTerms];
TermRecord ColTermTable[kColTerms];

RunFiles runfiles;
LevelCounts counts;
MdmHeader mdm;
RunSettings settings;
KeywordCounts seen;
VarLists lists;
ModelLabels labels;

void initintercepts(int level) {
  static const char* const kIntercepts[3] = {"INTRCPT1", "ICPTROW", "ICPTCOL"};
  const int n[3] = {counts.n1, counts.nrow, counts.ncol};
  for (int l = 0; l < 3; ++l) {
    if (level >= 0 && l != level) continue;
    // A count of zero or less still leaves one slot, so the intercept can be stored.
    mdm.names[l].assign(static_cast<size_t>(n[l] > 0 ? n[l] : 0) + 1, veq::blankname);
    mdm.names[l][0] = veq::makename(kIntercepts[l]);
  }
}

void cleartermtables() {
  for (TermRecord& r : FixedTermTable) r = TermRecord{};
  for (TermRecord& r : RowTermTable) r = TermRecord{};
  for (TermRecord& r : ColTermTable) r = TermRecord{};
}

void resetmodelstate() {
  settings = RunSettings{};
  seen = KeywordCounts{};
  labels = ModelLabels{};
  cleartermtables();
  allocvarlists(counts.n1 + 1, 1);
}

void allocvarlists(int l1slots, int blocks) {
  const size_t n = static_cast<size_t>(l1slots);
  lists.l1slots = l1slots;
  lists.blocks = blocks;
  // Equations lie block after block: with 4 slots and 2 blocks there are 8 entries, and slot 3 of
  // block 1 is entry 7.
  lists.l1select.assign(n * blocks, 0);
  lists.l1center.assign(n * blocks, 0);
  lists.l1resvars.assign(n * blocks, 0);
  lists.l1delete.assign(n, 0);
  // Starts at -1 because 0 is a valid index; firstcolvars does the same, and buildtaulabels counts
  // its entries other than -1.
  lists.coefgammas.assign(n, -1);
  lists.l1centershow.assign(n, 0);
  const size_t nr = static_cast<size_t>(counts.nrow) + 1, nc = static_cast<size_t>(counts.ncol) + 1;
  lists.rowcenter.assign(nr, 0);
  lists.rowresvars.assign(nr, 0);
  lists.resrowvars.assign(nr, 0);
  lists.rowsel.assign(nr, 0);
  lists.colcenter.assign(nc, 0);
  lists.colresvars.assign(nc, 0);
  lists.firstcolvars.assign(nc, -1);
  lists.rescolvars.assign(nc, 0);
  lists.colsel.assign(nc, 0);
}

// Sets only the in-use mark; the other fields keep what cleartermtables or an earlier use left
// there.
int termslot(TermRecord* table, int capacity) {
  for (int i = 0; i < capacity; ++i) {
    if (!table[i].inuse) {
      table[i].inuse = 1;
      return i;
    }
  }
  veq::cmdrefuse("Model is too big for the program!\n");
}

int termsinuse(const TermRecord* table, int capacity) { return veq::termsinuse(table, capacity); }

void countmodelterms() {
  labels.nfixed = 0;
  // Records without factors hold a place in the table but are not effects, so nfixed can be
  // smaller than termsinuse.
  for (int i = 0; i < kFixedTerms && FixedTermTable[i].inuse; ++i)
    if (FixedTermTable[i].nfactors != 0) ++labels.nfixed;
  labels.qrow = 0;
  for (int i = 0; i < kRowTerms && RowTermTable[i].inuse; ++i)
    if (!RowTermTable[i].notrandom) ++labels.qrow;
  labels.qcol = 0;
  for (int i = 0; i < kColTerms && ColTermTable[i].inuse; ++i)
    if (!ColTermTable[i].notrandom) ++labels.qcol;
}

// The range test comes first because src indexes the three name lists directly.
std::string listname(int src, int k) { return src < 0 || src > 2 ? std::string() : veq::slotword(mdm.names[src], k); }

std::string shortname(int src, int k) { return listname(src, k).substr(0, 8); }

}  // namespace zuk2
