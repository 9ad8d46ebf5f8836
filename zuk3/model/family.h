// The outcome family of the run, from the NONLIN: kind and its count or exposure variable (RunOptions nonlinkind, countvar).
#pragma once

#include "common/stats/family.h"

namespace zuk3 {

veq::OutcomeFamily outcomefamily();

}  // namespace zuk3
