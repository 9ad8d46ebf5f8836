// Reader of SPSS system files (".sav", little-endian, uncompressed or bytecode-compressed).
#pragma once
#include <cstdio>
#include <vector>

#include "common/rawdata/rawreaders.h"

namespace veq {

// Reads and checks the 176-byte header of the level's file from its beginning; stores the case
// size S as the level's number of variables. A file that is not acceptable ends the run (code 1).
int spsshead(int level);
// Reads count variable records and the rest of the dictionary up to the end record; returns
// the number of variables (records that are not continuation slots), or 0 on failure.
int spssdict(FILE* fp, int level, int count, std::vector<SpssVarRecord>& records);
// Reads one case: the ID into id, the kept values into data; 0, or 1 at the end of the data.
int readspssrecord(char* id, double* data, int level);
// The same with nids ID fields: the entry of selection code -(k + 1) goes to ids[k].
int readspssrecordn(int nids, IdSlots ids, double* data, int level);

// Gives the first m slots of the level's file the selection codes code(0), ..., code(m - 1);
// true when every slot's code is the one the reader last made its steps for.
template <class Code>
bool setspsscodes(int level, size_t m, Code code) {
  SpssState& sp = rawreaders.level[level].spss;
  const size_t n = sp.vars.size();
  if (sp.stepcodes.size() != n) {
    for (size_t i = 0; i < m && i < n; ++i) sp.vars[i].code = static_cast<int16_t>(code(i));
    return false;
  }
  SpssVarRecord* v = sp.vars.data();
  const int16_t* made = sp.stepcodes.data();
  bool same = true;
  size_t i = 0;
  for (; i < m && i < n; ++i) {
    const int16_t c = static_cast<int16_t>(code(i));
    v[i].code = c;
    same &= c == made[i];
  }
  for (; i < n; ++i) same &= v[i].code == made[i];
  return same;
}
// readspssrecordn after setspsscodes, given what it answered.
int readspsscase(int nids, IdSlots ids, double* data, int level, bool samecodes);

}  // namespace veq
