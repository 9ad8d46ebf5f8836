// NOKT2's MDM build: the level-1 file (one record per occasion), the level-2 file (one record per
// person) and the level-3 file (one record per group) made into the MDM file and its statistics
// file. The level-1 and level-2 records carry two IDs (group first, then person) and are merged
// side by side; the level-3 file is held in memory and looked up. The settings come from the
// creation template (-r) or the raw-data dialogue and stand in veq::createsettings (raw[0..2])
// and in buildstate (the name lists and the occasions).
#pragma once
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/io/names.h"
#include "common/mdm/occasionbuild.h"
#include "common/mdm/occasions.h"

namespace nokt2 {

using veq::OccasionChoice;
using veq::OccasionTable;

// Indices of the build's raw files (and of the name lists).
constexpr int kL1File = 0;
constexpr int kL2File = 1;
constexpr int kL3File = 2;
constexpr int kBuildFiles = 3;

// The statistics file every build writes in the current folder.
inline constexpr const char* kStsName = veq::programspec(veq::ProgramId::nokt2).statsfile;

// The raw-data settings the build adds to veq::createsettings, and what a build leaves for the
// driver and the tests.
using BuildState = veq::OccasionBuildState;
extern BuildState buildstate;

// Clears buildstate.
void resetbuildstate();

// The program's files and texts for the shared steps of the build.
const veq::OccasionBuildForm& buildform();

// The name list of file level with n variables after slot 0 (its intercept), all blank.
void allocnames(int level, int n);

// Builds the MDM file named in createsettings.mdmname and NOKT2MDM.STS from the prepared raw
// files; fromtemplate: the occasions were named by the template, else they are asked once the
// level-1 and level-2 files have been merged. Fills buildstate. Every failure ends the run.
void makemdm(bool fromtemplate);

// The build job of the driver: the creation template named in runfiles.templatename or, when
// that is empty, the raw-data dialogue; the build; the counts on the console. Ends the run
// through fatalexit.
[[noreturn]] void runbuild();

}  // namespace nokt2
