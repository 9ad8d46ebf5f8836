// The records of a VEQZUK model as the command file and the dialogue make them: one routine per
// kind of term, so that both give a model the same records.
#pragma once
#include "veqzuk/model/runstate.h"

namespace veqzuk {

// A new level-1 coefficient of level-1 variable p (its arrays, no level-2 record yet); returns
// its number.
int addcoefficient(int p);
// The level-2 record of coefficient coef (level-1 variable p), random or not; returns its index.
int addlevel2(int coef, int p, bool random);

// The row-intercept and column-intercept records of the level-2 term (p, q).
struct Intercepts {
  int row = -1;
  int col = -1;
};
Intercepts addintercepts(int p, int q, bool randomb, bool randomc);
// THETA of (p, q) tied to its intercepts (and, for q = 0, to the level-2 record l2rec).
int addtheta(int p, int q, const Intercepts& ic, int l2rec);
// A row predictor (lev kRow) or column predictor (kCol) k of (p, q): its fixed record and the
// record that lets it vary over columns (row predictor) or rows (column predictor).
int addpredictor(int p, int q, int lev, int k, bool random);
// The product r*c of (p, q) (fixed, without a random effect).
int addproduct(int p, int q, int r, int c);
// A model variable of level 2, rows or columns joins its own residual file and the level-1 one.
void joinresfiles(int lev, int k);

}  // namespace veqzuk
