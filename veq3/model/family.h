// The outcome family of the run, from the NONLIN: kind, its count or exposure variable and the
// ordinal flag (RunSettings nltype, hascountvar, ordinal).
#pragma once

#include "common/stats/family.h"

namespace veq3 {

veq::OutcomeFamily outcomefamily();

}  // namespace veq3
