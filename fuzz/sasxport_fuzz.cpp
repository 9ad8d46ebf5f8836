// Fuzz target of the SAS transport reader: header cards, NAMESTR records and every
// observation, the first variable as the ID and the others kept.
#include <vector>

#include "common/rawdata/sasxport.h"
#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzutil::openinput(data, size)) return 0;
  fuzzutil::guarded([&] {
    auto& lv = veq::rawreaders.level[0];
    if (veq::sasxhead(0) != 0) return;
    if (veq::sasxnamestr(0, lv.fp, lv.sas.nvars, lv.sas.vars) != 1) return;
    auto& vars = lv.sas.vars;
    veq::rawreaders.numericids = vars[0].type == 1 ? 1 : 0;
    vars[0].code = veq::kSelId;
    for (size_t i = 1; i < vars.size(); ++i) vars[i].code = veq::kSelKeep;
    std::vector<double> d(vars.size());
    char id[13];
    for (int k = 0; k < fuzzutil::kMaxCases && veq::readsasrecord(0, id, d.data()) == 0; ++k) {
    }
  });
  return 0;
}
