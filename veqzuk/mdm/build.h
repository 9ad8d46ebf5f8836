// VEQZUK's MDM build: the level-1, level-2, row and column files merged into the MDM file and
// its statistics file. The settings come from the creation template (-r) or the
// raw-data dialogue and stand in veq::createsettings (MdmCreateSettings): raw[0] the level-1 file
// (level-2 ID), raw[1] the level-2 file (level-2, row and column ID), raw[2] the row file (row
// ID), raw[3] the column file (column ID). A file's IDs are delivered in its ID slots 0, 1, 2 in
// that order.
#pragma once
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/io/names.h"
#include "common/mdm/crossbuild.h"

namespace veqzuk {

// Indices of the build's raw files (and of the name lists).
constexpr int kL1File = 0;
constexpr int kL2File = 1;
constexpr int kRowFile = 2;
constexpr int kColFile = 3;
constexpr int kBuildFiles = 4;

// The statistics file every build writes in the current folder.
inline constexpr const char* kStsName = veq::programspec(veq::ProgramId::veqzuk).statsfile;

// Bytes of a unit ID in the MDM file: a double for numeric IDs, a 13-byte slot for character IDs.
constexpr int IdWidth(bool numericids) { return numericids ? 8 : 13; }

// What a build leaves for the driver and the tests: the name lists it wrote and the counts it
// prints.
struct BuildState {
  // The level-1, level-2, row and column name lists (slot 0 INTRCPT1, INTRCPT2, ICPTROW, ICPTCOL).
  std::vector<veq::VarName13> names[kBuildFiles];
  // Stat/Transfer data: the file-type keyword of each file (files of one build may differ).
  std::string stkeywords[kBuildFiles];
  long N1 = 0;              // level-1 records in the MDM file
  long N2 = 0;              // level-2 units
  long Nrow = 0;            // rows
  long Ncol = 0;            // columns
  long l2deleted = 0;       // level-2 cases dropped for missing data
  long rowdeleted = 0;      // row cases dropped for missing data
  long coldeleted = 0;      // column cases dropped for missing data
  long extramessages = 0;   // lines about unmatched rows and columns in the statistics file
  int maxunitsize = 0;      // most level-1 records of one unit
};
extern BuildState buildstate;

// Clears buildstate.
void resetbuildstate();

// The program's files, texts and state for the shared steps of the build.
const veq::CrossBuildForm& buildform();

// The name list of file level with n variables after slot 0 (its intercept), all blank.
void allocnames(int level, int n);

// Builds the MDM file named in createsettings.mdmname and VEQZUKMDM.STS from the prepared raw
// files; fills buildstate. Every failure ends the run.
void makemdm();

// The build job of the driver: the creation template named in runfiles.templatename (set by the
// driver when -r names a template) or, when that is empty, the raw-data dialogue; the build; the
// counts on the console. Ends the run through fatalexit.
[[noreturn]] void runbuild();

}  // namespace veqzuk
