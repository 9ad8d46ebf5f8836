// VEQ3's readmdmheader with readunitblock over the whole file, as an analysis pass walks it.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/run/fatal.h"
#include "veq3/mdm/mdmfile.h"
#include "veq3/model/runstate.h"

// Reads the header from a temporary copy of the input, then walks the unit blocks from the data
// start, reusing one set of buffers for all of them. The walk ends after N2 blocks or at the first
// read that returns false.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veq3;
  static bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  std::FILE* fp = std::tmpfile();
  if (!fp) return 0;
  std::fwrite(data, 1, size, fp);
  std::rewind(fp);
  resetrunstate();
  try {
    readmdmheaderfrom(fp, "fuzz.mdm");
    const size_t n1 = static_cast<size_t>(counts.n1);
    // Sized from the counts just read, so this must follow the header; the extra element keeps
    // each buffer non-empty when its count is 0.
    std::vector<double> means(n1 + 1), recs(static_cast<size_t>(mdm.maxunitsize) * n1 + 1),
        l2v(static_cast<size_t>(counts.n2) + 1);
    UnitId l3, l2;
    int count = 0;
    // Places the stream at the first block, wherever the header reader left it.
    std::fseek(fp, mdm.datastart, SEEK_SET);
    for (long j = 0; j < counts.N2 && readunitblockfrom(fp, "fuzz.mdm", counts.n1, &count, 1, means.data(),
                                                       recs.data(), l2v.data(), &l3, &l2);
         ++j) {
    }
  } catch (const veq::FatalExit&) {
  }
  std::fclose(fp);
  return 0;
}
