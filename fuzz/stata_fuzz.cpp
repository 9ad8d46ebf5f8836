// Fuzz target of the Stata reader: header, dictionary and every observation, the first
// variable as the ID and every numeric variable kept.
#include <vector>

#include "common/rawdata/stata.h"
#include "fuzzutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzutil::openinput(data, size)) return 0;
  fuzzutil::guarded([&] {
    if (veq::statahead(0) != 0) return;
    auto& st = veq::rawreaders.level[0].stata;
    if (st.nvar == 0) return;
    veq::rawreaders.numericids = veq::statanumeric(st.version, st.types[0]) ? 1 : 0;
    st.codes[0] = veq::kSelId;
    for (int i = 1; i < st.nvar; ++i)
      if (veq::statanumeric(st.version, st.types[i])) st.codes[i] = veq::kSelKeep;
    std::vector<double> d(static_cast<size_t>(st.nvar));
    char id[13];
    for (int k = 0; k < fuzzutil::kMaxCases && veq::readstatarecord(d.data(), id, 0) == 0; ++k) {
    }
  });
  return 0;
}
