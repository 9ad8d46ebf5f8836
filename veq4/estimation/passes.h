// The unit data of a four-level fit: one level-2 block of the current data stream (the MDM file,
// or the rewritten work file of a non-linear run) and the design rows of its records.
#pragma once
#include <cstdio>

namespace veq4 {

// Reads one level-2 block from fp: the record count m into *count; with withextras the K1 unit
// means; the m x K1 records; with withextras the two IDs (8 bytes each when IDs are numeric,
// 13 otherwise); the K2 level-2 values. 0 at the end of the stream, else 1.
int readunitblock(FILE* fp, int* count, int withextras, double* means, double* data, double* l2values, void* id1,
                  void* id2);

// The design rows of the m records of a level-2 unit of level-3 unit k and level-4 unit l (global
// indices in MDM order): x (p), z4 (q3), z3 (q2), z2 (q1) per record, row after row, from the
// term tables; s the per-record multipliers or null.
void designrow(int m, long k, long l, const double* records, const double* l2values, const double* s, double* x,
               double* z4, double* z3, double* z2);

}  // namespace veq4
