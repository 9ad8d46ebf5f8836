// The lines the cross-classified programs' specifications share (text or HTML by htmlmode, into
// outfile): the run's files, each level's count of units, the iterations and the method.
#pragma once
#include <span>
#include <string>

namespace veq {

// A level's count of units as the specifications name it ("row", 40).
struct SpecUnits {
  const char* level;
  int count;
};

// From "The data source for this run" to "Method of estimation", each line with the listing's
// line end: the data source, the command file and the output file, the units of each level in
// the order given, the iterations, then full PQL or full maximum likelihood.
void crossspeclines(const std::string& datasource, const std::string& cmdecho, std::span<const SpecUnits> units,
                    int numit, bool pql);

}  // namespace veq
