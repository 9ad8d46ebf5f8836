/*
 * Builds the linked records of a model in the global term tables. A coefficient comes first, then
 * its level-2 record and the intercept pair, whose indices addtheta stores as links. Each fixed
 * predictor gets a partner record in the row or column table, while a product gets none. Links are
 * table indices, so records must not be moved afterwards.
 */
#include "veqzuk/model/modelterms.h"

namespace veqzuk {

namespace {

int addrecord(TermRecord* table, int slots, int p, int q, int lev, int k) {
  const int i = termslot(table, slots);
  TermRecord& r = table[i];
  r.nfactors = 3;
  r.source[0] = kL1;
  r.varindex[0] = p;
  r.source[1] = kL2;
  r.varindex[1] = q;
  r.source[2] = lev;
  r.varindex[2] = k;
  return i;
}

}  // namespace

// The three arrays grow together, so one number indexes them all; -1 stands until addlevel2 fills
// in the record.
int addcoefficient(int p) {
  model.coefvar.push_back(p);
  model.l2map.emplace_back();
  model.coefl2.push_back(-1);
  return static_cast<int>(model.coefvar.size()) - 1;
}

int addlevel2(int coef, int p, bool random) {
  const int i = termslot(Level2TermTable, kTermSlots);
  TermRecord& r = Level2TermTable[i];
  r.fixed = random ? 0 : 1;
  r.nfactors = 2;
  r.source[0] = kL1;
  r.varindex[0] = p;
  r.source[1] = kL2;
  r.varindex[1] = 0;
  model.coefl2[static_cast<size_t>(coef)] = i;
  return i;
}

// Both records are made even when an effect is not random; the fixed flag then keeps it out of the
// random counts.
Intercepts addintercepts(int p, int q, bool randomb, bool randomc) {
  Intercepts ic;
  ic.col = addrecord(ColTermTable, kTermSlots, p, q, kCol, 0);
  ColTermTable[ic.col].fixed = randomc ? 0 : 1;
  ic.row = addrecord(RowTermTable, kTermSlots, p, q, kRow, 0);
  RowTermTable[ic.row].fixed = randomb ? 0 : 1;
  return ic;
}

int addtheta(int p, int q, const Intercepts& ic, int l2rec) {
  const int f = addrecord(FixedTermTable, kFixedSlots, p, q, kRow, 0);
  FixedTermTable[f].collink = ic.col;
  FixedTermTable[f].rowlink = ic.row;
  // The level-2 record carries INTRCPT2 (variable 0), so only the THETA with q = 0 can point to
  // it.
  if (q == 0) FixedTermTable[f].l2link = l2rec;
  return f;
}

int addpredictor(int p, int q, int lev, int k, bool random) {
  const int f = addrecord(FixedTermTable, kFixedSlots, p, q, lev, k);
  // A row predictor's effect may vary over columns, a column predictor's over rows.
  if (lev == kRow) {
    // The record sits in the column table but keeps the row variable as its factor: that is the
    // effect which varies.
    const int c = addrecord(ColTermTable, kTermSlots, p, q, kRow, k);
    ColTermTable[c].fixed = random ? 0 : 1;
    FixedTermTable[f].collink = c;
  } else {
    const int r = addrecord(RowTermTable, kTermSlots, p, q, kCol, k);
    RowTermTable[r].fixed = random ? 0 : 1;
    FixedTermTable[f].rowlink = r;
  }
  return f;
}

int addproduct(int p, int q, int r, int c) {
  const int f = addrecord(FixedTermTable, kFixedSlots, p, q, kRow, r);
  // Raises the three factors set by addrecord to four, making room for the column variable.
  FixedTermTable[f].nfactors = 4;
  FixedTermTable[f].product = 1;
  FixedTermTable[f].source[3] = kCol;
  FixedTermTable[f].varindex[3] = c;
  return f;
}

// Slot 0 is the intercept and never joins. A slot stores its own number, so joining twice changes
// nothing. The lists must already be sized by resetmodelstate.
void joinresfiles(int lev, int k) {
  if (k <= 0) return;
  std::vector<int>& own = lev == kL2 ? reslists.resfil2 : lev == kRow ? reslists.resrow : reslists.rescol;
  own[static_cast<size_t>(k)] = k;
  reslists.resfil1[lev][static_cast<size_t>(k)] = k;
}

}  // namespace veqzuk
