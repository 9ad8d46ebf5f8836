// VEQZUK's MDM header reader, then the grand means, the row and column tables and the level-2
// blocks behind it, laid out as the data pass reads them, each count checked as it does.
#include <vector>

#include "common/mdm/mdmfile.h"
#include "fuzz/progfuzz.h"
#include "veqzuk/model/mdmheader.h"
#include "veqzuk/model/runstate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veqzuk;
  // The counts a refused header left behind size nothing: the next case starts from none.
  counts = decltype(counts){};
  resetmodelstate();
  progfuzz::mdmcase(data, size, runfiles, [](std::FILE* fp) {
    readmdmheader(fp, runfiles.mdmname);
    veq::MdmReader rd(fp, runfiles.mdmname);
    const int n1 = counts.nvar[kL1], n2 = counts.nvar[kL2];
    const uint64_t idw = mdm.numericids ? 8 : 13;
    std::vector<double> v(static_cast<size_t>(n1 + n2 + counts.nvar[kRow] + counts.nvar[kCol]));
    rd.f64s(v.data(), v.size());
    std::vector<unsigned char> skip;
    for (int l : {kRow, kCol}) {
      skip.resize(static_cast<size_t>(counts.nrec[l]) * (idw + 8 * static_cast<uint64_t>(counts.nvar[l])));
      rd.bytes(skip.data(), skip.size());
    }
    int32_t n = 0;
    while (veq::readunitcount(fp, n)) {
      const int32_t r = rd.i32(), c = rd.i32();
      if (n < 0 || n > counts.nrec[kL1] || r < 0 || r >= counts.nrec[kRow] || c < 0 || c >= counts.nrec[kCol]) return;
      skip.resize(8 * (static_cast<size_t>(n1) + static_cast<size_t>(n) * n1 + n2) + idw);
      rd.bytes(skip.data(), skip.size());
    }
  });
  return 0;
}
