// The outcome family of the run, from the NONLIN: kind (RunOptions nonlintype).
#pragma once

#include "common/stats/family.h"

namespace veqzuk {

veq::OutcomeFamily outcomefamily();

}  // namespace veqzuk
