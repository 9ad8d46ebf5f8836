// What the cross-classified programs' builds share about the MDM file they write: the header of
// the build's counts and files, the level's name list, a row unit's block, the limit of the
// level-1 records.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "common/base/programs.h"
#include "common/base/varname.h"
#include "common/mdm/headerlayout.h"

namespace veq {

// The header of p's build: for each raw file its count of variables, of units (records) kept,
// its name list and its path; the missing-data flag and the raw kind (numeric IDs negative) as
// the build settings hold them; deletenow and the largest unit. Fields of the program's own are
// set by the caller.
MdmHeaderValues crossbuildheader(ProgramId p, std::span<const int> nvar, std::span<const long> nrec,
                                 const std::vector<VarName13>* names, bool deletenow, int maxunitsize);

// A level's name list for n variables: the intercept's name, then blank slots.
void interceptnames(std::vector<VarName13>& names, int n, const char* intercept);

// The block of a row unit in the scratch file: its count of records, their column indexes, the
// means of its values (sums over the count, into means) and the records, nv values each.
void putrowblock(FILE* scratch, const std::vector<int32_t>& colidx, size_t nv, const std::vector<double>& sums,
                 std::vector<double>& means, const std::vector<double>& records);

// An MDM file holds at most 2147483647 level-1 records: a build with more ends (code 100).
void checklevel1total(long n1);

}  // namespace veq
