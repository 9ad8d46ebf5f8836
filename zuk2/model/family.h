// The outcome family of the run, from the NONLIN: kind, its count or exposure variable and the
// ordinal flag (RunSettings nonlintype, hascountvar, ordinal).
#pragma once

#include "common/stats/family.h"

namespace zuk2 {

veq::OutcomeFamily outcomefamily();

}  // namespace zuk2
