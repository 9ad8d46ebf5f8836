// Reader of SPSS system files (".sav", little-endian, uncompressed or bytecode-compressed).
#pragma once
#include <cstddef>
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

// readspssrecordn when the caller has just set the slots' selection codes: codesmade, whether
// every slot's code is the one the reader last made its steps for (SpssState::stepcodes).
int readspsscase(int nids, IdSlots ids, double* data, int level, bool codesmade);

// The cases that follow the last one read (one ID field) while their ID is the unit's: numeric
// IDs equal to uval, character IDs of the very 12 places of uid. At most `most` cases, case k's
// values at values + k * stride as readspsscase gives them (so room for those values must follow
// the last). Returns how many were the unit's. A case cannot be put back, so the run reads one
// case more unless it stops at `most`, and after tells what it met: -1 nothing (most cases of
// the unit), 0 a case of another ID (its values at values + k * stride, its ID slot in idslot),
// or readspsscase's code at the end of the data.
size_t readspssrun(double* values, size_t stride, size_t most, int level, bool codesmade, const char* uid,
                   double uval, char* idslot, int& after);

}  // namespace veq
