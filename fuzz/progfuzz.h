// Shared set-up of the program fuzz targets: console output discarded and console input at its
// end (so that a question the input leaves open is never waited for), the input as a named file
// of the working folder, and a run-ending refusal taken as a normal outcome.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/run/fatal.h"

namespace progfuzz {

inline void quiet() {
  static bool done = [] {
    return std::freopen("/dev/null", "w", stdout) != nullptr && std::freopen("/dev/null", "r", stdin) != nullptr;
  }();
  (void)done;
}

// Writes data to name; false when it cannot be written.
inline bool writeinput(const std::string& name, const uint8_t* data, size_t size) {
  std::FILE* fp = std::fopen(name.c_str(), "wb");
  if (!fp) return false;
  const bool ok = std::fwrite(data, 1, size, fp) == size;
  return std::fclose(fp) == 0 && ok;
}

// The input as a temporary stream positioned at its start; null when none can be made.
inline std::FILE* openinput(const uint8_t* data, size_t size) {
  std::FILE* fp = std::tmpfile();
  if (!fp) return nullptr;
  if (std::fwrite(data, 1, size, fp) != size) {
    std::fclose(fp);
    return nullptr;
  }
  std::rewind(fp);
  return fp;
}

// Runs f; a FatalExit (a refusal of the input) ends the case quietly.
template <typename F>
void guarded(F&& f) {
  try {
    f();
  } catch (const veq::FatalExit&) {
  }
}

// The MDM file the command-file targets read their header from: the first seed of the program's
// MDM target.
inline std::string seedmdm(const char* target, const char* file) {
  return std::string(VEQ_FUZZ_SEEDS) + "/" + target + "/" + file;
}

}  // namespace progfuzz
