// The listing of the results that the iterations reach (veq3::iterlisting).
#pragma once

namespace veq3 {

// Points iterlisting at the results listing of this program: the final results of a phase (and
// after complete final results the record of an imputation series), the correlations of a tau
// that ends the run.
void useiterationlisting();

}  // namespace veq3
