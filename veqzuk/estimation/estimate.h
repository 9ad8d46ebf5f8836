// VEQZUK's estimation: fits the model of the run state to runfiles.mdmfile, writes the
// iterations and results to the listing and returns to the driver; a failure ends the run through
// fatalexit.
#pragma once

namespace veqzuk {

void estimate();

// Called at the start of every micro iteration with its number when set: a Ctrl-C raised there
// reaches the iteration loop as one from the keyboard would.
extern void (*atiteration)(int t);

}  // namespace veqzuk
