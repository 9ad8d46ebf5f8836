// VEQZUK's MDM file read back field by field in the tests, from the file layout and independently
// of the build's writer, and the small helpers of the build tests.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vzbuild {

inline const std::string kBuildData = std::string(VEQ_TEST_DATA) + "/veqzuk/build/";

inline std::string readall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeall(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Console input for one test from a file that is removed again at once.
struct ConsoleInput {
  explicit ConsoleInput(const std::string& text) {
    const std::string path = std::filesystem::current_path() / ("vzin_" + std::to_string(::getpid()));
    std::ofstream(path) << text;
    if (!std::freopen(path.c_str(), "r", stdin)) ADD_FAILURE();
    std::filesystem::remove(path);
  }
  ~ConsoleInput() {
    if (!std::freopen("/dev/null", "r", stdin)) ADD_FAILURE();
  }
};

// A VEQZUK MDM file: the header, the grand means, the row and column tables and the unit blocks.
struct Mdm {
  std::string bytes;
  size_t pos = 0;
  double version = 0.0;
  int n[4] = {}, N[4] = {};
  int missing = 0, deletenow = 0, rawtype = 0, maxunit = 0;
  std::vector<std::string> names[4];
  int pathlen = 0;
  std::string paths[4];
  size_t datastart = 0;
  std::vector<double> means;
  std::vector<std::string> rowids, colids;
  std::vector<double> rowdata, coldata;
  struct Block {
    int row = -1, col = -1;
    std::vector<double> means, values;
    std::string id;
    std::vector<double> l2values;
  };
  std::vector<Block> blocks;

  template <class T>
  T get() {
    T v{};
    if (pos + sizeof(T) > bytes.size()) throw std::runtime_error("short");
    std::memcpy(&v, bytes.data() + pos, sizeof(T));
    pos += sizeof(T);
    return v;
  }
  std::string slot() {
    if (pos + 13 > bytes.size()) throw std::runtime_error("short");
    if (bytes[pos + 12] != '\0') throw std::runtime_error("slot without its zero");
    std::string s(bytes.data() + pos, 12);
    pos += 13;
    return s;
  }
  // A unit ID as text: a character ID without its leading blanks, a numeric one as a whole number.
  std::string id() {
    if (rawtype >= 0) {
      std::string s = slot();
      const size_t b = s.find_first_not_of(' ');
      return b == std::string::npos ? "" : s.substr(b);
    }
    std::ostringstream o;
    o << static_cast<long long>(get<double>());
    return o.str();
  }
  explicit Mdm(const std::string& path) : bytes(readall(path)) {
    if (bytes.substr(0, 6) != "SSZU3Y") throw std::runtime_error("not SSZU3Y");
    pos = 6;
    version = get<double>();
    for (int& v : n) v = get<int32_t>();
    for (int& v : N) v = get<int32_t>();
    missing = get<int32_t>();
    deletenow = get<int32_t>();
    rawtype = get<int32_t>();
    maxunit = get<int32_t>();
    for (int l = 0; l < 4; ++l)
      for (int k = 0; k <= n[l]; ++k) names[l].push_back(slot());
    pathlen = get<int32_t>();
    for (auto& p : paths) {
      p = std::string(bytes.data() + pos, strnlen(bytes.data() + pos, static_cast<size_t>(pathlen)));
      pos += static_cast<size_t>(pathlen);
    }
    datastart = pos;
    for (int k = 0; k < n[0] + n[1] + n[2] + n[3]; ++k) means.push_back(get<double>());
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
