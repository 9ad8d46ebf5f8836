/*
 * Defines the one estimation state and clears it by assigning a default-built object.
 */
#include "nokt2/model/estimstate.h"

namespace nokt2 {

EstimState est;

void resetestimation() { est = EstimState{}; }

}  // namespace nokt2
