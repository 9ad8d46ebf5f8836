// Lines of the listings' run specifications that several programs share (text or HTML by
// htmlmode, into outfile): for the cross-classified programs the run's files, each level's count
// of units, the iterations and the method; for every program with design weights the head of the
// weighting table, and its text rows as the cross-classified programs print them.
#pragma once
#include <span>
#include <string>

namespace veq {

// A level's count of units as the run specifications name it ("row", 40).
struct SpecUnits {
  const char* level;
  int count;
};

// From "The data source for this run" to "Method of estimation", each line with the listing's
// line end: the data source, the command file and the output file, the units of each level in
// the order given, the iterations, then full PQL or full maximum likelihood.
void crossspeclines(const std::string& datasource, const std::string& cmdecho, std::span<const SpecUnits> units,
                    int numit, bool pql);

// The head of the weighting table: text, its title and column heads; HTML, its title, the
// table's opening and its head row, then the opening of the body's first row.
void weightinghead();
// A text row of the weighting table: label (padded by the caller), then "yes", the weight
// variable's name in 8 columns and "yes" when weighted (w not 0), else " no".
void weightingtextrow(const char* label, int w, const std::string& name);

}  // namespace veq
