#include "veq4/model/family.h"

#include "common/base/programs.h"
#include "common/stats/familycodes.h"
#include "veq4/model/runstate.h"

namespace veq4 {

// The family of nltype by the shared NONLIN: table.
veq::OutcomeFamily outcomefamily() {
  return veq::nonlinfamily(settings.nltype, 0, 0, 30.0, veq::programspec(veq::ProgramId::veq4).name);
}

}  // namespace veq4
