// The VEQ3 MDM file: header, names, grand means and level-3 table, then one block per level-2
// unit with its level-1 records. The reader checks every read and count; the writer makes the
// same layout (the MDM build and the tests use it).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "common/base/version.h"
#include "veq3/model/runstate.h"

namespace veq3 {

constexpr int kMdm3PathLen = 260;
constexpr float kMdm3Version = veq::kVersionFloat;

// One unit ID: numeric (8 bytes in the file) or character (13 bytes, at most 12 characters).
struct UnitId {
  double num = 0.0;
  std::string text;
};

// The same unit: numeric IDs equal, character IDs equal when case is ignored.
bool sameunitid(const UnitId& a, const UnitId& b);
// Entry k of the header's level-3 ID table (an empty ID outside it).
UnitId level3tableid(long k);

// Reads the header of fp (named name in messages) into counts and mdm and fills the notation
// table. Wrong magic or an old version: code 100; a short read: code 4 with the file name;
// impossible counts or a raw-file field not 260 bytes long: code 100.
void readmdmheaderfrom(FILE* fp, const std::string& name);
// The same on the run's open MDM file.
void readmdmheader();

// The next unit block of fp: its count, (when readmeans) the n1 unit means, count x n1
// values, the level-3 and level-2 IDs and the n2 level-2 values. Buffers: n1 means,
// maxunitsize x n1 records, n2 values. 1 after a block, 0 when no count could be read; a
// count outside 1..maxunitsize: code 100; a block cut short: code 4.
int readunitblockfrom(FILE* fp, const std::string& name, int n1, int* count, int readmeans, double* means,
                      double* records, double* level2values, UnitId* level3id, UnitId* level2id);
int readunitblock(int n1, int* count, int readmeans, double* means, double* records, double* level2values,
                  UnitId* level3id, UnitId* level2id);

// Writes the header from counts and mdm with the given version (kMdm3Version for the build).
void writemdmheader(FILE* fp, float version = kMdm3Version);
// The bytes writemdmheader writes for N3 level-3 units.
long mdmheadersize(int n1, int n2, int n3, long N3, bool numericids, float version = kMdm3Version);
// Writes one unit block (means only when means is not null).
void writeunitblock(FILE* fp, int n1, int count, const double* means, const double* records,
                    const UnitId& level3id, const UnitId& level2id, int n2, const double* level2values);

}  // namespace veq3
