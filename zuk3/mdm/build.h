// ZUK3's MDM build: the raw files of every level merged into the MDM file and its statistics
// file. The settings come from the creation template (-r) or the raw-data dialogue and stand in
// veq::createsettings: raw[0] the level-1 file (row, column and cluster ID), raw[1] the row file
// (row ID), raw[2] the column file (column ID and the ID of its cluster), raw[3] the cluster file
// (cluster ID). A file's IDs are delivered in its ID slots 0, 1, 2 in that order.
#pragma once
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/io/names.h"
#include "common/mdm/crossbuild.h"

namespace zuk3 {

// Indices of the build's raw files (and of the name lists).
constexpr int kL1File = 0;
constexpr int kRowFile = 1;
constexpr int kColFile = 2;
constexpr int kClusFile = 3;
constexpr int kBuildFiles = 4;

// The statistics file every build writes in the current folder.
inline constexpr const char* kStsName = veq::programspec(veq::ProgramId::zuk3).statsfile;

// What a build leaves for the driver and the tests: the name lists it wrote, the counts it
// prints and the design it found.
struct BuildState {
  // The level-1, row, column and cluster name lists (slot 0 INTRCPT1, ICPTROW, ICPTCOL, ICPTCLUS).
  std::vector<veq::VarName13> names[kBuildFiles];
  // Stat/Transfer data: the file-type keyword of each file (files of one build may differ).
  std::string stkeywords[kBuildFiles];
  int forcefull = 0;        // FORCEFULL:Y: the file always says "full design"
  long N1 = 0;              // level-1 records in the MDM file
  long Nrow = 0;            // row units
  long Ncol = 0;            // column units
  long Nclus = 0;           // cluster units
  long rowdeleted = 0;      // row cases dropped for missing data
  long coldeleted = 0;      // column cases dropped for missing data
  long clusdeleted = 0;     // cluster cases dropped for missing data
  long extramessages = 0;   // lines about unmatched records in the statistics file
  int maxunitsize = 0;      // most level-1 records of one row
  int designflag = 0;       // 1: every row's records lie in the columns of one cluster
  bool colsregrouped = false;  // the column file's columns were put together by cluster
};
extern BuildState buildstate;

// Clears buildstate.
void resetbuildstate();

// The program's files, texts and state for the shared steps of the build.
const veq::CrossBuildForm& buildform();

// The name list of file level with n variables after slot 0 (its intercept), all blank.
void allocnames(int level, int n);

// Builds the MDM file named in createsettings.mdmname and ZUK3MDM.STS from the prepared raw
// files; fills buildstate. Every failure ends the run.
void makemdm();

// The build job of the driver: the creation template named in createsettings.templatename (set
// by the driver when -r names a template) or, when that is empty, the raw-data dialogue; the
// build; the counts on the console. Ends the run through fatalexit.
[[noreturn]] void runbuild();

}  // namespace zuk3
