// The series of a run: a multiple-imputation series (one process per data set, "-mi" and "-e")
// or a plausible-value analysis (one pass per plausible value in this process). Each final
// result goes to the series' results file; the last run or pass averages them into the
// averaged listing.
#pragma once
#include <cstdio>

namespace veq3 {

// Before the estimation of a pass: the imputation state file (run 0 creates it, later runs
// count themselves in), on the first run or pass the averaged file with the listing's head, and
// in a plausible-value analysis the scratch file of the passes' results.
void beginseries();
// Where the final results of this pass are recorded (none outside a series).
FILE* seriesstate();
// The pass that averages: the "-e" run of an imputation series, the last plausible value.
bool lastofseries();
// The averaged report from the recorded results of the successful runs (success 0: called from
// the exit of a failed last run, which counts as failed).
void miaverage(int success);
// After the estimation of a pass: the next plausible value's pass, or the end of the run.
[[noreturn]] void endpass();

}  // namespace veq3
