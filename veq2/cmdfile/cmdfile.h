// The command file: parser (readcmdfile and its helpers) and writer (writecmdfile).
#pragma once
#include <cstdio>
#include <string>

namespace veq2 {

// Parses the LEVEL2: line of coefficient q (level-1 slot `slot`) of equation set `set` from the
// command file being read; returns 1 when it consumed one, 0 when the next non-comment line is
// not a LEVEL2: line (the file is set back) or at the end of the file.
int readlevelline(int set, int q, int slot);
// Stores the extra level-2 variables of `list` in the l2extra row of coefficient q of `set`.
void readextravars(int set, int q, const std::string& list);
// Ends the run when a level-1 name begins with THOLD (reserved for ordinal thresholds).
void checkthold();
// Sizes the model arrays for the current n1p, n2p and neqsets (zero-filled; every l2map and
// l2extra place -99).
void sizemodelarrays();

// Reads the run's command file into the model arrays and the run settings.
void readcmdfile();
// Writes the model and settings as a command file (nonlinflag: the non-linear keywords too).
void writecmdfile(const std::string& name, int nonlinflag);

}  // namespace veq2
