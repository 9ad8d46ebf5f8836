// The outcome family of the run, from the NONLIN: kind (RunSettings nltype).
#pragma once

#include "common/stats/family.h"

namespace veq4 {

veq::OutcomeFamily outcomefamily();

}  // namespace veq4
