#include "zuk2/model/family.h"

#include "common/base/programs.h"
#include "common/stats/familycodes.h"
#include "zuk2/model/runstate.h"

namespace zuk2 {

// The family of nonlintype, hascountvar, ordinal by the shared NONLIN: table.
veq::OutcomeFamily outcomefamily() {
  return veq::nonlinfamily(settings.nonlintype, settings.hascountvar != 0 ? 1 : 0, settings.ordinal != 0 ? 1 : 0, 60.0, veq::programspec(veq::ProgramId::zuk2).name);
}

}  // namespace zuk2
