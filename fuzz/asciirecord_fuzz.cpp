// Format statements with readasciirecord: the first line of the input is the statement, its
// first byte also gives the number of values (its second whether the cases after each are read
// as runs of its ID, readasciirun, and whether such a run reads the case of another ID that ends
// it); the rest is the data file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/rawdata/asciiformat.h"
#include "common/rawdata/rawfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veq;
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  if (nl == std::string::npos) return 0;
  std::string fmt = in.substr(0, nl);
  std::string body = in.substr(nl + 1);
  const int nvals = fmt.empty() ? 0 : static_cast<unsigned char>(fmt[0]) % 24;
  std::FILE* devnull = std::freopen("/dev/null", "w", stdout);
  (void)devnull;
  if (!checkformat(fmt.c_str())) return 0;
  resetcreatesettings();
  std::FILE* fp = std::tmpfile();
  if (!fp) return 0;
  std::fwrite(body.data(), 1, body.size(), fp);
  std::rewind(fp);
  RawFileState& rf = createsettings.raw[kRawLevel1];
  rf.fp = fp;
  rf.nvars = nvals;
  rf.format = fmt;
  std::vector<double> values(static_cast<size_t>(nvals) + 1);
  // Room for a run of up to 8 cases behind each case read singly, as a build reads a unit's.
  constexpr size_t kMost = 8;
  const size_t stride = static_cast<size_t>(nvals) + 1;
  std::vector<double> block(stride * (kMost + 1));
  const bool runs = fmt.size() > 1 && (static_cast<unsigned char>(fmt[1]) & 1);
  const bool nexts = fmt.size() > 1 && (static_cast<unsigned char>(fmt[1]) & 2);
  char id[13];
  char nextid[1][13];
  try {
    bool next = false;
    for (int n = 0; n < 100000 && (next || readasciirecord(values.data(), kRawLevel1, id) == 0); ++n) {
      next = false;
      if (runs) n += static_cast<int>(readasciirun(block.data(), stride, kMost, kRawLevel1, nexts ? nextid : nullptr, &next));
    }
  } catch (const FatalExit&) {
  }
  resetcreatesettings();
  return 0;
}
