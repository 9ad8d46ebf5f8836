#include "veq3/model/family.h"

#include "common/base/programs.h"
#include "common/stats/familycodes.h"
#include "veq3/model/modelspec.h"

namespace veq3 {

// The family of nltype, hascountvar, ordinal by the shared NONLIN: table.
veq::OutcomeFamily outcomefamily() {
  return veq::nonlinfamily(settings.nltype, settings.hascountvar != 0 ? 1 : 0, settings.ordinal != 0 ? 1 : 0, 60.0, veq::programspec(veq::ProgramId::veq3).name);
}

}  // namespace veq3
