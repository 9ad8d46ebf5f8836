// Pieces of the output listing that many report routines share (text or HTML by htmlmode).
#pragma once
#include <cstddef>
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
// The rows of the n x n block of M (column-major, leading dimension ld), each value with fmt, 60
// to a line: the layout of the tau matrices in tauvc.dat and of other square matrices we write.
void writematrixrows(FILE* fp, int n, const double* M, size_t ld, const char* fmt);
// gamvc.dat and its kin: the F gammas ("%15.7lf "), then the rows of sigma2 * V, V the F x F
// covariance of the gammas divided by sigma2 ("%15.7lE "), 60 values to a line.
void writegammavcv(FILE* fp, int F, const double* gamma, const double* V, double sigma2);
// Descriptive-statistics table of one level; names from slot 1; SD = sqrt((sumsq - N mean^2)/(N-1)).
void descstats(FILE* fp, int level, int count, const VarName13* names, const long* n,
               const double* mean, const double* sumsq, const double* min, const double* max);
// The same table of a cross-classified file: code 1 "LEVEL-1", 2 "ROW LEVEL", 3 "COLUMN LEVEL",
// 4 "CLUSTER LEVEL" in the heading.
void printdescstats(FILE* fp, int code, int count, const VarName13* names, const long* n, const double* mean,
                    const double* sumsq, const double* min, const double* max);
// The same table under "<heading> DESCRIPTIVE STATISTICS" (heading e.g. "      LEVEL-2").
void printdescstats(FILE* fp, const char* heading, int count, const VarName13* names, const long* n,
                    const double* mean, const double* sumsq, const double* min, const double* max);
// A rule of n dashes on a line of its own after one blank (text listings).
void rule(FILE* fp, int n);

// On the console: "\n%s\n" with msg centred in 75 places (at least one leading blank).
void centerline(const char* msg);

}  // namespace veq
