#include "veq2/model/family.h"

#include "common/base/programs.h"
#include "common/stats/familycodes.h"
#include "veq2/model/modelspec.h"

namespace veq2 {

// The family of nonlinkind, trialsflag, catkind by the shared NONLIN: table.
veq::OutcomeFamily outcomefamily() {
  return veq::nonlinfamily(flags.nonlinkind, flags.trialsflag != 0 ? 1 : 0, flags.catkind, 50.0, veq::programspec(veq::ProgramId::veq2).name);
}

}  // namespace veq2
