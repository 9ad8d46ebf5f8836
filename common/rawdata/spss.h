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

// readspssrecordn when the caller has just set the slots' selection codes: samecodes, whether
// every slot's code is the one the reader last made its steps for (SpssState::stepcodes).
int readspsscase(int nids, IdSlots ids, double* data, int level, bool samecodes);

}  // namespace veq
