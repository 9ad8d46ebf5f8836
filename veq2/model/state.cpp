/*
 * Defines the run, MDM and model records that the program shares as globals, and resets them in
 * three groups. Each reset assigns a fresh record, so a new member with a default initialiser is
 * covered too. File pointers in runfiles are overwritten, not closed, so close open files first.
 */
#include "common/report/modelhelpers.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

RunFiles runfiles;
MiRun mi;
PvSeries pv;
LevelCounts counts;
LevelVarNames varnames;
Level2Data l2;
MdmHeaderFlags mdmflags;
ModelCounts mc;
ModelIndexArrays mia;
ConstraintMatrix cons;
ModelFlags flags;
RunSettings settings;
CmdGiven given;

void resetrunstate() {
  runfiles = RunFiles{};
  mi = MiRun{};
  pv = PvSeries{};
}

void resetmdmstate() {
  counts = LevelCounts{};
  varnames = LevelVarNames{};
  l2 = Level2Data{};
  mdmflags = MdmHeaderFlags{};
}

void resetmodelspec() {
  mc = ModelCounts{};
  mia = ModelIndexArrays{};
  cons = ConstraintMatrix{};
  flags = ModelFlags{};
  settings = RunSettings{};
  given = CmdGiven{};
}

void setresfilnames() {
  // A name already set is kept, so resfiltype must be final before this call.
  if (settings.resfil1name.empty()) settings.resfil1name = veq::resfildefault(settings.resfiltype, 1);
  if (settings.resfil2name.empty()) settings.resfil2name = veq::resfildefault(settings.resfiltype, 2);
}

}  // namespace veq2
