/*
 * Turns a type code into its row of the program table and answers questions about the model's
 * structure from that row. A code without a program gets an empty row, so the slot searches end at
 * once and need no check of their own. setmodeltype fills the shared mtype, and settypedefaults
 * reads the type from there, so the type has to be set first.
 */
#include "wveq/model/modeltype.h"

namespace wveq {

ModelTypeState mtype;
std::array<RawIdFlags, kMaxLevels> rawidflags;

veq::ProgramId programof(int t) { return t >= 1 && t <= veq::kPrograms ? static_cast<veq::ProgramId>(t) : veq::ProgramId::none; }

const veq::ProgramSpec& typespec(int t) {
  // Static because a reference to it is returned and must stay valid after the call.
  static constexpr veq::ProgramSpec kNone{};
  const veq::ProgramId p = programof(t);
  return p == veq::ProgramId::none ? kNone : veq::programspec(p);
}

int levelsoftype(int t) { return typespec(t).levels; }

int equationofslot(int t, int s) { return s >= 0 && s < typespec(t).levels ? typespec(t).equationof[s] : 0; }

int equationsoftype(int t) { return veq::equations(typespec(t)); }

int slotofequation(int t, int e) {
  for (int s = 0; s < typespec(t).levels; ++s)
    if (typespec(t).equationof[s] == e) return s;
  return -1;
}

// The rows and columns feed the same equation, so the first neighbouring slots above level 1 with
// equal numbers are the pair: equations 1, 2, 2 give slot 1.
int rowslot(int t) {
  const veq::ProgramSpec& p = typespec(t);
  if (p.family != veq::ProgramFamily::crossed) return 0;
  for (int s = 1; s + 1 < p.levels; ++s)
    if (p.equationof[s] == p.equationof[s + 1]) return s;
  return 0;
}

void setmodeltype(int t) {
  // Reset before the lookup, so a code without a program leaves kNoType behind, not the code
  // passed in.
  mtype = ModelTypeState{};
  const veq::ProgramSpec& p = typespec(t);
  if (p.id == veq::ProgramId::none) return;
  mtype.modeltype = t;
  mtype.ishier = p.family == veq::ProgramFamily::hierarchical;
  mtype.ismulti = p.family == veq::ProgramFamily::multivariate;
  mtype.iscross = p.family == veq::ProgramFamily::crossed;
  mtype.istype[static_cast<size_t>(t)] = true;
  mtype.nlevels = p.levels;
}

// The executable's name is the type word of titles and file names.
const char* typeword(int t) { return typespec(t).executable; }

const char* programname(int t) { return typeword(t); }

std::vector<std::string> levelcaptions(int t) {
  const veq::ProgramSpec& p = typespec(t);
  return {std::begin(p.levelnames), std::begin(p.levelnames) + p.levels};
}

void settypedefaults() {
  // Rows: type (in the order of the codes); columns: the level slots' files; each three flags.
  // Slot 3 of the two- and three-slot types stays as it was.
  struct Row {
    int f[4][3];
  };
  static constexpr Row kRows[veq::kPrograms] = {
      {{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {}}},         // VEQ2
      {{{1, 1, 0}, {1, 1, 0}, {1, 0, 0}, {}}},         // VEQ3
      {{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {}}},         // NOKT
      {{{1, 1, 0}, {1, 1, 0}, {1, 0, 0}, {}}},         // NOKT2
      {{{1, 1, 0}, {1, 0, 0}, {0, 1, 0}, {}}},         // ZUK2
      {{{1, 1, 1}, {1, 0, 0}, {0, 1, 1}, {0, 0, 1}}},  // ZUK3
      {{{1, 1, 1}, {1, 1, 1}, {1, 1, 0}, {1, 0, 0}}},  // VEQ4
      {{{1, 0, 0}, {1, 1, 1}, {0, 1, 0}, {0, 0, 1}}},  // VEQZUK
  };
  const veq::ProgramSpec& p = typespec(mtype.modeltype);
  if (p.id == veq::ProgramId::none) return;
  // Program ids start at 1 and the rows at 0: VEQ3, code 2, reads row 1.
  const Row& r = kRows[static_cast<int>(p.id) - 1];
  // Two-slot types still write a third slot: VEQ2 sets slot 2 to 1, 0, 0.
  for (int s = 0; s < (p.levels == 4 ? 4 : 3); ++s)
    for (int k = 0; k < 3; ++k) rawidflags[static_cast<size_t>(s)].id[k] = r.f[s][k];
}

}  // namespace wveq
