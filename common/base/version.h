// The version of the package: the -v line, the run header, and the version number MDM, graph
// and SPSS files carry. The text is the one source; the numbers are derived from it.
#pragma once
#include <string_view>

namespace veq {

inline constexpr char kVersionText[] = "7.01";

namespace versiondetail {
// The digits of a version text as a whole number, and ten to the number of decimals.
struct Digits {
  long whole = 0, scale = 1, major = 0;
};
constexpr Digits digitsof(std::string_view s) {
  Digits d;
  bool decimals = false;
  for (char c : s) {
    if (c == '.') {
      decimals = true;
      continue;
    }
    d.whole = d.whole * 10 + (c - '0');
    if (decimals) d.scale *= 10;
    else d.major = d.major * 10 + (c - '0');
  }
  return d;
}
inline constexpr Digits kDigits = digitsof(kVersionText);
}  // namespace versiondetail

// Both quotients are of exact values, so each is the number nearest the text: the float is what
// strtof makes of the text, the double what strtod makes of it.
inline constexpr float kVersionFloat =
    static_cast<float>(versiondetail::kDigits.whole) / static_cast<float>(versiondetail::kDigits.scale);
inline constexpr double kVersionNumber =
    static_cast<double>(versiondetail::kDigits.whole) / static_cast<double>(versiondetail::kDigits.scale);
inline constexpr int kMajorVersion = static_cast<int>(versiondetail::kDigits.major);

}  // namespace veq
