/*
 * Holds the one build specification shared by the Make-MDM code, sizes the variable dictionary of
 * a level slot, and looks up per-type file names and template texts.
 */
#include "wveq/mdmbuild/buildspec.h"

#include <cstring>

#include "common/base/programs.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/document.h"
#include "wveq/model/mdmheader.h"

namespace wveq {

MdmBuildSpec buildspec;

void resetbuildspec() { buildspec = MdmBuildSpec{}; }

namespace {
// A fresh start forgets the files described for Make-MDM.
[[maybe_unused]] const bool kBuildSpecResetRegistered = (onreset(ResetScope::all, resetbuildspec), true);
}  // namespace

// rawnvars of the slot must be set beforehand; a negative count is taken as 0. Without witharrays
// the four int arrays keep their old contents and sizes.
void allocrawvars(bool witharrays, int slot) {
  RawFileDict& d = buildspec.dict[static_cast<size_t>(slot)];
  const int n = d.rawnvars > 0 ? d.rawnvars : 0;
  // Five variables give 26 name entries in slot 0 and 6 in the others.
  const size_t total = static_cast<size_t>(n) + (slot == 0 ? 21 : 1);
  VarName13 blank{};
  d.varnames.assign(total, blank);
  LevelVarList& lv = mdm.levels[static_cast<size_t>(slot)];
  lv.nvar = n;
  lv.nnames = n;
  if (!witharrays) return;
  d.vartypes.assign(static_cast<size_t>(n), 0);
  d.marks.assign(static_cast<size_t>(n), 0);
  d.varwidths.assign(static_cast<size_t>(n), 0);
  d.namelengths.assign(static_cast<size_t>(n), 0);
}

const char* statsfilename(int type) { return typespec(type).statsfile; }
std::string templateprogram(int type) {
  const char* name = typespec(type).name;
  // A type without a name gives an empty string, not a bare ".EXE".
  return *name ? std::string(name) + ".EXE" : std::string();
}
const char* templateheader(int type) { return typespec(type).templateheader; }

}  // namespace wveq
