// The header of a VEQZUK MDM file: counts, flags, the name lists and the raw-file names of the four
// levels (level 1, level 2, rows, columns). The grand means, the row and column tables and the
// level-2 unit blocks that follow are read by the estimation from mdm.dataoffset on.
#pragma once
#include <cstdio>
#include <string>

namespace veqzuk {

// Reads the header of fp (named name in messages) into counts and mdm. Another kind of file ends
// the run with "Not a valid mdm file: <name>" and code 100; any version of a file with the magic is
// read, but one that is no number marks the file as damaged. A truncated or damaged header (a count that is negative or larger than the file can
// hold) ends the run with code 4 before any buffer is sized by it.
void readmdmheader(FILE* fp, const std::string& name);

// The residual-file names still empty get the defaults of the package (options.resfiltype):
// SYSTAT RESFIL1.CMD ..., SAS resfil1.sas ..., SPSS resfil1.sps ..., Stata resfil1.dta ...
void setresfilnames();

}  // namespace veqzuk
