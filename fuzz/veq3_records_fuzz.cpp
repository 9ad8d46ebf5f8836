// The record readers with two ID fields (VEQ3's level-1 and level-2 files): the first byte
// picks the kind (SPSS, Stata, SAS transport, SYSTAT) and numeric or character IDs, the rest is
// the file. The first two variables become the level-3 and the level-2 ID, the others values.
#include <vector>

#include "common/rawdata/sasxport.h"
#include "common/rawdata/spss.h"
#include "common/rawdata/stata.h"
#include "common/rawdata/systat.h"
#include "fuzzutil.h"

// Splits the input into a selector byte and a raw data file, then runs one of four readers on that
// file. Each branch follows the same order: read the dictionary, mark the ID and value variables,
// size the value buffer, and read records until one fails or kMaxCases is reached. A dictionary
// that is refused ends the case early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || !fuzzutil::openinput(data + 1, size - 1)) return 0;
  const int kind = data[0] % 4;
  // Bits 0 and 1 give the kind and bit 2 the ID type: a first byte of 6 means kind 2 (SAS
  // transport) with numeric IDs. This is set after openinput, which resets the readers.
  veq::rawreaders.numericids = (data[0] >> 2) & 1;
  veq::rawreaders.sasidtrunc = 1;
  fuzzutil::guarded([&] {
    auto& lv = veq::rawreaders.level[0];
    char ids[2][13];
    std::vector<double> d;
    // Position 0 gets -1 for the level-3 ID, position 1 gets -2 for the level-2 ID, and later ones
    // are kept as values.
    auto codes = [](size_t i) { return i == 0 ? -1 : (i == 1 ? -2 : veq::kSelKeep); };
    switch (kind) {
      case 0: {
        veq::spsshead(0);
        if (veq::spssdict(lv.fp, 0, lv.spss.casesize, lv.spss.vars) == 0) return;
        size_t k = 0;
        // Entries of width -1 get no code and do not advance k, so widths 8, -1, 8 make the first
        // and third entries the two IDs.
        for (auto& v : lv.spss.vars)
          if (v.width != -1) v.code = static_cast<int16_t>(codes(k++));
        d.resize(lv.spss.vars.size() + 1);
        for (int n = 0; n < fuzzutil::kMaxCases && veq::readspssrecordn(2, ids, d.data(), 0) == 0; ++n) {
        }
        break;
      }
      case 1: {
        if (veq::statahead(0) != 0) return;
        for (size_t i = 0; i < lv.stata.codes.size(); ++i) lv.stata.codes[i] = codes(i);
        d.resize(lv.stata.codes.size() + 1);
        for (int n = 0; n < fuzzutil::kMaxCases && veq::readstatarecordn(d.data(), 2, ids, 0) == 0; ++n) {
        }
        break;
      }
      case 2: {
        if (veq::sasxhead(0) != 0) return;
        if (veq::sasxnamestr(0, lv.fp, lv.sas.nvars, lv.sas.vars) != 1) return;
        for (size_t i = 0; i < lv.sas.vars.size(); ++i) lv.sas.vars[i].code = static_cast<int16_t>(codes(i));
        d.resize(lv.sas.vars.size() + 1);
        for (int n = 0; n < fuzzutil::kMaxCases && veq::readsasrecordn(0, 2, ids, d.data()) == 0; ++n) {
        }
        break;
      }
      default: {
        if (veq::systathead(0) != 0 || veq::systatnames(lv) != 0) return;
        auto& sy = lv.systat;
        // With a single variable only the first ID has a column and the second stays -1; with
        // none, both are -1.
        sy.idindex = sy.nv > 0 ? 0 : -1;
        sy.id2index = sy.nv > 1 ? 1 : -1;
        sy.keep.clear();
        for (int i = 2; i < sy.nv; ++i) sy.keep.push_back(i);
        std::vector<double> work(static_cast<size_t>(sy.nv > 0 ? sy.nv : 0) + 1);
        d.resize(sy.keep.size() + 1);
        for (int n = 0; n < fuzzutil::kMaxCases && veq::readsystatrecordn(0, work.data(), d.data(), 2, ids) == 0; ++n) {
        }
        break;
      }
    }
  });
  return 0;
}
