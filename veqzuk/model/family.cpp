#include "veqzuk/model/family.h"

#include "common/stats/familycodes.h"
#include "veqzuk/model/runstate.h"

namespace veqzuk {

// The family of nonlintype by the shared NONLIN: table.
veq::OutcomeFamily outcomefamily() {
  return veq::nonlinfamily(options.nonlintype, 0, 0, 30.0, "VEQ-ZUK");
}

}  // namespace veqzuk
