#include "veq2/driver/modelspec.h"
#include "veq2/driver/runstate.h"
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

// Zero-filled model arrays for n1 and n2 of the open MDM file (one equation set).
void allocmodelarrays() {
  mc.n1p = counts.n1 + 1;
  mc.n2p = counts.n2 + 1;
  const size_t n1p = static_cast<size_t>(mc.n1p) * mc.neqsets;
  const size_t n2p = static_cast<size_t>(mc.n2p) * mc.neqsets;
  mia.l1sel.assign(n1p, 0);
  mia.l1centre.assign(n1p, 0);
  mia.l1use.assign(n1p, 0);
  mia.fixedcoef.assign(n1p, 0);
  mia.l1delbasis.assign(n1p, 0);
  mia.l2resuse.assign(n2p, 0);
  mia.l2use.assign(n2p, 0);
  mia.nl2terms.assign(n1p, 0);
  mia.nl2extra.assign(n1p, 0);
  mia.coefcat.assign(n1p, 0);
  mia.l2map.assign(n1p * mc.n2p, 0);
  mia.l2extra.assign(n1p * 12, 0);
  mia.l2centre.assign(n2p, 0);
  mia.l2mult.assign(n2p, 0);
}

}  // namespace veq2
