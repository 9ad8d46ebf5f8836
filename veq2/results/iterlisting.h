// The listing of the starting values and the iterations of the linear model (veq2::iterlisting).
#pragma once

namespace veq2 {

// Points iterlisting at this program's listing of the starting values, the fixed effects at
// them, the results of an iteration and a tau that ends the iterations.
void useiterationlisting();

}  // namespace veq2
