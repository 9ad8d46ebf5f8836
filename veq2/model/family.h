// The outcome family of the run, from the NONLIN: kind, its trials or exposure variable and the
// kind of categories (ModelFlags nonlinkind, trialsflag, catkind).
#pragma once

#include "common/stats/family.h"

namespace veq2 {

veq::OutcomeFamily outcomefamily();

}  // namespace veq2
