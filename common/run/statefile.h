// The head of the imputation state file "mixyzzy.dat" that the runs of a multiple-imputation
// series share: the number of runs started (int32, little-endian), one success byte per run
// number 0..127, then the results of the successful runs.
#pragma once
#include <cstdint>
#include <cstdio>

namespace veq {

constexpr long kStateHeadLength = 132;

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

}  // namespace veq
