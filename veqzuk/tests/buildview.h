// VEQZUK's MDM file read back field by field in the tests, from the file layout and independently
// of the build's writer, and the small helpers of the build tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/consoleinput.h"
#include "tests/support/crossmdmview.h"

namespace vzbuild {

using veqtest::ConsoleInput;
using veqtest::readall;
using veqtest::writeall;

inline const std::string kBuildData = std::string(VEQ_TEST_DATA) + "/veqzuk/build/";

// A VEQZUK MDM file: the header, the grand means, the row and column tables and the unit blocks.
struct Mdm : veqtest::CrossMdmView {
  std::vector<std::string> rowids, colids;
  std::vector<double> rowdata, coldata;
  struct Block {
    int row = -1, col = -1;
    std::vector<double> means, values;
    std::string id;
    std::vector<double> l2values;
  };
  std::vector<Block> blocks;

  explicit Mdm(const std::string& path) : CrossMdmView(path) {
    readhead("SSZU3Y");
    readnames();
    for (int k = 0; k < N[2]; ++k) rowids.push_back(id());
    for (int k = 0; k < N[2] * n[2]; ++k) rowdata.push_back(get<double>());
    for (int k = 0; k < N[3]; ++k) colids.push_back(id());
    for (int k = 0; k < N[3] * n[3]; ++k) coldata.push_back(get<double>());
    for (int b = 0; b < N[1]; ++b) {
      Block blk;
      const int c = get<int32_t>();
      blk.row = get<int32_t>();
      blk.col = get<int32_t>();
      for (int k = 0; k < n[0]; ++k) blk.means.push_back(get<double>());
      for (int k = 0; k < c * n[0]; ++k) blk.values.push_back(get<double>());
      blk.id = id();
      for (int k = 0; k < n[1]; ++k) blk.l2values.push_back(get<double>());
      blocks.push_back(blk);
    }
    if (pos != bytes.size()) throw std::runtime_error("bytes after the last block");
  }
  size_t records(const Block& b) const { return n[0] ? b.values.size() / static_cast<size_t>(n[0]) : 0; }
};

}  // namespace vzbuild
