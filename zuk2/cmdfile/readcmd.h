// ZUK2's command-file reader: the keyword lines into the run settings, the LEVEL1: and ROWCOL:
// lines into the three term tables of the cross-classified model.
#pragma once

namespace zuk2 {

// Sets every default of the run and clears the term tables; then, when runfiles.cmdname is not
// empty, reads that file. Needs the header's name lists and counts. Every error ends the run.
void readcmdfile();
// Ends the run (code 100) when a multinomial or ordinal run asks for the cumulative Z-structure.
void refusecumulativecategories();
// Gives every empty residual-file name its default for settings.resfiltype.
void setresfilnames();

}  // namespace zuk2
