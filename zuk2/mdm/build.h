// ZUK2's MDM build: the raw files of every level merged into the MDM file and its statistics
// file. The settings come from the creation template (-r) or the raw-data dialogue and stand in
// veq::createsettings: raw[0] the level-1 file (row ID and column ID), raw[1] the row file (row
// ID), raw[2] the column file (column ID).
#pragma once
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/io/names.h"

namespace zuk2 {

// Indices of the build's raw files.
constexpr int kL1File = 0;
constexpr int kRowFile = 1;
constexpr int kColFile = 2;

// The statistics file every build writes in the current folder.
inline constexpr const char* kStsName = veq::programspec(veq::ProgramId::zuk2).statsfile;

// What a build leaves for the driver: the counts it prints and the name lists it wrote.
struct BuildState {
  long N1 = 0;             // level-1 records in the MDM file
  long Nrow = 0;           // row units
  long Ncol = 0;           // column units
  long rowdeleted = 0;     // row cases dropped for missing data
  long coldeleted = 0;     // column cases dropped for missing data
  long extramessages = 0;  // lines about unmatched records in the statistics file
  // The level-1, row and column name lists (slot 0 INTRCPT1, ICPTROW, ICPTCOL).
  std::vector<veq::VarName13> names[3];
  // Stat/Transfer data: the file-type keyword of each file (files of one build may differ).
  std::string stkeywords[3];
};
extern BuildState buildstate;

// The name list of file level with n variables after slot 0 (its intercept), all blank.
void allocnames(int level, int n);

// Number of variables the build takes from the level's file.
int buildnvars(int level);

// Builds the MDM file named in createsettings.mdmname and ZUK2MDM.STS from the prepared raw
// files; fills buildstate.
void makemdm();

// The build job of the driver: the creation template named in createsettings.templatename (set
// by the driver when -r names a template) or, when that is empty, the raw-data dialogue; the
// build; the counts on the console. Ends the run through fatalexit.
[[noreturn]] void runbuild();

}  // namespace zuk2
