// ZUK2's MDM header reader, then every row-unit block behind it, as a pass over the data walks them.
#include <vector>

#include "fuzz/progfuzz.h"
#include "zuk2/estimation/design.h"
#include "zuk2/model/mdmheader.h"
#include "zuk2/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zuk2;
  // The counts a refused header left behind size nothing: the next case starts from none.
  counts = decltype(counts){};
  resetmodelstate();
  progfuzz::mdmcase(data, size, runfiles, [](std::FILE* fp) {
    readmdmheader(fp, runfiles.mdmname);
    if (std::fseek(fp, mdm.dataoffset, SEEK_SET) != 0) return;
    std::vector<int> cols;
    std::vector<double> means, values;
    int count = 0;
    while (readunitblock(fp, counts.n1, counts.Ncol, true, count, cols, means, values) == 0) {
    }
  });
  return 0;
}
