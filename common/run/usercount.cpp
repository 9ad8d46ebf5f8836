/*
 * Parses a complete text as a bounded whole number, leaving out untouched on failure.
 */
#include "common/run/usercount.h"

#include <charconv>

namespace veq {

bool wholecount(const std::string& text, int lo, int hi, int& out) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  // from_chars would take a minus sign, so "-5" and "+-5" end here.
  if (b == e || *b < '0' || *b > '9') return false;
  long v = 0;
  auto [ptr, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || ptr != e || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace veq
