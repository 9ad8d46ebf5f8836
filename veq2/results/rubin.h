// Rubin's rules live in common/rubin.h; VEQ2's averaging uses them under its own namespace.
#pragma once
#include "common/rubin.h"

namespace veq2 {

using veq::RubinPool;
using veq::rubindf;
using veq::rubinpool;

}  // namespace veq2
