// The eight programs of the package and the facts about each that more than one program (or the
// front end) needs: its name and executable, the magic and versions of its MDM files, the tag of
// its graph files, the header names of its statistics and template files, its levels and what
// it fits and offers. One row a program; everything else asks this table.
#pragma once
#include <span>

namespace veq {

// The programs, numbered as the front end numbers its model types (0: none).
enum class ProgramId : int {
  none = 0,
  veq2 = 1,
  veq3 = 2,
  nokt = 3,
  nokt2 = 4,
  zuk2 = 5,
  zuk3 = 6,
  veq4 = 7,
  veqzuk = 8,
};
inline constexpr int kPrograms = 8;

struct ProgramSpec {
  ProgramId id = ProgramId::none;
  // The name in upper case as titles and messages show it ("VEQ2") and the executable ("veq2").
  const char* name = "";
  const char* executable = "";
  // The six bytes that open its MDM files, and an older magic it still reads (nullptr: none).
  const char* magic = "";
  const char* oldmagic = nullptr;
  // The oldest MDM version it reads (0: any).
  double minversion = 0.0;
  // Levels of its data (2, 3 or 4).
  int levels = 0;
};

// The row of program p; p must not be none.
const ProgramSpec& programspec(ProgramId p);
// Every row, in the order of the ids.
std::span<const ProgramSpec> programspecs();
// The program whose MDM files begin with the six bytes of magic (its own or its older magic);
// nullptr for none.
const ProgramSpec* programbymagic(const char* magic);

}  // namespace veq
