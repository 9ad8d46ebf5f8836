// The header of a NOKT2 MDM file: counts, the occasion table, the name lists of the three levels,
// the raw-file names, the grand means; then the groups' IDs and data that follow it. The person
// blocks that follow those are read by the estimation from mdm.datastart on.
#pragma once
#include <cstdio>
#include <string>

namespace nokt2 {

// Reads the header of fp (named name in messages) into mdm, then the N3 group IDs and the
// N3 x n3 group data that follow it, and passes once over the person blocks: each must hold 1 to
// T records and end within the file, and together they must hold the header's N1 records and end
// the file. Leaves fp at the first person block (mdm.datastart).
// Another kind of file ("Not a valid mdm file: <name>") or too old a version ("Sorry,
// you will have to remake this mdm file") ends the run with code 100; a truncated or damaged
// file (a count that is negative or larger than the file can hold) with code 4, before any
// buffer is sized by it.
void readmdmheader(FILE* fp, const std::string& name);

}  // namespace nokt2
