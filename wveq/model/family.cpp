/*
 * Picks the outcome family from the run settings, reducing countvar to a 0/1 flag.
 */
#include "wveq/model/family.h"

#include "common/stats/familycodes.h"

namespace wveq {

veq::OutcomeFamily outcomefamily(const RunSettings& s) {
  return veq::nonlinfamily(s.nonlin, s.countvar != 0 ? 1 : 0, s.nonlinsub, veq::PqlClamps{}.etabound, "WVEQ");
}

}  // namespace wveq
