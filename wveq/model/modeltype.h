// The model family of the open MDM file and everything that follows from it alone: the family
// flags, the number of level slots, the type word of titles and file names, the captions of the
// level buttons and the ID columns of the Make-MDM dialogs.
#pragma once
#include <array>
#include <string>
#include <vector>

namespace wveq {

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
// Whether a type has a mixed-model window with a drawing in it: the NOKT models show their
// combined model in the main window, and ZUK3 and VEQZUK have none drawn.
inline bool hasmixedmodel(int t) { return t != kNokt && t != kNokt2 && t != kZuk3 && t != kVeqzuk; }
// Level slots of a type: VEQ2 2, VEQ3 3, NOKT 2, NOKT2 3, ZUK2 3, ZUK3 4, VEQ4 4, VEQZUK 4.
int levelsoftype(int t);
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
