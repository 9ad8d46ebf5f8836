// The quadrature rule of an adaptive run, its failure reported where the run reports.
#pragma once

#include "common/stats/quadrule.h"

namespace veq {

// agqrule; when no rule is made its reason goes to the listing, or to the console before one is
// open, and the result is 0.
int listedagqrule(int npoints, AgqRule& rule);

}  // namespace veq
