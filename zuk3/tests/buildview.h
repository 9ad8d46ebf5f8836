// ZUK3's MDM file read back field by field in the tests, from the file layout and independently
// of the build's writer, and the small helpers of the build tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/consoleinput.h"
#include "tests/support/crossmdmview.h"

namespace zuk3test {

using veqtest::ConsoleInput;
using veqtest::readall;
using veqtest::writeall;

inline const std::string kBuildData = std::string(VEQ_TEST_DATA) + "/zuk3/build/";

// A ZUK3 MDM file: the header, the grand means, the column and cluster tables and the row blocks.
struct Mdm : veqtest::CrossMdmView {
  int designflag = -1;
  std::vector<std::string> colids, colclus, clusids;
  std::vector<double> coldata, clusdata;
  struct Block {
    std::vector<int> cols, clus;
    std::vector<double> means, values;
    std::string rowid;
    std::vector<double> rowvalues;
  };
  std::vector<Block> blocks;

  explicit Mdm(const std::string& path) : CrossMdmView(path) {
    readhead("SSZUK3");
    designflag = get<int32_t>();
    readnames();
    for (int k = 0; k < N[2]; ++k) colids.push_back(id());
    for (int k = 0; k < N[2]; ++k) colclus.push_back(id());
    for (int k = 0; k < N[2] * n[2]; ++k) coldata.push_back(get<double>());
    for (int k = 0; k < N[3]; ++k) clusids.push_back(id());
    for (int k = 0; k < N[3] * n[3]; ++k) clusdata.push_back(get<double>());
    for (int b = 0; b < N[1]; ++b) {
      Block blk;
      const int m = get<int32_t>();
      for (int r = 0; r < m; ++r) blk.cols.push_back(get<int32_t>());
      for (int r = 0; r < m; ++r) blk.clus.push_back(get<int32_t>());
      for (int k = 0; k < n[0]; ++k) blk.means.push_back(get<double>());
      for (int k = 0; k < m * n[0]; ++k) blk.values.push_back(get<double>());
      blk.rowid = id();
      for (int k = 0; k < n[1]; ++k) blk.rowvalues.push_back(get<double>());
      blocks.push_back(blk);
    }
    if (pos != bytes.size()) throw std::runtime_error("bytes after the last block");
  }
};

}  // namespace zuk3test
