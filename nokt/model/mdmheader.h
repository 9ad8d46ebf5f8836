// The header of a NOKT MDM file: counts, the occasion table, the name lists, the raw-file names,
// the grand means, the persons' IDs and level-2 data. The unit blocks that follow are read by the
// estimation from mdm.datastart on.
#pragma once
#include <cstdio>
#include <string>

namespace nokt {

// Reads the header of fp (named name in messages) into mdm and leaves fp at the first unit block.
// Another kind of file or too old a version ends the run with code 100; a truncated or damaged file (a count that is negative or larger than the file can hold, unit
// blocks that end early) with code 4, before any buffer is sized by it. Persons whose IDs are not
// in ascending order, and unit blocks that do not add up to the header's counts (a person's
// records split into two groups), end it with code 100: their blocks would be paired with the
// wrong persons.
void readmdmheader(FILE* fp, const std::string& name);

}  // namespace nokt
