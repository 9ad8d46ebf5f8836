// Fuzz target of the SPSS reader: header, dictionary and every case, numeric IDs on odd first
// bytes and character IDs on even ones, the cases one at a time or (on another byte) as runs.
#include <cstring>
#include <vector>

#include "common/rawdata/spss.h"
#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzutil::openinput(data, size)) return 0;
  fuzzutil::guarded([&] {
    auto& lv = veq::rawreaders.level[0];
    veq::spsshead(0);
    if (veq::spssdict(lv.fp, 0, lv.spss.casesize, lv.spss.vars) == 0) return;
    auto& vars = lv.spss.vars;
    veq::rawreaders.numericids = size > 100 ? data[100] & 1 : 0;
    int nkeep = 0;
    for (size_t i = 0; i < vars.size(); ++i) {
      if (vars[i].width == -1) continue;
      vars[i].code = nkeep == 0 && (i % 2 == 0) ? veq::kSelId : veq::kSelKeep;
      ++nkeep;
    }
    std::vector<double> d(vars.size() + 1);
    char id[13];
    // On a byte's say, the cases after the first read as runs of the first's ID, as a build
    // reads a unit's cases.
    if (size > 101 && (data[101] & 1)) {
      if (veq::readspssrecord(id, d.data(), 0) != 0) return;
      constexpr size_t kMost = 8;
      const size_t stride = vars.size() + 1;
      std::vector<double> block(stride * (kMost + 1));
      char uid[13];
      std::memcpy(uid, id, 13);
      double uval = veq::loadnumid(id);
      int cases = 0;
      for (int after = -1; after <= 0 && cases < fuzzutil::kMaxCases;) {
        const size_t k = veq::readspssrun(block.data(), stride, kMost, 0, true, uid, uval, id, after);
        cases += static_cast<int>(k) + 1;
        if (k == 0 && after < 0) break;
        // A case of another ID starts the next run.
        if (after == 0) {
          std::memcpy(uid, id, 13);
          uval = veq::loadnumid(id);
        }
      }
      return;
    }
    for (int k = 0; k < fuzzutil::kMaxCases && veq::readspssrecord(id, d.data(), 0) == 0; ++k) {
    }
  });
  return 0;
}
