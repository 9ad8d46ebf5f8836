// The VEQ2 MDM file: header writer and reader, and the unit blocks of level-1 records.
#pragma once
#include <cstdio>

namespace veq2 {

// Writes the header, from the magic through the spatial table, from the in-memory MDM state
// (counts, varnames, l2, mdmflags). A short write ends the run with code 5.
void writemdmheader(FILE* fp);
// The bytes writemdmheader writes for a file of J units (not a known-variance file).
long mdmheadersize(int n1, int n2, long J, bool numericids, bool spatial, int nspatvar);
// Writes one unit block: count, the n1 unit means, count x n1 values record after record.
void writeunitblock(FILE* fp, int n1, int count, const double* means, const double* records);

// Reads the header of fp into the in-memory MDM state and notes dataoffset. A short read ends
// the run with code 4; impossible counts with code 100.
void readmdmheaderfrom(FILE* fp);
// The next unit block of fp: its count, n1 means and count x n1 values (buffers of n1 and
// maxunitsize x n1 doubles). 1 after a block, 0 when no count could be read.
int readunitblockfrom(FILE* fp, int n1, int* count, double* means, double* records);
// The same on the open MDM file of the run.
int readunitblock(int n1, int* count, double* means, double* records);

// Reads the header of the run's open MDM file.
void readmdmheader();

}  // namespace veq2
