// The small dense kernels of the unit passes live in common/ (VEQ3's engines use them too).
#pragma once
#include "common/smallmat.h"

namespace veq2 {

using veq::dot;
using veq::mm;
using veq::mtm;
using veq::mtmadd;
using veq::mtv;
using veq::mv;
using veq::spdinverse;

}  // namespace veq2
