// The latent-variable-regression algebra lives in common/lvrmatrices.h; VEQ2 uses it under its own
// namespace.
#pragma once
#include "common/lvrmatrices.h"

namespace veq2 {

using veq::LvrInput;
using veq::LvrResult;
using veq::lvrsolve;

}  // namespace veq2
