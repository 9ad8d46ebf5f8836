// Shared set-up of the raw-data reader fuzz targets: the input as the level-1 raw file held
// in memory, console output discarded, and a run-ending refusal taken as a normal outcome.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/run/fatal.h"
#include "common/rawdata/rawreaders.h"

namespace fuzzutil {

// Opens data as the level-1 raw file; false for an empty input.
inline bool openinput(const uint8_t* data, size_t size) {
  static bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  veq::resetrawreaders();
  if (size == 0) return false;
  FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!fp) return false;
  veq::rawreaders.level[0].fp = fp;
  veq::rawreaders.level[0].filename = "fuzz";
  return true;
}

// Runs f; a FatalExit (a refusal of the input) ends the case quietly.
template <typename F>
void guarded(F&& f) {
  try {
    f();
  } catch (const veq::FatalExit&) {
  }
  veq::resetrawreaders();
}

// At most this many cases are read from one input.
constexpr int kMaxCases = 4096;

}  // namespace fuzzutil
