// Reading a graph file back, over the bounded reader of the MDM files: the blocks and values that
// common/io/graphfile writes.
#pragma once
#include <cstdint>
#include <vector>

#include "common/io/graphfile.h"
#include "common/mdm/mdmfile.h"

namespace veq {

// The reading side, over a bounded reader: a short file or a count that the rest of the file
// cannot hold ends the read as MdmReader does (FatalExit, code 4), before anything is sized by it.
struct GraphBlockRead {
  int k = 0;
  std::vector<VarName13> names;  // k slots, place 12 zero
  std::vector<double> means, sds;
  std::vector<double> tables;    // k x kGraphTableEntries
};
// A block of predictors as putgraphblock wrote it.
void getgraphblock(MdmReader& rd, GraphBlockRead& b);
// n doubles.
void getgraphvalues(MdmReader& rd, double* out, uint64_t n);
// n doubles passed over.
void skipgraphvalues(MdmReader& rd, uint64_t n);

}  // namespace veq
