// NOKT's command file: the reader of the model specification (mspec) and of the occasion design
// file (ZFILE:).
#pragma once
#include <string>

namespace nokt {

// Resets mspec (the arrays sized by allocmodelarrays) and reads runfiles.cmdname when one is named.
// Errors end the run: code 8 for a line that cannot be used, 9 for a name that is no variable of
// its level or a missing file, 10 for level-1 variables out of order, 100 for other faults.
void readcmdfile();
// Reads the occasion design file name into mspec.zmatrix (T rows of c columns) and marks the first
// c level-1 variables (the intercept first) subject-invariant. false when the file cannot be
// opened or does not hold a usable count and T lines.
bool readzfile(const std::string& name);

}  // namespace nokt
