/*
 * Turns the totals of a finished build into the parts of an MDM file: header values, name lists
 * and the scratch blocks of units. The header draws on both its arguments and the shared
 * createsettings, so the settings must be complete before it is built. Blocks go to the scratch
 * file one unit at a time.
 */
#include "common/mdm/crossheader.h"

#include "common/io/binio.h"
#include "common/io/names.h"
#include "common/mdm/mdmfile.h"
#include "common/rawdata/rawfile.h"
#include "common/run/fatal.h"

namespace veq {

MdmHeaderValues crossbuildheader(ProgramId p, std::span<const int> nvar, std::span<const long> nrec,
                                 const std::vector<VarName13>* names, bool deletenow, int maxunitsize) {
  const MdmCreateSettings& cs = createsettings;
  MdmHeaderValues h = newmdmheader(p);
  for (size_t l = 0; l < nvar.size(); ++l) {
    const int i = static_cast<int>(l);
    h.setnvar(i, nvar[l]);
    // The narrowing is exact only up to 2147483647, the limit checklevel1total enforces for level
    // 1.
    h.setnrec(i, static_cast<int32_t>(nrec[l]));
    h.names[l] = names[l];
    h.paths[l] = cs.raw[l].fname;
  }
  h.set(MdmField::missingflag, cs.missingflag ? 1 : 0);
  h.set(MdmField::deletenow, deletenow ? 1 : 0);
  // The sign carries the ID kind, and splitrawkind undoes it: -2 reads back as kind 2 with numeric
  // IDs.
  h.set(MdmField::rawdatatype, cs.numericids != 0 ? -cs.rawkind : cs.rawkind);
  h.set(MdmField::maxunitsize, maxunitsize);
  return h;
}

void interceptnames(std::vector<VarName13>& names, int n, const char* intercept) {
  // Slot 0 is the intercept's, so variable k sits in slot k.
  names.assign(static_cast<size_t>(n) + 1, blankname);
  names[0] = makename(intercept, 8);
}

void putrowblock(FILE* scratch, const std::vector<int32_t>& colidx, size_t nv, const std::vector<double>& sums,
                 std::vector<double>& means, const std::vector<double>& records) {
  const size_t count = colidx.size();
  // The unit needs at least one record, because its count divides here, and means must already
  // have nv slots.
  for (size_t k = 0; k < nv; ++k) means[k] = sums[k] / static_cast<double>(count);
  // Assembled in memory and written with one call (a short write ends the run with code 5).
  thread_local UnitBlock b;
  b.begin(static_cast<int32_t>(count));
  for (int32_t c : colidx) b.i32(c);
  b.f64s(means.data(), nv);
  b.f64s(records.data(), records.size());
  b.writeto(scratch);
}

void checklevel1total(long n1) {
  if (n1 > 2147483647L) fatalexit(kExitMessage, "More than 2147483647 level-1 records cannot be kept in an MDM file.");
}

}  // namespace veq
