#include "veq2/cmdfile/cmdfile.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/mdm/mdmstate.h"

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

}  // namespace veq2

namespace veq2 {

// Model arrays for n1 and n2 of the open MDM file (one equation set); the command-file
// reader then marks the unused places of l2map and l2extra.
void allocmodelarrays() {
  mc.n1p = counts.n1 + 1;
  mc.n2p = counts.n2 + 1;
  sizemodelarrays();
}

}  // namespace veq2
