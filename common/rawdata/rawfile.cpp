#include "common/rawdata/rawfile.h"

#include "common/rawdata/asciiformat.h"

namespace veq {

MdmCreateSettings createsettings;

void resetcreatesettings() {
  for (auto& r : createsettings.raw)
    if (r.fp) std::fclose(r.fp);
  createsettings = MdmCreateSettings{};
}

namespace {
// The ASCII reader delivers character IDs only.
int asciireader(double* values, int level, char* idtext, double* idvalue) {
  if (idvalue) *idvalue = 0.0;
  return readasciirecord(values, level, idtext);
}
}  // namespace

RecordReader& recordreader(int kind) {
  static RecordReader table[10] = {nullptr, nullptr, asciireader, nullptr, nullptr,
                                   nullptr, nullptr, nullptr,     nullptr, nullptr};
  static RecordReader none = nullptr;
  if (kind < 0 || kind > 9) {
    none = nullptr;
    return none;
  }
  return table[kind];
}

DictionaryReader& dictionaryreader(int kind) {
  static DictionaryReader table[10] = {};
  static DictionaryReader none = nullptr;
  if (kind < 0 || kind > 9) {
    none = nullptr;
    return none;
  }
  return table[kind];
}

}  // namespace veq
