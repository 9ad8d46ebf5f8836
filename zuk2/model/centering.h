// Grand-mean centring of the row and column tables in memory, the term counts per category of a
// categorical run, and the packed form of a symmetric matrix the estimation keeps in scratch.
#pragma once
#include <cstdio>
#include <vector>

namespace zuk2 {

// Every row (column) variable with a centring code loses its grand mean in every row (column)
// unit; the MDM file is not changed.
void centerrowcol();

// Records per category equation of the three term tables (runs of equal category).
struct CategoryTermCounts {
  std::vector<int> catgammas, catrowterms, catcolterms;
};
CategoryTermCounts countcatterms(int ncat);

// The lower triangle of the q x q matrix a (columns, leading dimension q) column by column:
// a11, a12, a22, a13, ... written as one block; a short write ends the run with code 5.
void writepacked(int q, const double* a, std::vector<double>& buffer, FILE* fp);

}  // namespace zuk2
