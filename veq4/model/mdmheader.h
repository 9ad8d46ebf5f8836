// The header of a VEQ4 MDM file: magic, version, counts, flags, the four name lists and the
// raw-file names, read into the run state; the empty name lists of a build.
#pragma once
#include <cstdint>

namespace veq4 {

// Reads the header of runfiles.mdmfile into counts and mdm, leaving the stream after the raw-file
// names, and sets the notation. A file that does not begin with the magic: "Not a valid mdm
// file." and code 100. A short, truncated or damaged header (a negative count, a count that the
// file's size cannot hold, a version that is not a number): code 4 naming the file.
void readmdmheader();
// Name lists of (n + 1) slots with the level's intercept in slot 0, for level 0..3, or for all four
// levels when level is below 0.
void initintercepts(int level);

}  // namespace veq4
