// VEQ4's MDM header reader, then the tables behind it and every level-2 block, as a fit walks them.
#include <algorithm>
#include <vector>

#include "fuzz/progfuzz.h"
#include "veq4/estimation/fitwork.h"
#include "veq4/estimation/passes.h"
#include "veq4/model/estimstate.h"
#include "veq4/model/mdmheader.h"
#include "veq4/model/runstate.h"

// Clears the run and estimation state, then lets mdmcase open the input and run the header, set-up
// and block reads on it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veq4;
  resetrunstate();
  resetestimation();
  progfuzz::mdmcase(data, size, runfiles, [](std::FILE* fp) {
    readmdmheader();
    // The sizes used for the buffers below are read after this call, which itself needs the
    // header's counts.
    sizesfromcounts();
    setupread();
    // At least one record's room is reserved, even when the header gives a maximum unit size of 0
    // or less.
    const size_t maxm = static_cast<size_t>(std::max(1, mdm.maxunitsize));
    std::vector<double> means(static_cast<size_t>(sizes.K1) + 1), recs(maxm * static_cast<size_t>(sizes.K1) + 1),
        l2(static_cast<size_t>(sizes.K2) + 1);
    char id1[16], id2[16];
    int count = 0;
    for (long j = 0; j < sizes.N2 && readunitblock(fp, &count, 1, means.data(), recs.data(), l2.data(), id1, id2); ++j) {
    }
  });
  return 0;
}
