/*
 * Each routine takes a free record through addrecord, stores its factors and then ties the records
 * of one term together by table index: links run from the fixed record to its random records, and
 * owner runs back. Variable slot 0 in a factor stands for that level's intercept. The cluster
 * routines take the index of an existing fixed record and repeat its factors, so a term must be
 * made before its cluster part. A random record is made even when the effect does not vary, with
 * notrandom set to 1.
 */
#include "zuk3/model/modelterms.h"

namespace zuk3 {

int addrecord(TermRecord* table, int coefno, std::initializer_list<Factor> factors) {
  const int i = termslot(table);
  TermRecord& r = table[i];
  r.coefno = coefno;
  // factorlevel and factorvar have four entries, so a list may hold at most four factors;
  // addprodcluspredictor uses all four.
  int k = 0;
  for (const Factor& f : factors) {
    r.factorlevel[k] = f.first;
    r.factorvar[k] = f.second;
    ++k;
  }
  r.nfactors = k;
  return i;
}

void addintercepts(int coefno, int b, int firstfixed, bool randomb, bool randomc, int* row, int* col) {
  *col = addrecord(ColTermTable, coefno, {{kL1, b}, {kCol, 0}});
  ColTermTable[*col].owner = firstfixed;
  ColTermTable[*col].notrandom = randomc ? 0 : 1;
  *row = addrecord(RowTermTable, coefno, {{kL1, b}, {kRow, 0}});
  RowTermTable[*row].owner = firstfixed;
  RowTermTable[*row].notrandom = randomb ? 0 : 1;
}

int addtheta(int coefno, int b, int row, int col) {
  const int f = addrecord(FixedTermTable, coefno, {{kL1, b}, {kRow, 0}});
  FixedTermTable[f].rowlink = row;
  FixedTermTable[f].collink = col;
  return f;
}

int addpredictor(int coefno, int b, int level, int var, bool random) {
  const int f = addrecord(FixedTermTable, coefno, {{kL1, b}, {level, var}});
  // A row predictor's effect may vary over columns, a column predictor's over rows.
  TermRecord* other = level == kRow ? ColTermTable : RowTermTable;
  // The record keeps the predictor's own level: W in slot 2 is stored in ColTermTable as {kRow,
  // 2}, and the fixed record's collink points to it.
  const int r = addrecord(other, coefno, {{kL1, b}, {level, var}});
  other[r].notrandom = random ? 0 : 1;
  other[r].owner = f;
  (level == kRow ? FixedTermTable[f].collink : FixedTermTable[f].rowlink) = r;
  return f;
}

int addclusintercept(int fixed, bool random) {
  const TermRecord& t = FixedTermTable[fixed];
  const int k = addrecord(ClusTermTable, t.coefno, {{kL1, t.factorvar[0]}, {t.factorlevel[1], t.factorvar[1]}, {kClus, 0}});
  ClusTermTable[k].owner = fixed;
  ClusTermTable[k].notrandom = random ? 0 : 1;
  FixedTermTable[fixed].cluslink = k;
  return k;
}

int addcluspredictor(int fixed, int z, bool random) {
  const TermRecord t = FixedTermTable[fixed];
  const std::initializer_list<Factor> factors = {{kL1, t.factorvar[0]}, {t.factorlevel[1], t.factorvar[1]}, {kClus, z}};
  const int f = addrecord(FixedTermTable, t.coefno, factors);
  const int r = addrecord(RowTermTable, t.coefno, factors);
  RowTermTable[r].notrandom = random ? 0 : 1;
  RowTermTable[r].owner = f;
  FixedTermTable[f].rowlink = r;
  return f;
}

int addproduct(int coefno, int b, int w, int v) {
  const int f = addrecord(FixedTermTable, coefno, {{kL1, b}, {kRow, w}, {kCol, v}});
  FixedTermTable[f].rowbycol = 1;
  return f;
}

int addprodclusintercept(int fixed, bool random) {
  const TermRecord t = FixedTermTable[fixed];
  // Unlike addclusintercept, this stores no cluster factor. Both records have three factors, so
  // rowbycol is what tells a product's record from another term's.
  const int k = addrecord(ClusTermTable, t.coefno, {{kL1, t.factorvar[0]}, {kRow, t.factorvar[1]}, {kCol, t.factorvar[2]}});
  ClusTermTable[k].rowbycol = 1;
  ClusTermTable[k].owner = fixed;
  ClusTermTable[k].notrandom = random ? 0 : 1;
  FixedTermTable[fixed].cluslink = k;
  return k;
}

int addprodcluspredictor(int fixed, int z) {
  const TermRecord t = FixedTermTable[fixed];
  const int f =
      addrecord(FixedTermTable, t.coefno, {{kL1, t.factorvar[0]}, {kRow, t.factorvar[1]}, {kCol, t.factorvar[2]}, {kClus, z}});
  FixedTermTable[f].rowbycol = 1;
  return f;
}

}  // namespace zuk3
