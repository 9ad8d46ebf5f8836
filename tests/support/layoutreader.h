// Reads a binary layout field by field from a whole file held in memory, as the tests that check a
// written file against its layout do: a field past the end reads as zeros and marks the read bad.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

namespace occtest {

struct LayoutReader {
  const std::string& b;
  size_t p = 0;
  bool bad = false;

  explicit LayoutReader(const std::string& bytes) : b(bytes) {}
  void take(void* out, size_t n) {
    if (p + n > b.size()) {
      bad = true;
      std::memset(out, 0, n);
      return;
    }
    std::memcpy(out, b.data() + p, n);
    p += n;
  }
  int32_t i32() {
    int32_t v;
    take(&v, 4);
    return v;
  }
  int16_t i16() {
    int16_t v;
    take(&v, 2);
    return v;
  }
  double f64() {
    double v;
    take(&v, 8);
    return v;
  }
  // A name slot of n bytes, up to its terminating zero.
  std::string str(size_t n) {
    std::string s(n, '\0');
    take(s.data(), n);
    return s.substr(0, s.find('\0'));
  }
};

}  // namespace occtest
