// The parts of the graph-equation files (each opened by its program's graph tag) that every
// program writes the same way for the front end, which draws the fitted equations from them: the head, vectors of
// fixed effects and the blocks that describe the predictors of a level.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/io/names.h"

namespace veq {

// A predictor's name slot and its table of percentiles 0..99 and the maximum.
inline constexpr int kGraphNameBytes = 13;
inline constexpr int kGraphTableEntries = 101;

// One predictor of a graph block and its values as the analysis saw them.
struct GraphVariable {
  VarName13 name;
  std::vector<double> values;
  long divisor = 0;  // count the mean and SD divide by (0: the number of values)
};

// Mean and standard deviation sqrt((sum x^2 - n mean^2) / (n - 1)) (0 when that numerator is not
// positive or n < 2) with n the divisor; entry i (0..99) of the table is sorted[floor(i m / 100)]
// and entry 100 the maximum, m the number of values; a variable without values gets zeros.
void graphvariablestats(const GraphVariable& v, double& mean, double& sd, std::vector<double>& table);
// The same, with mean, SD and every entry of the table emptyfill for a variable without values.
void graphvariablestats(const GraphVariable& v, double& mean, double& sd, std::vector<double>& table,
                        double emptyfill);

// The head: the six-character tag (the program's graphtag), the version (float) and the number of fixed effects.
void putgraphhead(FILE* fp, const char* tag, int ngammas);
// n values of v (zeros past its end).
void putgraphvalues(FILE* fp, const std::vector<double>& v, size_t n);
// The fixed effects of an estimation stage: an empty v (the stage gave no result) is written as
// missingval followed by zeros.
void putgraphstage(FILE* fp, const std::vector<double>& v, size_t n);
// A block of predictors: k, then the k names (13 bytes each), the k means, the k SDs and the k
// tables of 101 percentiles.
void putgraphblock(FILE* fp, const std::vector<GraphVariable>& vars);
// The same, a variable without values written as emptyfill throughout.
void putgraphblock(FILE* fp, const std::vector<GraphVariable>& vars, double emptyfill);
// The counts that follow the head of a two-level file: the MDM type, the level-1 records T and
// the level-2 units J.
void putgraphcounts(FILE* fp, int mdmtype, long T, long J);
// The closing part of the files with per-record data: T, then T fitted values (zeros past the
// end of fitted).
void putgraphfitted(FILE* fp, const std::vector<double>& fitted, long T);

}  // namespace veq
