#include "wveq/mdmbuild/buildspec.h"

#include <cstring>

#include "wveq/model/document.h"
#include "wveq/model/mdmheader.h"

namespace wveq {

MdmBuildSpec buildspec;

void resetbuildspec() { buildspec = MdmBuildSpec{}; }

namespace {
// A fresh start forgets the files described for Make-MDM.
[[maybe_unused]] const bool kBuildSpecResetRegistered = (onreset(ResetScope::all, resetbuildspec), true);
}  // namespace

void allocrawvars(bool witharrays, int slot) {
  RawFileDict& d = buildspec.dict[static_cast<size_t>(slot)];
  const int n = d.rawnvars > 0 ? d.rawnvars : 0;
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

namespace {
struct TypeNames {
  const char* sts;
  const char* program;
  const char* header;
};
constexpr TypeNames kTypeNames[9] = {
    {"", "", ""},
    {"VEQ2MDM.STS", "VEQ2.EXE", "#VEQ2 MDM CREATION TEMPLATE"},
    {"VEQ3MDM.STS", "VEQ3.EXE", "#VEQ3 MDM CREATION TEMPLATE"},
    {"NOKTMDM.STS", "NOKT.EXE", "#NOKT MDM CREATION TEMPLATE"},
    {"NOKT2MDM.STS", "NOKT2.EXE", "#NOKT2 MDM CREATION TEMPLATE"},
    {"ZUK2MDM.STS", "ZUK2.EXE", "#ZUK2 MDM CREATION TEMPLATE"},
    {"ZUK3MDM.STS", "ZUK3.EXE", "#ZUK3 MDM CREATION TEMPLATE"},
    {"VEQ4MDM.STS", "VEQ4.EXE", "#VEQ4 MDM CREATION TEMPLATE"},
    {"VEQZUKMDM.STS", "VEQZUK.EXE", "#VEQZUK MDM CREATION TEMPLATE"},
};
const TypeNames& namesof(int type) { return kTypeNames[type >= 1 && type <= 8 ? type : 0]; }
}  // namespace

const char* statsfilename(int type) { return namesof(type).sts; }
const char* templateprogram(int type) { return namesof(type).program; }
const char* templateheader(int type) { return namesof(type).header; }

}  // namespace wveq
