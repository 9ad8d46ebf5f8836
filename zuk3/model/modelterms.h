// The records of a ZUK3 model as the command file and the dialogue make them: one routine per
// kind of term, so that both give a model the same records.
#pragma once
#include <initializer_list>
#include <utility>

#include "zuk3/model/runstate.h"

namespace zuk3 {

// A factor of a term: its level (kL1, kRow, kCol, kClus) and the variable's slot in that level.
using Factor = std::pair<int, int>;

// A new record of table for coefficient coefno with the given factors (nfactors their number).
int addrecord(TermRecord* table, int coefno, std::initializer_list<Factor> factors);

// The row and column intercepts of coefficient coefno (level-1 variable b), owned by the fixed
// record firstfixed, random as randomb and randomc say. Returns the row record in *row and the
// column record in *col.
void addintercepts(int coefno, int b, int firstfixed, bool randomb, bool randomc, int* row, int* col);
// The THETA of coefficient coefno tied to its intercepts.
int addtheta(int coefno, int b, int row, int col);
// A row predictor W (level kRow) or column predictor V (kCol) of coefficient coefno: its fixed
// record and the record that makes it vary over columns (W) or rows (V). Returns the fixed record.
int addpredictor(int coefno, int b, int level, int var, bool random);
// The cluster intercept of term fixed (level, var: the term's second factor), random or not.
int addclusintercept(int fixed, bool random);
// A cluster predictor Z of term fixed and its row record; returns the fixed record.
int addcluspredictor(int fixed, int z, bool random);
// The product W*V of coefficient coefno; returns its fixed record.
int addproduct(int coefno, int b, int w, int v);
// The cluster intercept of product fixed.
int addprodclusintercept(int fixed, bool random);
// A cluster predictor Z of product fixed (no random record).
int addprodcluspredictor(int fixed, int z);

}  // namespace zuk3
