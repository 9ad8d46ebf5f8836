/*
 * Holds the one createsettings object that a build shares, and the tables that lead from a
 * raw-data kind to its reader functions. Only the ASCII record readers are entered from the start,
 * at index kRawAscii; other entries stay null until assigned. Callers must therefore test or fill
 * an entry before calling through it.
 */
#include "common/rawdata/rawfile.h"

#include "common/rawdata/asciiformat.h"

namespace veq {

MdmCreateSettings createsettings;

// Streams are closed first because the assignment overwrites their only pointers here.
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
int asciireadern(double* values, int level, int nids, char (*ids)[13]) {
  return readasciirecord(values, level, nids, ids);
}
}  // namespace

// The reference lets a caller install a reader by assignment. An unknown kind gets a spare entry,
// set back to null on each such call, so nothing assigned to it lasts.
RecordReaderN& recordreadern(int kind) {
  static RecordReaderN table[10] = {nullptr, nullptr, asciireadern, nullptr, nullptr,
                                    nullptr, nullptr, nullptr,      nullptr, nullptr};
  static RecordReaderN none = nullptr;
  if (kind < 0 || kind > 9) {
    none = nullptr;
    return none;
  }
  return table[kind];
}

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
