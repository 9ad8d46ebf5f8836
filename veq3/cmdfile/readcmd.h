// VEQ3's command-file reader: keyword lines into the run settings, the model index arrays and
// the counters of what the file settled.
#pragma once
#include <string>

namespace veq3 {

// Resets what the reader owns, then reads the command file named by runfiles.cmdname (only the
// reset when none is named) and checks that the settings fit together. Every refusal ends the
// run through fatalexit (kExitCmdFile malformed line, kExitNoFile unknown name, kExitL1Order
// level-1 order, kExitMessage the rest).
void readcmdfile();
// Refuses level-1 names that begin with "THOLD" (reserved for the thresholds of ordinal runs).
void checkthold();
// The model arrays of a category run made anew for settings.ncat: one equation set per category
// but the last (multinomial), or the thresholds as extra selected level-1 slots with their names
// (ordinal, after checkthold). Too many categories to hold: code 3.
void categoryarrays();
// The label of threshold k (2 .. ncat-1) as its 13-byte slot holds it.
std::string tholdlabel(int k);

}  // namespace veq3
