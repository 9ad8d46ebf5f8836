// VEQ4's MDM build: the raw files of every level merged into the MDM file and its statistics
// file. The settings come from the creation template (-r) or the raw-data dialogue.
#pragma once
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/io/names.h"

namespace veq4 {

// The statistics file every build writes in the current folder.
inline constexpr const char* kStsName = veq::programspec(veq::ProgramId::veq4).statsfile;

// Indices of the build's raw files in veq::createsettings.raw (and in the name lists).
constexpr int kL1File = 0;
constexpr int kL2File = 1;
constexpr int kL3File = 2;
constexpr int kL4File = 3;
constexpr int kBuildFiles = 4;

// What the driver hands to the build job: the creation template of -r (empty: the raw-data
// dialogue), and an MDM file name from the command line, which replaces the template's.
struct BuildRequest {
  std::string templatepath;
  std::string mdmname;
};
extern BuildRequest buildrequest;

// The build's state: per level the name list (slot 0 the intercept), then, after makemdm, the
// variable counts n1..n4, the record and unit counts N1..N4 and what was passed over.
struct BuildState {
  std::vector<veq::VarName13> names[kBuildFiles];
  int nvars[kBuildFiles] = {};
  long nunits[kBuildFiles] = {};
  long l2deleted = 0;       // level-2 records passed over for missing data
  long l3deleted = 0;       // level-3 units deleted for missing data
  long l4deleted = 0;       // level-4 units deleted for missing data
  long extramessages = 0;   // group lines written to the statistics file
  int maxunitsize = 0;
};
extern BuildState buildstate;

// Clears buildstate (the request stays).
void resetbuildstate();

// The level's name list made anew: n + 1 slots, the intercept name ("INTRCPT1"...) in slot 0.
void initnames(int level, int n);

// Builds the MDM file named in createsettings.mdmname and "VEQ4MDM.STS" from the four raw files
// (open and positioned at their data), filling buildstate's counts. Every failure ends the run.
void makemdm();

// The build job of the driver: the settings from the template or the dialogue, the build, the
// counts on the console; ends the run through fatalexit.
[[noreturn]] void runbuild();

}  // namespace veq4
