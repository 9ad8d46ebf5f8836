#include "zuk3/model/family.h"

#include "common/base/programs.h"
#include "common/stats/familycodes.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

// The family of nonlinkind, countvar named by the shared NONLIN: table.
veq::OutcomeFamily outcomefamily() {
  return veq::nonlinfamily(options.nonlinkind, options.countvar != 0 ? 1 : 0, 0, 30.0, veq::programspec(veq::ProgramId::zuk3).name);
}

}  // namespace zuk3
