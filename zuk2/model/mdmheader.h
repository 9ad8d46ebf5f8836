// The analysis side of a ZUK2 MDM file: its header, name lists, raw-file names, grand means and
// the whole row and column tables read into memory; the level-1 row-unit blocks that follow are
// read by the estimation from dataoffset on.
#pragma once
#include <cstdio>
#include <string>

namespace zuk2 {

// Reads the header of fp (named name in messages) into counts and mdm, then sets the notation.
// A file of another kind or too old a version ends the run with code 100; a truncated or
// damaged file (a count that is negative or larger than the file can hold) with code 4, before
// any buffer is sized by it.
void readmdmheader(FILE* fp, const std::string& name);

}  // namespace zuk2
