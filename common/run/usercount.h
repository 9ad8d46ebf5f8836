// Counts a user gives in a command file (iterations, quadrature points): whole numbers within a
// stated range.
#pragma once
#include <string>

namespace veq {

// Largest iteration count a keyword takes.
inline constexpr int kMaxUserIterations = 1000000;

// out = the whole number in text (digits only, an optional leading '+'); false when text is
// empty, holds anything else or lies outside lo..hi.
bool wholecount(const std::string& text, int lo, int hi, int& out);

}  // namespace veq
