// The numbering of the row-by-column equations (coefficient p, row-term q, column-term s) that
// the listing prints and the fixed-effect and covariance labels of the reports repeat.
#pragma once
#include <string>
#include <vector>

namespace zuk2 {

// Where one FixedTermTable record stands in the level-2 equations.
struct Level2Place {
  bool starts = false;  // it starts its coefficient's equation
  int p = 0;            // coefficient number
  int q = 0, s = 0;     // row-term and column-term numbers once the record is counted
  int num = 0;          // the second number of its symbol: q (row predictor, product) or s
};

// The places of the records in use of FixedTermTable, in table order.
std::vector<Level2Place> level2places();

// The symbol of a fixed effect in the current mode: theta, G p q or B p s (multinomial: with
// the category of the record).
std::string fixedsymbol(int record, const Level2Place& at);

// gammalabels, gammasymbols, taurowlabels and taucollabels of labels.
void buildgammalabels();
void buildtaulabels();

}  // namespace zuk2
