// Reader of Stata data files (".dta") of releases 108 to 115 (Stata 6 to 12).
#pragma once

#include "common/rawdata/rawreaders.h"

namespace veq {

// Reads the header and dictionary of the level's file and stores the data start offset;
// 0, or 1 (after its message where one is due) when the file cannot be read.
int statahead(int level);
// Reads one observation: the kept values into data, the ID into id; 0, or 1 at the end.
int readstatarecord(double* data, char* id, int level);
// The same with nids ID fields: the variable of selection code -(k + 1) goes to ids[k].
int readstatarecordn(double* data, int nids, IdSlots ids, int level);
// Whether a Stata type byte holds a number, for the file's format version.
bool statanumeric(int version, unsigned char type);
// Bytes of one value of a Stata type (-1 for a type the format does not know).
int statawidth(int version, unsigned char type);

}  // namespace veq
