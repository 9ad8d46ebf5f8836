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

// The MDM file the command-file targets read their header from: a seed of the program's MDM target.
inline std::string seedmdm(const char* target, const char* file) {
  return std::string(VEQ_FUZZ_SEEDS) + "/" + target + "/" + file;
}

// One case of an MDM target: the input as the program's open MDM file ("fuzz.mdm" in runfiles),
// read by read.
template <typename Files, typename Read>
void mdmcase(const uint8_t* data, size_t size, Files& runfiles, Read read) {
  quiet();
  std::FILE* fp = openinput(data, size);
  if (!fp) return;
  runfiles.mdmname = "fuzz.mdm";
  runfiles.mdmfile = fp;
  guarded([&] { read(fp); });
  runfiles.mdmfile = nullptr;
  std::fclose(fp);
}

// One case of a command-file target: the header of the seed MDM file mdm read by readheader, then
// the input as the command file "fuzz.cmd" read by readcmd.
template <typename Files, typename Header, typename Cmd>
void cmdfilecase(const uint8_t* data, size_t size, Files& runfiles, const std::string& mdm, Header readheader,
                 Cmd readcmd) {
  quiet();
  if (!writeinput("fuzz.cmd", data, size)) return;
  runfiles.mdmname = mdm;
  runfiles.mdmfile = std::fopen(mdm.c_str(), "rb");
  if (!runfiles.mdmfile) return;
  runfiles.cmdname = "fuzz.cmd";
  guarded([&] {
    readheader();
    readcmd();
  });
  std::fclose(runfiles.mdmfile);
  runfiles.mdmfile = nullptr;
}

}  // namespace progfuzz
