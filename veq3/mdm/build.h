// The three-level MDM build: the level-3 file read whole, the level-1 and level-2 files merged
// in step by their (level-3 ID, level-2 ID) pairs, the statistics file VEQ3MDM.STS and the MDM
// file. The settings come from veq::createsettings (raw[0] level-1, raw[1] level-2, raw[2]
// level-3 file) and the names of the chosen variables from mdm.names.
#pragma once
#include <cstdio>

#include "common/base/programs.h"

namespace veq3 {

// The statistics file every build writes in the current folder.
inline constexpr const char* kStsName = veq::programspec(veq::ProgramId::veq3).statsfile;

// Level indices of the build's raw files.
constexpr int kL1File = 0;
constexpr int kL2File = 1;
constexpr int kL3File = 2;

// Counts of the last build, printed by the driver.
struct BuildCounts {
  long l2deleted = 0;   // level-2 cases dropped for missing data
  long l3deleted = 0;   // level-3 cases dropped for missing data
  long extramessages = 0;
};
extern BuildCounts buildcounts;

// Number of variables the build takes from the level's file (selection code 1; SYSTAT: the
// chosen list; ASCII: the values of the format).
int buildnvars(int level);

// Builds the MDM file named in createsettings.mdmname and VEQ3MDM.STS; sets counts.
void makemdm();

// The build job of the driver: the settings from the template (runfiles.templatename) or the
// raw-data dialogue, the build, the counts on the console; ends the run with code 0.
[[noreturn]] void runbuild();

}  // namespace veq3
