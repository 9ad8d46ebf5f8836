// ZUK3's MDM header reader, then the unit tables and every row's block, as a pass over the data
// walks them.
#include <vector>

#include "fuzz/progfuzz.h"
#include "zuk3/estimation/design.h"
#include "zuk3/model/mdmheader.h"
#include "zuk3/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zuk3;
  // The counts a refused header left behind size nothing: the next case starts from none.
  counts = decltype(counts){};
  resetmodelstate();
  progfuzz::mdmcase(data, size, runfiles, [](std::FILE* fp) {
    readmdmheader(fp, runfiles.mdmname);
    if (std::fseek(fp, mdm.meansoffset, SEEK_SET) != 0) return;
    readunittables(fp);
    std::vector<double> means, records, rowvalues;
    RowId id;
    int nr = 0;
    while (readunitblock(fp, true, counts.nvar[kL1], nr, means, records, rowvalues, id)) {
    }
  });
  return 0;
}
