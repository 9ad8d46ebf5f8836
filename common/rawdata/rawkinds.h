// The statistics-package readers on the build's raw-file state: per kind a dictionary reader
// (opens the level's file and lists its variables in RawFileState::vars) and a record reader
// (one case: the chosen variables' values and the unit ID), in the forms of rawfile.h.
#pragma once

#include <cstddef>

#include "common/rawdata/rawfile.h"

namespace veq {

bool systatdictionary(int level);
bool sasdictionary(int level);
bool spssdictionary(int level);
bool statadictionary(int level);
bool otherdictionary(int level);

int systatreader(double* values, int level, char* idtext, double* idvalue);
int sasreader(double* values, int level, char* idtext, double* idvalue);
int spssreader(double* values, int level, char* idtext, double* idvalue);
int statareader(double* values, int level, char* idtext, double* idvalue);
int otherreader(double* values, int level, char* idtext, double* idvalue);

// The same readers with nids ID fields (the forms of RecordReaderN).
int systatreadern(double* values, int level, int nids, char (*ids)[13]);
int sasreadern(double* values, int level, int nids, char (*ids)[13]);
int spssreadern(double* values, int level, int nids, char (*ids)[13]);
int statareadern(double* values, int level, int nids, char (*ids)[13]);
int otherreadern(double* values, int level, int nids, char (*ids)[13]);

// The cases of an SPSS file that follow the last one spssreader read while their ID is the
// unit's (uid, uval, as spssreader gave them), each read as spssreader reads it: readspssrun
// (spss.h) on the build's selection codes. A case of another ID that ends the run comes with
// its ID in idtext and idvalue as spssreader hands it on. At the end of the data (after > 0) the
// caller, once it has taken the run's cases, calls refusecutshort as spssreader does.
size_t spssrun(double* values, size_t stride, size_t most, int level, const char* uid, double uval, char* idtext,
               double* idvalue, int& after);

// A statistics-package file whose data end before its header says they do is cut short or
// damaged: its records cannot be trusted to be all there, so the build ends (code 4) naming the
// file. Every record reader above calls it at the end of the level's data.
void refusecutshort(int level);

// Puts the readers above into the tables of dictionaryreader and recordreader.
void registerrawreaders();

}  // namespace veq
