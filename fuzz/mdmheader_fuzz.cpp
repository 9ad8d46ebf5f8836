// readmdmheader with readunitblock over the whole file, as an analysis pass would walk it.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/run/fatal.h"
#include "veq2/mdm/mdmfile.h"
#include "veq2/model/mdmstate.h"

// Copies the input to a temporary file, reads the header from it, then reads unit blocks until J
// of them are done or a read fails. The header comes first because its counts and data offset size
// the buffers and place the first block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veq2;
  std::FILE* devnull = std::freopen("/dev/null", "w", stdout);
  (void)devnull;
  std::FILE* fp = std::tmpfile();
  if (!fp) return 0;
  std::fwrite(data, 1, size, fp);
  std::rewind(fp);
  resetmdmstate();
  try {
    readmdmheaderfrom(fp);
    const size_t n1 = static_cast<size_t>(counts.n1);
    // The extra element keeps both buffers non-empty when a count is 0; n1 = 3 with maxunitsize =
    // 10 gives recs 31 doubles.
    std::vector<double> means(n1 + 1), recs(static_cast<size_t>(mdmflags.maxunitsize) * n1 + 1);
    int count = 0;
    std::fseek(fp, mdmflags.dataoffset, SEEK_SET);
    for (long j = 0; j < counts.J && readunitblockfrom(fp, counts.n1, &count, means.data(), recs.data()); ++j) {
    }
  } catch (const veq::FatalExit&) {
  }
  std::fclose(fp);
  return 0;
}
