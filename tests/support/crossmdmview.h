// MDM files read back field by field in the tests, from the file layout and independently of the
// build's writer: the cursor over a file's bytes, and the opening of a cross-classified program's
// file (the header, the name lists, the raw files' names and the grand means). Each program's
// view reads its tables and blocks on.
#pragma once
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/consoleinput.h"

namespace veqtest {

// A whole file's bytes read field by field from pos; a field past the end throws.
struct ByteCursor {
  std::string bytes;
  size_t pos = 0;

  explicit ByteCursor(std::string b) : bytes(std::move(b)) {}
  template <class T>
  T get() {
    T v{};
    if (pos + sizeof(T) > bytes.size()) throw std::runtime_error("short");
    std::memcpy(&v, bytes.data() + pos, sizeof(T));
    pos += sizeof(T);
    return v;
  }
};

struct CrossMdmView : ByteCursor {
  double version = 0.0;
  int n[4] = {}, N[4] = {};
  int missing = 0, deletenow = 0, rawtype = 0, maxunit = 0;
  std::vector<std::string> names[4];
  int pathlen = 0;
  std::string paths[4];
  size_t datastart = 0;  // where the grand means begin
  std::vector<double> means;

  explicit CrossMdmView(const std::string& path) : ByteCursor(readall(path)) {}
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
  // The magic, the version, the counts and the build's flags.
  void readhead(const char* magic) {
    if (bytes.substr(0, 6) != magic) throw std::runtime_error(std::string("not ") + magic);
    pos = 6;
    version = get<double>();
    for (int& v : n) v = get<int32_t>();
    for (int& v : N) v = get<int32_t>();
    missing = get<int32_t>();
    deletenow = get<int32_t>();
    rawtype = get<int32_t>();
    maxunit = get<int32_t>();
  }
  // The name lists, the raw files' names and the grand means.
  void readnames() {
    for (int l = 0; l < 4; ++l)
      for (int k = 0; k <= n[l]; ++k) names[l].push_back(slot());
    pathlen = get<int32_t>();
    for (auto& p : paths) {
      p = std::string(bytes.data() + pos, strnlen(bytes.data() + pos, static_cast<size_t>(pathlen)));
      pos += static_cast<size_t>(pathlen);
    }
    datastart = pos;
    for (int k = 0; k < n[0] + n[1] + n[2] + n[3]; ++k) means.push_back(get<double>());
  }
};

}  // namespace veqtest
