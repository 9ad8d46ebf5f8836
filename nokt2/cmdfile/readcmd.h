// NOKT2's command file: the reader of the model specification (mspec).
#pragma once

namespace nokt2 {

// Resets mspec (the arrays sized by allocmodelarrays) and reads runfiles.cmdname when one is
// named. Errors end the run: code 8 for a line that cannot be used, 9 for a name that is no
// variable of its level, 10 for level-1 variables out of order, 100 for other faults.
void readcmdfile();

}  // namespace nokt2
