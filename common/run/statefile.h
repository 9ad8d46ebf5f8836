// The head of the imputation state file "mixyzzy.dat" that the runs of a multiple-imputation
// series share: the number of runs started (int32, little-endian), one success byte per run
// number 0..127, then the results of the successful runs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>

namespace veq {

constexpr long kStateHeadLength = 132;
constexpr const char* kImputationStateName = "mixyzzy.dat";

// Run 0: count 1 and the 128 flags at the start of the new file; code 5 when a write fails.
void writestatehead(FILE* sf, const unsigned char flags[128]);
// The count at offset 0; a short read is code 4 with the file's name.
int32_t readstatecount(FILE* sf, const char* name);
// A later run: writes count at offset 0 and returns the file's length, where this run's
// results will begin; code 5 when the write fails.
long writestatecount(FILE* sf, int32_t count);
// The end of a run that is not the series' last: its flag becomes 1 on success and 0
// otherwise; a failed run's results are cut off (the file goes back to statelength). Closes
// sf. False when a write, the cut or the close failed. fallback stands in for flags that
// cannot be read.
bool endstaterun(FILE* sf, int run, int code, long statelength, const unsigned char fallback[128]);
// A later run of a series: refuses (code 100, the file closed and left as it is) a run whose
// number the file already records as done; the blocks could not tell its results from the
// earlier ones.
void refuserecordedrun(FILE* sf, int run);
// The last run, before anything is averaged: the blocks of the earlier successful runs (every
// flag set but run's own) must fill the file from its head to statelength exactly, each of
// the size blocksize gives for the block at a position (-1: it cannot be one). Otherwise the
// runs fit different models: the file is closed and removed and the run ends with code 100. A
// run recorded with a number the head's count leaves out (run's own too) is refused the same way.
void refusemixedruns(FILE* sf, int run, long statelength, const std::function<long(FILE*, long)>& blocksize);

}  // namespace veq
