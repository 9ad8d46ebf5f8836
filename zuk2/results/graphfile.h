// ZUK2's graph-equation file ("GRZUK2"): the fixed effects of the fitted model and, for each
// predictor of the level-1, row and column parts of the fixed effects, its mean, standard
// deviation and table of 101 percentiles, from which the front end draws the fitted equations.
#pragma once
#include <string>
#include <vector>

namespace zuk2 {

// The engine's level-1 data file: per row unit an int32 count n (not in a multinomial or ordinal
// run, whose counts are given), n int32 column indices, n records of width doubles and, in a
// multinomial or ordinal run, n x 4(ncat - 1) doubles of category vectors.
struct Level1DataFile {
  std::string path;
  int width = 0;
  int ncat = 0;             // categories of a multinomial or ordinal run, else 0
  std::vector<int> counts;  // multinomial or ordinal run: the records of each row unit
};

// The values of columns cols (0-based) over every record of the file, one vector per column. A
// file that is shorter than its counts say, or a count that does not fit the file, ends the run
// with code 4; a value that is not a finite number with code 100.
std::vector<std::vector<double>> readlevel1columns(const Level1DataFile& file, const std::vector<int>& cols);

// The file named by GRAPHGAMMAS: from est.Gammas, the level-1 data file of the run and the row
// and column values in memory.
void writegraphfile();

}  // namespace zuk2
