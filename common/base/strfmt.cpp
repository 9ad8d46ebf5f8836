/*
 * Formats printf-style arguments into a std::string: a stack buffer serves short results, and a
 * longer one is formatted again into a heap buffer of the measured size.
 */
#include "common/base/strfmt.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace veq {

std::string vstrfmt(const char* fmt, va_list ap) {
  va_list ap2;
  // Formatting uses up its argument list, so the first pass works on a copy and ap stays unread
  // for the second.
  va_copy(ap2, ap);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, ap2);
  va_end(ap2);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  return std::string(big.data(), n);
}

std::string strfmt(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vstrfmt(fmt, ap);
  va_end(ap);
  return s;
}

std::string finitefmt(const char* fmt, double x) {
  if (std::isfinite(x)) return strfmt(fmt, x);
  const size_t width = strfmt(fmt, 0.0).size();
  return std::string(width > 1 ? width - 1 : 0, ' ') + ".";
}

}  // namespace veq
