// The header of a ZUK3 MDM file: counts, name lists and raw-file names of the four levels (level
// 1, rows, columns, clusters). The grand means, the column and cluster tables and the row-unit
// blocks that follow are read by the estimation from mdm.meansoffset on.
#pragma once
#include <cstdio>
#include <string>

namespace zuk3 {

// Reads the header of fp (named name in messages) into counts and mdm, then sets the notation.
// Another kind of file or too old a version ends the run with code 100; a truncated or damaged
// header (a count that is negative or larger than the file can hold) with code 4, before any
// buffer is sized by it.
void readmdmheader(FILE* fp, const std::string& name);

}  // namespace zuk3
