// Checked reading of what the estimation leaves for the result files: the nesting of the units,
// the level-2 scratch streams, and the level-1 data (the MDM's unit blocks or the work file). A
// stream that ends early or a count that does not fit ends the run with code 4 naming it.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace veq4 {

// The unit counts of the nesting walk, checked against the nesting tables and the ID tables.
struct NestingWalk {
  long N2 = 0, N3 = 0, N4 = 0;
};
NestingWalk nestingwalk();

// Ends the run with code 4 naming what when v holds fewer than n values.
void needvalues(const std::vector<double>& v, size_t n, const char* what);
// Rewinds a scratch stream; a stream that is not there ends the run with code 4.
void rewindstream(FILE* fp, const char* what);
// n doubles from fp; a short read ends the run with code 4 naming what.
void readdoubles(FILE* fp, double* v, size_t n, const char* what);

// One record of the level-2 unit stream: record count, ID, the K2 level-2 values (into l2values).
struct L2Unit {
  long count = 0;
  double numid = 0.0;
  std::string textid;
};
L2Unit readl2unit(FILE* fp, double* l2values, size_t K2);

// An open source of level-1 data: the MDM file positioned at its first unit block, or the work
// file of the run.
struct DataSource {
  FILE* fp = nullptr;
  std::string name;
  long start = 0;
};
DataSource openmdmdata();
DataSource openworkdata();
// Back to the first unit block.
void seekdata(const DataSource& s);
void closedatasource(DataSource& s);

// One unit block of the work file: count m (at most maxm), m x K1 records, K2 level-2 values.
void readworkblock(const DataSource& s, size_t maxm, int K1, int K2, int& m, std::vector<double>& records,
                   std::vector<double>& l2values);

}  // namespace veq4
