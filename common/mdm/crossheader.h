// What the cross-classified programs share about their MDM files: the header of a build's counts
// and files, the level's name list, a row unit's block, the limit of the level-1 records; and
// the header's counts, flags, names and raw paths as the analysis takes them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "common/base/programs.h"
#include "common/base/varname.h"
#include "common/mdm/headerlayout.h"
#include "common/mdm/mdmfile.h"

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

// The counts, flags, names and raw paths of a header read through h (its fields up to maxunitsize
// read already) into a program's MDM record and level counts of that shape, levels of each; the
// rest of the header is read. A raw kind without meaning, a largest unit above the level-1
// records or more name slots than the rest of the file can hold mark the file damaged.
template <class Mdm, class Counts>
void takecrossheader(MdmReader& rd, MdmHeaderReader& h, Mdm& mdm, Counts& counts, int levels) {
  const MdmHeaderValues& v = h.values();
  for (int l = 0; l < levels; ++l) counts.nvar[l] = v.nvar(l);
  for (int l = 0; l < levels; ++l) counts.nrec[l] = v.nrec(l);
  mdm.missingflag = v.get(MdmField::missingflag);
  mdm.deletenow = v.get(MdmField::deletenow);
  if (!splitrawkind(v.get(MdmField::rawdatatype), mdm.rawtype, mdm.numericids)) rd.damaged();
  mdm.maxunitsize = v.get(MdmField::maxunitsize);
  if (mdm.maxunitsize > counts.nrec[0]) rd.damaged();
  // Counts larger than the rest of the file can hold are refused before any list is sized.
  uint64_t slots = 0;
  for (int l = 0; l < levels; ++l) slots += static_cast<uint64_t>(counts.nvar[l]) + 1;
  rd.need(slots, 13);
  h.readall();
  for (int l = 0; l < levels; ++l) mdm.names[l] = v.names[l];
  mdm.pathlen = v.get(MdmField::pathlen);
  for (int l = 0; l < levels; ++l) mdm.rawfilenames[l] = v.paths[l];
}

// An MDM file holds at most 2147483647 level-1 records: a build with more ends (code 100).
void checklevel1total(long n1);

}  // namespace veq
