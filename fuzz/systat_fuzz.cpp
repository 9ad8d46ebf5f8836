// Fuzz target of the SYSTAT reader: header, names and every case, the first variable as the
// ID and all variables kept.
#include <cstring>
#include <vector>

#include "common/rawdata/systat.h"
#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzutil::openinput(data, size)) return 0;
  fuzzutil::guarded([&] {
    auto& lv = veq::rawreaders.level[0];
    if (veq::systathead(0) != 0) return;
    if (veq::systatnames(lv) != 0) return;
    auto& sy = lv.systat;
    if (sy.nv <= 0) return;
    veq::rawreaders.numericids = std::strchr(sy.names[0].c, '$') ? 0 : 1;
    sy.idindex = 0;
    for (int i = 1; i < sy.nv; ++i) sy.keep.push_back(i);
    std::vector<double> work(static_cast<size_t>(sy.nv)), d(static_cast<size_t>(sy.nv));
    char id[13];
    for (int k = 0; k < fuzzutil::kMaxCases && veq::readsystatrecord(0, work.data(), d.data(), id) == 0; ++k) {
    }
  });
  return 0;
}
