// Reader of SYSTAT data files (".sys"): header, variable names and cases.
#pragma once

#include "common/rawdata/rawreaders.h"

namespace veq {

// Reads the header (skipping comment records) of the level's file from its beginning and
// stores NV as the level's number of variables; 1 when there are no variables, else 0.
int systathead(int level);
// Reads the header again and the NV names, counting numeric and string variables; 0 when all
// names were read, 1 when the file ended first.
int systatnames(RawReaderLevel& state);
// Reads one case: values[i] for numeric variable i, strings slot i for string variable i;
// 0, or 1 at the end of the file.
int systatrec(VarName13* strings, double* values, RawReaderLevel& state);
// The part of systatrec that reads a record continued over 128-byte pieces.
int systatrecx(VarName13* strings, double* values, RawReaderLevel& state);
// Reads one case and delivers the ID and the kept values; what systatrec returned.
int readsystatrecord(int level, double* work, double* data, char* id);
// The same with nids ID fields at the state's idindex and id2index positions.
int readsystatrecordn(int level, double* work, double* data, int nids, IdSlots ids);

}  // namespace veq
