// The model family of the open MDM file and everything that follows from it alone: the family
// flags, the number of level slots, the type word of titles and file names, the captions of the
// level buttons and the ID columns of the Make-MDM dialogs.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "common/base/programs.h"

namespace wveq {

// The type codes are the programs' ids: a type converts to its program by a cast.
enum ModelTypeCode : int {
  kNoType = 0,
  kVeq2 = 1,
  kVeq3 = 2,
  kNokt = 3,
  kNokt2 = 4,
  kZuk2 = 5,
  kZuk3 = 6,
  kVeq4 = 7,
  kVeqzuk = 8,
};
static_assert(kVeq2 == static_cast<int>(veq::ProgramId::veq2) && kVeq3 == static_cast<int>(veq::ProgramId::veq3) &&
              kNokt == static_cast<int>(veq::ProgramId::nokt) && kNokt2 == static_cast<int>(veq::ProgramId::nokt2) &&
              kZuk2 == static_cast<int>(veq::ProgramId::zuk2) && kZuk3 == static_cast<int>(veq::ProgramId::zuk3) &&
              kVeq4 == static_cast<int>(veq::ProgramId::veq4) && kVeqzuk == static_cast<int>(veq::ProgramId::veqzuk));

constexpr int kMaxLevels = 4;

struct ModelTypeState {
  int modeltype = kNoType;
  bool ishier = false;
  bool ismulti = false;
  bool iscross = false;
  // One flag per type: isveq2 .. isveqzuk, indexed by the type code.
  std::array<bool, 9> istype{};
  int nlevels = 0;
};
extern ModelTypeState mtype;

// Sets modeltype and its flags together (all cleared first; 0 clears them).
void setmodeltype(int t);
// The program of a type (none for 0 and codes past the last program).
veq::ProgramId programof(int t);
// The program table's row of a type; an empty row (no levels, no family, nothing offered) for
// none.
const veq::ProgramSpec& typespec(int t);
// Whether a type has a mixed-model window with a drawing in it: the NOKT models show their
// combined model in the main window, and ZUK3 and VEQZUK have none drawn.
inline bool hasmixedmodel(int t) { return typespec(t).mixedwindow; }
// Level slots of a type: VEQ2 2, VEQ3 3, NOKT 2, NOKT2 3, ZUK2 3, ZUK3 4, VEQ4 4, VEQZUK 4.
int levelsoftype(int t);
// The model equation that takes the predictors of level slot s (0-based) of a type: 1 for
// level 1, 2 for the level-2 (or row and column) predictors, ...; 0 for a slot the type lacks.
int equationofslot(int t, int s);
// The number of model equations of a type (2, 3 or 4; 0 for none).
int equationsoftype(int t);
// The first level slot whose predictors go into model equation e (-1: none).
int slotofequation(int t, int e);
// The level slot of the rows of a cross-classified type, the columns being the next slot: 1 for
// ZUK2 and ZUK3 (rows and columns right above level 1), 2 for VEQZUK; 0 for the other families.
int rowslot(int t);
// Whether a cross-classified type has a level of clusters above its rows and columns (ZUK3).
inline bool hasclusters(int t) { return rowslot(t) == 1 && levelsoftype(t) == 4; }
// "veq2", "veq3", "nokt", "nokt2", "zuk2", "zuk3", "veq4", "veqzuk" for types 1-8; "" else.
const char* typeword(int t);
// The level buttons' captions without the ">>"/"<<" marks: "Level-1", "Row", "Column", ...
std::vector<std::string> levelcaptions(int t);
// The console program of a type (the lower-case executable name).
const char* programname(int t);

// ID-column flags of the raw-data file of each level slot for the Make-MDM dialogs: which of
// the three ID columns ("ID"/"L3id"/"rowid", "L2id"/"colid", the remaining one) it carries.
struct RawIdFlags {
  int id[3] = {};
};
extern std::array<RawIdFlags, kMaxLevels> rawidflags;
void settypedefaults();

}  // namespace wveq
