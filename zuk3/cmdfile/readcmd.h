// ZUK3's command-file reader: the run options, the model lines (LEVEL1:, ROWCOL:, CLUS:), the
// residual-file requests and the hypothesis rows.
#pragma once

namespace zuk3 {

// Resets the options, counters, selections and the four term tables, then reads the command file
// runfiles.cmdname when one is named. Needs the MDM header (names, counts, design flag).
void readcmdfile();
// Default names of the residual files still without one, by the kind resfiltype.
void setresfilnames();

}  // namespace zuk3
