// Pieces of the output listing that many report routines share (text or HTML by htmlmode).
#pragma once
#include <cstdio>

#include "common/io/names.h"
#include "common/report/output.h"

namespace veq {

// Number of level-2 units of the analysis (J), quoted by sufficientnote; set by the analysis set-up.
extern long analysisunits;

// To the listing: the note that the statistics named by what rest on only used of J units.
void sufficientnote(const char* what, long used);
// To the listing: the names of entries 0..last centred around the group mean (code 1), then
// around the grand mean (code 2).
void centernote(int last, const int* codes, const VarName13* names);
// count values: mode 2 comma-separated ("%lf," each, -99 as "." with dotflag, no line end);
// otherwise each with fmt, perline to a line, the last line ended too.
void writevalues(FILE* fp, int mode, int dotflag, int count, int perline, const double* v,
                 const char* fmt);
// Descriptive-statistics table of one level; names from slot 1; SD = sqrt((sumsq - N mean^2)/(N-1)).
void descstats(FILE* fp, int level, int count, const VarName13* names, const long* n,
               const double* mean, const double* sumsq, const double* min, const double* max);
// On the console: "\n%s\n" with msg centred in 75 places (at least one leading blank).
void centerline(const char* msg);

}  // namespace veq
