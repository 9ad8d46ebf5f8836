// Fuzz target of the SPSS reader: header, dictionary and every case, numeric IDs on odd first
// bytes and character IDs on even ones.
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
    for (int k = 0; k < fuzzutil::kMaxCases && veq::readspssrecord(id, d.data(), 0) == 0; ++k) {
    }
  });
  return 0;
}
