// ZUK2's MDM file read back field by field in the tests (independently of the build's writer).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/crossmdmview.h"
#include "zuk2testutil.h"

namespace zuk2test {

// An MDM file of ZUK2 read back field by field.
struct Mdm : veqtest::ByteCursor {
  // Indexed 0 for level 1, 1 for rows, 2 for columns: n counts variables without the intercept, N
  // counts units.
  int n[3] = {}, N[3] = {};
  int missing = 0, deletenow = 0, rawtype = 0, maxunit = 0;
  std::vector<std::string> names[3];
  // Offsets just past the names and just past the paths, for tests that compare stretches of
  // bytes.
  size_t namesend = 0, pathsend = 0;
  std::vector<double> means;
  std::vector<std::string> rowids, colids;
  std::vector<double> rowdata, coldata;
  struct Block {
    std::vector<int> cols;
    std::vector<double> means, values;
  };
  std::vector<Block> blocks;

  std::string slot() {
    // Checked before the bytes are touched, so a cut file throws instead of reading past the end.
    if (pos + 13 > bytes.size()) throw std::runtime_error("short");
    std::string s(bytes.data() + pos, strnlen(bytes.data() + pos, 12));
    pos += 13;
    return s;
  }
  std::string id(bool numeric) {
    if (!numeric) {
      std::string s = slot();
      return s.substr(s.find_first_not_of(' '));
    }
    std::ostringstream o;
    o << get<double>();
    return o.str();
  }
  explicit Mdm(const std::string& path) : ByteCursor(readall(path)) {
    EXPECT_EQ(bytes.substr(0, 6), "SSZUK2");
    pos = 6;
    EXPECT_FLOAT_EQ(get<float>(), 7.01f);
    for (int& v : n) v = get<int32_t>();
    for (int& v : N) v = get<int32_t>();
    missing = get<int32_t>();
    deletenow = get<int32_t>();
    rawtype = get<int32_t>();
    maxunit = get<int32_t>();
    // The inner loop runs to n[l] inclusive, since the intercept has a slot ahead of the
    // variables.
    for (int l = 0; l < 3; ++l)
      for (int k = 0; k <= n[l]; ++k) names[l].push_back(slot());
    namesend = pos;
    // The stored length is checked because the skip below relies on it: three paths of 260 bytes.
    EXPECT_EQ(get<int32_t>(), 260);
    pos += 3 * 260;
    pathsend = pos;
    for (int k = 0; k < n[0] + n[1] + n[2]; ++k) means.push_back(get<double>());
    // A negative rawtype means numeric ids, 8 bytes each instead of a 13-byte slot. A wrong choice
    // would shift everything read after the first id.
    const bool numeric = rawtype < 0;
    for (int k = 0; k < N[1]; ++k) rowids.push_back(id(numeric));
    for (int k = 0; k < N[1] * n[1]; ++k) rowdata.push_back(get<double>());
    for (int k = 0; k < N[2]; ++k) colids.push_back(id(numeric));
    for (int k = 0; k < N[2] * n[2]; ++k) coldata.push_back(get<double>());
    // Blocks carry no total, so they are read until the bytes end. Each gives its own count, then
    // that many column numbers, n[0] means and count * n[0] values.
    while (pos < bytes.size()) {
      Block b;
      const int count = get<int32_t>();
      for (int r = 0; r < count; ++r) b.cols.push_back(get<int32_t>());
      for (int k = 0; k < n[0]; ++k) b.means.push_back(get<double>());
      for (int k = 0; k < count * n[0]; ++k) b.values.push_back(get<double>());
      blocks.push_back(b);
    }
  }
};

}  // namespace zuk2test
